// The page in headless Chromium against pelmora-sim. navigator.serial is
// replaced before the page loads by a fake whose port is a WebSocket to a
// bridge in this process, which passes the bytes on to the sim's
// pseudo-terminal. The page is served from build/web/site as any static
// server would. The server, the bridge, the fake and Chromium's launch are in
// page_harness.js, which the bench uses too.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const {startSim, simModelData, srecText} = require('./sim.js');
const {PLAIN_HOST, serveSite, startBridge, launch, openPage, readMessage, readMessageAndReason,
       waitForBar} = require('./page_harness.js');

async function chooseOperation(page, op) {
  await page.click(`input[name=operation][value="${op}"]`);
}

// The open picker that `action` brings up, given `file`. The picker is
// intercepted only once Chromium has taken the request to; a round trip
// makes sure of that before the action, which a key press can outrun.
async function pickWith(page, action, file) {
  const chooser = page.waitForFileChooser();
  await page.evaluate(() => 0);
  await action();
  await (await chooser).accept([file]);
}

// Start with a file for the open picker.
async function startWithFile(page, file) {
  await pickWith(page, () => page.click('#start'), file);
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
  await chooseOperation(page, 'download');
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
  await chooseOperation(page, 'upload');
  await startWithFile(page, model);
  assert.deepEqual(await readMessage(page), {text: 'upload complete', progressOpen: false});
  assert.deepEqual(fs.readFileSync(uploaded), bytes);

  // Update: the image the sim received is the file's.
  const firmware = path.join(dir, 'fw.mot');
  const data = Uint8Array.from({length: 256}, (_, i) => (i * 5 + 7) & 0xff);
  fs.writeFileSync(firmware, srecText([{address: 0x8800, bytes: data}]));
  await chooseOperation(page, 'update');
  await startWithFile(page, firmware);
  assert.deepEqual(await readMessage(page), {text: 'update complete', progressOpen: false});
  const expected = Buffer.alloc(0x78000, 0xff);
  expected.set(data, 0x800);
  assert.deepEqual(fs.readFileSync(image), expected);

  // An oversized model data file never opens the port.
  const opens = await page.evaluate(() => window.fakePort.log.opens.length);
  const big = path.join(dir, 'big.dat');
  fs.writeFileSync(big, Buffer.alloc(65536));
  await chooseOperation(page, 'upload');
  await startWithFile(page, big);
  assert.equal((await readMessage(page)).text, 'file size error!');
  assert.equal(await page.evaluate(() => window.fakePort.log.opens.length), opens);

  // Cancel on a slow TX: the dialog stays until the worker has ended.
  const slow = await startSim(['--model-size', '20000', '--baud', '57600']);
  t.after(() => slow.stop());
  bridge.pty = slow.pty;
  await chooseOperation(page, 'download');
  await page.click('#start');
  // Far enough for the picture to show the bar; the whole would take 3.5 s at the line rate.
  await waitForBar(page, 3000);
  await page.screenshot({path: path.join(process.env.PELMORA_SHOTS_DIR || dir, 'web-progress.png')});
  await page.click('#cancel');
  assert.deepEqual(await readMessage(page), {text: 'download cancel', progressOpen: false});
  assert.equal(await page.evaluate(() => window.savedFiles.length), 1);
});

// Where the page finds no Web Serial it says why: the browser has none, or
// withholds it from a page that is not secure.
test('a page without Web Serial says why', {timeout: 60000}, async (t) => {
  const site = await serveSite();
  t.after(() => site.close());
  const browser = await launch();
  t.after(() => browser.close());
  const rows = [
    {name: 'a browser without it', serial: 'none', host: '127.0.0.1', shown: 'no-serial',
     hidden: 'insecure', words: /no Web Serial/},
    {name: 'plain http from another address', serial: null, host: PLAIN_HOST, shown: 'insecure',
     hidden: 'no-serial', words: /https.*localhost/s},
  ];
  for (const row of rows) {
    const page = await openPage(browser, site, row.serial, row.host);
    assert.equal(await page.$eval(`#${row.shown}`, (e) => e.hidden), false, row.name);
    assert.equal(await page.$eval(`#${row.hidden}`, (e) => e.hidden), true, row.name);
    assert.match(await page.$eval(`#${row.shown}`, (e) => e.textContent), row.words, row.name);
    assert.equal(await page.$eval('#start', (e) => e.disabled), true, row.name);
    assert.equal(await page.$eval('#port-button', (e) => e.disabled), true, row.name);
    await page.close();
  }
});

// --- The page as the window's dialogs behave ---------------------------------

const AXE = require.resolve('axe-core/axe.min.js');

// axe-core's findings of impact serious or critical, as 'rule: targets' lines.
async function axeProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    await page.addScriptTag({path: AXE});
  }
  const result = await page.evaluate(() => window.axe.run(document, {resultTypes: ['violations']}));
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// What a screen reader is given for the element: {role, name, description}.
async function heard(page, selector) {
  const node = await page.accessibility.snapshot({root: await page.$(selector),
                                                  interestingOnly: false});
  return node && {role: node.role, name: node.name, description: node.description || ''};
}

const isOpen = (page, id) => page.$eval(`#${id}`, (e) => e.open);
const focused = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A model data file for an upload.
function modelFile(dir, size) {
  const file = path.join(dir, `model-${size}.dat`);
  fs.writeFileSync(file, crypto.randomBytes(size));
  return file;
}

// A firmware file that fills the whole image: long enough to cancel.
function firmwareFile(dir) {
  const file = path.join(dir, 'whole.mot');
  const data = Uint8Array.from({length: 0x78000 - 0x800}, (_, i) => (i * 3) & 0xff);
  fs.writeFileSync(file, srecText([{address: 0x8800, bytes: data}]));
  return file;
}

// Each row: the sims it needs (their arguments; the port is the first one's
// terminal), whether the port is chosen before it runs, and the steps. A
// fresh page for each row; the browser, the server and the bridge are shared.
const SLOW = ['--model-size', '20000', '--baud', '57600'];
// A TX that never answers: each connect waits out the link's read time-out,
// so the progress dialog stays for seconds after Cancel.
const SILENT = ['--fault', 'connect:*:silent'];

// The progress dialog is up and the worker has sent its first connect.
async function waitForConnect(page) {
  await page.waitForSelector('#progress[open]');
  await page.waitForFunction(() => window.fakePort.log.writes.length > 0);
}

const ROWS = [
  // The progress dialog stays until the worker has ended.
  {name: 'Escape five times mid-transfer: cancel asked, the dialog stays until the end',
   sims: [SILENT], run: async ({page}) => {
     await page.click('#start');
     await waitForConnect(page);
     for (let i = 0; i < 5; i++) {
       await page.keyboard.press('Escape');
       await pause(50);
     }
     assert.equal(await page.$eval('#progress', (e) => e.open && e.matches(':modal')), true);
     assert.equal(await page.$eval('#cancel', (e) => e.disabled), true);
     assert.deepEqual(await readMessage(page), {text: 'download cancel', progressOpen: false});
   }},
  {name: 'the dialog closed behind the page\'s back opens again while the worker runs',
   sims: [SILENT], run: async ({page}) => {
     await page.click('#start');
     await waitForConnect(page);
     await page.$eval('#progress', (e) => e.close());
     await pause(50);
     assert.equal(await isOpen(page, 'progress'), true);
     await page.click('#cancel');
     assert.equal((await readMessage(page)).text, 'download cancel');
   }},

  // The caption names the operation; it is the dialog's and the bar's name.
  {name: 'the progress dialog\'s caption, for each operation', sims: [SLOW],
   run: async ({page, dir}) => {
     const cases = [
       {op: 'download', caption: 'model data downloading', message: 'download cancel'},
       {op: 'upload', file: modelFile(dir, 20000), caption: 'model data uploading',
        message: 'upload cancel'},
       {op: 'update', file: firmwareFile(dir), caption: 'software updating',
        message: 'update cancel'},
     ];
     for (const c of cases) {
       await chooseOperation(page, c.op);
       if (c.file) await startWithFile(page, c.file); else await page.click('#start');
       await waitForBar(page, 1);
       assert.equal(await page.$eval('#progress-caption', (e) => e.textContent), c.caption);
       assert.deepEqual(await heard(page, '#progress'),
                        {role: 'dialog', name: c.caption, description: ''}, c.op);
       assert.equal((await heard(page, '#bar')).name, c.caption, c.op);
       await page.click('#cancel');
       assert.equal((await readMessage(page)).text, c.message, c.op);
     }
   }},

  // Leaving mid-transfer asks first; once it has ended, no longer.
  {name: 'leaving mid-transfer asks first, and not after it',
   sims: [['--model-size', '3000', '--baud', '57600']],
   run: async ({page}) => {
     const asked = [];
     page.on('dialog', (dialog) => {
       asked.push(dialog.type());
       dialog.dismiss();  // stay
     });
     await page.click('#start');
     await waitForBar(page, 160);
     await page.close({runBeforeUnload: true});
     while (!asked.length) await pause(20);
     assert.deepEqual(asked, ['beforeunload']);
     assert.equal(page.isClosed(), false);
     await page.waitForSelector('#save[open]', {timeout: 20000});  // the transfer went on
     await page.click('#save-cancel');
     const closed = new Promise((resolve) => page.once('close', resolve));
     await page.close({runBeforeUnload: true});
     await closed;
     assert.deepEqual(asked, ['beforeunload']);
   }},

  // The window's words for a save that fails.
  {name: 'a save that can\'t open its file, and one that can\'t write it',
   sims: [['--model-size', '300']], run: async ({page}) => {
     for (const [fault, text] of [['open', 'file open error!'], ['write', 'file write error!']]) {
       await page.evaluate((f) => { window.saveFault = f; }, fault);
       await page.click('#start');
       await page.waitForSelector('#save[open]');
       await page.click('#save-ok');
       assert.equal((await readMessage(page)).text, text, fault);
     }
     assert.equal(await page.evaluate(() => window.savedFiles.length), 0);
   }},

  // An unplugged adapter is forgotten at once, or after the transfer on it.
  {name: 'an adapter unplugged while idle is forgotten', sims: [['--model-size', '300']],
   run: async ({page}) => {
     await page.evaluate(() => window.fakePort.dispatchEvent(new Event('disconnect')));
     assert.equal(await page.$eval('#port-info', (e) => e.textContent), 'no port chosen');
     await page.click('#start');
     assert.equal((await readMessage(page)).text, 'com port open error!');
     await choosePort(page);  // plugged in and chosen again
     await page.click('#start');
     await page.waitForSelector('#save[open]');
     await page.click('#save-cancel');
   }},
  {name: 'an adapter unplugged mid-transfer is forgotten once it has ended', sims: [SLOW],
   run: async ({page}) => {
     await page.click('#start');
     await waitForBar(page, 160);
     await page.evaluate(() => window.fakePort.dispatchEvent(new Event('disconnect')));
     assert.equal(await page.$eval('#port-info', (e) => e.textContent), 'no port chosen');
     await page.click('#cancel');
     assert.equal((await readMessage(page)).text, 'download cancel');
     await page.click('#start');
     assert.equal((await readMessage(page)).text, 'com port open error!');
   }},

  // A failed run says why below its message, from the page's own link, in
  // the words pelmora-cli gives; an outcome the message tells alone shows none.
  {name: 'a failed run says why below its message',
   sims: [['--model-size', '300', '--hangup-after', '2']], run: async ({page, dir}) => {
     await page.click('#start');
     assert.deepEqual(await readMessageAndReason(page),
                      {text: 'download fail!', reason: 'web-serial: the line went away',
                       progressOpen: false});
     await page.evaluate(() => window.fakePort.dispatchEvent(new Event('disconnect')));
     await page.click('#start');
     const refused = await readMessageAndReason(page);
     assert.equal(refused.text, 'com port open error!');
     assert.match(refused.reason, /^web-serial: /);
   }},
  {name: 'a run that succeeds shows no reason', sims: [['--model-size', '300']],
   run: async ({page, dir}) => {
     await chooseOperation(page, 'upload');
     await pickWith(page, () => page.click('#start'), modelFile(dir, 300));
     assert.deepEqual(await readMessageAndReason(page),
                      {text: 'upload complete', reason: '', progressOpen: false});
   }},

  // Each Start clears the last outcome: a failed download leaves no old link.
  {name: 'a failed download clears the last one\'s link and its data',
   sims: [['--model-size', '300'], ['--model-size', '300', '--hangup-after', '2']],
   run: async ({page, bridge, sims}) => {
     await page.evaluate(() => { delete window.showSaveFilePicker; });
     await page.click('#start');
     await page.waitForSelector('#save[open]');
     await page.click('#save-ok');
     const link = await page.waitForSelector('#save-fallback a');
     assert.equal(await link.evaluate((a) => a.textContent), 'model.dat (300 bytes)');
     const url = await link.evaluate((a) => a.href);
     assert.equal(await page.evaluate((u) => fetch(u).then((r) => r.status), url), 200);
     bridge.pty = sims[1].pty;
     await page.click('#start');
     assert.equal((await readMessage(page)).text, 'download fail!');
     assert.equal(await page.$('#save-fallback a'), null);
     assert.equal(await page.$eval('#save-fallback', (e) => e.hidden), true);
     await assert.rejects(page.evaluate((u) => fetch(u), url));  // the blob was let go
   }},

  // Keyboard and focus as in the main dialog.
  {name: 'focus starts on Start, and Enter there starts', sims: [['--model-size', '300']],
   granted: true, choose: false, run: async ({page}) => {
     assert.equal(await focused(page), 'start');
     await page.keyboard.press('Enter');
     await page.waitForSelector('#save[open]');
     await page.keyboard.press('Escape');  // the save dialog's Cancel
     assert.equal(await isOpen(page, 'save'), false);
     assert.equal(await focused(page), 'start');
   }},
  {name: 'Enter on an operation starts it', sims: [['--model-size', '300']],
   run: async ({page, dir}) => {
     await chooseOperation(page, 'upload');
     await pickWith(page, () => page.keyboard.press('Enter'), modelFile(dir, 300));
     await page.waitForSelector('#message[open]');
     assert.equal(await page.$eval('#message-text', (e) => e.textContent), 'upload complete');
     await page.keyboard.press('Enter');  // OK
     assert.equal(await isOpen(page, 'message'), false);
     assert.equal(await focused(page), 'start');
   }},
  {name: 'Escape closes a message at the first press; focus goes back to Start',
   sims: [['--model-size', '300', '--hangup-after', '2']], run: async ({page}) => {
     await page.click('#start');
     await page.waitForSelector('#message[open]');
     assert.equal(await focused(page), 'message-ok');
     await page.keyboard.press('Escape');
     assert.equal(await isOpen(page, 'message'), false);
     assert.equal(await focused(page), 'start');
   }},
  {name: 'Cancel shows at once that it was taken', sims: [SILENT],
   run: async ({page}) => {
     await page.click('#start');
     await waitForConnect(page);
     assert.equal(await page.$eval('#cancel-status', (e) => e.textContent), '');
     await page.click('#cancel');
     const status = await heard(page, '#cancel-status');
     assert.equal(status.role, 'status');
     assert.match(status.name || await page.$eval('#cancel-status', (e) => e.textContent),
                  /Stopping/);
     assert.equal(await page.$eval('#cancel', (e) => e.disabled), true);
     assert.equal(await isOpen(page, 'progress'), true);
     assert.equal((await readMessage(page)).text, 'download cancel');
   }},

  // What a screen reader hears, and axe-core on the page and its dialogs.
  {name: 'names for the group, the port and the messages; axe finds nothing serious',
   sims: [SILENT], choose: false, run: async ({page}) => {
     assert.deepEqual(await axeProblems(page), [], 'the main page');
     assert.equal((await heard(page, '#operations')).name, 'Operation');
     assert.deepEqual(await heard(page, '#port-button'),
                      {role: 'button', name: 'COM Port Choose port…', description: 'no port chosen'});
     assert.equal((await heard(page, '#port-info')).role, 'status');
     await choosePort(page);
     assert.equal((await heard(page, '#port-button')).description, 'USB 0403:6001');

     await page.click('#start');
     await waitForConnect(page);
     assert.deepEqual(await axeProblems(page), [], 'the progress dialog');
     await page.click('#cancel');

     await page.waitForSelector('#message[open]');
     assert.deepEqual(await axeProblems(page), [], 'a message box');
     assert.deepEqual(await heard(page, '#message'),
                      {role: 'alertdialog', name: 'pelmora', description: 'download cancel'});
     // The icon is decoration: the text says it all.
     assert.equal(await page.$eval('#message-icon', (e) => e.getAttribute('aria-hidden')), 'true');
     await page.click('#message-ok');
   }},
];

async function choosePort(page) {
  await page.click('#port-button');
  await page.waitForFunction(() => document.getElementById('port-info').textContent !== 'no port chosen');
}

test('the page behaves as the window\'s dialogs', {timeout: 300000}, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-page-rows-'));
  const site = await serveSite();
  t.after(() => site.close());
  const bridge = await startBridge();
  t.after(() => bridge.server.close());
  const browser = await launch();
  t.after(() => browser.close());
  for (const row of ROWS) {
    await t.test(row.name, {timeout: 60000}, async (t) => {
      const sims = [];
      for (const args of row.sims) {
        const sim = await startSim(args);
        t.after(() => sim.stop());
        sims.push(sim);
      }
      bridge.pty = sims[0].pty;
      const page = await openPage(browser, site, bridge, '127.0.0.1', row.granted);
      t.after(() => page.isClosed() || page.close());
      if (row.choose !== false) await choosePort(page);
      await row.run({page, sims, bridge, dir});
    });
  }
});
