// Every routine through the package, on the cases that matter. The tables
// of tests/cases/ are the C++ tests' own (and the Python package's); the
// others are this host's.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { readCases } from './cases.mjs';
import { bytes, latin1, tarnel } from './support.mjs';

// The kinds of bytes a caller may hand over: each reads as its bytes.
const BYTE_KINDS = {
  Uint8Array: (b) => Uint8Array.from(b),
  Buffer: (b) => Buffer.from(b),
  'a view inside a larger buffer': (b) => {
    const larger = new Uint8Array(b.length + 6).fill(0x27);
    larger.set(b, 3);
    return larger.subarray(3, 3 + b.length);
  },
  DataView: (b) => new DataView(Uint8Array.from(b).buffer),
  ArrayBuffer: (b) => Uint8Array.from(b).buffer,
};

const show = (b) => JSON.stringify(latin1(b));

for (const [kind, make] of Object.entries(BYTE_KINDS)) {
  test(`stripComment runs the shared table (${kind})`, () => {
    for (const [line, expected] of readCases('nocomment')) {
      assert.deepEqual(tarnel.stripComment(make(line)), expected, show(line));
    }
  });
}

test('the null string and the empty one are told apart', () => {
  assert.equal(tarnel.stripComment(bytes('')), null);
  assert.deepEqual(tarnel.stripComment(bytes("   ' note")), new Uint8Array(0));
  assert.equal(tarnel.stripComment(null), null);
  assert.equal(tarnel.stripComment(undefined), null);
  assert.equal(tarnel.expandTabs(bytes(''), 4), null);
  assert.deepEqual(tarnel.expandTabs(bytes('\t\t'), 0), new Uint8Array(0));
  assert.equal(tarnel.addSlash(bytes('')), null);
  assert.equal(tarnel.noSlash(bytes('')), null);
  assert.deepEqual(tarnel.fields(bytes(',,,'), bytes(',')), []);
  assert.equal(tarnel.statementCount(null), 0);
  assert.deepEqual(tarnel.statements(null), []);
  assert.deepEqual(tarnel.identifiers(null), []);
});

test('results are copies that later calls leave alone', () => {
  const first = tarnel.stripComment(bytes("abc ' x"));
  tarnel.stripComment(bytes("zzzzzz ' y"));
  assert.equal(latin1(first), 'abc');
  const pieces = tarnel.statements(bytes('a: b'));
  tarnel.statements(bytes('x: y: z'));
  assert.deepEqual(pieces.map(latin1), ['a', 'b']);
});

test('inQuotes runs the shared table', () => {
  for (const [line, cursor, inside] of readCases('inquotes')) {
    // The host's negative cursor is a large position.
    const position = cursor < 0 ? cursor + 65536 : cursor;
    assert.equal(tarnel.inQuotes(line, position), inside !== 0, `${show(line)} at ${position}`);
  }
});

test('inQuotes takes positions beyond 32,767 as the routine does', () => {
  const line = new Uint8Array(40001).fill(0x78);
  line[0] = 0x22;
  assert.equal(tarnel.inQuotes(line, 40000), true);
  assert.equal(tarnel.inQuotes(line, 1), false);
});

test('statementCount runs the shared table', () => {
  for (const [line, expected] of readCases('nstatements')) {
    assert.equal(tarnel.statementCount(line), expected, show(line));
  }
});

for (const [kind, make] of Object.entries(BYTE_KINDS)) {
  test(`statements runs the shared table (${kind})`, () => {
    const counts = new Map(readCases('nstatements').map(([line, count]) => [latin1(line), count]));
    for (const [line, expected] of readCases('getstatements')) {
      assert.deepEqual(tarnel.statements(make(line)), expected, show(line));
      assert.ok(expected.length <= (counts.get(latin1(line)) ?? expected.length));
    }
  });
}

test('statementCount is unsigned past 32,767', () => {
  const line = bytes(Array(32768).fill('a').join(':')); // 65,535 bytes
  assert.equal(tarnel.statementCount(line), 32768);
});

const IDENTIFIER_WALKS = [
  ['', []],
  ['abc def', [['abc', 1], ['def', 5]]],
  ['  x = .5 ', [['x', 3], ['.5', 7]]],
  ['x.5', [['x.5', 1]]],
  ['ab! = 1', [['ab', 1], ['1', 7]]],
  ['a!b', [['a!b', 1]]],
  ['x% = 1', [['x', 1], ['1', 6]]],
  ['&H1F', [['&H1F', 1]]],
  ['Rem note', []],
  ['x: rem note', [['x', 1]]],
  ['Remark = 1', [['Remark', 1], ['1', 10]]],
  ["ab'cd", [['ab', 1]]],
  ['x = "a""b" \' c', [['x', 1], ['"a""b"', 5]]],
  ['x = "open', [['x', 1], ['"open', 5]]],
  ['Text1.Text = 1', [['Text1.Text', 1], ['1', 14]]],
  ['\tx\x00y', [['x', 2], ['y', 4]]],
];

test('identifiers walk whole lines with the positions of their tokens', () => {
  for (const [line, walk] of IDENTIFIER_WALKS) {
    assert.deepEqual(tarnel.identifiers(bytes(line)).map(([token, at]) => [latin1(token), at]), walk, line);
  }
});

for (const [kind, make] of Object.entries(BYTE_KINDS)) {
  test(`identifiers run the shared walks (${kind})`, () => {
    for (const [line, tokens] of readCases('nextid_walks')) {
      const walk = tarnel.identifiers(make(line));
      assert.deepEqual(walk.map(([token]) => token), tokens, show(line));
      for (const [token, position] of walk) {
        assert.deepEqual(line.subarray(position - 1, position - 1 + token.length), token);
      }
    }
  });

  test(`hasToken runs the shared table (${kind})`, () => {
    for (const [line, token, found] of readCases('hastoken')) {
      assert.equal(tarnel.hasToken(make(line), make(token)), found, `${show(line)} ${show(token)}`);
    }
  });
}

test('swapCase runs the shared ranges', () => {
  for (const [lowest, highest, change] of readCases('rcase')) {
    for (const code of new Set([lowest, highest, Math.floor((lowest + highest) / 2)])) {
      assert.equal(tarnel.swapCase(code), code + change, String(code));
    }
  }
  const expected = Array.from({ length: 256 }, (_, code) =>
    (code >= 97 && code <= 122) || code >= 224 ? code - 32
      : (code >= 65 && code <= 90) || (code >= 192 && code <= 223) ? code + 32 : code);
  assert.deepEqual(Array.from({ length: 256 }, (_, code) => tarnel.swapCase(code)), expected);
  assert.equal(tarnel.swapCase(97n), 65);
});

const FIELD_WALKS = [
  ['a,b', ',', ['a', 'b']],
  ['a,', ',', ['a']],
  ['a,,', ',', ['a', '']], // from the second comma on, only delimiters: an empty last field
  ['a,b,,', ',', ['a', 'b', '']],
  ['a,,b', ',', ['a', 'b']],
  [',a', ',', ['a']],
  [',', ',', []],
  ['a b;c', ' ;', ['a', 'b', 'c']],
  ['a\x00b,c', ',', ['a\x00b,c']], // a zero byte hides the delimiters behind it
  ['a,b', '\x00', ['a,b']],
  ['', ',', []],
  ['a,b', '', []],
];

test('fields walk whole texts', () => {
  for (const [text, delimiters, walk] of FIELD_WALKS) {
    assert.deepEqual(tarnel.fields(bytes(text), bytes(delimiters)).map(latin1), walk, JSON.stringify(text));
  }
});

test('fields begin as the shared table\'s first steps', () => {
  for (const [text, delimiters, cursor, field] of readCases('parsestring')) {
    if (cursor !== 0) continue;
    assert.deepEqual(tarnel.fields(text, delimiters).slice(0, 1), field === null ? [] : [field], show(text));
  }
});

test('expandTabs runs the shared table', () => {
  for (const [text, width, outcome, expanded] of readCases('expandtabs')) {
    const unsigned = width & 0xFFFF; // the host's negative width is a large one
    if (outcome === 'new') {
      assert.deepEqual(tarnel.expandTabs(text, unsigned), expanded, `${show(text)} ${unsigned}`);
    } else if (outcome === 'same') {
      assert.equal(tarnel.expandTabs(text, unsigned), text);
    } else if (text.length > 0) {
      assert.throws(() => tarnel.expandTabs(text, unsigned), RangeError);
    } else {
      assert.equal(tarnel.expandTabs(text, unsigned), null);
    }
  }
});

test('expandTabs hands back a text without tabs itself', () => {
  const text = bytes('no tab here');
  assert.equal(tarnel.expandTabs(text, 4), text);
  assert.equal(tarnel.expandTabs('no tab', 4, { encoding: 'windows-1252' }), 'no tab');
});

test('countChar and lastChar run the shared table', () => {
  for (const [text, char, count, last] of readCases('characters')) {
    assert.equal(tarnel.countChar(text, char), count, `${show(text)} ${show(char)}`);
    assert.equal(tarnel.lastChar(text, char), last, `${show(text)} ${show(char)}`);
    if (char.length > 0) {
      assert.equal(tarnel.countChar(text, char[0]), count);
      assert.equal(tarnel.lastChar(text, char[0]), last);
    }
  }
});

test('countChar and lastChar count past 32,767', () => {
  const text = new Uint8Array(65535).fill(0x61);
  assert.equal(tarnel.countChar(text, bytes('a')), 65535);
  assert.equal(tarnel.lastChar(text, 0x61), 65535);
});

for (const [routine, name] of [[tarnel.addSlash, 'add_slash'], [tarnel.noSlash, 'no_slash']]) {
  test(`${routine.name} runs the shared table`, () => {
    for (const [path, result] of readCases(name)) {
      if (result === null && path.length > 0) {
        assert.throws(() => routine(path), RangeError);
      } else {
        assert.deepEqual(routine(path), result, show(path));
      }
    }
  });
}

test('diskRoom answers 0 for every drive: a WebAssembly module sees none', () => {
  for (const path of ['c:\\windows', 'C', '@', 'A', 'z', '', '1:\\']) {
    assert.equal(tarnel.diskRoom(bytes(path)), 0, path);
  }
});

test('findExact runs the shared table', () => {
  let ran = 0;
  for (const [what, lower, items, start, count, wanted, answer] of readCases('findexact')) {
    const first = start - lower; // the array's index of the host's index `start`
    if (count < 0 || first < 0 || first + count > items.length) continue; // see the bad input tests
    const expected = answer < 0 ? -1 : first + answer;
    assert.equal(tarnel.findExact(items, wanted, first, count), expected, latin1(what));
    ran += 1;
  }
  assert.ok(ran >= 10);
});

test('findExact takes the first of two equal lines, and no empty text', () => {
  assert.equal(tarnel.findExact([bytes('x'), bytes('dup'), Buffer.from('dup')], bytes('dup')), 1);
  assert.equal(tarnel.findExact([bytes(''), bytes('')], bytes('')), -1);
  assert.equal(tarnel.findExact(['a', 'b', 'c'], 'c', { encoding: 'ascii' }), 2);
  assert.equal(tarnel.findExact([bytes('a'), bytes('b'), bytes('b')], bytes('b'), 2), 2);
  assert.equal(tarnel.findExact([bytes('a'), bytes('b'), bytes('c')], bytes('c'), 0, 2), -1);
});

test('wep returns 1', () => {
  assert.equal(tarnel.wep(), 1);
  assert.equal(tarnel.wep(-32768), 1);
});

test('the user count is the module instance\'s own: it starts at 0, moves and wraps as 16 bits', () => {
  const start = tarnel.userCount(0);
  assert.equal(tarnel.userCount(1), start + 1);
  assert.equal(tarnel.userCount(-1), start);
  assert.equal(tarnel.userCount(32767 - start), 32767);
  assert.equal(tarnel.userCount(1), -32768);
  assert.equal(tarnel.userCount(0), -32768);
  tarnel.userCount(-32768); // back to 0
  assert.equal(tarnel.userCount(0), 0);
});
