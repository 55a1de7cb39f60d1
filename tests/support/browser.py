"""The browsers that the web page's test and benchmark drive: headless
Chromium (Selenium and ChromeDriver), headless Firefox (puppeteer-core over
WebDriver BiDi, through puppeteer_bridge.js) and WebKitGTK's MiniBrowser
(Selenium and WebKitWebDriver, on an X display such as xvfb-run's), each
behind the one interface of Browser; the page served on 127.0.0.1; and the
scripts the test and the benchmark run in the page.
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

# How long one conversion, download or page load may take, in seconds.
WAIT = 600

# How long a download may take to begin after its click, and how many
# clicks it is given.
START_WAIT = 30
START_TRIES = 3

# The engines, by the name the test and the benchmark take.
ENGINES = ('chromium', 'firefox', 'webkit')


class Failure(Exception):
    """A check that did not hold, with what was seen."""


class Server:
    """Python's http.server on 127.0.0.1, on a port the system picks,
    serving a folder that holds the page alone, and noting every request."""

    def __init__(self, page):
        self.root = tempfile.mkdtemp(prefix='qstcvt-web-serve-')
        shutil.copy(page, os.path.join(self.root, 'qstcvt.html'))
        self.requests = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=server.root, **kwargs)

            def log_message(self, *args):
                server.requests.append('%s %s' % (self.command, self.path))

        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.url = 'http://127.0.0.1:%d/qstcvt.html' % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        shutil.rmtree(self.root)


# Script run in the page: the state of every entry in the list of
# conversions. save_shown is whether the save row takes room on the page,
# verdict_shown whether the log's last line lies inside the log's box.
ENTRIES_JS = '''
return [...document.querySelectorAll('#results > li')].map((li) => {
  const shown = (e) => (e.hidden ? null : e.textContent);
  const link = li.querySelector('a.download');
  const log = li.querySelector('.log');
  const verdict = li.querySelector('.verdict');
  let verdict_shown = null;
  if (verdict !== null) {
    const box = log.getBoundingClientRect();
    const rects = verdict.getClientRects();
    const last = rects[rects.length - 1];
    verdict_shown = last !== undefined && last.top >= box.top && last.bottom <= box.bottom + 1;
  }
  return {
    name: li.querySelector('h3').textContent,
    final: li.classList.contains('done') || li.classList.contains('failed'),
    done: li.classList.contains('done'),
    state: li.querySelector('.state').textContent,
    log: log.textContent,
    transcript: li.querySelector('.transcript') ? li.querySelector('.transcript').textContent : null,
    cut: shown(li.querySelector('.cut')),
    warning: shown(li.querySelector('.warning')),
    failure: shown(li.querySelector('.failure')),
    save_shown: li.querySelector('.save').getClientRects().length > 0,
    verdict_shown,
    href: link.getAttribute('href'),
    download: link.getAttribute('download'),
  };
});
'''


# Script run in the page: adds a file input of the test's own, outside the
# page's controls, which the driver fills with files from the disk.
ADD_INPUT_JS = '''
const input = document.createElement('input');
input.type = 'file';
input.multiple = true;
input.id = 'test-files';
document.body.append(input);
'''

# Script run in the page: drops the files of the test's input on the drop
# zone, as they are (arguments[0] 'plain'), or as Files of the same bytes
# that stream in pieces of odd sizes ('pieces'); arguments[1], when not
# null, is [name, bytes]: a File that streams those bytes and then fails,
# dropped first.
DROP_JS = '''
const [mode, broken] = arguments;
const input = document.getElementById('test-files');
const sizes = [1, 2, 3, 5, 7, 64, 65, 1000, 4096, 65537];
function in_pieces(file) {
  const copy = new File([file], file.name);
  copy.stream = () => {
    let bytes = null;
    let at = 0;
    let turn = 0;
    return new ReadableStream({
      async pull(controller) {
        if (bytes === null)
          bytes = new Uint8Array(await file.arrayBuffer());
        if (at >= bytes.length) {
          controller.close();
          return;
        }
        const n = sizes[turn++ % sizes.length];
        controller.enqueue(bytes.slice(at, at + n));
        at += n;
      },
    });
  };
  return copy;
}
function failing(name, bytes) {
  const file = new File([new Uint8Array(bytes)], name);
  file.stream = () => {
    let sent = false;
    return new ReadableStream({
      pull(controller) {
        if (sent) {
          controller.error(new DOMException('the test cut this file short', 'NotReadableError'));
          return;
        }
        sent = true;
        controller.enqueue(new Uint8Array(bytes));
      },
    });
  };
  return file;
}
const transfer = new DataTransfer();
if (broken !== null)
  transfer.items.add(failing(broken[0], broken[1]));
for (const file of input.files)
  transfer.items.add(mode === 'pieces' ? in_pieces(file) : file);
input.remove();
const zone = document.getElementById('drop-zone');
for (const type of ['dragenter', 'dragover', 'drop'])
  zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
'''


def command_version(argv):
    """The first line that argv prints, or what went wrong."""
    try:
        run = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        return (run.stdout or run.stderr).strip().splitlines()[0]
    except (OSError, IndexError, subprocess.SubprocessError) as err:
        return 'unknown (%s)' % err


class Browser:
    """One engine's browser with one tab, driven by the test. Downloads go
    into a folder of the test's. What an engine cannot show (the requests of
    a file:// page, its workers, its accessibility tree, a script run before
    the page's own), its methods answer with None."""

    # The endings of a download that is not complete yet.
    partial = ()

    def __init__(self, work):
        self.work = work
        self.downloads = os.path.join(work, 'downloads')
        os.makedirs(self.downloads)
        self.download_folder = self.downloads

    # The engine's own means, which each subclass supplies.
    def script(self, body, *args):
        """Runs body as a function's body, with args as its `arguments`,
        and returns what it returns."""
        raise NotImplementedError

    def promise(self, body, *args):
        """As script, for a body that returns a promise: returns what the
        promise gives once kept."""
        raise NotImplementedError

    def get(self, url):
        raise NotImplementedError

    def upload(self, selector, paths):
        """Fills the file input at selector with the files at paths."""
        raise NotImplementedError

    def click(self, selector, index):
        """Clicks the index-th element at selector, as a user would."""
        raise NotImplementedError

    def press(self, key):
        """Presses and lets go of key: 'Tab' or 'Enter'."""
        raise NotImplementedError

    def select_all_and_type(self, text):
        """Selects all in the focused field with Control-A and types text."""
        raise NotImplementedError

    def quit(self):
        raise NotImplementedError

    def requests(self):
        """The addresses of the requests made since the last call, or None."""
        return None

    def records_requests(self, origin):
        """Whether requests() records those of a page from origin, 'http'
        or 'file'."""
        return False

    def workers(self):
        """How many workers the browser runs, or None."""
        return None

    def preload(self, source):
        """Runs source before each new document's own scripts from now on;
        returns a handle for unpreload, or None where the engine cannot."""
        return None

    def unpreload(self, handle):
        pass

    def unnamed_controls(self):
        """The roles of the controls that have no accessible name, or None."""
        return None

    def screenshot(self, path):
        """Saves a picture of the tab at path; returns False where the
        engine cannot take one now."""
        raise NotImplementedError

    def new_download_folder(self):
        """Where the next downloads go: a new folder where the engine lets
        the test say so, the one folder otherwise."""
        return self.downloads

    # What the test does, the same in every engine.
    def load(self, url):
        """Opens the page at url and waits until it has loaded its
        converter."""
        self.download_folder = self.new_download_folder()
        self.get(url)
        self.wait_for(lambda: self.script('return document.body.dataset.ready === "true"'),
                      'the page to load its converter: ' + self.status())

    def module(self):
        """Which of its modules the page loaded: 'simd128' or 'portable'."""
        return self.script('return document.body.dataset.module')

    def store(self):
        """Where the page keeps the converted files: 'opfs' or 'blob'."""
        return self.script('return document.body.dataset.store')

    def status(self):
        try:
            return self.script('return document.getElementById("page-status").textContent')
        except Exception as err:  # noqa: BLE001 - a status for a message
            return str(err)

    def wait_for(self, condition, what, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure('timed out waiting for ' + what)
            time.sleep(0.05)

    def choose(self, paths):
        """Chooses the files at paths at once in the page's file chooser."""
        self.upload('#files', paths)

    def drop(self, paths, mode='plain', broken=None):
        """Drops the files at paths at once on the page; see DROP_JS."""
        self.script(ADD_INPUT_JS)
        if paths:
            self.upload('#test-files', paths)
        self.script(DROP_JS, mode, broken)

    def entries(self, count):
        """The entries of the list, once there are count and each has ended."""
        def ended():
            entries = self.script(ENTRIES_JS)
            return entries if len(entries) == count and all(e['final'] for e in entries) else None
        return self.wait_for(ended, '%d conversions to end' % count)

    def active_is(self, selector, index):
        """Whether the keyboard's focus is on the index-th element at
        selector."""
        return self.script('return document.activeElement === document.querySelectorAll(arguments[0])[arguments[1]]',
                           selector, index)

    def save(self, index, name, by_keyboard=False):
        """Saves the converted file of entry index, which must be offered
        as name; by_keyboard when the keyboard's focus is on its link
        already. Returns its bytes."""
        path = self.save_file(index, name, by_keyboard)
        with open(path, 'rb') as f:
            data = f.read()
        os.remove(path)
        return data

    def save_file(self, index, name, by_keyboard=False):
        """As save, but returns the path of the saved file, which the
        caller removes."""
        def ask():
            if by_keyboard:
                self.press('Enter')
            else:
                self.script('document.querySelectorAll("#results > li a.download")[arguments[0]]'
                            '.scrollIntoView({block: "center"})', index)
                self.click('#results > li a.download', index)
        folder = self.download_folder
        path = os.path.join(folder, name)
        last = [None]

        # Begun: the file or its partial file is in the folder. Now and then
        # Chromium lets a click on a save link go with no download at all,
        # though the link is in place and the next click saves it; a user
        # clicks again, and so does the test, a few times at most, and says
        # so. A link that never saves still fails.
        def begun():
            return any(n == name or (self.partial and n.endswith(self.partial)) for n in os.listdir(folder))
        ask()
        for _ in range(START_TRIES - 1):
            try:
                self.wait_for(begun, 'the download of %s to begin' % name, timeout=START_WAIT)
                break
            except Failure:
                print('  %s: no download began within %d s of the click; clicked again' % (name, START_WAIT),
                      flush=True)
                ask()

        # Complete: no partial file beside it, and the same size and time
        # as a moment ago.
        def saved():
            names = os.listdir(folder)
            if not os.path.exists(path) or any(n.endswith(self.partial) for n in names if self.partial):
                return False
            st = os.stat(path)
            now = (st.st_size, st.st_mtime_ns)
            same = now == last[0]
            last[0] = now
            return same
        try:
            self.wait_for(saved, 'the download of ' + name)
        except Failure:
            raise Failure('no download named %s; the download folder holds %s' % (name, os.listdir(folder)))
        return path


class SeleniumBrowser(Browser):
    """The part of Chromium's and WebKit's drivers that Selenium gives
    alike."""

    def script(self, body, *args):
        return self.driver.execute_script(body, *args)

    def promise(self, body, *args):
        self.driver.set_script_timeout(WAIT)
        value = self.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];\n'
            'Promise.resolve((function () {\n' + body + '\n}).apply(null, [...arguments].slice(0, -1)))'
            '.then(done, (err) => done({qstcvt_error: String(err)}));', *args)
        if isinstance(value, dict) and 'qstcvt_error' in value:
            raise Failure('a script in the page failed: %s' % value['qstcvt_error'])
        return value

    def root_pid(self):
        """The process that every process of the browser descends from."""
        return self.driver.service.process.pid

    def get(self, url):
        self.driver.get(url)

    def upload(self, selector, paths):
        from selenium.webdriver.common.by import By
        self.driver.find_element(By.CSS_SELECTOR, selector).send_keys('\n'.join(paths))

    def click(self, selector, index):
        from selenium.webdriver.common.by import By
        self.driver.find_elements(By.CSS_SELECTOR, selector)[index].click()

    def press(self, key):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        ActionChains(self.driver).send_keys({'Tab': Keys.TAB, 'Enter': Keys.ENTER}[key]).perform()

    def select_all_and_type(self, text):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys('a').key_up(Keys.CONTROL).send_keys(text).perform()

    def screenshot(self, path):
        self.driver.save_screenshot(path)
        return True

    def quit(self):
        self.driver.quit()


class ChromiumBrowser(SeleniumBrowser):
    """Headless Chromium, with a download folder for each page load, the
    performance log on and the DevTools protocol for workers, preloads and
    the accessibility tree."""

    partial = ('.crdownload',)

    def __init__(self, work, window):
        super().__init__(work)
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        self.binary = shutil.which('chromium') or '/usr/bin/chromium'
        options.binary_location = self.binary
        args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--window-size=%d,%d' % window, '--user-data-dir=' + os.path.join(work, 'profile'),
                # A page left is gone, workers and all, and not kept for the
                # back button.
                '--disable-features=BackForwardCache']
        # Chromium refuses to start as root with its sandbox on; users are
        # never root, so only the test run as root turns it off.
        if hasattr(os, 'geteuid') and os.geteuid() == 0:
            args.append('--no-sandbox')
        for arg in args:
            options.add_argument(arg)
        options.add_experimental_option('prefs', {
            'download.default_directory': self.downloads,
            'download.prompt_for_download': False,
            'download.directory_upgrade': True,
            'safebrowsing.enabled': False,
        })
        options.set_capability('goog:loggingPrefs', {'performance': 'ALL'})
        self.driver_path = shutil.which('chromedriver') or '/usr/bin/chromedriver'
        self.driver = webdriver.Chrome(service=Service(self.driver_path), options=options)
        # The tab opens on Chromium's own new-tab page, whose chrome://
        # resources are in the performance log before the test's first load.
        self.driver.get('about:blank')
        self.driver.get_log('performance')

    def versions(self):
        caps = self.driver.capabilities
        return ['Chromium %s' % caps.get('browserVersion'),
                'ChromeDriver %s' % caps.get('chrome', {}).get('chromedriverVersion', '?').split(' ')[0]]

    def new_download_folder(self):
        folder = tempfile.mkdtemp(prefix='phase-', dir=self.downloads)
        self.driver.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': folder})
        return folder

    def records_requests(self, origin):
        return True

    def requests(self):
        urls = []
        for entry in self.driver.get_log('performance'):
            message = json.loads(entry['message'])['message']
            method = message.get('method', '')
            params = message.get('params', {})
            if method == 'Network.requestWillBeSent':
                urls.append(params['request']['url'])
            elif method == 'Network.webSocketCreated':
                urls.append(params['url'])
        return urls

    def workers(self):
        targets = self.driver.execute_cdp_cmd('Target.getTargets', {})['targetInfos']
        return sum(1 for t in targets if t['type'] == 'worker')

    def preload(self, source):
        return self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': source})['identifier']

    def unpreload(self, handle):
        self.driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument', {'identifier': handle})

    def unnamed_controls(self):
        tree = self.driver.execute_cdp_cmd('Accessibility.getFullAXTree', {})
        controls = {'button', 'link', 'textbox', 'progressbar', 'checkbox', 'combobox', 'listbox', 'slider',
                    'spinbutton', 'searchbox'}
        unnamed = []
        for node in tree['nodes']:
            if node.get('ignored'):
                continue
            role = node.get('role', {}).get('value')
            name = node.get('name', {}).get('value', '')
            if role in controls and not str(name).strip():
                unnamed.append(role)
        return unnamed


# How long a driver may take to start its browser, in seconds.
SESSION_WAIT = 90


def child_pids(parent):
    """The processes whose parent is the process parent."""
    children = []
    for name in os.listdir('/proc'):
        if name.isdigit():
            try:
                with open('/proc/%s/stat' % name) as f:
                    if int(f.read().rsplit(')', 1)[1].split()[1]) == parent:
                        children.append(int(name))
            except (OSError, IndexError, ValueError):
                pass
    return children


def end_tree(pid):
    """Ends the process pid and every process under it."""
    for child in child_pids(pid):
        end_tree(child)
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def started_within(start, seconds, driver_name):
    """What start() returns, if it returns within seconds; otherwise None,
    once the driver processes named driver_name that this process started,
    and their browsers, have been ended. A browser that could not take the
    port its driver chose for it (another one took it first) leaves the
    driver waiting for it for ever."""
    result = {}

    def run():
        try:
            result['value'] = start()
        except Exception as err:  # noqa: BLE001 - given back below
            result['error'] = err
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    if 'value' in result:
        return result['value']
    if 'error' in result:
        raise result['error']
    for pid in child_pids(os.getpid()):
        try:
            with open('/proc/%d/comm' % pid) as f:
                name = f.read().strip()
        except OSError:
            continue
        if name == driver_name[:15]:
            end_tree(pid)
    thread.join(30)
    return None


def minibrowser():
    """WebKitGTK's MiniBrowser, which the library's package installs
    beside the library, off PATH."""
    for path in ('/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
                 '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser'):
        if os.path.exists(path):
            return path
    try:
        listed = subprocess.run(['dpkg', '-L', 'libwebkit2gtk-4.1-0'], capture_output=True, text=True).stdout
    except OSError:
        listed = ''
    for line in listed.splitlines():
        if line.endswith('/MiniBrowser'):
            return line
    raise Failure('no MiniBrowser: install libwebkit2gtk-4.1-0')


class WebKitBrowser(SeleniumBrowser):
    """WebKitGTK's MiniBrowser driven by WebKitWebDriver. It has no
    headless mode: it needs an X display (xvfb-run). Its downloads go to
    GLib's download folder, which the test points at its own through
    XDG_CONFIG_HOME's user-dirs.dirs."""

    def __init__(self, work, window):
        super().__init__(work)
        from selenium import webdriver
        if not os.environ.get('DISPLAY'):
            raise Failure('WebKit needs an X display: run the test under xvfb-run -a')
        config = os.path.join(work, 'config')
        os.makedirs(config)
        with open(os.path.join(config, 'user-dirs.dirs'), 'w', encoding='utf-8') as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % self.downloads)
        os.environ['XDG_CONFIG_HOME'] = config
        os.environ['XDG_CACHE_HOME'] = os.path.join(work, 'cache')
        os.environ['XDG_DATA_HOME'] = os.path.join(work, 'data')
        self.binary = minibrowser()
        options = webdriver.WebKitGTKOptions()
        options.binary_location = self.binary
        options.add_argument('--automation')
        self.driver = None
        for _ in range(3):
            self.driver = started_within(lambda: webdriver.WebKitGTK(options=options), SESSION_WAIT, 'WebKitWebDriver')
            if self.driver is not None:
                break
            print('  WebKitWebDriver gave no session within %d s; once more' % SESSION_WAIT)
        if self.driver is None:
            raise Failure('WebKitWebDriver gave no session in three tries')
        self.driver.set_window_size(*window)

    def screenshot(self, path):
        # Once MiniBrowser has downloaded files, WebKitWebDriver never
        # answers for a screenshot.
        return False

    def versions(self):
        return ['WebKitGTK %s (MiniBrowser)' % self.driver.capabilities.get('browserVersion'),
                'WebKitWebDriver %s' % command_version(['dpkg-query', '-W', '-f=${Version}', 'webkit2gtk-driver'])]


class FirefoxBrowser(Browser):
    """Headless Firefox ESR driven by puppeteer-core over WebDriver BiDi,
    through puppeteer_bridge.js in node; NODE_PATH names the folder that
    holds puppeteer-core."""

    partial = ('.part',)

    def __init__(self, work, window):
        super().__init__(work)
        self.binary = shutil.which('firefox-esr') or shutil.which('firefox') or '/usr/bin/firefox-esr'
        bridge = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'puppeteer_bridge.js')
        env = dict(os.environ, HOME=os.path.join(work, 'home'))
        self.process = subprocess.Popen(['node', bridge, self.binary, self.downloads, str(window[0]), str(window[1])],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def call(self, op, **fields):
        fields['op'] = op
        self.process.stdin.write(json.dumps(fields) + '\n')
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise Failure('the Firefox driver ended (status %s) during %s' % (self.process.wait(), op))
        answer = json.loads(line)
        if not answer['ok']:
            raise Failure('Firefox: %s failed: %s' % (op, answer['error']))
        return answer['value']

    def versions(self):
        return ['Firefox %s' % self.call('version'), 'puppeteer-core %s' % self.puppeteer_version()]

    def puppeteer_version(self):
        try:
            path = subprocess.run(['node', '-p', 'require.resolve("puppeteer-core/package.json")'],
                                  capture_output=True, text=True, check=True).stdout.strip()
            with open(path, encoding='utf-8') as f:
                return json.load(f)['version']
        except (OSError, subprocess.SubprocessError, KeyError, ValueError) as err:
            return 'unknown (%s)' % err

    def script(self, body, *args):
        return self.call('eval', body=body, args=list(args))

    def promise(self, body, *args):
        return self.call('eval', body=body, args=list(args))

    def root_pid(self):
        return self.process.pid

    def get(self, url):
        self.call('goto', url=url)

    def upload(self, selector, paths):
        self.call('upload', selector=selector, paths=list(paths))

    def click(self, selector, index):
        self.call('click', selector=selector, index=index)

    def press(self, key):
        self.call('key', action='press', key=key)

    def select_all_and_type(self, text):
        self.call('key', action='down', key='Control')
        self.call('key', action='press', key='a')
        self.call('key', action='up', key='Control')
        self.call('type', text=text)

    def requests(self):
        return self.call('requests')

    def records_requests(self, origin):
        return origin == 'http'

    def preload(self, source):
        return self.call('preload', source=source)

    def unpreload(self, handle):
        self.call('unpreload', id=handle)

    def screenshot(self, path):
        self.call('screenshot', path=path)
        return True

    def quit(self):
        try:
            self.process.stdin.write(json.dumps({'op': 'quit'}) + '\n')
            self.process.stdin.close()
            self.process.wait(timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def open_browser(engine, work, window):
    """The browser of engine (one of ENGINES), started."""
    kinds = {'chromium': ChromiumBrowser, 'firefox': FirefoxBrowser, 'webkit': WebKitBrowser}
    return kinds[engine](work, window)
