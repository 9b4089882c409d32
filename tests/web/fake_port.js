// A SerialPort-shaped object over any byte pipe, for the tests: the node
// test pipes it to pelmora-sim's pseudo-terminal, the page test (injected
// before the page loads) to a WebSocket bridged to the sim. It keeps what was
// asked of it (the open options, the modem lines, every write with its time,
// the closes) for the tests to check.
//
// connect(options) resolves to a pipe: {write(bytes) -> promise, close(),
// onData(callback(Uint8Array)), onEnd(callback)}. Its events (a test
// dispatches 'disconnect' as an unplugged adapter does) go to listeners added
// on the port itself.
(function (root) {
  'use strict';

  function PipeSerialPort(connect, info) {
    this.connect = connect;
    this.info = info || {};
    this.readable = null;
    this.writable = null;
    this.pipe = null;
    this.log = {opens: [], signals: [], writes: [], closes: 0};
    this.events = new EventTarget();
  }

  ['addEventListener', 'removeEventListener', 'dispatchEvent'].forEach(function (name) {
    PipeSerialPort.prototype[name] = function () {
      return this.events[name].apply(this.events, arguments);
    };
  });

  PipeSerialPort.prototype.getInfo = function () {
    return this.info;
  };

  PipeSerialPort.prototype.open = async function (options) {
    if (this.pipe) {
      var busy = new Error('The port is already open.');
      busy.name = 'InvalidStateError';
      throw busy;
    }
    this.log.opens.push(options);
    var pipe = await this.connect(options);
    var self = this;
    this.pipe = pipe;
    var ended = false;
    this.readable = new ReadableStream({
      start: function (controller) {
        pipe.onData(function (bytes) {
          if (!ended) controller.enqueue(new Uint8Array(bytes));
        });
        // The far end went away: the stream ends and, as with a device that
        // is gone, the port offers no new one.
        pipe.onEnd(function () {
          if (ended) return;
          ended = true;
          self.readable = null;
          try {
            controller.close();
          } catch (e) {
          }
        });
      },
      cancel: function () {
        ended = true;
      },
    });
    this.writable = new WritableStream({
      write: function (chunk) {
        self.log.writes.push({at: Date.now(), bytes: Array.from(chunk)});
        return pipe.write(new Uint8Array(chunk));
      },
    });
  };

  PipeSerialPort.prototype.setSignals = async function (signals) {
    if (!this.pipe) throw new Error('The port is closed.');
    this.log.signals.push(signals);
  };

  PipeSerialPort.prototype.close = async function () {
    if (!this.pipe) return;
    this.pipe.close();
    this.pipe = null;
    this.readable = null;
    this.writable = null;
    this.log.closes++;
  };

  if (typeof module === 'object' && module.exports)
    module.exports = PipeSerialPort;
  else
    root.PipeSerialPort = PipeSerialPort;
})(typeof self !== 'undefined' ? self : this);
