// Strings through an encoding, positions in the string's own units, and the
// code page that keeps characters of two bytes whole.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bytes, latin1, tarnel } from './support.mjs';

const cp1252 = { encoding: 'windows-1252' };
const utf8 = { encoding: 'utf-8' };
const sjis = { encoding: 'shift_jis' };

test('an encoding encodes the arguments and decodes the results', () => {
  assert.equal(tarnel.stripComment("x = 1 ' c", cp1252), 'x = 1');
  assert.equal(tarnel.stripComment("é = 1 ' ç", cp1252), 'é = 1');
  assert.equal(tarnel.stripComment(bytes("x = 1 ' c"), cp1252), 'x = 1');
  assert.deepEqual(tarnel.statements('a: b', { encoding: 'latin1' }), ['a', 'b']);
  assert.deepEqual(tarnel.identifiers('é = 1', cp1252), [['é', 1], ['1', 5]]);
  assert.equal(tarnel.hasToken('x = É', 'é', cp1252), true);
  assert.equal(tarnel.stripComments("a ' x\r\nb", cp1252), 'a\r\nb');
  assert.deepEqual(tarnel.grep('x\nfoo', 'FOO', { encoding: 'ascii' }), [2]);
  assert.deepEqual(tarnel.fields('a;€;b', ';', cp1252), ['a', '€', 'b']);
  assert.equal(tarnel.expandTabs('€\t€', 2, cp1252), '€  €');
  assert.equal(tarnel.addSlash('C:\\Données', cp1252), 'C:\\Données\\');
  assert.equal(tarnel.countChar('été', 'é', cp1252), 2);
});

test('the case swap reads the encoding\'s bytes: é and É fold as Western bytes, not as UTF-8', () => {
  assert.equal(tarnel.hasToken('Dim Été', 'ÉTÉ', cp1252), true);
  assert.equal(tarnel.hasToken('Dim Été', 'ÉTÉ', utf8), false);
});

test('positions of a string count its UTF-16 code units, of bytes its bytes', () => {
  tarnel.usingCodePage(tarnel.CODE_PAGE_UTF8, () => positionsOfUtf8());
});

function positionsOfUtf8() {
  const line = 'Dim 日本 = "€𝄞" & x';
  const walk = tarnel.identifiers(line, utf8);
  assert.deepEqual(walk, [['Dim', 1], ['日本', 5], ['"€𝄞"', 10], ['x', 18]]);
  for (const [token, position] of walk) assert.equal(line.slice(position - 1, position - 1 + token.length), token);
  const encoded = new TextEncoder().encode(line);
  assert.deepEqual(tarnel.identifiers(encoded, utf8), [['Dim', 1], ['日本', 5], ['"€𝄞"', 14], ['x', 26]]);
  // The position of x, then one inside the literal.
  assert.equal(tarnel.inQuotes(line, 18, utf8), false);
  assert.equal(tarnel.inQuotes(line, 12, utf8), true);
  assert.equal(tarnel.inQuotes(line, line.length + 5, utf8), false);
  assert.equal(tarnel.lastChar(line, '"', utf8), 14);
  assert.equal(line[13], '"');
  assert.equal(tarnel.lastChar(encoded, '"', utf8), 22);
  const byLine = tarnel.identifiersOf(`a = 1\r\nü = "😀" ' c\r\nb`, utf8);
  assert.deepEqual(byLine, [[['a', 1], ['1', 5]], [['ü', 1], ['"😀"', 5]], [['b', 1]]]);
}

test('strings in a double-byte encoding are written with its bytes', () => {
  assert.deepEqual(tarnel.stripComment('表 = 1', sjis), '表 = 1');
  assert.deepEqual(tarnel.statements(bytes('\x95\x5C = 1'), sjis), ['表 = 1']);
  assert.deepEqual(tarnel.identifiers('テスト = "ア"', sjis), [['テスト', 1], ['"ア"', 7]]);
});

// 表 in Shift-JIS is 95 5C: its second byte is a backslash. テスト is
// 83 65 83 58 83 67: its second bytes are the letters e, X and g.
const HYO = '\x95\x5C';
const TESUTO = '\x83\x65\x83\x58\x83\x67';
const text = (b) => (Array.isArray(b) ? b.map(text) : b instanceof Uint8Array ? latin1(b) : b);

test('under code page 932 no call splits a Shift-JIS character; a string in shift_jis is read so whatever was chosen', () => {
  // Each row: the call on bytes, its answer byte by byte, its answer under
  // 932; and the same call on the string, which always answers as under 932.
  const rows = [
    ['noSlash', () => tarnel.noSlash(bytes(`C:\\${HYO}`)), `C:\\\x95`, `C:\\${HYO}`,
      () => tarnel.noSlash('C:\\表', sjis), 'C:\\表'],
    ['identifiers', () => tarnel.identifiers(bytes(`Dim ${TESUTO} As String`)).map(([token]) => latin1(token)),
      ['Dim', 'e', 'X', 'g', 'As', 'String'], ['Dim', TESUTO, 'As', 'String'],
      () => tarnel.identifiers('Dim テスト As String', sjis).map(([token]) => token), ['Dim', 'テスト', 'As', 'String']],
    ['hasToken', () => tarnel.hasToken(bytes(`${HYO}X = 1`), bytes('x')), true, false,
      () => tarnel.hasToken('表X = 1', 'x', sjis), false],
    ['grep', () => tarnel.grep(bytes(`y = 2\n${HYO}X = 1\nx = 3\n`), bytes('x')), [2, 3], [3],
      () => tarnel.grep('y = 2\n表X = 1\nx = 3\n', 'x', sjis), [3]],
    ['countChar', () => tarnel.countChar(bytes(`C:\\${HYO}\\x`), bytes('\\')), 3, 2,
      () => tarnel.countChar('C:\\表\\x', '\\', sjis), 2],
    ['fields', () => text(tarnel.fields(bytes(`C:\\${HYO}\\x`), bytes('\\'))), ['C:', '\x95', 'x'], ['C:', HYO, 'x'],
      () => tarnel.fields('C:\\表\\x', '\\', sjis), ['C:', '表', 'x']],
  ];
  for (const [name, onBytes, byteByByte, under932, onString, fromString] of rows) {
    assert.equal(tarnel.codePage(), 0);
    assert.deepEqual(text(onBytes()), byteByByte, name);
    assert.deepEqual(onString(), fromString, name);
    assert.equal(tarnel.codePage(), 0);
    assert.deepEqual(tarnel.usingCodePage(tarnel.CODE_PAGE_SHIFT_JIS, () => {
      assert.equal(tarnel.codePage(), 932);
      return text(onBytes());
    }), under932, name);
    assert.equal(tarnel.codePage(), 0);
  }
});

test('a single-byte encoding reads byte by byte whatever code page was chosen', () => {
  // ƒ is 0x83 in windows-1252; under 932 it would begin a character with the backslash.
  tarnel.usingCodePage(932, () => {
    assert.equal(tarnel.noSlash('C:\\dirƒ\\', cp1252), 'C:\\dirƒ');
    assert.equal(tarnel.countChar('ƒ\\ƒ\\', '\\', cp1252), 2);
    assert.equal(tarnel.codePage(), 932);
  });
});

test('an encoding whose bytes the library cannot read as its characters is refused', () => {
  for (const encoding of ['gb18030', 'euc-jp', 'iso-2022-jp', 'utf-16le', 'utf-16be']) {
    assert.throws(() => tarnel.identifiers('x = 1', { encoding }), { name: 'RangeError', message: /usingCodePage/ }, encoding);
    assert.throws(() => tarnel.stripComments('x = 1', { encoding }), RangeError, encoding);
  }
});

test('usingCodePage puts the code page back when its function throws or its promise settles', async () => {
  assert.throws(() => tarnel.usingCodePage(936, () => { throw new Error('inside'); }), /inside/);
  assert.equal(tarnel.codePage(), 0);
  const seen = await tarnel.usingCodePage(949, async () => tarnel.codePage());
  assert.equal(seen, 949);
  assert.equal(tarnel.codePage(), 0);
});
