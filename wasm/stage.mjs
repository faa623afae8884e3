// Lays out the npm package in BUILD/package from wasm/package/ and the
// module BUILD/cmake/tarnel.wasm: the ES module sources with the module's
// bytes beside them, the CommonJS entry point bundled from the same
// sources by esbuild, the declarations for both, the version the project's
// CMakeLists.txt gives. Then the page of wasm/playground/ in
// BUILD/playground, its script bundled with the package into one classic
// script, which a browser runs from a file too (a module script it would
// refuse there).
//
//     node wasm/stage.mjs BUILD
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);
const build = path.resolve(process.argv[2] ?? path.join(root, 'build-wasm'));
const out = path.join(build, 'package');
const esbuild = createRequire(path.join(build, 'tools', 'package.json'))('esbuild');

const cmake = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8');
const version = /^project\(tarnel VERSION ([0-9]+\.[0-9]+\.[0-9]+)/m.exec(cmake)[1];

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(path.join(out, 'src'), { recursive: true });
for (const name of fs.readdirSync(path.join(here, 'package', 'src'))) {
  fs.copyFileSync(path.join(here, 'package', 'src', name), path.join(out, 'src', name));
}
const module = fs.readFileSync(path.join(build, 'cmake', 'tarnel.wasm'));
fs.writeFileSync(path.join(out, 'src', 'module-bytes.mjs'),
  '// The WebAssembly module built from libtarnel\'s sources (wasm/), as base64, and the package\'s version.\n' +
  `export const packageVersion = ${JSON.stringify(version)};\n` +
  `export default ${JSON.stringify(module.toString('base64'))};\n`);

const manifest = JSON.parse(fs.readFileSync(path.join(here, 'package', 'package.json'), 'utf8'));
fs.writeFileSync(path.join(out, 'package.json'), JSON.stringify({ name: manifest.name, version, ...manifest }, null, 2) + '\n');
const declarations = fs.readFileSync(path.join(here, 'package', 'index.d.ts'), 'utf8');
fs.writeFileSync(path.join(out, 'index.d.mts'), declarations);
fs.writeFileSync(path.join(out, 'index.d.cts'), declarations);
fs.copyFileSync(path.join(here, 'package', 'README.md'), path.join(out, 'README.md'));
fs.copyFileSync(path.join(root, 'LICENSE'), path.join(out, 'LICENSE'));

esbuild.buildSync({
  entryPoints: [path.join(out, 'src', 'index.mjs')],
  outfile: path.join(out, 'dist', 'index.cjs'),
  bundle: true,
  format: 'cjs',
  platform: 'neutral',
  target: 'es2020',
  legalComments: 'none',
  logLevel: 'warning',
});

const playground = path.join(build, 'playground');
fs.rmSync(playground, { recursive: true, force: true });
fs.mkdirSync(playground, { recursive: true });
for (const name of ['index.html', 'playground.css']) {
  fs.copyFileSync(path.join(here, 'playground', name), path.join(playground, name));
}
await esbuild.build({
  entryPoints: [path.join(here, 'playground', 'playground.mjs')],
  outfile: path.join(playground, 'playground.js'),
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: 'es2020',
  legalComments: 'none',
  logLevel: 'warning',
  plugins: [{
    name: 'the staged package',
    setup(plugin) {
      plugin.onResolve({ filter: /^tarnel$/ }, () => ({ path: path.join(out, 'src', 'index.mjs') }));
    },
  }],
});
console.log(`${path.relative(process.cwd(), out)}: tarnel ${version}; ${path.relative(process.cwd(), playground)}`);
