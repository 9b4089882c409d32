// The page's way into the module: one Start command at a time, from its
// input file to the window's message. The page (app.js) and the node tests
// use this same object, so what the tests drive is what a user drives.
//
// A run:
//   1. the input file (upload, update) goes into the module's file system and
//      through the window's loader, which refuses an oversized model data
//      file or a firmware file without firmware before the port is touched;
//   2. the operation's worker runs on the granted port; the promise resolves
//      once the worker has ended;
//   3. the outcome: the window's message for it (its text and icon), and for
//      a download that succeeded the model data.
(function (root) {
  'use strict';

  var XFER_OK = 0;

  function PelmoraSession(module) {
    this.module = module;
    this.busy = false;
    this.onProgress = null;  // function (position, range)
    var self = this;
    module.onPelmoraProgress = function (position, range) {
      if (self.onProgress) self.onProgress(position, range);
    };
    // The window's texts and the operations' codes, by name
    // (pelmora_labels in pelmora_web.cpp): {caption, port, start, cancel,
    // operations: [{name, code, label, progress, file}], files: {open, read,
    // write, size}}.
    this.labels = JSON.parse(module.ccall('pelmora_labels', 'string', [], []));
    this.operations = {};
    var operations = this.operations;
    this.labels.operations.forEach(function (op) { operations[op.name] = op; });
    // The window's texts for the file steps the page does itself.
    this.fileText = this.labels.files;
  }

  // Makes the module (createPelmora from pelmora.js) and a session on it.
  PelmoraSession.create = function (createPelmora, options) {
    return createPelmora(options || {}).then(function (module) {
      return new PelmoraSession(module);
    });
  };

  // The port the user granted (a SerialPort, or anything shaped like one)
  // and the name the port list shows for it.
  PelmoraSession.prototype.setPort = function (port, name) {
    this.module.pelmoraSetPort(port, name || 'web-serial');
  };

  // The granted port's USB IDs: {vid, pid}, each a number or null.
  PelmoraSession.prototype.portInfo = function () {
    return this.module.pelmoraLink.info();
  };

  // Runs one operation ('download', 'upload' or 'update').
  // input: {name, bytes} for an upload or update. Resolves to
  // {stage: 'file' | 'transfer', result, text, icon, reason, trace, data,
  // lost}; text is '' when the window shows no message (a download that
  // succeeded: the save follows); reason says why a transfer failed ('' where
  // the text says it all); trace is what the link noted (lines); lost says
  // that the line went away.
  PelmoraSession.prototype.run = async function (operation, input) {
    if (!this.operations[operation]) throw new Error('no operation ' + operation);
    var op = this.operations[operation].code;
    var download = this.operations.download.code;
    if (this.busy) throw new Error('an operation is already running');
    this.busy = true;
    try {
      var m = this.module;
      var outcome = 0;
      if (op !== download) {
        var path = '/input';
        m.FS.writeFile(path, input && input.bytes ? input.bytes : new Uint8Array(0));
        outcome = m.ccall('pelmora_load', 'number', ['number', 'string'], [op, path]);
        m.FS.unlink(path);
      } else {
        m.ccall('pelmora_load', 'number', ['number', 'string'], [op, '']);
      }
      if (outcome !== 0) {
        return {stage: 'file', result: outcome,
                text: m.ccall('pelmora_file_text', 'string', ['number'], [outcome]),
                icon: 'error', reason: '', data: null};
      }
      var result = await m.ccall('pelmora_run', 'number', ['number'], [op], {async: true});
      var data = null;
      if (op === download && result === XFER_OK) {
        var at = m.ccall('pelmora_data', 'number', [], []);
        var size = m.ccall('pelmora_data_size', 'number', [], []);
        data = m.HEAPU8.slice(at, at + size);
      }
      return {
        stage: 'transfer',
        result: result,
        text: m.ccall('pelmora_transfer_text', 'string', ['number', 'number'], [op, result]),
        icon: m.ccall('pelmora_transfer_icon', 'string', ['number', 'number'], [op, result]),
        reason: m.ccall('pelmora_transfer_reason', 'string', [], []),
        trace: m.ccall('pelmora_trace', 'string', [], []).split('\n').filter(Boolean),
        data: data,
        // The line went away during the run: the port's object is spent.
        lost: m.pelmoraLink.lost,
      };
    } finally {
      this.busy = false;
    }
  };

  // Sets the running job's cancel flag; its worker ends at its next poll point.
  // Called while the run sleeps in a wait: the export is called as it is,
  // since ccall would take the sleeping run for its own and swallow the run's
  // promise.
  PelmoraSession.prototype.cancel = function () {
    this.module._pelmora_cancel();
  };

  if (typeof module === 'object' && module.exports)
    module.exports = PelmoraSession;
  else
    root.PelmoraSession = PelmoraSession;
})(typeof self !== 'undefined' ? self : this);
