// The package's answers against the Python package's, on the shared case
// tables' lines and on sample/: the same library behind two hosts. The
// Python package is TARNEL_PYTHON_PATH's (scripts/test-wasm passes the
// optimised build's, build/python).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { readCases } from './cases.mjs';
import { latin1, sample, tarnel } from './support.mjs';

const pythonPath = process.env.TARNEL_PYTHON_PATH;

// Runs `script` with the lines or files (as Latin-1 text, a byte a
// character) on its standard input as JSON, and gives back its answer.
function python(script, input) {
  const done = spawnSync('/usr/bin/python3', ['-c', `import json, sys, tarnel
data = json.load(sys.stdin)
b = lambda text: text.encode("latin-1")
s = lambda value: None if value is None else value.decode("latin-1")
${script}`], { input: JSON.stringify(input), encoding: 'utf8', env: { ...process.env, PYTHONPATH: pythonPath } });
  assert.equal(done.status, 0, done.stderr);
  return JSON.parse(done.stdout);
}

const lines = [...new Set(['nocomment', 'nstatements', 'getstatements', 'nextid_walks', 'inquotes', 'hastoken']
  .flatMap((name) => readCases(name).map((row) => latin1(row[0]))))];

test('the per-line calls answer as the Python package on every line of the shared tables', { skip: !pythonPath }, () => {
  const theirs = python(`print(json.dumps([[s(tarnel.strip_comment(b(line))), tarnel.statement_count(b(line)),
    [s(p) for p in tarnel.statements(b(line))], [[s(t), at] for t, at in tarnel.identifiers(b(line))],
    tarnel.has_token(b(line), b"x"), [tarnel.in_quotes(b(line), k) for k in range(len(line) + 2)]] for line in data]))`, lines);
  const ours = lines.map((line) => {
    const bytes = Uint8Array.from(Buffer.from(line, 'latin1'));
    return [latin1(tarnel.stripComment(bytes)), tarnel.statementCount(bytes), tarnel.statements(bytes).map(latin1),
      tarnel.identifiers(bytes).map(([token, at]) => [latin1(token), at]), tarnel.hasToken(bytes, Uint8Array.of(0x78)),
      Array.from({ length: line.length + 2 }, (_, k) => tarnel.inQuotes(bytes, k))];
  });
  assert.ok(lines.length > 50);
  assert.deepEqual(ours, theirs);
});

function sampleFiles(folder = sample) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    return entry.isDirectory() ? sampleFiles(full) : /\.(bas|cls|frm)$/i.test(entry.name) ? [full] : [];
  }).sort();
}

test('the whole-buffer calls answer as the Python package on sample/', { skip: !pythonPath }, () => {
  const files = sampleFiles();
  assert.ok(files.length >= 4);
  const texts = files.map((file) => fs.readFileSync(file).toString('latin1'));
  const theirs = python(`print(json.dumps([[s(tarnel.strip_comments(b(text))), tarnel.statement_counts(b(text)),
    [[s(p) for p in line] for line in tarnel.statements_of(b(text))],
    [[[s(t), at] for t, at in line] for line in tarnel.identifiers_of(b(text))],
    tarnel.grep(b(text), b"count"), tarnel.grep(b(text), b"DIM")] for text in data]))`, texts);
  const ours = texts.map((text) => {
    const data = Uint8Array.from(Buffer.from(text, 'latin1'));
    return [latin1(tarnel.stripComments(data)), tarnel.statementCounts(data),
      tarnel.statementsOf(data).map((line) => line.map(latin1)),
      tarnel.identifiersOf(data).map((line) => line.map(([token, at]) => [latin1(token), at])),
      tarnel.grep(data, Uint8Array.from(Buffer.from('count'))), tarnel.grep(data, Uint8Array.from(Buffer.from('DIM')))];
  });
  assert.deepEqual(ours, theirs);
});
