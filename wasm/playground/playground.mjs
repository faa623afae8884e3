// The playground: VB source pasted or opened, each line shown as the
// routines read it (its comment, its string literals, its statements), the
// identifiers listed, a word searched as grep searches with HASTOKEN, and
// scan's figures drawn. Everything is asked of the package; the page only
// draws the answers. scripts/build-wasm bundles it into one classic script
// (build-wasm/playground/), so that the page runs from a file as well as
// from any static server.
import * as tarnel from 'tarnel';

const $ = (id) => document.getElementById(id);
const source = $('source');
const encoding = $('encoding');
const word = $('word');
const status = $('status');

// The bytes of the file last opened, read again when the encoding changes,
// as long as the text is still the file's.
let opened = null;

function say(message, isError = false) {
  status.textContent = message;
  status.classList.toggle('error', isError);
}

function escape(text) {
  return text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

// The lines as the tarnel command reads a file: a line feed ends a line,
// and a carriage return in front of it belongs to the line's end.
function linesOf(text) {
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines.map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
}

// What each character of a line is: the line in runs of equal marks.
function markLine(line, options) {
  const marks = Array.from({ length: line.length }, () => ({ comment: false, literal: false, statement: -1 }));
  const code = tarnel.stripComment(line, options);
  // The routine takes the comment away with the spaces in front of it; the
  // comment begins after those spaces.
  let commentFrom = line.length;
  if (code === null) {
    commentFrom = 0;
  } else {
    commentFrom = code.length;
    while (commentFrom < line.length && line[commentFrom] === ' ') commentFrom++;
  }
  for (let i = commentFrom; i < line.length; i++) marks[i].comment = true;
  const tokens = tarnel.identifiers(line, options);
  for (const [token, position] of tokens) {
    if (!token.startsWith('"')) continue;
    for (let i = position - 1; i < position - 1 + token.length; i++) marks[i].literal = true;
  }
  // Each statement is a piece of the line, in order.
  let from = 0;
  tarnel.statements(line, options).forEach((statement, index) => {
    const at = line.indexOf(statement, from);
    if (at < 0) return;
    for (let i = at; i < at + statement.length; i++) marks[i].statement = index;
    from = at + statement.length;
  });
  return { marks, tokens };
}

function lineHtml(line, marks) {
  let html = '';
  for (let start = 0; start < line.length;) {
    const mark = marks[start];
    let end = start + 1;
    while (end < line.length && marks[end].comment === mark.comment && marks[end].literal === mark.literal &&
           marks[end].statement === mark.statement) end++;
    let piece = escape(line.slice(start, end));
    if (mark.literal) piece = `<span class="literal">${piece}</span>`;
    if (mark.comment) piece = `<span class="comment">${piece}</span>`;
    if (mark.statement >= 0) piece = `<span class="statement s${mark.statement % 2}">${piece}</span>`;
    html += piece;
    start = end;
  }
  return html;
}

const NUMBER_START = /^[0-9.&]/;

function drawChart(report) {
  const width = 300;
  const row = 18;
  const parts = [];
  let y = 0;
  const label = (x, text, anchor = 'start') => `<text x="${x}" y="${y + 13}" text-anchor="${anchor}">${escape(text)}</text>`;
  // Lines: one bar, its code, comment-only, designer and blank parts.
  const lines = Math.max(report.lines, 1);
  parts.push(label(0, `${report.lines} lines`));
  y += row;
  let x = 0;
  for (const [name, value, color] of [['code', report.codeLines, '#5c85d6'], ['comment', report.commentLines, '#2e7d32'],
    ['designer', report.designerLines, '#c27ba0'], ['blank', report.blankLines, '#bbb']]) {
    const w = (value / lines) * width;
    parts.push(`<rect class="bar" data-figure="${name}Lines" data-value="${value}" x="${x}" y="${y}" width="${w}" ` +
      `height="${row - 4}" fill="${color}"><title>${name}: ${value}</title></rect>`);
    x += w;
  }
  y += row;
  parts.push(label(0, `code ${report.codeLines} · comment ${report.commentLines} · designer ${report.designerLines} · ` +
    `blank ${report.blankLines}`));
  y += row + 6;
  // Statements and tokens, against the largest of them.
  const counts = [['statements', report.statements], ['names', report.tokens.names],
    ['numbers', report.tokens.numbers], ['literals', report.tokens.literals]];
  const most = Math.max(1, ...counts.map(([, value]) => value));
  for (const [name, value] of counts) {
    parts.push(label(0, name));
    parts.push(`<rect class="bar" data-figure="${name}" data-value="${value}" x="80" y="${y + 2}" ` +
      `width="${(value / most) * (width - 120)}" height="${row - 6}" fill="#8e7cc3"></rect>`);
    parts.push(label(width, String(value), 'end'));
    y += row;
  }
  y += 6;
  // The most frequent identifiers.
  parts.push(label(0, 'most frequent identifiers'));
  y += row;
  const top = Math.max(1, ...report.identifiers.map(({ count }) => count));
  for (const { name, count } of report.identifiers) {
    parts.push(label(0, name));
    parts.push(`<rect class="bar" data-identifier="${escape(name)}" data-value="${count}" x="110" y="${y + 2}" ` +
      `width="${(count / top) * (width - 150)}" height="${row - 6}" fill="#e69138"></rect>`);
    parts.push(label(width, String(count), 'end'));
    y += row;
  }
  $('chart').innerHTML = `<svg viewBox="0 0 ${width} ${y + 4}" role="img" aria-label="scan's figures">${parts.join('')}</svg>`;
}

function analyse() {
  document.body.dataset.state = 'working';
  const options = { encoding: encoding.value };
  const text = source.value;
  const lines = linesOf(text);
  const names = new Map();
  const items = [];
  let left = 0;
  try {
    const wanted = word.value;
    const hits = new Set(wanted === '' ? [] : tarnel.grep(text, wanted, { ...options, onLongLines() {} }));
    lines.forEach((line, index) => {
      const hit = hits.has(index + 1) ? ' class="hit"' : '';
      let marked;
      try {
        marked = markLine(line, options);
      } catch (error) {
        if (!(error instanceof RangeError) || !/holds [0-9,]+ bytes/.test(error.message)) throw error;
        left += 1;
        items.push(`<li class="too-long" title="longer than the routines take">${escape(line)}</li>`);
        return;
      }
      for (const [token] of marked.tokens) {
        if (token.startsWith('"') || NUMBER_START.test(token)) continue;
        names.set(token, (names.get(token) ?? 0) + 1);
      }
      items.push(`<li${hit}>${lineHtml(line, marked.marks)}</li>`);
    });
    $('lines').innerHTML = items.join('');
    $('identifiers').innerHTML = [...names].map(([name, count]) =>
      `<li><span class="name">${escape(name)}</span> <span class="count">×${count}</span></li>`).join('');
    $('identifier-count').textContent = `(${names.size})`;
    drawChart(tarnel.scan(text, { ...options, top: 8 }));
    const found = wanted === '' ? '' : ` · ${hits.size} ${hits.size === 1 ? 'line holds' : 'lines hold'} ` +
      `“${wanted}” as a token`;
    say(`${lines.length} lines${left ? `, ${left} too long for the routines` : ''}${found}`);
  } catch (error) {
    $('lines').innerHTML = '';
    say(error.message, true);
  }
  document.body.dataset.lines = String(lines.length);
  document.body.dataset.state = 'ready';
}

function decodeOpened() {
  source.value = new TextDecoder(encoding.value).decode(opened);
}

$('file').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  if (!file) return;
  opened = new Uint8Array(await file.arrayBuffer());
  decodeOpened();
  document.title = `${file.name} · Tarnel playground`;
  analyse();
});
encoding.addEventListener('change', () => {
  if (opened !== null) decodeOpened();
  analyse();
});
source.addEventListener('input', () => {
  opened = null;
  analyse();
});
word.addEventListener('input', analyse);

tarnel.ready.then(() => {
  $('version').textContent = tarnel.version;
  analyse();
}, (error) => say(`the routines could not be loaded: ${error.message}`, true));
