// The page on Chromium's own Web Serial (its device service, termios and
// data pipes), no stand-in for navigator.serial: pelmora-sim's
// pseudo-terminal over a serial port's node (serial_bed.js), the port
// granted to the site by policy and taken by the page at boot. The faults
// this stack can't make (a save that fails, a write that never ends, bytes
// held back in the browser) are the fake port's, in page.test.js and
// core.test.js.
//
// One browser for every case; each case binds a fresh sim over the node.
// Also here, as they need the real stack under them: the page on a phone
// (Chromium's mobile emulation, driven by taps) and the page with no
// network (its service worker), each ending in a download.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const {startSim, srecText} = require('./sim.js');
const {serveSite, launch, readMessage, readMessageAndReason, waitForBar} =
    require('./page_harness.js');
const {bedProblem, makeBed} = require('./serial_bed.js');

const PROBLEM = bedProblem();
// scripts/web-test prints why the bed was skipped, from this file.
if (PROBLEM && process.env.PELMORA_SKIPPED_NOTE) {
  fs.appendFileSync(process.env.PELMORA_SKIPPED_NOTE,
                    `SKIPPED: the page on Chromium's own Web Serial: ${PROBLEM}\n`);
}

// Model data that holds what a terminal's parity marking doubles or
// escapes (0xFF, 0xFF 0x00 ...), ending in `tail`.
function patterned(size, tail) {
  const bytes = crypto.randomBytes(size);
  const marks = [[0xff], [0xff, 0xff], [0xff, 0x00, 0x00], [0xff, 0x00, 0x41], [0x00], [0xff, 0x00]];
  for (let at = 0, i = 0; at + 4 < size - tail.length; at += 97, i++) bytes.set(marks[i % marks.length], at);
  bytes.set(tail, size - tail.length);
  return bytes;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const portInfo = (page) => page.$eval('#port-info', (e) => e.textContent);

async function until(what, check, ms = 5000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(20);
  }
}

test('the page on Chromium\'s own Web Serial', {skip: PROBLEM || false, timeout: 110000},
     async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-serial-'));
  let site = await serveSite();
  const origin = `http://localhost:${site.address().port}`;
  const bed = makeBed(origin);
  t.after(() => bed.close());
  t.after(() => site.close());
  const browser = await launch();
  t.after(() => browser.close());
  const cdp = await browser.target().createCDPSession();
  let downloads = 0;

  // A sim bound over the node; stopped after the case.
  async function plugSim(t, args) {
    const sim = await startSim(args);
    t.after(() => sim.stop());
    bed.plug(sim.pty);
    return sim;
  }

  // The page as a user opens it; the save picker removed, so a backup goes
  // out as a download. Resolves once the page has taken the granted port.
  async function openPage(t, setUp = async () => {}) {
    const page = await browser.newPage();
    t.after(() => page.isClosed() || page.close());
    const notes = [];
    page.on('console', (m) => notes.push(m.text()));
    page.notes = notes;
    await setUp(page);
    await page.evaluateOnNewDocument(() => { delete window.showSaveFilePicker; });
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.body.dataset.ready === 'yes');
    return page;
  }

  // Start (or a tap on it), then the backup saved: the bytes that landed.
  async function download(page, press = (id) => page.click(id)) {
    const folder = path.join(dir, `download-${++downloads}`);
    fs.mkdirSync(folder);
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: folder});
    await press('#start');
    await page.waitForSelector('#save[open], #message[open]');
    if (await page.$eval('#message', (e) => e.open)) throw new Error((await readMessage(page)).text);
    await press('#save-ok');
    const file = path.join(folder, 'model.dat');
    await until('the download', () => fs.existsSync(file));
    return fs.readFileSync(file);
  }

  async function startWithFile(page, file) {
    const chooser = page.waitForFileChooser();
    await page.evaluate(() => 0);
    await page.click('#start');
    await (await chooser).accept([file]);
  }

  const choose = (page, op) => page.click(`input[name=operation][value="${op}"]`);

  await t.test('downloads of 300 and 65,535 bytes, byte for byte; the refused modem lines noted',
               async (t) => {
    for (const [size, tail] of [[300, [0xff, 0x00]], [65535, [0x00, 0xff]]]) {
      const data = patterned(size, tail);
      const file = path.join(dir, `tx-${size}.dat`);
      fs.writeFileSync(file, data);
      await plugSim(t, ['--model-file', file]);
      const page = await openPage(t);
      assert.equal(await portInfo(page), 'USB 0403:6001');
      assert.deepEqual(await download(page), data, `${size} bytes`);
      // A pseudo-terminal has no modem lines: Chromium's refusal is noted, not fatal.
      assert.ok(page.notes.some((n) => /^pelmora: modem lines left as they are: .+/.test(n)),
                page.notes.join('\n') || 'no console messages');
      await page.close();
    }
  });

  await t.test('an upload of 65,535 bytes and a whole-image update, byte for byte', async (t) => {
    const uploaded = path.join(dir, 'uploaded.dat');
    const image = path.join(dir, 'image.bin');
    await plugSim(t, ['--model-size', '65535', '--save-upload', uploaded, '--save-image', image]);
    const page = await openPage(t);
    const model = path.join(dir, 'upload.dat');
    const bytes = patterned(65535, [0xff]);
    fs.writeFileSync(model, bytes);
    await choose(page, 'upload');
    await startWithFile(page, model);
    assert.equal((await readMessage(page)).text, 'upload complete');
    assert.deepEqual(fs.readFileSync(uploaded), bytes);

    const firmware = path.join(dir, 'whole.mot');
    const data = patterned(0x78000 - 0x800, [0xff, 0x00]);
    fs.writeFileSync(firmware, srecText([{address: 0x8800, bytes: data}]));
    await choose(page, 'update');
    await startWithFile(page, firmware);
    assert.equal((await readMessage(page)).text, 'update complete');
    const expected = Buffer.alloc(0x78000, 0xff);
    expected.set(data, 0x800);
    assert.deepEqual(fs.readFileSync(image), expected);
  });

  await t.test('Cancel mid-download', async (t) => {
    await plugSim(t, ['--model-size', '20000', '--baud', '57600']);
    const page = await openPage(t);
    await page.click('#start');
    await waitForBar(page, 1000);
    await page.click('#cancel');
    assert.equal((await readMessage(page)).text, 'download cancel');
  });

  // The line killed: the run fails at once, the port stays chosen, a Start
  // with nothing on the line can't open it, and once a TX is there again the
  // next Start works.
  await t.test('the line killed mid-download and mid-upload; the next Start after it',
               async (t) => {
    const page = await openPage(t);
    const model = path.join(dir, 'upload-20000.dat');
    fs.writeFileSync(model, crypto.randomBytes(20000));
    for (const op of ['download', 'upload']) {
      const sim = await plugSim(t, ['--model-size', '20000', '--baud', '57600']);
      await choose(page, op);
      if (op === 'upload') await startWithFile(page, model); else await page.click('#start');
      await waitForBar(page, 2000);
      const killed = Date.now();
      await sim.stop();
      assert.deepEqual(await readMessageAndReason(page),
                       {text: `${op} fail!`, reason: 'web-serial: the line went away',
                        progressOpen: false}, op);
      assert.ok(Date.now() - killed < 2000, `${op}: ended ${Date.now() - killed} ms after the kill`);
      assert.equal(await portInfo(page), 'USB 0403:6001', op);
    }
    await choose(page, 'download');
    await page.click('#start');
    assert.equal((await readMessage(page)).text, 'com port open error!');
    const data = patterned(300, [0xff]);
    const file = path.join(dir, 'after.dat');
    fs.writeFileSync(file, data);
    await plugSim(t, ['--model-file', file]);
    assert.deepEqual(await download(page), data);
  });

  // udev's remove and add: the page forgets the port, then takes it back
  // when the same adapter returns, without a reload.
  await t.test('an unplug and a plug-in', async (t) => {
    await plugSim(t, ['--model-size', '300']);
    const page = await openPage(t);
    bed.unplug();
    bed.event('remove');
    await until('the unplug', async () => (await portInfo(page)) === 'no port chosen');
    await plugSim(t, ['--model-size', '300']);
    bed.event('add');
    await until('the plug-in', async () => (await portInfo(page)) === 'USB 0403:6001');
    assert.equal((await download(page)).length, 300);
  });

  // 360 x 740, touch, coarse pointer: nothing wider than the screen, no two
  // controls or texts on top of each other, every control at least 44 x 44,
  // and taps drive a download through the real stack.
  await t.test('on a phone', async (t) => {
    await plugSim(t, ['--model-size', '300']);
    const page = await openPage(t, (p) => p.emulate({
      userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like ' +
                 'Gecko) Chrome/156.0.0.0 Mobile Safari/537.36',
      viewport: {width: 360, height: 740, deviceScaleFactor: 3, isMobile: true, hasTouch: true},
    }));
    assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true);
    const layout = () => page.evaluate(() => {
      const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
      const box = (e) => {
        const r = e.getBoundingClientRect();
        return {name: e.id || e.textContent.trim().slice(0, 20), left: r.left, right: r.right,
                top: r.top, bottom: r.bottom, width: r.width, height: r.height};
      };
      const scope = document.querySelector('dialog[open]') || document.getElementById('window');
      const controls = [...scope.querySelectorAll('button, #operations label, a')].filter(shown);
      const texts = [...scope.querySelectorAll('h1, h2, p, #port-label, #port-info, progress')]
          .filter((e) => shown(e) && !e.closest('.unseen') && e.textContent !== null);
      return {width: document.documentElement.scrollWidth, controls: controls.map(box),
              items: [...controls, ...texts.filter((e) => !controls.some((c) => c.contains(e) ||
                                                                              e.contains(c)))]
                  .map(box)};
    });
    const check = async (where) => {
      const {width, controls, items} = await layout();
      assert.ok(width <= 360, `${where}: ${width} px wide`);
      for (const c of controls) {
        assert.ok(c.width >= 44 && c.height >= 44, `${where}: ${c.name} is ${c.width} x ${c.height}`);
      }
      for (const i of items) assert.ok(i.left >= 0 && i.right <= 360, `${where}: ${i.name} cut`);
      for (let a = 0; a < items.length; a++) {
        for (let b = a + 1; b < items.length; b++) {
          const [p, q] = [items[a], items[b]];
          const apart = p.right <= q.left || q.right <= p.left || p.bottom <= q.top ||
                        q.bottom <= p.top;
          assert.ok(apart, `${where}: ${p.name} and ${q.name} overlap`);
        }
      }
    };
    await check('the main dialog');
    await page.tap('input[name=operation][value="download"]');
    const saved = await download(page, async (id) => {
      if (id === '#save-ok') await check('the save dialog');
      await page.tap(id);
    });
    assert.equal(saved.length, 300);
  });

  // Loaded once, then no network at all (the server gone, Chromium offline):
  // a reload brings the page up from its service worker and a download
  // runs. Back online with a new build served, the next load is the new
  // build, and the older build's cache is gone.
  await t.test('with no network, from the service worker; a new build at the next load',
               async (t) => {
    const manifest = JSON.parse(fs.readFileSync(path.join(require('./sim.js').SITE,
                                                          'manifest.webmanifest'), 'utf8'));
    for (const field of ['name', 'short_name', 'start_url', 'scope']) {
      assert.ok(manifest[field], `the manifest's ${field}`);
    }
    assert.equal(manifest.display, 'standalone');
    assert.deepEqual(manifest.icons.map((i) => i.sizes).sort(), ['192x192', '512x512']);

    await plugSim(t, ['--model-size', '300']);
    const page = await openPage(t);
    const caches = () => page.evaluate(() => caches.keys());
    await page.evaluate(() => navigator.serviceWorker.ready);
    await until('the service worker', () => page.evaluate(() => !!navigator.serviceWorker.controller));
    const first = await caches();
    assert.equal(first.length, 1);
    const icons = await page.evaluate(async (icons) => Promise.all(icons.map(async (icon) => {
      const image = new Image();
      image.src = icon.src;
      await image.decode();
      return `${image.naturalWidth}x${image.naturalHeight}`;
    })), manifest.icons);
    assert.deepEqual(icons, manifest.icons.map((i) => i.sizes));

    site.closeAllConnections();
    await new Promise((resolve) => site.close(resolve));
    await page.setOfflineMode(true);
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'yes');
    assert.equal(await page.evaluate(() => navigator.onLine), false);
    assert.equal((await download(page)).length, 300);

    // A new build: the same site with one file changed, so a new worker.
    const next = path.join(dir, 'next-site');
    fs.cpSync(require('./sim.js').SITE, next, {recursive: true});
    const sw = fs.readFileSync(path.join(next, 'sw.js'), 'utf8');
    const name = first[0];
    fs.writeFileSync(path.join(next, 'sw.js'), sw.replace(name, `${name}-next`));
    fs.appendFileSync(path.join(next, 'app.js'), '\nwindow.pelmoraNextBuild = true;\n');
    site = await serveSite(next, Number(new URL(origin).port));
    await page.setOfflineMode(false);
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'yes');
    assert.equal(await page.evaluate(() => window.pelmoraNextBuild), true);
    await until('the older cache dropped',
                async () => JSON.stringify(await caches()) === JSON.stringify([`${name}-next`]));
  });
});
