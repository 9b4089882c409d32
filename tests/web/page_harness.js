// The page in headless Chromium with a fake Web Serial port, for the page
// test and the bench: a static server for the site, a bridge that passes
// each WebSocket connection on to a pseudo-terminal (the sim's), Chromium
// itself, and a page whose navigator.serial is the fake before it loads.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const puppeteer = require('puppeteer-core');
const {SITE, ptyPipe} = require('./sim.js');

// Debian's node-ws, where its package puts it.
const WebSocket = require(fs.existsSync('/usr/share/nodejs/ws') ? '/usr/share/nodejs/ws' : 'ws');

// Chromium from the PATH, unless named.
function chromiumPath() {
  if (process.env.PELMORA_CHROMIUM) return process.env.PELMORA_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir || '.', 'chromium');
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch (e) {
    }
  }
  return '/usr/bin/chromium';
}
const PLAIN_HOST = 'pelmora.test';
const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
               '.png': 'image/png', '.webmanifest': 'application/manifest+json'};

function serveSite(site = SITE, port = 0) {
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://x').pathname.replace(/^\/$/, '/index.html');
    const file = path.join(site, path.normalize(name));
    if (!file.startsWith(site) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

// Each WebSocket connection is one open of the page's port: a pipe to the
// pseudo-terminal that bridge.pty names at that moment.
function startBridge() {
  const bridge = {pty: null, server: null};
  bridge.server = new WebSocket.Server({host: '127.0.0.1', port: 0});
  bridge.server.on('connection', (socket) => {
    const pipe = ptyPipe(bridge.pty);
    let queue = Promise.resolve();
    pipe.onData((bytes) => socket.send(bytes));
    pipe.onEnd(() => socket.close());
    socket.on('message', (data) => {
      queue = queue.then(() => pipe.write(new Uint8Array(data))).catch(() => socket.close());
    });
    socket.on('close', () => queue.then(() => pipe.close(), () => pipe.close()));
  });
  return new Promise((resolve) => bridge.server.on('listening', () => resolve(bridge)));
}

// Runs in the page before its own scripts: the fake port over the bridge,
// a save picker that keeps what is written, and a record of both.
// granted: the port was granted on an earlier visit (getPorts lists it).
function fakeSerial(bridgeUrl, granted) {
  const port = new PipeSerialPort((options) => new Promise((resolve, reject) => {
    const socket = new WebSocket(bridgeUrl);
    socket.binaryType = 'arraybuffer';
    let deliver = null;
    const early = [];
    let onEnd = () => {};
    socket.onmessage = (event) => {
      const bytes = new Uint8Array(event.data);
      if (deliver) deliver(bytes); else early.push(bytes);
    };
    socket.onclose = () => onEnd();
    socket.onerror = () => reject(new Error('the bridge refused'));
    socket.onopen = () => resolve({
      write: (bytes) => {
        socket.send(bytes);
        return Promise.resolve();
      },
      close: () => socket.close(),
      onData: (callback) => {
        deliver = callback;
        early.splice(0).forEach(callback);
      },
      onEnd: (callback) => { onEnd = callback; },
    });
  }), {usbVendorId: 0x0403, usbProductId: 0x6001});
  window.fakePort = port;
  Object.defineProperty(Navigator.prototype, 'serial', {
    configurable: true,
    get: () => ({
      requestPort: async () => port,
      getPorts: async () => (granted ? [port] : []),
      addEventListener: () => {},
      removeEventListener: () => {},
    }),
  });
  // window.saveFault: 'open' refuses createWritable, 'write' the write.
  window.savedFiles = [];
  window.saveFault = '';
  window.showSaveFilePicker = async (options) => ({
    createWritable: async () => {
      if (window.saveFault === 'open') throw new DOMException('refused', 'NotAllowedError');
      const parts = [];
      return {
        write: async (blob) => {
          if (window.saveFault === 'write') throw new DOMException('disk full', 'QuotaExceededError');
          parts.push(...new Uint8Array(await blob.arrayBuffer()));
        },
        close: async () => window.savedFiles.push({name: options.suggestedName, bytes: parts}),
        abort: async () => {},
      };
    },
  });
}

// Chromium's sandbox can't start as root, and is kept for anyone else.
async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-chromium-'));
  const root = typeof process.geteuid === 'function' && process.geteuid() === 0;
  return puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--headless', ...(root ? ['--no-sandbox'] : []), '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           // An address other than localhost, for a page served over plain http.
           `--host-resolver-rules=MAP ${PLAIN_HOST} 127.0.0.1`, '--no-proxy-server',
           `--user-data-dir=${profile}`],
  });
}

// bridge: the fake port's bridge, or null for the browser's own
// navigator.serial; 'none' for a browser without Web Serial. host: the
// address the page is served from.
async function openPage(browser, site, bridge, host = '127.0.0.1', granted = false) {
  const page = await browser.newPage();
  await page.bringToFront();  // a file chooser and the focus belong to the front tab
  await page.setViewport({width: 520, height: 360});
  if (bridge === 'none') {
    await page.evaluateOnNewDocument(() => { delete Navigator.prototype.serial; });
  } else if (bridge) {
    await page.evaluateOnNewDocument(fs.readFileSync(path.join(__dirname, 'fake_port.js'), 'utf8'));
    await page.evaluateOnNewDocument(fakeSerial,
                                     `ws://127.0.0.1:${bridge.server.address().port}/`, granted);
  }
  await page.goto(`http://${host}:${site.address().port}/`);
  await page.waitForFunction(() => document.getElementById('start').textContent === 'Start');
  return page;
}

// Waits for the message, returns its text and closes it with OK.
async function readMessage(page) {
  await page.waitForSelector('#message[open]');
  const text = await page.$eval('#message-text', (e) => e.textContent);
  const progressOpen = await page.$eval('#progress', (e) => e.open);
  await page.click('#message-ok');
  return {text, progressOpen};
}

// The message and the reason shown below it ('' when none is shown).
async function readMessageAndReason(page) {
  await page.waitForSelector('#message[open]');
  const reason = await page.$eval('#message-reason', (e) => (e.hidden ? '' : e.textContent));
  return {...await readMessage(page), reason};
}

// The transfer under way has come as far as `position` (the bar keeps the
// last one's until the next begins).
async function waitForBar(page, position) {
  await page.waitForFunction((p) => document.getElementById('progress').open &&
                                    document.getElementById('bar').value >= p, {}, position);
}

module.exports = {PLAIN_HOST, serveSite, startBridge, launch, openPage, readMessage,
                  readMessageAndReason, waitForBar};
