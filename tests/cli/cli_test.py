#!/usr/bin/env python3
"""End-to-end tests of the tarnel command: the built binary run on fixture
trees, as a person or a script would run it.

    cli_test.py --tarnel PATH --make-tree PATH [--sanitized] [--wine] [TestCase ...]

--wine: PATH is tarnel.exe, run under Wine (under_wine.py).
"""

import argparse
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True
import under_wine  # noqa: E402

TARNEL = ""
MAKE_TREE = ""
SANITIZED = False
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata")
NOBODY = 65534  # the user permission tests run as when we are root
VB_EXTENSIONS = (".bas", ".cls", ".frm", ".ctl", ".dsr")
PASSED_THROUGH = b"line longer than 65,535 bytes passed through unchanged"


def run(*args, input=None, cwd=None, as_nobody=False, preexec=None, timeout=900):
    """Runs tarnel; the CompletedProcess with stdout and stderr as bytes."""

    def before_exec():
        if preexec is not None:
            preexec()
        if as_nobody:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

    needs_hook = as_nobody or preexec is not None
    program = program_nobody_can_reach() if as_nobody else TARNEL
    return subprocess.run([program, *args], input=input, cwd=cwd, capture_output=True, timeout=timeout,
                          preexec_fn=before_exec if needs_hook else None)


_nobody_copy = None


def program_nobody_can_reach():
    """A copy of the program for runs as nobody, wherever the build tree lies.

    A checkout in a folder closed to other users (a home folder of mode 700)
    holds a program nobody cannot run. The copy, with the libraries the
    program finds beside it ($ORIGIN/../lib), lies in a folder of its own in
    the temporary folder, laid out as an installed one; main() removes it."""
    global _nobody_copy
    if _nobody_copy is None:
        folder = tempfile.mkdtemp(prefix="tarnel-cli-program-")
        _nobody_copy = folder
        built = os.path.realpath(TARNEL)
        libraries = os.path.join(os.path.dirname(built), "..", "lib")
        os.mkdir(os.path.join(folder, "bin"))
        os.mkdir(os.path.join(folder, "lib"))
        copies = {built: os.path.join(folder, "bin", "tarnel")}
        for name in os.listdir(libraries) if os.path.isdir(libraries) else []:
            copies[os.path.join(libraries, name)] = os.path.join(folder, "lib", name)
        for source, copy in copies.items():
            shutil.copyfile(source, copy)  # the file a link names
        # Modes set outright: a private checkout is often built under umask 077.
        for path in (folder, os.path.join(folder, "bin"), os.path.join(folder, "lib"), *copies.values()):
            os.chmod(path, 0o755)
    return os.path.join(_nobody_copy, "bin", "tarnel")


def root():
    return os.geteuid() == 0


def give_to_nobody(path):
    """When we are root, permission tests run as nobody on a tree nobody owns.

    Only `path`, a folder the test made, and what lies in it change hands;
    where nobody cannot reach it through the folders above it as they are,
    the test is skipped rather than opening those folders up."""
    if not root():
        return
    above = os.path.dirname(os.path.abspath(path))
    while True:
        if not os.stat(above).st_mode & stat.S_IXOTH:
            raise unittest.SkipTest("%s is closed to other users, so nobody cannot reach %s" % (above, path))
        if above == os.path.dirname(above):
            break
        above = os.path.dirname(above)
    for folder, dirs, files in os.walk(path):
        os.chown(folder, NOBODY, NOBODY)
        for name in files:
            os.chown(os.path.join(folder, name), NOBODY, NOBODY)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(tree):
    """Every file of a tree: relative path -> (bytes, permission bits)."""
    files = {}
    for folder, dirs, names in os.walk(tree):
        for name in names:
            path = os.path.join(folder, name)
            files[os.path.relpath(path, tree)] = (read(path), stat.S_IMODE(os.stat(path).st_mode))
    return files


def swapped(data):
    """The case swap, computed here on its own: a-z with A-Z, 0xE0-0xFF with 0xC0-0xDF."""
    out = bytearray()
    for b in data:
        if 0x61 <= b <= 0x7A or b >= 0xE0:
            b -= 32
        elif 0x41 <= b <= 0x5A or 0xC0 <= b <= 0xDF:
            b += 32
        out.append(b)
    return bytes(out)


class TempTreeCase(unittest.TestCase):
    """A copy of the fixture project in a temporary directory."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-cli-")
        self.addCleanup(self.remove_tmp)
        self.project = os.path.join(self.tmp, "project")
        shutil.copytree(os.path.join(DATA, "project"), self.project)

    def remove_tmp(self):
        for folder, dirs, files in os.walk(self.tmp):
            for name in dirs:
                os.chmod(os.path.join(folder, name), 0o755)
        shutil.rmtree(self.tmp)

    def write(self, relative, data, mode=None):
        path = os.path.join(self.tmp, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(path, mode)
        return path


MODULE1_STRIPPED = [
    b'Attribute VB_Name = "Module1"',
    b"",
    b"Option Explicit",
    b"",
    b"Dim Count%, Name$",
    b"Sub Main()",
    b'\tCount% = 1: Name$ = "a:b"',
    b'\tMsgBox "say ""hi""":',
    b"\tIf Count% > 0 Then Debug.Print Name$: Count% = 0",
    b"End Sub",
]


class LineEndsTest(TempTreeCase):
    """Line ends come out as they came in, bytes untouched."""

    def test_each_line_keeps_its_own_end(self):
        source = b"a = 1 ' x\r\nb = 2 ' y\nc = 3\r\n' only\r\n\nd = 4 ' z"
        expected = b"a = 1\r\nb = 2\nc = 3\r\n\r\n\nd = 4"
        path = self.write("mixed.bas", source)
        self.assertEqual(run("strip", path).stdout, expected)
        self.assertEqual(run("strip", input=source).stdout, expected)
        self.assertEqual(run("strip", "-", input=source).stdout, expected)

    def test_crlf_file_stays_crlf(self):
        path = os.path.join(self.project, "Module1.bas")
        result = run("strip", path)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"".join(line + b"\r\n" for line in MODULE1_STRIPPED))

    def test_a_last_carriage_return_is_a_line_end(self):
        self.assertEqual(run("strip", input=b"x = 1 ' c\r").stdout, b"x = 1\r")
        self.assertEqual(run("statements", input=b"a: b\r").stdout, b"a\rb\r")

    def test_several_output_lines_of_one_line_share_its_end(self):
        cases = [
            (["statements"], b"a: b\r\nc: d\n", b"a\r\nb\r\nc\nd\n"),
            (["statements"], b"a: b", b"a\nb"),
            (["ids"], b"x = y + 1\r\n", b"x\r\ny\r\n1\r\n"),
            (["ids"], b"x = y", b"x\ny"),
            (["statements"], b"' nothing\r\n:\r\n", b""),
        ]
        for args, source, expected in cases:
            with self.subTest(args=args, source=source):
                self.assertEqual(run(*args, input=source).stdout, expected)

    def test_an_input_without_a_last_line_end_does_not_run_into_the_next(self):
        first = self.write("a/first.bas", b"x = 1 ' c\r\ny = 2: z = 3")
        second = self.write("a/second.bas", b"w = 4\r\n")
        both = [first, second]
        self.assertEqual(run("strip", "--no-filename", *both).stdout, b"x = 1\r\ny = 2: z = 3\nw = 4\r\n")
        self.assertEqual(run("strip", "-H", *both).stdout.splitlines()[2], second.encode() + b":1:w = 4")
        printed = run("statements", os.path.join(self.tmp, "a")).stdout.splitlines()
        self.assertEqual(len(printed), 4)
        self.assertEqual(run("statements", "-c", "--total", os.path.join(self.tmp, "a")).stdout, b"4\n")
        # Alone, a file's bytes come out as they are.
        self.assertEqual(run("strip", first).stdout, b"x = 1\r\ny = 2: z = 3")

    def test_single_byte_code_page_bytes_pass_untouched(self):
        # Every byte but the zero byte, the line ends and the two quotes.
        line = bytes(b for b in range(1, 256) if b not in (0x0A, 0x0D, 0x22, 0x27))
        source = line + b"\r\n" + line
        self.assertEqual(run("strip", input=source).stdout, source)
        no_tab = line.replace(b"\t", b"")
        self.assertEqual(run("expand", input=no_tab + b"\n").stdout, no_tab + b"\n")
        self.assertEqual(run("fields", "-d", "\\x0a", input=no_tab + b"\n").stdout, no_tab + b"\n")
        self.assertEqual(run("swapcase", input=source).stdout, swapped(line) + b"\r\n" + swapped(line))


# A module in Japanese, Chinese or Korean names, written by the test from
# code points in each encoding: names of characters whose second bytes are
# backslashes and letters, a path in a literal, a comment.
ENCODED_MODULE = (
    'Attribute VB_Name = "\u8868\u793a"\r\n'
    "Dim {name} As String\r\n"
    "Public Sub \u8868\u793a()\r\n"
    '    {name} = "C:\\\u8868\\"   \' {comment} path\r\n'
    '    Debug.Print {name} & "\u5b57": Call Done\r\n'
    "End Sub\r\n"
)
ENCODINGS = {
    # encoding: (Python's codec, a name, a comment)
    "cp932": ("cp932", "\u30c6\u30b9\u30c8", "\u30bd\u30d5\u30c8"),
    "cp950": ("cp950", "\u8a31\u529f", "\u8a31"),
    "utf-8": ("utf-8", "\u30c6\u30b9\u30c8\u00e9", "\u00c9t\u00e9"),
}


def rcase_code(code):
    """RCASE on one code: a-z with A-Z, 0xE0-0xFF with 0xC0-0xDF."""
    if 0x61 <= code <= 0x7A or 0xE0 <= code <= 0xFF:
        return code - 32
    if 0x41 <= code <= 0x5A or 0xC0 <= code <= 0xDF:
        return code + 32
    return code


class EncodingTest(TempTreeCase):
    """Files in code pages of characters of more than one byte, and UTF-8."""

    def module(self, encoding):
        codec, name, comment = ENCODINGS[encoding]
        text = ENCODED_MODULE.format(name=name, comment=comment)
        return text, self.write("enc/%s.bas" % encoding, text.encode(codec))

    def test_ids_give_names_whole(self):
        for encoding, (codec, name, _) in ENCODINGS.items():
            text, path = self.module(encoding)
            ids = run("ids", "--encoding", encoding, path).stdout.split(b"\r\n")[:-1]
            expected = ['Attribute', 'VB_Name', '"\u8868\u793a"', 'Dim', name, 'As', 'String', 'Public', 'Sub',
                        '\u8868\u793a', name, '"C:\\\u8868\\"', 'Debug.Print', name, '"\u5b57"', 'Call', 'Done',
                        'End', 'Sub']
            self.assertEqual(ids, [t.encode(codec) for t in expected], encoding)
            # Byte by byte the names fall apart.
            self.assertNotIn(name.encode(codec), run("ids", "--encoding", "bytes", path).stdout.split(b"\r\n"))

    def test_swapcase_swaps_letters_only(self):
        for encoding, (codec, _, _) in ENCODINGS.items():
            text, path = self.module(encoding)
            expected = bytearray()
            for c in text:
                if ord(c) < 0x80 or (codec == "utf-8" and 0xC0 <= ord(c) <= 0xFF):
                    c = chr(rcase_code(ord(c)))
                expected += c.encode(codec)
            out = run("swapcase", "--encoding", encoding, path).stdout
            self.assertEqual(out, bytes(expected), encoding)
            # Decodes, so no character was broken; and twice is the file again.
            out.decode(codec)
            self.assertEqual(run("swapcase", "--encoding", encoding, input=out).stdout, text.encode(codec))
            # Lines of ASCII alone come out as byte by byte.
            for line, bytewise in zip(out.split(b"\r\n"), swapped(text.encode(codec)).split(b"\r\n")):
                if max(line, default=0) < 0x80:
                    self.assertEqual(line, bytewise)

    def test_auto_reads_valid_utf8_as_utf8_and_a_western_file_as_bytes(self):
        text, utf8 = self.module("utf-8")
        self.assertEqual(run("ids", utf8).stdout, run("ids", "--encoding", "utf-8", utf8).stdout)
        self.assertEqual(run("swapcase", utf8).stdout, run("swapcase", "--encoding", "utf-8", utf8).stdout)
        cp1252 = self.write("enc/latin.bas", "Dim Gr\u00f6\u00dfe: x = \"caf\u00e9\"\r\n".encode("cp1252"))
        for command in ("ids", "swapcase", "strip", "statements"):
            self.assertEqual(run(command, cp1252).stdout, run(command, "--encoding", "bytes", cp1252).stdout)
        self.assertEqual(run("swapcase", cp1252).stdout, swapped(read(cp1252)))

    def test_grep_finds_a_word_typed_in_the_terminals_encoding(self):
        env = dict(os.environ, LC_ALL="C.UTF-8")
        for encoding, (codec, name, _) in ENCODINGS.items():
            _, path = self.module(encoding)
            found = subprocess.run([TARNEL, "grep", "-n", "--encoding", encoding, name, path], capture_output=True,
                                   env=env)
            self.assertEqual(found.returncode, 0, found.stderr)
            self.assertEqual([line.split(b":")[0] for line in found.stdout.split(b"\r\n")[:-1]], [b"2", b"4", b"5"])
        # The word in a cp1252 file, typed in UTF-8.
        cp1252 = self.write("enc/latin.bas", "Dim Gr\u00f6\u00dfe\r\n".encode("cp1252"))
        word = "GR\u00d6\u00dfE"
        found = subprocess.run([TARNEL, "grep", "-c", "--encoding", "cp1252", word, cp1252], capture_output=True, env=env)
        self.assertEqual(found.stdout, b"1\n")
        self.assertEqual(subprocess.run([TARNEL, "grep", "-c", word, cp1252], capture_output=True, env=env).stdout, b"0\n")
        # A word the file's encoding cannot hold.
        _, sjis = self.module("cp932")
        refused = subprocess.run([TARNEL, "grep", "--encoding", "cp932", "\u20ac", sjis], capture_output=True, env=env)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b"cp932", refused.stderr)

    @under_wine.not_under_wine(under_wine.ARGUMENT_BYTES)
    def test_grep_does_not_match_inside_a_character(self):
        _, sjis = self.module("cp932")
        # The words are typed as Shift-JIS bytes: the C locale takes them as
        # they are.
        env = dict(os.environ, LC_ALL="C")

        def grep(*args):
            return subprocess.run([TARNEL, "grep", *args, sjis], capture_output=True, env=env).stdout

        # U+30A6 differs from U+30C6 in the case of its second byte only.
        other = "\u30a6\u30b9\u30c8".encode("cp932")
        self.assertEqual(grep("-c", "--encoding", "cp932", other), b"0\n")
        self.assertEqual(grep("-c", "--encoding", "bytes", other), b"3\n")
        # -o shows the whole token as HASTOKEN finds it, and no token that
        # begins inside a character.
        name = "\u30c6\u30b9\u30c8".encode("cp932")
        self.assertEqual(grep("-o", "--encoding", "cp932", name), (name + b"\n") * 3)
        self.assertEqual(grep("-o", "--encoding", "cp932", b"\x58\x83\x67"), b"")
        self.assertEqual(grep("-c", "--encoding", "cp932", b"\x58\x83\x67"), b"0\n")
        # Of U+30A6 and U+30C6 on one line, -o shows the one asked for.
        both = self.write("enc/both.bas", "s = \u30a6: t = \u30c6\r\n".encode("cp932"))
        shown = subprocess.run([TARNEL, "grep", "-o", "--encoding", "cp932", "\u30c6".encode("cp932"), both],
                               capture_output=True, env=env).stdout
        self.assertEqual(shown, "\u30c6\n".encode("cp932"))

    @under_wine.not_under_wine(under_wine.ARGUMENT_BYTES)
    def test_slashes_take_a_second_byte_for_part_of_its_character(self):
        table = "C:\\\u8868".encode("cp932")  # the last byte is 0x5C
        self.assertEqual(run("no-slash", "--encoding", "cp932", table, table + b"\\").stdout,
                         table + b"\n" + table + b"\n")
        self.assertEqual(run("add-slash", "--encoding", "cp932", table).stdout, table + b"\\\n")
        self.assertEqual(run("no-slash", table).stdout, table[:-1] + b"\n")  # byte by byte, as before
        table_utf8 = "C:\\\u8868\\".encode("utf-8")
        self.assertEqual(run("no-slash", table_utf8).stdout, table_utf8[:-1] + b"\n")

    def test_fields_split_only_at_delimiters_of_one_byte(self):
        # 表 ends in 0x5C, テスト holds the second bytes e, X and g.
        table, name = "\u8868".encode("cp932"), "\u30c6\u30b9\u30c8".encode("cp932")
        source = b"C:\\" + table + b"\\x\r\n" + name + b"X1\r\n"
        self.assertEqual(run("fields", "--encoding", "cp932", "-d", "\\\\X", input=source).stdout,
                         b"C:\t" + table + b"\tx\r\n" + name + b"\t1\r\n")
        self.assertEqual(run("fields", "--encoding", "bytes", "-d", "\\\\X", input=source).stdout,
                         b"C:\t\x95\tx\r\n\x83e\x83\t\x83g\t1\r\n")

    def test_scan_counts_names_whole_and_apart(self):
        source = "Dim \u30c6\u30b9\u30c8\r\nDim \u30a6\u30b9\u30c8\r\nx = \u30c6\u30b9\u30c8\r\n"
        for encoding, codec in (("cp932", "cp932"), ("utf-8", "utf-8")):
            path = self.write("scan/%s.bas" % encoding, source.encode(codec))
            report = json.loads(run("scan", "--json", "--encoding", encoding, path).stdout)
            names = {entry["name"].encode("utf-8", "surrogateescape"): entry["count"] for entry in report["identifiers"]}
            self.assertEqual(names, {"\u30c6\u30b9\u30c8".encode(codec): 2, "\u30a6\u30b9\u30c8".encode(codec): 1,
                                     b"x": 1}, encoding)


# --encoding auto on files of each code page: real-looking modules, written
# by the test from code points, and files too short or too mixed to tell.
DETECTION_CODE = [
    "Option Explicit",
    "Private mCount As Long",
    "Public Sub Refresh()",
    "    Dim i As Integer",
    "    For i = 1 To mCount: Call Update(i): Next i",
    "End Sub",
    "Private Function Total(ByVal Qty%, ByVal Price@) As Currency",
    "    Total = Qty% * Price@",
    "End Function",
    "    If Len(strPath) = 0 Then Exit Sub",
]
DETECTION_LINES = {
    "cp932": [
        "' \u9867\u5ba2\u30c7\u30fc\u30bf\u3092\u8aad\u307f\u8fbc\u3080",
        "' \u5728\u5eab\u6570\u3092\u66f4\u65b0\u3057\u3066\u3001\u753b\u9762\u306b\u8868\u793a\u3059\u308b",
        '    MsgBox "\u4fdd\u5b58\u3057\u307e\u3057\u305f\u3002", vbInformation, "\u78ba\u8a8d"',
        '    MsgBox "\u30d5\u30a1\u30a4\u30eb\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093\uff1a" & strPath',
        "Dim str\u6c0f\u540d As String  ' \u6c0f\u540d\uff08\u5168\u89d2\uff09",
        "Private Sub cmd\u767b\u9332_Click()",
        '    lbl\u4ef6\u6570.Caption = CStr(lng\u4ef6\u6570) & "\u4ef6"',
        "' \u9ad9\u6a4b\u69d8\u3001\u5c71\ufa11\u69d8\u306e\u540d\u524d\u3082\u6b63\u3057\u304f\u6271\u3046",
        'Const HANKAKU = "\uff76\uff80\uff76\uff85 \uff83\uff7d\uff84"',
        "' Excel\u30d5\u30a1\u30a4\u30eb\u306b\u51fa\u529b\u3059\u308b",
        "' \u30bd\u30d5\u30c8\u8868\u793a: C:\\\u8868\\",
    ],
    "cp936": [
        "' \u8bfb\u53d6\u5ba2\u6237\u6570\u636e",
        "' \u66f4\u65b0\u5e93\u5b58\u6570\u91cf\uff0c\u5e76\u663e\u793a\u5728\u754c\u9762\u4e0a",
        '    MsgBox "\u4fdd\u5b58\u6210\u529f\uff01", vbInformation, "\u63d0\u793a"',
        '    MsgBox "\u627e\u4e0d\u5230\u6587\u4ef6\uff1a" & strPath',
        "Dim str\u59d3\u540d As String  ' \u5ba2\u6237\u59d3\u540d",
        '    lbl\u6570\u91cf.Caption = CStr(lng\u6570\u91cf) & "\u6761\u8bb0\u5f55"',
        "' \u9519\u8bef\u5904\u7406\uff1a\u8fde\u63a5\u5931\u8d25\u65f6\u91cd\u65b0\u5c1d\u8bd5",
    ],
    "cp950": [
        "' \u8b80\u53d6\u5ba2\u6236\u8cc7\u6599",
        "' \u66f4\u65b0\u5eab\u5b58\u6578\u91cf\uff0c\u4e26\u986f\u793a\u5728\u756b\u9762\u4e0a",
        '    MsgBox "\u5132\u5b58\u6210\u529f\uff01", vbInformation, "\u63d0\u793a"',
        '    MsgBox "\u627e\u4e0d\u5230\u6a94\u6848\uff1a" & strPath',
        "Dim str\u59d3\u540d As String  ' \u5ba2\u6236\u59d3\u540d",
        '    lbl\u7b46\u6578.Caption = CStr(lng\u7b46\u6578) & "\u7b46\u8cc7\u6599"',
        "' \u8a31\u53ef\u529f\u80fd\uff1a\u532f\u51fa\u5230Excel\u6a94\u6848",
    ],
    "cp949": [
        "' \uace0\uac1d \ub370\uc774\ud130\ub97c \uc77d\uc5b4 \uc628\ub2e4",
        "' \uc7ac\uace0 \uc218\ub7c9\uc744 \uac31\uc2e0\ud558\uace0 \ud654\uba74\uc5d0 \ud45c\uc2dc\ud55c\ub2e4",
        '    MsgBox "\uc800\uc7a5\ub418\uc5c8\uc2b5\ub2c8\ub2e4.", vbInformation, "\ud655\uc778"',
        "Dim str\uc131\uba85 As String  ' \uace0\uac1d \uc131\uba85",
        '    lbl\uac74\uc218.Caption = CStr(lng\uac74\uc218) & "\uac74"',
        "' \uc624\ub958 \ucc98\ub9ac: \uc5f0\uacb0\uc5d0 \uc2e4\ud328\ud558\uba74 \ub2e4\uc2dc \uc2dc\ub3c4\ud55c\ub2e4",
    ],
    "cp1252": [
        "' Donn\u00e9es du client : lecture",
        "' Gr\u00f6\u00dfe der Tabelle pr\u00fcfen, bevor \u00fcber die Zeilen gegangen wird",
        '    MsgBox "\u00c4nderungen gespeichert."',
        "' A\u00f1o fiscal: el c\u00e1lculo incluye el IVA (21 %)",
        "' Prix \u20ac TTC \u2013 remise \u2018sp\u00e9ciale\u2019 incluse",
        "' it\u2019s the customer\u2019s own total",
        '    lblTemp.Caption = CStr(t) & "\u00b0C"',
    ],
    "cp1251": [
        "' \u0427\u0442\u0435\u043d\u0438\u0435 \u0434\u0430\u043d\u043d\u044b\u0445 \u043a\u043b\u0438\u0435\u043d\u0442\u0430",
        '    MsgBox "\u0424\u0430\u0439\u043b \u043d\u0435 \u043d\u0430\u0439\u0434\u0435\u043d: " & strPath',
        "' \u041e\u0431\u043d\u043e\u0432\u0438\u0442\u044c \u043a\u043e\u043b\u0438\u0447\u0435\u0441\u0442\u0432\u043e \u043d\u0430 \u0441\u043a\u043b\u0430\u0434\u0435",
        '    MsgBox "\u041e\u0428\u0418\u0411\u041a\u0410 \u0421\u041e\u0415\u0414\u0418\u041d\u0415\u041d\u0418\u042f"',
        "Dim str\u0418\u043c\u044f As String  ' \u0438\u043c\u044f \u043a\u043b\u0438\u0435\u043d\u0442\u0430",
    ],
    "cp1253": [
        "' \u0391\u03bd\u03ac\u03b3\u03bd\u03c9\u03c3\u03b7 \u03b4\u03b5\u03b4\u03bf\u03bc\u03ad\u03bd\u03c9\u03bd \u03c0\u03b5\u03bb\u03ac\u03c4\u03b7",
        '    MsgBox "\u03a4\u03bf \u03b1\u03c1\u03c7\u03b5\u03af\u03bf \u03b4\u03b5\u03bd \u03b2\u03c1\u03ad\u03b8\u03b7\u03ba\u03b5: " & strPath',
        "' \u0395\u03bd\u03b7\u03bc\u03ad\u03c1\u03c9\u03c3\u03b7 \u03c0\u03bf\u03c3\u03cc\u03c4\u03b7\u03c4\u03b1\u03c2 \u03b1\u03c0\u03bf\u03b8\u03ae\u03ba\u03b7\u03c2",
        '    MsgBox "\u03a3\u03a6\u0391\u039b\u039c\u0391 \u03a3\u03a5\u039d\u0394\u0395\u03a3\u0397\u03a3"',
    ],
}
DOUBLE_BYTE = ("cp932", "cp936", "cp949", "cp950")


def detection_module(lines):
    """A module of `lines` among lines of ASCII code, as text."""
    out = ['Attribute VB_Name = "Module1"']
    for i, line in enumerate(lines):
        out += DETECTION_CODE[i % 3 * 3:i % 3 * 3 + 2]
        out.append(line)
    return "\r\n".join(out + DETECTION_CODE[-3:]) + "\r\n"


def swapped_in(text, codec):
    """The expected case swap of `text` in a code page of two-byte characters: a-z and A-Z only."""
    return "".join(c.swapcase() if c < "\x80" else c for c in text).encode(codec)


class EncodingDetectionTest(TempTreeCase):
    """What --encoding auto reads each file in, and what a command does when it cannot tell."""

    def table(self):
        """(code page, text, path): each language's whole module, and modules of a third of its lines."""
        files = []
        for codec, lines in DETECTION_LINES.items():
            for name, chosen in (("all", lines), ("first", lines[0::3]), ("second", lines[1::3])):
                text = detection_module(chosen)
                files.append((codec, text, self.write("table/%s-%s.bas" % (codec, name), text.encode(codec))))
        return files

    def assertRefused(self, path, before, *args):
        done = run("swapcase", *args, path)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"--encoding", done.stderr)
        self.assertIn(os.path.basename(path).encode(), done.stderr)
        if "--in-place" not in args:
            self.assertEqual(done.stdout, b"")
        self.assertEqual(read(path), before)

    @under_wine.not_under_wine(under_wine.CODE_PAGE_GUESS)
    def test_swapcase_keeps_every_character_and_western_files_swap_as_bytes(self):
        for codec, text, path in self.table():
            data = read(path)
            default = run("swapcase", path)
            if codec in DOUBLE_BYTE:
                # Real-looking modules are told: no character broken.
                self.assertEqual(default.returncode, 0, (path, default.stderr))
                self.assertEqual(default.stdout, swapped_in(text, codec), path)
                self.assertEqual(run("swapcase", "--in-place", path).returncode, 0)
                self.assertEqual(read(path), swapped_in(text, codec), path)
            else:
                self.assertEqual(default.returncode, 0, (path, default.stderr))
                self.assertEqual(default.stdout, run("swapcase", "--encoding", "bytes", path).stdout, path)
                self.assertEqual(default.stdout, swapped(data), path)

    @under_wine.not_under_wine(under_wine.CODE_PAGE_GUESS)
    def test_ids_give_whole_names(self):
        for codec, text, path in self.table():
            named = "bytes" if codec not in DOUBLE_BYTE else codec
            self.assertEqual(run("ids", path).stdout, run("ids", "--encoding", named, path).stdout, path)
        # The names of a Shift-JIS and a Big5 module, each as a whole token.
        for codec, name in (("cp932", "str\u6c0f\u540d"), ("cp950", "lng\u7b46\u6578")):
            ids = run("ids", os.path.join(self.tmp, "table/%s-all.bas" % codec)).stdout.split(b"\r\n")
            self.assertIn(name.encode(codec), ids)

    def test_strip_and_expand_are_the_same_in_every_code_page(self):
        # Their routines look only at bytes below 0x40, never a second byte:
        # they need no choice and refuse nothing.
        for codec, text, path in self.table():
            for command in ("strip", "expand"):
                bytewise = run(command, "--encoding", "bytes", path)
                self.assertEqual(run(command, path).stdout, bytewise.stdout, (command, path))
                if codec in DOUBLE_BYTE:
                    self.assertEqual(run(command, "--encoding", codec, path).stdout, bytewise.stdout)

    @under_wine.not_under_wine(under_wine.CODE_PAGE_GUESS)
    def test_too_little_or_too_mixed_to_tell_is_refused_by_swapcase(self):
        mixed = detection_module(DETECTION_LINES["cp932"]).encode("cp932") + "' caf\u00e9\r\n".encode("cp1252")
        cases = [
            # One or two characters of two bytes.
            ("one", "' \u8868\r\n".encode("cp932")),
            ("two", "Private Sub cmd\u767b\u9332_Click()\r\n".encode("cp932")),
            # Half-width katakana alone, which a single-byte case swap changes.
            ("kana", 'x = "\uff76\uff80\uff76\uff85"\r\n'.encode("cp932")),
            # Upper-case Cyrillic alone: pairs of everyday GBK text.
            ("caps", 'MsgBox "\u041e\u0428\u0418\u0411\u041a\u0410"\r\n'.encode("cp1251")),
            # A Shift-JIS module with a byte of cp1252 in it.
            ("mixed", mixed),
        ]
        for name, data in cases:
            path = self.write("edge/%s.bas" % name, data)
            self.assertRefused(path, data)
            self.assertRefused(path, data, "--in-place")
            # A code page named is done as asked.
            self.assertEqual(run("swapcase", "--encoding", "bytes", path).stdout, swapped(data))
        # Read-only commands read such a file byte by byte, unless it leans
        # clearly to a code page, as the mixed one does.
        one = os.path.join(self.tmp, "edge/one.bas")
        self.assertEqual(run("ids", one).stdout, run("ids", "--encoding", "bytes", one).stdout)
        mixed_path = os.path.join(self.tmp, "edge/mixed.bas")
        self.assertEqual(run("ids", mixed_path).stdout, run("ids", "--encoding", "cp932", mixed_path).stdout)

    @under_wine.not_under_wine(under_wine.CODE_PAGE_GUESS)
    def test_a_large_file_refused_in_its_second_part_stays_as_it_was(self):
        # More than a chunk of Shift-JIS modules, then more than a chunk of
        # lines whose only character of two bytes is one: the rewrite is
        # given up when that part comes.
        module = detection_module(DETECTION_LINES["cp932"]).encode("cp932")
        filler = b"Dim x As Long\r\n" * 20000
        data = module * (300 * 1024 // len(module) + 1) + filler + "' \u8868\r\n".encode("cp932") + filler
        path = self.write("large/Big.bas", data)
        self.assertRefused(path, data, "--in-place")
        # Printed, every line but those of the part refused, swapped whole.
        shown = run("swapcase", path)
        self.assertEqual(shown.returncode, 2)
        first, last = map(int, shown.stderr.split(b": lines ")[1].split(b":")[0].split(b"-"))
        lines = data.decode("cp932").split("\r\n")
        self.assertIn("' \u8868", lines[first - 1:last])
        kept = "\r\n".join(lines[:first - 1] + lines[last:])
        self.assertEqual(shown.stdout, swapped_in(kept, "cp932"))


class FiltersTest(TempTreeCase):
    """Each filter's output on the fixture, with its prefixes."""

    def path(self, name):
        return os.path.join(self.project, name)

    def test_statements_and_ids_of_a_file(self):
        lf = self.path("Lf.bas")
        self.assertEqual(run("statements", lf).stdout, b"x = 1\ny = 2\nz = \"it's\"\ncount = x + y")
        self.assertEqual(run("ids", lf).stdout, b"x\n1\ny\n2\nz\n\"it's\"\ncount\nx\ny")
        module = self.path("Module1.bas")
        # Spaces around a statement go, tabs stay.
        self.assertEqual(run("statements", "-n", module).stdout.split(b"\r\n")[4:9],
                         [b"7:\tCount% = 1", b'7:Name$ = "a:b"', b'8:\tMsgBox "say ""hi"""',
                          b"9:\tIf Count% > 0 Then Debug.Print Name$", b"9:Count% = 0"])
        self.assertEqual(run("ids", module).stdout.split(b"\r\n")[:5], [b"Attribute", b"VB_Name", b'"Module1"', b"Option", b"Explicit"])

    def test_statement_counts(self):
        lf, module = self.path("Lf.bas"), self.path("Module1.bas")
        self.assertEqual(run("statements", "-c", lf).stdout, b"4\n")
        self.assertEqual(run("statements", "-c", lf, module).stdout, (lf + ":4\n" + module + ":10\n").encode())
        self.assertEqual(run("statements", "-c", "--total", self.project).stdout, b"20\n")

    def test_counts_are_of_the_statements_printed(self):
        """A statement of only spaces between two colons is printed by none and counted by none."""
        cases = [
            (b"a : : b\n", 2), (b"a:  :b\n", 2), (b"a : \t : b\n", 3), (b"a::b\n", 2), (b": : a : :\n", 1),
            (b"a: : :b ' c: : d\n", 2), (b"x = \": :\": y\n", 2), (b"a :  : b :   : c\r\n", 3), (b"a : :", 1),
        ]
        for line, count in cases:
            with self.subTest(line=line):
                path = self.write("count.bas", line)
                printed = run("statements", path).stdout
                self.assertEqual(len(printed.splitlines()), count)
                for jobs in ("1", "2"):
                    self.assertEqual(run("statements", "-c", "-j", jobs, path).stdout, b"%d\n" % count)

    def test_spaces_between_colons_found_across_windows(self):
        """The search for a colon, spaces and a colon reads a line 64 bytes at a time: runs of spaces
        that begin and end on either side of a window's edge, up to runs longer than a window."""
        lines = []
        for colon in range(54, 70):
            for spaces in (1, 2, 9, 64, 70, 130):
                for closing in (b":", b"x"):
                    lines.append(b"a" * colon + b":" + b" " * spaces + closing + b"b = 1: c")
        lines.append(b"x: " + b"y: " * 60 + b" :z")
        path = self.write("windows.bas", b"\r\n".join(lines) + b"\r\n")
        printed = len(run("statements", path).stdout.splitlines())
        self.assertEqual(run("statements", "-c", path).stdout, b"%d\n" % printed)

    def test_prefixes(self):
        lf, cls = self.path("Lf.bas"), self.path("sub/Class1.CLS")
        cases = [
            ([lf], [], b"x = 1 : y = 2\n"),
            ([lf], ["-n"], b"2:x = 1 : y = 2\n"),
            ([lf], ["-H"], lf.encode() + b":2:x = 1 : y = 2\n"),
            ([lf, cls], [], lf.encode() + b":2:x = 1 : y = 2\n"),
            ([lf, cls], ["--no-filename"], b"x = 1 : y = 2\n"),
            ([lf, cls], ["--no-filename", "-n"], b"2:x = 1 : y = 2\n"),
        ]
        for files, options, second_line in cases:
            with self.subTest(files=files, options=options):
                lines = run("strip", *options, *files).stdout.splitlines(keepends=True)
                self.assertEqual(lines[1], second_line)
        # A directory shows names even alone, in the walk's byte order.
        names = [line.split(b":")[0] for line in run("strip", self.project).stdout.splitlines()]
        self.assertEqual(sorted(set(names), key=names.index),
                         [os.path.join(self.project, n).encode() for n in ("Lf.bas", "Module1.bas", "sub/Class1.CLS")])

    def test_expand(self):
        source = b"\tx = 1\t' c\r\nno tabs\r\n\t\r\n"
        cases = [
            (["-w", "2"], b"  x = 1  ' c\r\nno tabs\r\n  \r\n"),
            ([], b"        x = 1        ' c\r\nno tabs\r\n        \r\n"),
            (["-w", "0"], b"x = 1' c\r\nno tabs\r\n\r\n"),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                self.assertEqual(run("expand", *options, input=source).stdout, expected)

    def test_fields(self):
        source = b"Rem LF line ends, and no end\nx = 1 : y = 2\n\n  \n"
        cases = [
            (["-d", " "], b"Rem\tLF\tline\tends,\tand\tno\tend\nx\t=\t1\t:\ty\t=\t2\n\n\n"),
            (["-d", " :=", "-f", "2,4"], b"LF\tends,\n1\t2\n\n\n"),
            (["-d", " :=", "-f", "1", "--separator", "|"], b"Rem\nx\n\n\n"),
            (["-d", " ,", "--separator", "\\x2c"], b"Rem,LF,line,ends,and,no,end\nx,=,1,:,y,=,2\n\n\n"),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                self.assertEqual(run("fields", *options, input=source).stdout, expected)

    def test_chars(self):
        module = self.path("Module1.bas")
        lines = read(module).split(b"\r\n")[:-1]
        expected = b"".join(b"%d\t%d\r\n" % (line.count(b'"'), line.rfind(b'"') + 1) for line in lines)
        self.assertEqual(run("chars", '"', module).stdout, expected)
        self.assertEqual(run("chars", "-c", '"', module).stdout, b"%d\n" % read(module).count(b'"'))
        self.assertEqual(run("chars", "-c", "\\t", module).stdout, b"3\n")

    def test_swapcase(self):
        sample = read(os.path.join(DATA, "..", "..", "..", "sample", "Common", "Text.bas"))
        self.assertEqual(run("swapcase", input=sample).stdout, swapped(sample))
        self.assertNotEqual(swapped(sample), sample)

    def test_exact(self):
        result = run("exact", "-n", "End Sub", self.project)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, (self.path("Module1.bas") + ":10:End Sub\r\n" +
                                         self.path("sub/Class1.CLS") + ":6:End Sub\r\n").encode())
        self.assertEqual(run("exact", "end sub", self.project).returncode, 1)
        self.assertEqual(run("exact", "-c", "x = 1 : y = 2", self.path("Lf.bas")).stdout, b"1\n")


class GrepTest(TempTreeCase):
    """Whole tokens without regard to case, with grep's forms and exit codes."""

    def test_lines_and_exit_codes(self):
        module, lf = os.path.join(self.project, "Module1.bas"), os.path.join(self.project, "Lf.bas")
        cases = [
            (["count", module], 0, b"Dim Count%, Name$   ' two counters\r\n\tCount% = 1: Name$ = \"a:b\"   ' a colon in a literal\r\n"
                                   b"\tIf Count% > 0 Then Debug.Print Name$: Count% = 0\r\n"),
            (["-n", "COUNT", lf], 0, b"4:count = x + y"),
            (["-n", "N", os.path.join(self.project, "sub", "Class1.CLS")], 0, b"4:Public Sub Add(ByVal N&)\r\n5:\tTotal& = Total& + N&\r\n"),
            (["Coun", module], 1, b""),
            (["hi", module], 0, b"\tMsgBox \"say \"\"hi\"\"\": Rem greet\r\n"),  # a double quote bounds a word
            (["--rule", "hastoken", "hi", module], 1, b""),  # but no token
            (["-c", "count", lf, module], 0, (lf + ":1\n" + module + ":3\n").encode()),
            (["-c", "nothing", module], 1, b"0\n"),
        ]
        for args, status, stdout in cases:
            with self.subTest(args=args):
                result = run("grep", *args)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stdout, stdout)
                self.assertEqual(result.stderr, b"")

    def test_whole_tokens_up_to_case_wherever_they_stand(self):
        path = self.write("tricky.bas", b"tot\r\nal = 1\r\nx = TOTAL\r\n\xc9T\xc9 = subtotal\n(\xe9t\xe9)\n"
                          b"total_ = 2\ntotals\n@ `\n" + b"y" * 70000 + b" total\ntotal")
        cases = [
            (["-n", "total"], b"3:x = TOTAL\r\n10:total"),
            (["-n", "\xe9t\xe9"], b"4:\xc9T\xc9 = subtotal\n5:(\xe9t\xe9)\n"),
            (["-n", "`"], b"8:@ `\n"),
            (["-c", "al"], b"1\n"),
            (["-c", "tal = 1"], b"0\n"),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                words = [a.encode("latin-1") if isinstance(a, str) else a for a in args]
                under_wine.skip_unless_text(self, words)
                for jobs in ("1", "3"):
                    result = run("grep", "-j", jobs, *words, path)
                    self.assertEqual(result.stdout, stdout)
                    self.assertEqual(result.stderr, b"tarnel: %s:9: line longer than 65,535 bytes not searched\n" % path.encode())

    def test_tree_forms(self):
        result = run("grep", "-l", "count", self.project)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "".join(os.path.join(self.project, n) + "\n" for n in ("Lf.bas", "Module1.bas")).encode())
        self.assertEqual(result.stderr, b"tarnel: 1 binary file skipped (a VB form or module saved in binary form; "
                                        b"save it as text); --list-skipped names it\n")
        result = run("grep", "-c", "count", self.project)
        self.assertEqual(result.stdout.splitlines()[-1], os.path.join(self.project, "sub/Class1.CLS").encode() + b":0")
        result = run("grep", "-n", "total", self.project)
        self.assertEqual(result.stdout.splitlines()[0], os.path.join(self.project, "sub/Class1.CLS").encode() + b":3:Public Total&")

    def test_errors_give_two(self):
        missing = os.path.join(self.tmp, "missing.bas")
        result = run("grep", "count", missing, os.path.join(self.project, "Lf.bas"))
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"count = x + y", result.stdout)
        self.assertIn(missing.encode() + b": No such file or directory", result.stderr)
        self.assertEqual(run("grep", "count", missing).returncode, 2)
        self.assertEqual(run("grep", "", self.project).returncode, 2)
        self.assertEqual(run("grep").returncode, 2)


def gnu_grep():
    """The path of GNU grep, or None."""
    path = shutil.which("grep")
    if path is None:
        return None
    version = subprocess.run([path, "--version"], capture_output=True).stdout
    return path if b"GNU grep" in version else None


# Lines on which a whole token and grep -w mean the same: every neighbour of
# the words is a space, a tab, ( ) . , = + - : or a line end, all letters
# are ASCII, and every file ends its last line (grep adds a line end where
# one is missing; tarnel keeps the bytes as they are).
GREP_FIXTURE = {
    "Orders.bas": b"Option Explicit\r\nDim Total As Long\r\nSub Add(ByVal n As Long)\r\n\tTotal = Total + n\r\n"
                  b"End Sub\r\n\r\nFunction Report()\r\n\tReport = total\r\n\tDebug.Print Count, TOTAL\r\n"
                  b"End Function\r\n' subtotal.total\r\nx = 1: y = 2\r\n",
    "Stock.bas": b"Dim count As Integer\nSub Refresh()\n    count = count + 1\nEnd Sub\nSub Other()\nEnd Sub\n"
                 b"Sub Third()\n    total = 3\nEnd Sub\n",
    "Empty.bas": b"Option Explicit\n",
}


class GrepLikeGrepTest(unittest.TestCase):
    """The flags grep has too, byte for byte against GNU grep -w -i on the same files."""

    @classmethod
    def setUpClass(cls):
        cls.grep = gnu_grep()
        cls.tmp = tempfile.mkdtemp(prefix="tarnel-grep-")
        cls.files = []
        for name, data in GREP_FIXTURE.items():
            path = os.path.join(cls.tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            cls.files.append(path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        if self.grep is None:
            self.skipTest("no GNU grep to compare with")

    def compare(self, tarnel_args, grep_args, files, environment=None):
        mine = subprocess.run([TARNEL, "grep", *tarnel_args, *files], capture_output=True, env=environment)
        theirs = subprocess.run(["grep", "-w", "-i", *grep_args, *files], executable=self.grep, capture_output=True,
                                env=environment)
        self.assertEqual(mine.stdout, theirs.stdout)
        self.assertEqual(mine.returncode, theirs.returncode)
        errors = mine.stderr
        if under_wine.ACTIVE:
            # -q ends the process at the first match with its workers still
            # running; Wine may complain of one of them as it is torn down.
            errors = re.sub(rb"wine client error:[^\n]*\n", b"", errors)
        self.assertEqual(errors.replace(b"tarnel: ", b"grep: "), theirs.stderr)

    def test_shared_flags(self):
        # (tarnel's flags, grep's where they are spelled otherwise)
        cases = [
            [], ["-v"], ["-c"], ["-l"], ["-L"], ["-n"], ["-o"], ["-A", "1"], ["-B", "2"], ["-C", "1"], ["-q"], ["-s"],
            (["-0", "-l"], ["-Z", "-l"]), (["-0", "-n"], ["-Z", "-n"]), (["-0", "-c"], ["-Z", "-c"]),
            ["-h", "-n"], ["-H"], ["-m", "2"], ["-m", "1", "-A", "1"], ["-v", "-c"], ["-n", "-C", "2"], ["-v", "-n", "-A", "1"],
            ["-e", "count", "-e", "report"], ["-o", "-e", "count", "-e", "total"], ["-c", "-e", "sub"],
            ["-n", "-B", "1", "-A", "3"], ["-L", "-v"], ["-o", "-n"],
            ["--color=always", "-n", "-C", "1"], ["--color=always", "-v", "-B", "1", "-A", "2"], ["--color=always", "-o"], ["--color=always", "-c"],
            ["--color=always", "-l"], (["--color=always", "-0", "-n"], ["--color=always", "-Z", "-n"]),
            ["-rnI"], ["-r", "-i", "-w", "-F", "-c"],  # accepted as grep takes them
            ["--color"], ["--colour=never", "-n"],  # --color alone takes no value: the word follows
        ]
        words = [["total"], ["count"], ["nothing"], ["sub"]]
        file_sets = [self.files, self.files[:1], self.files[1:2]]
        for case in cases:
            mine, theirs = case if isinstance(case, tuple) else (case, case)
            for word in ([[]] if "-e" in mine else words):
                for files in file_sets:
                    with self.subTest(args=mine + word, files=len(files)):
                        self.compare(mine + word, theirs + word, files)

    def test_missing_file_and_quiet(self):
        missing = os.path.join(self.tmp, "Missing.bas")
        for args in (["total"], ["-s", "total"], ["-q", "total"], ["-q", "nothing"], ["-c", "-s", "total"],
                     ["-l", "nothing"]):
            with self.subTest(args=args):
                self.compare(args, args, [missing, *self.files])

    def test_context_across_chunks(self):
        """A file of many chunks: context and --max-count reach across them, on one job or many."""
        big = os.path.join(self.tmp, "Big.bas")
        with open(big, "wb") as f:
            for i in range(12000):
                f.write(GREP_FIXTURE["Orders.bas"] if i % 7 else b"x = 1\r\n" * 40)
        for args in (["-n", "-C", "2"], ["-B", "3"], ["-n", "-A", "4"], ["-m", "5", "-A", "2"], ["-v", "-n", "-C", "1"],
                     ["-c", "-m", "100000"]):
            for jobs in ("1", "4"):
                with self.subTest(args=args, jobs=jobs):
                    self.compare(["-j", jobs, *args, "report"], [*args, "report"], [big, self.files[1]])

    def test_grep_colors(self):
        environment = dict(os.environ, GREP_COLORS="ms=04;32:fn=33:ln=:se=35")
        self.compare(["--color=always", "-n", "-A", "1", "total"], ["--color=always", "-n", "-A", "1", "total"],
                     self.files, environment)
        self.compare(["--color=auto", "total"], ["--color=auto", "total"], self.files)  # a pipe: no colour


# A word in code, in a comment, in a literal, in both and in neither.
PARTS_SOURCE = (b"x = total ' total again\r\n"     # 1: code and comment
                b"MsgBox \"total\"\r\n"           # 2: literal
                b"' total only\r\n"                 # 3: comment
                b"s = \"a total\" & total\r\n"     # 4: literal and code
                b"Rem total\r\n"                    # 5: comment
                b"subtotal = \"totals\" ' x\r\n"   # 6: neither
                b"y = \"it's\": total = 1\r\n"     # 7: code after a literal holding an apostrophe
                b"z = \"x\" ' \"total\"\r\n")      # 8: a quoted word in a comment


class GrepPartsTest(TempTreeCase):
    def test_code_comments_strings(self):
        path = self.write("parts.bas", PARTS_SOURCE)
        cases = [
            ([], [1, 2, 3, 4, 5, 7, 8]),
            (["--code"], [1, 4, 7]),
            (["--comments"], [1, 3, 5, 8]),
            (["--strings"], [2, 4]),
            (["--code", "--strings"], [1, 2, 4, 7]),
            (["--code", "--comments", "--strings"], [1, 2, 3, 4, 5, 7, 8]),
            (["--code", "-v"], [2, 3, 5, 6, 8]),
            (["--rule", "hastoken"], [1, 3, 4, 5, 7]),
            (["--rule", "hastoken", "--comments"], [1, 3, 5]),
            (["--rule", "hastoken", "--code", "--comments", "--strings"], [1, 2, 3, 4, 5, 7]),
        ]
        lines = PARTS_SOURCE.split(b"\r\n")
        for options, numbers in cases:
            for jobs in ("1", "3"):
                with self.subTest(options=options, jobs=jobs):
                    result = run("grep", "-j", jobs, *options, "TOTAL", path)
                    self.assertEqual(result.stdout, b"".join(lines[n - 1] + b"\r\n" for n in numbers))
                    self.assertEqual(result.returncode, 0)
        self.assertEqual(run("grep", "--code", "-o", "-n", "total", path).stdout, b"1:total\n4:total\n7:total\n")
        self.assertEqual(run("grep", "--strings", "-c", "totals", path).stdout, b"1\n")
        self.assertEqual(run("grep", "--code", "again", path).returncode, 1)

    def test_only_matching_shows_the_token_as_found(self):
        path = self.write("o.bas", b"Total = total + TOTAL$ + subtotal\r\nx = Count(total)\n")
        self.assertEqual(run("grep", "-o", "-n", "total", path).stdout, b"1:Total\n1:total\n1:TOTAL\n2:total\n")
        result = run("grep", "--color=always", "total", path)
        self.assertEqual(result.stdout.split(b"\r\n")[0],
                         b"\33[01;31m\33[KTotal\33[m\33[K = \33[01;31m\33[Ktotal\33[m\33[K + "
                         b"\33[01;31m\33[KTOTAL\33[m\33[K$ + subtotal")


class WalkTest(TempTreeCase):
    """Which files a walk takes: extensions, types, globs, hidden names, ignore files, no path."""

    FILES = ["a.bas", "b.VBS", "c.vba", "d.dob", "e.pag", "f.frm", "notes.txt", "gen/x.bas", ".hid/h.bas", ".dot.bas",
             "src/keep.cls", "src/drop.bas", "src/deep/y.ctl", "src/deep/z.dsr"]

    def setUp(self):
        super().setUp()
        self.tree = os.path.join(self.tmp, "tree")
        for name in self.FILES:
            self.write("tree/" + name, b"total = 1\r\n")
        os.mkdir(os.path.join(self.tree, ".git"))
        self.write("tree/.gitignore", b"# made files\ngen/\n*.pag\n!keep.cls\n")
        self.write("tree/src/.ignore", b"drop.bas\n/deep/z.dsr\n")

    def listed(self, *args, cwd=None):
        result = run("grep", "-L", "nothing", *args, cwd=cwd)
        self.assertEqual(result.returncode, 1, result.stderr)
        return result.stdout.decode().splitlines()

    def test_options(self):
        default = ["a.bas", "b.VBS", "c.vba", "d.dob", "f.frm", "src/deep/y.ctl", "src/keep.cls"]
        cases = [
            ([], default),
            (["--hidden"], [".dot.bas", ".hid/h.bas", "a.bas", "b.VBS", "c.vba", "d.dob", "f.frm", "src/deep/y.ctl",
                            "src/keep.cls"]),
            (["--no-ignore"], ["a.bas", "b.VBS", "c.vba", "d.dob", "e.pag", "f.frm", "gen/x.bas", "src/deep/y.ctl",
                               "src/deep/z.dsr", "src/drop.bas", "src/keep.cls"]),
            (["-t", "bas", "--type", "CLS"], ["a.bas", "src/keep.cls"]),
            (["-T", "vbs", "-T", "frm"], ["a.bas", "c.vba", "d.dob", "src/deep/y.ctl", "src/keep.cls"]),
            (["--include", "*.txt", "--include", "?.bas"], ["a.bas", "notes.txt"]),
            (["--exclude", "src"], ["a.bas", "b.VBS", "c.vba", "d.dob", "f.frm"]),
            (["--exclude", "src/deep", "--exclude", "*.vba"], ["a.bas", "b.VBS", "d.dob", "f.frm", "src/keep.cls"]),
            (["--exclude", "**/*.ctl"], ["a.bas", "b.VBS", "c.vba", "d.dob", "f.frm", "src/keep.cls"]),
        ]
        for options, names in cases:
            with self.subTest(options=options):
                self.assertEqual(self.listed(*options, self.tree), [os.path.join(self.tree, n) for n in names])
        # A file named on the command line is taken whatever its name.
        self.assertEqual(self.listed(os.path.join(self.tree, "e.pag")), [os.path.join(self.tree, "e.pag")])

    def test_ignore_files_of_the_folders_above_and_outside_git(self):
        src = os.path.join(self.tree, "src")
        self.assertEqual(self.listed(src), [os.path.join(src, n) for n in ("deep/y.ctl", "keep.cls")])
        self.write("tree/src/.gitignore", b"keep.cls\n")
        self.assertEqual(self.listed(src), [os.path.join(src, "deep/y.ctl")])
        # Outside a git work tree .gitignore files are not read; .ignore files are.
        os.rmdir(os.path.join(self.tree, ".git"))
        self.assertEqual(self.listed(self.tree, "-t", "pag", "-t", "bas"),
                         [os.path.join(self.tree, n) for n in ("a.bas", "e.pag", "gen/x.bas")])
        self.assertEqual(self.listed(src), [os.path.join(src, n) for n in ("deep/y.ctl", "keep.cls")])

    def test_no_path_on_a_terminal_walks_the_current_folder(self):
        import pty
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.tree)
                os.execv(TARNEL, [TARNEL, "grep", "-c", "total"])
            finally:
                os._exit(127)
        import select
        out = b""
        while True:
            ready, _, _ = select.select([fd], [], [], 60)
            if not ready:  # waiting on the terminal for input: the fault this test is for
                os.kill(pid, 9)
                break
            try:
                piece = os.read(fd, 4096)
            except OSError:
                break
            if not piece:
                break
            out += piece
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        if under_wine.ACTIVE:  # Wine's console hides the cursor while a program writes to a terminal
            out = out.replace(b"\x1b[?25l", b"").replace(b"\x1b[?25h", b"")
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        self.assertEqual(out.replace(b"\r\n", b"\n").decode().splitlines(),
                         [n + ":1" for n in ("a.bas", "b.VBS", "c.vba", "d.dob", "f.frm", "src/deep/y.ctl", "src/keep.cls")])

    def test_no_path_and_nothing_to_read_walks_the_current_folder(self):
        """/dev/null (cron, CI) or a closed standard input: every subcommand over inputs walks the current
        folder; a regular file on standard input is read, as a pipe is."""
        walked = [n + ":1" for n in ("a.bas", "b.VBS", "c.vba", "d.dob", "f.frm", "src/deep/y.ctl", "src/keep.cls")]
        commands = [["grep", "-c", "total"], ["exact", "-c", "total = 1"], ["chars", "-c", "="], ["statements", "-c"],
                    ["strip", "-H"], ["ids", "-H"], ["expand", "-H"], ["fields", "-H", "-d", " "], ["swapcase", "-H"]]
        for stdin in (subprocess.DEVNULL, "closed"):
            for command in commands:
                with self.subTest(stdin=stdin, command=command[0]):
                    if stdin == "closed":
                        under_wine.skip(self, under_wine.CLOSED_INPUT)
                    result = subprocess.run([TARNEL, *command], cwd=self.tree, capture_output=True, timeout=60,
                                            stdin=None if stdin == "closed" else stdin,
                                            preexec_fn=(lambda: os.close(0)) if stdin == "closed" else None)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    names = [line.split(b":")[0].decode() for line in result.stdout.splitlines()]
                    self.assertEqual(sorted(set(names)), [n.split(":")[0] for n in walked])
                    if command[0] in ("grep", "exact"):
                        self.assertEqual(result.stdout.decode().splitlines(), walked)
        report = subprocess.run([TARNEL, "scan", "--json"], cwd=self.tree, stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual(json.loads(report.stdout)["files"], len(walked))
        with open(os.path.join(self.tree, "a.bas"), "rb") as source:
            result = subprocess.run([TARNEL, "grep", "-c", "total"], cwd=self.tree, stdin=source, capture_output=True)
        self.assertEqual(result.stdout, b"1\n")

    def test_dash_and_a_pipe_read_standard_input(self):
        for args in ([], ["-"]):
            with self.subTest(args=args):
                result = run("grep", "-c", "total", *args, input=b"total = 1\nx = 2\ntotal\n", cwd=self.tree)
                self.assertEqual((result.returncode, result.stdout), (0, b"2\n"))
        with subprocess.Popen(["printf", "total\\n"], stdout=subprocess.PIPE) as producer:
            result = subprocess.run([TARNEL, "grep", "-n", "total"], stdin=producer.stdout, capture_output=True,
                                    cwd=self.tree)
        self.assertEqual(result.stdout, b"1:total\n")

    def test_many_folders_listed_on_several_threads(self):
        """Folders listed ahead of the walk, on other threads: the same files in the same order, and each
        folder's ignore files leave out what they do with one job (the deepest file first, ! taking back)."""
        top = os.path.join(self.tmp, "wide")
        os.makedirs(os.path.join(top, ".git"))
        self.write("wide/.gitignore", b"sub3/\n")
        expected = []
        for part in range(60):
            if part % 7 == 0:
                self.write("wide/p%02d/.ignore" % part, b"b*.bas\n")
                self.write("wide/p%02d/sub1/.ignore" % part, b"!b1.bas\n")
            for sub in range(5):
                for name in ("a1.bas", "b1.bas", "b2.bas"):
                    path = self.write("wide/p%02d/sub%d/%s" % (part, sub, name), b"x = 1\r\n")
                    ignored = sub == 3 or (part % 7 == 0 and name.startswith("b") and not (sub == 1 and name == "b1.bas"))
                    if not ignored:
                        expected.append(path)
        expected.sort()
        for jobs in ("1", "8", "0"):
            with self.subTest(jobs=jobs):
                self.assertEqual(self.listed("-j", jobs, top), expected)

    def test_a_tree_deeper_than_a_path_may_be_long(self):
        # 3,000 nested folders: paths of over 6,000 bytes, which no single
        # call takes. Made, and removed, relative to open folders as well.
        levels, files_at, ignore_at, longer_than = 3000, (1000, 2500, 2999, 3000), 2600, 6000
        if under_wine.ACTIVE:
            # Wine turns each path into a Unix one, looked up from / a name
            # at a time with a stat of all before it: a walk of D levels
            # costs D**3 (1,000 levels took 3 minutes), and a Unix path of
            # 4,096 bytes is refused. 200 levels, past Windows' 260.
            levels, files_at, ignore_at, longer_than = 200, (50, 150, 199, 200), 160, 400
        top = os.path.join(self.tmp, "deep")
        os.mkdir(top)
        self.addCleanup(subprocess.run, ["rm", "-rf", top], check=True)
        self.write("deep/a.bas", b"a = 1 ' first\r\n")
        self.write("deep/z.bas", b"z = 1 ' after the deep folders\r\n")
        found = []  # in walk order a folder's "d" comes before its m.bas: the deepest first
        folder = os.open(top, os.O_RDONLY)
        path = top
        try:
            for depth in range(1, levels + 1):
                os.mkdir("d", dir_fd=folder)
                inner = os.open("d", os.O_RDONLY, dir_fd=folder)
                os.close(folder)
                folder, path = inner, path + "/d"
                if depth in files_at:
                    fd = os.open("m.bas", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
                    os.write(fd, b"m = %d ' at depth %d\r\n" % (depth, depth))
                    os.close(fd)
                    found.insert(0, b"%s/m.bas:1:m = %d\r\n" % (path.encode(), depth))
                if depth == ignore_at:
                    for name, data in (("skip.bas", b"skipped\r\n"), (".ignore", b"skip.bas\n")):
                        fd = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
                        os.write(fd, data)
                        os.close(fd)
        finally:
            os.close(folder)
        self.assertGreater(len(path), longer_than)
        expected = [b"%s/a.bas:1:a = 1\r\n" % top.encode(), *found, b"%s/z.bas:1:z = 1\r\n" % top.encode()]
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                result = run("strip", "-j", jobs, top)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout.splitlines(keepends=True), expected)
        report = run("scan", "--json", top)
        self.assertEqual((report.returncode, json.loads(report.stdout)["files"]), (0, 6))



class PathSeparatorTest(TempTreeCase):
    """--path-separator: the byte printed between the names of a path, in every output that names files."""

    FILES = {"t/a/One.bas": b"total = 1\r\n", "t/a/b/Two.cls": b"total = 2\r\n", "t/a/b/Skip.bas": b"total = 3\r\n",
             "t/x_y.bas": b"total = 5\r\n", "t/.ignore": b"a/b/Skip.bas\n"}

    def setUp(self):
        super().setUp()
        for name, data in self.FILES.items():
            self.write(name, data)

    def tarnel(self, *args):
        result = run(*args, cwd=self.tmp)
        self.assertEqual((result.returncode, result.stderr), (0, b""), args)
        return result.stdout.decode()

    def test_names_printed(self):
        self.write("t/a/b/Drop.frm", b"total = 4\r\n")
        walked = ["t/a/One.bas", "t/a/b/Drop.frm", "t/a/b/Two.cls", "t/x_y.bas"]
        cases = [
            # (separator, arguments, the lines printed)
            (None, ["grep", "-l", "total", "t"], walked),
            ("", ["grep", "-l", "total", "t"], walked),
            ("/", ["grep", "-l", "total", "t/"], walked),
            ("\\", ["grep", "-l", "total", "t"], [name.replace("/", "\\") for name in walked]),
            # Ignore files and globs with a slash read the path with / whatever is printed: .ignore
            # leaves Skip.bas out, and the glob Drop.frm.
            ("\\", ["grep", "-l", "total", "t", "--exclude", "a/b/*.frm"], ["t\\a\\One.bas", "t\\a\\b\\Two.cls", "t\\x_y.bas"]),
            # What was typed is shown with the separator too.
            (":", ["grep", "-l", "total", "./t/a"], [".:t:a:One.bas", ".:t:a:b:Drop.frm", ".:t:a:b:Two.cls"]),
            ("\\", ["grep", "-c", "total", "t/a/One.bas", "t/x_y.bas"], ["t\\a\\One.bas:1", "t\\x_y.bas:1"]),
            ("\\", ["grep", "--vimgrep", "total", "t/a/b/Two.cls", "t/x_y.bas"],
             ["t\\a\\b\\Two.cls:1:1:total = 2", "t\\x_y.bas:1:1:total = 5"]),
            ("\\", ["statements", "t/a/b"], ["t\\a\\b\\Drop.frm:1:total = 4", "t\\a\\b\\Two.cls:1:total = 2"]),
            ("\\", ["ids", "-H", "t/x_y.bas"], ["t\\x_y.bas:1:total", "t\\x_y.bas:1:5"]),
            ("\\", ["chars", "-c", "t", "t/a"], ["t\\a\\One.bas:2", "t\\a\\b\\Drop.frm:2", "t\\a\\b\\Two.cls:2"]),
            ("\\", ["swapcase", "-H", "t/a/b/Two.cls"], ["t\\a\\b\\Two.cls:1:TOTAL = 2"]),
            ("\\", ["scan", "--csv", "--by", "file", "--sort", "name", "t", "-t", "bas"],
             ["view,name,files,lines,blank,comment,code,designer,statements,bytes",
              "file,t\\a\\One.bas,1,1,0,0,1,0,1,11", "file,t\\x_y.bas,1,1,0,0,1,0,1,11", "total,total,2,2,0,0,2,0,2,22"]),
            # A folder is what stands before the last separator the walk put in, even when the byte
            # printed for it is in a file's own name too.
            ("_", ["scan", "--csv", "--by", "folder", "--sort", "name", "t"],
             ["view,name,files,lines,blank,comment,code,designer,statements,bytes",
              "folder,t,1,1,0,0,1,0,1,11", "folder,t_a,1,1,0,0,1,0,1,11", "folder,t_a_b,2,2,0,0,2,0,2,22",
              "total,total,4,4,0,0,4,0,4,44"]),
        ]
        for separator, arguments, lines in cases:
            with self.subTest(separator=separator, arguments=arguments):
                if separator == "" and under_wine.ACTIVE:
                    lines = [line.replace("/", "\\") for line in lines]  # Windows' own separator
                given = [] if separator is None else ["--path-separator", separator]
                self.assertEqual(self.tarnel(*arguments, *given).splitlines(), lines)

    def test_json_names(self):
        records = [json.loads(line) for line in self.tarnel("grep", "--json", "total", "t/a/b",
                                                            "--path-separator", "\\").splitlines()]
        self.assertEqual({r["data"]["path"]["text"] for r in records if "path" in r["data"]}, {"t\\a\\b\\Two.cls"})
        report = json.loads(self.tarnel("scan", "--json", "--by", "file", "t", "--path-separator", "\\"))
        self.assertEqual(sorted(row["name"] for row in report["rows"]), ["t\\a\\One.bas", "t\\a\\b\\Two.cls", "t\\x_y.bas"])

    def test_the_current_folder_walked_for_want_of_a_path(self):
        # Standard input is /dev/null: the current folder is walked, its names shown without "./".
        result = subprocess.run([TARNEL, "grep", "-l", "total", "--path-separator", "\\"], stdin=subprocess.DEVNULL,
                                capture_output=True, cwd=os.path.join(self.tmp, "t"), timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout.decode().splitlines(), ["a\\One.bas", "a\\b\\Two.cls", "x_y.bas"])

    def test_a_separator_of_more_than_one_byte_is_refused(self):
        for value in ["ab", "\\\\", "//", "\u00e9"]:
            for arguments in (["grep", "total", "t"], ["scan", "t"], ["extract", "-o", "out", "t"]):
                with self.subTest(value=value, subcommand=arguments[0]):
                    result = run(*arguments, "--path-separator", value, cwd=self.tmp)
                    self.assertEqual((result.returncode, result.stdout), (2, b""))
                    self.assertIn(("--path-separator: '%s' is %d bytes; the separator must be one byte"
                                   % (value, len(value.encode()))).encode(), result.stderr)
        result = run("grep", "total", "t", "--path-separator", cwd=self.tmp)
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assertIn(b"--path-separator", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "out")))


# What the fixture holds, by the rules of the routines: Module1.bas has 10
# lines (1 blank, 1 comment only, 1 Attribute line, 10 statements, 2 lines
# of two), Lf.bas 4 (1 Rem line, 4 statements, 1 line of two), Class1.CLS 4
# code lines below its VERSION and Attribute lines.
FIXTURE_FIGURES = {
    "files": 3, "binary_files_skipped": 1, "unreadable": 0, "lines": 20, "blank_lines": 1, "comment_lines": 2,
    "code_lines": 14, "designer_lines": 3, "long_lines": 0, "statements": 20, "lines_with_several_statements": 3,
    "line_ends": {"crlf": 16, "lf": 3, "none": 1}, "tokens": {"names": 42, "numbers": 6, "literals": 5},
}


class ScanTest(TempTreeCase):
    def independent_figures(self, tree):
        """Files, bytes, lines and line ends counted here, walking as the tool does."""
        files = data_bytes = lines = blank = crlf = lf = none = 0
        for folder, dirs, names in os.walk(tree):
            for name in names:
                if not name.lower().endswith(VB_EXTENSIONS):
                    continue
                data = read(os.path.join(folder, name))
                if b"\0" in data[:32768]:
                    continue
                files += 1
                data_bytes += len(data)
                for line in data.splitlines(keepends=True):
                    lines += 1
                    text = line.rstrip(b"\n")
                    crlf += line.endswith(b"\r\n")
                    lf += line.endswith(b"\n") and not line.endswith(b"\r\n")
                    none += not line.endswith(b"\n")
                    blank += text.rstrip(b"\r").strip(b" \t") == b""
        return {"files": files, "bytes": data_bytes, "lines": lines, "blank_lines": blank,
                "line_ends": {"crlf": crlf, "lf": lf, "none": none}}

    def test_json_report(self):
        result = run("scan", "--json", "--top", "7", self.project)
        self.assertEqual(result.returncode, 0)
        report = json.loads(result.stdout)
        for key, value in FIXTURE_FIGURES.items():
            self.assertEqual(report[key], value, key)
        for key, value in self.independent_figures(self.project).items():
            self.assertEqual(report[key], value, key)
        # Most first; equal counts by name; "Count" (4 times) is spelled as more often than "count" (once).
        self.assertEqual([(i["name"], i["count"]) for i in report["identifiers"]],
                         [("Count", 5), ("Name", 3), ("Total", 3), ("N", 2), ("VB_Name", 2), ("x", 2), ("y", 2)])
        self.assertEqual([(os.path.relpath(f["path"], self.project), f["lines"]) for f in report["largest_files"]],
                         [("Module1.bas", 10), ("sub/Class1.CLS", 6), ("Lf.bas", 4)])
        self.assertEqual(report["lines"], report["blank_lines"] + report["comment_lines"] + report["code_lines"] +
                         report["designer_lines"])

    def test_text_report_tells_the_same(self):
        text = run("scan", self.project).stdout.decode()
        report = json.loads(run("scan", "--json", self.project).stdout)
        rows = {line[:38].strip(): line[38:].strip() for line in text.splitlines()[:20] if len(line) > 38}
        self.assertEqual(rows["files"], str(report["files"]))
        self.assertEqual(rows["lines"], str(report["lines"]))
        self.assertEqual(rows["comment only"], str(report["comment_lines"]))
        self.assertEqual(rows["statements"], str(report["statements"]))
        self.assertEqual(rows["lines with more than one statement"], str(report["lines_with_several_statements"]))
        self.assertIn("most frequent identifiers", text)
        self.assertIn(os.path.join(self.project, "Module1.bas"), text)

    def test_statements_agree_with_the_statements_command(self):
        report = json.loads(run("scan", "--json", self.project).stdout)
        total = run("statements", "-c", "--total", self.project).stdout
        self.assertEqual(int(total), report["statements"])

    def test_the_spellings_of_a_name_counted_as_one_name(self):
        """Spellings that differ in case are one name, shown as the most frequent spelling, however the
        names are split up to be added together; in a single-byte file 0xE0-0xFF fold to 0xC0-0xDF."""
        names = {}  # spelling shown: (count, [(spelling, times), ...])
        for k in range(150):
            names[b"Name%d" % k] = (6, [(b"Name%d" % k, 3), (b"NAME%d" % k, 2), (b"name%d" % k, 1)])
            names[b"\xc9t\xe9%d" % k] = (6, [(b"\xc9t\xe9%d" % k, 3), (b"\xe9T\xc9%d" % k, 2), (b"\xe9t\xe9%d" % k, 1)])
        files = {}
        for shown, (count, spellings) in names.items():
            for spelling, times in spellings:
                for time in range(times):
                    files.setdefault(b"%d" % ((len(files) + time) % 5), []).append(spelling + b" = 1\r\n")
        for number, lines in files.items():
            self.write("spellings/M%s.bas" % number.decode(), b"".join(lines))
        tree = os.path.join(self.tmp, "spellings")
        for jobs in ("1", "4"):
            report = json.loads(run("scan", "--json", "--top", "1000", "-j", jobs, tree).stdout)
            found = {i["name"].encode("utf-8", "surrogateescape"): i["count"] for i in report["identifiers"]}
            self.assertEqual(found, {shown: count for shown, (count, _) in names.items()}, "-j " + jobs)

    def test_a_line_of_tabs_is_blank_and_its_statement_counted(self):
        """A line of spaces and tabs is blank to scan, but a tab is a statement's byte to the routines:
        scan counts what statements -c counts."""
        path = self.write("tabs/Tabs.bas", b"a = 1\r\n\t\r\n  \t  \r\n    \r\n\r\n\t\t: \t\r\nb = 2\r\n")
        report = json.loads(run("scan", "--json", os.path.dirname(path)).stdout)
        self.assertEqual(report["blank_lines"], 4)
        self.assertEqual(report["statements"], int(run("statements", "-c", path).stdout))
        self.assertEqual(report["statements"], 6)
        self.assertEqual(report["lines_with_several_statements"], 1)

    def figures(self, report):
        return tuple(report[key] for key in ("blank_lines", "comment_lines", "code_lines", "designer_lines"))

    def test_a_forms_designer_lines_apart(self):
        """Order.frm, counted by hand: lines 1-22 are its designer block (VERSION, Object, the nested
        Begin ... End with .frx-backed properties, a BeginProperty, a literal "End"), 23-25 and 35 Attribute
        lines; 28 is empty, 29 a lone CR (CR CR LF), 33 spaces; 26 and 38 (Rem) are comments, the other 7 code."""
        form = os.path.join(DATA, "designer", "Order.frm")
        report = json.loads(run("scan", "--json", form).stdout)
        self.assertEqual(self.figures(report), (3, 2, 7, 26))
        self.assertEqual((report["lines"], report["schema_version"]), (38, 2))
        self.assertEqual(report["total"]["designer"], 26)
        self.assertEqual(report["statements"], int(run("statements", "-c", form).stdout))
        text = run("scan", form).stdout.decode().splitlines()
        self.assertEqual(text[0].split(), ["type", "files", "lines", "blank", "comment", "code", "designer",
                                           "statements"])
        self.assertEqual(text[2].split(), ["frm", "1", "38", "3", "2", "7", "26", str(report["statements"])])
        self.assertIn(["designer", "26"], [line.split() for line in text])
        self.assertEqual(run("scan", "--csv", form).stdout.decode().splitlines()[-1],
                         "total,total,1,38,3,2,7,26,%d,%d" % (report["statements"], report["bytes"]))

    def test_designer_blocks(self):
        """(blank, comment, code, designer) of files of one kind each; blank lines stay blank."""
        cases = [
            ("class header", b"VERSION 1.0 CLASS\r\nBEGIN\r\n  MultiUse = -1  'True\r\nEND\r\n"
                             b"Attribute VB_Name = \"Account\"\r\nOption Explicit\r\n", (0, 0, 1, 5)),
            ("a form of VB 3 has no Attribute line: its block ends at the End of its first Begin",
             b"VERSION 2.00\nBegin Form Form1\n   Caption = \"Form1\"\n   Begin CommandButton Command1\n"
             b"      Caption = \"OK\"\n   End\nEnd\nSub Command1_Click ()\n    End\nEnd Sub\n", (0, 0, 3, 7)),
            ("lower case, a blank line inside, a byte order mark",
             b"\xef\xbb\xbfversion 5.00\r\nbegin VB.Form f\r\n\r\n   end\r\nattribute vb_name = \"f\"\r\nx = 1\r\n",
             (1, 0, 1, 4)),
            ("a first line of Begin", b"Begin VB.UserControl u\nEnd\ny = 2\n", (0, 0, 1, 2)),
            ("a module: Attribute lines only", b"Attribute VB_Name = \"M\"\n' note\nSub S()\nEnd\nEnd Sub\n",
             (0, 1, 3, 1)),
            ("no block below the first line", b"x = 1\nVERSION 5.00\nBegin VB.Form f\nEnd\n", (0, 0, 4, 0)),
            ("words that only begin alike", b"Attributes = 1\nAttribute = 2\nBeginning = 3\nEnding\n", (0, 0, 4, 0)),
            ("CR-only lines are blank, a CR after code is not", b"a = 1\r\r\n\r\r\n \t\r\r\n' c\r\r\n", (2, 1, 1, 0)),
            # A CR ends a line for VB: a line is read from what follows the CRs in front.
            ("a block's Begin and End after a CR", b"VERSION 2.00\r\nBegin Form f\r\n\r   Begin TextBox t\r\n"
                                                 b" \r\t End\r\n\rEnd\r\nx = 1\r\n", (0, 0, 1, 5)),
            ("Attribute lines after a CR", b"\rAttribute VB_Name = \"M\"\r\n \r\rattribute VB_Exposed = False\nx = 1\r\n",
             (0, 0, 1, 2)),
        ]
        for what, data, expected in cases:
            with self.subTest(what):
                path = self.write("blocks/F.frm", data)
                report = json.loads(run("scan", "--json", path).stdout)
                self.assertEqual(self.figures(report), expected)
                self.assertEqual(report["lines"], sum(expected))
                self.assertEqual(report["statements"], int(run("statements", "-c", path).stdout))

    def test_a_designer_block_longer_than_a_chunk(self):
        """A block that goes on over several chunks, and ends in one, is counted as in a file of one
        chunk whatever the jobs; later chunks of a file without a block count no End as designer."""
        control = b"   Begin VB.TextBox txt%d \r\n      Height = 285\r\n      Text = \"End\"\r\n   End\r\n"
        header = b"VERSION 5.00\r\nBegin VB.Form Big \r\n" + b"".join(control % i for i in range(30000)) + b"End\r\n"
        code = b"Sub S()\r\n\tEnd\r\nEnd Sub\r\n" * 30000
        self.write("long/Big.frm", header + b"Attribute VB_Name = \"Big\"\r\n" + code)
        self.write("long/Big.bas", b"x = 1\r\n" + code + b"Begin\r\nEnd\r\n")
        self.assertGreater(len(header), 3 * 256 * 1024)
        designer = header.count(b"\n") + 1
        for jobs in ("1", "8"):
            with self.subTest(jobs=jobs):
                report = json.loads(run("scan", "--json", "--by", "file", "-j", jobs,
                                        os.path.join(self.tmp, "long")).stdout)
                rows = {os.path.basename(row["name"]): row for row in report["rows"]}
                self.assertEqual((rows["Big.frm"]["designer"], rows["Big.frm"]["code"]), (designer, 90000))
                self.assertEqual((rows["Big.bas"]["designer"], rows["Big.bas"]["code"]), (0, 90003))

    def test_a_file_reached_twice_is_counted_once(self):
        sample = os.path.join(DATA, "..", "..", "..", "sample")
        once = run("scan", "--json", sample)
        for args in ([sample, os.path.join(sample, "Common")], [os.path.join(sample, "Common", "Text.bas"), sample],
                     [sample, sample]):
            with self.subTest(args=args):
                again = run("scan", "--json", *args)
                self.assertEqual(json.loads(again.stdout)["files"], 4)
                if args[0] == sample:
                    self.assertEqual(again.stdout, once.stdout)
        # A hard link and a link named on the command line are the same file; a copy is another one.
        module = os.path.join(self.project, "Module1.bas")
        os.link(module, os.path.join(self.project, "Hard.bas"))
        os.symlink(module, os.path.join(self.tmp, "Soft.bas"))
        shutil.copy(module, os.path.join(self.project, "Copy.bas"))
        report = json.loads(run("scan", "--json", "--by", "file", self.project, os.path.join(self.tmp, "Soft.bas")).stdout)
        self.assertEqual(sorted(os.path.basename(row["name"]) for row in report["rows"]),
                         ["Class1.CLS", "Copy.bas", "Hard.bas", "Lf.bas"])
        self.assertEqual(report["files"], 4)

    def test_code_page_names_in_json(self):
        sample = os.path.join(DATA, "..", "..", "..", "sample")
        result = run("scan", "--json", "--top", "1000", sample)
        self.assertEqual(result.returncode, 0)
        names = {i["name"].encode("utf-8", "surrogateescape"): i["count"]
                 for i in json.loads(result.stdout.decode("utf-8"))["identifiers"]}
        self.assertEqual(names.get(b"Gr\xf6\xdfe"), 2)  # code-page bytes, not UTF-8: escaped, not guessed


SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "scan.schema.json")


def schema_problems(value, schema, root, where="$"):
    """What in `value` the JSON schema does not allow: the parts of the language the scan schema uses."""
    if "$ref" in schema:
        schema = root["$defs"][schema["$ref"].rsplit("/", 1)[1]]
    problems = []
    kinds = {"object": dict, "array": list, "string": str}
    if schema.get("type") == "integer" and (not isinstance(value, int) or isinstance(value, bool)):
        return [where + ": not an integer"]
    if schema.get("type") in kinds and not isinstance(value, kinds[schema["type"]]):
        return [where + ": not " + schema["type"]]
    if "minimum" in schema and value < schema["minimum"]:
        problems.append(where + ": below the minimum")
    if "const" in schema and value != schema["const"]:
        problems.append(where + ": not %r" % schema["const"])
    if "enum" in schema and value not in schema["enum"]:
        problems.append(where + ": not one of %r" % schema["enum"])
    if isinstance(value, dict):
        for key in schema.get("required", []):
            if key not in value:
                problems.append(where + ": no " + key)
        for key, item in value.items():
            if key in schema.get("properties", {}):
                problems += schema_problems(item, schema["properties"][key], root, where + "." + key)
            elif schema.get("additionalProperties") is False:
                problems.append(where + ": " + key + " is not in the schema")
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            problems += schema_problems(item, schema["items"], root, "%s[%d]" % (where, i))
    return problems


class ScanViewsTest(TempTreeCase):
    """The table by type, folder and file, its sorts, CSV and JSON, on figures worked out by hand."""

    # One.bas: 4 lines (1 blank, 1 comment, 2 code), 3 statements; Two.cls: 2 code lines, 2 statements;
    # Three.BAS: 3 lines (1 blank, 1 Rem comment, 1 code), 1 statement.
    SOURCES = {"a/One.bas": b"x = 1\r\n\r\n' note\r\ny = 2: z = 3\r\n", "a/Two.cls": b"Sub S()\nEnd Sub\n",
               "b/Three.BAS": b"Rem r\n\na = 1 ' c\n"}

    def setUp(self):
        super().setUp()
        self.tree = os.path.join(self.tmp, "t")
        for name, data in self.SOURCES.items():
            self.write("t/" + name, data)
        self.size = {name: len(data) for name, data in self.SOURCES.items()}

    def rows(self, *args):
        result = run("scan", "--csv", *args, cwd=self.tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode().splitlines()

    def test_views_and_sorts(self):
        one, two, three = self.size["a/One.bas"], self.size["a/Two.cls"], self.size["b/Three.BAS"]
        header = "view,name,files,lines,blank,comment,code,designer,statements,bytes"
        total = "total,total,3,9,2,2,5,0,6,%d" % (one + two + three)
        cases = [
            ([], [header, "type,bas,2,7,2,2,3,0,4,%d" % (one + three), "type,cls,1,2,0,0,2,0,2,%d" % two, total]),
            (["--sort", "name", "--by", "type"], None),  # the same rows: bas before cls by name too
            (["--by", "folder"], [header, "folder,a,2,6,1,1,4,0,5,%d" % (one + two), "folder,b,1,3,1,1,1,0,1,%d" % three,
                                  total]),
            (["--by", "folder", "--sort", "blank"], None),  # a tie: by name
            (["--by", "file", "--sort", "lines"], [header, "file,a/One.bas,1,4,1,1,2,0,3,%d" % one,
                                                   "file,b/Three.BAS,1,3,1,1,1,0,1,%d" % three,
                                                   "file,a/Two.cls,1,2,0,0,2,0,2,%d" % two, total]),
            (["--by", "file", "--sort", "code"], [header, "file,a/One.bas,1,4,1,1,2,0,3,%d" % one,
                                                  "file,a/Two.cls,1,2,0,0,2,0,2,%d" % two,
                                                  "file,b/Three.BAS,1,3,1,1,1,0,1,%d" % three, total]),
            (["--by", "file", "--sort", "comment"], [header, "file,a/One.bas,1,4,1,1,2,0,3,%d" % one,
                                                     "file,b/Three.BAS,1,3,1,1,1,0,1,%d" % three,
                                                     "file,a/Two.cls,1,2,0,0,2,0,2,%d" % two, total]),
        ]
        last = None
        for options, expected in cases:
            with self.subTest(options=options):
                expected = expected or last
                self.assertEqual(self.rows(*options, "a", "b"), expected)
                last = expected
        # The header is the one the JSON schema names for this version.
        with open(SCHEMA) as f:
            self.assertEqual(json.load(f)["$defs"]["csv_header"]["const"], header)

    def test_text_table_and_json_tell_the_same(self):
        text = run("scan", "--by", "folder", self.tree).stdout.decode().splitlines()
        report = json.loads(run("scan", "--json", "--by", "folder", self.tree).stdout)
        columns = ("files", "lines", "blank", "comment", "code", "designer", "statements")
        self.assertEqual(text[0].split(), ["folder", *columns])
        table = [line.split() for line in text[2:4]] + [text[5].split()]
        rows = report["rows"] + [report["total"]]
        self.assertEqual(table, [[r["name"]] + [str(r[k]) for k in columns] for r in rows])
        self.assertEqual(rows[0]["name"], os.path.join(self.tree, "a"))
        self.assertEqual((report["view"], report["sort"]), ("folder", "code"))

    def test_json_follows_its_schema(self):
        with open(SCHEMA) as f:
            schema = json.load(f)
        self.write("t/bin/Old.frm", b"VERSION 2.00\0\x01")
        os.mkdir(os.path.join(self.tree, "closed"))
        for args in (["--by", "file"], ["--by", "folder", "--sort", "name"], ["--top", "0"], []):
            with self.subTest(args=args):
                result = run("scan", "--json", *args, self.tree, os.path.join(self.tree, "missing.bas"))
                report = json.loads(result.stdout)
                self.assertEqual(schema_problems(report, schema, schema), [])
        self.assertEqual(report["skipped"], [{"path": os.path.join(self.tree, "bin/Old.frm"),
                                              "reason": "binary: a VB form or module saved in binary form, not as text"}])
        self.assertEqual(report["unreadable_files"], [{"path": os.path.join(self.tree, "missing.bas"),
                                                       "reason": "No such file or directory"}])
        # The checker is no rubber stamp.
        report["total"]["code"] = -1
        del report["rows"]
        self.assertEqual(len(schema_problems(report, schema, schema)), 2)

    @under_wine.not_under_wine(under_wine.NAME_BYTES)
    def test_names_that_are_not_utf8_come_back_byte_for_byte(self):
        folder = os.path.join(self.tmp, "names").encode()
        names = [b"caf\xe9.bas", b"\xff\xfe.bas", "na\u00efve.bas".encode(), b"q\"uote\\.bas", b"ctl\x01.bas",
                 b"\xed\xa0\x80.bas", b"\xc0\xaf.bas"]
        os.mkdir(folder)
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"x = 1\r\n")
        with open(os.path.join(folder, b"bin\xe9.frm"), "wb") as f:
            f.write(b"\0")
        result = run("scan", "--json", "--by", "file", folder.decode("utf-8", "surrogateescape"))
        result.stdout.decode("utf-8")  # the output itself is strict UTF-8
        report = json.loads(result.stdout)
        back = sorted(row["name"].encode("utf-8", "surrogateescape") for row in report["rows"])
        self.assertEqual(back, sorted(os.path.join(folder, name) for name in names))
        self.assertEqual([s["path"].encode("utf-8", "surrogateescape") for s in report["skipped"]],
                         [os.path.join(folder, b"bin\xe9.frm")])
        self.assertEqual(os.fsencode(report["largest_files"][0]["path"]), os.path.join(folder, sorted(names)[0]))


class BadInputTest(TempTreeCase):
    """A bad input is reported by name; the rest is still worked."""

    def test_missing_and_binary_inputs(self):
        missing = os.path.join(self.tmp, "gone.bas")
        good = run("strip", self.project)
        binary = self.project.encode() + b"/binary.frm"
        cases = [
            ([], [b"tarnel: " + missing.encode() + b": No such file or directory",
                  b"tarnel: 1 binary file skipped (a VB form or module saved in binary form; save it as text); "
                  b"--list-skipped names it"]),
            (["--list-skipped"], [b"tarnel: " + binary + b": saved in binary form, not as text; skipped (save it as text)",
                                  b"tarnel: " + missing.encode() + b": No such file or directory"]),
            (["-s"], []),
        ]
        for options, stderr in cases:
            for jobs in ("1", "8"):
                with self.subTest(options=options, jobs=jobs):
                    result = run("strip", "-j", jobs, *options, self.project, missing)
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(result.stdout, good.stdout)
                    self.assertEqual(result.stderr.splitlines(), stderr)
        self.assertEqual(good.returncode, 0)  # a binary file alone is no error
        # Many binary files: still one line; one not named as VB source is a plain binary file.
        for name in ("a.frm", "b.ctl", "c.bin"):
            self.write("bin/" + name, b"x\0y")
        folder = os.path.join(self.tmp, "bin")
        result = run("scan", folder, os.path.join(folder, "c.bin"))
        self.assertEqual(result.stderr, b"tarnel: 3 binary files skipped (2 of them VB forms or modules saved in binary "
                                        b"form; save them as text); --list-skipped names them\n")
        result = run("scan", "--verbose", os.path.join(folder, "c.bin"))
        self.assertEqual(result.stderr, b"tarnel: " + folder.encode() + b"/c.bin: binary file skipped\n")

    def test_unreadable_file_and_folder(self):
        unreadable = self.write("project/sub/Locked.bas", b"x = 1\r\n")
        locked_dir = os.path.join(self.project, "closed")
        self.write("project/closed/Hidden.bas", b"y = 2\r\n")
        expected = run("strip", self.project)  # before anything is locked
        if root():
            under_wine.skip(self, under_wine.NOBODY)
        give_to_nobody(self.tmp)
        os.chmod(unreadable, 0)
        os.chmod(locked_dir, 0)
        for jobs in ("1", "8"):
            result = run("strip", "-j", jobs, self.project, as_nobody=root())
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertIn(locked_dir.encode() + b": Permission denied", result.stderr)
            self.assertIn(unreadable.encode() + b": Permission denied", result.stderr)
            kept = [line for line in expected.stdout.splitlines(keepends=True)
                    if not line.startswith((unreadable.encode(), locked_dir.encode()))]
            self.assertEqual(result.stdout, b"".join(kept))
        report = run("scan", "--json", self.project, as_nobody=root())
        self.assertEqual(report.returncode, 2)
        figures = json.loads(report.stdout)
        self.assertEqual((figures["files"], figures["unreadable"]), (3, 2))


class LongLineTest(TempTreeCase):
    """Lines the 16-bit routines cannot take pass through whole, with a warning."""

    def setUp(self):
        super().setUp()
        self.long_in_chunk = b"x" * 70000 + b" ' 70000"
        self.long_across_chunks = b"y = \"" + b"z" * 600000 + b"\" ' spans chunks"
        self.longest_taken = b"'" + b"w" * 65534  # exactly 65,535 bytes: analysed
        self.source = (b"a = 1 ' one\r\n" + self.long_in_chunk + b"\r\n" + self.longest_taken + b"\r\n" +
                       self.long_across_chunks + b"\n" + b"count = 3 ' five\n" + b"q" * 100000)
        self.path = self.write("long.bas", self.source)

    def warnings(self, *numbers, text=PASSED_THROUGH):
        return b"".join(b"tarnel: %s:%d: %s\n" % (self.path.encode(), n, text) for n in numbers)

    def test_filters_pass_long_lines_through(self):
        stripped = (b"a = 1\r\n" + self.long_in_chunk + b"\r\n\r\n" + self.long_across_chunks + b"\n" +
                    b"count = 3\n" + b"q" * 100000)
        for jobs in ("1", "4"):
            result = run("strip", "-j", jobs, self.path)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout, stripped)
            self.assertEqual(result.stderr, self.warnings(2, 4, 6))
        for command in (["swapcase"], ["expand"], ["statements"], ["ids"], ["fields", "-d", " "]):
            with self.subTest(command=command):
                lines = run(*command, self.path).stdout.split(b"\n")
                self.assertIn(self.long_in_chunk + b"\r", lines)
                self.assertIn(self.long_across_chunks, lines)
                self.assertEqual(lines[-1], b"q" * 100000)

    def test_chars_gives_every_line_its_output_line(self):
        expected = b"0\t0\r\n-\t-\r\n65534\t65535\r\n-\t-\n0\t0\n-\t-"
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                result = run("chars", "-j", jobs, "w", self.path)
                self.assertEqual((result.returncode, result.stdout), (0, expected))
                self.assertEqual(result.stderr, self.warnings(2, 4, 6, text=b"line longer than 65,535 bytes not counted"))

    def test_other_commands_tell_what_they_left_out(self):
        result = run("grep", "-n", "count", self.path)
        self.assertEqual(result.stdout, b"5:count = 3 ' five\n")
        self.assertEqual(result.stderr, self.warnings(2, 4, 6, text=b"line longer than 65,535 bytes not searched"))
        self.assertEqual(run("grep", "-c", "y", self.path).stdout, b"0\n")
        result = run("scan", "--json", self.path)
        self.assertEqual(result.returncode, 0)
        report = json.loads(result.stdout)
        self.assertEqual((report["lines"], report["long_lines"], report["comment_lines"], report["code_lines"]), (6, 3, 1, 2))
        self.assertEqual(report["line_ends"], {"crlf": 3, "lf": 2, "none": 1})
        self.assertEqual(result.stderr, self.warnings(2, 4, 6, text=b"line longer than 65,535 bytes counted but not analysed"))


class InPlaceTest(TempTreeCase):
    def test_rewrites_keep_permissions(self):
        expected = run("strip", "--no-filename", os.path.join(self.project, "Module1.bas")).stdout
        os.chmod(os.path.join(self.project, "Module1.bas"), 0o640)
        result = run("strip", "--in-place", self.project)
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertEqual(read(os.path.join(self.project, "Module1.bas")), expected)
        with self.subTest("mode"):
            under_wine.skip(self, under_wine.MODES)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.project, "Module1.bas")).st_mode), 0o640)
        self.assertEqual(read(os.path.join(self.project, "Lf.bas")), b"\nx = 1 : y = 2\nz = \"it's\"\ncount = x + y")
        self.assertEqual(read(os.path.join(self.project, "binary.frm")), read(os.path.join(DATA, "project", "binary.frm")))
        self.assertEqual(read(os.path.join(self.project, "notes.txt")), b"Count% = 1\n")  # not a VB file
        result = run("expand", "--in-place", "-w", "1", os.path.join(self.project, "sub", "Class1.CLS"))
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"\r\n Total& = Total& + N&\r\n", read(os.path.join(self.project, "sub", "Class1.CLS")))
        self.assertEqual(self.leftovers(), [])

    def leftovers(self):
        return [name for folder, dirs, names in os.walk(self.tmp) for name in names if ".tarnel-" in name]

    def test_read_only_directory_leaves_its_files_alone(self):
        self.write("project/closed/Kept.bas", b"k = 1 ' kept\r\n")
        closed = os.path.join(self.project, "closed")
        if root():
            under_wine.skip(self, under_wine.NOBODY)
        give_to_nobody(self.tmp)
        os.chmod(closed, 0o555)
        before = snapshot(self.tmp)
        for jobs in ("1", "8"):
            result = run("strip", "-j", jobs, "--in-place", self.project, as_nobody=root())
            self.assertEqual(result.returncode, 2)
            self.assertIn(os.path.join(closed, "Kept.bas").encode() + b": cannot make a new file beside it: Permission denied; left as it was",
                          result.stderr)
            after = snapshot(self.tmp)
            self.assertEqual(after["project/closed/Kept.bas"], before["project/closed/Kept.bas"])
            self.assertEqual(after["project/Module1.bas"][0], b"".join(line + b"\r\n" for line in MODULE1_STRIPPED))
            self.assertEqual(self.leftovers(), [])

    @under_wine.not_under_wine(under_wine.FILE_SIZE_LIMIT)
    def test_failure_part_way_leaves_the_file_as_it_was(self):
        # A file size limit stops the new file of the large module part-way;
        # the small module is rewritten, the large one stays byte for byte.
        large = b"".join(b"v%d = %d ' comment %d\r\n" % (i, i, i) for i in range(40000))
        self.write("project/Large.bas", large)
        before = snapshot(self.tmp)

        def limit_file_size():
            import resource
            import signal
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (200_000, 200_000))

        for jobs in ("1", "8"):
            result = run("expand", "-j", jobs, "--in-place", "-w", "2", self.project, preexec=limit_file_size)
            self.assertEqual(result.returncode, 2)
            self.assertIn(os.path.join(self.project, "Large.bas").encode() + b": cannot write the new file: File too large; left as it was",
                          result.stderr)
            after = snapshot(self.tmp)
            self.assertEqual(after["project/Large.bas"], before["project/Large.bas"])
            self.assertIn(b"\r\n  Total& = Total& + N&\r\n", after["project/sub/Class1.CLS"][0])
            self.assertEqual(self.leftovers(), [])

    def test_dash_i_never_rewrites(self):
        before = snapshot(self.project)
        for command in (["strip"], ["expand"], ["swapcase"]):
            with self.subTest(command=command):
                result = run(*command, "-i", self.project)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"unknown option -i", result.stderr)
        self.assertEqual(snapshot(self.project), before)

    @under_wine.not_under_wine(under_wine.MODES)
    def test_owner_special_bits_acl_and_attributes_are_kept(self):
        # A change of owner clears setuid and setgid, so the owner goes first.
        source = b"a = 1 ' note\r\n"
        paths = {mode: self.write("modes/M%o.bas" % mode, source) for mode in (0o4755, 0o2755, 0o6755, 0o6644)}
        acl_path = self.write("modes/Acl.bas", source, 0o640)
        owner = (NOBODY, NOBODY) if root() else (os.getuid(), os.getgid())
        for mode, path in [*paths.items(), (0o640, acl_path)]:
            os.chown(path, *owner)
            os.chmod(path, mode)  # after the chown, which clears the special bits
        os.setxattr(acl_path, "user.origin", b"kept")
        if shutil.which("setfacl") is None:
            self.skipTest("setfacl is not installed (scripts/setup installs it)")
        subprocess.run(["setfacl", "-m", "u:%d:r--,g:%d:rw-" % (NOBODY, NOBODY), acl_path], check=True)
        acl = subprocess.run(["getfacl", "-cn", acl_path], check=True, capture_output=True).stdout
        self.assertIn(b"user:%d:r--" % NOBODY, acl)
        result = run("strip", "--in-place", os.path.join(self.tmp, "modes"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        for mode, path in paths.items():
            with self.subTest(mode=oct(mode)):
                status = os.stat(path)
                self.assertEqual(read(path), b"a = 1\r\n")
                self.assertEqual(stat.S_IMODE(status.st_mode), mode)
                self.assertEqual((status.st_uid, status.st_gid), owner)
        self.assertEqual(read(acl_path), b"a = 1\r\n")
        self.assertEqual(subprocess.run(["getfacl", "-cn", acl_path], check=True, capture_output=True).stdout, acl)
        self.assertEqual(os.getxattr(acl_path, "user.origin"), b"kept")
        self.assertEqual(self.leftovers(), [])

    def test_a_file_named_again_is_rewritten_again_whatever_the_jobs(self):
        # Each mention is worked on what the one before it left: named three
        # times, the case is swapped three times. A second name of the same
        # file (a hard link) is its own file once the first is rewritten.
        source = b"Dim aB ' Cd\r\n"
        for jobs in ("1", "4", "8"):
            with self.subTest(jobs=jobs):
                path = self.write("twice/F.bas", source)
                link = os.path.join(self.tmp, "twice", "G.bas")
                if os.path.exists(link):
                    os.unlink(link)
                os.link(path, link)
                result = run("swapcase", "--in-place", "-j", jobs, path, path, path, link)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(path), swapped(source))
                self.assertEqual(read(link), swapped(source))
                result = run("swapcase", "--in-place", "-j", jobs, path, path)
                self.assertEqual(read(path), swapped(source))

    def test_a_name_of_250_bytes(self):
        for length in (241, 250, 255):
            with self.subTest(length=length):
                path = self.write("long/" + "n" * (length - 4) + ".bas", b"x = 1 ' gone\r\n")
                result = run("strip", "--in-place", path)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(read(path), b"x = 1\r\n")
        self.assertEqual(self.leftovers(), [])

    def test_a_change_made_meanwhile_is_not_lost(self):
        # Another program appends while the file is rewritten: both its file
        # and the rewrite stay, and the run says so.
        line = b"x = 1 ' comment\r\n"
        original = line * 2_000_000
        path = self.write("changed/Big.bas", original)
        folder = os.path.dirname(path)
        process = subprocess.Popen([TARNEL, "strip", "--in-place", path], stderr=subprocess.PIPE)
        while process.poll() is None and not any(".tarnel-" in name for name in os.listdir(folder)):
            pass
        self.assertIsNone(process.poll(), "the rewrite ended before the change could be made")
        with open(path, "ab") as f:
            f.write(b"y = 2 ' appended\r\n")
        _, stderr = process.communicate()
        self.assertEqual(process.returncode, 2)
        self.assertEqual(read(path), original + b"y = 2 ' appended\r\n")
        kept = [name for name in os.listdir(folder) if name != "Big.bas"]
        self.assertEqual(len(kept), 1, kept)
        self.assertTrue(kept[0].startswith("Big.bas.tarnel-"), kept)
        self.assertEqual(stderr, b"tarnel: %s: changed by another program while it was rewritten; the rewrite is kept "
                                 b"as %s; left as it was\n" % (path.encode(), os.path.join(folder, kept[0]).encode()))
        self.assertIn(read(os.path.join(folder, kept[0])), (b"x = 1\r\n" * 2_000_000, b"x = 1\r\n" * 2_000_000 + b"y = 2\r\n"))

    @under_wine.not_under_wine(under_wine.PROCESS_IDS)
    def test_new_files_of_stopped_runs_are_removed(self):
        gone = subprocess.Popen(["true"])
        gone.wait()
        path = self.write("stopped/Module.bas", b"x = 1 ' one\r\n")
        folder = os.path.dirname(path)
        leftover = self.write("stopped/.Module.bas.tarnel-%d-AbC123" % gone.pid, b"half")
        alive = self.write("stopped/.Other.bas.tarnel-%d-AbC123" % os.getpid(), b"being written")
        other = self.write("stopped/.Module.bas.tarnel-AbC123", b"not ours to judge")
        visible = self.write("stopped/Module.bas.tarnel-%d-AbC123" % gone.pid, b"kept rewrite")
        result = run("strip", "--in-place", path)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"tarnel: %s: removed, left by an in-place rewrite that was stopped\n" %
                         leftover.encode())
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(os.path.basename(p) for p in (path, alive, other, visible)))

    def test_lines_ending_in_cr_alone_are_not_rewritten(self):
        # Read as one line, such a file would lose all code behind its first
        # comment; it is left as it was. A last line's lone CR is its end.
        cr_only = self.write("cr/Mac.bas", b"a = 1 ' one\rb = 2\rc = 3 ' three\r")
        comments = self.write("cr/Comments.bas", b"' one\r' two")
        one_line = self.write("cr/One.bas", b"x = 1 ' c\r")
        mixed = self.write("cr/Mixed.bas", b"a = 1 ' one\r\nb = \"\r\" ' two\n")
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                before = snapshot(os.path.join(self.tmp, "cr"))
                result = run("strip", "--in-place", "-j", jobs, cr_only, comments, one_line, mixed)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr, b"".join(
                    b"tarnel: %s: its lines end in CR alone, which is read as one line; left as it was\n" % p.encode()
                    for p in (cr_only, comments)))
                after = snapshot(os.path.join(self.tmp, "cr"))
                self.assertEqual(after["Mac.bas"], before["Mac.bas"])
                self.assertEqual(after["Comments.bas"], before["Comments.bas"])
                self.assertEqual(read(one_line), b"x = 1\r")
                self.assertEqual(read(mixed), b"a = 1\r\nb = \"\r\"\n")
        self.assertEqual(self.leftovers(), [])

    def test_needs_files(self):
        result = run("strip", "--in-place", input=b"x\n")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"--in-place needs files", result.stderr)


class ParallelTest(unittest.TestCase):
    """Every core or one: the same bytes on both outputs, the same status."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnel-parallel-")
        cls.tree = os.path.join(cls.tmp, "tree")
        subprocess.run([sys.executable, MAKE_TREE, cls.tree, "--size", "3", "--seed", "11"], check=True,
                       capture_output=True)
        # One file of many chunks, and lines that span chunks.
        pieces, size = [], 0
        for folder, dirs, names in sorted(os.walk(cls.tree)):
            for name in sorted(names):
                pieces.append(read(os.path.join(folder, name)))
                size += len(pieces[-1])
            if size > 2_500_000:
                break
        with open(os.path.join(cls.tree, "Huge.bas"), "wb") as f:
            f.write(b"".join(pieces))
            f.write(b"' " + b"w" * 300000 + b"\r\n" + b"tail = 1 ' end\r\n")
        with open(os.path.join(cls.tree, "Binary.bas"), "wb") as f:
            f.write(b"x\0y\r\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_output_identical_to_one_job(self):
        commands = [["scan"], ["scan", "--json"], ["strip"], ["statements"], ["statements", "-c"], ["ids"],
                    ["grep", "-n", "count"], ["grep", "-c", "Total"], ["grep", "-l", "refresh"],
                    ["grep", "-n", "-C", "2", "total"], ["grep", "-m", "3", "-A", "2", "count"],
                    ["grep", "--code", "-o", "-n", "total"], ["scan", "--by", "folder", "--json"], ["expand", "-w", "3"],
                    ["fields", "-d", " :"], ["chars", "-c", '"'], ["swapcase"], ["exact", "End Sub"]]
        for command in commands:
            with self.subTest(command=command):
                single = run(*command, "-j", "1", self.tree)
                self.assertGreater(len(single.stdout), 0)
                for jobs in ("8", "0"):
                    many = run(*command, "-j", jobs, self.tree)
                    self.assertEqual(many.returncode, single.returncode)
                    self.assertTrue(many.stdout == single.stdout, "standard output differs with -j %s" % jobs)
                    self.assertEqual(many.stderr, single.stderr)

    def test_file_longer_than_its_size(self):
        """A file that reads longer than its size said (as a growing one does) is read whole, in order."""
        grown = "/proc/kallsyms"
        if not os.access(grown, os.R_OK) or len(read(grown)) < 1_000_000:
            self.skipTest("no readable file whose size understates its length")
        small = os.path.join(self.tree, "Binary.bas")
        for command in (["grep", "-n", "T"], ["grep", "-c", "T"], ["scan"]):
            with self.subTest(command=command):
                single = run(*command, "-j", "1", small, grown, self.tree)
                self.assertGreater(len(single.stdout), 0)
                many = run(*command, "-j", "8", small, grown, self.tree)
                self.assertEqual(many.returncode, single.returncode)
                self.assertTrue(many.stdout == single.stdout, "standard output differs with -j 8")
                self.assertEqual(many.stderr, single.stderr)

    def test_large_files_of_a_walk_shared_out(self):
        """Files of a walk larger than a chunk, one after the other and between small ones: their chunks
        are worked on every core and come out in order."""
        tree = os.path.join(self.tmp, "large")
        os.makedirs(tree, exist_ok=True)
        block = b"".join(b"\tTotal%d = Total%d + 1: Count = %d ' note\r\n" % (i % 97, i % 89, i) for i in range(30000))
        for index, size in enumerate((1_200_000, 300_000, 900_000, 2_000, 1_500_000, 700_000)):
            with open(os.path.join(tree, "F%d.bas" % index), "wb") as f:
                f.write((block * (size // len(block) + 1))[:size] + b"Last%d = 1\r\n" % index)
        for command in (["strip"], ["grep", "-n", "total3"], ["scan", "--json"], ["statements", "-c"]):
            with self.subTest(command=command):
                single = run(*command, "-j", "1", tree)
                for jobs in ("2", "8"):
                    many = run(*command, "-j", jobs, tree)
                    self.assertEqual(many.returncode, single.returncode)
                    self.assertTrue(many.stdout == single.stdout, "standard output differs with -j %s" % jobs)

    def test_many_names_added_up_in_parts(self):
        """A worker adds its table to the sums and begins anew once it holds thousands of names:
        the figures and the most frequent names are those of one job."""
        tree = os.path.join(self.tmp, "names")
        os.makedirs(tree, exist_ok=True)
        for part in range(3):
            lines = [b"Name%d_%d = Name%d_%d + Common%d\r\n" % (part, i, part, i + 1, i % 7) for i in range(30000)]
            lines += [b"common%d = COMMON%d\r\n" % (i % 5, i % 3) for i in range(200)]
            with open(os.path.join(tree, "Names%d.bas" % part), "wb") as f:
                f.write(b"".join(lines))
        single = run("scan", "--json", "--top", "40", "-j", "1", tree)
        self.assertEqual(single.returncode, 0)
        report = json.loads(single.stdout)
        self.assertGreater(report["tokens"]["names"], 180000)
        for jobs in ("2", "4"):
            many = run("scan", "--json", "--top", "40", "-j", jobs, tree)
            self.assertTrue(many.stdout == single.stdout, "scan differs with -j %s" % jobs)

    def test_line_numbers_across_chunks(self):
        huge = os.path.join(self.tree, "Huge.bas")
        data = read(huge)
        lines = data.splitlines(keepends=True)
        numbered = run("strip", "-n", "-j", "4", huge).stdout.splitlines(keepends=True)
        self.assertEqual(len(numbered), len(lines))
        for number in (1, len(lines) // 3, len(lines) // 2, len(lines) - 1, len(lines)):
            self.assertTrue(numbered[number - 1].startswith(b"%d:" % number), number)
        self.assertEqual(numbered[-1], b"%d:tail = 1\r\n" % len(lines))

    def test_in_place_identical_to_one_job(self):
        trees = []
        for jobs in ("1", "8"):
            copy = os.path.join(self.tmp, "copy" + jobs)
            shutil.copytree(self.tree, copy)
            result = run("strip", "--in-place", "-j", jobs, copy)
            self.assertEqual(result.returncode, 0)
            trees.append(snapshot(copy))
        self.assertEqual(trees[0], trees[1])
        self.assertNotEqual(trees[0], snapshot(self.tree))


class CommandLineTest(TempTreeCase):
    SUBCOMMANDS = ["scan", "strip", "statements", "ids", "extract", "grep", "exact", "expand", "fields", "chars",
                   "swapcase", "inquotes", "diskroom", "add-slash", "no-slash"]

    def test_help_and_version(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        for name in self.SUBCOMMANDS:
            self.assertIn(name.encode(), result.stdout)
            sub = run(name, "--help")
            self.assertEqual(sub.returncode, 0, name)
            self.assertIn(b"Usage: tarnel " + name.encode(), sub.stdout)
            self.assertIn(b"Exit status", sub.stdout)
        self.assertEqual(run("--version").stdout, b"tarnel 3.0.0 (TARNEL 3.0 Support Library)\n")

    def test_usage_errors(self):
        for args in ([], ["nosuch"], ["scan", "--nosuch"], ["expand", "-w", "70000"], ["fields"], ["chars", "ab"],
                     ["fields", "-d", "\\q"], ["strip", "-j", "-1"], ["strip", "-H", "--no-filename"]):
            with self.subTest(args=args):
                result = run(*args, input=b"")
                self.assertEqual(result.returncode, 2)
                self.assertNotEqual(result.stderr, b"")

    def test_an_unknown_option_is_named_before_what_else_is_missing(self):
        # Alone, so that the operands or options a command needs are missing
        # too; before an operand; and beside a value that fails its check.
        more = lambda command: b"tarnel: 'tarnel %s --help' tells more\n" % command.encode()
        for name in self.SUBCOMMANDS:
            for args, told in (([name, "-x"], b"unknown option -x"),
                               ([name, "--nosuch"], b"unknown option --nosuch"),
                               ([name, "--encodng=cp1252"], b"unknown option --encodng=cp1252; did you mean --encoding?"),
                               ([name, "-x", "--nosuch", "a"], b"unknown options -x --nosuch"),
                               ([name, "--encoding", "nosuch", "-x"], b"unknown option -x")):
                with self.subTest(args=args):
                    result = run(*args, input=b"")
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (2, b"", b"tarnel: %s: %s\n" % (name.encode(), told) + more(name)))

    def test_options_read_alike_in_every_form_and_place(self):
        # Short options apart or together, with their values joined or not,
        # long ones with = or a space, before or after the operands; a value
        # that begins with a dash is the option's value.
        module = os.path.join(self.project, "Module1.bas")
        dashed = self.write("dashed.bas", b"x = y -c\r\ny = 1\r\n")
        groups = [
            [["grep", "-n", "-c", "count", self.project], ["grep", "-nc", "count", self.project],
             ["grep", "--count", "--line-number", "count", self.project], ["grep", "count", self.project, "-cn"]],
            [["grep", "-m", "1", "-H", "count", module], ["grep", "-m1", "-H", "count", module],
             ["grep", "--max-count=1", "--with-filename", "count", module], ["grep", "-Hm1", "count", module]],
            [["grep", "-F", "-e", "-c", dashed], ["grep", "-F", "--regexp=-c", dashed], ["grep", "-Fe-c", dashed],
             ["grep", "--fixed-strings", "--regexp", "-c", dashed]],
            [["grep", "-Z", "-l", "count", self.project], ["grep", "-0l", "count", self.project],
             ["grep", "--null", "--files-with-matches", "count", self.project]],
            [["fields", "-d", " ", "-f", "1", module], ["fields", "-d ", "-f1", module],
             ["fields", "--delimiters= ", "--fields=1", module], ["fields", module, "-f", "1", "-d", " "]],
            [["expand", "-n", "-w", "2", module], ["expand", "-nw2", module], ["expand", "--width=2", "-n", module]],
        ]
        for group in groups:
            with self.subTest(args=group[0]):
                first = run(*group[0])
                self.assertEqual(first.returncode, 0, first.stderr)
                self.assertNotEqual(first.stdout, b"")
                for args in group[1:]:
                    result = run(*args)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, first.stdout, first.stderr), args)

    def test_delimiter_sets_the_routine_cannot_take(self):
        # Too long for a host string, or cut short at a zero byte: a message
        # and status 2 with any number of jobs, before any input is read.
        module = os.path.join(self.project, "Module1.bas")
        for delimiters, message in ((" " * 65536, b"tarnel: the delimiter set must hold 1 to 65,535 bytes\n"),
                                    ("a\\x00b", b"tarnel: the delimiter set cannot hold a zero byte\n"),
                                    ("\\x00", b"tarnel: the delimiter set is empty\n")):
            for jobs in ("1", "4"):
                with self.subTest(delimiters=delimiters[:8], jobs=jobs):
                    if len(delimiters) > 32767:
                        under_wine.skip(self, under_wine.LONG_ARGUMENT)
                    result = run("fields", "-j", jobs, "-d", delimiters, module)
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (2, b"", message))
        with self.subTest("the longest set"):
            under_wine.skip(self, under_wine.LONG_ARGUMENT)
            self.assertEqual(run("fields", "-d", " " * 65535, module).returncode, 0)

    def test_messages(self):
        lf = os.path.join(self.project, "Lf.bas")
        cases = [
            (["scna"], b"tarnel: unknown command 'scna'; did you mean 'scan'?\n"),
            (["gerp", "x"], b"tarnel: unknown command 'gerp'; did you mean 'grep'?\n"),
            (["bogus"], b"tarnel: unknown command 'bogus'; the commands are scan, strip, statements, ids, extract, grep, exact, "
                        b"expand, fields, chars, swapcase, inquotes, diskroom, add-slash, no-slash\n"),
            (["inquotes", lf, "0", "1"], b"tarnel: inquotes: LINE: 0 is out of range: a whole number 1 or more is needed\n"
                                         b"tarnel: 'tarnel inquotes --help' tells more\n"),
            (["inquotes", lf, "1", "70000"], b"tarnel: inquotes: COLUMN: 70000 is out of range: a whole number from 0 to "
                                             b"65535 is needed\ntarnel: 'tarnel inquotes --help' tells more\n"),
            (["strip", "-j", "2000"], b"tarnel: strip: --jobs: 2000 is out of range: a whole number from 0 to 1024 is "
                                      b"needed\ntarnel: 'tarnel strip --help' tells more\n"),
            (["grep", "-m", "x", "y"], b"tarnel: grep: --max-count: 'x' is not a whole number; one 0 or more is needed\n"
                                       b"tarnel: 'tarnel grep --help' tells more\n"),
            (["inquotes", self.project, "1", "1"], b"tarnel: " + self.project.encode() + b": is a directory; inquotes needs a file\n"),
            (["scan", "--nosuch"], b"tarnel: scan: unknown option --nosuch\ntarnel: 'tarnel scan --help' tells more\n"),
            (["grep"], b"tarnel: grep: a WORD to look for is needed (or -e WORD); 'tarnel grep --help' tells more\n"),
            (["fields", lf], b"tarnel: fields: --delimiters is required\ntarnel: 'tarnel fields --help' tells more\n"),
            (["extract", lf], b"tarnel: extract: --output is required\ntarnel: 'tarnel extract --help' tells more\n"),
            (["grep", "--json", "-c", "x", lf], b"tarnel: grep: --count excludes --json\n"
                                                b"tarnel: 'tarnel grep --help' tells more\n"),
        ]
        for args, stderr in cases:
            with self.subTest(args=args):
                result = run(*args, input=b"")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (2, b"", stderr))
        # Every message of a usage error, of any command, begins with the program's name.
        for args in (["nosuch"], ["fields"], ["chars", "ab"], ["strip", "-H", "-h"], ["expand", "-w", "x"], []):
            with self.subTest(args=args):
                result = run(*args, input=b"")
                self.assertEqual(result.returncode, 2)
                self.assertTrue(all(line.startswith(b"tarnel: ") for line in result.stderr.splitlines()), result.stderr)

    def test_mistyped_options_answered_with_the_nearest(self):
        more = lambda command: b"tarnel: 'tarnel %s--help' tells more\n" % (command.encode() + b" " if command else b"")
        cases = [
            (["grep", "--cout", "x"], b"tarnel: grep: unknown option --cout; did you mean --count?\n" + more("grep")),
            (["grep", "--conut=1", "x"], b"tarnel: grep: unknown option --conut=1; did you mean --count?\n" + more("grep")),
            (["scan", "--jsno"], b"tarnel: scan: unknown option --jsno; did you mean --json?\n" + more("scan")),
            (["strip", "--line-numbr"], b"tarnel: strip: unknown option --line-numbr; did you mean --line-number?\n" +
             more("strip")),
            (["scan", "--hiden", "--cout"], b"tarnel: scan: unknown options --hiden --cout; did you mean --hidden for "
                                            b"--hiden?\n" + more("scan")),
            (["scan", "--count"], b"tarnel: scan: unknown option --count\n" + more("scan")),  # grep's, not scan's
            (["--verison"], b"tarnel: unknown option --verison; did you mean --version?\n" + more("")),
            (["--nosuch", "scan"], b"tarnel: unknown option --nosuch\n" + more("")),
            (["help", "gerp"], b"tarnel: unknown command 'gerp'; did you mean 'grep'?\n"),
        ]
        for args, stderr in cases:
            with self.subTest(args=args):
                result = run(*args, input=b"")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (2, b"", stderr))

    def test_help_and_version_as_people_ask(self):
        top = run("--help")
        for args, expected in ((["-h"], top.stdout), (["help"], top.stdout), (["help", "grep"], run("grep", "--help").stdout),
                               (["help", "no-slash"], run("no-slash", "--help").stdout),
                               (["-V"], b"tarnel 3.0.0 (TARNEL 3.0 Support Library)\n")):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected, b""))
        self.assertIn(b"Usage: tarnel grep", run("help", "grep").stdout)
        self.assertIn(b"tarnel help COMMAND", top.stdout)
        # -h after a command is still grep's "no file name".
        self.assertEqual(run("grep", "-h", "-c", "count", self.project).stdout, run("grep", "-c", "count", "--no-filename",
                                                                                  self.project).stdout)

    def test_help_is_long_only(self):
        sub = run("grep", "--help")
        self.assertIn(b"-h,--no-filename", sub.stdout)
        self.assertNotIn(b"-h,--help", sub.stdout)
        self.assertEqual(run("grep", "-h", "-c", "count", self.project, os.path.join(self.project, "Lf.bas")).stdout,
                         b"1\n3\n0\n1\n")
        # The options every command over files shares, under the same names.
        for name in ("scan", "strip", "statements", "ids", "grep", "exact", "expand", "fields", "chars", "swapcase"):
            text = run(name, "--help").stdout
            for option in (b"-j,--jobs", b"--progress", b"-s,--no-messages", b"--list-skipped"):
                self.assertIn(option, text, name)
            if name != "scan":
                for option in (b"-H,--with-filename", b"-h,--no-filename", b"-0,-Z,--null"):
                    self.assertIn(option, text, name)

    def test_inquotes(self):
        lf = os.path.join(self.project, "Lf.bas")  # line 3: z = "it's" ' apostrophe in a literal
        for column, status, answer in ((5, 1, b"outside\n"), (6, 0, b"inside\n"), (10, 0, b"inside\n"),
                                       (11, 1, b"outside\n"), (0, 1, b"outside\n"), (500, 1, b"outside\n")):
            with self.subTest(column=column):
                result = run("inquotes", lf, "3", str(column))
                self.assertEqual((result.returncode, result.stdout), (status, answer))
        self.assertEqual(run("inquotes", lf, "9", "1").returncode, 2)

    def test_paths(self):
        self.assertEqual(run("add-slash", "C:", "C:\\", "C:/", "\\").stdout, b"C:\\\nC:\\\nC:/\\\n\\\n")
        self.assertEqual(run("no-slash", "C:\\", "ab\\", "abc\\", "C:\\DOS\\\\").stdout, b"C:\\\nab\\\nabc\nC:\\DOS\\\n")
        result = run("diskroom", "@", "c:\\windows", "1:\\")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[2], b"1:\\: 0")
        self.assertGreater(int(lines[0].split(b": ")[1]), 0)
        self.assertEqual(run("diskroom", "x").stdout, b"0\n")


class ReadmeTest(unittest.TestCase):
    """The README's first screen shows the command at work on sample/: each
    command of its console blocks prints what the README shows. And every
    example of tarnel --help (and so of tarnel(1)) is one the README runs."""

    SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

    def setUp(self):
        with open(os.path.join(self.SOURCE, "README.md"), encoding="utf-8") as f:
            self.readme = f.read().split("\n")

    def console_commands(self, lines):
        """(command, output) of each "$ " line of the console blocks in lines."""
        found = []
        in_block = False
        for line in lines:
            if line.startswith("```"):
                in_block = line == "```console"
            elif in_block and line.startswith("$ "):
                found.append((line[2:], []))
            elif in_block and found:
                found[-1][1].append(line)
        return [(command, "\n".join(output).rstrip("\n") + "\n") for command, output in found]

    def test_first_screen(self):
        self.assertEqual(self.readme[2:6], ["```sh", "./scripts/run-sample", "./scripts/test", "```"])
        first = "\n".join(self.readme[:40])
        self.assertIn("sudo apt install ./build-package/", first)
        # Where each kind of user goes next: links to headings that exist.
        headings = {re.sub(r"[^\w -]", "", line.lstrip("#").strip().lower()).replace(" ", "-")
                    for line in self.readme if re.match(r"#{1,6} ", line)}
        links = re.findall(r"\]\(#([^)]+)\)", first)
        for wanted in ("using-the-library", "from-vb6-and-vba-tarneldll", "the-python-package", "the-tarnel-command"):
            self.assertIn(wanted, links)
        self.assertLessEqual(set(links), headings)
        commands = self.console_commands(self.readme[:40])
        self.assertEqual([command.split()[:2] for command, _ in commands], [["tarnel", "scan"], ["tarnel", "grep"]])
        environment = dict(os.environ, PATH=os.path.dirname(os.path.abspath(TARNEL)) + os.pathsep + os.environ["PATH"])
        for command, output in commands:
            with self.subTest(command=command):
                result = subprocess.run(["bash", "-c", "set -o pipefail; " + command], cwd=self.SOURCE,
                                        capture_output=True, env=environment)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                # The sample's lines end in CRLF; the README shows them as a terminal does.
                self.assertEqual(result.stdout.decode("utf-8").replace("\r\n", "\n"), output)

    def test_help_examples_are_the_readmes(self):
        text = run("--help").stdout.decode("utf-8").split("\n")
        examples = []
        for line in text[text.index("Examples:") + 1:]:
            if not line.strip():
                break
            if line.startswith("  ") and not line.startswith("   "):
                examples.append(line.strip())
        self.assertGreaterEqual(len(examples), 3)
        shown = [command for command, _ in self.console_commands(self.readme)]
        for example in examples:
            with self.subTest(example=example):
                self.assertTrue(any(command == example or command.startswith(example + " ") for command in shown),
                                example)


class OperandsAsGivenTest(TempTreeCase):
    """Operands and option values reach every subcommand byte for byte: none
    is read as a list ([a,b]), dropped ([]) or taken for an option after --."""

    # Forms an argument parser may read as more than a plain string.
    LOOKALIKES = ["[abc]", "[a,b]", "[]", "[", "]", "[[x]]", "{a,b}", "a,b", "a=b", "[C]", "[,]", "a[b]"]
    AFTER_DASHES = ["-x", "--help", "--", "--color", "-n5", "--jobs=2"]

    def test_path_operands(self):
        for operands in (self.LOOKALIKES, ["--", *self.LOOKALIKES, *self.AFTER_DASHES]):
            given = [operand for operand in operands[operands[:1] == ["--"]:]]
            with self.subTest(operands=operands[:2]):
                self.assertEqual(run("no-slash", *operands).stdout, b"".join(o.encode() + b"\n" for o in given))
                self.assertEqual(run("add-slash", *operands).stdout, b"".join(o.encode() + b"\\\n" for o in given))
                result = run("diskroom", *operands)
                # Only C names a drive here; "[C]" begins with a byte that names none.
                self.assertEqual([line.rsplit(b": ", 1)[0] for line in result.stdout.splitlines()],
                                 [o.encode() for o in given])
                self.assertIn(b"[C]: 0\n", result.stdout)

    def test_file_operands(self):
        names = [name for name in self.LOOKALIKES + self.AFTER_DASHES if name not in ("[", "]", "--")]
        for number, name in enumerate(names):
            self.write(name, b"x%d = 1 ' note\r\n" % number)
        expected = b"".join(b"%s:1:x%d = 1\r\n" % (name.encode(), number) for number, name in enumerate(names))
        for command in (["strip", "-H"], ["fields", "-H", "-d", "'"]):
            with self.subTest(command=command[0]):
                result = run(*command, "--", *names, cwd=self.tmp)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                if command[0] == "strip":
                    self.assertEqual(result.stdout, expected)
                else:
                    self.assertEqual(result.stdout.count(b"\t note"), len(names))
        result = run("grep", "-l", "-e", "note", "--", *names, cwd=self.tmp)
        self.assertEqual(result.stdout, b"".join(name.encode() + b"\n" for name in names))
        report = json.loads(run("scan", "--json", "--by", "file", "--sort", "name", "--", *names, cwd=self.tmp).stdout)
        self.assertEqual(sorted(row["name"] for row in report["rows"]), sorted(names))
        # Without --, the forms that are no option name are operands all the same.
        plain = [name for name in names if not name.startswith("-")]
        result = run("statements", "-c", *plain, cwd=self.tmp)
        self.assertEqual(result.stdout, b"".join(name.encode() + b":1\n" for name in plain))
        result = run("inquotes", "[a,b]", "1", "9", cwd=self.tmp)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"outside\n", b""))

    def test_option_values_and_words(self):
        module = self.write("Words.bas", b"[a,b] = x: y = \"[]\" ' --color -n\r\n{a} = [C]\r\n")
        cases = [
            (["exact", "[a,b] = x: y = \"[]\" ' --color -n"], b"[a,b] = x: y = \"[]\" ' --color -n\r\n"),
            (["exact", "--", "{a} = [C]"], b"{a} = [C]\r\n"),
            (["grep", "-c", "[a,b]"], b"1\n"),
            (["grep", "-c", "-e", "[C]"], b"1\n"),
            (["grep", "-c", "--regexp=[C]"], b"1\n"),
            (["grep", "-c", "-e", "--color"], b"1\n"),  # an option's name, as the value of -e
            (["grep", "-c", "-e", "-n"], b"1\n"),
            (["grep", "-c", "--", "-n"], b"1\n"),
            (["grep", "-o", "--strings", "[]"], b"[]\n"),
            (["fields", "-d", "[,]", "--separator", "[|]"], b"a[|]b[|] = x: y = \"[|]\" ' --color -n\r\n{a} = [|]C\r\n"),
            (["fields", "--delimiters=[,]", "--separator=[]", "-f", "2"], b"b\r\nC\r\n"),
            (["chars", "-c", "["], b"3\n"),
            (["chars", "-c", "]"], b"3\n"),
            (["chars", "-c", ","], b"1\n"),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                result = run(*args, module)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, stdout, b""))

    def test_refused_values_are_quoted_as_typed(self):
        cases = [
            (["scan", "--by", "[type]"], b"tarnel: scan: --by: [type] not in {type,folder,file}\n"),
            (["scan", "-t", "[bas]"], b"tarnel: scan: --type: unknown type '[bas]'; "),
            (["strip", "-j", "[2]"], b"tarnel: strip: --jobs: '[2]' is not a whole number; "),
            (["inquotes", "-", "1", "1", "[x]"], b"tarnel: inquotes: unexpected argument [x]\n"),
            (["grep", "--color=[always]", "x"], b"tarnel: grep: --color: [always] not in {auto,always,never}\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args, input=b"")
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith(message), result.stderr)


class ProgressTest(unittest.TestCase):
    def feed_slowly(self, *args):
        """Runs with standard input that takes a second to arrive."""
        with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
            process = subprocess.Popen([TARNEL, *args], stdin=subprocess.PIPE, stdout=stdout, stderr=stderr)
            process.stdin.write(b"x = 1\r\n" * 1000)
            process.stdin.flush()
            time.sleep(1.0)
            process.stdin.write(b"y = 2\r\n" * 1000)
            process.stdin.close()
            process.wait(timeout=300)
            stdout.seek(0)
            stderr.seek(0)
            return process.returncode, stdout.read(), stderr.read()

    def test_bar_only_where_asked(self):
        status, stdout, stderr = self.feed_slowly("scan", "--progress", "always")
        self.assertEqual(status, 0)
        self.assertIn(b"\r", stderr)
        self.assertIn(b"MB", stderr)
        self.assertNotIn(b"\r", stdout)
        # By default a bar is drawn only on a terminal; here standard error is a pipe.
        status, stdout, stderr = self.feed_slowly("scan")
        self.assertEqual((status, stderr), (0, b""))


class MemoryTest(unittest.TestCase):
    def setUp(self):
        if SANITIZED:
            self.skipTest("the sanitizers' own memory hides the tool's")

    def peak_kilobytes(self, args, megabytes):
        """Streams generated lines through tarnel; its peak memory and output size."""
        process = subprocess.Popen([TARNEL, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        block = b"".join(b"\tv%d = \"it\"\"s\": w = %d ' note\r\n" % (i, i) for i in range(20000))

        def feed():
            for _ in range(megabytes * 1_000_000 // len(block)):
                process.stdin.write(block)
            process.stdin.close()

        feeder = threading.Thread(target=feed)
        feeder.start()
        status, usage, out = self.drain(process)
        feeder.join()
        self.assertEqual(status, 0)
        return usage.ru_maxrss, out

    @staticmethod
    def drain(process):
        """Reads the process's output to its end; its exit status, resource usage and output size."""
        out = 0
        while True:
            piece = process.stdout.read(1 << 20)
            if not piece:
                break
            out += len(piece)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        return process.returncode, usage, out

    def test_memory_stays_bounded(self):
        peak, out = self.peak_kilobytes(["strip", "-j", "8"], 200)
        self.assertGreater(out, 150_000_000)
        self.assertLess(peak, 60_000, "peak resident memory in kB for 200 MB through strip")
        peak, out = self.peak_kilobytes(["scan", "-j", "8"], 200)
        self.assertLess(peak, 60_000, "peak resident memory in kB for 200 MB through scan")

    def test_memory_stays_bounded_over_a_tree_of_large_files(self):
        """Files of a walk are each read and worked by one worker, chunk after chunk: their output waits
        for its turn in bounded pieces."""
        tmp = tempfile.mkdtemp(prefix="tarnel-memory-")
        self.addCleanup(shutil.rmtree, tmp)
        block = b"".join(b"\tv%d = \"it\"\"s\": w = %d ' note\r\n" % (i, i) for i in range(20000))
        for index in range(10):
            with open(os.path.join(tmp, "Large%d.bas" % index), "wb") as f:
                for _ in range(16_000_000 // len(block)):
                    f.write(block)
        process = subprocess.Popen([TARNEL, "strip", "-j", "8", tmp], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        status, usage, out = self.drain(process)
        self.assertEqual(status, 0)
        self.assertGreater(out, 120_000_000)
        self.assertLess(usage.ru_maxrss, 60_000, "peak resident memory in kB for 160 MB of files through strip")


def main():
    global TARNEL, MAKE_TREE, SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnel", required=True)
    parser.add_argument("--make-tree", required=True)
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--wine", action="store_true", help="--tarnel names tarnel.exe, to be run under Wine")
    args, rest = parser.parse_known_args()
    TARNEL, MAKE_TREE, SANITIZED = args.tarnel, args.make_tree, args.sanitized
    if args.wine:
        TARNEL = under_wine.launcher(TARNEL)
    # The tests change nothing outside the folders they make: the shared
    # temporary folders above those keep their modes and owners.
    watched = sorted({tempfile.gettempdir(), "/dev/shm"})
    def modes():
        return {path: (oct(os.stat(path).st_mode), os.stat(path).st_uid, os.stat(path).st_gid)
                for path in watched if os.path.exists(path)}
    before = modes()
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    finally:
        if _nobody_copy is not None:
            shutil.rmtree(_nobody_copy)
    after = modes()
    for path in watched:
        if before.get(path) != after.get(path):
            print("cli_test: %s changed from (mode, uid, gid) %s to %s" % (path, before.get(path), after.get(path)),
                  file=sys.stderr)
    if args.wine:
        print(under_wine.summary(program.result, 0 if before == after else 1))
    sys.exit(0 if program.result.wasSuccessful() and before == after else 1)


if __name__ == "__main__":
    main()
