"""The package itself: which library it loads, its identity, its stubs."""

import ast
import inspect
import os
import pathlib
import re
import pydoc
import subprocess
import sys

import tarnel

from conftest import REPOSITORY

STUBS = pathlib.Path(tarnel.__file__).with_name("__init__.pyi")


def test_loads_the_library_beside_it_and_no_other():
    beside = os.path.join(os.path.dirname(tarnel._tarnel.__file__), "libtarnel.so.3")
    assert os.path.realpath(tarnel.library_path) == os.path.realpath(beside)
    with open("/proc/self/maps", encoding="utf-8") as maps:
        loaded = {line.split()[-1] for line in maps if "libtarnel.so" in line}
    assert {os.path.realpath(path) for path in loaded} == {os.path.realpath(beside)}


def test_module_identity_and_version():
    assert tarnel.MODULE_NAME == "TARNEL"
    assert tarnel.MODULE_DESCRIPTION == "TARNEL 3.0 Support Library"
    cmake_lists = (REPOSITORY / "CMakeLists.txt").read_text(encoding="utf-8")
    assert tarnel.__version__ == re.search(r"project\(tarnel VERSION ([0-9.]+)", cmake_lists).group(1)


def test_every_function_says_which_routine_it_calls():
    routines = {
        "strip_comment": "NOCOMMENT", "in_quotes": "INQUOTES", "statement_count": "NSTATEMENTS",
        "statements": "GETSTATEMENTS", "identifiers": "NEXTID", "has_token": "HASTOKEN",
        "swap_case": "RCASE", "fields": "PARSESTRING", "expand_tabs": "EXPANDTABS",
        "count_char": "INCOUNT", "last_char": "INSTRB", "add_slash": "ADD_SLASH",
        "no_slash": "NO_SLASH", "disk_room": "DISKROOM", "find_exact": "FINDEXACT",
        "user_count": "SETUSERCOUNT", "wep": "WEP",
    }
    for name, routine in routines.items():
        assert routine in getattr(tarnel, name).__doc__, name
    for name in ("strip_comments", "statement_counts", "statements_of", "identifiers_of", "grep", "scan"):
        assert getattr(tarnel, name).__doc__.strip(), name


TEXT = "*, encoding=None, errors='strict'"
SIGNATURES = {
    "strip_comment": "(line, %s)" % TEXT, "in_quotes": "(line, position, %s)" % TEXT,
    "statement_count": "(line, %s)" % TEXT, "statements": "(line, %s)" % TEXT, "identifiers": "(line, %s)" % TEXT,
    "has_token": "(line, word, %s)" % TEXT, "swap_case": "(byte)", "fields": "(text, delimiters, %s)" % TEXT,
    "expand_tabs": "(text, width, %s)" % TEXT, "count_char": "(text, char, %s)" % TEXT,
    "last_char": "(text, char, %s)" % TEXT, "add_slash": "(path, %s)" % TEXT, "no_slash": "(path, %s)" % TEXT,
    "disk_room": "(path, %s)" % TEXT, "find_exact": "(lines, text, start=0, count=None, %s)" % TEXT,
    "user_count": "(change)", "wep": "(exit_code=0)", "set_code_page": "(code_page)", "code_page": "()",
    "using_code_page": "(code_page)", "strip_comments": "(data, %s)" % TEXT,
    "statement_counts": "(data, %s)" % TEXT, "statements_of": "(data, %s)" % TEXT,
    "identifiers_of": "(data, %s)" % TEXT, "grep": "(data, word, %s)" % TEXT,
    "scan": "(paths, jobs=0, *, top=10, by='type', sort='code')", "vba_modules": "(document)",
}


def test_every_function_has_its_signature():
    functions = {name for name in tarnel.__all__ if inspect.isroutine(getattr(tarnel, name))}
    assert functions == set(SIGNATURES)
    for name, signature in SIGNATURES.items():
        assert str(inspect.signature(getattr(tarnel, name))) == signature, name
    # help() shows it, and the names are those the calls take.
    assert "find_exact(lines, text, start=0, count=None, *, encoding=None" in pydoc.render_doc(tarnel.find_exact, renderer=pydoc.plaintext)
    assert tarnel.find_exact(lines=[b"a", b"b"], text=b"b", start=0, count=None) == 1
    assert tarnel.expand_tabs(text="a\tb", width=1, encoding="ascii", errors="strict") == "a b"


def run_python(code, folder, path):
    environment = dict(os.environ, PYTHONPATH=path)
    return subprocess.run([sys.executable, "-c", code], cwd=folder, env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)


def test_the_source_folder_hides_no_package_and_says_what_it_is():
    # From python/, the folder of the package's sources, the built package
    # is the one imported; the Python files alone refuse, saying why.
    tested = os.path.dirname(os.path.dirname(os.path.abspath(tarnel.__file__)))
    found = run_python("import tarnel; print(tarnel.__file__)", REPOSITORY / "python", tested)
    assert found.returncode == 0, found.stderr.decode()
    assert os.path.dirname(found.stdout.decode().strip()) == os.path.dirname(tarnel.__file__)
    sources = run_python("import tarnel", REPOSITORY / "python" / "src", "")
    message = sources.stderr.decode()
    assert sources.returncode == 1 and "no built extension" in message and "circular" not in message, message


def test_stubs_declare_exactly_the_public_names():
    tree = ast.parse(STUBS.read_text(encoding="utf-8"))
    declared = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            declared.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            declared.add(node.target.id)
    public = {name for name in dir(tarnel) if not name.startswith("_")}
    assert {name for name in declared if not name.startswith("_")} == public
    assert set(tarnel.__all__) <= declared and "__version__" in declared
    assert STUBS.with_name("py.typed").exists()


def test_mypy_reads_the_stubs_as_the_module_is(tmp_path):
    # stubtest compares every stub with the module's objects; then a use
    # of the package that types right passes and one that does not fails.
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    if os.environ.get("TARNEL_PYTHON_PATH"):
        # The build tree's package; an installed one mypy finds by its py.typed.
        environment["MYPYPATH"] = str(STUBS.parent.parent)
    stubtest = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--concise", "tarnel"], cwd=tmp_path,
                              env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    assert stubtest.returncode == 0, stubtest.stdout.decode()
    strict = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir=" + str(tmp_path / "cache"),
                             str(STUBS)], cwd=tmp_path, env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, check=False)
    assert strict.returncode == 0, strict.stdout.decode()
    use = tmp_path / "use.py"
    use.write_text(
        "import tarnel\n"
        "code: bytes | None = tarnel.strip_comment(b'x')\n"
        "text: str | None = tarnel.strip_comment('x', encoding='cp1252')\n"
        "pieces: list[list[bytes]] = tarnel.statements_of(memoryview(b'a:b'))\n"
        "tokens: list[tuple[bytes, int]] = list(tarnel.identifiers(b'a b'))\n"
        "index: int = tarnel.find_exact([b'a'], b'a', 0, None)\n"
        "report: dict = tarnel.scan(['sample'], 0, top=3)\n"
        "wrong: str = tarnel.strip_comment(b'x')\n", encoding="utf-8")
    checked = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir=" + str(tmp_path / "cache"), str(use)],
                             cwd=tmp_path, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             check=False)
    assert checked.stdout.decode().count("error:") == 1 and "use.py:8:" in checked.stdout.decode(), \
        checked.stdout.decode()
