// The least a PC side in JavaScript can do over a SerialPort: the web
// edition's yardstick, as reference_pc.py is pelmora-cli's. It replays the
// exchanges of a recorded pelmora-cli run, frame for frame: for each one it
// drops what was received, writes the frame and waits until the whole
// recorded answer has come, then checks it byte for byte. Nothing more: no
// time-outs, retries, progress or WebAssembly. What it costs is what the
// port and the JavaScript engine under it cost, which no page can avoid.
//
// referenceRun(port, rate, exchanges) resolves once the last answer is in;
// exchanges: [[request, answer], ...], each a string of hex digits. Runs in
// node (web_run.js) and injected into the page, so it needs no module system.
(function (root) {
  'use strict';

  function bytes(hex) {
    var out = new Uint8Array(hex.length / 2);
    for (var i = 0; i < out.length; i++) out[i] = parseInt(hex.substr(2 * i, 2), 16);
    return out;
  }

  async function referenceRun(port, rate, exchanges) {
    await port.open({baudRate: rate, dataBits: 8, stopBits: 1, parity: 'none',
                     flowControl: 'none'});
    var reader = port.readable.getReader();
    var writer = port.writable.getWriter();
    var chunks = [];
    var received = 0;
    var waiter = null;
    var ended = false;
    var feed = (async function () {
      for (;;) {
        var r = await reader.read();
        if (r.done) break;
        chunks.push(r.value);
        received += r.value.length;
        if (waiter) waiter();
      }
    })().catch(function () {}).then(function () {
      ended = true;
      if (waiter) waiter();
    });
    try {
      for (var n = 0; n < exchanges.length; n++) {
        var answer = bytes(exchanges[n][1]);
        chunks = [];
        received = 0;
        await writer.write(bytes(exchanges[n][0]));
        while (received < answer.length && !ended)
          await new Promise(function (resolve) { waiter = resolve; });
        waiter = null;
        var got = new Uint8Array(received);
        var at = 0;
        chunks.forEach(function (c) { got.set(c, at); at += c.length; });
        if (received < answer.length || got.subarray(0, answer.length).some(function (b, i) {
          return b !== answer[i];
        }))
          throw new Error('exchange ' + n + ': not the recorded answer');
      }
    } finally {
      await reader.cancel().catch(function () {});
      await feed;
      reader.releaseLock();
      writer.releaseLock();
      await port.close();
    }
  }

  if (typeof module === 'object' && module.exports)
    module.exports = referenceRun;
  else
    root.referenceRun = referenceRun;
})(typeof self !== 'undefined' ? self : this);
