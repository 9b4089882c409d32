// The page: the window's main dialog in the browser. A port button (the
// browser's own chooser), the three operations, Start as the default button;
// a progress dialog whose Cancel and Escape set the job's flag and which
// closes only when the worker has ended; the outcome in a message with the
// window's texts.
(function () {
  'use strict';

  var $ = function (id) { return document.getElementById(id); };
  // The open picker's suggestion for each operation that reads a file.
  var FILTERS = {
    upload: '.dat',  // model data, as the window's open dialog suggests
    update: '.mot',  // firmware
  };
  // The page's own line, shown once Cancel was taken: a silent TX can take
  // seconds to let go, and the dialog stays until it has.
  var CANCEL_TAKEN = 'Stopping: the transfer ends at its next safe point…';

  var session = null;
  var busy = false;     // a Start command, from its file picker to its message
  var running = false;  // its transfer: the progress dialog is up
  var port = null;      // the chosen port, as the browser gave it
  var portGone = false; // it was unplugged during a transfer: let go after it
  var spent = false;    // its line went away in the last run: its object is done with
  var awaited = null;   // the USB identity of a port unplugged, to take back when it returns
  var savedUrl = null;  // the last download link's blob URL

  function hex4(n) {
    return n.toString(16).toUpperCase().padStart(4, '0');
  }

  function showPort() {
    var info = port ? session.portInfo() : null;
    $('port-info').textContent = !info ? 'no port chosen'
        : info.vid !== null && info.pid !== null ? 'USB ' + hex4(info.vid) + ':' + hex4(info.pid)
        : 'port granted';
  }

  // What tells a port from another when it comes back: the USB vendor and
  // product, and whatever else the browser tells of it (Chromium gives no
  // serial number, but grants a returning USB adapter by it). null for a port
  // without USB IDs, which can't be told from another.
  function identity(p) {
    var info = {};
    try {
      info = (p && p.getInfo && p.getInfo()) || {};
    } catch (e) {
    }
    if (info.usbVendorId === undefined || info.usbProductId === undefined) return null;
    return JSON.stringify(Object.keys(info).sort().map(function (k) { return [k, info[k]]; }));
  }

  // An adapter that is unplugged is forgotten, as if none had been chosen;
  // during a transfer only once the worker has let go of it. Should it come
  // back, it is taken again (onConnect).
  function onDisconnect() {
    awaited = identity(port);
    if (running) {
      portGone = true;
      $('port-info').textContent = 'no port chosen';
      return;
    }
    choose(null);
  }

  // The browser tells of a port plugged in that the page may use: the one
  // unplugged, back again, is chosen again.
  function onConnect(event) {
    var back = event.target;
    if (running || port || !awaited || identity(back) !== awaited) return;
    choose(back);
  }

  function choose(next) {
    if (port && port.removeEventListener) port.removeEventListener('disconnect', onDisconnect);
    port = next;
    portGone = false;
    spent = false;
    if (port) awaited = null;
    if (port && port.addEventListener) port.addEventListener('disconnect', onDisconnect);
    session.setPort(port, 'web-serial');
    showPort();
  }

  // After its line went away a port's object may be done with for good (a
  // USB adapter pulled and pushed back is a new object to the browser): the
  // next run opens afresh what the browser lists now under the same
  // identity, or the same object where it lists that.
  async function renewSpentPort() {
    if (!spent || !port) return;
    var wanted = identity(port);
    var listed = [];
    try {
      listed = await navigator.serial.getPorts();
    } catch (e) {
    }
    var same = listed.filter(function (p) { return p === port || identity(p) === wanted; });
    if (wanted !== null && same.length) choose(same.indexOf(port) >= 0 ? port : same[0]);
    spent = false;
  }

  // Leaving the page mid-transfer would cut the TX off mid-write: the
  // browser asks first.
  function askBeforeLeaving(event) {
    event.preventDefault();
    event.returnValue = true;  // what browsers before the standard's preventDefault look for
  }

  // Escape and Enter as the window's dialogs take them. The page handles
  // the keys itself rather than the dialogs' cancel event, which Chromium
  // stops honouring after a few presses of Escape.
  function onKey(event) {
    if (event.key === 'Escape') {
      if ($('progress').open) {
        event.preventDefault();
        requestCancel();
      } else if ($('message').open) {
        event.preventDefault();
        $('message-ok').click();
      } else if ($('save').open) {
        event.preventDefault();
        $('save-cancel').click();
      }
    } else if (event.key === 'Enter' && event.target.name === 'operation') {
      // Start is the main dialog's default button.
      event.preventDefault();
      start();
    }
  }

  // A dialog that only the page closes: the browser's own close (Escape,
  // a close request) is refused, and undone should it happen all the same.
  function modal(id, stillOpen) {
    var dialog = $(id);
    dialog.addEventListener('cancel', function (event) { event.preventDefault(); });
    dialog.addEventListener('close', function () {
      if (stillOpen()) dialog.showModal();
    });
    return dialog;
  }

  function requestCancel() {
    if (!running || $('cancel').disabled) return;
    session.cancel();
    $('cancel').disabled = true;
    $('cancel-status').textContent = CANCEL_TAKEN;
    $('cancel-status').focus();
  }

  var messageOpen = false;
  // The window's message, and below it why, where the page knows.
  function message(text, icon, reason) {
    return new Promise(function (resolve) {
      var dialog = $('message');
      $('message-text').textContent = text;
      $('message-reason').textContent = reason || '';
      $('message-reason').hidden = !reason;
      $('message-icon').className = icon;
      $('message-ok').onclick = function () {
        messageOpen = false;
        dialog.close();
        resolve();
      };
      messageOpen = true;
      dialog.showModal();
    });
  }

  // The open picker for an upload's or update's file; resolves to
  // {name, bytes}, or null when the user chose none.
  function pickFile(operation) {
    return new Promise(function (resolve) {
      var input = $('file');
      input.value = '';
      input.accept = FILTERS[operation] + ',*/*';
      input.onchange = function () {
        var file = input.files && input.files[0];
        if (!file) return resolve(null);
        file.arrayBuffer().then(function (buffer) {
          resolve({name: file.name, bytes: new Uint8Array(buffer)});
        }, function () {
          resolve({name: file.name, bytes: null});
        });
      };
      input.oncancel = function () { resolve(null); };
      input.click();
    });
  }

  // The last outcome's download link goes at the next Start, its data with it.
  function clearOutcome() {
    if (savedUrl) URL.revokeObjectURL(savedUrl);
    savedUrl = null;
    $('save-fallback').replaceChildren();
    $('save-fallback').hidden = true;
  }

  // The download's data to a file the user picks. The picker needs a
  // fresh click, which the end of a long transfer no longer is: the save
  // dialog's button gives it one. Without the picker the data go out as a
  // download link. Resolves to a message text, or '' for none: as in the
  // window, a file that can't be opened is "file open error!", one that
  // can't be written "file write error!".
  var saveOpen = false;
  function save(data) {
    return new Promise(function (resolve) {
      var dialog = $('save');
      var done = function (text) {
        saveOpen = false;
        dialog.close();
        resolve(text);
      };
      $('save-cancel').onclick = function () { done(''); };
      $('save-ok').onclick = async function () {
        saveOpen = false;
        dialog.close();
        var blob = new Blob([data], {type: 'application/octet-stream'});
        if (typeof window.showSaveFilePicker !== 'function') {
          var link = document.createElement('a');
          savedUrl = URL.createObjectURL(blob);
          link.href = savedUrl;
          link.download = 'model.dat';
          link.textContent = 'model.dat (' + data.length + ' bytes)';
          var fallback = $('save-fallback');
          fallback.replaceChildren(link);
          fallback.hidden = false;
          link.click();
          return resolve('');
        }
        var handle;
        try {
          handle = await window.showSaveFilePicker({
            suggestedName: 'model.dat',
            types: [{description: 'model data', accept: {'application/octet-stream': ['.dat']}}],
          });
        } catch (e) {
          return resolve('');  // the user closed the picker
        }
        var out;
        try {
          out = await handle.createWritable();
        } catch (e) {
          return resolve(session.fileText.open);
        }
        try {
          await out.write(blob);
          await out.close();
          resolve('');
        } catch (e) {
          try {
            await out.abort();  // keep what the file held before
          } catch (e2) {
          }
          resolve(session.fileText.write);
        }
      };
      saveOpen = true;
      dialog.showModal();
    });
  }

  // The bar follows the worker at most ten times a second: a repaint costs
  // the browser more than the exchange it would show (a download reports
  // each 16-byte chunk). A report shows at once after a quiet tenth of a
  // second, else at the end of it.
  var reported = null;  // [position, range] not yet shown
  var repaint = null;   // the timer that ends the tenth of a second
  function showProgress() {
    repaint = null;
    if (!reported) return;
    $('bar').max = Math.max(reported[1], 1);
    $('bar').value = reported[0];
    reported = null;
    repaint = setTimeout(showProgress, 100);
  }
  function progress(position, range) {
    reported = [position, range];
    if (repaint === null) showProgress();
  }

  // The transfer behind the progress dialog; resolves to the run's outcome
  // once the worker has ended, and only then does the dialog close.
  async function transfer(operation, input) {
    running = true;
    window.addEventListener('beforeunload', askBeforeLeaving);
    $('start').disabled = true;
    clearTimeout(repaint);
    repaint = null;
    reported = null;
    var bar = $('bar');
    bar.max = 1;
    bar.value = 0;
    $('progress-caption').textContent = session.operations[operation].progress;
    $('cancel').disabled = false;
    $('cancel-status').textContent = '';
    try {
      $('progress').showModal();
      return await session.run(operation, input);
    } finally {
      running = false;
      $('progress').close();
      window.removeEventListener('beforeunload', askBeforeLeaving);
      $('start').disabled = false;
      if (portGone) choose(null);
    }
  }

  async function start() {
    if (busy || !session) return;
    busy = true;
    try {
      clearOutcome();
      var operation = document.querySelector('input[name=operation]:checked').value;
      var input = null;
      if (FILTERS[operation]) {
        input = await pickFile(operation);
        if (!input) return;
        if (!input.bytes) return await message(session.fileText.read, 'error');
      }
      await renewSpentPort();
      var outcome = await transfer(operation, input);
      if (outcome.lost) spent = true;
      // What the link noted (a port without modem lines, a command tried
      // again), for whoever looks at the browser's console.
      (outcome.trace || []).forEach(function (line) { console.info('pelmora: ' + line); });
      $('start').focus();
      if (outcome.stage === 'transfer' && operation === 'download' && outcome.result === 0) {
        var failed = await save(outcome.data);
        if (failed) await message(failed, 'error');
      } else if (outcome.text) {
        await message(outcome.text, outcome.icon, outcome.reason);
      }
    } finally {
      busy = false;
      $('start').focus();
    }
  }

  async function choosePort() {
    var next;
    try {
      next = await navigator.serial.requestPort();
    } catch (e) {
      return;  // the user closed the chooser: the port stays as it was
    }
    choose(next);
  }

  // The three operations' radio buttons, in the main dialog's order.
  function operationButtons(operations) {
    var group = $('operations');
    operations.forEach(function (op, i) {
      var label = document.createElement('label');
      var radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = 'operation';
      radio.value = op.name;
      radio.checked = i === 0;
      label.append(radio, op.label);
      group.append(label);
    });
  }

  async function boot() {
    // Kept for use with no network, once loaded (sw.js). Browsers offer
    // service workers only to the pages they offer Web Serial to.
    if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(function () {});
    modal('progress', function () { return running; });
    modal('save', function () { return saveOpen; });
    modal('message', function () { return messageOpen; });
    document.addEventListener('keydown', onKey, true);
    var serial = 'serial' in navigator;
    if (!serial) {
      // Chromium offers Web Serial only to secure pages (https, localhost):
      // elsewhere it is missing although the browser has it.
      $(window.isSecureContext === false ? 'insecure' : 'no-serial').hidden = false;
      $('port-button').disabled = true;
    }
    session = await PelmoraSession.create(createPelmora);
    var labels = session.labels;
    document.title = labels.caption;
    $('caption').textContent = labels.caption;
    $('message-title').textContent = labels.caption;
    $('port-label').textContent = labels.port;
    operationButtons(labels.operations);
    $('start').textContent = labels.start;
    $('cancel').textContent = labels.cancel;
    $('save-text').textContent = session.operations.download.file;
    $('cancel').onclick = requestCancel;
    session.onProgress = progress;
    $('start').onclick = start;
    if (!serial) return;
    $('port-button').onclick = choosePort;
    navigator.serial.addEventListener('connect', onConnect);
    // A port granted on an earlier visit is there without asking again.
    var granted = await navigator.serial.getPorts();
    if (granted.length) choose(granted[0]);
    $('start').disabled = false;
    $('start').focus();
    document.body.dataset.ready = 'yes';
  }

  boot();
})();
