// Strings to bytes and back, for the calls that take an `encoding` option.
//
// TextDecoder reads every encoding of the Encoding Standard, TextEncoder
// writes UTF-8 alone; so a string in any other encoding is written through
// a table made once from TextDecoder: each byte of a single-byte encoding,
// each pair of bytes of a double-byte one (Shift-JIS, GBK, Big5, EUC-KR),
// decoded and turned round. An encoding also names the code page a call
// reads its bytes in (codePage).

const utf8Encoder = new TextEncoder();

// The code page the library reads an encoding's bytes in, for the
// encodings of more than one byte a character that it knows; every other
// encoding of the standard but those refused below keeps ASCII's bytes and
// is read byte by byte.
const CODE_PAGES = { 'utf-8': 65001, shift_jis: 932, gbk: 936, 'euc-kr': 949, big5: 950 };
const DOUBLE_BYTE = new Set(['shift_jis', 'gbk', 'big5', 'euc-kr']);
// Encodings whose bytes the library cannot read as their characters: their
// characters of three and four bytes, their shifts, their 16-bit units.
const REFUSED = new Set(['gb18030', 'euc-jp', 'iso-2022-jp', 'utf-16le', 'utf-16be', 'replacement']);

const codecs = new Map(); // by the label a caller gave

// windows-1252's characters for the bytes 0x80 to 0x9F. Some TextDecoders
// (Node 20's) read these bytes as ISO-8859-1 does, as the control
// characters U+0080 to U+009F; where one does, the package puts these in.
const WINDOWS_1252_HIGH = '\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D' +
  '\u017D\u008F\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178';
const readsWindows1252AsLatin1 = new TextDecoder('windows-1252').decode(Uint8Array.of(0x80)) !== '\u20AC';

const HIGH_CONTROLS = /[\x80-\x9F]/;

function windows1252(text) {
  return text.replace(/[\x80-\x9F]/g, (c) => WINDOWS_1252_HIGH[c.charCodeAt(0) - 0x80]);
}

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'object') return value.constructor && value.constructor.name ? value.constructor.name : 'an object';
  return typeof value === 'string' ? 'a string' : typeof value;
}

// The table of a legacy encoding: UTF-16 code unit (or pair of them) to
// the bytes that decode to it.
function makeTable(name) {
  const lenient = new TextDecoder(name);
  const fix = name === 'windows-1252' && readsWindows1252AsLatin1;
  const decoder = { decode: (bytes) => (fix ? windows1252(lenient.decode(bytes)) : lenient.decode(bytes)) };
  const table = new Map();
  for (let byte = 0; byte < 0x80; byte++) {
    const text = decoder.decode(Uint8Array.of(byte));
    if (text.length === 1 && text !== '\uFFFD' && !table.has(text)) table.set(text, Uint8Array.of(byte));
  }
  if (DOUBLE_BYTE.has(name)) {
    for (let lead = 0x80; lead < 0x100; lead++) {
      const single = decoder.decode(Uint8Array.of(lead));
      if (single.length === 1 && single !== '\uFFFD' && !table.has(single)) table.set(single, Uint8Array.of(lead));
      for (let second = 0x40; second < 0x100; second++) {
        const text = decoder.decode(Uint8Array.of(lead, second));
        if ((text.length === 1 || (text.length === 2 && /[\uD800-\uDBFF]/.test(text[0]))) && !text.includes('\uFFFD') &&
            !table.has(text)) {
          table.set(text, Uint8Array.of(lead, second));
        }
      }
    }
  } else {
    for (let byte = 0x80; byte < 0x100; byte++) {
      const text = decoder.decode(Uint8Array.of(byte));
      if (text.length === 1 && text !== '\uFFFD' && !table.has(text)) table.set(text, Uint8Array.of(byte));
    }
  }
  return table;
}

class Codec {
  constructor(label) {
    let decoder;
    try {
      decoder = new TextDecoder(label, { fatal: true });
    } catch {
      throw new RangeError(`no encoding is called ${JSON.stringify(label)}: name one of the Encoding Standard, ` +
        `such as 'windows-1252', 'shift_jis' or 'utf-8'`);
    }
    this.name = decoder.encoding;
    if (REFUSED.has(this.name)) {
      throw new RangeError(`the library cannot read the bytes of ${this.name} as its characters: pass the bytes as a ` +
        'Uint8Array and choose a code page with usingCodePage()');
    }
    this.codePage = CODE_PAGES[this.name] ?? 0;
    this.decoder = decoder;
    this.lenient = new TextDecoder(label);
    this.table = null;
  }

  encode(text) {
    if (this.name === 'utf-8') return utf8Encoder.encode(text);
    if (this.table === null) this.makeTables();
    const double = DOUBLE_BYTE.has(this.name);
    const out = new Uint8Array(double ? 2 * text.length : text.length);
    let to = 0;
    for (let at = 0; at < text.length; at++) {
      const code = text.charCodeAt(at);
      // Every encoding read here keeps ASCII's bytes.
      if (code < 0x80) {
        out[to++] = code;
        continue;
      }
      if (!double) {
        const byte = this.single[code];
        if (byte < 0) this.refuse(text, at);
        out[to++] = byte;
        continue;
      }
      let character = text[at];
      if (code >= 0xD800 && code < 0xDC00 && at + 1 < text.length) character = text.slice(at, at + 2);
      const bytes = this.table.get(character);
      if (bytes === undefined) this.refuse(text, at);
      at += character.length - 1;
      out.set(bytes, to);
      to += bytes.length;
    }
    return to === out.length ? out : out.subarray(0, to);
  }

  makeTables() {
    this.table = makeTable(this.name);
    // A single-byte encoding's table as an array by UTF-16 code unit.
    this.single = new Int16Array(0x10000).fill(-1);
    for (const [character, bytes] of this.table) {
      if (character.length === 1 && bytes.length === 1) this.single[character.charCodeAt(0)] = bytes[0];
    }
  }

  refuse(text, at) {
    const point = text.codePointAt(at).toString(16).toUpperCase().padStart(4, '0');
    throw new RangeError(`the character U+${point} at index ${at} has no form in ${this.name}`);
  }

  // The string of `bytes`; a TypeError for bytes that are no text of the
  // encoding.
  decode(bytes) {
    const text = this.decoder.decode(bytes);
    return this.name === 'windows-1252' && readsWindows1252AsLatin1 && HIGH_CONTROLS.test(text) ? windows1252(text) : text;
  }

  // How many UTF-16 code units the bytes read as, read leniently: a
  // position inside a string.
  units(bytes) {
    if (bytes.length === 0) return 0;
    // A single-byte encoding reads each byte as one code unit.
    if (this.codePage === 0) return bytes.length;
    if (this.name === 'utf-8') {
      let units = 0;
      for (let i = 0; i < bytes.length; i++) {
        const byte = bytes[i];
        if ((byte & 0xC0) !== 0x80) units += byte >= 0xF0 ? 2 : 1;
      }
      return units;
    }
    return this.lenient.decode(bytes).length;
  }
}

// The codec of an `encoding` option; undefined for none.
export function codecOf(encoding) {
  if (encoding === undefined || encoding === null) return undefined;
  if (typeof encoding !== 'string') {
    throw new TypeError(`encoding must be a string such as 'windows-1252', or undefined, not ${describe(encoding)}`);
  }
  let codec = codecs.get(encoding);
  if (codec === undefined) {
    codec = new Codec(encoding);
    codecs.set(encoding, codec);
  }
  return codec;
}

export { describe };
