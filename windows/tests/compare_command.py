#!/usr/bin/env python3
"""tarnel.exe under Wine against the Linux command, on trees this test makes
and on sample/: every subcommand's standard output and exit status the same
byte for byte as the Linux command's with --path-separator '\\' (a walk
joins names with a backslash on Windows), and with --path-separator / as the
Linux command's own; grep's patterns and the message for one PCRE2 refuses,
in-place rewrites the
same bytes, names with accented and Japanese letters and a tree deeper than
260 characters, a file another program holds during --in-place, and a run
ended by TerminateProcess that leaves no torn file and no new file. Office
documents (made by tests/documents/make_documents.py) in a tree of their own:
every subcommand on it, the modules extract writes and its tar stream, and
each broken document's message and exit status; modules and folders whose
names Windows takes for one, written apart. A file past 4 GiB. With
--windows32, the 32-bit tarnel.exe as well: the file past 4 GiB, patterns,
documents and in-place rewrites.

    compare_command.py --linux TARNEL --windows TARNEL.EXE --holder HOLD.EXE
                       --make-tree MAKE-TREE --sample DIR --work DIR
                       [--windows32 TARNEL.EXE]

Wine's prefix comes from WINEPREFIX. Ends with "N passed, N failed".
"""
import argparse
import functools
import io
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "documents"))
import make_documents as documents  # noqa: E402

passed = 0
failed = 0
# Which tarnel.exe the checks are of, when it is not the 64-bit one.
checked_program = ""


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print(f"FAIL {name}{checked_program}" + (f"\n{detail}" if detail else ""))


# Debian's 64-bit loader runs a 64-bit program itself; the wine command
# starts the 32-bit loader, which hands such a program to start.exe, whose
# ShellExecuteEx now and then fails under load ("Internal error", exit 1).
WINE64 = "/usr/lib/wine/wine64"


@functools.lru_cache(maxsize=None)
def is_64_bit(windows_path):
    """Whether the program at a Z: path is an x86-64 one (its PE header's machine)."""
    with open(windows_path[2:].replace("\\", "/"), "rb") as f:
        header = f.read(4096)
    pe = int.from_bytes(header[0x3C:0x40], "little")
    return header[pe + 4:pe + 6] == b"\x64\x86"


def loaded(command):
    """`command` (wine PROGRAM ...) with the 64-bit loader for a 64-bit program."""
    if (command[0] == "wine" and command[1].startswith("Z:") and os.access(WINE64, os.X_OK)
            and is_64_bit(command[1])):
        return [WINE64] + command[1:]
    return command


def run(command, cwd, stdin=None):
    result = subprocess.run(loaded(command), cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=120)
    return result.returncode, result.stdout, result.stderr


def tree_bytes(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def write_tree(root, files):
    """Writes each file of {relative path: bytes} under root."""
    for relative, data in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def make_names_tree(root):
    """A small project with the names and depths Windows makes hard."""
    os.makedirs(root)
    files = {
        "Módulo.bas": b"Attribute VB_Name = \"M\xf3dulo\"\r\nDim Count%  ' counter\r\nCount% = 1: x = \"it's\"\r\n",
        "表示.bas": "Sub Show()\r\n  MsgBox \"表示\"  ' shown\r\nEnd Sub\r\n".encode("utf-8"),
        "Forms/Main.frm": b"VERSION 5.00\r\nBegin VB.Form Main\r\nEnd\r\nPrivate Sub Form_Load()\r\n"
                          b"  Count% = Count% + 1 ' more\r\nEnd Sub\r\n",
        "Classes/Item.cls": b"Option Explicit\nPublic Price As Currency\nRem a note\n",
        "notes.txt": b"not VB\r\n",
    }
    deep = os.path.join(*["level%02d_%s" % (i, "d" * 30) for i in range(8)])
    files[os.path.join(deep, "Deep.bas")] = b"Sub Deep(): Count% = 2: End Sub\r\n"
    write_tree(root, files)
    return len(os.path.join("C:\\", root, deep, "Deep.bas"))


def make_documents_tree(root):
    """Office documents beside a VB file: each kind of package, documents
    without a project, a text file named .xls, a document under a Japanese
    name and one deeper than 260 characters."""
    deep = os.path.join(*["level%02d_%s" % (i, "d" * 30) for i in range(8)])
    files = {
        "Book.xls": documents.xls(), "Book.xlsm": documents.xlsm(), "Japanese.doc": documents.doc(),
        "Streamed.xlsm": documents.xlsm_streamed(), "Zip64.xlsm": documents.xlsm_zip64(),
        "plain/Plain.xls": documents.xls_without_macros(), "plain/Plain.XLSM": documents.xlsx_without_macros(),
        "plain/table.xls": b"a,b,c\r\n1,2,3\r\n",
        "src/Tool.bas": b'Attribute VB_Name = "Tool"\r\nSub Go()\r\n    Sheets(1).Select ' + b"' count\r\nEnd Sub\r\n",
        "表示/Book.xlsm": documents.xlsm(),
        os.path.join(deep, "Deep.xls"): documents.xls(),
    }
    write_tree(root, files)
    return len(os.path.join("C:\\", root, deep, "Deep.xls"))


def same_run(label, linux, windows, arguments, cwd, walks=True):
    """One command on both sides: the same exit status, standard output and
    standard error; where it `walks`, the Linux command's names joined with
    a backslash as a walk joins them on Windows (a name typed is shown as
    typed on both)."""
    separator = ["--path-separator", "\\"] if walks else []
    l_status, l_out, l_err = run([linux, arguments[0]] + separator + arguments[1:], cwd)
    w_status, w_out, w_err = run(["wine", windows] + arguments, cwd)
    check(label, (w_status, w_out, w_err) == (l_status, l_out, l_err),
          f"exit {w_status} (Linux {l_status})\n-- Windows:\n{w_out[:300]!r}\n{w_err[:600]!r}\n"
          f"-- Linux:\n{l_out[:300]!r}\n{l_err[:600]!r}")
    return l_status, l_err


def compare_documents(linux, windows, work):
    deepest = make_documents_tree(os.path.join(work, "documents"))
    check("the documents tree is deeper than 260 characters", deepest > 260, str(deepest))
    compare("documents tree", linux, windows, ["documents"], work)
    status, out, _ = run(["wine", windows, "grep", "-l", "Sheets", "documents"], work)
    listed = out.decode("utf-8", "replace").replace("\\", "/").splitlines()
    check("documents read from a Japanese name and a deep path",
          "documents/表示/Book.xlsm{ThisWorkbook.cls}" in listed and
          any(name.endswith("/Deep.xls{ThisWorkbook.cls}") for name in listed), repr(listed))

    # extract: the same files with the same bytes (a walk's backslashes
    # part folders as slashes do), and the same tar stream.
    trees = {}
    for side, program in (("linux", [linux, "extract", "--path-separator", "\\"]),
                          ("windows", ["wine", windows, "extract"])):
        root = os.path.join(work, f"extracted-{side}")
        status, out, err = run(program + ["-o", os.path.basename(root), "documents"], work)
        trees[side] = (status, out, err, tree_bytes(root))
    written = trees["linux"][3]
    check("extract writes what the Linux command writes", trees["windows"] == trees["linux"],
          f"exit {trees['windows'][0]} (Linux {trees['linux'][0]}), {sorted(trees['windows'][3])[:4]!r}, "
          f"{trees['windows'][2][:300]!r}")
    modules = 6 * len(documents.EXCEL_MODULES) + len(documents.JAPANESE_MODULES)
    check("extract wrote every module", len(written) == modules and
          written.get(os.path.join("documents", "Japanese.doc", "集計.bas")) ==
          next(text for name, _, text in documents.JAPANESE_MODULES if name == "集計"), repr(sorted(written)))
    same_run("extract -o - documents: the same tar stream", linux, windows,
             ["extract", "-o", "-", "documents"], work)
    same_run("extract of a file that is no document", linux, windows,
             ["extract", "-o", "-", "documents/src/Tool.bas", "documents/Book.xls"], work, walks=False)

    # Names Windows takes for one file: modules whose names differ by a
    # character no Windows name may hold (a:b and a_b) or by case, also
    # beyond ASCII (Mod and MOD, Äpfel and äpfel), and folders whose names
    # differ by case (which Linux keeps apart). Each is written to a name of
    # its own, the later with ~2, none over another, in the folder and in
    # the tar stream alike.
    clashing = {
        "Clash.xls": [(name, "standard", b"' %d\r\n" % i)
                      for i, name in enumerate(["a:b", "a_b", "Mod", "MOD", "\u00c4pfel", "\u00e4pfel", "a_b~2"])],
        "Dir/Book.xls": [("Module1", "standard", b"' Dir\r\n")],
        "dir/Book.xls": [("Module1", "standard", b"' dir\r\n")],
    }
    for relative, modules in clashing.items():
        path = os.path.join(work, "clashing", relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(documents.xls(modules))
    expected = {"clashing/Clash.xls/" + name: b"' %d\r\n" % i for i, name in enumerate(
        ["a_b.bas", "a_b~2.bas", "Mod.bas", "MOD~2.bas", "\u00c4pfel.bas", "\u00e4pfel~2.bas", "a_b~2~2.bas"])}
    expected["clashing/Dir/Book.xls/Module1.bas"] = b"' Dir\r\n"
    expected["clashing/dir~2/Book.xls/Module1.bas"] = b"' dir\r\n"
    status, _, err = run(["wine", windows, "extract", "-o", "extracted-clashing", "clashing"], work)
    written = tree_bytes(os.path.join(work, "extracted-clashing"))
    check("extract writes names Windows takes for one apart", (status, written) == (0, expected),
          f"exit {status}, {sorted(written)!r}, {err[:300]!r}")
    status, out, err = run(["wine", windows, "extract", "-o", "-", "clashing"], work)
    with tarfile.open(fileobj=io.BytesIO(out)) as archive:
        streamed = {member.name: archive.extractfile(member).read() for member in archive.getmembers()}
    check("extract -o - streams them under the same names", (status, streamed) == (0, expected),
          f"exit {status}, {sorted(streamed)!r}, {err[:300]!r}")

    # A name of the short (8.3) form Windows gives another's long name leads
    # to that other file or folder: a module or a document's folder so named
    # is refused in a message, and what the long name holds stays as written.
    aliases = os.path.join(work, "aliases")
    os.makedirs(os.path.join(aliases, "LongFolderName"))
    open(os.path.join(aliases, "LongModuleName.bas"), "wb").close()
    _, out, _ = run(["wine", "cmd", "/c", "dir", "/x", "aliases"], work)
    short = {words[-1]: words[-2] for words in map(str.split, out.decode("utf-8", "replace").splitlines())
             if len(words) > 2}
    module_alias = short.get("LongModuleName.bas", ".").rsplit(".", 1)[0]
    folder_alias = short.get("LongFolderName", "")
    check("Wine gives long names short ones", "~" in module_alias and "~" in folder_alias, repr(short))
    os.remove(os.path.join(aliases, "LongModuleName.bas"))
    for relative, modules in (("Alias.xls", [("LongModuleName", "standard", b"' long\r\n"),
                                             (module_alias, "standard", b"' short\r\n")]),
                              ("LongFolderName/Book.xls", [("Module1", "standard", b"' long\r\n")]),
                              (f"{folder_alias}/Book.xls", [("Module1", "standard", b"' short\r\n")])):
        path = os.path.join(aliases, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(documents.xls(modules))
    status, _, err = run(["wine", windows, "extract", "-o", "extracted-aliases", "aliases/Alias.xls",
                          "aliases/LongFolderName", f"aliases/{folder_alias}"], work)
    written = tree_bytes(os.path.join(work, "extracted-aliases"))
    check("extract refuses names that lead to another's file or folder",
          status == 2 and written == {"aliases/Alias.xls/LongModuleName.bas": b"' long\r\n",
                                      "aliases/LongFolderName/Book.xls/Module1.bas": b"' long\r\n"} and
          f"{{{module_alias}.bas}}: cannot be written".encode() in err and
          b"Book.xls: cannot make its folder" in err, f"exit {status}, {written!r}, {err[:600]!r}")

    # Broken documents: each named in the same message, with the same exit
    # status, and the run goes on to the good one among them.
    bad = os.path.join(work, "bad-documents")
    os.makedirs(bad)
    for name, data in [(name, make()) for name, make, _ in documents.BAD] + [("good.xlsm", documents.xlsm())]:
        with open(os.path.join(bad, name), "wb") as f:
            f.write(data)
    status, err = same_run("broken documents: tarnel grep -n", linux, windows,
                           ["grep", "-n", "Sheets", "bad-documents"], work)
    messages = err.decode("utf-8", "replace").splitlines()
    for name, _, words in documents.BAD:
        check(f"a broken document, {name}: named with what is wrong",
              any(line.startswith(f"tarnel: bad-documents\\{name}: ") and words in line for line in messages),
              repr(messages))
    check("broken documents: exit 2", status == 2, f"exit {status}")
    status, out, _ = run(["wine", windows, "grep", "-c", "Sheets", "bad-documents"], work)
    check("broken documents: the good one is read", b"good.xlsm{ThisWorkbook.cls}:1\n" in out, repr(out[-300:]))
    for command in (["grep", "-c", "Sheets"], ["extract", "-o", "extracted-truncated"]):
        for name in ("truncated.xls", "truncated.xlsm"):
            same_run(f"{name}: tarnel {' '.join(command)}", linux, windows,
                     command + [f"bad-documents/{name}"], work, walks=False)
    for command in (["extract", "-o", "extracted-bad"], ["scan", "--json"]):
        same_run(f"broken documents: tarnel {' '.join(command)}", linux, windows,
                 command + ["bad-documents"], work)


# Subcommands over inputs, each run on the tree as the operand.
COMMANDS = [
    ["scan"], ["scan", "--json"], ["scan", "--csv"], ["scan", "--by", "folder"], ["scan", "--by", "file"],
    ["grep", "-n", "count"], ["grep", "-c", "count"], ["grep", "-l", "count"], ["grep", "-L", "count"],
    ["grep", "-o", "count"], ["grep", "-v", "-n", "count"], ["grep", "--code", "-n", "count"],
    ["grep", "--comments", "count"], ["grep", "--strings", "-n", "it"], ["grep", "-n", "-w", "Módulo"],
    ["grep", "-n", "表示"], ["grep", "-n", "-A", "1", "Dim"], ["grep", "-q", "nothing-here"],
    ["exact", "End Sub"], ["strip"], ["strip", "-n"], ["statements"], ["statements", "-c"], ["ids"],
    ["expand", "-w", "2"], ["fields", "-d", " ", "-f", "1"], ["chars", "'"], ["swapcase"],
]
# grep's patterns, PCRE2's with its JIT: -E, -P and -F, several -e, -w,
# case, the parts of a line, patterns without a literal (looked for over a
# chunk read as one text), a line end before CRLF, and one with UTF-8.
PATTERN_COMMANDS = [
    ["grep", "-n", "-E", "Count%?\\s*="], ["grep", "-c", "-P", "^\\s*(Dim|Private|Public)\\s+\\w+"],
    ["grep", "-n", "-F", "it's"], ["grep", "-o", "-F", "("], ["grep", "-n", "-E", "-e", "MsgBox", "-e", "Debug\\.Print"],
    ["grep", "-n", "-w", "-E", "count\\w*"], ["grep", "-n", "-w", "-F", "Count%"],
    ["grep", "-n", "--case-sensitive", "-E", "Count"], ["grep", "-n", "--case-sensitive", "-F", "count"],
    ["grep", "--code", "-o", "-E", "\\w+\\s*\\("], ["grep", "--comments", "-n", "-E", "\\w+"],
    ["grep", "-c", "-E", "\\d+"], ["grep", "-v", "-c", "-E", "^\\s*$"], ["grep", "-l", "-E", "(?i)end\\s+sub$"],
    ["grep", "-n", "-E", "M.dulo|表示"],
]
COMMANDS += PATTERN_COMMANDS


def compare(name, linux, windows, operands, cwd, windows_options=(), commands=COMMANDS):
    """Each command's output on Windows against the Linux command's, which
    prints a backslash for each slash of a name unless Windows is given
    --path-separator too."""
    linux_options = [] if "--path-separator" in windows_options else ["--path-separator", "\\"]
    for command in commands:
        label = f"{name}: tarnel {' '.join(command + list(windows_options))}"
        l_status, l_out, l_err = run([linux] + command + linux_options + operands, cwd)
        w_status, w_out, w_err = run(["wine", windows] + command + list(windows_options) + operands, cwd)
        shown = w_out
        at = next((i for i, (a, b) in enumerate(zip(shown, l_out)) if a != b), min(len(shown), len(l_out)))
        same = shown == l_out and w_status == l_status
        check(label, same, f"exit {w_status} (Linux {l_status}), first difference at byte {at} of "
                           f"{len(shown)} (Linux {len(l_out)})\n-- Windows:\n{shown[max(0, at - 200):at + 200]!r}\n"
                           f"{w_err[:300]!r}\n-- Linux:\n{l_out[max(0, at - 200):at + 200]!r}")


def compare_refused_patterns(linux, windows, work, operand):
    """Patterns PCRE2 refuses: the same message, exit status 2."""
    for command in (["grep", "-E", "Shell("], ["grep", "-n", "-P", "-e", "Dim", "-e", "[a-"],
                    ["grep", "-w", "-E", "x{2,1}"], ["grep", "-c", "-E", "(?<=a+)b"]):
        on_linux = run([linux] + command + [operand], work)
        on_windows = run(["wine", windows] + command + [operand], work)
        check(f"a refused pattern: tarnel {' '.join(command)}",
              on_windows == on_linux and on_linux[0] == 2 and on_linux[2],
              f"Windows: {on_windows!r}\nLinux: {on_linux!r}")


def compare_in_place(linux, windows, work):
    """--in-place on a copy of the names tree: the same bytes as the Linux
    command's rewrite."""
    for command in (["strip"], ["expand", "-w", "4"], ["swapcase"]):
        copies = {}
        for side, program in (("linux", [linux]), ("windows", ["wine", windows])):
            root = os.path.join(work, f"in-place-{side}")
            shutil.rmtree(root, ignore_errors=True)
            shutil.copytree(os.path.join(work, "names"), root)
            status, _, err = run(program + command + ["--in-place", os.path.basename(root)], work)
            copies[side] = (status, tree_bytes(root))
        check(f"{' '.join(command)} --in-place: the same bytes", copies["linux"] == copies["windows"],
              f"exit {copies['windows'][0]} (Linux {copies['linux'][0]}), {err[:600]!r}")


def compare_large_file(linux, programs, work):
    """A file past 4 GiB, its lines before and after a hole (sparse, so it
    takes no disk, and read as one long line of zero bytes): line numbers,
    byte offsets and sizes past what 32 bits hold. `programs` are (tag,
    tarnel.exe, how many of the commands): each reading takes seconds under
    Wine, so the 64-bit one runs only grep -b, whose offsets need 64 bits."""
    global checked_program
    os.makedirs(os.path.join(work, "large"))
    line = b"Dim Count%: Count% = Count% + 1 ' counter\r\n"
    with open(os.path.join(work, "large", "Large.bas"), "wb") as f:
        f.write(line * 1000)
        f.seek((1 << 32) + 12345)
        f.write(line * 1000)
    commands = [["grep", "-n", "-b", "-E", "Count%\\s*="], ["scan", "--json"]]
    for index, command in enumerate(commands):
        on_linux = run([linux] + command + ["large/Large.bas"], work)
        for checked_program, windows, count in programs:
            if index >= count:
                continue
            on_windows = run(["wine", windows] + command + ["large/Large.bas"], work)
            check(f"a file past 4 GiB: tarnel {' '.join(command)}", on_windows == on_linux and on_linux[0] == 0,
                  f"Windows: {on_windows[0]} {on_windows[1][-200:]!r} {on_windows[2][:300]!r}\n"
                  f"Linux: {on_linux[0]} {on_linux[1][-200:]!r} {on_linux[2][:300]!r}")
    checked_program = ""


def compare_32_bit(linux, windows, work):
    """The 32-bit tarnel.exe where its code differs from the 64-bit one's:
    grep's patterns (PCRE2's JIT) and the messages for refused ones, the
    document reader and extract, in-place rewrites. Its file past 4 GiB is
    read with the 64-bit one's."""
    global checked_program
    checked_program = ", 32-bit"
    os.makedirs(work)
    make_names_tree(os.path.join(work, "names"))
    compare("names tree", linux, windows, ["names"], work,
            commands=PATTERN_COMMANDS + [["scan", "--json"], ["grep", "-n", "count"], ["strip"]])
    compare_refused_patterns(linux, windows, work, "names")
    compare_documents(linux, windows, work)
    compare_in_place(linux, windows, work)
    checked_program = ""


STARTED = time.monotonic()


def lap(what):
    print(f"({what}: {time.monotonic() - STARTED:.1f} s)")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--linux", "--windows", "--holder", "--make-tree", "--sample", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--windows32")
    args = parser.parse_args()
    # The programs by their Windows paths (Z: is /), which wine runs itself:
    # for a Unix path it starts start.exe to start them, a process more,
    # whose ShellExecuteEx now and then fails under load (exit status 1).
    for option in ("windows", "windows32", "holder"):
        if getattr(args, option):
            setattr(args, option, "Z:" + os.path.abspath(getattr(args, option)).replace("/", "\\"))
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    # A Wine process that lasts the whole comparison keeps one Wine server
    # for the many short runs, which would otherwise each wait for a new one.
    with open(os.path.join(work, "keeper"), "wb"):
        pass
    keeper = subprocess.Popen(loaded(["wine", args.holder, "keeper"]), cwd=work, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    keeper.stdout.readline()
    try:
        return compare_all(args, work)
    finally:
        keeper.stdin.close()
        keeper.wait(timeout=60)


def compare_all(args, work):
    # sample/, from its parent so that names begin with sample/.
    shutil.copytree(args.sample, os.path.join(work, "sample"))
    compare("sample", args.linux, args.windows, ["sample"], work)
    compare("sample", args.linux, args.windows, ["sample"], work, ["--path-separator", "/"])
    compare_refused_patterns(args.linux, args.windows, work, "sample")
    lap("sample")

    # A generated tree of projects.
    subprocess.run([sys.executable, args.make_tree, os.path.join(work, "made"), "--size", "1", "--seed", "7"],
                   check=True, stdout=subprocess.DEVNULL)
    compare("made tree", args.linux, args.windows, ["made"], work)
    lap("made tree")

    # Accented and Japanese names, a tree deeper than 260 characters.
    deepest = make_names_tree(os.path.join(work, "names"))
    check("the names tree is deeper than 260 characters", deepest > 260, str(deepest))
    compare("names tree", args.linux, args.windows, ["names"], work)
    status, out, _ = run(["wine", args.windows, "grep", "-l", "Count", "names"], work)
    listed = out.decode("utf-8", "replace").replace("\\", "/").splitlines()
    check("Módulo.bas found and named in UTF-8", "names/Módulo.bas" in listed, repr(listed))
    check("the deep file found", any(name.endswith("/Deep.bas") for name in listed), repr(listed))
    status, out, _ = run(["wine", args.windows, "scan", "--by", "file", "--sort", "name", "names"], work)
    check("表示.bas named in UTF-8 by scan", "names/表示.bas".encode("utf-8") in out.replace(b"\\", b"/"),
          out.decode("utf-8", "replace"))
    # A walk joins names with a backslash; --path-separator / gives slashes,
    # in what was typed too.
    for options, typed, shown in (([], "names", b"names\\Forms\\Main.frm"),
                                  ([], "names\\Forms", b"names\\Forms\\Main.frm"),
                                  ([], "names/Forms/", b"names/Forms\\Main.frm"),
                                  (["--path-separator", "/"], "names\\Forms", b"names/Forms/Main.frm")):
        status, out, err = run(["wine", args.windows, "grep", "-l", "Begin"] + options + [typed], work)
        check(f"tarnel grep -l {' '.join(options + [typed])} names {shown.decode()}",
              (status, out) == (0, shown + b"\n"), f"exit {status}: {out!r} {err!r}")
    # A path with backslashes, as a Windows user types it.
    status, out, _ = run(["wine", args.windows, "grep", "-c", "Count", "names\\Forms\\Main.frm"], work)
    check("an operand with backslashes", status == 0 and out == b"1\n", repr(out))
    # A path beginning with /, which Windows programs may take for an option.
    absolute = os.path.join(work, "names", "Forms", "Main.frm")
    l_status, l_out, _ = run([args.linux, "grep", "-H", "-c", "Count", absolute], work)
    status, out, err = run(["wine", args.windows, "grep", "-H", "-c", "Count", absolute], work)
    check("an operand beginning with /", (status, out) == (l_status, l_out), f"{out!r} {err!r}")

    lap("names tree")
    compare_documents(args.linux, args.windows, work)
    lap("documents")
    compare_in_place(args.linux, args.windows, work)
    # A file another program holds open without sharing: reported, and left
    # as it was.
    held_root = os.path.join(work, "held")
    shutil.rmtree(held_root, ignore_errors=True)
    shutil.copytree(os.path.join(work, "names"), held_root)
    held_file = os.path.join(held_root, "Forms", "Main.frm")
    with open(held_file, "rb") as f:
        before = f.read()
    holder = subprocess.Popen(loaded(["wine", args.holder, os.path.relpath(held_file, work)]), cwd=work,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    ready = holder.stdout.readline()
    check("the holder opened the file", ready.strip() == b"held", repr(ready))
    status, out, err = run(["wine", args.windows, "strip", "--in-place", "held"], work)
    holder.stdin.close()
    holder.wait(timeout=60)
    with open(held_file, "rb") as f:
        after = f.read()
    check("a held file: exit 2", status == 2, f"exit {status}, {err!r}")
    check("a held file is named in a message", b"Main.frm" in err, repr(err))
    check("a held file is left as it was", after == before)
    others = tree_bytes(held_root)
    check("the other files are rewritten", others["Classes/Item.cls"] == b"Option Explicit\nPublic Price As Currency\n\n",
          repr(others.get("Classes/Item.cls")))
    check("nothing is left beside a held file", not [n for n in others if ".tarnel-" in n], repr(list(others)))

    lap("in place")
    # A run ended from outside (TerminateProcess, as SIGKILL of Wine's
    # process is): every file old or new, and no new file left beside. The
    # kill must come in the middle of the run: sooner or later until it does.
    source = os.path.join(work, "killed-source")
    shutil.rmtree(source, ignore_errors=True)
    subprocess.run([sys.executable, args.make_tree, source, "--size", "40", "--seed", "3"], check=True,
                   stdout=subprocess.DEVNULL)
    original = tree_bytes(source)
    stripped_root = os.path.join(work, "killed-expected")
    shutil.rmtree(stripped_root, ignore_errors=True)
    shutil.copytree(source, stripped_root)
    run([args.linux, "strip", "--in-place", stripped_root], work)
    stripped = tree_bytes(stripped_root)
    changing = sum(1 for n in original if stripped[n] != original[n])
    killed_root = os.path.join(work, "killed")
    for delay in (0.4, 0.8, 1.6, 0.2, 3.2):
        shutil.rmtree(killed_root, ignore_errors=True)
        shutil.copytree(source, killed_root)
        killed = subprocess.Popen(loaded(["wine", args.windows, "strip", "--in-place", "-j", "1", "killed"]), cwd=work,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(delay)
        os.killpg(killed.pid, signal.SIGKILL)
        killed.wait()
        # The server closes the killed process's handles, which removes a
        # new file marked to go; a run of nothing waits for that.
        run(["wine", args.windows, "--version"], work)
        now = tree_bytes(killed_root)
        rewritten = sum(1 for n in original if now.get(n) == stripped[n] and stripped[n] != original[n])
        if 0 < rewritten < changing:
            break
    torn = [n for n in original if now.get(n) not in (original[n], stripped[n])]
    left = [n for n in now if n not in original]
    check("the kill came in the middle of the run", 0 < rewritten < changing, f"{rewritten} of {changing}")
    check("a killed run leaves no torn file", not torn, repr(torn[:5]))
    check("a killed run leaves at most the new file it was making", len(left) <= 1, repr(left[:5]))
    print(f"(the killed run had rewritten {rewritten} of the {changing} files a whole run changes, "
          f"and left {len(left)} new file)")
    # The next rewrite in that folder removes a new file of a process that
    # is gone, and says so.
    status, _, err = run(["wine", args.windows, "strip", "--in-place", "killed"], work)
    after = tree_bytes(killed_root)
    check("the next run leaves no new file", not [n for n in after if n not in original],
          repr([n for n in after if n not in original][:5]))
    check("the next run says what it removed", all(os.path.basename(n).encode() in err for n in left), repr(err[:300]))
    check("the next run finishes the rewrite", after == stripped and status == 0, f"exit {status}")

    lap("killed run")

    large_file_programs = [("", args.windows, 1)]
    if args.windows32:
        large_file_programs.append((", 32-bit", args.windows32, 2))
    compare_large_file(args.linux, large_file_programs, work)
    lap("large file")
    if args.windows32:
        compare_32_bit(args.linux, args.windows32, os.path.join(work, "32-bit"))
        lap("32-bit")

    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
