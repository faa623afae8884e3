// tarnel: the routines of libtarnel for JavaScript, over Visual Basic
// source lines as bytes.
//
// VB source is bytes in a code page, so the calls take a Uint8Array (any
// ArrayBuffer view or ArrayBuffer is read as its bytes) and give
// Uint8Arrays back, null for the null string. A string is refused with a
// TypeError unless the call names an `encoding`, which then encodes the
// arguments and decodes the results; positions count in the units of the
// line as it was given, bytes for bytes and UTF-16 code units for strings.
//
// The routines' numbers are 16-bit: strings hold at most 65,535 bytes,
// positions and widths are 0 to 65,535, codes and changes -32,768 to
// 32,767. A value outside its range is a RangeError, a value of the wrong
// kind a TypeError; nothing wraps silently.
import { checkReady, cString, ready, views, wasm } from './module.mjs';
import { codecOf, describe } from './text.mjs';

export { ready };

const LONGEST = 65535;
const NULL_STRING = -1;

export const CODE_PAGE_SINGLE_BYTE = 0;
export const CODE_PAGE_SHIFT_JIS = 932;
export const CODE_PAGE_GBK = 936;
export const CODE_PAGE_UNIFIED_HANGUL = 949;
export const CODE_PAGE_BIG5 = 950;
export const CODE_PAGE_UTF8 = 65001;

// 70000 as "70,000".
function grouped(number) {
  return String(number).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// ---- arguments ----

// A string argument as bytes: { bytes, codec, text } where text is the
// string it was made from (undefined for bytes); null for the null string.
function bytesArgument(value, name, options, { limit = LONGEST, nullable = true } = {}) {
  const codec = codecOf(options?.encoding);
  let bytes;
  let text;
  if (ArrayBuffer.isView(value)) {
    // A Buffer or any other view, read as plain bytes: pieces of it are
    // Uint8Arrays, and copies of them.
    bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  } else if (value instanceof ArrayBuffer) {
    bytes = new Uint8Array(value);
  } else if (typeof value === 'string') {
    if (codec === undefined) {
      throw new TypeError(`${name} must be a Uint8Array, not a string: VB source is bytes in a code page, so ` +
        `encode it first or pass { encoding: 'windows-1252' }, say`);
    }
    text = value;
    bytes = codec.encode(value);
  } else if ((value === null || value === undefined) && nullable) {
    return null;
  } else {
    throw new TypeError(`${name} must be a Uint8Array${nullable ? ' (or null for the null string)' : ''}, ` +
      `not ${describe(value)}`);
  }
  if (bytes.length > limit) {
    throw new RangeError(`${name} holds ${grouped(bytes.length)} bytes; the routines take strings of at most ` +
      `65,535 bytes (their lengths are 16-bit); the whole-buffer calls such as stripComments() take lines of any length`);
  }
  return { bytes, codec, text };
}

// An integer argument, checked against [lowest, highest].
function integerArgument(value, name, lowest, highest, meaning) {
  if (typeof value === 'bigint') {
    if (value >= BigInt(lowest) && value <= BigInt(highest)) return Number(value);
  } else if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`${name} must be an integer (${meaning}), not ${describe(value)}` +
      (typeof value === 'number' ? ` ${value}` : ''));
  } else if (value >= lowest && value <= highest) {
    return value;
  }
  const range = `${name} must be ${lowest < 0 ? '-' + grouped(-lowest) : grouped(lowest)} to ${grouped(highest)}`;
  if (value < 0 && lowest === 0) throw new RangeError(`${range}, not negative: ${meaning}`);
  throw new RangeError(`${range} (${meaning}), not ${value}`);
}

// Writes an argument into its area; its length, or -1 for the null string.
function put(slot, argument) {
  checkReady();
  if (argument === null) return NULL_STRING;
  wasm.heap.set(argument.bytes, wasm.areas[slot]);
  return argument.bytes.length;
}

// The bytes of the last result (reply), as bytes or as a string.
function resultBytes(codec) {
  const address = wasm.words[wasm.reply];
  const length = wasm.words[wasm.reply + 1];
  const bytes = wasm.heap.slice(address, address + length);
  return codec === undefined ? bytes : codec.decode(bytes);
}

// The (offset, length) pairs of the last list of pieces, copied out.
function replyPieces() {
  const address = wasm.words[wasm.reply] >>> 2;
  const count = wasm.words[wasm.reply + 1];
  return wasm.words.slice(address, address + count);
}

function piecesOf(bytes, pairs, codec) {
  const out = new Array(pairs.length / 2);
  for (let i = 0; i < out.length; i++) {
    const piece = bytes.subarray(pairs[2 * i], pairs[2 * i] + pairs[2 * i + 1]);
    out[i] = codec === undefined ? piece.slice() : codec.decode(piece);
  }
  return out;
}

// A 1-based byte position of an argument as its caller counts: in the
// string's code units when the argument was a string.
function positionIn(argument, bytePosition, from = 0, unitsBefore = 0) {
  if (argument.text === undefined) return bytePosition;
  return unitsBefore + argument.codec.units(argument.bytes.subarray(from, bytePosition - 1)) + 1;
}

// Calls the module's export `name`: in the code page of the call's
// encoding when it names one (the one that reads its bytes as the encoding
// writes them), in the code page chosen with setCodePage() otherwise.
function call(options, name, ...args) {
  const exports = checkReady();
  const codec = codecOf(options?.encoding);
  const chosen = codec === undefined ? undefined : exports.tjs_code_page();
  if (chosen === undefined || chosen === codec.codePage) return exports[name](...args);
  exports.tjs_set_code_page(codec.codePage);
  try {
    return exports[name](...args);
  } finally {
    exports.tjs_set_code_page(chosen);
  }
}

// ---- per-line calls ----

/** The line without its comment (NOCOMMENT). */
export function stripComment(line, options) {
  const text = bytesArgument(line, 'line', options);
  return call(options, 'tjs_nocomment', put(0, text)) === 0 ? null : resultBytes(codecOf(options?.encoding));
}

/** Whether an odd number of double quotes precede the 1-based position of line (INQUOTES). */
export function inQuotes(line, position, options) {
  let cursor = integerArgument(position, 'position', 0, LONGEST, 'a 1-based position');
  const text = bytesArgument(line, 'line', options);
  if (text !== null && text.text !== undefined && cursor > 0) {
    // A position in the string's code units, as the byte where that unit's
    // character begins; one past the string stays past the bytes.
    // A position between the two halves of a surrogate pair is the pair's.
    const units = /[\uD800-\uDBFF]/.test(text.text[cursor - 2] ?? '') ? cursor - 2 : cursor - 1;
    const before = text.text.length >= cursor - 1 ? text.codec.encode(text.text.slice(0, units)).length
      : text.bytes.length + (cursor - 1 - text.text.length);
    cursor = Math.min(before + 1, LONGEST);
  }
  return call(options, 'tjs_inquotes', put(0, text), cursor) !== 0;
}

/** The number of colon-separated statements before the comment (NSTATEMENTS). */
export function statementCount(line, options) {
  const text = bytesArgument(line, 'line', options);
  return call(options, 'tjs_nstatements', put(0, text));
}

/** The statements of line, each without its outer spaces (NSTATEMENTS, then GETSTATEMENTS). */
export function statements(line, options) {
  const text = bytesArgument(line, 'line', options);
  const stored = call(options, 'tjs_statements', put(0, text));
  if (stored === -1) {
    throw new RangeError('the line holds more than 32,767 statements, more than a host array\'s 16-bit indexes ' +
      'reach; statementCount() counts them');
  }
  if (stored < 0) throw new Error('tarnel: GETSTATEMENTS handed back a statement that is not part of the line');
  return text === null ? [] : piecesOf(text.bytes, replyPieces(), codecOf(options?.encoding));
}

function tokensOf(argument, pairs, codec, lineStart = 0) {
  const out = new Array(pairs.length / 2);
  let from = lineStart;
  let units = 0;
  for (let i = 0; i < out.length; i++) {
    const offset = pairs[2 * i];
    const piece = argument.bytes.subarray(offset, offset + pairs[2 * i + 1]);
    let position = offset - lineStart + 1;
    if (argument.text !== undefined) {
      units += argument.codec.units(argument.bytes.subarray(from, offset));
      from = offset;
      position = units + 1;
    }
    out[i] = [codec === undefined ? piece.slice() : codec.decode(piece), position];
  }
  return out;
}

/** The names, numbers and literals of line with their 1-based positions, one NEXTID step each. */
export function identifiers(line, options) {
  const text = bytesArgument(line, 'line', options);
  const found = call(options, 'tjs_identifiers', put(0, text));
  if (found < 0) throw new Error('tarnel: NEXTID handed back a token that is not part of the line');
  return text === null ? [] : tokensOf(text, replyPieces(), codecOf(options?.encoding));
}

/** Whether word occurs in line as a whole token, through RCASE's case swap (HASTOKEN). */
export function hasToken(line, word, options) {
  const text = bytesArgument(line, 'line', options);
  const token = bytesArgument(word, 'word', options);
  const length = put(0, text);
  return call(options, 'tjs_hastoken', length, put(1, token)) !== 0;
}

/** The character code with its case swapped (RCASE). */
export function swapCase(byte) {
  const code = integerArgument(byte, 'byte', -32768, 32767, 'a character code, 16-bit');
  return checkReady().tjs_rcase(code);
}

/** The fields of text separated by any byte of delimiters, one PARSESTRING call each. */
export function fields(text, delimiters, options) {
  const source = bytesArgument(text, 'text', options);
  const set = bytesArgument(delimiters, 'delimiters', options);
  const length = put(0, source);
  const found = call(options, 'tjs_fields', length, put(1, set));
  if (found < 0) throw new Error('tarnel: PARSESTRING handed back a field that is not part of the text');
  return source === null ? [] : piecesOf(source.bytes, replyPieces(), codecOf(options?.encoding));
}

/** text with every tab replaced by width spaces (EXPANDTABS); text itself when it holds no tab. */
export function expandTabs(text, width, options) {
  const tabWidth = integerArgument(width, 'width', 0, LONGEST, 'the spaces each tab becomes');
  const source = bytesArgument(text, 'text', options);
  const outcome = call(options, 'tjs_expandtabs', put(0, source), tabWidth);
  const codec = codecOf(options?.encoding);
  if (outcome === 0) {
    if (source === null || source.bytes.length === 0) return null;
    throw new RangeError('the expanded text would hold more than 65,535 bytes, the longest string');
  }
  if (outcome === 1) {
    if (codec === undefined || typeof text === 'string') return text;
    return codec.decode(source.bytes);
  }
  return resultBytes(codec);
}

// The character argument of countChar and lastChar: its first byte is the
// character; an integer 0 to 255 is that byte.
function characterArgument(value, options) {
  if (typeof value === 'number' || typeof value === 'bigint') {
    return { bytes: Uint8Array.of(integerArgument(value, 'char', 0, 255, 'a byte value')) };
  }
  return bytesArgument(value, 'char', options);
}

/** How many bytes of text equal the first byte of char (INCOUNT). */
export function countChar(text, char, options) {
  const source = bytesArgument(text, 'text', options);
  const wanted = characterArgument(char, options);
  const length = put(0, source);
  return call(options, 'tjs_incount', length, put(1, wanted));
}

/** The 1-based position of the last byte of text that equals the first byte of char, or 0 (INSTRB). */
export function lastChar(text, char, options) {
  const source = bytesArgument(text, 'text', options);
  const wanted = characterArgument(char, options);
  const length = put(0, source);
  const position = call(options, 'tjs_instrb', length, put(1, wanted));
  return position === 0 ? 0 : positionIn(source, position);
}

function slash(path, options, add) {
  const given = bytesArgument(path, 'path', options);
  if (call(options, 'tjs_slash', put(0, given), add ? 1 : 0) === 0) {
    if (given === null || given.bytes.length === 0) return null;
    throw new RangeError('the path holds 65,535 bytes and a backslash would make it longer than a string holds');
  }
  return resultBytes(codecOf(options?.encoding));
}

/** path ending in a backslash (ADD_SLASH). */
export function addSlash(path, options) {
  return slash(path, options, true);
}

/** path without one trailing backslash, unless it is 3 bytes or shorter (NO_SLASH). */
export function noSlash(path, options) {
  return slash(path, options, false);
}

/** The free bytes of the drive path names (DISKROOM): always 0, since a WebAssembly module sees no drives. */
export function diskRoom(path, options) {
  const given = bytesArgument(path, 'path', options);
  return call(options, 'tjs_diskroom', put(0, given));
}

/** The index of the first of lines[start .. start + count - 1] that equals text byte for byte, or -1 (FINDEXACT). */
export function findExact(lines, text, start = 0, count, options) {
  // findExact(lines, text, options) and findExact(lines, text, start, options).
  if (typeof start === 'object' && start !== null && count === undefined && options === undefined) {
    options = start;
    start = 0;
  } else if (typeof count === 'object' && count !== null && options === undefined) {
    options = count;
    count = undefined;
  }
  const wanted = bytesArgument(text, 'text', options);
  if (!Array.isArray(lines)) {
    throw new TypeError(`lines must be an array of Uint8Arrays, not ${describe(lines)}`);
  }
  const first = integerArgument(start, 'start', 0, 32767, 'a 16-bit array index');
  let run = Math.max(0, lines.length - first);
  if (count !== undefined && count !== null) {
    run = Math.min(run, integerArgument(count, 'count', 0, 32767, 'how many lines to look at, a 16-bit count'));
  }
  if (run > 0 && first + run - 1 > 32767) {
    throw new RangeError('findExact reaches the indexes 0 to 32,767 only (a host array\'s indexes are 16-bit); ' +
      'give start and count within them');
  }
  const elements = [];
  let total = 0;
  for (let i = 0; i < run; i++) {
    const element = bytesArgument(lines[first + i], 'each of lines', options, { nullable: false });
    elements.push(element.bytes);
    total += element.bytes.length;
  }
  const exports = checkReady();
  const block = exports.malloc(total + 4 * run + 8);
  try {
    views();
    const lengths = (block + total + 3) >>> 2;
    let at = block;
    elements.forEach((bytes, i) => {
      wasm.heap.set(bytes, at);
      at += bytes.length;
      wasm.words[lengths + i] = bytes.length;
    });
    const found = call(options, 'tjs_findexact', block, lengths << 2, run, first, put(0, wanted));
    if (found === -2) throw new Error('tarnel: FINDEXACT asked for an element outside the run');
    return found < 0 ? -1 : first + found;
  } finally {
    exports.free(block);
  }
}

/** Adds change to the user count and returns the new count (SETUSERCOUNT); the count is this module instance's own. */
export function userCount(change) {
  const by = integerArgument(change, 'change', -32768, 32767, 'a 16-bit change');
  return checkReady().tjs_usercount(by);
}

/** The library's exit procedure (WEP): returns 1 whatever the exit code. */
export function wep(exitCode = 0) {
  return checkReady().tjs_wep(integerArgument(exitCode, 'exitCode', -32768, 32767, 'a 16-bit exit code'));
}

/** Chooses the code page every call reads its bytes in (tarnel_set_code_page). */
export function setCodePage(codePage) {
  const exports = checkReady();
  if (typeof codePage !== 'number' || !Number.isInteger(codePage)) {
    throw new TypeError(`codePage must be an integer, not ${describe(codePage)}`);
  }
  if (codePage < 0 || codePage > 0xFFFFFFFF || exports.tjs_set_code_page(codePage >>> 0) === 0) {
    throw new RangeError(`the library takes no code page ${codePage}: it takes 0 (single-byte), 932, 936, 949, ` +
      '950, 65001 (UTF-8), or a single-byte ANSI code page of Windows (874, 1250 to 1258)');
  }
}

/** The code page last chosen with setCodePage(), 0 until one is. */
export function codePage() {
  return checkReady().tjs_code_page();
}

/** Runs fn() with the code page chosen, and puts the one before back however fn ends. */
export function usingCodePage(code, fn) {
  const before = codePage();
  setCodePage(code);
  let result;
  try {
    result = fn();
  } catch (error) {
    setCodePage(before);
    throw error;
  }
  if (result && typeof result.then === 'function') {
    return Promise.resolve(result).finally(() => setCodePage(before));
  }
  setCodePage(before);
  return result;
}

// ---- whole-buffer calls ----

function warnAbout(numbers, what, treatment) {
  if (numbers.length === 0) return null;
  if (numbers.length === 1) return `line ${grouped(numbers[0])}: line ${what} ${treatment}`;
  const shown = numbers.slice(0, 10).map(grouped).join(', ');
  return `${grouped(numbers.length)} lines ${what} ${treatment} (lines ${shown}${numbers.length > 10 ? ', ...' : ''})`;
}

// Tells of the lines a call left alone: options.onLongLines(message,
// lines) where given, else a warning of the platform's.
function reportLeftAlone(options, treatment) {
  const words = wasm.words;
  const list = (at) => Array.from(words.subarray(words[wasm.reply + at] >>> 2,
    (words[wasm.reply + at] >>> 2) + words[wasm.reply + at + 1]));
  const tooLong = list(4);
  const tooManyStatements = list(6);
  for (const [numbers, what] of [[tooLong, 'longer than 65,535 bytes'],
    [tooManyStatements, 'of more than 32,767 statements']]) {
    const message = warnAbout(numbers, what, treatment);
    if (message === null) continue;
    if (typeof options?.onLongLines === 'function') {
      options.onLongLines(message, { tooLong, tooManyStatements });
    } else if (typeof process === 'object' && typeof process.emitWarning === 'function') {
      process.emitWarning(message, 'LongLineWarning');
    } else if (typeof console === 'object') {
      console.warn(`LongLineWarning: ${message}`);
    }
  }
}

// The buffer in the module's memory for call(address, size), a byte of room
// behind it, freed afterwards.
function withBuffer(data, call) {
  const exports = checkReady();
  const bytes = data.bytes;
  if (bytes.length > 0x7FFF0000) throw new RangeError('data holds more bytes than a WebAssembly module can take in');
  const address = exports.malloc(bytes.length + 1);
  if (address === 0) throw new RangeError(`no memory for a buffer of ${grouped(bytes.length)} bytes`);
  try {
    views();
    wasm.heap.set(bytes, address);
    return call(exports, address, bytes.length);
  } finally {
    exports.free(address);
  }
}

function dataArgument(data, options) {
  return bytesArgument(data, 'data', options, { limit: Infinity, nullable: false });
}

/** Every line of data without its comment, each line end kept as it came: what `tarnel strip` writes. */
export function stripComments(data, options) {
  const given = dataArgument(data, options);
  const codec = codecOf(options?.encoding);
  const stripped = withBuffer(given, (exports, address, size) => {
    const out = exports.malloc(size + 1);
    if (out === 0) throw new RangeError(`no memory for a result of ${grouped(size)} bytes`);
    try {
      const written = call(options, 'tjs_strip_comments', address, size, out);
      views();
      reportLeftAlone(options, 'passed through unchanged');
      return wasm.heap.slice(out, out + written);
    } finally {
      exports.free(out);
    }
  });
  return codec === undefined ? stripped : codec.decode(stripped);
}

/** For each line, how many statements statements() gives: what `tarnel statements -c` adds up. */
export function statementCounts(data, options) {
  const given = dataArgument(data, options);
  return withBuffer(given, (exports, address, size) => {
    const lines = call(options, 'tjs_statement_counts', address, size);
    views();
    const first = wasm.words[wasm.reply] >>> 2;
    const counts = Array.from(wasm.words.subarray(first, first + lines));
    reportLeftAlone(options, 'not counted');
    return counts;
  });
}

// Pieces by line from call(exports, address, size), each line's list made
// by make(pairs of the line, line start).
function piecesByLine(given, options, call, make) {
  return withBuffer(given, (exports, address, size) => {
    const lines = call(exports, address, size);
    if (lines < 0) throw new Error('tarnel: a routine handed back a piece that is not part of its line');
    views();
    const pairs = replyPieces();
    const startsAt = wasm.words[wasm.reply + 2] >>> 2;
    const starts = wasm.words.slice(startsAt, startsAt + lines + 1);
    const lineStartsAt = exports.tjs_line_starts() >>> 2;
    const lineStarts = wasm.words.slice(lineStartsAt, lineStartsAt + lines);
    reportLeftAlone(options, 'passed through unchanged');
    const out = new Array(lines);
    for (let line = 0; line < lines; line++) {
      out[line] = make(pairs.subarray(2 * starts[line], 2 * starts[line + 1]), lineStarts[line]);
    }
    return out;
  });
}

/** For each line of data, its statements as statements() gives them. */
export function statementsOf(data, options) {
  const given = dataArgument(data, options);
  const codec = codecOf(options?.encoding);
  return piecesByLine(given, options, (exports, address, size) => call(options, 'tjs_statements_of', address, size),
    (pairs) => piecesOf(given.bytes, pairs, codec));
}

/** For each line of data, its tokens and their 1-based positions in the line, as identifiers() gives them. */
export function identifiersOf(data, options) {
  const given = dataArgument(data, options);
  const codec = codecOf(options?.encoding);
  return piecesByLine(given, options, (exports, address, size) => call(options, 'tjs_identifiers_of', address, size),
    (pairs, lineStart) => tokensOf(given, pairs, codec, lineStart));
}

/** The 1-based numbers of the lines of data that hold word as a whole token: the lines `tarnel grep` selects. */
export function grep(data, word, options) {
  const given = dataArgument(data, options);
  const token = bytesArgument(word, 'word', options, { nullable: false });
  return withBuffer(given, (exports, address, size) => {
    const found = call(options, 'tjs_grep', address, size, put(1, token));
    views();
    const first = wasm.words[wasm.reply] >>> 2;
    const numbers = Array.from(wasm.words.subarray(first, first + found));
    reportLeftAlone(options, 'not searched');
    return numbers;
  });
}

// The figures in the order the module gives them, then the number of names
// listed, where their (offset, length, count) triples are and where the
// bytes they count from begin.
const SCAN_FIELDS = ['bytes', 'lines', 'blankLines', 'commentLines', 'codeLines', 'designerLines', 'longLines',
  'statements', 'linesWithSeveralStatements', 'crlf', 'lf', 'none', 'names', 'numbers', 'literals'];
const RANKED_COUNT = SCAN_FIELDS.length;

/** scan's figures of data as one file, and its most frequent identifiers: what `tarnel scan --json` reports of it. */
export function scan(data, options) {
  const given = dataArgument(data, options);
  const top = integerArgument(options?.top ?? 10, 'top', 0, 100000, 'how many identifiers to list');
  const codec = codecOf(options?.encoding);
  return withBuffer(given, (exports, address, size) => {
    const at = call(options, 'tjs_scan', address, size, top) >>> 2;
    views();
    const words = wasm.words;
    const figure = {};
    SCAN_FIELDS.forEach((name, i) => { figure[name] = words[at + i]; });
    const ranked = words[at + RANKED_COUNT];
    const triples = words[at + RANKED_COUNT + 1] >>> 2;
    const names = words[at + RANKED_COUNT + 2];
    const identifierList = [];
    for (let i = 0; i < ranked; i++) {
      const offset = words[triples + 3 * i];
      const bytes = wasm.heap.slice(names + offset, names + offset + words[triples + 3 * i + 1]);
      identifierList.push({ name: codec === undefined ? bytes : codec.decode(bytes), count: words[triples + 3 * i + 2] });
    }
    return {
      bytes: figure.bytes,
      lines: figure.lines,
      blankLines: figure.blankLines,
      commentLines: figure.commentLines,
      codeLines: figure.codeLines,
      designerLines: figure.designerLines,
      longLines: figure.longLines,
      statements: figure.statements,
      linesWithSeveralStatements: figure.linesWithSeveralStatements,
      lineEnds: { crlf: figure.crlf, lf: figure.lf, none: figure.none },
      tokens: { names: figure.names, numbers: figure.numbers, literals: figure.literals },
      identifiers: identifierList,
    };
  });
}

// ---- identity ----

/** The package's version, the project's. */
export { packageVersion as version } from './module-bytes.mjs';

/** The library's module name and description, as the module tells them once loaded. */
export let MODULE_NAME;
export let MODULE_DESCRIPTION;
/** The version of the library inside the module. */
export let libraryVersion;

function takeIdentity() {
  MODULE_NAME = cString(wasm.exports.tjs_module_name());
  MODULE_DESCRIPTION = cString(wasm.exports.tjs_module_description());
  libraryVersion = cString(wasm.exports.tjs_version());
}

if (wasm.exports !== null) {
  takeIdentity();
} else {
  ready.then(takeIdentity);
}
