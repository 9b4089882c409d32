// One operation of the web edition, or of its yardstick, for pelmora-bench
// to set beside pelmora-cli, in one of two places:
//   node  in this process, its port the pseudo-terminal at PORT through the
//         web tests' SerialPort over a byte pipe;
//   page  in the page in headless Chromium, served from SITE, with the page
//         test's fake Web Serial port bridged over a WebSocket to PORT
//         (tests/web/page_harness.js; needs npm ci in tests/web);
//   serial  the page on Chromium's own Web Serial, PORT bound over a serial
//         port's node (tests/web/serial_bed.js), inside private mount and
//         network namespaces; its REPORT also gives "open" and "first", ms
//         from the press of Start to the port's open and to the first frame.
// and by one of two sides:
//   web        the page's own session object (web/session.js) on the
//              WebAssembly module, in the page by pressing Start;
//   reference  reference_web.js replaying a recorded run's exchanges, FILE
//              being {"rate": bit/s, "exchanges": [[request, answer], ...]}.
//
//   node web_run.js node|page web SITE download PORT OUT.dat REPORT.json
//   node web_run.js node|page web SITE update PORT IMAGE.mot REPORT.json
//   node web_run.js node|page reference SITE download|update PORT RUN.json REPORT.json
//   node web_run.js serial web SITE download|upload|update PORT FILE REPORT.json
//
// Exits 0 when the operation succeeded (in node the web download's data
// written to OUT), after writing the run's own wall and CPU seconds to
// REPORT: {"wall":s,"cpu":s}. Timed from the port's handing over (node) or
// the press of Start (page) to the outcome; node's start, the module's
// compile and the page's load are left out. The CPU is this whole process's,
// all threads, and for the page also Chromium's, all its processes.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const PipeSerialPort = require('../tests/web/fake_port.js');
const {ptyPipe} = require('../tests/web/sim.js');
const referenceRun = require('./reference_web.js');

// User + system seconds of the process `root` and all its descendants.
function treeCpuSeconds(root) {
  const parents = new Map();
  const ticks = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch (e) {
      continue;  // gone meanwhile
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(name), Number(fields[1]));
    ticks.set(Number(name), Number(fields[11]) + Number(fields[12]));
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  let total = 0;
  for (const [pid, t] of ticks) if (inTree(pid)) total += t;
  return total / 100;  // USER_HZ
}

// Runs act() and measures it: wall seconds, and CPU seconds of this process
// and, given its pid, of every Chromium process.
async function timed(act, chromium = 0) {
  const chromiumBefore = chromium ? treeCpuSeconds(chromium) : 0;
  const cpuBefore = process.cpuUsage();
  const began = performance.now();
  await act();
  const wall = (performance.now() - began) / 1e3;
  const cpu = process.cpuUsage(cpuBefore);
  const chromiumCpu = chromium ? treeCpuSeconds(chromium) - chromiumBefore : 0;
  return {wall, cpu: (cpu.user + cpu.system) / 1e6 + chromiumCpu};
}

// The yardstick in node: the recorded exchanges, no module.
function referenceInNode(site, operation, port, file) {
  const run = JSON.parse(fs.readFileSync(file, 'utf8'));
  return timed(() => referenceRun(new PipeSerialPort(async () => ptyPipe(port)), run.rate,
                                  run.exchanges));
}

async function inNode(site, operation, port, file) {
  const PelmoraSession = require(path.resolve(site, 'session.js'));
  const createPelmora = require(path.resolve(site, 'pelmora.js'));
  const session = await PelmoraSession.create(createPelmora, {print: () => {}, printErr: () => {}});
  const input = operation === 'download' ? null
                                          : {name: path.basename(file), bytes: fs.readFileSync(file)};
  let out;
  const spent = await timed(async () => {
    session.setPort(new PipeSerialPort(async () => ptyPipe(port)), 'bench');
    out = await session.run(operation, input);
  });
  if (out.stage !== 'transfer' || out.result !== 0) throw new Error(out.text || out.result);
  if (out.data) fs.writeFileSync(file, out.data);
  return spent;
}

// The page loaded in headless Chromium with the bridged fake port; runs
// measure(page, chromiumPid) and closes everything after.
async function withPage(site, port, measure) {
  const harness = require('../tests/web/page_harness.js');
  const server = await harness.serveSite(path.resolve(site));
  const bridge = await harness.startBridge();
  bridge.pty = port;
  const browser = await harness.launch();
  try {
    return await measure(await harness.openPage(browser, server, bridge), browser.process().pid);
  } finally {
    await browser.close();
    server.close();
    bridge.server.close();
  }
}

// The yardstick in the same page, on the same fake port, instead of Start.
function referenceInPage(site, operation, port, file) {
  const run = JSON.parse(fs.readFileSync(file, 'utf8'));
  return withPage(site, port, async (page, chromium) => {
    await page.evaluate(fs.readFileSync(require.resolve('./reference_web.js'), 'utf8'));
    return timed(() => page.evaluate((rate, exchanges) =>
                                       referenceRun(window.fakePort, rate, exchanges),
                                     run.rate, run.exchanges),
                 chromium);
  });
}

function inPage(site, operation, port, file) {
  return withPage(site, port, async (page, chromium) => {
    await page.click('#port-button');
    await page.waitForFunction(() => document.getElementById('port-info').textContent !==
                                     'no port chosen');
    await page.click(`input[name=operation][value="${operation}"]`);
    return timed(async () => {
      if (operation === 'download') {
        await page.click('#start');
        await page.waitForSelector('#save[open], #message[open]', {timeout: 0});
        if (await page.$eval('#message', (e) => e.open))
          throw new Error(await page.$eval('#message-text', (e) => e.textContent));
      } else {
        const chooser = page.waitForFileChooser();
        await page.evaluate(() => 0);  // the picker is intercepted from here on
        await page.click('#start');
        await (await chooser).accept([path.resolve(file)]);
        await page.waitForSelector('#message[open]', {timeout: 0});
        const text = await page.$eval('#message-text', (e) => e.textContent);
        if (text !== 'update complete') throw new Error(text);
      }
    }, chromium);
  });
}

// The page on Chromium's own Web Serial: the sim's terminal bound over a
// serial port's node (tests/web/serial_bed.js; run inside private mount and
// network namespaces). Besides the wall and CPU, when the first frame left
// and when the port was open, in ms from the press of Start, from hooks on
// the browser's own SerialPort and stream writer in this page only.
async function inSerialBed(site, operation, port, file) {
  const harness = require('../tests/web/page_harness.js');
  const {bedProblem, makeBed} = require('../tests/web/serial_bed.js');
  const problem = bedProblem();
  if (problem) throw new Error(`no serial bed: ${problem}`);
  const server = await harness.serveSite(path.resolve(site));
  const origin = `http://localhost:${server.address().port}`;
  const bed = makeBed(origin);
  const browser = await harness.launch();
  try {
    bed.plug(port);
    const page = await browser.newPage();
    const folder = fs.mkdtempSync(path.join(path.dirname(path.resolve(file)), 'web-save-'));
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: folder});
    await page.evaluateOnNewDocument(() => {
      delete window.showSaveFilePicker;
      const write = WritableStreamDefaultWriter.prototype.write;
      WritableStreamDefaultWriter.prototype.write = function (chunk) {
        if (window.benchFirstWrite === undefined) window.benchFirstWrite = performance.now();
        return write.call(this, chunk);
      };
      const open = SerialPort.prototype.open;
      SerialPort.prototype.open = async function (options) {
        window.benchOpenAsked = performance.now();
        await open.call(this, options);
        window.benchOpened = performance.now();
      };
    });
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.body.dataset.ready === 'yes');
    await page.click(`input[name=operation][value="${operation}"]`);
    await page.evaluate(() => {
      document.getElementById('start').addEventListener('click', () => {
        window.benchStart = performance.now();
      }, true);
    });
    const chromium = browser.process().pid;
    const spent = await timed(async () => {
      if (operation === 'download') {
        await page.click('#start');
        await page.waitForSelector('#save[open], #message[open]', {timeout: 0});
        if (await page.$eval('#message', (e) => e.open))
          throw new Error(await page.$eval('#message-text', (e) => e.textContent));
      } else {
        const chooser = page.waitForFileChooser();
        await page.evaluate(() => 0);
        await page.click('#start');
        await (await chooser).accept([path.resolve(file)]);
        await page.waitForSelector('#message[open]', {timeout: 0});
        const text = await page.$eval('#message-text', (e) => e.textContent);
        if (!/complete/.test(text)) throw new Error(text);
      }
    }, chromium);
    const marks = await page.evaluate(() => ({
      open: window.benchOpened - window.benchStart,
      first: window.benchFirstWrite - window.benchStart,
    }));
    if (operation === 'download') {
      await page.click('#save-ok');
      const saved = path.join(folder, 'model.dat');
      for (let i = 0; i < 500 && !fs.existsSync(saved); i++) await new Promise((r) => setTimeout(r, 10));
      fs.renameSync(saved, file);
    }
    return {...spent, ...marks};
  } finally {
    await browser.close();
    bed.close();
    server.close();
  }
}

const RUNS = {
  node: {web: inNode, reference: referenceInNode},
  page: {web: inPage, reference: referenceInPage},
  serial: {web: inSerialBed},
};

async function main() {
  const [where, side, site, operation, port, file, report] = process.argv.slice(2);
  const run = RUNS[where] && RUNS[where][side];
  if (!run) throw new Error('usage: web_run.js node|page web|reference SITE OPERATION PORT FILE REPORT');
  const spent = await run(site, operation, port, file);
  fs.writeFileSync(report, JSON.stringify(spent));
  return 0;
}

main().then((status) => process.exit(status), (error) => {
  process.stderr.write(`web_run: ${error.stack || error}\n`);
  process.exit(2);
});
