// The whole-buffer calls against the per-line calls, line by line, and
// against what the tarnel command writes for the same file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { bytes, concat, latin1, runCommand, sample, splitLines, tarnel, temporaryFolder } from './support.mjs';

const LONG = 65535;

// A seeded source of numbers, the same on every run.
function seeded(seed) {
  let state = seed >>> 0;
  return {
    below(n) {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      return Math.floor((state / 2 ** 32) * n);
    },
    choice(list) {
      return list[this.below(list.length)];
    },
  };
}

function sampleFiles(folder = sample) {
  const files = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) files.push(...sampleFiles(full));
    else if (/\.(bas|cls|frm)$/i.test(entry.name)) files.push(full);
  }
  return files.sort();
}

// Files with every kind of line the command meets.
function generatedFiles() {
  const random = seeded(1515);
  const pieces = ['x = 1', " ' note", ' rem note', ': ', '"a:b"', '"it\'s"', 'Dim a%, b$', '\t', 'If a Then b: c',
    '  ', 'rem', 'Text1.Text', '&H1F', '.5', '""', ':', 'REM x'];
  const line = () => Array.from({ length: random.below(7) }, () => random.choice(pieces)).join('');
  const lines = Array.from({ length: 400 }, line);
  const repeat = (text, count) => text.repeat(count);
  const files = {
    crlf: lines.map((text) => text + '\r\n').join(''),
    lf: lines.map((text) => text + '\n').join(''),
    'mixed-no-final-end': lines.map((text) => text + random.choice(['\n', '\r\n'])).join('') + "last ' x",
    'final-cr': "a ' b\r\nc\r",
    empty: '',
    'only-ends': '\n\r\n\n',
    // Long lines: at the limit, one over it, a long one with comments and
    // colons, and one as the last line without an end.
    'long-lines': repeat('x', LONG) + '\r\n' + repeat('y', LONG + 1) + '\n' + "a ' c\n" +
      repeat("a: b ' c ", 10000) + '\r\n' + "z = 1 ' q\n" + repeat('w', 70000),
    'zero-bytes': repeat(lines.map((text) => text + '\n').join(''), 10) + "a\x00b ' c\n\x00: \x00\nx = \"\x00\" ' z\n",
    'high-bytes': "Dim \xe9t\xe9 ' caf\xe9\r\nX\xc9 = 1: \xff ' \xa0\r\n",
  };
  const out = Object.fromEntries(Object.entries(files).map(([name, text]) => [name, bytes(text)]));
  for (const file of sampleFiles()) out[`sample/${path.basename(file)}`] = new Uint8Array(fs.readFileSync(file));
  return out;
}

const FILES = generatedFiles();

const quiet = { onLongLines() {} };

function perLineStrip(data) {
  return concat(splitLines(data).flatMap(([text, end]) =>
    [text.length > LONG ? text : (tarnel.stripComment(text) ?? new Uint8Array(0)), end]));
}

function perLine(data, call, longValue) {
  return splitLines(data).map(([text]) => (text.length > LONG ? longValue(text) : call(text)));
}

for (const [name, data] of Object.entries(FILES)) {
  test(`whole-buffer calls on ${name} give their lines' answers and the command's`, (t) => {
    const file = path.join(temporaryFolder(t), name.replace('/', '-'));
    fs.writeFileSync(file, data);
    const lines = splitLines(data);

    const stripped = tarnel.stripComments(data, quiet);
    assert.ok(stripped instanceof Uint8Array);
    assert.deepEqual(stripped, perLineStrip(data));
    assert.deepEqual(stripped, runCommand('strip', '-j', '1', file));

    const counts = tarnel.statementCounts(data, quiet);
    assert.deepEqual(counts, perLine(data, (text) => tarnel.statements(text).length, () => 0));
    assert.equal(counts.reduce((a, b) => a + b, 0), Number(latin1(runCommand('statements', '-c', file))));

    const byLine = tarnel.statementsOf(data, quiet);
    assert.deepEqual(byLine, perLine(data, tarnel.statements, (text) => [new Uint8Array(text)]));
    const printed = concat(byLine.flatMap((pieces, i) => {
      const end = lines[i][1].length > 0 ? lines[i][1] : bytes('\n');
      return pieces.length === 0 ? [] : [...pieces.flatMap((piece, k) => (k === 0 ? [piece] : [end, piece])), lines[i][1]];
    }));
    assert.deepEqual(printed, runCommand('statements', file));

    const tokens = tarnel.identifiersOf(data, quiet);
    assert.deepEqual(tokens, perLine(data, tarnel.identifiers, (text) => [[new Uint8Array(text), 1]]));
    const printedIds = concat(tokens.flatMap((list, i) => {
      const end = lines[i][1].length > 0 ? lines[i][1] : bytes('\n');
      return list.length === 0 ? [] : [...list.flatMap(([token], k) => (k === 0 ? [token] : [end, token])), lines[i][1]];
    }));
    assert.deepEqual(printedIds, runCommand('ids', file));

    for (const word of ['x', 'REM', 'text1', 'a', 'note', '\x00']) {
      const numbers = tarnel.grep(data, bytes(word), quiet);
      const expected = lines.flatMap(([text], i) =>
        (text.length <= LONG && tarnel.hasToken(text, bytes(word)) ? [i + 1] : []));
      assert.deepEqual(numbers, expected, word);
      if (word !== '\x00') { // a zero byte cannot stand in an argument
        const grepped = latin1(runCommand('grep', '--rule', 'hastoken', '-n', word, file)).split('\n').filter(Boolean);
        assert.deepEqual(numbers, grepped.map((row) => Number(row.split(':', 1)[0])), word);
      }
    }
  });
}

test('lines too long are named in what the calls report', () => {
  const data = FILES['long-lines'];
  for (const call of [tarnel.stripComments, tarnel.statementCounts, tarnel.statementsOf, tarnel.identifiersOf]) {
    const told = [];
    call(data, { onLongLines: (message, lines) => told.push([message, lines]) });
    assert.equal(told.length, 1, call.name);
    assert.match(told[0][0], /^3 lines longer than 65,535 bytes .*\(lines 2, 4, 6\)$/);
    assert.deepEqual(told[0][1], { tooLong: [2, 4, 6], tooManyStatements: [] });
  }
  const told = [];
  tarnel.grep(data, bytes('x'), { onLongLines: (message) => told.push(message) });
  assert.match(told[0], /not searched/);
  const none = [];
  tarnel.stripComments(FILES.crlf, { onLongLines: (message) => none.push(message) });
  assert.deepEqual(none, []);
});

test('without onLongLines, Node is warned with a LongLineWarning', async () => {
  const warned = new Promise((resolve) => process.once('warning', resolve));
  tarnel.stripComments(bytes('x'.repeat(70000)));
  const warning = await warned;
  assert.equal(warning.name, 'LongLineWarning');
  assert.match(warning.message, /^line 1: line longer than 65,535 bytes passed through unchanged$/);
});

test('a line of more statements than an array takes is left alone as the command leaves it', (t) => {
  const crowded = bytes(Array(32768).fill('a').join(':'));
  const data = concat(['a: b\n', crowded, '\nc\n']);
  const file = path.join(temporaryFolder(t), 'crowded.bas');
  fs.writeFileSync(file, data);
  const told = [];
  assert.deepEqual(tarnel.statementCounts(data, { onLongLines: (message) => told.push(message) }), [2, 0, 1]);
  assert.deepEqual(told, ['line 2: line of more than 32,767 statements not counted']);
  assert.equal(latin1(runCommand('statements', '-c', file)), '3\n');
  assert.deepEqual(tarnel.statementsOf(data, quiet), [[bytes('a'), bytes('b')], [crowded], [bytes('c')]]);
  assert.throws(() => tarnel.statements(crowded), { name: 'RangeError', message: /32,767 statements/ });
});

test('seeded buffers of the bytes that matter give what their lines give', () => {
  // Line ends, quotes, apostrophes, colons, rem, zero bytes and high bytes
  // close together, so that every kind of line end meets every rule.
  const alphabet = ['\r', '\n', '\r\n', '\x00', '"', "'", ':', ' ', 'rem ', 'REM', '\t', '\xe9', 'x', 'ab', '.5', '&H',
    '!', '_'];
  const random = seeded(15);
  for (let round = 0; round < 300; round++) {
    const data = bytes(Array.from({ length: random.below(60) }, () => random.choice(alphabet)).join(''));
    const lines = splitLines(data).map(([text]) => text);
    const shown = JSON.stringify(latin1(data));
    assert.deepEqual(tarnel.stripComments(data), perLineStrip(data), shown);
    assert.deepEqual(tarnel.statementCounts(data), lines.map((text) => tarnel.statements(text).length), shown);
    assert.deepEqual(tarnel.statementsOf(data), lines.map((text) => tarnel.statements(text)), shown);
    assert.deepEqual(tarnel.identifiersOf(data), lines.map((text) => tarnel.identifiers(text)), shown);
    assert.deepEqual(tarnel.grep(data, bytes('x')),
      lines.flatMap((text, i) => (tarnel.hasToken(text, bytes('x')) ? [i + 1] : [])), shown);
  }
});

test('a buffer larger than the module\'s first memory grows it and comes back whole', () => {
  const line = "Label$ = \"it's\" & Names$(i%) ' the label\r\n";
  const data = bytes(line.repeat(200000)); // 8.6 MB
  const stripped = tarnel.stripComments(data);
  assert.equal(stripped.length, data.length - 200000 * " ' the label".length);
  assert.deepEqual(stripped.subarray(0, 30), bytes('Label$ = "it\'s" & Names$(i%)\r\n'));
  assert.equal(tarnel.statementCounts(data).length, 200000);
});
