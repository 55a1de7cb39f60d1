// QSTCVT in a web page: converts the files that the user chooses or drops,
// one after another, with the converter compiled to WebAssembly. Each file
// is read as a stream, and each piece that arrives is pushed through the
// converter while the browser reads the next; the converted file is kept as
// the parts of a Blob, one a window, and offered for download. Nothing of
// the input is kept beyond the piece being converted, and nothing is sent
// anywhere.
'use strict';

(function () {

// The module: the converter and its interface to this page (web/abi.cpp),
// as base64. The build writes it in.
const module_base64 = '@QSTCVT_WASM_BASE64@';

// The most bytes of each transcript that the page keeps and shows.
const preview_limit = 64 * 1024;

// How long the page converts before it lets the browser draw and take
// input, in milliseconds.
const slice_ms = 30;

// The module's exports and memory once it has loaded, and the driver's
// texts read from it.
let wasm = null;
let memory = null;
let texts = null;

// The conversion that the module's imports serve while it runs: one at a
// time.
let current = null;

// The files waiting to be converted, and whether one is being converted.
const queue = [];
let converting = false;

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
  const bytes = new Uint8Array(memory.buffer, address);
  return latin1(bytes.subarray(0, bytes.indexOf(0)));
}

// The texts that the count pointers at address point to.
function c_texts(address, count) {
  const view = new DataView(memory.buffer);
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

// The window sink's page side: keeps a copy of the size bytes at address,
// a full window of the converted file, as the next part of its Blob.
// Returns how many bytes it kept.
function file_window(address, size) {
  address >>>= 0;
  size >>>= 0;
  try {
    current.parts.push(new Blob([new Uint8Array(memory.buffer, address, size)]));
    current.output_size += size;
    return size;
  } catch (err) {
    current.keep_error = err;
    return 0;
  }
}

// The echo sink's page side: counts the transcript and keeps its first
// preview_limit bytes.
function transcript(address, size) {
  address >>>= 0;
  size >>>= 0;
  const run = current;
  run.transcript_size += size;
  const room = preview_limit - run.preview_size;
  if (room <= 0)
    return;
  const n = Math.min(room, size);
  run.preview.set(new Uint8Array(memory.buffer, address, n), run.preview_size);
  run.preview_size += n;
}

// Loads the module from module_base64 and reads the driver's texts.
async function load_module() {
  const binary = atob(module_base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++)
    bytes[i] = binary.charCodeAt(i);
  const { instance } = await WebAssembly.instantiate(bytes, { qstcvt: { file_window, transcript } });
  wasm = instance.exports;
  memory = wasm.memory;
  wasm._initialize();
  const [success_before, success_between, success_after] = c_texts(wasm.qst_success(), 3);
  texts = {
    run_banner: c_text(wasm.qst_run_banner()),
    release_notice: c_text(wasm.qst_release_notice()),
    inputting_from: named_text(wasm.qst_inputting_from()),
    outputting_to: named_text(wasm.qst_outputting_to()),
    input_open_failed: named_text(wasm.qst_input_open_failed()),
    conversion_failed: c_text(wasm.qst_conversion_failed()),
    success_before, success_between, success_after,
    no_cr_warning: named_text(wasm.qst_no_cr_warning()),
  };
}

// Lets the browser draw and handle input before the conversion goes on.
const wake_channel = new MessageChannel();
let wake = null;
wake_channel.port1.onmessage = () => {
  const resume = wake;
  wake = null;
  resume();
};
// A message to itself queues behind whatever else waits, timers and input
// included, and is not slowed down as a timer of no delay is.
function yield_to_browser() {
  return new Promise((resolve) => {
    wake = resolve;
    wake_channel.port2.postMessage(null);
  });
}

// The name the converted file of an input named name gets at first: name
// with its extension, if it has one, replaced by .qst.
function default_output_name(name) {
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? name.slice(0, dot) : name) + '.qst';
}

// A size in bytes as people read it.
function size_text(bytes) {
  if (bytes < 1024)
    return bytes === 1 ? '1 byte' : bytes + ' bytes';
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return value.toFixed(value < 10 ? 2 : 1) + ' ' + units[unit];
}

// A new element of the given tag, with the given class and text.
function element(tag, class_name, text) {
  const e = document.createElement(tag);
  if (class_name)
    e.className = class_name;
  if (text !== undefined)
    e.textContent = text;
  return e;
}

// Makes the list entry of a file and queues the file for conversion.
function add_file(file) {
  const run = {
    file,
    parts: [],
    output_size: 0,
    keep_error: null,
    preview: new Uint8Array(preview_limit),
    preview_size: 0,
    transcript_size: 0,
    output_name: default_output_name(file.name),
    url: null,
    ui: null,
  };
  run.ui = make_entry(run);
  queue.push(run);
  run_queue();
}

// Builds the list entry of run: its heading, state, progress bar, log and
// the places of its warning, failure and download.
function make_entry(run) {
  const ui = {};
  const name = run.file.name;
  ui.item = element('li', 'result');
  const heading = element('h3', null, name);
  ui.state = element('p', 'state', 'Waiting to be converted.');
  ui.state.setAttribute('role', 'status');
  ui.progress = element('progress');
  ui.progress.max = Math.max(run.file.size, 1);
  ui.progress.value = 0;
  ui.progress.setAttribute('aria-label', 'Progress of ' + name);
  ui.warning = element('p', 'warning');
  ui.warning.setAttribute('role', 'alert');
  ui.warning.hidden = true;
  ui.failure = element('p', 'failure');
  ui.failure.setAttribute('role', 'alert');
  ui.failure.hidden = true;

  ui.save = element('div', 'save');
  ui.save.hidden = true;
  const label = element('label', null, 'Save as ');
  ui.name_input = element('input', 'out-name');
  ui.name_input.type = 'text';
  ui.name_input.value = run.output_name;
  ui.name_input.spellcheck = false;
  ui.name_input.autocomplete = 'off';
  label.append(ui.name_input);
  ui.download = element('a', 'download button');
  ui.save.append(label, ' ', ui.download);
  ui.name_input.addEventListener('input', () => {
    const typed = ui.name_input.value.trim();
    set_output_name(run, typed === '' ? default_output_name(name) : typed);
  });

  const log_heading = element('h4', null, 'Messages');
  ui.log = element('pre', 'log');
  ui.log.tabIndex = 0;
  ui.log.setAttribute('aria-label', 'Messages for ' + name);
  ui.out_names = [];
  ui.transcript = null;
  ui.cut = element('p', 'cut');
  ui.cut.hidden = true;

  ui.remove = element('button', 'remove', 'Remove');
  ui.remove.type = 'button';
  ui.remove.disabled = true;
  ui.remove.setAttribute('aria-label', 'Remove ' + name + ' from the list');
  ui.remove.addEventListener('click', () => {
    if (run.url)
      URL.revokeObjectURL(run.url);
    run.parts = [];
    ui.item.remove();
    document.getElementById('no-results').hidden = document.getElementById('results').children.length > 0;
  });

  ui.item.append(heading, ui.state, ui.progress, ui.warning, ui.failure, ui.save, log_heading, ui.log, ui.cut,
    ui.remove);
  document.getElementById('results').append(ui.item);
  document.getElementById('no-results').hidden = true;
  return ui;
}

// Names the converted file of run, in its download and in its log.
function set_output_name(run, name) {
  run.output_name = name;
  const ui = run.ui;
  for (const span of ui.out_names)
    span.textContent = name;
  ui.download.download = name;
  ui.download.textContent = 'Save ' + name;
}

// Appends to run's log the given pieces: texts, or null for the output
// name, which follows the name field.
function log(run, ...pieces) {
  for (const piece of pieces) {
    if (piece === null) {
      const span = element('span', 'out-name-text', run.output_name);
      run.ui.out_names.push(span);
      run.ui.log.append(span);
    } else {
      run.ui.log.append(piece);
    }
  }
}

// Shows the transcript kept so far in run's log.
function show_transcript(run) {
  run.ui.transcript.textContent = latin1(run.preview.subarray(0, run.preview_size));
}

// Converts the queued files, one after another.
async function run_queue() {
  if (converting || wasm === null)
    return;
  converting = true;
  while (queue.length > 0)
    await convert(queue.shift());
  converting = false;
}

// Copies chunk into the module, a block at a time, and converts it.
// Returns false once the page has not kept a window of the converted file.
function push(chunk) {
  const capacity = wasm.qst_block_capacity();
  for (let at = 0; at < chunk.length; at += capacity) {
    const piece = chunk.subarray(at, at + capacity);
    const address = wasm.qst_block_buffer(piece.length) >>> 0;
    new Uint8Array(memory.buffer, address, piece.length).set(piece);
    if (wasm.qst_push(piece.length) === 0)
      return false;
  }
  return true;
}

// The reason an error gives, as a sentence's end.
function reason(err) {
  if (err && err.name && err.message)
    return err.name + ': ' + err.message;
  return String(err);
}

// Converts the file of run: reads it as a stream and pushes each piece into
// the converter as it arrives, and then offers the converted file, or says
// why there is none.
async function convert(run) {
  const ui = run.ui;
  const name = run.file.name;
  const started = performance.now();
  ui.state.textContent = 'Converting\u2026';

  // A file that gives no first read cannot be opened at all: the program
  // says so in its one message and converts nothing.
  let reader;
  let next;
  try {
    reader = run.file.stream().getReader();
    next = await reader.read();
  } catch (err) {
    log(run, texts.input_open_failed.before + name + texts.input_open_failed.after);
    fail(run, 'The browser could not read this file (' + reason(err) + '). It may have been moved, changed ' +
      'or deleted since it was chosen, or be a folder. Nothing was converted.');
    return;
  }

  log(run, texts.run_banner, texts.release_notice,
    texts.inputting_from.before + name + texts.inputting_from.after, texts.outputting_to.before, null,
    texts.outputting_to.after);
  ui.transcript = element('span', 'transcript');
  ui.log.append(ui.transcript);

  current = run;
  wasm.qst_begin();
  let read = 0;
  let kept = true;
  let read_error = null;
  let last_yield = performance.now();
  while (!next.done) {
    kept = push(next.value);
    if (!kept)
      break;
    read += next.value.length;
    if (performance.now() - last_yield >= slice_ms) {
      ui.progress.value = read;
      show_transcript(run);
      await yield_to_browser();
      last_yield = performance.now();
    }
    try {
      next = await reader.read();
    } catch (err) {
      read_error = err;
      break;
    }
  }
  if (!kept)
    reader.cancel().catch(() => {});
  const result = wasm.qst_end(read_error === null ? 0 : 1);
  const text_lf = wasm.qst_text_lf();
  current = null;
  ui.progress.value = read;
  show_transcript(run);
  if (run.transcript_size > run.preview_size)
    show_cut(run);

  if (result !== 0) {
    log(run, texts.conversion_failed);
    if (read_error !== null)
      fail(run, 'The browser could not read this file to its end (' + reason(read_error) + '). ' +
        'No converted file is offered.');
    else
      fail(run, 'The page could not keep the converted file (' + reason(run.keep_error) + '). No converted file is offered.');
    return;
  }

  log(run, texts.success_before + name + texts.success_between, null, texts.success_after);
  if (text_lf === 1) {
    ui.warning.textContent = texts.no_cr_warning.before + name + texts.no_cr_warning.after;
    ui.warning.hidden = false;
  }
  const seconds = (performance.now() - started) / 1000;
  const blob = new Blob(run.parts, { type: 'application/octet-stream' });
  run.parts = [blob];
  run.url = URL.createObjectURL(blob);
  ui.download.href = run.url;
  set_output_name(run, run.output_name);
  ui.save.hidden = false;
  ui.remove.disabled = false;
  ui.progress.value = ui.progress.max;
  ui.item.classList.add('done');
  ui.state.textContent = 'Converted: ' + size_text(read) + ' read, ' + size_text(run.output_size) +
    ' written, in ' + seconds.toFixed(2) + ' s.';
}

// Says under run's log that its transcript is longer than what is shown.
function show_cut(run) {
  run.ui.cut.textContent = 'The transcript is ' + size_text(run.transcript_size) + ' long; its first ' +
    size_text(run.preview_size) + ' are shown.';
  run.ui.cut.hidden = false;
}

// Ends run without a converted file, for the reason given.
function fail(run, why) {
  const ui = run.ui;
  run.parts = [];
  ui.failure.textContent = why;
  ui.failure.hidden = false;
  ui.state.textContent = 'Not converted.';
  ui.remove.disabled = false;
  ui.item.classList.add('failed');
}

// Queues every file of a file list.
function add_files(files) {
  for (const file of files)
    add_file(file);
}

function set_up() {
  const input = document.getElementById('files');
  const status = document.getElementById('page-status');
  input.addEventListener('change', () => {
    add_files(input.files);
    input.value = '';
  });

  // A file dropped anywhere on the page is converted; without this the
  // browser would open it in place of the page.
  let drag_depth = 0;
  const zone = document.getElementById('drop-zone');
  document.addEventListener('dragenter', (e) => {
    e.preventDefault();
    drag_depth++;
    zone.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => {
    drag_depth = Math.max(0, drag_depth - 1);
    if (drag_depth === 0)
      zone.classList.remove('dragging');
  });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    if (e.dataTransfer)
      e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    drag_depth = 0;
    zone.classList.remove('dragging');
    if (e.dataTransfer)
      add_files(e.dataTransfer.files);
  });

  load_module().then(() => {
    input.disabled = false;
    status.textContent = 'Ready: choose or drop outline files.';
    document.body.dataset.ready = 'true';
    run_queue();
  }, (err) => {
    status.textContent = 'The converter could not be loaded in this browser (' + reason(err) + ').';
    status.classList.add('failure');
  });
}

set_up();

})();
