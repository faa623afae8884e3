// The case rows of tests/cases/*.inc, which the C++ tests, the DLL's tests
// and the Python package's tests run too: each row a macro call whose
// arguments are written in the words of tests/cases/case_macros.h. Read
// here as JavaScript values: CASE_BYTES(...) as a Uint8Array, CASE_NULL as
// null, the lists as arrays, true and false as booleans, the outcome words
// as "null", "same" and "new".
import fs from 'node:fs';
import path from 'node:path';
import { repository } from './support.mjs';

const CASES = process.env.TARNEL_CASES_DIR ?? path.join(repository, 'tests', 'cases');

const TOKENS = /\s+|\/\*[\s\S]*?\*\/|\/\/[^\n]*|"(?:[^"\\\n]|\\.)*"|[A-Za-z_][A-Za-z_0-9]*|-?[0-9]+|[(),]/gy;
const ESCAPES = { n: 10, t: 9, r: 13, a: 7, b: 8, f: 12, v: 11, '\\': 92, "'": 39, '"': 34, '?': 63 };
const OUTCOMES = { CASE_NULL_RESULT: 'null', CASE_SAME_STRING: 'same', CASE_NEW_STRING: 'new' };

// The bytes of a C string literal (read as Latin-1 text, a byte a
// character): hexadecimal escapes take every hex digit that follows, octal
// ones up to three digits.
function literal(token) {
  const body = token.slice(1, -1);
  const out = [];
  for (let at = 0; at < body.length;) {
    if (body[at] !== '\\') {
      out.push(body.charCodeAt(at));
      at += 1;
      continue;
    }
    const escaped = body[at + 1];
    if (escaped === 'x') {
      const digits = /^[0-9a-fA-F]+/.exec(body.slice(at + 2))[0];
      out.push(parseInt(digits, 16) & 0xFF);
      at += 2 + digits.length;
    } else if (/[0-7]/.test(escaped)) {
      const digits = /^[0-7]{1,3}/.exec(body.slice(at + 1))[0];
      out.push(parseInt(digits, 8) & 0xFF);
      at += 1 + digits.length;
    } else {
      if (!(escaped in ESCAPES)) throw new Error(`case row: unknown escape \\${escaped}`);
      out.push(ESCAPES[escaped]);
      at += 2;
    }
  }
  return Uint8Array.from(out);
}

class Reader {
  constructor(text) {
    this.tokens = [];
    TOKENS.lastIndex = 0;
    for (let match; TOKENS.lastIndex < text.length && (match = TOKENS.exec(text)) !== null;) {
      const token = match[0];
      if (!/^\s/.test(token) && !token.startsWith('/*') && !token.startsWith('//')) this.tokens.push(token);
    }
    if (TOKENS.lastIndex < text.length) throw new Error(`case row: cannot read from ${text.slice(TOKENS.lastIndex, 40)}`);
    this.at = 0;
  }

  take(expected) {
    const token = this.tokens[this.at];
    if (expected !== undefined && token !== expected) throw new Error(`case row: ${token} where ${expected} belongs`);
    this.at += 1;
    return token;
  }

  peek() {
    return this.at < this.tokens.length ? this.tokens[this.at] : null;
  }

  arguments() {
    this.take('(');
    const values = [];
    while (this.peek() !== ')') {
      values.push(this.value());
      if (this.peek() === ',') this.take();
    }
    this.take(')');
    return values;
  }

  value() {
    const token = this.take();
    if (token.startsWith('"')) {
      let bytes = literal(token);
      while (this.peek() !== null && this.peek().startsWith('"')) {
        const more = literal(this.take());
        const joined = new Uint8Array(bytes.length + more.length);
        joined.set(bytes);
        joined.set(more, bytes.length);
        bytes = joined;
      }
      return bytes;
    }
    if (/^-?[0-9]+$/.test(token)) return Number(token);
    if (token in OUTCOMES) return OUTCOMES[token];
    if (token === 'true' || token === 'false') return token === 'true';
    if (token === 'CASE_NULL') return null;
    if (token === 'CASE_NO_ITEMS' || token === 'CASE_NO_INDEXES') return [];
    if (token === 'CASE_BYTES') return this.arguments()[0];
    if (token === 'CASE_SPACES') return new Uint8Array(this.arguments()[0]).fill(0x20);
    if (token === 'CASE_ITEMS' || token === 'CASE_INDEXES') return this.arguments();
    throw new Error(`case row: unknown word ${token}`);
  }
}

// The rows of tests/cases/<name>.inc, each an array of its arguments;
// `row` names the macro when the file holds rows of more than one.
export function readCases(name, row) {
  const reader = new Reader(fs.readFileSync(path.join(CASES, `${name}.inc`), 'latin1'));
  const rows = [];
  while (reader.peek() !== null) {
    const macro = reader.take();
    const values = reader.arguments();
    if (row === undefined || macro === row) rows.push(values);
  }
  if (rows.length === 0) throw new Error(`${name}.inc holds no case`);
  return rows;
}
