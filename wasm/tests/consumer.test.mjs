// A project of a user's: it installs the packed tarball (dist/wasm, made by
// scripts/build-wasm with npm pack) and uses it from Node, as an ES module
// and through require(), and from a page bundled with esbuild, opened in
// Chromium from a file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

import { launchChromium, openPage, packageDir, tarnel, temporaryFolder, tools } from './support.mjs';

const tarball = process.env.TARNEL_TARBALL;

function run(command, args, cwd, env = {}) {
  const done = spawnSync(command, args, { cwd, encoding: 'utf8', env: { ...process.env, ...env } });
  assert.equal(done.status, 0, `${command} ${args.join(' ')}:\n${done.stdout}\n${done.stderr}`);
  return done.stdout;
}

// What the user's code asks and what it should hear: the same for every way
// of loading the package.
const USE = `
const line = new TextEncoder().encode("x = 1: y = 2 ' two");
const report = {
  code: new TextDecoder().decode(tarnel.stripComment(line)),
  statements: tarnel.statements("a = 1: b = 2 ' two", { encoding: 'windows-1252' }),
  identifiers: tarnel.identifiers('Dim été As Integer', { encoding: 'windows-1252' }),
  grep: tarnel.grep("a\\nx = 1\\n' x\\n", 'X', { encoding: 'ascii' }),
  stripped: tarnel.stripComments("a ' b\\r\\nc\\n", { encoding: 'ascii' }),
  version: tarnel.version,
  module: tarnel.MODULE_NAME,
};
`;
const EXPECTED = {
  code: 'x = 1: y = 2',
  statements: ['a = 1', 'b = 2'],
  identifiers: [['Dim', 1], ['été', 5], ['As', 9], ['Integer', 12]],
  grep: [2, 3],
  stripped: 'a\r\nc\n',
  version: tarnel.version,
  module: 'TARNEL',
};

test('a consumer installs the tarball and uses it from Node and from a bundled page', { timeout: 120000 }, async (t) => {
  assert.ok(tarball && fs.existsSync(tarball), `no tarball at ${tarball}: scripts/build-wasm makes it`);
  const folder = temporaryFolder(t);
  const project = path.join(folder, 'consumer');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }));
  // The package has no dependencies: the install reads the tarball alone,
  // with a cache of the test's own.
  run('npm', ['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts', '--loglevel=error', tarball], project,
    { npm_config_cache: path.join(folder, 'npm-cache') });
  const installed = path.join(project, 'node_modules', 'tarnel');
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8')).version, tarnel.version);
  assert.deepEqual(fs.readdirSync(installed).sort(), ['LICENSE', 'README.md', 'dist', 'index.d.cts', 'index.d.mts',
    'package.json', 'src']);
  assert.deepEqual(fs.readdirSync(installed).sort(), fs.readdirSync(packageDir).sort());

  fs.writeFileSync(path.join(project, 'use.mjs'), `import * as tarnel from 'tarnel';\n${USE}\nconsole.log(JSON.stringify(report));\n`);
  fs.writeFileSync(path.join(project, 'use.cjs'), `const tarnel = require('tarnel');\n${USE}\nconsole.log(JSON.stringify(report));\n`);
  assert.deepEqual(JSON.parse(run(process.execPath, ['use.mjs'], project)), EXPECTED);
  assert.deepEqual(JSON.parse(run(process.execPath, ['use.cjs'], project)), EXPECTED);

  // The page: a script that imports the package, bundled for browsers into
  // a classic script, which a page opened from a file may run.
  fs.writeFileSync(path.join(project, 'page.mjs'), `import * as tarnel from 'tarnel';\ntarnel.ready.then(() => {\n${USE}\n` +
    "document.getElementById('report').textContent = JSON.stringify(report);\n});\n");
  const esbuild = tools('esbuild');
  await esbuild.build({
    entryPoints: [path.join(project, 'page.mjs')],
    outfile: path.join(project, 'public', 'page.js'),
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'es2022',
    absWorkingDir: project,
    logLevel: 'error',
  });
  const bundle = fs.readFileSync(path.join(project, 'public', 'page.js'), 'utf8');
  assert.doesNotMatch(bundle, /require\(["'](fs|path)["']\)/);
  fs.writeFileSync(path.join(project, 'public', 'index.html'),
    '<!doctype html><meta charset="utf-8"><title>consumer</title><pre id="report"></pre>' +
    '<script src="page.js"></script>\n');

  const browser = await launchChromium(t, folder);
  const { page, problems } = await openPage(browser);
  await page.goto(pathToFileURL(path.join(project, 'public', 'index.html')).href);
  await page.waitForFunction(() => document.getElementById('report').textContent !== '', { timeout: 30000 });
  const report = await page.$eval('#report', (element) => element.textContent);
  assert.deepEqual(problems, []);
  assert.deepEqual(JSON.parse(report), EXPECTED);
});
