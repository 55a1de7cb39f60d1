// Drives headless Firefox for tests/support/browser.py, with puppeteer-core
// over WebDriver BiDi: one command a line on standard input, as JSON, and
// one answer a line on standard output, {ok: true, value} or
// {ok: false, error}.
//
//   node puppeteer_bridge.js FIREFOX DOWNLOADS WIDTH HEIGHT
//
// FIREFOX is the browser to run, DOWNLOADS the folder that every download
// goes into. The commands ({op, ...}):
// - goto {url}: opens url and waits for its load;
// - eval {body, args}: runs body as a function's body, with args as its
//   `arguments`, and answers with what it returns;
// - upload {selector, paths}: fills the file input at selector;
// - click {selector, index}: clicks the index-th element at selector;
// - key {action: 'press' | 'down' | 'up', key} and type {text}: the keyboard;
// - preload {source} / unpreload {id}: a script that runs before each new
//   document's own;
// - requests: the addresses of the requests seen since the last call;
// - screenshot {path}; version; quit.
'use strict';

const readline = require('readline');
const puppeteer = require('puppeteer-core');

const [firefox, downloads, width, height] = process.argv.slice(2);

// Runs the command, with page the one tab of browser and requests the
// addresses seen since the last `requests`; returns its answer's value.
async function run(browser, page, requests, command) {
  switch (command.op) {
  case 'goto':
    await page.goto(command.url, { waitUntil: 'load', timeout: 0 });
    return null;
  case 'eval':
    return page.evaluate('(function () {\n' + command.body + '\n}).apply(null, ' + JSON.stringify(command.args) + ')');
  case 'upload': {
    const input = await page.$(command.selector);
    await input.uploadFile(...command.paths);
    return null;
  }
  case 'click': {
    const elements = await page.$$(command.selector);
    await elements[command.index].click();
    return null;
  }
  case 'key':
    await page.keyboard[command.action](command.key);
    return null;
  case 'type':
    await page.keyboard.type(command.text);
    return null;
  case 'preload':
    return (await page.evaluateOnNewDocument(command.source)).identifier;
  case 'unpreload':
    await page.removeScriptToEvaluateOnNewDocument(command.id);
    return null;
  case 'requests':
    return requests.splice(0);
  case 'screenshot':
    await page.screenshot({ path: command.path });
    return null;
  case 'version':
    return browser.version();
  default:
    throw new Error('no command ' + command.op);
  }
}

async function main() {
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: firefox,
    headless: true,
    defaultViewport: { width: Number(width), height: Number(height) },
    extraPrefsFirefox: {
      'browser.download.folderList': 2,
      'browser.download.dir': downloads,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.start_downloads_in_tmp_dir': false,
    },
  });
  const page = (await browser.pages())[0];
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const command = JSON.parse(line);
    if (command.op === 'quit')
      break;
    let answer;
    try {
      answer = { ok: true, value: await run(browser, page, requests, command) };
    } catch (err) {
      answer = { ok: false, error: String(err && err.stack ? err.stack : err) };
    }
    if (answer.value === undefined)
      answer.value = null;
    process.stdout.write(JSON.stringify(answer) + '\n');
  }
  await browser.close();
}

main().catch((err) => {
  process.stderr.write('puppeteer_bridge.js: ' + (err && err.stack ? err.stack : err) + '\n');
  process.exit(1);
});
