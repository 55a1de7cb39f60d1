"""Headless Chromium for the web page's test and benchmark: the page served
on 127.0.0.1, a browser that drives it, and the scripts the two run in it.
"""
import http.server
import json
import os
import shutil
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.action_chains import ActionChains

# How long one conversion, download or page load may take, in seconds.
WAIT = 600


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
# conversions.
ENTRIES_JS = '''
return [...document.querySelectorAll('#results > li')].map((li) => {
  const shown = (e) => (e.hidden ? null : e.textContent);
  const link = li.querySelector('a.download');
  return {
    name: li.querySelector('h3').textContent,
    final: li.classList.contains('done') || li.classList.contains('failed'),
    done: li.classList.contains('done'),
    state: li.querySelector('.state').textContent,
    log: li.querySelector('.log').textContent,
    transcript: li.querySelector('.transcript') ? li.querySelector('.transcript').textContent : null,
    cut: shown(li.querySelector('.cut')),
    warning: shown(li.querySelector('.warning')),
    failure: shown(li.querySelector('.failure')),
    save_shown: !li.querySelector('.save').hidden,
    href: link.getAttribute('href'),
    download: link.getAttribute('download'),
  };
});
'''


# Script run in the page: adds a file input of the test's own, outside the
# page's controls, which Selenium fills with files from the disk.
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

class Browser:
    """Headless Chromium driven by Selenium, with downloads going into a
    folder of the test's and the performance log on."""

    def __init__(self, work, window):
        self.work = work
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which('chromium') or '/usr/bin/chromium'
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
        self.downloads = os.path.join(work, 'downloads')
        os.makedirs(self.downloads)
        options.add_experimental_option('prefs', {
            'download.default_directory': self.downloads,
            'download.prompt_for_download': False,
            'download.directory_upgrade': True,
            'safebrowsing.enabled': False,
        })
        options.set_capability('goog:loggingPrefs', {'performance': 'ALL'})
        driver_path = shutil.which('chromedriver') or '/usr/bin/chromedriver'
        self.driver = webdriver.Chrome(service=Service(driver_path), options=options)
        # The tab opens on Chromium's own new-tab page, whose chrome://
        # resources are in the performance log before the test's first load.
        self.driver.get('about:blank')
        self.driver.get_log('performance')
        self.urls = []
        self.phase_downloads = None

    def quit(self):
        self.driver.quit()

    def load(self, url):
        """Opens the page at url, with a new, empty download folder, and
        waits until it has loaded its converter."""
        self.phase_downloads = tempfile.mkdtemp(prefix='phase-', dir=self.downloads)
        self.driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': self.phase_downloads})
        self.driver.get(url)
        self.wait_for(lambda: self.driver.execute_script('return document.body.dataset.ready === "true"'),
                      'the page to load its converter: ' + self.status())

    def status(self):
        try:
            return self.driver.find_element(By.ID, 'page-status').text
        except Exception as err:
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
        self.driver.find_element(By.ID, 'files').send_keys('\n'.join(paths))

    def drop(self, paths, mode='plain', broken=None):
        """Drops the files at paths at once on the page; see DROP_JS."""
        self.driver.execute_script(ADD_INPUT_JS)
        if paths:
            self.driver.find_element(By.ID, 'test-files').send_keys('\n'.join(paths))
        self.driver.execute_script(DROP_JS, mode, broken)

    def entries(self, count):
        """The entries of the list, once there are count and each has ended."""
        def ended():
            entries = self.driver.execute_script(ENTRIES_JS)
            return entries if len(entries) == count and all(e['final'] for e in entries) else None
        return self.wait_for(ended, '%d conversions to end' % count)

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
        """As save, but returns the path of the saved file."""
        links = self.driver.find_elements(By.CSS_SELECTOR, '#results > li a.download')
        if by_keyboard:
            ActionChains(self.driver).send_keys(Keys.ENTER).perform()
        else:
            self.driver.execute_script('arguments[0].scrollIntoView({block: "center"})', links[index])
            links[index].click()
        path = os.path.join(self.phase_downloads, name)

        def saved():
            names = os.listdir(self.phase_downloads)
            return os.path.exists(path) and not any(n.endswith('.crdownload') for n in names)
        try:
            self.wait_for(saved, 'the download of ' + name)
        except Failure:
            raise Failure('no download named %s; the download folder holds %s' % (
                name, os.listdir(self.phase_downloads)))
        return path

    def collect_requests(self):
        """Adds to self.urls the address of every request that the
        performance log shows since it was last read."""
        for entry in self.driver.get_log('performance'):
            message = json.loads(entry['message'])['message']
            method = message.get('method', '')
            params = message.get('params', {})
            if method == 'Network.requestWillBeSent':
                self.urls.append(params['request']['url'])
            elif method == 'Network.webSocketCreated':
                self.urls.append(params['url'])

    def workers(self):
        """How many workers the browser runs."""
        targets = self.driver.execute_cdp_cmd('Target.getTargets', {})['targetInfos']
        return sum(1 for t in targets if t['type'] == 'worker')

    def unnamed_controls(self):
        """The roles of the controls on the page that have no accessible
        name, from Chromium's accessibility tree."""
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
