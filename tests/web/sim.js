// pelmora-sim for the web tests: a child on a fresh pseudo-terminal (its
// path is the first line it prints), and a byte pipe to that terminal as the
// fake port's connect() wants it.
'use strict';

const {spawn, execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const tty = require('node:tty');

const ROOT = path.resolve(__dirname, '..', '..');
const SIM = process.env.PELMORA_SIM || path.join(ROOT, 'build', 'release', 'sim', 'pelmora-sim');
const SITE = process.env.PELMORA_SITE || path.join(ROOT, 'build', 'web', 'site');

// Starts the sim with the given arguments; resolves to {pty, trace(), stop()}.
function startSim(args = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-web-'));
  const tracePath = path.join(dir, 'trace');
  const child = spawn(SIM, ['--no-register', '--trace', tracePath, ...args],
                      {stdio: ['ignore', 'pipe', 'inherit']});
  return new Promise((resolve, reject) => {
    let out = '';
    const failed = (why) => reject(new Error(`pelmora-sim did not start: ${why}`));
    child.on('error', failed);
    child.on('exit', (code) => failed(`exit ${code}`));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const end = out.indexOf('\n');
      if (end < 0) return;
      child.removeAllListeners('exit');
      resolve({
        pty: out.slice(0, end).trim(),
        dir,
        // The frames the sim received, one line each ("CONNECT AA01FF55").
        trace: () => fs.readFileSync(tracePath, 'utf8').split('\n').filter(Boolean),
        stop: () => new Promise((done) => {
          if (child.exitCode !== null) return done();
          child.once('exit', () => done());
          child.kill('SIGTERM');
        }),
      });
    });
  });
}

// A pipe to the pseudo-terminal at ptyPath, in raw mode. One descriptor is
// read through a tty stream (non-blocking, event driven). A write goes out
// at once on that non-blocking descriptor, as a browser's serial service
// writes; only what a full output queue refuses waits, through a second,
// blocking descriptor, so it is neither lost nor reordered.
function ptyPipe(ptyPath) {
  execFileSync('stty', ['-F', ptyPath, 'raw', '-echo']);
  const inputFd = fs.openSync(ptyPath, fs.constants.O_RDWR | fs.constants.O_NOCTTY |
                                       fs.constants.O_NONBLOCK);
  // A port opens with nothing received yet: what the sim sent for an earlier
  // run, after that run closed the port, is dropped as an opening driver does.
  const stale = Buffer.alloc(4096);
  for (;;) {
    try {
      if (fs.readSync(inputFd, stale) <= 0) break;
    } catch (error) {
      break;  // EAGAIN: nothing more queued
    }
  }
  const input = new tty.ReadStream(inputFd);
  const output = fs.openSync(ptyPath, fs.constants.O_RDWR | fs.constants.O_NOCTTY);
  let onEnd = () => {};
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    onEnd();
  };
  input.on('error', end);  // EIO: the sim closed its side
  input.on('end', end);
  input.on('close', end);
  const waitingWrite = (bytes, offset) => new Promise((resolve, reject) => {
    const step = (at) => {
      if (at >= bytes.length) return resolve();
      fs.write(output, bytes, at, bytes.length - at, null, (error, n) => {
        if (error) return reject(error);
        step(at + n);
      });
    };
    step(offset);
  });
  // The stream hands over one write at a time, so a write that had to wait
  // is done before the next one starts.
  const writeAll = (bytes) => {
    let offset = 0;
    try {
      while (offset < bytes.length) offset += fs.writeSync(inputFd, bytes, offset);
    } catch (error) {
      if (error.code !== 'EAGAIN') return Promise.reject(error);
    }
    return offset < bytes.length ? waitingWrite(bytes, offset) : Promise.resolve();
  };
  return {
    write: writeAll,
    close: () => {
      ended = true;
      input.destroy();
      fs.closeSync(output);
    },
    onData: (callback) => input.on('data', callback),
    onEnd: (callback) => { onEnd = callback; },
  };
}

// The sim's generated model data: byte i is (i * 7 + 3) & 0xFF.
function simModelData(size) {
  return Uint8Array.from({length: size}, (_, i) => (i * 7 + 3) & 0xff);
}

// S-record text for data at device addresses: S0, S2 records of up to 32
// bytes each, S8. blocks: [{address, bytes}].
function srecText(blocks) {
  const line = (type, fields) => {
    const count = fields.length + 1;
    const sum = (~[count, ...fields].reduce((a, b) => a + b, 0)) & 0xff;
    const hex = (b) => b.toString(16).toUpperCase().padStart(2, '0');
    return 'S' + type + [count, ...fields, sum].map(hex).join('') + '\n';
  };
  let text = line(0, [0, 0, ...Buffer.from('web test')]);
  for (const {address, bytes} of blocks) {
    for (let i = 0; i < bytes.length; i += 32) {
      const a = address + i;
      text += line(2, [(a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff, ...bytes.slice(i, i + 32)]);
    }
  }
  return text + line(8, [0, 0x80, 0]);
}

module.exports = {ROOT, SIM, SITE, startSim, ptyPipe, simModelData, srecText};
