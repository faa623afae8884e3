// Declarations of the tarnel package: the routines of libtarnel over Visual
// Basic source lines, compiled to WebAssembly.

/** Bytes of VB source: a Uint8Array (a Buffer is one), any other ArrayBuffer view, or an ArrayBuffer. */
export type Bytes = Uint8Array | ArrayBufferView | ArrayBuffer;
/** A line for a per-line call: bytes, a string with `encoding`, or null/undefined for the null string. */
export type Line = Bytes | string | null | undefined;
/** A whole buffer: bytes, or a string with `encoding`. */
export type Data = Bytes | string;

/** Options of every call that takes strings. */
export interface EncodingOptions {
  /**
   * An encoding of the Encoding Standard ('windows-1252', 'shift_jis', 'utf-8', ...): strings given are
   * encoded in it, and results come back decoded, as strings. Without it strings are refused and results
   * are Uint8Arrays.
   */
  encoding?: string;
}
export interface StringResult {
  encoding: string;
}

/** Which lines a whole-buffer call left alone, by 1-based number. */
export interface LeftAlone {
  /** Lines longer than 65,535 bytes. */
  tooLong: number[];
  /** Lines of more than 32,767 statements. */
  tooManyStatements: number[];
}
export interface BufferOptions extends EncodingOptions {
  /**
   * Told of lines the routines cannot take, which the call treats as the tarnel command does. Without it
   * the package warns: process.emitWarning with the type 'LongLineWarning' in Node, console.warn elsewhere.
   */
  onLongLines?: (message: string, lines: LeftAlone) => void;
}
export interface StringBufferOptions extends BufferOptions {
  encoding: string;
}

/** Settles once the WebAssembly module is ready; in Node, and in browsers for a module this size, it is ready at once. */
export const ready: Promise<void>;

/** The package's version, the project's. */
export const version: string;
/** The library's module name, "TARNEL" (undefined until `ready`). */
export let MODULE_NAME: string;
/** The library's description, "TARNEL 3.0 Support Library" (undefined until `ready`). */
export let MODULE_DESCRIPTION: string;
/** The version of the library inside the module. */
export let libraryVersion: string;

export const CODE_PAGE_SINGLE_BYTE: 0;
export const CODE_PAGE_SHIFT_JIS: 932;
export const CODE_PAGE_GBK: 936;
export const CODE_PAGE_UNIFIED_HANGUL: 949;
export const CODE_PAGE_BIG5: 950;
export const CODE_PAGE_UTF8: 65001;

/** The line without its comment (NOCOMMENT); null for an empty line, a whole-line comment and `rem`. */
export function stripComment(line: Line, options: StringResult): string | null;
export function stripComment(line: Line, options?: EncodingOptions): Uint8Array | null;

/** Whether the 1-based position (0 to 65,535) lies after an odd number of double quotes (INQUOTES). */
export function inQuotes(line: Line, position: number | bigint, options?: EncodingOptions): boolean;

/** The number of colon-separated statements before the comment (NSTATEMENTS). */
export function statementCount(line: Line, options?: EncodingOptions): number;

/** The statements of line, each without its outer spaces (GETSTATEMENTS). */
export function statements(line: Line, options: StringResult): string[];
export function statements(line: Line, options?: EncodingOptions): Uint8Array[];

/** The names, numbers and literals of line with the 1-based position of each (NEXTID). */
export function identifiers(line: Line, options: StringResult): [string, number][];
export function identifiers(line: Line, options?: EncodingOptions): [Uint8Array, number][];

/** Whether word occurs in line as a whole token, comparing through swapCase() (HASTOKEN). */
export function hasToken(line: Line, word: Line, options?: EncodingOptions): boolean;

/** The character code (-32,768 to 32,767) with its case swapped (RCASE). */
export function swapCase(byte: number | bigint): number;

/** The fields of text separated by any byte of delimiters, one PARSESTRING call each. */
export function fields(text: Line, delimiters: Line, options: StringResult): string[];
export function fields(text: Line, delimiters: Line, options?: EncodingOptions): Uint8Array[];

/** text with every tab replaced by width (0 to 65,535) spaces (EXPANDTABS); text itself when it holds no tab. */
export function expandTabs(text: Line, width: number | bigint, options: StringResult): string | null;
export function expandTabs(text: Line, width: number | bigint, options?: EncodingOptions): Uint8Array | null;

/** How many bytes of text equal the first byte of char, or char itself as a byte value 0 to 255 (INCOUNT). */
export function countChar(text: Line, char: Line | number | bigint, options?: EncodingOptions): number;
/** The 1-based position of the last byte of text that equals the first byte of char, or 0 (INSTRB). */
export function lastChar(text: Line, char: Line | number | bigint, options?: EncodingOptions): number;

/** path ending in a backslash (ADD_SLASH); null for an empty path. */
export function addSlash(path: Line, options: StringResult): string | null;
export function addSlash(path: Line, options?: EncodingOptions): Uint8Array | null;
/** path without one trailing backslash unless it is 3 bytes or shorter (NO_SLASH); null for an empty path. */
export function noSlash(path: Line, options: StringResult): string | null;
export function noSlash(path: Line, options?: EncodingOptions): Uint8Array | null;

/** The free bytes of the drive path names (DISKROOM): 0, since a WebAssembly module sees no drives. */
export function diskRoom(path: Line, options?: EncodingOptions): number;

/** The index of the first of lines[start .. start + count - 1] equal to text byte for byte, or -1 (FINDEXACT). */
export function findExact(lines: (Bytes | string)[], text: Line, start?: number, count?: number | null,
  options?: EncodingOptions): number;
export function findExact(lines: (Bytes | string)[], text: Line, options: EncodingOptions): number;

/** Adds change (-32,768 to 32,767) to the user count, this module instance's own, and returns it (SETUSERCOUNT). */
export function userCount(change: number | bigint): number;
/** The library's exit procedure (WEP): 1 whatever the exit code. */
export function wep(exitCode?: number | bigint): number;

/** Chooses the code page the calls read bytes in: 0, 932, 936, 949, 950, 65001, or 874 and 1250 to 1258. */
export function setCodePage(codePage: number): void;
/** The code page last chosen, 0 until one is. */
export function codePage(): number;
/** Runs fn with the code page chosen and puts the one before back however fn ends (also when its promise settles). */
export function usingCodePage<T>(codePage: number, fn: () => T): T;

/** Every line of data without its comment, line ends as they came: what `tarnel strip` writes. */
export function stripComments(data: Data, options: StringBufferOptions): string;
export function stripComments(data: Data, options?: BufferOptions): Uint8Array;
/** For each line, the number of statements statements() gives: what `tarnel statements -c` adds up. */
export function statementCounts(data: Data, options?: BufferOptions): number[];
/** For each line, its statements as statements() gives them. */
export function statementsOf(data: Data, options: StringBufferOptions): string[][];
export function statementsOf(data: Data, options?: BufferOptions): Uint8Array[][];
/** For each line, its tokens and their 1-based positions in the line, as identifiers() gives them. */
export function identifiersOf(data: Data, options: StringBufferOptions): [string, number][][];
export function identifiersOf(data: Data, options?: BufferOptions): [Uint8Array, number][][];
/** The 1-based numbers of the lines holding word as a whole token: the lines `tarnel grep` selects. */
export function grep(data: Data, word: Bytes | string, options?: BufferOptions): number[];

/** scan's figures of one file, as `tarnel scan --json` reports them. */
export interface ScanReport<Name> {
  bytes: number;
  lines: number;
  blankLines: number;
  commentLines: number;
  codeLines: number;
  /** Lines of a form's designer block and Attribute lines, which the VB editor keeps and never shows. */
  designerLines: number;
  longLines: number;
  statements: number;
  linesWithSeveralStatements: number;
  lineEnds: { crlf: number; lf: number; none: number };
  tokens: { names: number; numbers: number; literals: number };
  /** The most frequent names but the language's words, spellings that differ in case counted together. */
  identifiers: { name: Name; count: number }[];
}
export interface ScanOptions extends EncodingOptions {
  /** How many identifiers to list, 0 to 100,000; 10 by default. */
  top?: number;
}
/** scan's figures of data as one file. */
export function scan(data: Data, options: ScanOptions & StringResult): ScanReport<string>;
export function scan(data: Data, options?: ScanOptions): ScanReport<Uint8Array>;
