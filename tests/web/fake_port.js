// A SerialPort-shaped object over any byte pipe, for the tests: the node
// test pipes it to pelmora-sim's pseudo-terminal, the page test (injected
// before the page loads) to a WebSocket bridged to the sim. It keeps what was
// asked of it (the open options, the modem lines, every write with its time,
// the closes, the streams cancelled and aborted) for the tests to check.
//
// Its streams behave as Chromium's do: a cancelled readable drops what the
// port held for it and the port offers a fresh one; an aborted writable
// drops the write under way and the port offers a fresh one; once the far
// end is gone, the port offers none.
//
// connect(options) resolves to a pipe: {write(bytes) -> promise, close(),
// onData(callback(Uint8Array)), onEnd(callback)}. Its events (a test
// dispatches 'disconnect' as an unplugged adapter does) go to listeners added
// on the port itself. faults, for what a real browser does only now and
// then: holdMs, received bytes held that long before the stream gets them
// (a browser's pipes behind a busy page); stallMs, the first write held that
// long before it goes out (a line that won't take it); noModemLines, a
// terminal that refuses setSignals (a pseudo-terminal, some drivers), as
// Chromium words it.
(function (root) {
  'use strict';

  function PipeSerialPort(connect, info, faults) {
    this.connect = connect;
    this.info = info || {};
    this.faults = faults || {};
    this.pipe = null;
    this.lost = false;
    this.source = null;   // the readable stream's controller, while there is one
    this.stream = null;   // the readable on offer
    this.sink = null;     // the writable on offer
    this.queued = [];     // received while no stream was on offer
    this.generation = 0;  // bumped by a cancel: what was held for the old stream is dropped
    this.stalls = 0;
    this.log = {opens: [], signals: [], writes: [], closes: 0, cancels: 0, aborts: 0};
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

  PipeSerialPort.prototype.deliver = function (bytes) {
    if (this.source) this.source.enqueue(bytes); else this.queued.push(bytes);
  };

  Object.defineProperty(PipeSerialPort.prototype, 'readable', {get: function () {
    if (!this.pipe || this.lost) return null;
    if (this.stream) return this.stream;
    var self = this;
    this.stream = new ReadableStream({
      start: function (controller) {
        self.source = controller;
        self.queued.splice(0).forEach(function (bytes) { controller.enqueue(bytes); });
      },
      cancel: function () {
        self.log.cancels++;
        self.generation++;
        self.queued = [];
        self.source = null;
        self.stream = null;
      },
    });
    return this.stream;
  }});

  Object.defineProperty(PipeSerialPort.prototype, 'writable', {get: function () {
    if (!this.pipe || this.lost) return null;
    if (this.sink) return this.sink;
    var self = this;
    var pipe = this.pipe;
    this.sink = new WritableStream({
      write: function (chunk, controller) {
        var bytes = new Uint8Array(chunk);
        var held = self.faults.stallMs && self.stalls++ === 0 ? self.faults.stallMs : 0;
        if (!held) {
          self.log.writes.push({at: Date.now(), bytes: Array.from(bytes)});
          return pipe.write(bytes);
        }
        return new Promise(function (resolve, reject) {
          var timer = setTimeout(function () {
            self.log.writes.push({at: Date.now(), bytes: Array.from(bytes)});
            pipe.write(bytes).then(resolve, reject);
          }, held);
          controller.signal.addEventListener('abort', function () {
            clearTimeout(timer);
            reject(controller.signal.reason);
          });
        });
      },
      abort: function () {
        self.log.aborts++;
        self.sink = null;
      },
    });
    return this.sink;
  }});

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
    this.lost = false;
    this.queued = [];
    pipe.onData(function (bytes) {
      var copy = new Uint8Array(bytes);
      if (!self.faults.holdMs) return self.deliver(copy);
      var generation = self.generation;
      setTimeout(function () {
        if (generation === self.generation && self.pipe === pipe) self.deliver(copy);
      }, self.faults.holdMs);
    });
    // The far end went away: the stream ends and, as with a device that is
    // gone, the port offers no new one.
    pipe.onEnd(function () {
      if (self.pipe !== pipe || self.lost) return;
      self.lost = true;
      var source = self.source;
      self.source = null;
      self.stream = null;
      if (source) {
        try {
          source.close();
        } catch (e) {
        }
      }
    });
  };

  PipeSerialPort.prototype.setSignals = async function (signals) {
    if (!this.pipe) throw new Error('The port is closed.');
    this.log.signals.push(signals);
    if (this.faults.noModemLines) {
      var refused = new Error('Failed to clear dataTerminalReady: Inappropriate ioctl for device');
      refused.name = 'NetworkError';
      throw refused;
    }
  };

  PipeSerialPort.prototype.close = async function () {
    if (!this.pipe) return;
    this.pipe.close();
    this.pipe = null;
    this.source = null;
    this.stream = null;
    this.sink = null;
    this.log.closes++;
  };

  if (typeof module === 'object' && module.exports)
    module.exports = PipeSerialPort;
  else
    root.PipeSerialPort = PipeSerialPort;
})(typeof self !== 'undefined' ? self : this);
