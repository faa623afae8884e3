// Bad input is a clear TypeError or RangeError, never a crash or a value
// that wraps silently.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bytes, tarnel } from './support.mjs';

const x = bytes('x');

const PER_LINE_CALLS = {
  stripComment: (s) => tarnel.stripComment(s),
  inQuotes: (s) => tarnel.inQuotes(s, 1),
  statementCount: (s) => tarnel.statementCount(s),
  statements: (s) => tarnel.statements(s),
  identifiers: (s) => tarnel.identifiers(s),
  'hasToken (line)': (s) => tarnel.hasToken(s, x),
  'hasToken (word)': (s) => tarnel.hasToken(x, s),
  'fields (text)': (s) => tarnel.fields(s, bytes(',')),
  'fields (delimiters)': (s) => tarnel.fields(bytes('a,b'), s),
  expandTabs: (s) => tarnel.expandTabs(s, 4),
  countChar: (s) => tarnel.countChar(s, bytes('a')),
  lastChar: (s) => tarnel.lastChar(s, bytes('a')),
  'countChar (char)': (s) => tarnel.countChar(bytes('a'), s),
  addSlash: (s) => tarnel.addSlash(s),
  noSlash: (s) => tarnel.noSlash(s),
  diskRoom: (s) => tarnel.diskRoom(s),
  'findExact (text)': (s) => tarnel.findExact([bytes('a')], s),
  'findExact (lines)': (s) => tarnel.findExact([s], bytes('a')),
};
const WHOLE_BUFFER_CALLS = {
  stripComments: (s) => tarnel.stripComments(s),
  statementCounts: (s) => tarnel.statementCounts(s),
  statementsOf: (s) => tarnel.statementsOf(s),
  identifiersOf: (s) => tarnel.identifiersOf(s),
  'grep (data)': (s) => tarnel.grep(s, x),
  'grep (word)': (s) => tarnel.grep(x, s),
  scan: (s) => tarnel.scan(s),
};
const ALL = { ...PER_LINE_CALLS, ...WHOLE_BUFFER_CALLS };

test('a string without an encoding is refused with the advice to encode it', () => {
  for (const [name, call] of Object.entries(ALL)) {
    assert.throws(() => call('x = 1'), {
      name: 'TypeError',
      message: /must be a Uint8Array, not a string: VB source is bytes in a code page, so encode it/,
    }, name);
  }
});

test('a value that holds no bytes is refused', () => {
  for (const [name, call] of Object.entries(ALL)) {
    for (const thing of [1.5, [0x78], {}, true, Symbol('s'), () => 0]) {
      if (name === 'countChar (char)' && typeof thing === 'number') continue; // a byte value, below
      assert.throws(() => call(thing), { name: 'TypeError', message: /must be a Uint8Array/ }, `${name}: ${String(thing)}`);
    }
  }
});

test('null and undefined are the null string to a per-line call, and no buffer to a whole-buffer one', () => {
  for (const call of Object.values(PER_LINE_CALLS)) {
    if (call === PER_LINE_CALLS['findExact (lines)']) continue;
    call(null);
    call(undefined);
  }
  assert.throws(() => tarnel.findExact([null], x), { name: 'TypeError', message: /each of lines must be a Uint8Array, not null/ });
  for (const [name, call] of Object.entries(WHOLE_BUFFER_CALLS)) {
    assert.throws(() => call(null), { name: 'TypeError', message: /must be a Uint8Array, not null/ }, name);
    assert.throws(() => call(undefined), { name: 'TypeError', message: /not undefined/ }, name);
  }
});

test('a string longer than a host string holds is refused; the longest is taken', () => {
  for (const [name, call] of Object.entries(PER_LINE_CALLS)) {
    assert.throws(() => call(new Uint8Array(70000).fill(0x78)), {
      name: 'RangeError',
      message: /holds 70,000 bytes; the routines take strings of at most 65,535/,
    }, name);
    const longest = new Uint8Array(65535).fill(0x78);
    longest[65534] = 0x5C;
    call(longest);
  }
  // Counted after encoding: 40,000 characters of two bytes each.
  assert.throws(() => tarnel.stripComment('é'.repeat(40000), { encoding: 'utf-8' }), /holds 80,000 bytes/);
  assert.throws(() => tarnel.grep(x, new Uint8Array(65536)), { name: 'RangeError', message: /word holds 65,536 bytes/ });
});

test('a whole buffer takes lines of any length', () => {
  assert.equal(tarnel.statementCounts(new Uint8Array(70000).fill(0x3A), { onLongLines() {} }).length, 1);
});

// Each row: a call with one 16-bit value, its name, lowest and highest.
const SIXTEEN_BIT = [
  [(v) => tarnel.inQuotes(bytes('"abc"'), v), 'position', 0, 65535],
  [(v) => tarnel.expandTabs(bytes('\t'), v), 'width', 0, 65535],
  [(v) => tarnel.swapCase(v), 'byte', -32768, 32767],
  [(v) => tarnel.findExact([bytes('a')], bytes('a'), v), 'start', 0, 32767],
  [(v) => tarnel.findExact([bytes('a')], bytes('a'), 0, v), 'count', 0, 32767],
  [(v) => tarnel.wep(v), 'exitCode', -32768, 32767],
  [(v) => tarnel.countChar(bytes('a'), v), 'char', 0, 255],
  [(v) => tarnel.scan(bytes('a'), { top: v }), 'top', 0, 100000],
];

test('a number outside its range is a RangeError, never wrapped; a number of the wrong kind a TypeError', () => {
  for (const [call, name, lowest, highest] of SIXTEEN_BIT) {
    call(lowest);
    call(highest);
    call(BigInt(highest));
    assert.throws(() => call(lowest - 1), { name: 'RangeError', message: new RegExp(`^${name} must be`) }, name);
    assert.throws(() => call(highest + 1), { name: 'RangeError', message: new RegExp(`^${name} must be`) }, name);
    assert.throws(() => call(2n ** 70n), RangeError, name);
    assert.throws(() => call(2 ** 70), RangeError, name);
    for (const wrong of [1.5, NaN, Infinity, '1', null]) {
      // null: no limit for count, the default for top, the null string for char.
      if (wrong === null && ['count', 'top', 'char'].includes(name)) continue;
      assert.throws(() => call(wrong), TypeError, `${name}: ${wrong}`);
    }
  }
  assert.throws(() => tarnel.inQuotes(bytes('"a"'), -1), { name: 'RangeError', message: /not negative/ });
});

test('userCount refuses a change beyond 16 bits before it changes anything', () => {
  const before = tarnel.userCount(0);
  assert.throws(() => tarnel.userCount(32768), { name: 'RangeError', message: /change must be -32,768 to 32,767/ });
  assert.throws(() => tarnel.userCount(-32769), RangeError);
  assert.equal(tarnel.userCount(0), before);
});

test('results that do not fit a string are a RangeError', () => {
  assert.throws(() => tarnel.expandTabs(bytes('\t\t'), 40000), { name: 'RangeError', message: /more than 65,535 bytes/ });
  assert.throws(() => tarnel.addSlash(new Uint8Array(65535).fill(0x78)), { name: 'RangeError', message: /65,535 bytes/ });
  const slashed = new Uint8Array(65535).fill(0x78);
  slashed[65534] = 0x5C;
  assert.deepEqual(tarnel.addSlash(slashed), slashed);
});

test('findExact refuses a run beyond index 32,767, and lines that are no array', () => {
  const lines = Array(40000).fill(bytes('a'));
  assert.equal(tarnel.findExact(lines, bytes('a'), 32767, 1), 32767);
  assert.throws(() => tarnel.findExact(lines, bytes('b'), 32000), { name: 'RangeError', message: /0 to 32,767/ });
  assert.throws(() => tarnel.findExact(bytes('abc'), bytes('a')), { name: 'TypeError', message: /array of Uint8Arrays/ });
});

test('a bad encoding is refused', () => {
  assert.throws(() => tarnel.stripComment('x', { encoding: 'no-such-code-page' }), {
    name: 'RangeError', message: /no encoding is called "no-such-code-page"/,
  });
  assert.throws(() => tarnel.stripComment("x = '日本'", { encoding: 'windows-1252' }), {
    name: 'RangeError', message: /U\+65E5 at index 5 has no form in windows-1252/,
  });
  assert.throws(() => tarnel.stripComment('x', { encoding: 1252 }), { name: 'TypeError', message: /encoding must be a string/ });
  // Bytes that are no text of the encoding cannot come back as a string.
  assert.throws(() => tarnel.stripComment(Uint8Array.of(0x78, 0xFF), { encoding: 'utf-8' }), TypeError);
});

test('setCodePage refuses a number the library does not take, and keeps the one before', () => {
  for (const refused of [1, 437, 1251.5, -1, 2 ** 33]) {
    assert.throws(() => tarnel.setCodePage(refused), refused === 1251.5 ? TypeError : RangeError, String(refused));
  }
  assert.equal(tarnel.codePage(), 0);
});
