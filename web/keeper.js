// The keeper: where the converted bytes go. The page sends each window of
// a converted file to the output keeper, which streams them into a Blob
// that the browser keeps in its own storage, as fast as the browser takes
// them, and the conversion waits while too many bytes are on their way.

// How many bytes of a converted file may be sent to the keeper and not yet
// taken by the browser before the conversion waits for the browser.
const output_queue_limit = 8 * 1024 * 1024;

// The port to the output keeper (a worker, or a MessagePort where no worker
// starts), and the last id given to a converted file.
const keeper = { port: null, ids: 0 };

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
// It is sent to the worker as its source text, so it uses nothing outside
// itself.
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
// starts, and sets keeper.port to the port the page talks to it through.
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
    keeper.port = worker;
    return;
  }
  const channel = new MessageChannel();
  keeper.port = channel.port1;
  output_keeper(channel.port2);
}

// Opens a converted file with the output keeper and returns its output:
// - sent and taken: the bytes sent to the keeper and taken by the browser;
// - size: the bytes kept in all;
// - refusal: null, or the error with which the browser refused the file;
// - blob: a promise of the file's Blob, which fails on a refusal;
// - resume: the conversion waiting for room, if one waits.
function open_output() {
  const output = { id: ++keeper.ids, sent: 0, taken: 0, size: 0, resume: null, refusal: null, blob: null,
    settle: null };
  output.blob = new Promise((resolve, reject) => {
    output.settle = { resolve, reject };
  });
  // A conversion that fails drops the Blob unread.
  output.blob.catch(() => {});
  keeper.port.onmessage = (event) => {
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
  keeper.port.postMessage({ type: 'open', id: output.id });
  return output;
}

// Sends a copy of bytes, a full window of the converted file, to the
// keeper. Returns whether it was sent: not once the browser has refused the
// file.
function output_window(output, bytes) {
  if (output.refusal !== null)
    return false;
  const copy = bytes.slice().buffer;
  keeper.port.postMessage({ type: 'window', id: output.id, bytes: copy }, [copy]);
  output.sent += bytes.length;
  output.size += bytes.length;
  return true;
}

// Ends the converted file: with done, closes it and returns a promise of
// its Blob; otherwise drops it and returns null.
function close_output(output, done) {
  keeper.port.postMessage({ type: done ? 'close' : 'abort', id: output.id });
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
// converted file, or null when it has room for more now.
function output_room(output) {
  if (output.refusal !== null || output.sent - output.taken <= output_queue_limit)
    return null;
  return new Promise((resolve) => {
    output.resume = resolve;
  });
}
