#!/usr/bin/env python3
"""A host written in Python with ctypes callbacks, from the C header alone.

Strings live in Python: a HostString is the address of a small C struct this
host allocates (length, then a pointer to its bytes with a zero behind them).
"""
import ctypes
import sys

library = ctypes.CDLL(sys.argv[1])

c_u8p = ctypes.POINTER(ctypes.c_uint8)


class StringVar(ctypes.Structure):
    _fields_ = [("length", ctypes.c_uint16), ("bytes", c_u8p)]


HostString = ctypes.c_void_p
LEN = ctypes.CFUNCTYPE(ctypes.c_uint16, ctypes.c_void_p, HostString)
BYTES = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, HostString, ctypes.POINTER(ctypes.c_uint16))
MAKE_TEMP = ctypes.CFUNCTYPE(HostString, ctypes.c_void_p, c_u8p, ctypes.c_uint16)
ELEMENT = ctypes.CFUNCTYPE(HostString, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int16,
                           ctypes.POINTER(ctypes.c_int16))
ASSIGN = ctypes.CFUNCTYPE(ctypes.c_int16, ctypes.c_void_p, ctypes.POINTER(HostString), c_u8p,
                          ctypes.c_uint16)


class Services(ctypes.Structure):
    _fields_ = [("context", ctypes.c_void_p), ("HostStrLen", LEN), ("HostStrBytes", BYTES),
                ("HostStrCStr", BYTES), ("HostStrMakeTemp", MAKE_TEMP),
                ("HostArrayElement", ELEMENT), ("HostStrAssign", ASSIGN)]


class PythonHost:
    def __init__(self):
        self.keep = {}  # address -> (StringVar, buffer): keeps them alive
        self.empty = (ctypes.c_uint8 * 1)(0)
        self.temporaries = []

    def new(self, data: bytes) -> int:
        buffer = (ctypes.c_uint8 * (len(data) + 1)).from_buffer_copy(data + b"\0")
        var = StringVar(len(data), ctypes.cast(buffer, c_u8p))
        address = ctypes.addressof(var)
        self.keep[address] = (var, buffer)
        return address

    def text(self, handle) -> bytes:
        var = self.keep[handle][0]
        return ctypes.string_at(var.bytes, var.length)

    def str_len(self, _context, handle):
        return self.keep[handle][0].length if handle else 0

    def str_bytes(self, _context, handle, length):
        if not handle:
            length[0] = 0
            return ctypes.addressof(self.empty)
        var = self.keep[handle][0]
        length[0] = var.length
        return ctypes.cast(var.bytes, ctypes.c_void_p).value

    def make_temp(self, _context, data, length):
        content = ctypes.string_at(data, length) if data else b"\0" * length
        handle = self.new(content)
        self.temporaries.append(handle)
        return handle

    def element(self, _context, _array, _count, _indexes):
        return None

    def assign(self, _context, _variable, _data, _length):
        return -1


host = PythonHost()
services = Services(None, LEN(host.str_len), BYTES(host.str_bytes), BYTES(host.str_bytes),
                    MAKE_TEMP(host.make_temp), ELEMENT(host.element), ASSIGN(host.assign))

library.tarnel_set_thread_host.argtypes = [ctypes.POINTER(Services)]
library.NOCOMMENT.restype = HostString
library.NOCOMMENT.argtypes = [HostString]
library.INQUOTES.restype = ctypes.c_int16
library.INQUOTES.argtypes = [ctypes.POINTER(ctypes.c_int16), HostString]
library.tarnel_module_description.restype = ctypes.c_char_p

passed = failed = 0


def check(condition, what):
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print("FAILED:", what)


check(library.tarnel_set_thread_host(ctypes.byref(services)) == 1, "services installed")
check(library.tarnel_module_description() == b"TARNEL 3.0 Support Library", "description")

for line, expected in [(b"x = 1   ' set x", b"x = 1"), (b"a = 1: rem note", b"a = 1:"),
                       (b"s = \"it's\"", b"s = \"it's\""), (b"REM note", b""),
                       (b"' all comment", None), (b"", None), (b"caf\xe9 = 1 ' \xe9t\xe9", b"caf\xe9 = 1")]:
    result = library.NOCOMMENT(host.new(line))
    got = None if result is None else host.text(result)
    check(got == expected, f"NOCOMMENT {line!r} gave {got!r}")

line = host.new(b'a = "b"')
for cursor, expected in [(0, 0), (1, 0), (5, 0), (6, -1), (7, -1), (8, 0), (-1, 0)]:
    value = ctypes.c_int16(cursor)
    check(library.INQUOTES(ctypes.byref(value), line) == expected and value.value == cursor,
          f"INQUOTES at {cursor}")

library.tarnel_set_thread_host(None)
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
