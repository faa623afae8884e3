// The playground page in Debian's Chromium, opened from a file as a user
// opens it: sample/Inventory/Stock.bas loaded through its file input, the
// marked comments, literals and statements, the identifier list, a search
// and the chart read back and held against the package's own answers in
// Node. A screenshot is kept in build-wasm/artifacts/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

import { build, launchChromium, openPage, sample, tarnel, temporaryFolder } from './support.mjs';

const STOCK = path.join(sample, 'Inventory', 'Stock.bas');
const encoding = { encoding: 'windows-1252' };

async function settled(page) {
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 30000 });
}

test('the playground shows what the routines see in Stock.bas', { timeout: 120000 }, async (t) => {
  const folder = temporaryFolder(t);
  const browser = await launchChromium(t, folder);
  const { page, problems } = await openPage(browser);
  await page.setViewport({ width: 1280, height: 1000 });
  await page.goto(pathToFileURL(path.join(build, 'playground', 'index.html')).href);
  await settled(page);
  assert.ok(Number(await page.$eval('body', (body) => body.dataset.lines)) > 0, 'the example is shown at first');

  const input = await page.$('#file');
  await input.uploadFile(STOCK);
  await page.waitForFunction(() => document.title.startsWith('Stock.bas'), { timeout: 30000 });
  await settled(page);

  const data = fs.readFileSync(STOCK);
  const text = new TextDecoder('windows-1252').decode(data);
  const lines = text.split('\n').filter((line, i, all) => i < all.length - 1 || line !== '').map((line) => line.replace(/\r$/, ''));
  const shown = await page.$$eval('#lines li', (items) => items.map((item) => ({
    text: item.textContent,
    comment: [...item.querySelectorAll('.comment')].map((span) => span.textContent).join(''),
    literals: [...item.querySelectorAll('.literal')].map((span) => span.textContent),
    statements: [...item.querySelectorAll('.statement')].reduce((pieces, span) => {
      const index = span.classList.contains('s0') ? 0 : 1;
      // Runs of one statement follow one another; a new one changes class.
      if (pieces.length === 0 || pieces[pieces.length - 1].index !== index) {
        pieces.push({ index, text: '' });
      }
      pieces[pieces.length - 1].text += span.textContent;
      return pieces;
    }, []).map(({ text: piece }) => piece),
  })));
  assert.equal(shown.length, lines.length);
  assert.deepEqual(shown.map(({ text: line }) => line), lines);

  // The comments, as stripComment leaves them out, less the spaces in front.
  const comments = lines.map((line) => {
    const code = tarnel.stripComment(line, encoding);
    return code === null ? line : line.slice(code.length).replace(/^ +/, '');
  });
  assert.deepEqual(shown.map(({ comment }) => comment), comments);
  // A few of them as a reader sees them: an apostrophe's, a Rem's after a
  // colon, none inside a literal.
  assert.equal(shown[1].comment, "' Stock keeping for the shop's back room.");
  assert.equal(shown[6].comment, 'Rem Items are kept in Names$, their counts in Stock%');
  assert.equal(shown[9].comment, 'Rem nothing to add');
  assert.equal(shown[19].comment, 'REM hand it back');
  assert.equal(shown[18].comment, '');

  const literals = lines.map((line) => tarnel.identifiers(line, encoding)
    .filter(([token]) => token.startsWith('"')).map(([token]) => token));
  assert.deepEqual(shown.map(({ literals: found }) => found), literals);
  assert.deepEqual(shown[12].literals, ['"Added """', '""": "']);
  assert.deepEqual(shown.map(({ statements }) => statements), lines.map((line) => tarnel.statements(line, encoding)));

  // The identifier list: every name of the file, in the order met, with
  // how often it stands there.
  const names = new Map();
  for (const tokens of tarnel.identifiersOf(data, encoding)) {
    for (const [token] of tokens) if (!/^[0-9.&"]/.test(token)) names.set(token, (names.get(token) ?? 0) + 1);
  }
  const listed = await page.$$eval('#identifiers li', (items) => items.map((item) =>
    [item.querySelector('.name').textContent, Number(item.querySelector('.count').textContent.slice(1))]));
  assert.deepEqual(listed, [...names]);
  assert.ok(listed.some(([name]) => name === 'Describe'));

  // The chart: scan's figures.
  const report = tarnel.scan(data, { ...encoding, top: 8 });
  const bars = await page.$$eval('#chart rect', (rects) => rects.map((rect) =>
    [rect.dataset.figure ?? `identifier ${rect.dataset.identifier}`, Number(rect.dataset.value)]));
  assert.deepEqual(bars, [
    ['codeLines', report.codeLines], ['commentLines', report.commentLines], ['designerLines', report.designerLines],
    ['blankLines', report.blankLines],
    ['statements', report.statements], ['names', report.tokens.names], ['numbers', report.tokens.numbers],
    ['literals', report.tokens.literals],
    ...report.identifiers.map(({ name, count }) => [`identifier ${name}`, count]),
  ]);

  // A word searched: the lines that hold it as a token.
  await page.type('#word', 'count');
  await page.waitForFunction(() => document.querySelectorAll('#lines li.hit').length > 0, { timeout: 30000 });
  await settled(page);
  const hits = await page.$$eval('#lines li', (items) => items.flatMap((item, i) => (item.classList.contains('hit') ? [i + 1] : [])));
  assert.deepEqual(hits, tarnel.grep(data, 'count', encoding));
  assert.match(await page.$eval('#status', (element) => element.textContent), new RegExp(`${hits.length} lines hold`));

  const artifacts = path.join(build, 'artifacts');
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'playground-Stock.bas.png'), fullPage: true });
  assert.deepEqual(problems, []);
});

test('the playground runs from a static server too, and reads pasted source', { timeout: 120000 }, async (t) => {
  // A server of the page's files on the loopback address, for this test alone.
  const root = path.join(build, 'playground');
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://localhost').pathname.replace(/^\/$/, '/index.html');
    const file = path.join(root, path.basename(name));
    if (!fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  const browser = await launchChromium(t, temporaryFolder(t));
  const { page, problems } = await openPage(browser, { allow: `http://127.0.0.1:${server.address().port}/` });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await settled(page);
  await page.$eval('#source', (area) => { area.value = ''; });
  await page.type('#source', 'x = "it\'s" \' the comment\nRem all of it\n');
  await page.waitForFunction(() => document.body.dataset.lines === '2' && document.body.dataset.state === 'ready');
  const comments = await page.$$eval('#lines li', (items) =>
    items.map((item) => [...item.querySelectorAll('.comment')].map((span) => span.textContent).join('')));
  assert.deepEqual(comments, ["' the comment", 'Rem all of it']);
  assert.deepEqual(await page.$$eval('#lines .literal', (spans) => spans.map((span) => span.textContent)), ['"it\'s"']);
  assert.deepEqual(problems, []);
});
