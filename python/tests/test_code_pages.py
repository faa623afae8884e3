"""The thread's code page: single-byte by default, chosen by the caller, one
per thread, and never splitting a character once chosen. Every multi-byte
string here is made from code points with Python's codecs."""

import ctypes
import threading

import pytest

import tarnel

# 表 in Shift-JIS is 95 5C: its second byte is a backslash. テスト is
# 83 65 83 58 83 67: its second bytes are the letters e, X and g.
HYO = "表".encode("cp932")
TESUTO = "テスト".encode("cp932")
PATH = b"C:\\" + HYO


def test_the_characters_hold_the_bytes_the_cases_are_about():
    assert HYO[1:] == b"\\" and TESUTO[1::2] == b"eXg"


# Each row: a call, its answer byte by byte (the default), its answer under 932.
ROWS = [
    ("no_slash", lambda: tarnel.no_slash(PATH), b"C:\\\x95", PATH),
    ("add_slash", lambda: tarnel.add_slash(PATH), PATH, PATH + b"\\"),
    ("no_slash of a real separator", lambda: tarnel.no_slash(PATH + b"\\"), PATH, PATH),
    ("identifiers", lambda: [token for token, _ in tarnel.identifiers(b"Dim " + TESUTO + b" As String")],
     [b"Dim", b"e", b"X", b"g", b"As", b"String"], [b"Dim", TESUTO, b"As", b"String"]),
    ("identifiers_of", lambda: tarnel.identifiers_of(TESUTO + b" = 1\r\n"),
     [[(b"e", 2), (b"X", 4), (b"g", 6), (b"1", 10)]], [[(TESUTO, 1), (b"1", 10)]]),
    # X behind the backslash of 表 is a token only byte by byte.
    ("has_token", lambda: tarnel.has_token(HYO + b"X = 1", b"x"), True, False),
    ("has_token of a whole name", lambda: tarnel.has_token(b"Dim " + TESUTO, TESUTO), True, True),
    ("has_token of a second byte", lambda: tarnel.has_token(b"a " + TESUTO, b"g"), False, False),
    ("grep", lambda: tarnel.grep(b"y = 2\n" + HYO + b"X = 1\nx = 3\n", b"x"), [2, 3], [3]),
    ("count_char", lambda: tarnel.count_char(PATH + b"\\x", b"\\"), 3, 2),
    ("count_char of a letter", lambda: tarnel.count_char(TESUTO + b"e", b"e"), 2, 1),
    ("last_char", lambda: tarnel.last_char(PATH, b"\\"), 5, 3),
    ("fields", lambda: list(tarnel.fields(PATH + b"\\x", b"\\")), [b"C:", b"\x95", b"x"], [b"C:", HYO, b"x"]),
    ("fields of a letter", lambda: list(tarnel.fields(b"a" + TESUTO + b"Xb", b"X")), [b"a\x83e\x83", b"\x83g", b"b"],
     [b"a" + TESUTO, b"b"]),
    ("last_char of a byte value", lambda: tarnel.last_char(b"X" + TESUTO, ord("X")), 5, 1),
]


@pytest.mark.parametrize("name, call, byte_by_byte, under_932", ROWS, ids=[row[0] for row in ROWS])
def test_shift_jis_characters_are_never_split_once_the_thread_chooses_932(name, call, byte_by_byte, under_932):
    assert tarnel.code_page() == 0
    assert call() == byte_by_byte
    with tarnel.using_code_page(tarnel.CODE_PAGE_SHIFT_JIS):
        assert tarnel.code_page() == 932
        assert call() == under_932
    assert call() == byte_by_byte


def test_the_code_page_stays_set_until_the_thread_changes_it():
    try:
        tarnel.set_code_page(932)
        assert tarnel.code_page() == 932
        assert tarnel.no_slash(PATH) == PATH and tarnel.last_char(PATH, b"\\") == 3
        tarnel.set_code_page(1252)  # a single-byte code page of Windows
        assert tarnel.code_page() == 1252
        assert tarnel.no_slash(PATH) == b"C:\\\x95"
    finally:
        tarnel.set_code_page(0)


def test_each_thread_has_its_own_code_page():
    chosen = threading.Event()
    answered = threading.Event()
    seen = {}

    def other():
        chosen.wait()
        seen["code_page"] = tarnel.code_page()
        seen["no_slash"] = tarnel.no_slash(PATH)
        seen["ids"] = tarnel.identifiers_of(TESUTO)
        tarnel.set_code_page(950)
        answered.set()

    thread = threading.Thread(target=other)
    thread.start()
    try:
        tarnel.set_code_page(932)
        chosen.set()
        answered.wait()
        thread.join()
        assert seen == {"code_page": 0, "no_slash": b"C:\\\x95", "ids": [[(b"e", 2), (b"X", 4), (b"g", 6)]]}
        # The other thread's 950 did not reach this one.
        assert tarnel.code_page() == 932 and tarnel.identifiers_of(TESUTO) == [[(TESUTO, 1)]]
    finally:
        tarnel.set_code_page(0)


@pytest.mark.parametrize("number", [1, 437, 1234, 1259, 65000, 65002, -1, 2**32, 2**32 + 932, 2**70])
def test_a_number_the_library_refuses_is_a_value_error_and_changes_nothing(number):
    with tarnel.using_code_page(936):
        with pytest.raises(ValueError, match="no code page"):
            tarnel.set_code_page(number)
        assert tarnel.code_page() == 936
    assert tarnel.code_page() == 0


@pytest.mark.parametrize("thing", ["932", 932.0, None])
def test_a_code_page_is_an_int(thing):
    with pytest.raises(TypeError):
        tarnel.set_code_page(thing)
    assert tarnel.code_page() == 0


def test_the_block_puts_the_code_page_back_however_it_ends():
    with pytest.raises(KeyError):
        with tarnel.using_code_page(65001):
            raise KeyError("out")
    assert tarnel.code_page() == 0
    with tarnel.using_code_page(932):
        with tarnel.using_code_page(0):
            assert tarnel.no_slash(PATH) == b"C:\\\x95"
        assert tarnel.code_page() == 932 and tarnel.no_slash(PATH) == PATH


def test_a_code_page_set_by_other_code_on_the_thread_is_put_back():
    # Code that drives the same library through ctypes keeps its code page,
    # and the package's calls keep the package's.
    library = ctypes.CDLL(tarnel.library_path)
    library.tarnel_code_page.restype = ctypes.c_uint32
    library.tarnel_set_code_page.argtypes = [ctypes.c_uint32]
    assert library.tarnel_code_page() == 0
    assert library.tarnel_set_code_page(950) == 1
    try:
        assert tarnel.no_slash(PATH) == b"C:\\\x95"  # the package's own: single-byte
        assert library.tarnel_code_page() == 950
        with tarnel.using_code_page(932):
            assert tarnel.identifiers_of(TESUTO) == [[(TESUTO, 1)]]
            assert library.tarnel_code_page() == 950
    finally:
        library.tarnel_set_code_page(0)
    with tarnel.using_code_page(932):
        assert tarnel.no_slash(PATH) == PATH
        assert library.tarnel_code_page() == 0
