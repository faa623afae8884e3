#!/usr/bin/env python3
"""End-to-end tests of `tarnel grep`: the word rule, the parts of a line,
patterns and ripgrep's output forms, on small files made here and against
rg on the same files.

    grep_test.py --tarnel PATH [--sanitized] [--wine] [TestCase ...]

--wine: PATH is tarnel.exe, run under Wine (under_wine.py).
"""

import argparse
import base64
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
import under_wine  # noqa: E402

TARNEL = ""
SANITIZED = False
# Each case of the word rule's tables on a line of its own, so that one run
# tells them all apart by number.
NAME_BYTES = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")


def run(*args, input=None, cwd=None):
    # Words are typed in UTF-8, and converted to the code page --encoding names.
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    return subprocess.run([TARNEL, *args], input=input, cwd=cwd, capture_output=True, timeout=600, env=environment)


def selected_numbers(output):
    """The line numbers of -n output (N:TEXT lines)."""
    numbers = []
    for line in output.split(b"\n"):
        if line:
            numbers.append(int(line.split(b":", 1)[0]))
    return numbers


class TempCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-grep-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def lines_found(self, lines, *args, word="count", jobs=("1", "3")):
        """The numbers of the lines grep selects, the same on every job count."""
        path = self.write("cases.bas", b"".join(line + b"\r\n" for line in lines))
        results = set()
        for j in jobs:
            result = run("grep", "-n", "-j", j, *args, word, path)
            self.assertIn(result.returncode, (0, 1), result.stderr)
            results.add(tuple(selected_numbers(result.stdout)))
        self.assertEqual(len(results), 1)
        return list(results.pop())


class GrepWordRuleTest(TempCase):
    """A word stands where no name character touches it: the tables of bytes on either side."""

    def test_every_ascii_byte_before_and_after(self):
        neighbours = [b for b in range(1, 128) if b not in (0x0A, 0x0D)]
        lines, expected = [], []
        for b in neighbours:
            for line in (bytes([b]) + b"Count", b"Count" + bytes([b]), b"x" + bytes([b]) + b"count" + bytes([b]) + b"y"):
                lines.append(line)
                expected.append(b not in NAME_BYTES)
        found = set(self.lines_found(lines, "--encoding", "bytes"))
        for number, (line, wanted) in enumerate(zip(lines, expected), 1):
            with self.subTest(line=line):
                self.assertEqual(number in found, wanted)

    def test_every_high_byte_under_a_single_byte_code_page(self):
        # 0xC0 to 0xFF are letters of the code page; 0x80 to 0xBF bound a word.
        lines = [bytes([b]) + b"count" for b in range(0x80, 0x100)] + [b"count" + bytes([b]) for b in range(0x80, 0x100)]
        for encoding in ("bytes", "cp1252", "auto"):
            with self.subTest(encoding=encoding):
                found = set(self.lines_found(lines, "--encoding", encoding))
                wanted = {n for n, line in enumerate(lines, 1) if max(line[0], line[-1]) < 0xC0}
                self.assertEqual(found, wanted)

    def test_vb_shapes_and_carriage_returns(self):
        cases = [
            (b"'Debug.Print Count", True), (b"Print #Count, x", True), (b"If Count<5 Then", True), (b"rs![Count] = 1", True),
            (b'MsgBox "Count"', True), (b"Count% = 1", True), (b"Count$ = Count& + Count! + Count# + Count@", True),
            (b"x = count\r", True), (b"\rcount", True), (b"count_ = 1", False), (b"_count = 1", False),
            (b"Count1 = 2", False), (b"Counter = 1", False), (b"x.Count.y", True), (b"Rem Count", True),
            (b"&HCount", False), (b"x^Count", True), (b"{Count}", True), (b"`Count`", True), (b"a\tCOUNT\tb", True),
        ]
        found = set(self.lines_found([line for line, _ in cases]))
        for number, (line, wanted) in enumerate(cases, 1):
            with self.subTest(line=line):
                self.assertEqual(number in found, wanted)

    def test_utf8_letters_and_case(self):
        # (line, word, selected): letters and marks of every script are name
        # characters, other characters bound a word; case folds by Unicode.
        cases = [
            ("écount", "count", False), ("countß", "count", False), ("count\u0301", "count", False),
            ("\u00a0count\u20ac", "count", True), ("«count»", "count", True), ("x = count: y = é", "count", True),
            ("ESTÁ listo", "está", True), ("estás", "está", False), ("ΣΟΦΊΑ", "σοφία", True),
            ("\u212aelvin = 1", "kelvin", True), ("\u017fhell x", "shell", True), ("ДОМ", "дом", True),
            ("домик", "дом", False), ("STRASSE", "straße", False),
        ]
        for line, word, wanted in cases:
            with self.subTest(line=line, word=word):
                path = self.write("u.bas", line.encode() + b"\r\n")
                result = run("grep", "-c", word, path)
                self.assertEqual(result.stdout, b"1\n" if wanted else b"0\n")
        self.assertEqual(run("grep", "-c", "--case-sensitive", "está", self.write("c.bas", "ESTÁ está\n".encode())).stdout,
                         b"1\n")

    def test_chunks_without_a_match_and_with_one(self):
        # Chunks of no match are passed over before their code page is
        # told; the chunk of UTF-8 after them is still read as UTF-8.
        data = b"x = 1\r\n" * 100000 + "«count» = 1\r\nécount = 2\r\nx = count\u00e9\r\n".encode()
        path = self.write("big.bas", data)
        for j in ("1", "4"):
            with self.subTest(jobs=j):
                self.assertEqual(run("grep", "-c", "-j", j, "count", path).stdout, b"1\n")
                self.assertEqual(run("grep", "-c", "-j", j, "-v", "count", path).stdout, b"100002\n")
                self.assertEqual(run("grep", "-n", "-j", j, "-E", "count\\b", path).stdout,
                                 "100001:«count» = 1\r\n100002:écount = 2\r\n".encode())

    def test_double_byte_code_pages(self):
        # (code page, a character of two bytes, one whose second byte is [ or A)
        pages = [("cp932", "表", "ー"), ("cp936", "表", "乕"), ("cp949", "表", "갂"), ("cp950", "表", "︴")]
        for page, wide, tricky in pages:
            with self.subTest(page=page):
                lines = [
                    (wide + "count", False), ("count" + wide, False), (wide + " count", True),
                    (tricky + "count", False), ("[count", True), (wide + "[count", True), ("x " + tricky + "[count", True),
                    (wide + "=" + "COUNT", True), ("count" + wide + "x", False),
                ]
                if page == "cp932":
                    lines.append(("ｱcount", False))  # a katakana of one byte is a letter too
                found = set(self.lines_found([line.encode(page) for line, _ in lines], "--encoding", page))
                wanted = {n for n, (_, selected) in enumerate(lines, 1) if selected}
                self.assertEqual(found, wanted)
                # A word of such characters matches them exactly, whole.
                path = self.write("w.bas", (wide + "x = 1\r\n(" + wide + ")\r\n").encode(page))
                self.assertEqual(run("grep", "-n", "--encoding", page, wide, path).stdout,
                                 b"2:(" + wide.encode(page) + b")\r\n")

    def test_case_sensitive_and_the_hastoken_rule(self):
        lines = [b"Count = 1", b"count = 2", b"'count", b'"count"', b"COUNT<1"]
        self.assertEqual(self.lines_found(lines, "--case-sensitive"), [2, 3, 4])
        self.assertEqual(self.lines_found(lines), [1, 2, 3, 4, 5])
        # HASTOKEN's own tokens: quotes, apostrophes and < are no boundaries.
        self.assertEqual(self.lines_found(lines, "--rule", "hastoken"), [1, 2])


class GrepRegionsTest(TempCase):
    """Each match lies in the code, a comment or a literal; the three together are the plain search."""

    # (lines, the part of each line's match: code, comment, string, or None)
    CASES = [
        ([b"'Count = 5"], ["comment"]),
        ([b"x = 1 'Count"], ["comment"]),
        ([b"Rem Count"], ["comment"]),
        ([b"x = 1: Rem Count"], ["comment"]),
        ([b"Remark = Count"], ["code"]),
        ([b's = "say ""Count"" now"'], ["string"]),
        ([b's = "a""" & Count'], ["code"]),
        ([b's = "it\'s" & Count'], ["code"]),
        ([b'MsgBox "Count" \' Count'], ["string+comment"]),
        ([b"' note _", b"Count = 5"], [None, "comment"]),
        ([b"x = 1 ' note _", b"\tCount = 5"], [None, "comment"]),
        ([b"' a _", b"b _", b"Count"], [None, None, "comment"]),
        ([b"x = 1 + _", b"Count"], [None, "code"]),
        ([b"' a _", b"", b"Count"], [None, None, "code"]),
        ([b"' a_", b"Count"], [None, "code"]),
        ([b'MsgBox "it\'s" \' c _', b'"Count"'], [None, "comment"]),
    ]

    def test_parts_table(self):
        lines, parts = [], []
        for case_lines, case_parts in self.CASES:
            lines += case_lines
            parts += case_parts
        options = {"code": ["--code"], "comment": ["--comments"], "string": ["--strings"]}
        for part, flags in options.items():
            with self.subTest(part=part):
                wanted = [n for n, p in enumerate(parts, 1) if p is not None and part in p.split("+")]
                self.assertEqual(self.lines_found(lines, *flags), wanted)
        every = [n for n, p in enumerate(parts, 1) if p is not None]
        self.assertEqual(self.lines_found(lines), every)
        self.assertEqual(self.lines_found(lines, "--code", "--comments", "--strings"), every)

    def test_the_three_parts_make_the_plain_search(self):
        rng = random.Random(7)
        lines = []
        for _ in range(3000):
            parts = [rng.choice(PIECES + ["' x", "Rem y", '"a ""b"" c"', " _"]) for _ in range(rng.randint(1, 7))]
            lines.append("".join(rng.choice(BETWEEN[:-1]) + p for p in parts).encode())
        for word in ("count", "x", "print", "i"):
            with self.subTest(word=word):
                plain = self.lines_found(lines, word=word)
                self.assertEqual(self.lines_found(lines, "--code", "--comments", "--strings", word=word), plain)
                joined = set()
                for flag in ("--code", "--comments", "--strings"):
                    joined |= set(self.lines_found(lines, flag, word=word))
                self.assertEqual(sorted(joined), plain)
                self.assertGreater(len(plain), 100)

    def test_a_continued_comment_across_chunks(self):
        # Far more than one chunk of pairs: wherever a chunk ends, the line
        # after a continued comment is seen as comment.
        path = self.write("long.bas", b"' note _\r\nCount = 1\r\n" * 40000 + b"Count = 2\r\n")
        for j in ("1", "4"):
            with self.subTest(jobs=j):
                self.assertEqual(run("grep", "-c", "-j", j, "--code", "count", path).stdout, b"1\n")
                self.assertEqual(run("grep", "-c", "-j", j, "--comments", "count", path).stdout, b"40000\n")


# Lines of random VB-like pieces: the words among names, numbers, type
# suffixes and every ASCII byte that can stand between them.
WORDS = ["count", "value", "text", "i", "debug", "shell", "print", "dim", "x", "msgbox"]
PIECES = WORDS + ["Count1", "counter", "_x", "x_", "i%", "x$", "Text1", "msgbox2", "Debug.Print", "Print #1,",
                  "'", "\"", "Rem", "&H1F", "123", "a", "Dim x As Long", "rs![Count]", "{x}", "`i`", "~", "|", "^"]
BETWEEN = [" ", " ", " ", "\t", "", "(", ")", ".", "!", "=", "+", "*", "/", "&", ";", ",", "\\", "-", ":", "'", "\"",
           "<", ">", "#", "[", "]", "@", "$", "%", "?", "{", "}", "^", "\r"]


class GrepAgainstRgTest(TempCase):
    """The lines of tarnel grep -n WORD are those of rg -n -w -i WORD, on lines of ASCII."""

    def test_ten_words_on_random_lines(self):
        if shutil.which("rg") is None:
            self.skipTest("no rg to compare with")
        rng = random.Random(24)
        lines = []
        for _ in range(4000):
            parts = [rng.choice(PIECES) for _ in range(rng.randint(1, 8))]
            line = "".join(rng.choice(BETWEEN) + rng.choice([p, p.upper(), p.capitalize()]) for p in parts)
            lines.append(line.encode())
        path = self.write("random.bas", b"".join(line + rng.choice([b"\r\n", b"\n", b"\r\r\n"]) for line in lines))
        for word in WORDS:
            with self.subTest(word=word):
                theirs = subprocess.run(["rg", "-n", "-w", "-i", "--no-config", word, path], capture_output=True).stdout
                mine = run("grep", "-n", word, path).stdout
                self.assertEqual(selected_numbers(mine), selected_numbers(theirs))
                self.assertGreater(len(selected_numbers(mine)), 50)


class GrepPatternTest(TempCase):
    """-E, -F and --case-sensitive select what rg selects with -i -e, -i -F and -w -s."""

    def random_file(self):
        rng = random.Random(5)
        lines = []
        for _ in range(3000):
            parts = [rng.choice(PIECES + ["Shell (", "shell(", "Debug.Print", "x*y", "a+b", "(x)"])
                     for _ in range(rng.randint(1, 8))]
            lines.append("".join(rng.choice(BETWEEN[:-1]) + rng.choice([p, p.upper()]) for p in parts).encode())
        return self.write("random.bas", b"".join(line + rng.choice([b"\r\n", b"\n"]) for line in lines))

    def compare(self, path, mine, theirs):
        # --crlf: a line's carriage return is part of its end for $ and . in rg too.
        expected = subprocess.run(["rg", "-n", "--no-config", "--crlf", *theirs, path], capture_output=True).stdout
        found = run("grep", "-n", *mine, path)
        self.assertEqual(found.stderr, b"")
        self.assertEqual(selected_numbers(found.stdout), selected_numbers(expected))
        return len(selected_numbers(expected))

    def test_against_rg(self):
        if shutil.which("rg") is None:
            self.skipTest("no rg to compare with")
        path = self.random_file()
        patterns = [r"Shell\s*\(", r"debug\.print", "count|value", r"\bx\b", r"msg\w+", "[0-9]+", r"print #\d",
                    "^dim", "text$", r"x\*y", r"[a-z]+\$\(", r"\(x\)", "a.b", "i%"]
        for pattern in patterns:
            with self.subTest(pattern=pattern):
                self.assertGreater(self.compare(path, ["-E", pattern], ["-i", "-e", pattern]), 0)
        self.compare(path, ["-E", "-e", "shell", "-e", "dim"], ["-i", "-e", "shell", "-e", "dim"])
        for text in ("shell (", "x*y", "a+b", "(x)", "debug.print", "i", "#1,"):
            with self.subTest(text=text):
                self.assertGreater(self.compare(path, ["-F", text], ["-i", "-F", text]), 0)
                self.compare(path, ["-F", "-w", text], ["-i", "-w", "-F", text])
        for word in ("Shell", "DIM", "x", "Debug", "print"):
            with self.subTest(word=word):
                self.assertGreater(self.compare(path, ["--case-sensitive", word], ["-w", "-s", word]), 0)

    def test_patterns_in_the_parts_of_a_line(self):
        lines = [b'x = Shell("cmd")', b"' Shell (\"y\")", b's = "Shell(1)"', b"ShellX(2)", b"Call Shell  (z)",
                 b"' a _", b"Shell(3)"]
        self.assertEqual(self.lines_found(lines, "-E", word=r"Shell\s*\("), [1, 2, 3, 5, 7])
        self.assertEqual(self.lines_found(lines, "--code", "-E", word=r"Shell\s*\("), [1, 5])
        self.assertEqual(self.lines_found(lines, "--comments", "-E", word=r"Shell\s*\("), [2, 7])
        self.assertEqual(self.lines_found(lines, "--strings", "-F", word="shell("), [3])
        self.assertEqual(self.lines_found(lines, "-F", "-w", word="shell"), [1, 2, 3, 5, 7])
        self.assertEqual(self.lines_found(lines, "--case-sensitive", "-E", word="shell"), [])

    def test_matches_shown_and_empty_matches(self):
        path = self.write("m.bas", b"Dim x As Long, yy As Long\r\nz = 1\r\n")
        self.assertEqual(run("grep", "-o", "-n", "-E", r"\w+ As", path).stdout, b"1:x As\n1:yy As\n")
        self.assertEqual(run("grep", "-c", "-E", "q*", path).stdout, b"2\n")  # an empty match selects the line
        self.assertEqual(run("grep", "-o", "-E", "q*", path).stdout, b"")
        self.assertEqual(run("grep", "-c", "-v", "-E", "^z", path).stdout, b"1\n")

    def test_characters_of_the_code_page(self):
        path = self.write("u.bas", "x = \"ESTÁ\"\r\n".encode())
        self.assertEqual(run("grep", "-c", "-E", "está", path).stdout, b"1\n")
        self.assertEqual(run("grep", "-c", "-E", r"\w+Á", path).stdout, b"1\n")
        self.assertEqual(run("grep", "-c", "-E", "--case-sensitive", "está", path).stdout, b"0\n")
        # A match never begins inside a character of two bytes: 갂 is 0x81 0x41 in 949.
        path = self.write("k.bas", "갂 = 1\r\nA = 2\r\n".encode("cp949"))
        self.assertEqual(run("grep", "-n", "--encoding", "cp949", "-F", "A", path).stdout, b"2:A = 2\r\n")
        self.assertEqual(run("grep", "-n", "--encoding", "cp949", "-E", "[A-Z] =", path).stdout, b"2:A = 2\r\n")

    def test_syntax_errors(self):
        path = self.write("e.bas", b"x\r\n")
        cases = [("Shell(", "missing closing parenthesis at byte 6"), ("a[b", "missing terminating ] for character class at byte 3"),
                 ("x{2,1}", "numbers out of order in {} quantifier at byte 5"), ("*x", "quantifier does not follow a repeatable item at byte 0"),
                 ("\\", "\\ at end of pattern at byte 1")]
        for pattern, why in cases:
            with self.subTest(pattern=pattern):
                result = run("grep", "-E", pattern, path)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, ("tarnel: grep: the pattern '%s': %s\n" % (pattern, why)).encode())
        self.assertEqual(run("grep", "-F", "Shell(", path).returncode, 1)  # a text is never a pattern
        self.assertEqual(run("grep", "-E", "-F", "x", path).returncode, 2)


# What rg --json --sort path -C1 -w -i x One.bas Two.bas printed for these
# files (ripgrep 13), each duration written E.
JSON_FILES = {
    "One.bas": b"Dim x\r\nx = 1: y = x\r\n\tz = \"x\" ' x\r\ncaf\xe9 x\r\n",
    "Two.bas": b"If x<5 Then\nEnd If\n",
}
RG_JSON = [
    '{"type":"begin","data":{"path":{"text":"One.bas"}}}',
    '{"type":"match","data":{"path":{"text":"One.bas"},"lines":{"text":"Dim x\\r\\n"},"line_number":1,"absolute_offset":0,"submatches":[{"match":{"text":"x"},"start":4,"end":5}]}}',
    '{"type":"match","data":{"path":{"text":"One.bas"},"lines":{"text":"x = 1: y = x\\r\\n"},"line_number":2,"absolute_offset":7,"submatches":[{"match":{"text":"x"},"start":0,"end":1},{"match":{"text":"x"},"start":11,"end":12}]}}',
    '{"type":"match","data":{"path":{"text":"One.bas"},"lines":{"text":"\\tz = \\"x\\" \' x\\r\\n"},"line_number":3,"absolute_offset":21,"submatches":[{"match":{"text":"x"},"start":6,"end":7},{"match":{"text":"x"},"start":11,"end":12}]}}',
    '{"type":"match","data":{"path":{"text":"One.bas"},"lines":{"bytes":"Y2Fm6SB4DQo="},"line_number":4,"absolute_offset":35,"submatches":[{"match":{"text":"x"},"start":5,"end":6}]}}',
    '{"type":"end","data":{"path":{"text":"One.bas"},"binary_offset":null,"stats":{"elapsed":E,"searches":1,"searches_with_match":1,"bytes_searched":43,"bytes_printed":853,"matched_lines":4,"matches":6}}}',
    '{"type":"begin","data":{"path":{"text":"Two.bas"}}}',
    '{"type":"match","data":{"path":{"text":"Two.bas"},"lines":{"text":"If x<5 Then\\n"},"line_number":1,"absolute_offset":0,"submatches":[{"match":{"text":"x"},"start":3,"end":4}]}}',
    '{"type":"context","data":{"path":{"text":"Two.bas"},"lines":{"text":"End If\\n"},"line_number":2,"absolute_offset":12,"submatches":[]}}',
    '{"type":"end","data":{"path":{"text":"Two.bas"},"binary_offset":null,"stats":{"elapsed":E,"searches":1,"searches_with_match":1,"bytes_searched":19,"bytes_printed":364,"matched_lines":1,"matches":1}}}',
    '{"data":{"elapsed_total":E,"stats":{"bytes_printed":1217,"bytes_searched":62,"elapsed":E,"matched_lines":5,"matches":7,"searches":2,"searches_with_match":2}},"type":"summary"}',
]


def without_durations(record):
    """A JSON record with each duration (elapsed, elapsed_total) written E."""
    if isinstance(record, dict):
        return {k: "E" if k in ("elapsed", "elapsed_total") else without_durations(v) for k, v in record.items()}
    if isinstance(record, list):
        return [without_durations(v) for v in record]
    return record


class GrepOutputTest(TempCase):
    """rg's output forms: --json, --vimgrep, --column, -b."""

    def test_json_is_rgs(self):
        for name, data in JSON_FILES.items():
            self.write(name, data)
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                result = run("grep", "-j", jobs, "--json", "-C1", "x", "One.bas", "Two.bas", cwd=self.tmp)
                self.assertEqual(result.returncode, 0)
                records = [json.loads(line) for line in result.stdout.decode().splitlines()]
                expected = [json.loads(line.replace(":E", ':"E"')) for line in RG_JSON]
                self.assertEqual([without_durations(r) for r in records], expected)
                self.assertEqual([r["type"] for r in records],
                                 ["begin", "match", "match", "match", "match", "end", "begin", "match", "context", "end",
                                  "summary"])
        # The bytes of a line that is no UTF-8 come back from base64.
        record = json.loads(run("grep", "--json", "x", "One.bas", cwd=self.tmp).stdout.splitlines()[4])
        self.assertEqual(base64.b64decode(record["data"]["lines"]["bytes"]), b"caf\xe9 x\r\n")

    def test_json_against_rg_on_random_lines(self):
        if shutil.which("rg") is None:
            self.skipTest("no rg to compare with")
        rng = random.Random(3)
        lines = b"".join(("".join(rng.choice(BETWEEN[:-1]) + rng.choice(PIECES) for _ in range(rng.randint(1, 6)))
                          ).encode() + rng.choice([b"\r\n", b"\n"]) for _ in range(2000))
        self.write("r.bas", lines)
        for args in (["-w", "-i", "count"], ["-w", "-i", "-C2", "msgbox"], ["-i", "-e", r"print\s+#"]):
            mine_args = args[2:] if args[:2] == ["-w", "-i"] else ["-E", *args[2:]]
            with self.subTest(args=args):
                theirs = subprocess.run(["rg", "--json", "--no-config", *args, "r.bas"], cwd=self.tmp,
                                        capture_output=True).stdout.decode().splitlines()
                mine = run("grep", "--json", *mine_args, "r.bas", cwd=self.tmp).stdout.decode().splitlines()
                self.assertGreater(len(mine), 10)
                self.assertEqual([without_durations(json.loads(r)) for r in mine],
                                 [without_durations(json.loads(r)) for r in theirs])

    def test_vimgrep_column_and_byte_offsets_are_rgs(self):
        if shutil.which("rg") is None:
            self.skipTest("no rg to compare with")
        rng = random.Random(9)
        data = b"".join(("".join(rng.choice(BETWEEN[:-1]) + rng.choice(PIECES) for _ in range(rng.randint(1, 6)))
                         ).encode() + rng.choice([b"\r\n", b"\n"]) for _ in range(2000))
        self.write("v.bas", data)
        self.write("w.bas", data[:data.index(b"\n", 5000) + 1])
        cases = [["--vimgrep"], ["--column"], ["-n", "-b"], ["-b", "-o"], ["-n", "-b", "-o"], ["--column", "-o"],
                 ["-b", "-n", "-C", "1"], ["--vimgrep", "-b"]]
        for options in cases:
            for word in ("x", "print"):
                with self.subTest(options=options, word=word):
                    theirs = subprocess.run(["rg", "--no-config", "--sort", "path", "--no-heading", "-H", "-w", "-i",
                                             *options, word,
                                             "v.bas", "w.bas"], cwd=self.tmp, capture_output=True, env=dict(os.environ)).stdout
                    for jobs in ("1", "3"):
                        mine = run("grep", "-H", "-j", jobs, *options, word, "v.bas", "w.bas", cwd=self.tmp).stdout
                        self.assertEqual(mine, theirs)

    def test_forms_that_do_not_go_together(self):
        path = self.write("x.bas", b"x\r\n")
        for options in (["--json", "-c"], ["--json", "-l"], ["--json", "-o"], ["--vimgrep", "-o"]):
            with self.subTest(options=options):
                self.assertEqual(run("grep", *options, "x", path).returncode, 2)


def main():
    global TARNEL, SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnel", required=True)
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--wine", action="store_true", help="--tarnel names tarnel.exe, to be run under Wine")
    args, rest = parser.parse_known_args()
    TARNEL = under_wine.launcher(args.tarnel) if args.wine else os.path.abspath(args.tarnel)
    SANITIZED = args.sanitized
    program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    if args.wine:
        print(under_wine.summary(program.result))
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
