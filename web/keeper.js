// The keeper: where the converted bytes go. The page sends each window of
// a converted file to the output keeper, in a worker of its own where the
// browser starts one. Where the browser gives the page its origin-private
// file system (OPFS) and a worker, the keeper writes each window into a
// file there as it comes and hands the window's buffer back for the next;
// otherwise it streams the windows into a Blob that the browser keeps in
// its own storage. Either way the page offers the File or Blob it gets back
// for download, and the conversion waits while too many bytes are on their
// way.

// How many bytes of a converted file may be sent to the keeper and not yet
// taken by the browser before the conversion waits for the browser.
const output_queue_limit = 8 * 1024 * 1024;

// The port to the output keeper (a worker, or a MessagePort where no worker
// starts); where it keeps the files ('opfs' or 'blob') and whether it runs
// in a worker; the last id given to a converted file; and the window
// buffers that the keeper has handed back, to fill again.
const keeper = { port: null, store: null, in_worker: false, ids: 0, free: [] };

// The output keeper. scope is where its messages come and go:
// - in: {type: 'open', id}, then {type: 'window', id, bytes, size} for each
//   window (the first size bytes of the ArrayBuffer bytes), and
//   {type: 'close', id} at the end or {type: 'abort', id}; and
//   {type: 'forget', id} once the page no longer offers the file;
// - out: {type: 'ready', store} once it has started; {type: 'taken', id,
//   bytes, buffer} as the browser takes the bytes (bytes counts all so far;
//   buffer, where there is one, is a window's buffer handed back), and at
//   the end {type: 'blob', id, blob}, or {type: 'refused', id, why} once the
//   browser refuses the file.
// In the origin-private file system each file is named after the session
// that wrote it, which holds a Web Lock of that name while it lives: at its
// start the keeper deletes the files of sessions whose lock nobody holds,
// which no page offers any more. Where there is no such file system, or no
// worker, each file is a stream that the browser takes into a Blob at its
// own pace: a Blob made from the bytes at once would hold them until the
// browser had taken them, and the browser drops what it cannot take that
// fast. It is sent to the worker as its source text, so it uses nothing
// outside itself.
async function output_keeper(scope, in_worker) {
  const queue_limit = 4 * 1024 * 1024;
  const prefix = 'qstcvt-';

  // The origin-private file system's folder, where the keeper can write
  // files there synchronously; null otherwise.
  async function private_folder() {
    if (!in_worker || typeof FileSystemSyncAccessHandle === 'undefined' || !navigator.storage ||
        !navigator.storage.getDirectory)
      return null;
    try {
      return await navigator.storage.getDirectory();
    } catch (err) {
      return null;
    }
  }

  // Deletes the file of that name from the private file system, without
  // waiting: a browser may hold the deletion back while the file is read.
  function delete_file(name) {
    folder.removeEntry(name).catch(() => {});
  }

  // Deletes the files of the sessions that have ended, as they are found.
  async function delete_ended_sessions() {
    try {
      const held = new Set(((await navigator.locks.query()).held || []).map((lock) => lock.name));
      for await (const name of folder.keys()) {
        const owner = name.slice(0, name.lastIndexOf('-'));
        if (name.startsWith(prefix) && owner !== prefix + session && !held.has(owner))
          delete_file(name);
      }
    } catch (err) {
      // Files left over stay: they only take room.
    }
  }

  const folder = await private_folder();
  const session = Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
  if (folder !== null && navigator.locks) {
    navigator.locks.request(prefix + session, () => new Promise(() => {}));
    delete_ended_sessions();
  }

  // The file being written: {id, kind, refused} and, in the private file
  // system (kind 'private'), its name, its handle, its access handle and
  // its size so far; or, as a stream (kind 'stream'), its controller and the
  // bytes queued.
  let file = null;
  // Messages are handled one after another, each once the one before has
  // ended, since opening a file in the private file system waits.
  let chain = Promise.resolve();

  function refuse(target, why) {
    if (target.refused)
      return;
    target.refused = true;
    scope.postMessage({ type: 'refused', id: target.id, why: String(why) });
  }

  function open_stream(id) {
    const target = { id, kind: 'stream', refused: false, controller: null, queued: 0 };
    const stream = new ReadableStream({
      start(c) {
        target.controller = c;
      },
      pull(c) {
        scope.postMessage({ type: 'taken', id, bytes: target.queued - (queue_limit - c.desiredSize) });
      },
      cancel(why) {
        refuse(target, why);
      },
    }, new ByteLengthQueuingStrategy({ highWaterMark: queue_limit }));
    new Response(stream).blob().then((blob) => {
      if (!target.refused)
        scope.postMessage({ type: 'blob', id, blob });
    }, (why) => refuse(target, why));
    return target;
  }

  async function open_private(id) {
    const target = { id, kind: 'private', refused: false, name: prefix + session + '-' + id, handle: null, access: null,
      size: 0 };
    try {
      target.handle = await folder.getFileHandle(target.name, { create: true });
      target.access = await target.handle.createSyncAccessHandle();
      target.access.truncate(0);
    } catch (err) {
      refuse(target, err);
    }
    return target;
  }

  async function handle(message) {
    if (message.type === 'open') {
      file = folder !== null ? await open_private(message.id) : open_stream(message.id);
      return;
    }
    if (message.type === 'forget') {
      if (folder !== null)
        delete_file(prefix + session + '-' + message.id);
      return;
    }
    if (file === null || message.id !== file.id || file.refused)
      return;
    const target = file;
    if (message.type === 'window') {
      if (target.kind === 'stream') {
        try {
          target.controller.enqueue(new Uint8Array(message.bytes, 0, message.size));
          target.queued += message.size;
        } catch (err) {
          // The stream was cancelled, which refused the file already.
        }
        return;
      }
      try {
        const bytes = new Uint8Array(message.bytes, 0, message.size);
        for (let done = 0; done < bytes.length;) {
          const n = target.access.write(bytes.subarray(done), { at: target.size + done });
          if (n <= 0)
            throw new Error('the browser kept no more of the file');
          done += n;
        }
        target.size += bytes.length;
        scope.postMessage({ type: 'taken', id: target.id, bytes: target.size, buffer: message.bytes },
          [message.bytes]);
      } catch (err) {
        refuse(target, err);
      }
    } else if (message.type === 'close') {
      if (target.kind === 'stream') {
        try {
          target.controller.close();
        } catch (err) {
          // As above.
        }
        return;
      }
      try {
        target.access.close();
        target.access = null;
        scope.postMessage({ type: 'blob', id: target.id, blob: await target.handle.getFile() });
      } catch (err) {
        refuse(target, err);
      }
    } else if (message.type === 'abort') {
      target.refused = true;
      if (target.kind === 'stream') {
        try {
          target.controller.error(new Error('the conversion failed'));
        } catch (err) {
          // As above.
        }
        return;
      }
      try {
        if (target.access !== null)
          target.access.close();
      } catch (err) {
        // Closed already.
      }
      delete_file(target.name);
    }
  }

  scope.onmessage = (event) => {
    const message = event.data;
    chain = chain.then(() => handle(message)).catch(() => {});
  };
  scope.postMessage({ type: 'ready', store: folder !== null ? 'opfs' : 'blob' });
}

// Starts the output keeper in a worker, or in the page where no worker
// starts, and sets keeper.port to the port the page talks to it through.
async function start_output_keeper() {
  const started = await new Promise((resolve) => {
    let worker = null;
    try {
      const source = '\'use strict\';\n(' + output_keeper.toString() + ')(self, true);\n';
      const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      worker = new Worker(url);
      URL.revokeObjectURL(url);
    } catch (err) {
      resolve(null);
      return;
    }
    worker.onmessage = (event) => resolve({ port: worker, store: event.data.store });
    worker.onerror = () => {
      worker.terminate();
      resolve(null);
    };
  });
  if (started !== null) {
    keeper.port = started.port;
    keeper.store = started.store;
    keeper.in_worker = true;
    return;
  }
  const channel = new MessageChannel();
  keeper.port = channel.port1;
  keeper.store = await new Promise((resolve) => {
    channel.port1.onmessage = (event) => resolve(event.data.store);
    output_keeper(channel.port2, false);
  });
}

// Opens a converted file with the output keeper and returns its output:
// - id: the file's id with the keeper;
// - sent and taken: the bytes sent to the keeper and taken by the browser;
// - size: the bytes of the converted file so far;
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
    if (message.type === 'taken' && message.buffer)
      keeper.free.push(message.buffer);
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

// Sends a copy of bytes, a window of the converted file, to the keeper, in
// a buffer it handed back where there is one large enough. Returns whether
// it was sent: not once the browser has refused the file.
function output_window(output, bytes) {
  if (output.refusal !== null)
    return false;
  let buffer = keeper.free.pop();
  if (buffer === undefined || buffer.byteLength < bytes.length)
    buffer = new ArrayBuffer(bytes.length);
  new Uint8Array(buffer, 0, bytes.length).set(bytes);
  keeper.port.postMessage({ type: 'window', id: output.id, bytes: buffer, size: bytes.length }, [buffer]);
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

// Tells the keeper that the page no longer offers the converted file of
// output.
function forget_output(output) {
  keeper.port.postMessage({ type: 'forget', id: output.id });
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
