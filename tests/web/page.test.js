// The page in headless Chromium against pelmora-sim. navigator.serial is
// replaced before the page loads by a fake whose port is a WebSocket to a
// bridge in this process, which passes the bytes on to the sim's
// pseudo-terminal. The page is served from build/web/site as any static
// server would.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const puppeteer = require('puppeteer-core');
const {SITE, startSim, ptyPipe, simModelData, srecText} = require('./sim.js');

// Debian's node-ws, where its package puts it.
const WebSocket = require(fs.existsSync('/usr/share/nodejs/ws') ? '/usr/share/nodejs/ws' : 'ws');

const CHROMIUM = process.env.PELMORA_CHROMIUM || '/usr/bin/chromium';
const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
               '.png': 'image/png'};

function serveSite() {
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://x').pathname.replace(/^\/$/, '/index.html');
    const file = path.join(SITE, path.normalize(name));
    if (!file.startsWith(SITE) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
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
function fakeSerial(bridgeUrl) {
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
      getPorts: async () => [],
      addEventListener: () => {},
      removeEventListener: () => {},
    }),
  });
  window.savedFiles = [];
  window.showSaveFilePicker = async (options) => ({
    createWritable: async () => {
      const parts = [];
      return {
        write: async (blob) => parts.push(...new Uint8Array(await blob.arrayBuffer())),
        close: async () => window.savedFiles.push({name: options.suggestedName, bytes: parts}),
      };
    },
  });
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-chromium-'));
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           `--user-data-dir=${profile}`],
  });
}

async function openPage(browser, site, bridge) {
  const page = await browser.newPage();
  await page.setViewport({width: 520, height: 360});
  if (bridge) {
    await page.evaluateOnNewDocument(fs.readFileSync(path.join(__dirname, 'fake_port.js'), 'utf8'));
    await page.evaluateOnNewDocument(fakeSerial,
                                     `ws://127.0.0.1:${bridge.server.address().port}/`);
  } else {
    // A browser without Web Serial.
    await page.evaluateOnNewDocument(() => { delete Navigator.prototype.serial; });
  }
  await page.goto(`http://127.0.0.1:${site.address().port}/`);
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

async function chooseOperation(page, op) {
  await page.click(`input[name=operation][value="${op}"]`);
}

// Start with a file for the open picker.
async function startWithFile(page, file) {
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#start')]);
  await chooser.accept([file]);
}

test('the page against the sim: port, the three operations, a refused file, cancel',
     {timeout: 120000}, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-page-'));
  const uploaded = path.join(dir, 'uploaded.dat');
  const image = path.join(dir, 'image.bin');
  const sim = await startSim(['--model-size', '500', '--save-upload', uploaded,
                              '--save-image', image]);
  t.after(() => sim.stop());
  const site = await serveSite();
  t.after(() => site.close());
  const bridge = await startBridge();
  t.after(() => bridge.server.close());
  bridge.pty = sim.pty;
  const browser = await launch();
  t.after(() => browser.close());
  const page = await openPage(browser, site, bridge);

  // The window's labels, from its own templates.
  const labels = await page.$$eval('#operations label', (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(labels, ['Data Transfer (TX->PC)', 'Data Transfer (PC->TX)', 'Software Update']);
  assert.equal(await page.$eval('#port-label', (e) => e.textContent), 'COM Port');

  await page.click('#port-button');
  await page.waitForFunction(() => document.getElementById('port-info').textContent !== 'no port chosen');
  assert.equal(await page.$eval('#port-info', (e) => e.textContent), 'USB 0403:6001');
  // The README's picture, when asked for (scripts/web-test --screenshot).
  await page.screenshot({path: path.join(process.env.PELMORA_SHOTS_DIR || dir, 'web-main.png')});

  // Download: the save comes after the whole transfer, with its data.
  await chooseOperation(page, 0);
  await page.click('#start');
  await page.waitForSelector('#save[open]');
  assert.equal(await page.$eval('#progress', (e) => e.open), false);
  await page.click('#save-ok');
  await page.waitForFunction(() => window.savedFiles.length === 1);
  const saved = await page.evaluate(() => window.savedFiles[0]);
  assert.equal(saved.name, 'model.dat');
  assert.deepEqual(Uint8Array.from(saved.bytes), simModelData(500));

  // Upload, byte for byte.
  const model = path.join(dir, 'model.dat');
  const bytes = crypto.randomBytes(500);
  fs.writeFileSync(model, bytes);
  await chooseOperation(page, 1);
  await startWithFile(page, model);
  assert.deepEqual(await readMessage(page), {text: 'upload complete', progressOpen: false});
  assert.deepEqual(fs.readFileSync(uploaded), bytes);

  // Update: the image the sim received is the file's.
  const firmware = path.join(dir, 'fw.mot');
  const data = Uint8Array.from({length: 256}, (_, i) => (i * 5 + 7) & 0xff);
  fs.writeFileSync(firmware, srecText([{address: 0x8800, bytes: data}]));
  await chooseOperation(page, 2);
  await startWithFile(page, firmware);
  assert.deepEqual(await readMessage(page), {text: 'update complete', progressOpen: false});
  const expected = Buffer.alloc(0x78000, 0xff);
  expected.set(data, 0x800);
  assert.deepEqual(fs.readFileSync(image), expected);

  // An oversized model data file never opens the port.
  const opens = await page.evaluate(() => window.fakePort.log.opens.length);
  const big = path.join(dir, 'big.dat');
  fs.writeFileSync(big, Buffer.alloc(65536));
  await chooseOperation(page, 1);
  await startWithFile(page, big);
  assert.equal((await readMessage(page)).text, 'file size error!');
  assert.equal(await page.evaluate(() => window.fakePort.log.opens.length), opens);

  // Cancel on a slow TX: the dialog stays until the worker has ended.
  const slow = await startSim(['--model-size', '20000', '--baud', '57600']);
  t.after(() => slow.stop());
  bridge.pty = slow.pty;
  await chooseOperation(page, 0);
  await page.click('#start');
  await page.waitForFunction(() => document.getElementById('bar').value >= 160);
  await page.screenshot({path: path.join(process.env.PELMORA_SHOTS_DIR || dir, 'web-progress.png')});
  await page.click('#cancel');
  assert.deepEqual(await readMessage(page), {text: 'download cancel', progressOpen: false});
  assert.equal(await page.evaluate(() => window.savedFiles.length), 1);
});

test('a browser without Web Serial is told so', {timeout: 60000}, async (t) => {
  const site = await serveSite();
  t.after(() => site.close());
  const browser = await launch();
  t.after(() => browser.close());
  const page = await openPage(browser, site, null);
  assert.equal(await page.$eval('#no-serial', (e) => e.hidden), false);
  assert.match(await page.$eval('#no-serial', (e) => e.textContent), /no Web Serial/);
  assert.equal(await page.$eval('#start', (e) => e.disabled), true);
});
