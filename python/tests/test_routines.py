"""Every routine through the package, on the cases that matter. The tables of
tests/cases/ are the C++ tests' own; the others are this host's."""

import os
import shutil
import subprocess
import sys

import pytest

import tarnel
from cases import read_cases

BUFFER_KINDS = [bytes, bytearray, memoryview]


@pytest.mark.parametrize("kind", BUFFER_KINDS)
def test_strip_comment_runs_the_shared_table(kind):
    for line, expected in read_cases("nocomment"):
        assert tarnel.strip_comment(kind(line)) == expected, line


def test_null_and_empty_are_told_apart():
    assert tarnel.strip_comment(b"") is None
    assert tarnel.strip_comment(b"   ' note") == b""
    assert tarnel.strip_comment(None) is None  # the null string reads as empty
    assert tarnel.expand_tabs(b"", 4) is None
    assert tarnel.expand_tabs(b"\t\t", 0) == b""
    assert tarnel.add_slash(b"") is None and tarnel.no_slash(b"") is None
    assert list(tarnel.fields(b",,,", b",")) == []
    assert tarnel.statement_count(None) == 0 and tarnel.statements(None) == []


def test_in_quotes_runs_the_shared_table():
    for line, cursor, inside in read_cases("inquotes"):
        if cursor < 0:  # the host's negative cursor is a large position
            cursor += 65536
        assert tarnel.in_quotes(line, cursor) is (inside != 0), (line, cursor)


def test_in_quotes_takes_positions_beyond_32767_as_the_routine_does():
    line = b'"' + b"x" * 40000
    assert tarnel.in_quotes(line, 40000) is True
    assert tarnel.in_quotes(line, 1) is False


def test_statement_count_runs_the_shared_table():
    for line, expected in read_cases("nstatements"):
        assert tarnel.statement_count(line) == expected, line


@pytest.mark.parametrize("kind", BUFFER_KINDS)
def test_statements_runs_the_shared_table(kind):
    counts = {line: count for line, count in read_cases("nstatements")}
    for line, expected in read_cases("getstatements"):
        assert tarnel.statements(kind(line)) == expected, line
        assert len(expected) <= counts.get(line, len(expected))


def test_statement_count_is_unsigned_past_32767():
    line = b":".join([b"a"] * 32768)  # 65,535 bytes
    assert tarnel.statement_count(line) == 32768


IDENTIFIER_WALKS = [
    (b"", []),
    (b"abc def", [(b"abc", 1), (b"def", 5)]),
    (b"  x = .5 ", [(b"x", 3), (b".5", 7)]),
    (b"x.5", [(b"x.5", 1)]),
    (b"ab! = 1", [(b"ab", 1), (b"1", 7)]),
    (b"a!b", [(b"a!b", 1)]),
    (b"x% = 1", [(b"x", 1), (b"1", 6)]),
    (b"a & b", [(b"a", 1), (b"b", 5)]),
    (b"&H1F", [(b"&H1F", 1)]),
    (b"Rem note", []),
    (b"x: rem note", [(b"x", 1)]),
    (b"Remark = 1", [(b"Remark", 1), (b"1", 10)]),
    (b"ab'cd", [(b"ab", 1)]),
    (b'x = "a""b" \' c', [(b"x", 1), (b'"a""b"', 5)]),
    (b'x = "open', [(b"x", 1), (b'"open', 5)]),
    (b"Text1.Text = 1", [(b"Text1.Text", 1), (b"1", 14)]),
    (b"\tx\x00y", [(b"x", 2), (b"y", 4)]),
]


@pytest.mark.parametrize("line,walk", IDENTIFIER_WALKS)
def test_identifiers_walk_whole_lines_with_the_positions_of_their_tokens(line, walk):
    assert list(tarnel.identifiers(line)) == walk


@pytest.mark.parametrize("kind", BUFFER_KINDS)
def test_identifiers_run_the_shared_walks(kind):
    # A bytearray or memoryview has no zero byte behind it: the host copies
    # the line for the routine, and the positions must still be the line's.
    for line, tokens in read_cases("nextid_walks"):
        walk = list(tarnel.identifiers(kind(line)))
        assert [token for token, _ in walk] == tokens, line
        for token, position in walk:
            assert line[position - 1 : position - 1 + len(token)] == token


@pytest.mark.parametrize("kind", BUFFER_KINDS)
def test_has_token_runs_the_shared_table(kind):
    for line, token, found in read_cases("hastoken"):
        assert tarnel.has_token(kind(line), kind(token)) is found, (line, token)


def test_swap_case_runs_the_shared_ranges():
    for lowest, highest, change in read_cases("rcase"):
        for code in {lowest, highest, (lowest + highest) // 2}:
            assert tarnel.swap_case(code) == code + change, code
    assert [tarnel.swap_case(code) for code in range(256)] == [
        code - 32 if 97 <= code <= 122 or code >= 224 else code + 32 if 65 <= code <= 90 or 192 <= code <= 223
        else code for code in range(256)]


FIELD_WALKS = [
    (b"a,b", b",", [b"a", b"b"]),
    (b"a,", b",", [b"a"]),
    (b"a,,", b",", [b"a", b""]),  # from the second comma on, only delimiters: an empty last field
    (b"a,b,,", b",", [b"a", b"b", b""]),
    (b"a,,b", b",", [b"a", b"b"]),
    (b",a", b",", [b"a"]),
    (b",", b",", []),
    (b"a b;c", b" ;", [b"a", b"b", b"c"]),
    (b"a\x00b,c", b",", [b"a\x00b,c"]),  # a zero byte hides the delimiters behind it
    (b"a,b", b"\x00", [b"a,b"]),
    (b"", b",", []),
    (b"a,b", b"", []),
]


@pytest.mark.parametrize("text,delimiters,walk", FIELD_WALKS)
def test_fields_walk_whole_texts(text, delimiters, walk):
    assert list(tarnel.fields(text, delimiters)) == walk


def test_fields_begin_as_the_shared_table_first_steps():
    for text, delimiters, cursor, field, _ in read_cases("parsestring"):
        if cursor == 0:
            assert list(tarnel.fields(text, delimiters))[:1] == ([] if field is None else [field]), text


def test_expand_tabs_runs_the_shared_table():
    for text, width, outcome, expanded in read_cases("expandtabs"):
        width &= 0xFFFF  # the host's negative width is a large one
        if outcome == "new":
            assert tarnel.expand_tabs(text, width) == expanded, (text, width)
        elif outcome == "same":
            assert tarnel.expand_tabs(text, width) is text
        elif text:
            with pytest.raises(OverflowError):
                tarnel.expand_tabs(text, width)
        else:
            assert tarnel.expand_tabs(text, width) is None


def test_expand_tabs_hands_back_a_text_without_tabs_itself():
    text = b"no tab here"
    assert tarnel.expand_tabs(text, 4) is text
    assert tarnel.expand_tabs(bytearray(text), 4) == text


def test_count_char_and_last_char_run_the_shared_table():
    for text, char, count, last in read_cases("characters"):
        assert tarnel.count_char(text, char) == count, (text, char)
        assert tarnel.last_char(text, char) == last, (text, char)
        if char:
            assert tarnel.count_char(text, char[0]) == count
            assert tarnel.last_char(text, char[0]) == last


def test_count_char_counts_past_32767():
    assert tarnel.count_char(b"a" * 65535, b"a") == 65535
    assert tarnel.last_char(b"a" * 65535, b"a") == 65535


@pytest.mark.parametrize("routine,name", [(tarnel.add_slash, "add_slash"), (tarnel.no_slash, "no_slash")])
def test_slashes_run_the_shared_tables(routine, name):
    for path, result in read_cases(name):
        if result is None and path:
            with pytest.raises(OverflowError):
                routine(path)
        else:
            assert routine(path) == result, path


def test_disk_room_names_a_drive_by_its_first_byte():
    assert tarnel.disk_room(b"c:\\windows") == tarnel.disk_room(b"C") == tarnel.disk_room(b"c") > 0
    assert tarnel.disk_room(b"@") > 0
    for path in (b"", b"1:\\", b"\\\\server"):
        assert tarnel.disk_room(path) == 0


def test_find_exact_runs_the_shared_table():
    ran = 0
    for what, lower, items, start, count, wanted, answer, _ in read_cases("findexact"):
        first = start - lower  # the list's index of the host's index `start`
        if count < 0 or first < 0 or first + count > len(items):
            continue  # runs a Python list cannot be asked for; see test_bad_input
        expected = -1 if answer < 0 else first + answer
        assert tarnel.find_exact(items, wanted, first, count) == expected, what
        ran += 1
    assert ran >= 10


def test_find_exact_takes_the_first_of_two_equal_lines():
    assert tarnel.find_exact([b"x", b"dup", bytearray(b"dup")], b"dup") == 1
    assert tarnel.find_exact([b"", b""], b"") == -1


def test_wep_returns_one():
    assert tarnel.wep() == 1 and tarnel.wep(-32768) == 1


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("unshare") is None,
                    reason="a private /dev/shm needs root and unshare")
def test_user_count_moves_and_wraps_in_a_private_dev_shm():
    # The count is shared by the user's processes through /dev/shm: this
    # test changes it only in a mount namespace of its own.
    script = (
        "import tarnel\n"
        "print(tarnel.user_count(0), tarnel.user_count(1), tarnel.user_count(1), tarnel.user_count(-2),\n"
        "      tarnel.user_count(32767), tarnel.user_count(1), tarnel.user_count(0))\n"
    )
    done = subprocess.run(
        ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs tmpfs /dev/shm && exec "$0" -c "$1"', sys.executable, script],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        check=False)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.split() == [b"0", b"1", b"2", b"0", b"32767", b"-32768", b"-32768"]


def test_encoding_encodes_arguments_and_decodes_results():
    assert tarnel.strip_comment("x = 1 ' c", encoding="cp1252") == "x = 1"
    assert tarnel.strip_comment("é = 1 ' ç", encoding="cp1252") == "é = 1"
    assert tarnel.strip_comment(b"x = 1 ' c", encoding="cp1252") == "x = 1"
    assert tarnel.statements("a: b", encoding="latin-1") == ["a", "b"]
    assert list(tarnel.identifiers("é = 1", encoding="cp1252")) == [("é", 1), ("1", 5)]
    assert tarnel.has_token("x = É", "é", encoding="cp1252") is True
    assert tarnel.strip_comments("a ' x\r\nb", encoding="cp1252") == "a\r\nb"
    assert tarnel.grep("x\nfoo", "FOO", encoding="ascii") == [2]
