"""The whole-buffer calls against the per-line calls, line by line, and
against what the tarnel command writes for the same file."""

import random
import warnings

import pytest

import tarnel
from conftest import SAMPLE, run_command, split_lines

LONG = 65535


def generated_files():
    """Name and bytes of files with every kind of line the command meets."""
    rnd = random.Random(1515)
    pieces = [b"x = 1", b" ' note", b" rem note", b": ", b'"a:b"', b'"it\'s"', b"Dim a%, b$", b"\t",
              b"If a Then b: c", b"  ", b"rem", b"Text1.Text", b"&H1F", b".5", b'""', b":", b"REM x"]

    def line():
        return b"".join(rnd.choice(pieces) for _ in range(rnd.randrange(0, 7)))

    lines = [line() for _ in range(400)]
    files = {
        "crlf": b"".join(text + b"\r\n" for text in lines),
        "lf": b"".join(text + b"\n" for text in lines),
        "mixed-no-final-end": b"".join(text + rnd.choice([b"\n", b"\r\n"]) for text in lines) + b"last ' x",
        "final-cr": b"a ' b\r\nc\r",
        "empty": b"",
        "only-ends": b"\n\r\n\n",
        # Long lines: at the limit, one over it, a long one with comments
        # and colons, and one as the last line without an end.
        "long-lines": (b"x" * LONG + b"\r\n" + b"y" * (LONG + 1) + b"\n" + b"a ' c\n"
                       + b"a: b ' c " * 10000 + b"\r\n" + b"z = 1 ' q\n" + b"w" * 70000),
        # Zero bytes after the first 32 KiB, where the command still takes
        # the file for text.
        "zero-bytes": b"".join(text + b"\n" for text in lines * 10) + b"a\x00b ' c\n\x00: \x00\nx = \"\x00\" ' z\n",
    }
    for path in sorted(SAMPLE.rglob("*.*")):
        if path.suffix.lower() in (".bas", ".cls", ".frm"):
            files["sample/" + path.name] = path.read_bytes()
    return files


FILES = generated_files()


def per_line_strip(data):
    out = b""
    for text, end in split_lines(data):
        out += text if len(text) > LONG else (tarnel.strip_comment(text) or b"")
        out += end
    return out


def per_line(data, call, long_value):
    return [long_value(text) if len(text) > LONG else call(text) for text, _ in split_lines(data)]


@pytest.fixture(params=sorted(FILES))
def named_file(request, tmp_path):
    path = tmp_path / request.param.replace("/", "-")
    path.write_bytes(FILES[request.param])
    return request.param, FILES[request.param], path


def quietly(call, *arguments):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarnel.LongLineWarning)
        return call(*arguments)


def test_strip_comments_is_strip_comment_on_every_line_and_what_tarnel_strip_writes(named_file, tarnel_command):
    name, data, path = named_file
    stripped = quietly(tarnel.strip_comments, data)
    assert stripped == per_line_strip(data)
    assert stripped == run_command(tarnel_command, "strip", "-j", "1", str(path))
    assert quietly(tarnel.strip_comments, bytearray(data)) == stripped
    assert quietly(tarnel.strip_comments, memoryview(data)) == stripped


def test_statement_counts_are_each_lines_statements_and_add_up_as_tarnel_statements_c(named_file, tarnel_command):
    name, data, path = named_file
    counts = quietly(tarnel.statement_counts, data)
    assert counts == per_line(data, lambda text: len(tarnel.statements(text)), lambda text: 0)
    assert sum(counts) == int(run_command(tarnel_command, "statements", "-c", str(path)))


def test_statements_of_is_statements_on_every_line_and_prints_as_tarnel_statements(named_file, tarnel_command):
    name, data, path = named_file
    by_line = quietly(tarnel.statements_of, data)
    assert by_line == per_line(data, tarnel.statements, lambda text: [text])
    printed = b"".join((end or b"\n").join(pieces) + end for pieces, (_, end) in zip(by_line, split_lines(data))
                       if pieces)
    assert printed == run_command(tarnel_command, "statements", str(path))


def test_identifiers_of_is_identifiers_on_every_line_and_prints_as_tarnel_ids(named_file, tarnel_command):
    name, data, path = named_file
    by_line = quietly(tarnel.identifiers_of, data)
    assert by_line == per_line(data, lambda text: list(tarnel.identifiers(text)), lambda text: [(text, 1)])
    printed = b"".join((end or b"\n").join(token for token, _ in tokens) + end
                       for tokens, (_, end) in zip(by_line, split_lines(data)) if tokens)
    assert printed == run_command(tarnel_command, "ids", str(path))


@pytest.mark.parametrize("word", [b"x", b"REM", b"text1", b"a", b"note", b"\x00"])
def test_grep_selects_the_lines_has_token_holds_and_tarnel_grep_prints(named_file, tarnel_command, word):
    name, data, path = named_file
    numbers = quietly(tarnel.grep, data, word)
    expected = [number for number, (text, _) in enumerate(split_lines(data), 1)
                if len(text) <= LONG and tarnel.has_token(text, word)]
    assert numbers == expected
    if word != b"\x00":  # a zero byte cannot stand in an argument
        printed = run_command(tarnel_command, "grep", "--rule", "hastoken", "-n", word.decode(), str(path))
        assert numbers == [int(line.split(b":", 1)[0]) for line in printed.splitlines()]


def test_lines_too_long_are_named_in_a_warning():
    data = FILES["long-lines"]
    for call in (tarnel.strip_comments, tarnel.statement_counts, tarnel.statements_of, tarnel.identifiers_of):
        with pytest.warns(tarnel.LongLineWarning, match=r"3 lines longer than 65,535 bytes .*\(lines 2, 4, 6\)"):
            call(data)
    with pytest.warns(tarnel.LongLineWarning, match="not searched"):
        tarnel.grep(data, b"x")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert tarnel.strip_comments(FILES["crlf"])
        with pytest.raises(tarnel.LongLineWarning):
            tarnel.strip_comments(data)


def test_a_line_of_more_statements_than_an_array_takes_is_left_alone_as_the_command_leaves_it(tmp_path,
                                                                                               tarnel_command):
    crowded = b":".join([b"a"] * 32768)
    data = b"a: b\n" + crowded + b"\nc\n"
    path = tmp_path / "crowded.bas"
    path.write_bytes(data)
    with pytest.warns(tarnel.LongLineWarning, match="line 2: line of more than 32,767 statements not counted"):
        assert tarnel.statement_counts(data) == [2, 0, 1]
    assert run_command(tarnel_command, "statements", "-c", str(path)) == b"3\n"
    with pytest.warns(tarnel.LongLineWarning, match="passed through unchanged"):
        assert tarnel.statements_of(data) == [[b"a", b"b"], [crowded], [b"c"]]
    with pytest.raises(OverflowError, match="32,767 statements"):
        tarnel.statements(crowded)


def test_seeded_buffers_of_the_bytes_that_matter_give_what_their_lines_give():
    # Line ends, quotes, apostrophes, colons, rem, zero bytes and high bytes
    # close together, so that every kind of line end meets every rule.
    alphabet = [b"\r", b"\n", b"\r\n", b"\x00", b'"', b"'", b":", b" ", b"rem ", b"REM", b"\t", b"\xe9", b"x",
                b"ab", b".5", b"&H", b"!", b"_"]
    rnd = random.Random(15)
    for _ in range(300):
        data = b"".join(rnd.choice(alphabet) for _ in range(rnd.randrange(0, 60)))
        lines = [text for text, _ in split_lines(data)]
        assert tarnel.strip_comments(data) == per_line_strip(data), data
        assert tarnel.statement_counts(data) == [len(tarnel.statements(text)) for text in lines], data
        assert tarnel.statements_of(data) == [tarnel.statements(text) for text in lines], data
        assert tarnel.identifiers_of(data) == [list(tarnel.identifiers(text)) for text in lines], data
        assert tarnel.grep(data, b"x") == [n for n, text in enumerate(lines, 1) if tarnel.has_token(text, b"x")]
