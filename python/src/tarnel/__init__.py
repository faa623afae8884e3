"""Tarnel: routines over Visual Basic source lines, from libtarnel.

VB source is bytes in a code page, so the routines take bytes (bytearray and
memoryview too) and give bytes back, None for the null string. A str is
refused with a TypeError unless the call names an encoding= (and errors=,
as str.encode() takes them), which then encodes the arguments, decodes the
results and reads the call's bytes in that codec's code page (cp932 and
shift_jis in 932, gbk in 936, cp949 and euc_kr in 949, cp950 and big5 in
950, utf-8 in 65001, a single-byte codec byte by byte); a codec whose bytes
the library cannot read as its characters is refused. Positions in and out
are those of the str when the text is a str, of the bytes when it is bytes.

A singular name takes one line (``strip_comment``, ``statements``,
``identifiers``); a plural one takes a whole buffer, every line of it, and
runs without the interpreter lock (``strip_comments``, ``statement_counts``,
``statements_of``, ``identifiers_of``, ``grep``); ``scan`` summarises files
and folders as ``tarnel scan --json`` does.

The routines' numbers are 16-bit: strings hold at most 65,535 bytes,
positions and widths are 0 to 65,535, codes and changes -32,768 to 32,767.
A value outside its range raises ValueError (a negative position, a string
too long) or OverflowError (beyond 16 bits); nothing wraps silently.

Each thread reads bytes as single-byte characters until it chooses a code
page: ``set_code_page(932)`` (Shift-JIS; also 936, 949, 950, 65001), or for
a block, ``with using_code_page(932):``. Then no routine splits a character.

>>> import tarnel
>>> tarnel.strip_comment(b"x = 1   ' set x")
b'x = 1'
>>> tarnel.statements(b"a = 1: b = 2 ' two")
[b'a = 1', b'b = 2']
"""

import contextlib as _contextlib
import importlib.machinery as _machinery
import os as _os

try:
    from . import _tarnel
except ImportError:
    # The source folder of the package (python/src/tarnel) holds no
    # extension; importing it by accident says so, not "circular import".
    _here = _os.path.dirname(_os.path.abspath(__file__))
    if not any(_os.path.exists(_os.path.join(_here, "_tarnel" + suffix))
               for suffix in _machinery.EXTENSION_SUFFIXES):
        raise ImportError(
            "tarnel: %s holds the package's Python files but no built extension (_tarnel), so it is not an "
            "importable package: it is the source folder, or a copy of it, that the import found first on "
            "sys.path. Install the package (pip install ./python) or use a build tree's "
            "(PYTHONPATH=build/python), and import it from another folder." % _here,
            name=__name__, path=__file__) from None
    raise
from ._tarnel import (  # noqa: F401
    CODE_PAGE_BIG5,
    CODE_PAGE_GBK,
    CODE_PAGE_SHIFT_JIS,
    CODE_PAGE_SINGLE_BYTE,
    CODE_PAGE_UNIFIED_HANGUL,
    CODE_PAGE_UTF8,
    MODULE_DESCRIPTION,
    MODULE_NAME,
    LongLineWarning,
    __version__,
    add_slash,
    code_page,
    count_char,
    disk_room,
    expand_tabs,
    fields,
    find_exact,
    grep,
    has_token,
    identifiers,
    identifiers_of,
    in_quotes,
    last_char,
    library_path,
    no_slash,
    scan,
    set_code_page,
    statement_count,
    statement_counts,
    statements,
    statements_of,
    strip_comment,
    strip_comments,
    swap_case,
    user_count,
    vba_modules,
    wep,
)



@_contextlib.contextmanager
def using_code_page(code_page):
    """The calling thread's code page is code_page (as set_code_page() takes
    it) inside the with block, and what it was before after it, however the
    block ends."""
    before = _tarnel.code_page()
    set_code_page(code_page)
    try:
        yield
    finally:
        set_code_page(before)


__all__ = [
    "CODE_PAGE_BIG5",
    "CODE_PAGE_GBK",
    "CODE_PAGE_SHIFT_JIS",
    "CODE_PAGE_SINGLE_BYTE",
    "CODE_PAGE_UNIFIED_HANGUL",
    "CODE_PAGE_UTF8",
    "MODULE_DESCRIPTION",
    "MODULE_NAME",
    "LongLineWarning",
    "add_slash",
    "code_page",
    "count_char",
    "disk_room",
    "expand_tabs",
    "fields",
    "find_exact",
    "grep",
    "has_token",
    "identifiers",
    "identifiers_of",
    "in_quotes",
    "last_char",
    "no_slash",
    "scan",
    "set_code_page",
    "statement_count",
    "statement_counts",
    "statements",
    "statements_of",
    "strip_comment",
    "strip_comments",
    "swap_case",
    "user_count",
    "vba_modules",
    "using_code_page",
    "wep",
]
