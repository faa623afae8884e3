"""The case rows of tests/cases/*.inc, which the C++ tests and the DLL's tests
run too: each row a macro call whose arguments are written in the words of
tests/cases/case_macros.h. Read here as Python values: CASE_BYTES(...) as
bytes, CASE_NULL as None, the lists as lists, true and false as booleans, the
outcome words as "null", "same" and "new"."""

import os
import pathlib
import re

from conftest import REPOSITORY

CASES = pathlib.Path(os.environ.get("TARNEL_CASES_DIR", REPOSITORY / "tests" / "cases"))

_TOKENS = re.compile(
    rb'\s+|/\*.*?\*/|//[^\n]*|"(?:[^"\\\n]|\\.)*"|[A-Za-z_][A-Za-z_0-9]*|-?[0-9]+|[(),]', re.S)
_ESCAPES = {b"n": 10, b"t": 9, b"r": 13, b"a": 7, b"b": 8, b"f": 12, b"v": 11, b"\\": 92, b"'": 39, b'"': 34,
            b"?": 63}
_OUTCOMES = {b"CASE_NULL_RESULT": "null", b"CASE_SAME_STRING": "same", b"CASE_NEW_STRING": "new"}


def _literal(token):
    """The bytes of a C string literal: hexadecimal escapes take every hex
    digit that follows, octal ones up to three digits."""
    body, out, at = token[1:-1], bytearray(), 0
    while at < len(body):
        if body[at : at + 1] != b"\\":
            out += body[at : at + 1]
            at += 1
            continue
        escaped = body[at + 1 : at + 2]
        if escaped == b"x":
            digits = re.match(rb"[0-9a-fA-F]+", body[at + 2 :]).group(0)
            out.append(int(digits, 16) & 0xFF)
            at += 2 + len(digits)
        elif escaped.isdigit():
            digits = re.match(rb"[0-7]{1,3}", body[at + 1 :]).group(0)
            out.append(int(digits, 8) & 0xFF)
            at += 1 + len(digits)
        else:
            out.append(_ESCAPES[escaped])
            at += 2
    return bytes(out)


class _Reader:
    def __init__(self, text):
        self.tokens = [m.group(0) for m in _TOKENS.finditer(text)
                       if not m.group(0).isspace() and not m.group(0).startswith((b"/*", b"//"))]
        self.at = 0

    def take(self, expected=None):
        token = self.tokens[self.at]
        if expected is not None and token != expected:
            raise ValueError("case row: %r where %r belongs" % (token, expected))
        self.at += 1
        return token

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else None

    def arguments(self):
        self.take(b"(")
        values = []
        while self.peek() != b")":
            values.append(self.value())
            if self.peek() == b",":
                self.take()
        self.take(b")")
        return values

    def value(self):
        token = self.take()
        if token.startswith(b'"'):
            text = _literal(token)
            while self.peek() is not None and self.peek().startswith(b'"'):
                text += _literal(self.take())
            return text
        if re.fullmatch(rb"-?[0-9]+", token):
            return int(token)
        if token in _OUTCOMES:
            return _OUTCOMES[token]
        if token in (b"true", b"false"):
            return token == b"true"
        if token == b"CASE_NULL":
            return None
        if token in (b"CASE_NO_ITEMS", b"CASE_NO_INDEXES"):
            return []
        if token == b"CASE_BYTES":
            (text,) = self.arguments()
            return text
        if token == b"CASE_SPACES":
            (count,) = self.arguments()
            return b" " * count
        if token in (b"CASE_ITEMS", b"CASE_INDEXES"):
            return self.arguments()
        raise ValueError("case row: unknown word %r" % token)


def read_cases(name, row=None):
    """The rows of tests/cases/<name>.inc, each a list of its arguments;
    `row` names the macro when the file holds rows of more than one."""
    reader = _Reader((CASES / (name + ".inc")).read_bytes())
    rows = []
    while reader.peek() is not None:
        macro = reader.take()
        arguments = reader.arguments()
        if row is None or macro == row.encode():
            rows.append(arguments)
    assert rows, "%s.inc holds no case" % name
    return rows
