#!/usr/bin/python3
"""Times the web page in one browser engine; bench/web.sh runs it for each.

  web_bench.py --engine chromium|firefox|webkit --page qstcvt.html
               --native QSTCVT --input FILE [--rounds N] [--check]

Loads the page from 127.0.0.1 and, in N interleaved rounds after one
uncounted warm-up of each side, times in the same run:

- page: the page converting FILE, from the drop of the file until the
  converted file is offered for download;
- read alone: the same page reading the same File to its end with
  file.stream(), as the page reads it, and doing nothing with the bytes;
- native: the native program converting FILE into a new file on one
  processor (taskset -c 0), with its transcript going to /dev/null.

Reports the medians and the spread (the fastest and the slowest round),
the page's time over the read alone in each round (the goal is at most
1.5), and the page's load time (until its converter is ready, as the page
marks it), the median of N loads. With --check, the last round's converted
file is saved and compared with the native program's. The peak resident
memory of the browser's page process (its renderer: Chromium's renderer,
Firefox's content process, WebKit's web process) and of all the browser's
processes together, sampled every 20 ms through the rounds, is reported
beside the sizes. The last line is the engine's row of bench/web.sh's
table, after "row:".
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'support'))
from browser import ADD_INPUT_JS, ENGINES, Failure, Server, open_browser  # noqa: E402

# Script run in the page: drops the file of the test's input on the page
# and returns a promise of the milliseconds until its conversion has
# ended, and whether it was converted.
CONVERT_JS = '''
return new Promise((finish) => {
const input = document.getElementById('test-files');
const transfer = new DataTransfer();
transfer.items.add(input.files[0]);
const list = document.getElementById('results');
const before = list.children.length;
const started = performance.now();
const observer = new MutationObserver(() => {
  const li = list.children[before];
  if (li && (li.classList.contains('done') || li.classList.contains('failed'))) {
    observer.disconnect();
    finish([performance.now() - started, li.classList.contains('done')]);
  }
});
observer.observe(list, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
document.getElementById('drop-zone').dispatchEvent(
  new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
});
'''

# Script run in the page: reads the file of the test's input to its end as
# the page does, and returns a promise of the milliseconds it took and the
# bytes read.
READ_JS = '''
const file = document.getElementById('test-files').files[0];
return (async () => {
  const started = performance.now();
  const reader = file.stream().getReader();
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done)
      break;
    bytes += value.length;
  }
  return [performance.now() - started, bytes];
})();
'''

# Script run in the page: removes every finished entry, which lets go of
# its converted file.
CLEAR_JS = '''
for (const button of document.querySelectorAll('#results > li button.remove'))
  if (!button.disabled)
    button.click();
'''


# What the command line of each engine's page process holds.
RENDERER_MARK = {'chromium': b'--type=renderer', 'firefox': b'-isForBrowser', 'webkit': b'WebKitWebProcess'}


class MemoryWatch:
    """Samples the resident memory of the processes under the process root
    (the driver, and the browser it started) every 20 ms and keeps the
    peaks: of the largest page process alone and of all of them together;
    a page process's command line holds mark."""

    def __init__(self, root, mark):
        self.root = root
        self.mark = mark
        self.renderer_peak = 0
        self.total_peak = 0
        self.running = True
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def sample(self):
        parents = {}
        for pid in os.listdir('/proc'):
            if pid.isdigit():
                try:
                    with open('/proc/%s/stat' % pid) as f:
                        parents[int(pid)] = int(f.read().rsplit(')', 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    pass
        family = {self.root}
        grown = True
        while grown:
            grown = False
            for pid, parent in parents.items():
                if parent in family and pid not in family:
                    family.add(pid)
                    grown = True
        renderer = 0
        total = 0
        for pid in family:
            try:
                with open('/proc/%d/cmdline' % pid, 'rb') as f:
                    cmdline = f.read()
                with open('/proc/%d/statm' % pid) as f:
                    rss = int(f.read().split()[1]) * os.sysconf('SC_PAGE_SIZE')
            except (OSError, IndexError, ValueError):
                continue
            total += rss
            if self.mark in cmdline:
                renderer = max(renderer, rss)
        return renderer, total

    def watch(self):
        while self.running:
            renderer, total = self.sample()
            self.renderer_peak = max(self.renderer_peak, renderer)
            self.total_peak = max(self.total_peak, total)
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()


def mib(size):
    return '%.1f MiB' % (size / (1024 * 1024))


def spread(values, form):
    """The median of values and their range, each in form."""
    return (form + ' (' + form + '\u2013' + form + ')') % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--engine', choices=ENGINES, required=True)
    parser.add_argument('--page', required=True)
    parser.add_argument('--native', required=True)
    parser.add_argument('--input', required=True)
    parser.add_argument('--rounds', type=int, default=7)
    parser.add_argument('--check', action='store_true')
    args = parser.parse_args()

    source = os.path.abspath(args.input)
    size = os.path.getsize(source)
    work = tempfile.mkdtemp(prefix='qstcvt-web-bench-')
    native_out = os.path.join(work, 'native.qst')
    server = Server(args.page)
    browser = None
    watch = None
    try:
        browser = open_browser(args.engine, work, (1280, 1000))
        print('%s' % ', '.join(browser.versions()))
        loads = []
        for _ in range(args.rounds):
            browser.load(server.url)
            loads.append(browser.script('return performance.getEntriesByName("qstcvt-ready")[0].startTime'))
        browser.script(ADD_INPUT_JS)
        browser.upload('#test-files', [source])

        def page_side():
            ms, converted = browser.promise(CONVERT_JS)
            if not converted:
                raise Failure('the page did not convert %s' % source)
            return ms

        def read_side():
            ms, read = browser.promise(READ_JS)
            if read != size:
                raise Failure('the page read %d bytes of %d' % (read, size))
            return ms

        def native_side():
            if os.path.exists(native_out):
                os.remove(native_out)
            started = time.perf_counter()
            subprocess.run(['taskset', '-c', '0', args.native, source, native_out], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return (time.perf_counter() - started) * 1000

        watch = MemoryWatch(browser.root_pid(), RENDERER_MARK[args.engine])
        page_side()
        browser.script(CLEAR_JS)
        read_side()
        native_side()
        pages, reads, natives = [], [], []
        for round_number in range(args.rounds):
            pages.append(page_side())
            last = round_number == args.rounds - 1
            if not (last and args.check):
                browser.script(CLEAR_JS)
            reads.append(read_side())
            natives.append(native_side())
        watch.stop()

        ratios = [p / r for p, r in zip(pages, reads)]
        rate = lambda ms: '%.0f MB/s' % (size / 1e6 / (ms / 1000))  # noqa: E731
        print('input: %s (%d bytes), %d rounds, medians (fastest\u2013slowest)' % (
            os.path.basename(source), size, args.rounds))
        print('  %-34s %s ms  %s' % ('page: convert (drop to download)', spread(pages, '%.1f'),
                                     rate(statistics.median(pages))))
        print('  %-34s %s ms  %s' % ('page: read alone (file.stream())', spread(reads, '%.1f'),
                                     rate(statistics.median(reads))))
        print('  %-34s %s ms  %s' % ('native, one processor', spread(natives, '%.1f'),
                                     rate(statistics.median(natives))))
        print('  page over read alone, round by round: %s (goal: at most 1.5)' % spread(ratios, '%.2f'))
        print('  page load until the converter is ready: %.1f ms' % statistics.median(loads))
        print('  peak resident memory: page process %s, all of the browser %s' % (
            mib(watch.renderer_peak), mib(watch.total_peak)))

        if args.check:
            entries = browser.script(
                'return [...document.querySelectorAll("#results > li a.download")].map((a) => a.download)')
            saved = browser.save_file(len(entries) - 1, entries[-1])
            if not filecmp.cmp(saved, native_out, shallow=False):
                raise Failure('the page converted %s otherwise than the native program' % source)
            print('  the converted file is the native program\'s, byte for byte (%d bytes)' % os.path.getsize(saved))
            os.remove(saved)
        print('row: | %s | %s | %s | %s | %s | %s |' % (
            args.engine, mib(size), spread(pages, '%.0f'), spread(reads, '%.0f'), spread(ratios, '%.2f'),
            mib(watch.renderer_peak)))
    except Failure as err:
        print('bench/web_bench.py: %s' % err, file=sys.stderr)
        return 1
    finally:
        if watch is not None:
            watch.running = False
        if browser is not None:
            browser.quit()
        server.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
