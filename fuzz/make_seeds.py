#!/usr/bin/env python3
"""Writes the seed corpus: fuzz/corpus/<target>/<name>, one small file per
case, in the input layout fuzz_support.h describes. Run it again after a
change of layout; the fuzzer finds the rest from these."""

import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"
FULL_LENGTHS = (32767, 32768, 65534, 65535)


def i16(value):
    return struct.pack("<h", value) if value < 32768 else struct.pack("<H", value)


def byte(value):
    return bytes([value])


def plain(text):
    """A String(): its length, then its bytes."""
    assert len(text) < 255
    return byte(len(text)) + text


def stretched(length, pattern, tail=b""):
    """A string of `length` bytes, `pattern` repeated; as the last string of
    an input, `tail` replaces its last bytes."""
    return b"\xff" + struct.pack("<H", length) + byte(len(pattern)) + pattern + tail


def rest(text):
    """The last string: the bytes as they are (a leading 0xFF would read as
    the stretched form, so such a text is written stretched)."""
    return stretched(len(text), text) if text[:1] == b"\xff" else text


SEEDS = {
    "comments": {  # cursor, flags, line
        "code-then-comment": i16(0) + byte(0) + rest(b"x = 1   ' set x"),
        "rem-after-colon": i16(0) + byte(0) + rest(b"a = 1: rem note"),
        "rem-alone": i16(0) + byte(0) + rest(b"Rem"),
        "apostrophe-in-literal": i16(6) + byte(0) + rest(b'a = "it\'s" \' c'),
        "doubled-quote": i16(7) + byte(0) + rest(b'a = "x""y" \' c'),
        "cursor-on-closing-quote": i16(7) + byte(0) + rest(b'a = "b"'),
        "negative-cursor": i16(-1) + byte(0) + rest(b'"abc"'),
        "null-line": i16(1) + byte(1) + rest(b""),
        "null-cursor": i16(0) + byte(2) + rest(b'"x"'),
        **{f"full-{n}": i16(n) + byte(0) + stretched(n, b'a"', b" ' c") for n in FULL_LENGTHS},
        **{f"full-{n}-rem": i16(n // 2) + byte(0) + stretched(n, b"x ", b" rem c") for n in FULL_LENGTHS},
    },
    "statements": {  # flags, line
        "two": byte(0) + rest(b"a:b"),
        "spaces-between": byte(0) + rest(b"a : : b"),
        "comment-after-separator": byte(0) + rest(b"a : : 'c"),
        "rem-after-colon": byte(0) + rest(b"a:rem x"),
        "colon-in-literal": byte(0) + rest(b'x = "a:b": y = 2'),
        "unclosed-literal": byte(0) + rest(b'x = "a:b'),
        "tab-statement": byte(0) + rest(b"a:\t:b"),
        "blank": byte(0) + rest(b" : :  :"),
        **{f"full-{n}": byte(0) + stretched(n, b"a:") for n in FULL_LENGTHS},
        **{f"full-{n}-spaces": byte(0) + stretched(n, b"x : ", b" 'c") for n in FULL_LENGTHS},
    },
    "identifiers": {  # cursor, flags, line
        "two-names": i16(0) + byte(0) + rest(b"abc def"),
        "point-number": i16(0) + byte(0) + rest(b"  x = .5 "),
        "point-before-start": i16(3) + byte(0) + rest(b"x.5"),
        "type-suffix": i16(0) + byte(0) + rest(b"ab! = 1"),
        "ampersand": i16(3) + byte(0) + rest(b"a & &H1F"),
        "rem-token": i16(0) + byte(0) + rest(b"x: rem note"),
        "apostrophe": i16(0) + byte(0) + rest(b"ab'cd"),
        "literal": i16(0) + byte(0) + rest(b'a = "x""y" + z'),
        "name-then-quote": i16(0) + byte(0) + rest(b'a"b c"'),
        "negative-cursor": i16(-2) + byte(0) + rest(b"abc"),
        **{f"full-{n}": i16(0) + byte(0) + stretched(n, b"ab ") for n in FULL_LENGTHS},
        **{f"full-{n}-from-end": i16(n) + byte(0) + stretched(n, b"a.1!", b"z") for n in FULL_LENGTHS},
    },
    "tokens": {  # code, flags, token, line
        "folded": i16(97) + byte(0) + plain(b"FOO") + rest(b"x = foo"),
        "suffix": i16(65) + byte(0) + plain(b"x") + rest(b"x$ = 1"),
        "qualified": i16(192) + byte(0) + plain(b"Text") + rest(b"Text1.Text = 1"),
        "high-letters": i16(255) + byte(0) + plain(b"\xe9t\xe9") + rest(b"(\xc9T\xc9)"),
        "no-room": i16(256) + byte(0) + plain(b"abc") + rest(b"ab"),
        "in-literal": i16(-1) + byte(0) + plain(b"x") + rest(b'y = "x"'),
        "null-token": i16(0) + byte(1) + plain(b"") + rest(b"x"),
        **{f"full-{n}": i16(122) + byte(0) + stretched(n // 2, b"ab") + stretched(n, b"ab ") for n in FULL_LENGTHS},
    },
    "fields": {  # cursor, flags, delimiters, source
        "two": i16(0) + byte(0) + plain(b",") + rest(b"a,b"),
        "run-of-delimiters": i16(0) + byte(0) + plain(b",") + rest(b"a,,b,"),
        "all-delimiters": i16(2) + byte(0) + plain(b",") + rest(b",,,"),
        "two-delimiters": i16(0) + byte(0) + plain(b" ;") + rest(b"a b;c"),
        "zero-in-source": i16(0) + byte(0) + plain(b",") + rest(b"a\x00b,c"),
        "zero-delimiter": i16(0) + byte(0) + plain(b"\x00") + rest(b"a,b"),
        "beyond-the-end": i16(-1) + byte(0) + plain(b",") + rest(b"abc"),
        **{f"full-{n}": i16(0) + byte(0) + plain(b",;") + stretched(n, b"ab,;") for n in FULL_LENGTHS},
    },
    "characters": {  # flags, character, text
        "commas": byte(0) + plain(b",") + rest(b"a,b,c"),
        "case": byte(0) + plain(b"a") + rest(b"aAa"),
        "zero": byte(0) + plain(b"\x00") + rest(b"a\x00b\x00"),
        "empty-character": byte(0) + plain(b"") + rest(b"abc"),
        **{f"full-{n}": byte(0) + plain(b"a") + stretched(n, b"a") for n in FULL_LENGTHS},
        **{f"full-{n}-none": byte(0) + plain(b"z") + stretched(n, b"ab") for n in FULL_LENGTHS},
    },
    "tabs": {  # width, flags, text
        "width-4": i16(4) + byte(0) + rest(b"a\tb"),
        "width-0": i16(0) + byte(0) + rest(b"\t\t"),
        "no-tab": i16(8) + byte(0) + rest(b"ab"),
        "controls": i16(2) + byte(0) + rest(b"\r\n\t\x00"),
        "negative-width": i16(-1) + byte(0) + rest(b"a\t"),
        "null-width": i16(4) + byte(2) + rest(b"a\tb"),
        **{f"full-{n}": i16(1) + byte(0) + stretched(n, b"a\t") for n in FULL_LENGTHS},
        **{f"full-{n}-too-long": i16(2) + byte(0) + stretched(n, b"\t") for n in FULL_LENGTHS},
    },
    "paths": {  # flags, path
        "drive": byte(0) + rest(b"C:"),
        "root": byte(0) + rest(b"C:\\"),
        "directory": byte(0) + rest(b"C:\\DOS\\\\"),
        "slash": byte(0) + rest(b"C:\\DOS/"),
        "current-drive": byte(0) + rest(b"@"),
        "no-drive": byte(0) + rest(b"\\\\server"),
        **{f"full-{n}": byte(0) + stretched(n, b"c:\\dos") for n in FULL_LENGTHS},
        **{f"full-{n}-slash": byte(0) + stretched(n, b"\\") for n in FULL_LENGTHS},
    },
    "arrays": {  # start, count, lower, flags, elements, copy, wanted, elements...
        "middle": i16(1) + i16(3) + i16(1) + byte(0) + byte(3) + byte(9) + plain(b"b") + plain(b"a") + plain(b"b") + plain(b"c"),
        "case-counts": i16(1) + i16(3) + i16(1) + byte(0) + byte(3) + byte(9) + plain(b"B") + plain(b"a") + plain(b"b") + plain(b"c"),
        "negative-start": i16(-3) + i16(2) + i16(-3) + byte(0) + byte(4) + byte(1) + plain(b"x") + plain(b"") * 4,
        "crossing-zero": i16(-2) + i16(5) + i16(-2) + byte(0) + byte(5) + byte(4) + plain(b"x") + plain(b"") * 5,
        "past-the-top": i16(32766) + i16(5) + i16(32760) + byte(0) + byte(8) + byte(9) + plain(b"x") + plain(b"y") * 8,
        "outside": i16(100) + i16(3) + i16(1) + byte(0) + byte(2) + byte(0) + plain(b"a") + plain(b"b"),
        "empty-wanted": i16(0) + i16(2) + i16(0) + byte(1) + byte(2) + byte(0) + plain(b"") + plain(b""),
        **{f"full-{n}": i16(0) + i16(4) + i16(0) + byte(2) + byte(4) + byte(2) + stretched(n, b"ab")
           + plain(b"ab") + stretched(n - 1, b"ab") + plain(b"") + plain(b"") for n in FULL_LENGTHS},
    },
    "code_pages": {  # code page (0: 932, 1: 936, 2: 949, 3: 950, 4: UTF-8), character, token, line
        "shift-jis-path": byte(0) + b"\\" + plain("\u8868".encode("cp932")) + rest("C:\\\u8868\\".encode("cp932")),
        "shift-jis-name": byte(0) + b"e"
        + plain("\u30c6\u30b9\u30c8".encode("cp932")) + rest("\u30c6\u30b9\u30c8 = 1 ' \u30c6".encode("cp932")),
        "gbk-literal": byte(1) + b"\\" + plain("\u4e57".encode("gbk")) + rest('x = "\u4e57" & \u4e57x'.encode("gbk")),
        "unified-hangul": byte(2) + b"E" + plain("\ud55c\uae00".encode("cp949")) + rest("\ud55c\uae00 = \uac0b".encode("cp949")),
        "big5-path": byte(3) + b"\\" + plain("\u8a31\u529f".encode("cp950")) + rest("C:\\\u8a31\u529f\\".encode("cp950")),
        "utf-8": byte(4) + b"\xc3" + plain("\u00e9t\u00e9".encode()) + rest("\u00c9T\u00c9 = \u00e9t\u00e9.Text ' \u8868".encode()),
        "lone-lead": byte(0) + b"\x95" + plain(b"\x95") + rest("C:\\\u8868".encode("cp932")[:-1]),
        **{f"full-{n}": byte(n % 5) + b"\\" + plain(b"\x81\\") + stretched(n, b"\x81\\") for n in FULL_LENGTHS},
    },
    "frame": {  # changes
        "edges": i16(1) + i16(0) + i16(32767) + i16(1) + i16(-1) + i16(-32768),
        "full-turn": i16(-32768) * 2 + i16(12345) + i16(-12345),
    },
}


def document_seeds():
    """The document readers' seeds: small documents written by the tests'
    own generator, and the parts inside them."""
    import sys
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "documents"))
    import make_documents as documents
    module = documents.EXCEL_MODULES[1][2]
    listed = [("Module1", "Module1", True, 0), ("Sheet1", "Sheet1", False, 0x20)]
    return {
        "ovba": {"module": documents.compress(module), "literals": documents.compress(module[:300], True),
                 "stored": documents.compress(bytes(range(256)) * 16)},
        "dir_stream": {"two-modules": documents.dir_stream(listed, 1252), "cp932": documents.dir_stream(listed, 932)},
        "compound_file": {"xls": documents.xls(), "vba-project": documents.vba_project_bin(documents.EXCEL_MODULES[1:3])},
        "zip_package": {"xlsm": documents.xlsm(documents.vba_project_bin(documents.EXCEL_MODULES[1:2])),
                        "no-project": documents.xlsx_without_macros(),
                        "zip64": documents.xlsm_zip64(documents.vba_project_bin(documents.EXCEL_MODULES[1:2])),
                        "streamed": documents.xlsm_streamed(documents.vba_project_bin(documents.EXCEL_MODULES[1:2]))},
    }


def main():
    SEEDS.update(document_seeds())
    for target, seeds in SEEDS.items():
        folder = ROOT / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
