// Strings through an encoding, positions in the string's own units, and the
// code page that keeps characters of two bytes whole.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bytes, tarnel } from './support.mjs';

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
  // 表 is 95 5C in Shift-JIS: its second byte is a backslash.
  assert.deepEqual(tarnel.noSlash(bytes('C:\\\x95\x5C')), bytes('C:\\\x95'));
  assert.deepEqual(new TextEncoder().encode(tarnel.stripComment(bytes('\x95\x5C'), sjis)), new TextEncoder().encode('表'));
  assert.equal(tarnel.countChar('表', '\\', sjis), 1);
});

test('once the code page is 932 no call splits a Shift-JIS character, and it stays until changed', () => {
  const rows = [
    ['noSlash', () => tarnel.noSlash('C:\\表', sjis), 'C:\\\uFFFD', 'C:\\表'],
    ['identifiers', () => tarnel.identifiers('Dim テスト As String', sjis).map(([token]) => token),
      ['Dim', 'e', 'X', 'g', 'As', 'String'], ['Dim', 'テスト', 'As', 'String']],
    ['hasToken', () => tarnel.hasToken('表X = 1', 'x', sjis), true, false],
    ['grep', () => tarnel.grep('y = 2\n表X = 1\nx = 3\n', 'x', sjis), [2, 3], [3]],
    ['countChar', () => tarnel.countChar('C:\\表\\x', '\\', sjis), 3, 2],
    ['fields', () => tarnel.fields('C:\\表\\x', '\\', sjis), ['C:', '\uFFFD', 'x'], ['C:', '表', 'x']],
  ];
  for (const [name, call, byteByByte, under932] of rows) {
    assert.equal(tarnel.codePage(), 0);
    let first;
    try {
      first = call();
    } catch (error) {
      first = error instanceof TypeError ? '\uFFFD' : error; // a piece that split a character cannot be decoded
    }
    if (name === 'noSlash' || name === 'fields') {
      // Byte by byte the backslash of 表 is a separator: the piece before it
      // is half a character, which is no Shift-JIS text.
      assert.throws(call, TypeError, name);
      const raw = name === 'noSlash' ? tarnel.noSlash(bytes('C:\\\x95\x5C')) : tarnel.fields(bytes('C:\\\x95\x5C\\x'), bytes('\\'));
      assert.deepEqual(raw, name === 'noSlash' ? bytes('C:\\\x95') : [bytes('C:'), bytes('\x95'), bytes('x')]);
    } else {
      assert.deepEqual(first, byteByByte, name);
    }
    assert.deepEqual(tarnel.usingCodePage(tarnel.CODE_PAGE_SHIFT_JIS, () => {
      assert.equal(tarnel.codePage(), 932);
      return call();
    }), under932, name);
    assert.equal(tarnel.codePage(), 0);
  }
  tarnel.setCodePage(932);
  try {
    assert.equal(tarnel.codePage(), 932);
    assert.equal(tarnel.hasToken('表X = 1', 'x', sjis), false);
  } finally {
    tarnel.setCodePage(0);
  }
});

test('usingCodePage puts the code page back when its function throws or its promise settles', async () => {
  assert.throws(() => tarnel.usingCodePage(936, () => { throw new Error('inside'); }), /inside/);
  assert.equal(tarnel.codePage(), 0);
  const seen = await tarnel.usingCodePage(949, async () => tarnel.codePage());
  assert.equal(seen, 949);
  assert.equal(tarnel.codePage(), 0);
});
