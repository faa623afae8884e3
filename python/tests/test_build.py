"""The package's build backend: a wheel that is the same bytes however often
it is built, with the metadata it should carry; an sdist that builds that
wheel again; an editable install into a virtual environment. Everything is
built in this test's own temporary folder, offline."""

import base64
import hashlib
import os
import subprocess
import sys
import tarfile
import time
import zipfile

import pytest

from conftest import REPOSITORY

BACKEND = REPOSITORY / "python" / "build_backend"


def environment(folder, **extra):
    # Two jobs: the tests run beside others; temporary files stay here.
    variables = {key: value for key, value in os.environ.items() if key not in ("SOURCE_DATE_EPOCH", "PYTHONPATH")}
    variables.update(CMAKE_BUILD_PARALLEL_LEVEL="2", TMPDIR=str(folder), PYTHONDONTWRITEBYTECODE="1",
                     PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1", **extra)
    return variables


def run(command, folder, **extra):
    done = subprocess.run(command, cwd=folder, env=environment(folder, **extra), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, check=False)
    assert done.returncode == 0, done.stdout.decode(errors="replace")[-4000:]
    return done.stdout.decode(errors="replace")


def hook(backend, name, *arguments, folder, **extra):
    """What the backend's hook `name` returns, run as pip runs it: in a
    process of its own, from a folder of the test's."""
    code = ("import sys; sys.path.insert(0, %r); import tarnel_build; print('\\n' + tarnel_build.%s(*%r))"
            % (str(backend), name, arguments))
    return run([sys.executable, "-c", code], folder, **extra).splitlines()[-1]


@pytest.fixture(scope="module")
def workspace(tmp_path_factory):
    return tmp_path_factory.mktemp("build")


@pytest.fixture(scope="module")
def wheel(workspace):
    (workspace / "first").mkdir()
    name = hook(BACKEND, "build_wheel", str(workspace / "first"), {"build-dir": str(workspace / "tree")},
                folder=workspace)
    return workspace / "first" / name


def test_a_wheel_is_the_same_bytes_each_time_it_is_built(wheel, workspace):
    # Two seconds later, the next time a zip file can tell.
    time.sleep(2.1)
    (workspace / "again").mkdir()
    again = hook(BACKEND, "build_wheel", str(workspace / "again"), {"build-dir": str(workspace / "tree")},
                 folder=workspace)
    assert (workspace / "again" / again).read_bytes() == wheel.read_bytes()
    with zipfile.ZipFile(wheel) as archive:
        assert {entry.date_time for entry in archive.infolist()} == {(1980, 1, 1, 0, 0, 0)}
    # SOURCE_DATE_EPOCH, when set, is every entry's time.
    (workspace / "dated").mkdir()
    dated = hook(BACKEND, "build_wheel", str(workspace / "dated"), {"build-dir": str(workspace / "tree")},
                 folder=workspace, SOURCE_DATE_EPOCH="1700000000")
    with zipfile.ZipFile(workspace / "dated" / dated) as archive:
        assert {entry.date_time for entry in archive.infolist()} == {(2023, 11, 14, 22, 13, 20)}


def test_the_wheel_says_what_it_is_and_each_file_matches_its_record(wheel, workspace):
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        dist_info = next(name.split("/")[0] for name in names if name.endswith(".dist-info/METADATA"))
        metadata = archive.read(dist_info + "/METADATA").decode("utf-8")
        headers, _, description = metadata.partition("\n\n")
        assert "Name: tarnel" in headers and "License: MIT" in headers
        assert "Description-Content-Type: text/markdown" in headers
        assert "Classifier: Programming Language :: Python :: 3" in headers and "Typing :: Typed" in headers
        # The README's opening and its Python section.
        readme = (REPOSITORY / "README.md").read_text(encoding="utf-8")
        assert description.startswith(readme.split("\n## ")[0].rstrip())
        assert "## The Python package" in description and "## Layout" not in description
        for line in archive.read(dist_info + "/RECORD").decode().splitlines():
            path, digest, size = line.split(",")
            if path.endswith("/RECORD"):
                continue
            data = archive.read(path)
            assert digest == "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert int(size) == len(data)
        assert {"tarnel/__init__.py", "tarnel/__init__.pyi", "tarnel/py.typed", "tarnel/libtarnel.so.3"} <= set(names)
        archive.extractall(workspace / "unzipped")
    used = run([sys.executable, "-c", "import tarnel; print(tarnel.library_path, tarnel.strip_comment(b\"x ' c\"))"],
               workspace, PYTHONPATH=str(workspace / "unzipped"))
    assert used.split() == [str(workspace / "unzipped" / "tarnel" / "libtarnel.so.3"), "b'x'"]


def test_an_sdist_builds_the_same_wheel(wheel, workspace):
    (workspace / "sdist").mkdir()
    name = hook(BACKEND, "build_sdist", str(workspace / "sdist"), folder=workspace)
    sdist = workspace / "sdist" / name
    root = name[: -len(".tar.gz")]
    with tarfile.open(sdist) as archive:
        members = archive.getmembers()
        assert all(member.name.startswith(root + "/") and member.isfile() for member in members)
        assert {member.mtime for member in members} == {315532800} and {member.uid for member in members} == {0}
        names = {member.name[len(root) + 1:] for member in members}
        assert {"pyproject.toml", "PKG-INFO", "CMakeLists.txt", "python/build_backend/tarnel_build.py",
                "python/src/tarnel/__init__.py", "python/extension/module.cpp"} <= names
        assert not any(name.startswith(("build/", "build-")) for name in names)
        archive.extractall(workspace / "unpacked")
    unpacked = workspace / "unpacked" / root
    (workspace / "from-sdist").mkdir()
    rebuilt = hook(unpacked / "python" / "build_backend", "build_wheel", str(workspace / "from-sdist"),
                   {"build-dir": str(workspace / "sdist-tree")}, folder=unpacked)
    assert (workspace / "from-sdist" / rebuilt).read_bytes() == wheel.read_bytes()
    # And the unpacked sdist makes the same sdist.
    (workspace / "sdist-again").mkdir()
    again = hook(unpacked / "python" / "build_backend", "build_sdist", str(workspace / "sdist-again"), folder=unpacked)
    assert (workspace / "sdist-again" / again).read_bytes() == sdist.read_bytes()


def test_an_editable_install_is_imported_from_anywhere_and_reads_the_sources(workspace):
    venv = workspace / "venv"
    run([sys.executable, "-m", "venv", str(venv)], workspace)
    python = str(venv / "bin" / "python")
    run([python, "-m", "pip", "install", "--no-build-isolation", "-e", str(REPOSITORY / "python"),
         "--config-settings", "build-dir=" + str(workspace / "editable-tree")], workspace)
    elsewhere = workspace / "elsewhere"
    elsewhere.mkdir()
    used = run([python, "-c", "import os, tarnel; print(os.path.realpath(tarnel.__file__)); "
                "print(tarnel.strip_comment(b\"x ' c\"))"], elsewhere)
    assert used.split() == [str(REPOSITORY / "python" / "src" / "tarnel" / "__init__.py"), "b'x'"]
    run([python, "-m", "pip", "uninstall", "--yes", "tarnel"], workspace)
    gone = subprocess.run([python, "-c", "import tarnel"], cwd=elsewhere, env=environment(workspace),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert gone.returncode == 1 and b"No module named 'tarnel'" in gone.stderr
