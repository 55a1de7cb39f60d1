#!/usr/bin/python3
"""Converts files in the web page, in one browser engine, and compares every
converted file, every log of messages and every warning with what the native
program gives for the same input and the same names.

  page_test.py --engine chromium|firefox|webkit --page build-web/qstcvt.html
               --native build/QSTCVT --cases DIR [--screenshot FILE]

Every engine runs the same cases and the same checks; where an engine cannot
show something to the test (Chromium alone shows its accessibility tree and
the requests of a file:// page, WebKit's driver runs no script before the
page's own), the check is left out there and the test says so. WebKit needs
an X display (xvfb-run -a).

DIR holds the inputs that web_cases wrote and its cases.txt. The page is
served on 127.0.0.1 by Python's own http.server, on a port the system picks,
from a folder that holds nothing else, and opened from file:// as well. On
each, the page converts:

- every input at once, chosen in the file chooser;
- every input but the largest at once, dropped on the page (a synthetic
  drop event whose DataTransfer holds the files);
- on http, every input below 16 MiB dropped at once as Files that stream in
  pieces of odd sizes from 1 byte to 64 KiB and one byte; the same as they
  are with no Worker, where the page keeps the converted files itself; and
  the same where WebAssembly.validate says no, so that the page loads its
  portable module in place of the SIMD128 one;
- a file that vanished after it was chosen (unreadable from its first
  read), a File whose stream fails after its first piece, and a good file
  after them in the same drop; then each is removed from the list, and the
  keyboard's focus must move to the next entry, and after the last to the
  file chooser.

It also saves one converted file under a name typed in, with the keyboard
alone; checks that every control has a name a screen reader can read; checks
that the page drew its progress while converting the 64 MiB input; checks
that the verdict of every converted file is in sight in its Messages box and
that a file not converted shows no save row; checks from the browser's own
record of requests and from the server's own log that the page made no
request beyond loading itself; and takes a screenshot.

Exits with 1 and a message on the first difference.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from browser import ADD_INPUT_JS, DROP_JS, ENGINES, ENTRIES_JS, Failure, Server, open_browser  # noqa: E402

# The bytes of each transcript that the page shows, as the page says.
PREVIEW = 64 * 1024

# Where the page keeps the converted files, in each engine and from each
# origin: in the origin-private file system ('opfs') where the engine
# offers it to a worker of the page, as a Blob that the browser streams
# into its own storage ('blob') where it does not. Without a worker the
# page takes the second way everywhere.
STORE = {('chromium', 'http'): 'opfs', ('chromium', 'file'): 'blob',
         ('firefox', 'http'): 'opfs', ('firefox', 'file'): 'opfs',
         ('webkit', 'http'): 'blob', ('webkit', 'file'): 'blob'}

# Inputs at least this large are left out of the drops whose Files stream
# in small pieces.
PIECES_LIMIT = 16 * 1024 * 1024

def escaped(data):
    """data with CR, LF, TAB, backslash and every byte outside printable
    ASCII escaped, so that a mismatch shows where the bytes differ."""
    out = []
    for b in data:
        if b == 0x0D:
            out.append('\\r')
        elif b == 0x0A:
            out.append('\\n')
        elif b == 0x09:
            out.append('\\t')
        elif b == 0x5C:
            out.append('\\\\')
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append('\\x%02x' % b)
    return ''.join(out)


def expect_same(what, actual, expected):
    """Fails with the sizes, the first offset that differs and the bytes
    around it, unless actual is expected."""
    if actual == expected:
        return
    at = next((i for i, (a, e) in enumerate(zip(actual, expected)) if a != e), min(len(actual), len(expected)))
    start = max(0, at - 20)
    raise Failure('%s: %d bytes where %d were expected, first difference at byte %d: "%s" instead of "%s"' % (
        what, len(actual), len(expected), at, escaped(actual[start:start + 60]), escaped(expected[start:start + 60])))


def page_bytes(text, what):
    """The bytes that text from the page stands for: one character a byte,
    as the page shows them."""
    try:
        return text.encode('latin-1')
    except UnicodeEncodeError as err:
        raise Failure('%s holds a character that stands for no byte: %s' % (what, err))


class NativeRun:
    """What the native program gives when run in folder `where` as
    QSTCVT in_name out_name."""

    def __init__(self, native, where, in_name, out_name):
        run = subprocess.run([native, in_name, out_name], cwd=where, stdin=subprocess.DEVNULL,
                             capture_output=True)
        self.stdout = run.stdout
        self.stderr = run.stderr
        self.status = run.returncode
        out_path = os.path.join(where, out_name)
        self.file = None
        if run.returncode == 0:
            with open(out_path, 'rb') as f:
                self.file = f.read()
            os.remove(out_path)
        self.names_end = None
        marker = b'Outputting to <' + out_name.encode() + b'>\n\n'
        at = self.stdout.find(marker)
        if at >= 0:
            self.names_end = at + len(marker)

    def parts(self):
        """The standard output cut into the banner and names, the transcript
        and the verdict of a successful run."""
        verdict_at = self.stdout.rfind(b'\n\nConversion successful: <')
        if self.names_end is None or verdict_at < self.names_end:
            raise Failure('the native program printed no names and verdict: "%s"' % escaped(self.stdout[:200]))
        return self.stdout[:self.names_end], self.stdout[self.names_end:verdict_at], self.stdout[verdict_at:]



# Script run in the page: from now on, notes the progress of the entry of
# the file named arguments[0] whenever its state says it is converting, and
# the names of entries that show a save row before they are converted, on
# a timer, which runs only when the page lets the browser run it.
WATCH_PROGRESS_JS = '''
const name = arguments[0];
window.qstcvt_test_progress = [];
window.qstcvt_test_early_save = [];
setInterval(() => {
  for (const li of document.querySelectorAll('#results > li')) {
    if (li.classList.contains('done'))
      continue;
    if (li.querySelector('.save').getClientRects().length > 0)
      window.qstcvt_test_early_save.push(li.querySelector('h3').textContent);
    if (li.querySelector('h3').textContent !== name)
      continue;
    const bar = li.querySelector('progress');
    window.qstcvt_test_progress.push([bar.value, bar.max]);
  }
}, 5);
'''


class Cases:
    """The inputs of web_cases and the native program's runs on them."""

    def __init__(self, native, folder):
        self.native = native
        self.folder = folder
        self.cases = []
        with open(os.path.join(folder, 'cases.txt'), encoding='ascii') as f:
            for line in f:
                name, note = line.rstrip('\n').split('\t')
                self.cases.append((name, note))
        self.runs = {}

    def path(self, name):
        return os.path.join(self.folder, name)

    def size(self, name):
        return os.path.getsize(self.path(name))

    def run(self, name, out_name=None):
        """The native run on input name into out_name (the page's default
        name when None)."""
        out_name = out_name or default_output_name(name)
        key = (name, out_name)
        if key not in self.runs:
            self.runs[key] = NativeRun(self.native, self.folder, name, out_name)
        return self.runs[key]


def default_output_name(name):
    """The name the page gives the converted file of an input named name."""
    dot = name.rfind('.')
    return (name[:dot] if dot > 0 else name) + '.qst'


def check_converted(browser, cases, entry, index, name, note, out_name=None, saved=None):
    """Checks entry (at index in the list) against the native run on input
    name: its log, transcript, warning and converted file."""
    what = '%s (%s)' % (name, note)
    run = cases.run(name, out_name)
    if run.status != 0:
        raise Failure('%s: the native program exited with %d' % (what, run.status))
    out_name = out_name or default_output_name(name)
    if not entry['done']:
        raise Failure('%s: the page did not convert it: %s %s' % (what, entry['state'], entry['failure']))
    if entry['failure'] is not None:
        raise Failure('%s: the page shows a failure: %s' % (what, entry['failure']))
    head, transcript, verdict = run.parts()
    log = page_bytes(entry['log'], what + ': the log')
    shown = page_bytes(entry['transcript'], what + ': the transcript')
    expect_same(what + ': the transcript shown', shown, transcript[:PREVIEW])
    expect_same(what + ': the log', log, head + transcript[:PREVIEW] + verdict)
    if (entry['cut'] is not None) != (len(transcript) > PREVIEW):
        raise Failure('%s: the transcript is %d bytes, and the page says it is cut: %s' % (
            what, len(transcript), entry['cut']))
    warning = b'' if entry['warning'] is None else page_bytes(entry['warning'], what + ': the warning')
    expect_same(what + ': the warning', warning, run.stderr)
    if not entry['save_shown'] or not entry['href'] or entry['download'] != out_name:
        raise Failure('%s: the page offers no download named %s: %s' % (what, out_name, entry))
    if not entry['verdict_shown']:
        raise Failure('%s: the verdict is out of sight in the Messages box' % what)
    data = saved if saved is not None else browser.save(index, out_name)
    expect_same(what + ': the converted file', data, run.file)


def check_all_converted(browser, cases, names):
    entries = browser.entries(len(names))
    notes = dict(cases.cases)
    for index, (entry, name) in enumerate(zip(entries, names)):
        if entry['name'] != name:
            raise Failure('entry %d is %s, not %s' % (index, entry['name'], name))
        check_converted(browser, cases, entry, index, name, notes[name])
    return entries


def check_keyboard(browser, cases, entries, name, typed):
    """With the keyboard alone: moves the focus with TAB to the name field
    of the entry of name, types a new name there, moves on to the save link
    and saves the file with ENTER; the file and the log must then be the
    native program's for that output name."""
    index = [e['name'] for e in entries].index(name)
    field = '#results > li input.out-name'
    link = '#results > li a.download'
    browser.script('document.activeElement.blur(); window.scrollTo(0, 0);')
    for _ in range(6 * len(entries) + 20):
        browser.press('Tab')
        if browser.active_is(field, index):
            break
    else:
        raise Failure('TAB never reached the name field of ' + name)
    browser.select_all_and_type(typed)
    browser.press('Tab')
    if not browser.active_is(link, index):
        raise Failure('TAB after the name field of %s did not reach its save link' % name)
    saved = browser.save(index, typed, by_keyboard=True)
    entry = browser.script(ENTRIES_JS)[index]
    check_converted(browser, cases, entry, index, name, 'saved by keyboard', out_name=typed, saved=saved)


def check_failures(browser, cases, work, good):
    """Drops a file that vanished once chosen, a File whose stream fails
    after its first piece, and the good input after them."""
    vanished_dir = tempfile.mkdtemp(prefix='vanish-', dir=work)
    vanished = os.path.join(vanished_dir, 'Vanished.txt')
    with open(vanished, 'wb') as f:
        f.write(b'A\r\n')
    broken_bytes = b'A\r\n B\r\nC'
    broken_dir = tempfile.mkdtemp(prefix='broken-', dir=work)
    with open(os.path.join(broken_dir, 'Broken.txt'), 'wb') as f:
        f.write(broken_bytes)

    browser.script(ADD_INPUT_JS)
    browser.upload('#test-files', [vanished, cases.path(good)])
    os.remove(vanished)
    browser.script(DROP_JS, 'plain', ['Broken.txt', list(broken_bytes)])
    entries = browser.entries(3)
    by_name = {e['name']: (i, e) for i, e in enumerate(entries)}

    # Unreadable from the start: the program's message for an input it
    # cannot open, the reason, and no download.
    _, entry = by_name['Vanished.txt']
    native = NativeRun(cases.native, vanished_dir, 'Vanished.txt', 'Vanished.qst')
    if native.status != 1:
        raise Failure('the native program converted a missing file')
    expect_same('a vanished file: the log', page_bytes(entry['log'], 'the log'), native.stdout)
    if entry['done'] or not entry['failure'] or entry['save_shown'] or entry['href']:
        raise Failure('a vanished file: no failure shown, or a download offered: %s' % entry)
    if not entry['failure'].startswith('The browser could not read this file.') or 'Error' in entry['failure']:
        raise Failure('a vanished file: the reason is not in plain words: %s' % entry['failure'])
    print('  a vanished file: %s' % entry['failure'])

    # Cut short: the banner, the names, the transcript of what was read and
    # the program's message for a failed conversion, which the native
    # program gives when its output is /dev/full.
    _, entry = by_name['Broken.txt']
    whole = NativeRun(cases.native, broken_dir, 'Broken.txt', 'Broken.qst')
    full = NativeRun(cases.native, broken_dir, 'Broken.txt', '/dev/full')
    head, transcript, _ = whole.parts()
    expected = head + transcript + full.stdout[full.names_end:]
    expect_same('a file cut short: the log', page_bytes(entry['log'], 'the log'), expected)
    if entry['done'] or not entry['failure'] or entry['save_shown'] or entry['href']:
        raise Failure('a file cut short: no failure shown, or a download offered: %s' % entry)
    print('  a file cut short: %s' % entry['failure'])

    index, entry = by_name[good]
    check_converted(browser, cases, entry, index, good, 'after two failures')

    # Removed one after another, from the first: the focus goes on to the
    # next entry, and after the last to the file chooser.
    for left in range(len(entries), 0, -1):
        browser.click('#results > li button.remove', 0)
        if left > 1 and not browser.active_is('#results > li h3', 0):
            raise Failure('after Remove, the focus is not on the next entry but on %s' %
                          browser.script('return document.activeElement.outerHTML.slice(0, 80)'))
        if left == 1 and not browser.active_is('#files', 0):
            raise Failure('after the last Remove, the focus is not on the file chooser but on %s' %
                          browser.script('return document.activeElement.outerHTML.slice(0, 80)'))
    print('  removed one by one: the focus went to the next entry, then to the file chooser')


def check_requests(browser, urls, server, page_url, loads):
    """Fails unless the page made no request beyond loading itself: by
    urls, the requests that the browser recorded (None where it records
    none for this origin), and by the server's own log."""
    shown = []
    if urls is not None:
        others = [u for u in urls if u != page_url and not u.startswith(('blob:', 'data:', 'about:'))]
        if others:
            raise Failure('the page made requests beyond itself: %s' % sorted(set(others)))
        if page_url not in urls:
            raise Failure('the browser recorded no request for the page itself: is it recorded at all?')
        shown.append("the browser's record")
    if server is not None:
        expected = ['GET /qstcvt.html'] * loads
        if server.requests != expected:
            raise Failure('the server saw %s, not %s' % (server.requests, expected))
        shown.append("the server's log")
    return shown


def preload_round(browser, cases, url, names, source, what, check):
    """Loads the page with source run before the page's own script, checks
    the page with check, drops the files of names and checks each as
    converted; says so as what. Returns how many loads it made: none where
    the engine runs no script before the page's own."""
    script = browser.preload(source)
    if script is None:
        print('  %s: not run, since this engine runs no script before the page\'s own' % what)
        return 0
    browser.load(url)
    check()
    browser.drop([cases.path(n) for n in names])
    check_all_converted(browser, cases, names)
    browser.unpreload(script)
    print('  %s: %d files, each as the native program gives' % (what, len(names)))
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--engine', choices=ENGINES, required=True)
    parser.add_argument('--page', required=True)
    parser.add_argument('--native', required=True)
    parser.add_argument('--cases', required=True)
    parser.add_argument('--screenshot')
    args = parser.parse_args()

    cases = Cases(os.path.abspath(args.native), os.path.abspath(args.cases))
    names = [name for name, _ in cases.cases]
    largest = max(names, key=cases.size)
    work = tempfile.mkdtemp(prefix='qstcvt-web-test-')
    server = Server(args.page)
    browser = None
    try:
        browser = open_browser(args.engine, work, (1280, 1600))
        print('== %s' % ', '.join(browser.versions()))
        origins = [('http', server.url, server), ('file', 'file://' + os.path.abspath(args.page), None)]
        for origin, url, origin_server in origins:
            loads = 0
            print('== %s: %s' % (origin, url))
            # What the browser recorded of earlier pages is not this one's.
            browser.requests()
            urls = []

            browser.load(url)
            loads += 1
            # Every engine tested compiles SIMD128; the portable module has
            # a round of its own below.
            if browser.module() != 'simd128':
                raise Failure('the page loaded its %s module, not the SIMD128 one' % browser.module())
            store = browser.store()
            if store != STORE[args.engine, origin]:
                raise Failure('the page keeps its converted files in %s, not in %s' % (
                    store, STORE[args.engine, origin]))
            print('  the converted files kept in %s' % {'opfs': 'the origin-private file system',
                                                        'blob': 'Blobs streamed by a worker'}[store])
            # The page's own worker, once the one of the page before has gone.
            if browser.workers() is not None:
                browser.wait_for(lambda: browser.workers() == 1,
                                 'the one worker that keeps the converted files, not %d' % browser.workers(),
                                 timeout=10)
            browser.script(WATCH_PROGRESS_JS, largest)
            browser.choose([cases.path(n) for n in names])
            entries = check_all_converted(browser, cases, names)
            print('  chosen at once: %d files, each as the native program converts and tells it' % len(names))
            large = entries[names.index(largest)]
            print('  %s: %s' % (largest, large['state']))
            progress = browser.script('return window.qstcvt_test_progress')
            if not any(0 < value < maximum for value, maximum in progress):
                raise Failure('the page never drew its progress while it converted %s: %s' % (
                    largest, sorted(set(map(tuple, progress)))[:40]))
            early = browser.script('return window.qstcvt_test_early_save')
            if early:
                raise Failure('entries showed a save row while they waited or converted: %s' % sorted(set(early)))
            unnamed = browser.unnamed_controls()
            if unnamed:
                raise Failure('controls with no name a screen reader can read: %s' % unnamed)
            if origin == 'http':
                check_keyboard(browser, cases, entries, 'AnOutlineOfSeveralLevels.txt', 'typed by keyboard.qst')
                print('  named and saved with the keyboard alone')
                if args.screenshot:
                    browser.script('window.scrollTo(0, 0)')
                    if browser.screenshot(args.screenshot):
                        print('  screenshot: %s' % args.screenshot)
                    else:
                        print('  screenshot: not taken, since this engine takes none once it has saved files')
            urls += browser.requests() or []

            browser.load(url)
            loads += 1
            dropped = [n for n in names if n != largest]
            browser.drop([cases.path(n) for n in dropped])
            check_all_converted(browser, cases, dropped)
            print('  dropped at once: %d files, each as the native program converts and tells it' % len(dropped))

            if origin == 'http':
                small = [n for n in names if cases.size(n) < PIECES_LIMIT]
                browser.load(url)
                loads += 1
                browser.drop([cases.path(n) for n in small], mode='pieces')
                check_all_converted(browser, cases, small)
                print('  dropped as streams of odd pieces: %d files, each as the native program gives' % len(small))

                # A browser that starts no worker: the page keeps the
                # converted files itself.
                def no_worker():
                    if browser.workers() is not None:
                        browser.wait_for(lambda: browser.workers() == 0, 'no worker where the browser has none',
                                         timeout=10)
                    if browser.script('return typeof Worker') != 'undefined':
                        raise Failure('the page still has a Worker')
                    if browser.store() != 'blob':
                        raise Failure('with no worker, the page keeps its files in %s' % browser.store())
                loads += preload_round(browser, cases, url, small, 'delete window.Worker;', 'with no worker',
                                       no_worker)

                # A browser that cannot compile SIMD128: the page takes the
                # portable module.
                def portable():
                    if browser.module() != 'portable':
                        raise Failure('without SIMD128 the page loaded its %s module' % browser.module())
                loads += preload_round(browser, cases, url, small, 'WebAssembly.validate = () => false;',
                                       'without SIMD128, the portable module', portable)

            browser.load(url)
            loads += 1
            check_failures(browser, cases, work, 'AnOutlineOfSeveralLevels.txt')
            urls += browser.requests() or []

            if not browser.records_requests(origin):
                urls = None
            shown = check_requests(browser, urls, origin_server, url, loads)
            if shown:
                print('  no request beyond the page itself, by %s' % ' and '.join(shown))
            else:
                print('  requests: not shown by this engine for a %s page' % origin)
    except Failure as err:
        print('web page test failed in %s: %s' % (args.engine, err), file=sys.stderr)
        return 1
    finally:
        if browser is not None:
            browser.quit()
        server.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
