// The package itself: its identity and version, its two entry points, its
// declarations, its lock file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { bytes, packageDir, repository, tarnel, temporaryFolder, tools } from './support.mjs';

const projectVersion = /^project\(tarnel VERSION ([0-9.]+)/m.exec(
  fs.readFileSync(path.join(repository, 'CMakeLists.txt'), 'utf8'))[1];

test('the package is the project\'s version, the library\'s module inside it', () => {
  assert.equal(tarnel.version, projectVersion);
  assert.equal(tarnel.libraryVersion, projectVersion);
  assert.equal(JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8')).version, projectVersion);
  assert.equal(tarnel.MODULE_NAME, 'TARNEL');
  assert.equal(tarnel.MODULE_DESCRIPTION, 'TARNEL 3.0 Support Library');
});

test('in Node the module is ready at import, and ready settles', async () => {
  assert.equal(await tarnel.ready, undefined);
  assert.deepEqual(tarnel.stripComment(bytes("a ' b")), bytes('a'));
});

test('the CommonJS entry point has the same names and answers as the ES module', () => {
  const required = createRequire(import.meta.url)(path.join(packageDir, 'dist', 'index.cjs'));
  assert.deepEqual(Object.keys(required).sort(), Object.keys(tarnel).sort());
  const data = fs.readFileSync(path.join(repository, 'sample', 'Inventory', 'Stock.bas'));
  assert.deepEqual(required.stripComments(data), tarnel.stripComments(data));
  assert.deepEqual(required.identifiersOf(data), tarnel.identifiersOf(data));
  assert.equal(required.version, tarnel.version);
});

// The names `export function NAME`, `export const NAME`, `export let NAME`
// of the declarations.
function declaredNames(file) {
  const text = fs.readFileSync(file, 'utf8');
  return [...new Set([...text.matchAll(/^export (?:function|const|let) ([A-Za-z_0-9]+)/gm)].map((m) => m[1]))].sort();
}

test('the declarations declare exactly the exported names, for both entry points', () => {
  const exported = Object.keys(tarnel).sort();
  assert.deepEqual(declaredNames(path.join(packageDir, 'index.d.mts')), exported);
  assert.deepEqual(fs.readFileSync(path.join(packageDir, 'index.d.cts'), 'utf8'),
    fs.readFileSync(path.join(packageDir, 'index.d.mts'), 'utf8'));
});

test('TypeScript reads the declarations as the package is: a right use passes, a wrong one fails', (t) => {
  const folder = temporaryFolder(t);
  const modules = path.join(folder, 'node_modules');
  fs.mkdirSync(modules);
  fs.symlinkSync(packageDir, path.join(modules, 'tarnel'), 'dir');
  fs.writeFileSync(path.join(folder, 'use.mts'), [
    "import { stripComment, statementsOf, identifiers, scan, findExact, ready } from 'tarnel';",
    "await ready;",
    "const code: Uint8Array | null = stripComment(new Uint8Array([0x78]));",
    "const text: string | null = stripComment('x', { encoding: 'windows-1252' });",
    "const pieces: Uint8Array[][] = statementsOf(new Uint8Array(0));",
    "const tokens: [Uint8Array, number][] = identifiers(null);",
    "const index: number = findExact([new Uint8Array(0)], 'a', 0, null, { encoding: 'ascii' });",
    "const names: string[] = scan('x', { encoding: 'ascii', top: 3 }).identifiers.map(({ name }) => name);",
    "const wrong: string = stripComment(new Uint8Array(0));",
    "export { code, text, pieces, tokens, index, names, wrong };",
    '',
  ].join('\n'));
  fs.writeFileSync(path.join(folder, 'use.cts'), [
    "import tarnel = require('tarnel');",
    "const counts: number[] = tarnel.statementCounts(new Uint8Array(0));",
    "export = counts;",
    '',
  ].join('\n'));
  const tsc = tools.resolve('typescript/bin/tsc');
  const checked = spawnSync(process.execPath, [tsc, '--noEmit', '--strict', '--module', 'nodenext', '--target', 'es2022',
    '--moduleResolution', 'nodenext', 'use.mts', 'use.cts'], { cwd: folder, encoding: 'utf8' });
  const errors = checked.stdout.split('\n').filter((line) => line.includes('error TS'));
  assert.equal(errors.length, 1, checked.stdout);
  assert.match(errors[0], /^use\.mts\(9,/);
});

test('the tools\' lock file records no registry\'s address', () => {
  const lock = JSON.parse(fs.readFileSync(path.join(repository, 'wasm', 'tools', 'package-lock.json'), 'utf8'));
  const packages = Object.entries(lock.packages).filter(([name]) => name !== '');
  assert.ok(packages.length > 10);
  for (const [name, entry] of packages) {
    assert.equal(entry.resolved, undefined, name);
    assert.match(entry.integrity, /^sha512-/, name);
  }
});
