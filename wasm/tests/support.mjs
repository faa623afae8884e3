// What the package's tests share: the package under test, the tarnel
// command to compare with, the repository's files, and the command's way
// of splitting lines.
//
// scripts/test-wasm runs them with TARNEL_PACKAGE (the staged package,
// build-wasm/package) and TARNEL_COMMAND (the built command).
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const repository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const sample = path.join(repository, 'sample');
export const build = path.resolve(process.env.TARNEL_WASM_BUILD ?? path.join(repository, 'build-wasm'));
export const packageDir = path.resolve(process.env.TARNEL_PACKAGE ?? path.join(build, 'package'));
export const tarnel = await import(pathToFileURL(path.join(packageDir, 'src', 'index.mjs')).href);
export const tools = createRequire(path.join(build, 'tools', 'package.json'));

export const command = process.env.TARNEL_COMMAND ?? path.join(repository, 'build', 'cli', 'tarnel');

// The command's standard output, as bytes, read through a pipe.
export function runCommand(...args) {
  const done = spawnSync(command, args, { maxBuffer: 1 << 30 });
  if (done.error) throw done.error;
  if (done.status !== 0 && done.status !== 1) throw new Error(`tarnel ${args.join(' ')}: ${done.stderr}`);
  return new Uint8Array(done.stdout);
}

export const bytes = (text) => Uint8Array.from(Buffer.from(text, 'latin1'));
export const latin1 = (data) => (data === null ? null : Buffer.from(data).toString('latin1'));

// The lines of data as the command reads them: [text, end] pairs, the end
// CRLF, LF, or on a last line CR or nothing.
export function splitLines(data) {
  const lines = [];
  for (let at = 0; at < data.length;) {
    const feed = data.indexOf(0x0A, at);
    const whole = feed < 0 ? data.subarray(at) : data.subarray(at, feed + 1);
    at = feed < 0 ? data.length : feed + 1;
    let text = whole[whole.length - 1] === 0x0A ? whole.subarray(0, whole.length - 1) : whole;
    if (text[text.length - 1] === 0x0D) text = text.subarray(0, text.length - 1);
    lines.push([text, whole.subarray(text.length)]);
  }
  return lines;
}

export function concat(parts) {
  return new Uint8Array(Buffer.concat(parts.map((part) => (typeof part === 'string' ? Buffer.from(part, 'latin1') : part))));
}

// A folder of the test's own, removed when the test ends.
export function temporaryFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-wasm-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// Debian's Chromium, headless, driven by puppeteer-core: CHROMIUM, else
// chromium on the PATH. Its profile lies in the test's own folder, and the
// browser is closed when the test ends.
export async function launchChromium(t, folder) {
  const puppeteer = tools('puppeteer-core');
  let executablePath = process.env.CHROMIUM;
  if (!executablePath) {
    const found = spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' });
    executablePath = found.stdout.trim();
  }
  if (!executablePath) throw new Error('no Chromium: set CHROMIUM or install Debian\'s chromium (scripts/setup wasm)');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath,
    headless: true,
    args,
    userDataDir: path.join(folder, 'chromium-profile'),
    timeout: 60000,
  });
  // Chromium writes into its profile until it has closed, so the test's
  // folder, emptied by an earlier hook, is removed again once it has.
  t.after(async () => {
    await browser.close();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  return browser;
}

// A page of the browser that fails the test on any error it reports, and
// on any request for something but files and `allow`'s addresses.
export async function openPage(browser, { allow } = {}) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('request', (request) => {
    const url = request.url();
    if (!/^(file|data|blob|about):/.test(url) && !(allow && url.startsWith(allow))) {
      problems.push(`request off the page: ${url}`);
    }
  });
  return { page, problems };
}
