// The WebAssembly module: the library's 17 routines and the package's host
// (wasm/src/), instantiated once. The module's bytes travel inside the
// package's JavaScript, so that it loads the same way in Node, in a bundle
// and from a page opened as a file, with nothing to fetch.
import moduleBytes from './module-bytes.mjs';

function bytesOfBase64(text) {
  if (typeof Buffer === 'function') return Buffer.from(text, 'base64');
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export const wasm = {
  exports: null,
  memory: null,
  heap: null, // Uint8Array over the module's memory
  words: null, // Uint32Array over it
  reply: 0, // the reply block's index in words
  areas: [0, 0], // the two argument areas
};

// Views are made anew when the memory has grown.
export function views() {
  if (wasm.heap.buffer !== wasm.memory.buffer) {
    wasm.heap = new Uint8Array(wasm.memory.buffer);
    wasm.words = new Uint32Array(wasm.memory.buffer);
  }
}

const imports = {
  env: {
    emscripten_notify_memory_growth() {
      if (wasm.memory !== null) views();
    },
  },
  wasi_snapshot_preview1: {
    proc_exit(code) {
      throw new Error(`tarnel: the WebAssembly module stopped (exit status ${code})`);
    },
  },
};

function start(instance) {
  const exports = instance.exports;
  exports._initialize();
  wasm.exports = exports;
  wasm.memory = exports.memory;
  wasm.heap = new Uint8Array(exports.memory.buffer);
  wasm.words = new Uint32Array(exports.memory.buffer);
  wasm.reply = exports.tjs_reply() >>> 2;
  wasm.areas = [exports.tjs_area(0), exports.tjs_area(1)];
}

// The module is compiled at once where the platform allows it (Node, and
// browsers for a module of this size); elsewhere in the background, and
// `ready` says when.
function load() {
  const bytes = bytesOfBase64(moduleBytes);
  try {
    start(new WebAssembly.Instance(new WebAssembly.Module(bytes), imports));
    return Promise.resolve();
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    return WebAssembly.instantiate(bytes, imports).then(({ instance }) => start(instance));
  }
}

export const ready = load();

export function checkReady() {
  if (wasm.exports === null) {
    throw new Error('tarnel: the WebAssembly module is still loading; await tarnel.ready before the first call');
  }
  return wasm.exports;
}

// The C string at `address`.
export function cString(address) {
  const heap = wasm.heap;
  let end = address;
  while (heap[end] !== 0) end++;
  return new TextDecoder('latin1').decode(heap.subarray(address, end));
}
