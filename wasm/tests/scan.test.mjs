// scan's figures of a buffer against `tarnel scan --json` on the same file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { bytes, latin1, runCommand, sample, tarnel, temporaryFolder } from './support.mjs';

// The bytes of a name in the command's JSON: UTF-8, and a byte that is no
// part of UTF-8 as the lone surrogate U+DC80 to U+DCFF.
function jsonBytes(text) {
  const parts = [];
  for (const character of text) {
    const code = character.charCodeAt(0);
    parts.push(code >= 0xDC80 && code <= 0xDCFF ? Buffer.of(code - 0xDC00) : Buffer.from(character, 'utf8'));
  }
  return Buffer.concat(parts);
}

const FILES = {
  'Inventory/Stock.bas': fs.readFileSync(path.join(sample, 'Inventory', 'Stock.bas')),
  'Inventory/Supplier.cls': fs.readFileSync(path.join(sample, 'Inventory', 'Supplier.cls')),
  'Forms/MainForm.frm': fs.readFileSync(path.join(sample, 'Forms', 'MainForm.frm')),
  'Common/Text.bas': fs.readFileSync(path.join(sample, 'Common', 'Text.bas')),
  // Spellings of one name in several cases, keywords, blank lines with and
  // without a tab, a long line, every line end.
  'spellings.bas': bytes("Dim count As Integer\r\nCOUNT = Count + 1: count = 2 ' c\r\n  \t\r\n   \n" +
    "Rem only a comment\nx$ = \"lit\" & &H1F & .5\r\n" + 'y'.repeat(70000) + '\r\nIf count Then Exit Sub\r'),
  'empty.bas': bytes(''),
  // A form's designer block, nested, with a comment inside; blank lines of
  // a CR alone; Attribute lines after the block.
  'designer.frm': bytes('VERSION 5.00\r\nBegin VB.Form Form1\r\n   Caption = "x" \' c\r\n   Begin VB.TextBox T\r\n' +
    '   End\r\nEnd\r\nAttribute VB_Name = "Form1"\r\n\r\r\nPrivate Sub T_Change()\r\n  End\r\nEnd Sub\r\n'),
  'unclosed.cls': bytes('BEGIN\n  x = 1\n'),
  // A CR ends a line for VB: a block's Begin and End, and Attribute lines,
  // read from what follows the CRs in front.
  'cr-in-front.frm': bytes('VERSION 2.00\r\nBegin Form f\r\n\r   Begin TextBox t\r\n \r\t End\r\n\rEnd\r\nx = 1\r\n'),
  'cr-in-front.bas': bytes('\rAttribute VB_Name = "M"\r\n \r\rattribute VB_Exposed = False\nx = 1\r\n'),
};

for (const [name, data] of Object.entries(FILES)) {
  test(`scan of ${name} gives the figures tarnel scan --json reports`, (t) => {
    const file = path.join(temporaryFolder(t), path.basename(name));
    fs.writeFileSync(file, data);
    const expected = JSON.parse(latin1(runCommand('scan', '--json', '--top', '20', '-j', '1', file)));
    const report = tarnel.scan(new Uint8Array(data), { top: 20 });
    assert.deepEqual({
      bytes: report.bytes,
      lines: report.lines,
      blank_lines: report.blankLines,
      comment_lines: report.commentLines,
      code_lines: report.codeLines,
      designer_lines: report.designerLines,
      long_lines: report.longLines,
      statements: report.statements,
      lines_with_several_statements: report.linesWithSeveralStatements,
      line_ends: report.lineEnds,
      tokens: report.tokens,
      identifiers: report.identifiers.map(({ name: spelling, count }) => ({ name: Buffer.from(spelling), count })),
    }, {
      bytes: expected.bytes,
      lines: expected.lines,
      blank_lines: expected.blank_lines,
      comment_lines: expected.comment_lines,
      code_lines: expected.code_lines,
      designer_lines: expected.designer_lines,
      long_lines: expected.long_lines,
      statements: expected.statements,
      lines_with_several_statements: expected.lines_with_several_statements,
      line_ends: expected.line_ends,
      tokens: expected.tokens,
      identifiers: expected.identifiers.map(({ name: spelling, count }) => ({ name: jsonBytes(spelling), count })),
    });
  });
}

test('scan lists as many identifiers as asked, decoded with an encoding', () => {
  const data = FILES['Inventory/Stock.bas'];
  assert.equal(tarnel.scan(data).identifiers.length, 10);
  assert.deepEqual(tarnel.scan(data, { top: 0 }).identifiers, []);
  const named = tarnel.scan(data, { top: 2, encoding: 'windows-1252' }).identifiers;
  assert.deepEqual(named.map(({ name }) => typeof name), ['string', 'string']);
  // Spelt alike without regard to case, shown as spelt most often; of
  // spellings as frequent, the first in byte order.
  assert.deepEqual(tarnel.scan('Dim été: ÉTÉ = Été + Été', { encoding: 'windows-1252' }).identifiers,
    [{ name: 'Été', count: 4 }]);
  assert.deepEqual(tarnel.scan('été: ÉTÉ = Été', { encoding: 'windows-1252' }).identifiers,
    [{ name: 'ÉTÉ', count: 3 }]);
});
