// The page: the window's main dialog in the browser. A port button (the
// browser's own chooser), the three operations, Start; a progress dialog
// whose Cancel sets the job's flag and which closes only when the worker has
// ended; the outcome in a message with the window's texts.
(function () {
  'use strict';

  var $ = function (id) { return document.getElementById(id); };
  var DOWNLOAD = 0;
  var FILTERS = {
    1: '.dat',  // model data, as the window's open dialog suggests
    2: '.mot',  // firmware
  };

  var session = null;
  var running = false;

  function hex4(n) {
    return n.toString(16).toUpperCase().padStart(4, '0');
  }

  function showPort(info) {
    $('port-info').textContent = info.vid !== null && info.pid !== null
        ? 'USB ' + hex4(info.vid) + ':' + hex4(info.pid)
        : 'port granted';
  }

  // A dialog that only the page closes: Escape doesn't.
  function modal(id) {
    var dialog = $(id);
    dialog.addEventListener('cancel', function (event) { event.preventDefault(); });
    return dialog;
  }

  function message(text, icon) {
    return new Promise(function (resolve) {
      var dialog = $('message');
      $('message-text').textContent = text;
      $('message-icon').className = icon;
      $('message-ok').onclick = function () {
        dialog.close();
        resolve();
      };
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

  // The download's data to a file the user picks. The picker needs a
  // fresh click, which the end of a long transfer no longer is: the save
  // dialog's button gives it one. Without the picker the data go out as a
  // download link. Resolves to a message text, or '' for none.
  function save(data) {
    return new Promise(function (resolve) {
      var dialog = $('save');
      $('save-cancel').onclick = function () {
        dialog.close();
        resolve('');
      };
      $('save-ok').onclick = async function () {
        dialog.close();
        var blob = new Blob([data], {type: 'application/octet-stream'});
        if (typeof window.showSaveFilePicker !== 'function') {
          var link = document.createElement('a');
          link.href = URL.createObjectURL(blob);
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
        try {
          var out = await handle.createWritable();
          await out.write(blob);
          await out.close();
          resolve('');
        } catch (e) {
          resolve(session.fileText.write);
        }
      };
      dialog.showModal();
    });
  }

  async function start() {
    if (running || !session) return;
    var operation = Number(document.querySelector('input[name=operation]:checked').value);
    var input = null;
    if (operation !== DOWNLOAD) {
      input = await pickFile(operation);
      if (!input) return;
      if (!input.bytes) return message(session.fileText.read, 'error');
    }
    running = true;
    $('start').disabled = true;
    var bar = $('bar');
    bar.max = 1;
    bar.value = 0;
    $('cancel').disabled = false;
    var outcome;
    try {
      $('progress').showModal();
      outcome = await session.run(operation, input);
    } finally {
      $('progress').close();
      running = false;
      $('start').disabled = false;
    }
    if (outcome.stage === 'transfer' && operation === DOWNLOAD && outcome.result === 0) {
      var failed = await save(outcome.data);
      if (failed) await message(failed, 'error');
      return;
    }
    if (outcome.text) await message(outcome.text, outcome.icon);
  }

  async function choosePort() {
    try {
      var port = await navigator.serial.requestPort();
      session.setPort(port, 'web-serial');
      showPort(session.portInfo());
    } catch (e) {
      // The user closed the chooser: the port stays as it was.
    }
  }

  async function boot() {
    modal('progress');
    modal('save');
    modal('message');
    if (!('serial' in navigator)) {
      $('no-serial').hidden = false;
      $('port-button').disabled = true;
    }
    session = await PelmoraSession.create(createPelmora);
    var labels = session.labels;
    document.title = labels.caption;
    $('caption').textContent = labels.caption;
    $('port-label').textContent = labels.port;
    labels.operations.forEach(function (text, i) { $('op-' + i).textContent = text; });
    $('start').textContent = labels.start;
    $('cancel').textContent = labels.cancel;
    $('cancel').onclick = function () {
      session.cancel();
      $('cancel').disabled = true;
    };
    session.onProgress = function (position, range) {
      $('bar').max = Math.max(range, 1);
      $('bar').value = position;
    };
    $('start').onclick = start;
    if (!('serial' in navigator)) return;
    $('port-button').onclick = choosePort;
    // A port granted on an earlier visit is there without asking again.
    var granted = await navigator.serial.getPorts();
    if (granted.length) {
      session.setPort(granted[0], 'web-serial');
      showPort(session.portInfo());
    }
    $('start').disabled = false;
    document.body.dataset.ready = 'yes';
  }

  boot();
})();
