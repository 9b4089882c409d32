// The wasm core in node against pelmora-sim: the page's own session object
// (web/session.js) and link glue, with the sim's pseudo-terminal as the
// granted port.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const PipeSerialPort = require('./fake_port.js');
const {SITE, startSim, ptyPipe, simModelData, srecText} = require('./sim.js');
const PelmoraSession = require(path.join(SITE, 'session.js'));
const createPelmora = require(path.join(SITE, 'pelmora.js'));

const CONNECT = 0x01;  // a frame's second byte is its command code

async function session() {
  return PelmoraSession.create(createPelmora, {print: () => {}, printErr: () => {}});
}

// A session whose port is the sim's terminal; the sim is stopped after the
// test. faults: the fake port's (fake_port.js).
async function onSim(t, args, faults) {
  const sim = await startSim(args);
  t.after(() => sim.stop());
  const s = await session();
  const port = new PipeSerialPort(async () => ptyPipe(sim.pty), {usbVendorId: 0x0403,
                                                                usbProductId: 0x6001}, faults);
  s.setPort(port, 'sim');
  return {s, sim, port};
}

test('download: the TX model data, byte for byte, at 57600 8N1 with DTR and RTS off', async (t) => {
  const {s, port} = await onSim(t, ['--model-size', '1000']);
  const progress = [];
  s.onProgress = (position, range) => progress.push([position, range]);
  const out = await s.run('download');
  assert.equal(out.result, 0);
  assert.equal(out.text, '');  // the save follows instead of a message
  assert.deepEqual(out.data, simModelData(1000));
  assert.deepEqual(progress.at(-1), [1000, 1000]);
  assert.deepEqual(port.log.opens, [{baudRate: 57600, dataBits: 8, stopBits: 1, parity: 'none',
                                     flowControl: 'none'}]);
  assert.deepEqual(port.log.signals, [{dataTerminalReady: false, requestToSend: false}]);
  assert.equal(port.log.closes, 1);
  assert.deepEqual(s.portInfo(), {vid: 0x0403, pid: 0x6001});
});

test('upload: the file reaches the TX byte for byte, "upload complete"', async (t) => {
  const bytes = new Uint8Array(crypto.randomBytes(777));
  const saved = path.join(fs.mkdtempSync('/tmp/pelmora-web-up-'), 'up.dat');
  const {s, port} = await onSim(t, ['--model-size', '777', '--save-upload', saved]);
  const out = await s.run('upload', {name: 'model.dat', bytes});
  assert.deepEqual([out.result, out.text, out.icon], [0, 'upload complete', 'information']);
  assert.deepEqual(new Uint8Array(fs.readFileSync(saved)), bytes);
  assert.equal(port.log.opens[0].baudRate, 57600);
});

test('update: the image the TX receives is the S-record file, at 375000', async (t) => {
  const saved = path.join(fs.mkdtempSync('/tmp/pelmora-web-fw-'), 'image.bin');
  const {s, port} = await onSim(t, ['--save-image', saved]);
  const header = Uint8Array.from({length: 200}, (_, i) => (i * 13 + 1) & 0xff);
  const tail = Uint8Array.from({length: 300}, (_, i) => (255 - i) & 0xff);
  const text = srecText([{address: 0x8800, bytes: header}, {address: 0x7f000, bytes: tail}]);
  const out = await s.run('update', {name: 'fw.mot', bytes: new TextEncoder().encode(text)});
  assert.deepEqual([out.result, out.text], [0, 'update complete']);
  const expected = new Uint8Array(0x80000 - 0x8000).fill(0xff);
  expected.set(header, 0x800);
  expected.set(tail, 0x7f000 - 0x8000);
  assert.deepEqual(new Uint8Array(fs.readFileSync(saved)), expected);
  assert.equal(port.log.opens[0].baudRate, 375000);
});

test('refused files never touch the port', async () => {
  const cases = [
    {op: 'upload', bytes: new Uint8Array(65536), text: 'file size error!'},
    {op: 'update', bytes: new TextEncoder().encode('S00600004844521B\nS9030000FC\n'),
     text: 'file read error!'},  // no data block: nothing to write
    {op: 'update', bytes: new TextEncoder().encode('hello\n'), text: 'file read error!'},
  ];
  for (const c of cases) {
    const s = await session();
    const port = new PipeSerialPort(async () => assert.fail('the port was opened'));
    s.setPort(port, 'sim');
    const out = await s.run(c.op, {name: 'input', bytes: c.bytes});
    assert.deepEqual([out.stage, out.text, out.icon], ['file', c.text, 'error'], c.text);
    assert.equal(port.log.opens.length, 0);
  }
});

test('no port granted: "com port open error!"', async () => {
  const s = await session();
  const out = await s.run('download');
  assert.deepEqual([out.text, out.icon], ['com port open error!', 'error']);
});

// The link's read time-outs, seen as the gap between the first connect
// frame and the retry: a TX that never answers fails the read 3000 + 4 ms
// after it began; one that stops after the first byte fails it 1000 ms after
// that byte. The upper bounds leave room for a busy machine, and the second
// stays below the sim's 1800 ms pause, which a read without the between-bytes
// limit would sit out.
test('read time-outs: total and between bytes', async (t) => {
  const cases = [
    {fault: 'connect:1:silent', from: 3004, to: 3600},
    {fault: 'connect:1:pause=1800', from: 1000, to: 1500},
  ];
  for (const c of cases) {
    const {s, port} = await onSim(t, ['--fault', c.fault]);
    const run = s.run('download');
    const connects = () => port.log.writes.filter((w) => w.bytes[1] === CONNECT);
    while (connects().length < 2) await new Promise((r) => setTimeout(r, 20));
    s.cancel();
    const out = await run;
    const [first, second] = connects();
    const gap = second.at - first.at;
    assert.ok(gap >= c.from && gap <= c.to, `${c.fault}: retry after ${gap} ms`);
    // Cancelled, or done if the retry was answered before the flag was read.
    assert.ok(['download cancel', ''].includes(out.text), out.text);
  }
});

test('cancel: the worker stops at its next poll point, one operation at a time', async (t) => {
  const {s, port} = await onSim(t, ['--model-size', '8000', '--baud', '57600']);
  let writesAtCancel = -1;
  s.onProgress = (position) => {
    if (position >= 160 && writesAtCancel < 0) {
      writesAtCancel = port.log.writes.length;
      s.cancel();
    }
  };
  const run = s.run('download');
  await assert.rejects(s.run('upload', {name: 'x', bytes: new Uint8Array(1)}), /already running/);
  const out = await run;
  assert.deepEqual([out.result, out.text, out.icon], [-1, 'download cancel', 'error']);
  assert.equal(out.data, null);
  // The chunk under way is finished and the next one asked for; nothing more.
  assert.ok(port.log.writes.length - writesAtCancel <= 1,
            `${port.log.writes.length - writesAtCancel} frames after the cancel`);
  assert.equal(port.log.closes, 1);
  // The port is free again for the next run, once the TX has sent the
  // chunk it was asked for.
  await new Promise((resolve) => setTimeout(resolve, 100));
  const again = await s.run('download');
  assert.equal(again.text, "");
  assert.deepEqual(again.data, simModelData(8000));
});

test('a TX that hangs up fails the run at once, not at a time-out', async (t) => {
  const {s, port} = await onSim(t, ['--model-size', '1000', '--hangup-after', '5']);
  const began = Date.now();
  const out = await s.run('download');
  assert.deepEqual([out.text, out.icon], ['download fail!', 'error']);
  assert.ok(Date.now() - began < 1000, `ended after ${Date.now() - began} ms`);
  assert.equal(port.log.closes, 1);
});

// What the browser still holds when the link purges is dropped with what the
// page holds: a late answer held back in the browser's pipes, and a write
// that ran out of time and would otherwise still go out before the retry.
// Each case would work out without the flush, but through one more frame
// than asked, which the sim's trace shows.
test('a purge drops what the browser holds: a late answer, a write that timed out', async (t) => {
  const cases = [
    // The answer's first byte, then 1200 ms of silence: the read gives up
    // 1000 ms after that byte, 200 ms before the rest reaches the sim's side
    // of the line and 600 ms before the browser hands it on.
    {name: 'late answer', args: ['--fault', 'connect:1:pause=1200'], faults: {holdMs: 400},
     connects: 2, retries: ['retry CONNECT 2/3']},
    // The first frame held for 5 s, past its 4001 ms: aborted, it never goes.
    {name: 'write timed out', args: [], faults: {stallMs: 5000}, connects: 1,
     retries: ['retry CONNECT 2/3'], aborts: 1},
  ];
  await Promise.all(cases.map(async (c) => {
    const {s, sim, port} = await onSim(t, ['--model-size', '300', ...c.args], c.faults);
    const out = await s.run('download');
    assert.equal(out.text, '', c.name);
    assert.deepEqual(out.data, simModelData(300), c.name);
    assert.equal(sim.trace().filter((l) => l.startsWith('CONNECT')).length, c.connects, c.name);
    assert.deepEqual(out.trace, c.retries, c.name);
    if (c.aborts) assert.equal(port.log.aborts, c.aborts, c.name);
  }));
});

test('a port without modem lines: the refusal noted in the trace, not fatal', async (t) => {
  const {s, port} = await onSim(t, ['--model-size', '300'], {noModemLines: true});
  const out = await s.run('download');
  assert.deepEqual(out.data, simModelData(300));
  assert.deepEqual(out.trace, ['modem lines left as they are: NetworkError: Failed to clear ' +
                               'dataTerminalReady: Inappropriate ioctl for device']);
  assert.deepEqual(port.log.signals, [{dataTerminalReady: false, requestToSend: false}]);
});
