"""encoding= and errors=: str arguments encoded by a codec, read in the
library's code page for that codec, with positions of the str. Every
multi-byte string here is made from code points with Python's codecs."""

import pytest

import tarnel

# Python's codecs and the code page the library reads their bytes in.
CODECS = [
    ("cp932", 932), ("ms932", 932), ("shift_jis", 932),
    ("gbk", 936), ("cp936", 936), ("gb2312", 936),
    ("cp949", 949), ("uhc", 949), ("euc_kr", 949),
    ("cp950", 950), ("big5", 950), ("big5hkscs", 950),
    ("utf-8", 65001), ("cp65001", 65001),
]

# Kana, the CJK ideographs and Hangul syllables.
RANGES = [range(0x3041, 0x3100), range(0x4E00, 0xA000), range(0xAC00, 0xD7A4)]


def name_for(codec):
    """A name of three characters of codec, each of more than one byte, those
    whose last byte is an ASCII letter or a backslash first: the bytes a
    single-byte reading takes for separate characters."""
    awkward, plain = [], []
    for block in RANGES:
        for code in block:
            try:
                encoded = chr(code).encode(codec)
            except UnicodeEncodeError:
                continue
            if len(encoded) > 1:
                (awkward if encoded[-1:].isalpha() or encoded[-1:] == b"\\" else plain).append(chr(code))
            if len(awkward) == 3:
                return "".join(awkward)
    return "".join((awkward + plain)[:3])


def test_the_double_byte_name_of_a_line_is_one_token():
    assert list(tarnel.identifiers("ア = 1", encoding="cp932")) == [("ア", 1), ("1", 5)]


def test_positions_of_a_str_count_its_characters():
    assert list(tarnel.identifiers('é = "ü" & x', encoding="utf-8")) == [("é", 1), ('"ü"', 5), ("x", 11)]


@pytest.mark.parametrize("codec, code_page", CODECS, ids=[codec for codec, _ in CODECS])
def test_a_str_is_read_in_the_code_page_of_its_codec(codec, code_page):
    name = name_for(codec)
    line = 'Dim %s: %s = "%s\\" & x1 \' %s' % (name, name, name, name)
    expected = [("Dim", 1), (name, 5), (name, 10), ('"%s\\"' % name, 16), ("x1", 25)]
    assert [line[position - 1:].startswith(token) for token, position in expected] == [True] * 5
    assert list(tarnel.identifiers(line, encoding=codec)) == expected
    # What the bytes give when the thread chooses the code page itself.
    encoded = line.encode(codec)
    with tarnel.using_code_page(code_page):
        by_bytes = [(token.decode(codec), position) for token, position in tarnel.identifiers(encoded)]
        assert tarnel.no_slash(name + "\\", encoding=codec) == name
    assert [token for token, _ in by_bytes] == [token for token, _ in expected]
    assert tarnel.code_page() == 0
    assert tarnel.statements(line, encoding=codec) == ["Dim " + name, line[9:line.index(" '")]]
    assert tarnel.has_token(line, name, encoding=codec) is True
    assert tarnel.has_token(line, name[1:], encoding=codec) is False
    assert tarnel.last_char(line, ":", encoding=codec) == 8
    assert tarnel.in_quotes(line, 17, encoding=codec) is True and tarnel.in_quotes(line, 22, encoding=codec) is False
    assert tarnel.identifiers_of(name + "\n" + line, encoding=codec) == [[(name, 1)], expected]


def test_a_single_byte_codec_reads_byte_by_byte_whatever_the_thread_chose():
    # ƒ is 0x83 in cp1252; under 932 it would begin a character with the backslash.
    with tarnel.using_code_page(932):
        assert tarnel.no_slash("C:\\dirƒ\\", encoding="cp1252") == "C:\\dirƒ"
        assert tarnel.count_char("ƒ\\ƒ\\", "\\", encoding="cp1252") == 2
        assert tarnel.grep("x = 1\né\\X = 2\n", "x", encoding="latin-1") == [1, 2]
        assert tarnel.code_page() == 932


REFUSED = ["euc_jp", "iso2022_jp", "shift_jis_2004", "shift_jisx0213", "gb18030", "johab", "hz", "utf-16", "utf-8-sig",
           "cp037"]


@pytest.mark.parametrize("codec", REFUSED)
def test_a_codec_whose_bytes_the_library_cannot_read_is_refused(codec):
    with pytest.raises(ValueError, match="using_code_page"):
        tarnel.identifiers("x = 1", encoding=codec)
    with pytest.raises(ValueError, match="using_code_page"):
        tarnel.strip_comments("x = 1", encoding=codec)


POSITIONS = [
    # call, with a str, with its bytes (byte positions)
    ("in_quotes after a literal", lambda text: tarnel.in_quotes(text, 4, encoding="utf-8"), '"ü" x', False, True),
    ("last_char", lambda text: tarnel.last_char(text, ":", encoding="utf-8"), "ü:ü:x", 4, 6),
    ("identifiers", lambda text: list(tarnel.identifiers(text, encoding="utf-8")), "ü = é", [("ü", 1), ("é", 5)],
     [("ü", 1), ("é", 6)]),
    ("identifiers_of", lambda text: tarnel.identifiers_of(text, encoding="cp932"), "表 = 1\r\nx = \"表\" & y\n",
     [[("表", 1), ("1", 5)], [("x", 1), ('"表"', 5), ("y", 11)]],
     [[("表", 1), ("1", 6)], [("x", 1), ('"表"', 5), ("y", 12)]]),
]


@pytest.mark.parametrize("name, call, text, with_str, with_bytes", POSITIONS, ids=[row[0] for row in POSITIONS])
def test_positions_are_the_strs_for_a_str_and_the_bytes_for_bytes(name, call, text, with_str, with_bytes):
    assert call(text) == with_str
    codec = "cp932" if name == "identifiers_of" else "utf-8"
    assert call(text.encode(codec)) == with_bytes


def test_a_position_beyond_the_str_is_beyond_the_line():
    assert tarnel.in_quotes('"ü', 3, encoding="utf-8") is False
    assert tarnel.in_quotes('"ü', 2, encoding="utf-8") is True
    assert tarnel.last_char("ü", ":", encoding="utf-8") == 0


def test_errors_is_taken_as_the_codecs_take_it():
    with pytest.raises(UnicodeEncodeError):
        tarnel.statements("aア: b", encoding="ascii")
    assert tarnel.statements("aア: b", encoding="ascii", errors="replace") == ["a?", "b"]
    assert tarnel.strip_comments("ア ' x\n", encoding="cp1252", errors="ignore") == "\n"
    # Bytes that are not UTF-8 come back as Python's surrogateescape reads them.
    assert tarnel.strip_comment(b"\xff = 1 ' c", encoding="utf-8", errors="surrogateescape") == "\udcff = 1"
    assert tarnel.strip_comment("\udcff = 1 ' c", encoding="utf-8", errors="surrogateescape") == "\udcff = 1"


def test_a_bad_errors_is_refused_even_when_no_character_needs_it():
    with pytest.raises(LookupError):
        tarnel.strip_comment("x", encoding="cp1252", errors="no-such-handler")
    with pytest.raises(TypeError, match="errors must be a str"):
        tarnel.strip_comment("x", encoding="cp1252", errors=None)
    with pytest.raises(ValueError, match="errors= goes with encoding="):
        tarnel.strip_comment(b"x", errors="replace")
    assert tarnel.strip_comment(b"x ' c", errors="strict") == b"x"


def test_a_line_too_long_passes_whole_and_the_next_lines_positions_are_the_strs():
    long_line = "ア" * 40000  # 80,000 bytes in cp932
    with pytest.warns(tarnel.LongLineWarning):
        by_line = tarnel.identifiers_of(long_line + "\nア = \"ア\" & x\n", encoding="cp932")
    assert by_line == [[(long_line, 1)], [("ア", 1), ('"ア"', 5), ("x", 11)]]
