// QSTCVT in a web page: converts the files that the user chooses or drops,
// one after another, with the converter compiled to WebAssembly. Each file
// is read as a stream, and each piece that arrives is pushed through the
// converter while the browser reads the next; each full window of the
// converted file goes into a stream that the browser takes into a Blob of
// its own, which is offered for download. Nothing of the input is kept
// beyond the piece being converted, and nothing is sent anywhere.
'use strict';

(function () {

// The module: the converter and its interface to this page (web/abi.cpp),
// as base64. The build writes it in.
const module_base64 = '@QSTCVT_WASM_BASE64@';

// The most bytes of each transcript that the page keeps and shows.
const preview_limit = 64 * 1024;

// How long the page converts before it lets the browser draw and take
// input, in milliseconds.
const slice_ms = 50;

// The most bytes of a converted file that wait for the browser to take them
// before the conversion waits for the browser.
const output_queue_limit = 8 * 1024 * 1024;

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

// The window sink's page side: sends a copy of the size bytes at address,
// a full window of the converted file, to the output keeper. Returns how
// many bytes it kept: none once the keeper has refused more.
function file_window(address, size) {
  address >>>= 0;
  size >>>= 0;
  const output = current.output;
  if (output.refusal !== null) {
    current.keep_error = output.refusal;
    return 0;
  }
  const bytes = memory.buffer.slice(address, address + size);
  output.port.postMessage({ type: 'window', id: output.id, bytes }, [bytes]);
  output.sent += size;
  current.output_size += size;
  return size;
}

// The output keeper: takes the windows of one converted file after another
// and streams them into a Blob that the browser keeps in its own storage,
// as fast as the browser takes them. A Blob made from the bytes at once
// would hold them until the browser had taken them, and the browser drops
// what it cannot take that fast. It runs in a worker of its own, so that
// the browser takes the file while the page converts, or in the page where
// no worker can be started. scope is where its messages come and go:
// - in: {type: 'open', id}, then {type: 'window', id, bytes} for each
//   window, and {type: 'close', id} at the end or {type: 'abort', id};
// - out: {type: 'ready'} once it has started; {type: 'taken', id, bytes}
//   as the browser takes the bytes (bytes counts all so far), and at the
//   end {type: 'blob', id, blob}, or {type: 'refused', id, why} once the
//   browser refuses the file.
function output_keeper(scope) {
  const queue_limit = 4 * 1024 * 1024;
  let id = null;
  let controller = null;
  let queued_total = 0;
  scope.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'open') {
      id = message.id;
      queued_total = 0;
      const this_id = id;
      const refuse = (why) => scope.postMessage({ type: 'refused', id: this_id, why: String(why) });
      const stream = new ReadableStream({
        start(c) {
          controller = c;
        },
        pull(c) {
          scope.postMessage({ type: 'taken', id: this_id, bytes: queued_total - (queue_limit - c.desiredSize) });
        },
        cancel(why) {
          refuse(why);
        },
      }, new ByteLengthQueuingStrategy({ highWaterMark: queue_limit }));
      new Response(stream).blob().then((blob) => scope.postMessage({ type: 'blob', id: this_id, blob }), refuse);
    } else if (message.id !== id) {
      return;
    } else if (message.type === 'window') {
      try {
        controller.enqueue(new Uint8Array(message.bytes));
        queued_total += message.bytes.byteLength;
      } catch (err) {
        // The stream was cancelled, which refused the file already.
      }
    } else if (message.type === 'close') {
      try {
        controller.close();
      } catch (err) {
        // As above.
      }
    } else if (message.type === 'abort') {
      try {
        controller.error(new Error('the conversion failed'));
      } catch (err) {
        // As above.
      }
    }
  };
  scope.postMessage({ type: 'ready' });
}

// Starts the output keeper in a worker, or in the page where no worker
// starts, and sets output_port to the port the page talks to it through.
async function start_output_keeper() {
  const worker = await new Promise((resolve) => {
    let started = null;
    try {
      const source = '\'use strict\';\n(' + output_keeper.toString() + ')(self);\n';
      const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      started = new Worker(url);
      URL.revokeObjectURL(url);
    } catch (err) {
      resolve(null);
      return;
    }
    started.onmessage = () => resolve(started);
    started.onerror = () => {
      started.terminate();
      resolve(null);
    };
  });
  if (worker !== null) {
    output_port = worker;
    return;
  }
  const channel = new MessageChannel();
  output_port = channel.port1;
  output_keeper(channel.port2);
}

// The port to the output keeper, and the last id given to a converted file.
let output_port = null;
let output_ids = 0;

// Opens the converted file of run with the output keeper. Its Blob comes in
// output.blob, a promise that fails when the browser refuses the file.
function open_output(run) {
  const output = { port: output_port, id: ++output_ids, sent: 0, taken: 0, resume: null, refusal: null, blob: null };
  output.blob = new Promise((resolve, reject) => {
    output.settle = { resolve, reject };
  });
  // A conversion that fails drops the Blob unread.
  output.blob.catch(() => {});
  output_port.onmessage = (event) => {
    const message = event.data;
    if (message.id !== output.id)
      return;
    if (message.type === 'taken') {
      output.taken = message.bytes;
      if (output.sent - output.taken <= output_queue_limit)
        wake_output(output);
    } else if (message.type === 'blob') {
      output.settle.resolve(message.blob);
    } else if (message.type === 'refused') {
      output.refusal = new Error(message.why);
      output.settle.reject(output.refusal);
      wake_output(output);
    }
  };
  output_port.postMessage({ type: 'open', id: output.id });
  run.output = output;
}

// Ends the converted file of run: with done, closes it and returns its
// Blob; otherwise drops it and returns null.
async function close_output(run, done) {
  const output = run.output;
  run.output = null;
  output.port.postMessage({ type: done ? 'close' : 'abort', id: output.id });
  return done ? output.blob : null;
}

// Lets a conversion that waits for the browser to take output go on.
function wake_output(output) {
  const resume = output.resume;
  output.resume = null;
  if (resume)
    resume();
}

// Returns a promise that is kept once the browser has taken enough of the
// converted file of run, or null when it has room for more now.
function output_room(run) {
  const output = run.output;
  if (output.refusal !== null || output.sent - output.taken <= output_queue_limit)
    return null;
  return new Promise((resolve) => {
    output.resume = resolve;
  });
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
    inputting_from: named_text(wasm.qst_inputting_from()),
    outputting_to: named_text(wasm.qst_outputting_to()),
    input_open_failed: named_text(wasm.qst_input_open_failed()),
    conversion_failed: c_text(wasm.qst_conversion_failed()),
    success_before, success_between, success_after,
    no_cr_warning: named_text(wasm.qst_no_cr_warning()),
    text_lf_warning: named_text(wasm.qst_text_lf_warning()),
  };
}

// A channel that the page sends itself a message through, and the
// conversion that waits for that message to arrive.
const wake_channel = new MessageChannel();
let wake = null;
wake_channel.port1.onmessage = () => {
  const resume = wake;
  wake = null;
  resume();
};

// Lets the browser draw and handle input before the conversion goes on. A
// message to itself queues behind whatever else waits, timers and input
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
    output: null,
    blob: null,
    output_size: 0,
    keep_error: null,
    preview: new Uint8Array(preview_limit),
    preview_size: 0,
    shown_size: 0,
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
    run.blob = null;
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

// Shows the transcript kept so far in run's log, where it has grown since
// it was last shown: laying out the whole preview again costs the browser
// more than converting a block.
function show_transcript(run) {
  if (run.shown_size === run.preview_size)
    return;
  run.ui.transcript.textContent = latin1(run.preview.subarray(0, run.preview_size));
  run.shown_size = run.preview_size;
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

  log(run, texts.run_banner,
    texts.inputting_from.before + name + texts.inputting_from.after, texts.outputting_to.before, null,
    texts.outputting_to.after);
  ui.transcript = element('span', 'transcript');
  ui.log.append(ui.transcript);

  current = run;
  open_output(run);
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
    const room = output_room(run);
    if (room !== null)
      await room;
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

  let blob = null;
  try {
    blob = await close_output(run, result === 0);
  } catch (err) {
    run.keep_error = err;
  }

  if (blob === null) {
    log(run, texts.conversion_failed);
    if (read_error !== null)
      fail(run, 'The browser could not read this file to its end (' + reason(read_error) + '). ' +
        'No converted file is offered.');
    else
      fail(run, 'The page could not keep the converted file (' + reason(run.keep_error) + '). No converted file is offered.');
    return;
  }

  log(run, texts.success_before + name + texts.success_between, null, texts.success_after);
  if (text_lf !== 0) {
    const warning = text_lf === 1 ? texts.no_cr_warning : texts.text_lf_warning;
    ui.warning.textContent = warning.before + name + warning.after;
    ui.warning.hidden = false;
  }
  const seconds = (performance.now() - started) / 1000;
  run.blob = blob;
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

  Promise.all([load_module(), start_output_keeper()]).then(() => {
    input.disabled = false;
    status.textContent = 'Ready: choose or drop outline files.';
    document.body.dataset.ready = 'true';
    performance.mark('qstcvt-ready');
    run_queue();
  }, (err) => {
    status.textContent = 'The converter could not be loaded in this browser (' + reason(err) + ').';
    status.classList.add('failure');
  });
}

set_up();

})();
