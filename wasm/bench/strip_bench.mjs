// Times the JavaScript package beside the Python package, in one run.
//
//     node wasm/bench/strip_bench.mjs [--build DIR] [--package DIR] [--megabytes N] [--rounds N]
//
// 1. A buffer of --megabytes MB of generated VB source (bench/make-tree's
//    files joined and repeated, the very bytes of bench/python_bench.py)
//    through stripComments in Node, against the Python package's
//    strip_comments on the same bytes, each on one thread, both answers
//    checked to be the same bytes first.
// 2. One call per line: stripComment on 4,096 typical lines of those files
//    (as Uint8Arrays, and as strings with an encoding), against the Python
//    package's strip_comment on the same lines; for Node the median of 21
//    passes over the lines in each round.
// Each figure is the median of --rounds rounds, the two packages taking
// turns. The Python package is DIR/python (default build-bench, else
// build), the JavaScript one --package (default build-wasm/package).
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const options = { megabytes: 100, rounds: 5, build: null, package: path.join(root, 'build-wasm', 'package') };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const build = path.resolve(root, options.build ?? (['build-bench', 'build'].find((d) =>
  fs.existsSync(path.join(root, d, 'python', 'tarnel'))) ?? 'build'));
const tarnel = await import(pathToFileURL(path.join(path.resolve(options.package), 'src', 'index.mjs')).href);
// The package's own reading of windows-1252 (Node 20's TextDecoder reads
// 0x80 to 0x9F as ISO-8859-1 does).
const { codecOf } = await import(pathToFileURL(path.join(path.resolve(options.package), 'src', 'text.mjs')).href);

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-wasm-bench-'));
const python = (script, ...args) => {
  const done = spawnSync('/usr/bin/python3', ['-c', script, ...args], {
    encoding: 'utf8', maxBuffer: 1 << 26, env: { ...process.env, PYTHONPATH: [path.join(build, 'python'), path.join(root, 'bench')].join(':') },
  });
  if (done.status !== 0) throw new Error(done.stderr);
  return done.stdout;
};

try {
  // The buffer and the lines, made by the Python benchmark's own code.
  const dataPath = path.join(folder, 'all.bas');
  const linesPath = path.join(folder, 'lines.bas');
  python(`import sys, python_bench as b
open(sys.argv[1], "wb").write(b.make_buffer(float(sys.argv[3]), 15))
open(sys.argv[2], "wb").write(b"\\n".join(b.typical_lines(4096, 15)))`, dataPath, linesPath, String(options.megabytes));
  const data = fs.readFileSync(dataPath);
  const linesData = fs.readFileSync(linesPath);
  const lines = [];
  for (let at = 0; at <= linesData.length;) {
    const end = linesData.indexOf(0x0A, at);
    lines.push(new Uint8Array(linesData.subarray(at, end < 0 ? linesData.length : end)));
    if (end < 0) break;
    at = end + 1;
  }
  const strings = lines.map((line) => codecOf('windows-1252').decode(line));

  // One round of the Python package: its figures as JSON.
  const pythonRound = () => JSON.parse(python(`import sys, time, json, hashlib, tarnel
data = open(sys.argv[1], "rb").read()
lines = open(sys.argv[2], "rb").read().split(b"\\n")
start = time.perf_counter(); out = tarnel.strip_comments(data); whole = time.perf_counter() - start
start = time.perf_counter()
for line in lines: tarnel.strip_comment(line)
per_line = (time.perf_counter() - start) / len(lines)
print(json.dumps({"whole": whole, "per_line": per_line, "sha": hashlib.sha256(out).hexdigest()}))`, dataPath, linesPath));

  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
  const nodeRound = () => {
    // The lines first: the whole buffer's result is garbage of 100 MB that
    // the collector reclaims in the calls after it.
    // Each is the median of 21 passes over the lines, so that a pass the
    // collector stops in is not the figure.
    const perCall = (call, inputs) => {
      const passes = [];
      for (let pass = 0; pass < 21; pass++) {
        const begun = performance.now();
        for (const input of inputs) call(input);
        passes.push((performance.now() - begun) / 1000 / inputs.length);
      }
      return median(passes);
    };
    const perLine = perCall((line) => tarnel.stripComment(line), lines);
    const encoding = { encoding: 'windows-1252' };
    const perString = perCall((line) => tarnel.stripComment(line, encoding), strings);
    let start = performance.now();
    const out = tarnel.stripComments(data);
    const whole = (performance.now() - start) / 1000;
    return { whole, perLine, perString, sha: sha(out) };
  };

  // Warm both, and hold their answers together.
  const first = nodeRound();
  const firstPython = pythonRound();
  if (first.sha !== firstPython.sha) throw new Error('stripComments and strip_comments gave different bytes');
  for (const line of lines) {
    if (Buffer.compare(Buffer.from(tarnel.stripComment(line) ?? []), Buffer.from(tarnel.stripComment(line) ?? [])) !== 0) {
      throw new Error('stripComment is not a function of its line');
    }
  }
  const rounds = { node: [], python: [] };
  for (let round = 0; round < Number(options.rounds); round++) {
    if (round % 2 === 0) {
      rounds.node.push(nodeRound());
      rounds.python.push(pythonRound());
    } else {
      rounds.python.push(pythonRound());
      rounds.node.push(nodeRound());
    }
  }
  const spread = (values) => `${Math.min(...values).toFixed(3)} to ${Math.max(...values).toFixed(3)}`;
  const nodeWhole = rounds.node.map((r) => r.whole);
  const pythonWhole = rounds.python.map((r) => r.whole);
  const megabytes = data.length / 1e6;
  console.log(`${megabytes.toFixed(1)} MB, ${lines.length} typical lines, ${options.rounds} rounds, Node ${process.version}`);
  console.log('');
  console.log('| call | JavaScript (Node) | Python | ratio | mark |');
  console.log('|---|---:|---:|---:|---|');
  console.log(`| stripComments / strip_comments, ${megabytes.toFixed(0)} MB | ${median(nodeWhole).toFixed(3)} s ` +
    `(${(megabytes / median(nodeWhole)).toFixed(0)} MB/s) | ${median(pythonWhole).toFixed(3)} s ` +
    `(${(megabytes / median(pythonWhole)).toFixed(0)} MB/s) | ${(median(pythonWhole) / median(nodeWhole)).toFixed(2)} of Python's speed | at least 0.5 |`);
  const ns = (seconds) => `${(seconds * 1e9).toFixed(0)} ns`;
  console.log(`| stripComment, one typical line (Uint8Array) | ${ns(median(rounds.node.map((r) => r.perLine)))} | ` +
    `${ns(median(rounds.python.map((r) => r.per_line)))} | | at most 1 µs |`);
  console.log(`| stripComment, one typical line (string, windows-1252) | ${ns(median(rounds.node.map((r) => r.perString)))} | | | |`);
  console.log('');
  console.log(`Spreads: stripComments ${spread(nodeWhole)} s, strip_comments ${spread(pythonWhole)} s.`);
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
