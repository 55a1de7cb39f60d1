// The module: loads the converter compiled to WebAssembly (web/abi.cpp),
// reads the program's texts from it, and runs one conversion at a time
// through it. The two functions that the module imports, which take the
// converted file's windows and the transcript, hand them to the sink of the
// conversion that runs.

// The modules, as base64, which the build writes in: one with the SIMD128
// scanner, and the portable one for a browser that cannot compile SIMD128.
const module_simd128_base64 = '@QSTCVT_WASM_SIMD128_BASE64@';
const module_portable_base64 = '@QSTCVT_WASM_PORTABLE_BASE64@';

// What qst_end returns.
const end_result = Object.freeze({ done: 0, read_failed: 1, write_failed: 2 });

// What qst_text_lf returns: no LF kept as text, an input with no CR that
// converted as one line, or one with CR line ends and an LF in some line.
const text_lf_kind = Object.freeze({ none: 0, one_line: 1, in_lines: 2 });

// The module once loaded: its exports, its memory, the program's texts,
// which of the two modules it is ('simd128' or 'portable'), and the sink of
// the conversion that runs: {window(bytes), transcript(bytes)}, each given
// a view of the module's memory that is valid until it returns; window
// returns whether it kept the bytes.
const converter = { wasm: null, memory: null, texts: null, kind: null, sink: null };

// The bytes as text, one character for each byte (Latin-1), so that no
// byte is lost or changed.
function latin1(bytes) {
  let text = '';
  for (let at = 0; at < bytes.length; at += 8192)
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 8192));
  return text;
}

// The NUL-terminated text at address in the module's memory.
function c_text(address) {
  const bytes = new Uint8Array(converter.memory.buffer, address);
  return latin1(bytes.subarray(0, bytes.indexOf(0)));
}

// The texts that the count pointers at address point to.
function c_texts(address, count) {
  const view = new DataView(converter.memory.buffer);
  const out = [];
  for (let i = 0; i < count; i++)
    out.push(c_text(view.getUint32(address + 4 * i, true)));
  return out;
}

// A text printed around a name, from a named_text at address.
function named_text(address) {
  const [before, after] = c_texts(address, 2);
  return { before, after };
}

// The module's two imports, side by side.

// The window sink: the size bytes at address are a full window of the
// converted file. Returns how many of them were kept: all, or none.
function file_window(address, size) {
  address >>>= 0;
  size >>>= 0;
  return converter.sink.window(new Uint8Array(converter.memory.buffer, address, size)) ? size : 0;
}

// The echo sink: the size bytes at address are the next piece of the
// transcript.
function transcript(address, size) {
  address >>>= 0;
  size >>>= 0;
  converter.sink.transcript(new Uint8Array(converter.memory.buffer, address, size));
}

// The bytes of base64.
function base64_bytes(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++)
    bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Loads the SIMD128 module where the browser can compile it and the
// portable one where it cannot, and reads the program's texts.
async function load_module() {
  let bytes = base64_bytes(module_simd128_base64);
  converter.kind = 'simd128';
  if (!WebAssembly.validate(bytes)) {
    bytes = base64_bytes(module_portable_base64);
    converter.kind = 'portable';
  }
  const { instance } = await WebAssembly.instantiate(bytes, { qstcvt: { file_window, transcript } });
  const wasm = instance.exports;
  converter.wasm = wasm;
  converter.memory = wasm.memory;
  wasm._initialize();
  const [success_before, success_between, success_after] = c_texts(wasm.qst_success(), 3);
  converter.texts = {
    run_banner: c_text(wasm.qst_run_banner()),
    inputting_from: named_text(wasm.qst_inputting_from()),
    outputting_to: named_text(wasm.qst_outputting_to()),
    input_open_failed: named_text(wasm.qst_input_open_failed()),
    conversion_failed: c_text(wasm.qst_conversion_failed()),
    success_before, success_between, success_after,
    no_cr_warning: named_text(wasm.qst_no_cr_warning()),
    text_lf_warning: named_text(wasm.qst_text_lf_warning()),
  };
}

// Starts a conversion whose windows and transcript go to sink; the header
// goes to the sink at once.
function module_begin(sink) {
  converter.sink = sink;
  converter.wasm.qst_begin();
}

// Copies chunk into the module, a block at a time, and converts it.
// Returns false once the sink has not kept a window of the converted file.
function module_push(chunk) {
  const wasm = converter.wasm;
  const capacity = wasm.qst_block_capacity();
  for (let at = 0; at < chunk.length; at += capacity) {
    const piece = chunk.subarray(at, at + capacity);
    const address = wasm.qst_block_buffer(piece.length) >>> 0;
    new Uint8Array(converter.memory.buffer, address, piece.length).set(piece);
    if (wasm.qst_push(piece.length) === 0)
      return false;
  }
  return true;
}

// Ends the conversion, read_failed when the file could not be read to its
// end, and returns {result, text_lf}: an end_result, and a text_lf_kind
// that counts when the result is done.
function module_end(read_failed) {
  const result = converter.wasm.qst_end(read_failed ? 1 : 0);
  const text_lf = result === end_result.done ? converter.wasm.qst_text_lf() : text_lf_kind.none;
  converter.sink = null;
  return { result, text_lf };
}
