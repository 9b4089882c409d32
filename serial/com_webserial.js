// The link's JavaScript half in the browser: the one port the page was
// granted, opened and closed through the Web Serial API, with a read-ahead
// buffer that the port's readable stream feeds. com_webserial.cpp does the
// counting and the time-outs; everything here either answers at once or
// returns a promise that the C++ side awaits (ASYNCIFY).
//
// Included with --pre-js, so it runs inside the module's factory: `Module`
// is the module being made. The page (or a test) hands the port over with
// Module.pelmoraSetPort(port, name) before a run; `port` is anything shaped
// like a SerialPort: open(), setSignals(), readable, writable, close(),
// getInfo().
//
// What a browser's serial stack holds between the device and this buffer
// (Chromium keeps what it read from the device in its own pipes, and doesn't
// flush at open) is dropped only by cancelling the readable stream, after
// which the port offers a fresh one; a write under way is dropped only by
// aborting the writable stream. A purge does both where bytes may be on
// their way: see flush().

Module['pelmoraLink'] = (function () {
  var link = {
    port: null,          // the granted port, as the page handed it over
    name: 'web-serial',  // what the port list calls it
    open: false,
    lost: false,         // the line is gone for good (device lost, far end closed)
    chunks: [],          // received, not yet read: Uint8Arrays in order
    offset: 0,           // bytes of chunks[0] already read
    buffered: 0,
    waiter: null,        // the pending wait's resolve, woken by data, a loss or its time
    deadline: 0,         // when the pending wait ends without data (performance.now())
    timer: null,         // the one timer that ends waits; it may be armed for an earlier one
    timerAt: 0,          // when that timer fires
    reader: null,
    writer: null,
    pump: null,          // the promise of the loop that feeds the buffer
    // Bytes may be held on their way in the browser: since the open (which
    // doesn't flush), or since a read or write ran out of time (a late
    // answer, a write that goes on). The next purge then flushes the
    // browser's side too.
    unsettled: false,
    recycling: null,     // a flush's cancel of the reader: then the feed takes a fresh one
    note: '',            // what the last open noted for the trace ('' for nothing)
  };

  function wake() {
    var w = link.waiter;
    link.waiter = null;
    if (w) w();
  }

  function describe(e) {
    if (!e) return 'unknown error';
    return (e.name ? e.name + ': ' : '') + (e.message || String(e));
  }

  // Reads the port's stream into the buffer until the port is closed or
  // lost. A framing, parity or break error ends one stream but the port
  // gives a fresh one; a lost device or a closed far end does not.
  async function feed() {
    for (;;) {
      var readable = link.port && link.port.readable;
      if (!link.open || !readable) break;
      var reader;
      try {
        reader = readable.getReader();
      } catch (e) {
        break;
      }
      link.reader = reader;
      var ended = false;
      try {
        for (;;) {
          var r = await reader.read();
          if (r.done) {
            ended = true;
            break;
          }
          if (r.value && r.value.length) {
            link.chunks.push(r.value);
            link.buffered += r.value.length;
            wake();
          }
        }
      } catch (e) {
        if (e && e.name === 'NetworkError') ended = true;
      }
      try {
        reader.releaseLock();
      } catch (e) {
      }
      link.reader = null;
      // A flush cancelled the stream: once the browser has dropped what it
      // held, the port offers a fresh one.
      if (link.recycling && link.open) {
        await link.recycling;
        link.recycling = null;
        continue;
      }
      // A stream that ended while the port was still ours means the other
      // end went away: nothing more will come.
      if (ended || !link.port.readable) break;
    }
    if (link.open) link.lost = true;
    wake();
  }

  link.setPort = function (port, name) {
    link.port = port || null;
    if (name) link.name = name;
  };

  // Opens at the rate asked, 8N1 without flow control, with DTR and RTS
  // inactive where the port has them. Resolves to '' or the failure's words.
  link.openPort = async function (rate) {
    if (!link.port) return 'no port was chosen';
    if (link.open) return 'the port is already open';
    link.note = '';
    try {
      await link.port.open({baudRate: rate, dataBits: 8, stopBits: 1, parity: 'none',
                            flowControl: 'none'});
    } catch (e) {
      return describe(e);
    }
    // A terminal without modem lines (a pseudo-terminal, some USB-serial
    // drivers) refuses them ("Inappropriate ioctl for device"); the system's
    // own link ignores that, and so does this one: there is nothing to hold
    // inactive. The refusal goes to the trace.
    try {
      await link.port.setSignals({dataTerminalReady: false, requestToSend: false});
    } catch (e) {
      link.note = describe(e);
    }
    link.open = true;
    link.lost = false;
    link.unsettled = true;
    link.recycling = null;
    link.chunks = [];
    link.offset = 0;
    link.buffered = 0;
    link.writer = link.port.writable.getWriter();
    link.pump = feed();
    return '';
  };

  // Moves up to `count` buffered bytes to the heap at `dest`; returns how
  // many moved. Never waits.
  link.take = function (dest, count) {
    var moved = 0;
    while (moved < count && link.chunks.length) {
      var chunk = link.chunks[0];
      var n = Math.min(count - moved, chunk.length - link.offset);
      // A download reads a byte at a time: a view per byte would cost more
      // than the byte.
      if (n === 1)
        HEAPU8[dest + moved] = chunk[link.offset];
      else
        HEAPU8.set(chunk.subarray(link.offset, link.offset + n), dest + moved);
      moved += n;
      link.offset += n;
      if (link.offset === chunk.length) {
        link.chunks.shift();
        link.offset = 0;
      }
    }
    link.buffered -= moved;
    return moved;
  };

  // Ends the pending wait if its time has come; otherwise arms the timer
  // for what is left of it.
  function expire() {
    link.timer = null;
    if (!link.waiter) return;
    var left = link.deadline - performance.now();
    if (left > 0)
      arm(left);
    else
      wake();
  }

  function arm(ms) {
    link.timer = setTimeout(expire, ms);
    link.timerAt = link.deadline;
  }

  // Resolves once bytes are buffered, the line is lost or `ms` have passed.
  // A wait ended by data leaves the timer armed: the next wait's deadline
  // lies later, so that timer serves it too and re-arms itself when it
  // fires early. A download waits once for each piece of its data that
  // arrives, hundreds of times a second, and a timer made and cleared for
  // each came to about a tenth of its CPU time in node.
  link.wait = function (ms) {
    if (link.buffered > 0 || link.lost || !link.open) return Promise.resolve();
    return new Promise(function (resolve) {
      link.waiter = resolve;
      link.deadline = performance.now() + ms;
      if (link.timer !== null && link.timerAt <= link.deadline) return;
      if (link.timer !== null) clearTimeout(link.timer);
      arm(ms);
    });
  };

  // A write that ran out of time would go on, and the retried frame follow
  // it: the stream is aborted, which drops what it still holds, and the
  // port's fresh one taken for the next write.
  async function abortWrite(writer) {
    link.writer = null;
    link.unsettled = true;
    try {
      await writer.abort();
    } catch (e) {
    }
    var writable = link.open && !link.lost && link.port.writable;
    if (writable) {
      try {
        link.writer = writable.getWriter();
      } catch (e) {
      }
    }
  }

  // One promise and one timer a write: this runs for every frame.
  link.write = function (data, ms) {
    if (link.lost || !link.writer) return Promise.resolve(2);
    var writer = link.writer;
    return new Promise(function (resolve) {
      var done = false;
      var timer = setTimeout(function () {
        done = true;
        abortWrite(writer).then(function () { resolve(1); });
      }, ms);
      writer.write(data).then(function () {
        if (done) return;
        clearTimeout(timer);
        resolve(0);
      }, function () {
        if (done) return;
        clearTimeout(timer);
        link.lost = true;
        resolve(2);
      });
    });
  };

  function dropBuffered() {
    link.chunks = [];
    link.offset = 0;
    link.buffered = 0;
  }

  // Drops what was received. Returns true when the browser's side must be
  // flushed as well (flush()): bytes may be held there, or some arrived that
  // no read asked for, and more of them may follow. After an exchange that
  // went as asked nothing is on its way, and cancelling the stream for every
  // frame would cost each exchange a round trip through the browser.
  link.purge = function () {
    var unsettled = link.unsettled || link.buffered > 0;
    dropBuffered();
    return link.open && !link.lost && unsettled;
  };

  // Cancels the reader, which makes the browser drop what it holds, then
  // drops what reached the buffer meanwhile; the feed takes the port's
  // fresh stream. What arrives after this is new.
  link.flush = async function () {
    link.unsettled = false;
    var reader = link.reader;
    if (reader) {
      link.recycling = reader.cancel().catch(function () {});
      await link.recycling;
    }
    dropBuffered();
  };

  // A read ran out of time: its answer may still come.
  link.unsettle = function () {
    link.unsettled = true;
  };

  // Lets go of the reader and writer and closes the port. Resolves when
  // the port is closed, so that the next run may open it again.
  link.closePort = async function () {
    if (!link.open) return;
    link.open = false;
    wake();
    if (link.timer !== null) clearTimeout(link.timer);
    link.timer = null;
    var reader = link.reader;
    if (reader) {
      try {
        await reader.cancel();
      } catch (e) {
      }
    }
    try {
      await link.pump;
    } catch (e) {
    }
    if (link.writer) {
      try {
        link.writer.releaseLock();
      } catch (e) {
      }
      link.writer = null;
    }
    try {
      await link.port.close();
    } catch (e) {
    }
    dropBuffered();
  };

  // The granted port's USB IDs, or nulls.
  link.info = function () {
    var info = {};
    try {
      info = (link.port && link.port.getInfo && link.port.getInfo()) || {};
    } catch (e) {
    }
    return {vid: info.usbVendorId === undefined ? null : info.usbVendorId,
            pid: info.usbProductId === undefined ? null : info.usbProductId};
  };

  return link;
})();

Module['pelmoraSetPort'] = function (port, name) {
  Module['pelmoraLink'].setPort(port, name);
};
