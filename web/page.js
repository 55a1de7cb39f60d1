// The page: the files that the user chooses or drops are queued and
// converted one after another; each file is read as a stream, and each piece
// that arrives is pushed through the converter (module.js) while the
// browser reads the next, and the converted file goes to the keeper
// (keeper.js), which offers it for download. Nothing of the input is kept
// beyond the piece being converted, and nothing is sent anywhere.

// The page's elements that the script uses.
const dom = {
  files: document.getElementById('files'),
  status: document.getElementById('page-status'),
  zone: document.getElementById('drop-zone'),
  results: document.getElementById('results'),
  no_results: document.getElementById('no-results'),
};

// The page's state: the runs waiting to be converted, whether one is being
// converted, and the conversion that waits for the page's message to
// itself (yield_to_browser).
const page = { queue: [], converting: false, wake: null };

// The most bytes of each transcript that the page keeps and shows.
const preview_limit = 64 * 1024;

// How long the page converts before it lets the browser draw and take
// input, in milliseconds.
const slice_ms = 50;

// A channel that the page sends itself a message through.
const wake_channel = new MessageChannel();
wake_channel.port1.onmessage = () => {
  const resume = page.wake;
  page.wake = null;
  resume();
};

// Lets the browser draw and handle input before the conversion goes on. A
// message to itself queues behind whatever else waits, timers and input
// included, and is not slowed down as a timer of no delay is.
function yield_to_browser() {
  return new Promise((resolve) => {
    page.wake = resolve;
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
    preview: new Uint8Array(preview_limit),
    preview_size: 0,
    shown_size: 0,
    transcript_size: 0,
    output_name: default_output_name(file.name),
    url: null,
    ui: null,
  };
  run.ui = make_entry(run);
  page.queue.push(run);
  run_queue();
}

// Builds the list entry of run: its heading, state, progress bar, log and
// the places of its warning, failure and download.
function make_entry(run) {
  const ui = {};
  const name = run.file.name;
  ui.item = element('li', 'result');
  ui.heading = element('h3', null, name);
  ui.heading.tabIndex = -1;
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
  ui.log.setAttribute('aria-label', 'Messages for ' + name);
  ui.out_names = [];
  ui.transcript = null;
  ui.cut = element('p', 'cut');
  ui.cut.hidden = true;

  ui.remove = element('button', 'remove', 'Remove');
  ui.remove.type = 'button';
  ui.remove.disabled = true;
  ui.remove.setAttribute('aria-label', 'Remove ' + name + ' from the list');
  ui.remove.addEventListener('click', () => remove_entry(run));

  ui.item.append(ui.heading, ui.state, ui.progress, ui.warning, ui.failure, ui.save, log_heading, ui.log, ui.cut,
    ui.remove);
  dom.results.append(ui.item);
  dom.no_results.hidden = true;
  return ui;
}

// Takes run's entry off the list and lets its converted file go; the
// keyboard's focus moves to the next entry, or to the file chooser.
function remove_entry(run) {
  const item = run.ui.item;
  const next = item.nextElementSibling;
  if (run.url)
    URL.revokeObjectURL(run.url);
  run.blob = null;
  if (run.output !== null)
    forget_output(run.output);
  item.remove();
  dom.no_results.hidden = dom.results.children.length > 0;
  if (next !== null)
    next.querySelector('h3').focus();
  else
    dom.files.focus();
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

// Appends to parent, a part of run's log, the given pieces: texts, or null
// for the output name, which follows the name field.
function log(run, parent, ...pieces) {
  for (const piece of pieces) {
    if (piece === null) {
      const span = element('span', 'out-name-text', run.output_name);
      run.ui.out_names.push(span);
      parent.append(span);
    } else {
      parent.append(piece);
    }
  }
}

// Appends the verdict to run's log, in a part of its own that stays in
// sight below the transcript.
function log_verdict(run, ...pieces) {
  const verdict = element('span', 'verdict');
  log(run, verdict, ...pieces);
  run.ui.log.append(verdict);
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

// Keeps the first preview_limit bytes of the transcript and counts it all.
function keep_transcript(run, bytes) {
  run.transcript_size += bytes.length;
  const n = Math.min(preview_limit - run.preview_size, bytes.length);
  if (n <= 0)
    return;
  run.preview.set(bytes.subarray(0, n), run.preview_size);
  run.preview_size += n;
}

// Converts the queued files, one after another. A run that throws ends as
// not converted, and the queue goes on.
async function run_queue() {
  if (page.converting || converter.wasm === null)
    return;
  page.converting = true;
  try {
    while (page.queue.length > 0) {
      const run = page.queue.shift();
      try {
        await convert(run);
      } catch (err) {
        fail(run, 'The page stopped converting this file (' + reason(err) + '). No converted file is offered.');
      }
    }
  } finally {
    page.converting = false;
  }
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
  const texts = converter.texts;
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
    log(run, ui.log, texts.input_open_failed.before + name + texts.input_open_failed.after);
    fail(run, 'The browser could not read this file. It may have been moved, changed or deleted since it was ' +
      'chosen, or be a folder. Nothing was converted.');
    return;
  }

  log(run, ui.log, texts.run_banner,
    texts.inputting_from.before + name + texts.inputting_from.after, texts.outputting_to.before, null,
    texts.outputting_to.after);
  ui.transcript = element('span', 'transcript');
  ui.transcript.tabIndex = 0;
  ui.transcript.setAttribute('aria-label', 'Transcript of ' + name);
  ui.log.append(ui.transcript);

  const output = open_output();
  run.output = output;
  let read = 0;
  let read_error = null;
  let ended = null;
  let closed = false;
  try {
    module_begin({
      window: (bytes) => output_window(output, bytes),
      transcript: (bytes) => keep_transcript(run, bytes),
    });
    let last_yield = performance.now();
    while (!next.done) {
      if (!module_push(next.value))
        break;
      read += next.value.length;
      const room = output_room(output);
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
    if (!next.done && read_error === null)
      reader.cancel().catch(() => {});
    ended = module_end(read_error !== null);
  } finally {
    if (ended === null) {
      converter.sink = null;
      reader.cancel().catch(() => {});
    }
    if (ended === null || ended.result !== end_result.done) {
      close_output(output, false);
      closed = true;
    }
  }
  ui.progress.value = read;
  show_transcript(run);
  if (run.transcript_size > run.preview_size)
    show_cut(run);

  let blob = null;
  let keep_error = output.refusal;
  if (!closed) {
    try {
      blob = await close_output(output, true);
    } catch (err) {
      keep_error = err;
    }
  }

  if (blob === null) {
    log_verdict(run, texts.conversion_failed);
    if (ended.result === end_result.read_failed)
      fail(run, 'The browser could not read this file to its end (' + reason(read_error) + '). ' +
        'No converted file is offered.');
    else
      fail(run, 'The page could not keep the converted file (' + reason(keep_error) + '). ' +
        'No converted file is offered.');
    return;
  }

  log_verdict(run, texts.success_before + name + texts.success_between, null, texts.success_after);
  if (ended.text_lf !== text_lf_kind.none) {
    const warning = ended.text_lf === text_lf_kind.one_line ? texts.no_cr_warning : texts.text_lf_warning;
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
  ui.state.textContent = 'Converted: ' + size_text(read) + ' read, ' + size_text(output.size) +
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
  ui.save.hidden = true;
  ui.state.textContent = 'Not converted.';
  ui.remove.disabled = false;
  ui.item.classList.add('failed');
}

// Queues every file of a file list.
function add_files(files) {
  for (const file of files)
    add_file(file);
}

// Wires the file chooser and the drop, and loads the converter and the
// keeper, after which the page converts.
function set_up() {
  dom.files.addEventListener('change', () => {
    add_files(dom.files.files);
    dom.files.value = '';
  });

  // A file dropped anywhere on the page is converted; without this the
  // browser would open it in place of the page.
  let drag_depth = 0;
  document.addEventListener('dragenter', (e) => {
    e.preventDefault();
    drag_depth++;
    dom.zone.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => {
    drag_depth = Math.max(0, drag_depth - 1);
    if (drag_depth === 0)
      dom.zone.classList.remove('dragging');
  });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    if (e.dataTransfer)
      e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    drag_depth = 0;
    dom.zone.classList.remove('dragging');
    if (e.dataTransfer)
      add_files(e.dataTransfer.files);
  });

  Promise.all([load_module(), start_output_keeper()]).then(() => {
    dom.files.disabled = false;
    dom.status.textContent = 'Ready: choose or drop outline files.';
    document.body.dataset.module = converter.kind;
    document.body.dataset.store = keeper.store;
    document.body.dataset.ready = 'true';
    performance.mark('qstcvt-ready');
    run_queue();
  }, (err) => {
    dom.status.textContent = 'The converter could not be loaded in this browser (' + reason(err) + ').';
    dom.status.classList.add('failure');
  });
}

set_up();
