"""Bad input gives a clear exception, never a crash or a silent wrap."""

import array
import mmap

import pytest

import tarnel

PER_LINE_CALLS = [
    lambda s: tarnel.strip_comment(s),
    lambda s: tarnel.in_quotes(s, 1),
    lambda s: tarnel.statement_count(s),
    lambda s: tarnel.statements(s),
    lambda s: tarnel.identifiers(s),
    lambda s: tarnel.has_token(s, b"x"),
    lambda s: tarnel.has_token(b"x", s),
    lambda s: tarnel.fields(s, b","),
    lambda s: tarnel.fields(b"a,b", s),
    lambda s: tarnel.expand_tabs(s, 4),
    lambda s: tarnel.count_char(s, b"a"),
    lambda s: tarnel.last_char(s, b"a"),
    lambda s: tarnel.count_char(b"a", s),
    lambda s: tarnel.add_slash(s),
    lambda s: tarnel.no_slash(s),
    lambda s: tarnel.disk_room(s),
    lambda s: tarnel.find_exact([b"a"], s),
    lambda s: tarnel.find_exact([s], b"a"),
]
WHOLE_BUFFER_CALLS = [
    lambda s: tarnel.strip_comments(s),
    lambda s: tarnel.statement_counts(s),
    lambda s: tarnel.statements_of(s),
    lambda s: tarnel.identifiers_of(s),
    lambda s: tarnel.grep(s, b"x"),
    lambda s: tarnel.grep(b"x", s),
]


@pytest.mark.parametrize("call", PER_LINE_CALLS + WHOLE_BUFFER_CALLS)
def test_a_str_is_refused_with_the_advice_to_encode(call):
    with pytest.raises(TypeError, match=r"not str: VB source is bytes in a code page, so encode it"):
        call("x = 1")


@pytest.mark.parametrize("call", PER_LINE_CALLS + WHOLE_BUFFER_CALLS)
@pytest.mark.parametrize("thing", [1.5, [b"x"], {}, object()])
def test_a_value_that_is_no_buffer_is_refused(call, thing):
    with pytest.raises(TypeError, match="must be bytes, bytearray or memoryview"):
        call(thing)


@pytest.mark.parametrize("call", WHOLE_BUFFER_CALLS)
def test_none_is_no_buffer_for_a_whole_buffer_call(call):
    with pytest.raises(TypeError, match="must be bytes, bytearray or memoryview, not NoneType"):
        call(None)


@pytest.mark.parametrize("call", PER_LINE_CALLS)
def test_a_line_longer_than_a_host_string_is_refused(call):
    with pytest.raises(ValueError, match="holds 70,000 bytes; the routines take strings of at most 65,535"):
        call(b"x" * 70000)
    call(b"x" * 65534 + b"\\")  # the longest string is taken


@pytest.mark.parametrize("call", PER_LINE_CALLS + WHOLE_BUFFER_CALLS)
def test_a_released_memoryview_is_refused(call):
    view = memoryview(b"x = 1")
    view.release()
    with pytest.raises(ValueError, match="released"):
        call(view)


@pytest.mark.parametrize("call", PER_LINE_CALLS + WHOLE_BUFFER_CALLS)
def test_a_closed_mmap_is_refused(call):
    mapped = mmap.mmap(-1, 16)
    mapped.close()
    with pytest.raises(ValueError, match="closed"):
        call(mapped)


def test_an_int_is_no_string():
    with pytest.raises(TypeError, match="line must be bytes, bytearray or memoryview .*not int"):
        tarnel.strip_comment(1)


def test_a_buffer_that_is_not_contiguous_is_refused():
    with pytest.raises(BufferError):
        tarnel.strip_comment(memoryview(b"abcdef")[::2])


def test_any_contiguous_buffer_counts_as_its_bytes():
    assert tarnel.strip_comment(array.array("b", b"x ' y")) == b"x"
    mapped = mmap.mmap(-1, 5)
    mapped.write(b"a:b:c")
    assert tarnel.statement_counts(mapped) == [3]


SIXTEEN_BIT = [
    (lambda v: tarnel.in_quotes(b'"abc"', v), "position", 0, 65535),
    (lambda v: tarnel.expand_tabs(b"\t", v), "width", 0, 65535),
    (lambda v: tarnel.swap_case(v), "byte", -32768, 32767),
    (lambda v: tarnel.swap_case(byte=v), "byte", -32768, 32767),
    (lambda v: tarnel.find_exact([b"a"], b"a", v), "start", 0, 32767),
    (lambda v: tarnel.find_exact([b"a"], b"a", 0, v), "count", 0, 32767),
    (lambda v: tarnel.wep(v), "exit_code", -32768, 32767),
    (lambda v: tarnel.count_char(b"a", v), "char", 0, 255),
]


@pytest.mark.parametrize("call,name,lowest,highest", SIXTEEN_BIT)
def test_a_value_outside_its_range_is_refused_never_wrapped(call, name, lowest, highest):
    call(lowest)
    call(highest)
    error = ValueError if lowest == 0 else OverflowError
    with pytest.raises(error, match=name + " must be"):
        call(lowest - 1)
    with pytest.raises(OverflowError, match=name + " must be"):
        call(highest + 1)
    with pytest.raises(OverflowError):
        call(2**70)
    with pytest.raises(TypeError):
        call(1.0)


def test_user_count_refuses_a_change_beyond_16_bits_before_it_changes_anything():
    with pytest.raises(OverflowError, match="change must be -32,768 to 32,767"):
        tarnel.user_count(32768)
    with pytest.raises(OverflowError):
        tarnel.user_count(-32769)


def test_results_that_do_not_fit_a_string_are_an_overflow_error():
    with pytest.raises(OverflowError, match="more than 65,535 bytes"):
        tarnel.expand_tabs(b"\t\t", 40000)
    with pytest.raises(OverflowError, match="65,535 bytes"):
        tarnel.add_slash(b"x" * 65535)
    assert tarnel.add_slash(b"x" * 65534 + b"\\") == b"x" * 65534 + b"\\"


def test_find_exact_refuses_a_run_beyond_index_32767():
    lines = [b"a"] * 40000
    assert tarnel.find_exact(lines, b"a", 32767, 1) == 32767
    with pytest.raises(OverflowError, match="0 to 32,767"):
        tarnel.find_exact(lines, b"b", 32000)
    with pytest.raises(TypeError, match="sequence of bytes"):
        tarnel.find_exact(b"abc", b"a")


def test_a_bad_encoding_is_refused():
    with pytest.raises(LookupError):
        tarnel.strip_comment("x", encoding="no-such-code-page")
    with pytest.raises(UnicodeEncodeError):
        tarnel.strip_comment("x = '日本'", encoding="cp1252")
    with pytest.raises(TypeError, match="encoding must be a str"):
        tarnel.strip_comment("x", encoding=1252)
