// A bed for the page on Chromium's own Web Serial, with no serial hardware:
// pelmora-sim's pseudo-terminal is bind-mounted over a serial port's device
// node, so Chromium lists the port from sysfs as the UART it is and opens
// the sim's terminal. Everything it changes is inside this process's
// private mount namespace (in-namespaces starts the suite in one, with a
// network namespace of its own): the host's /dev, /run and /etc stay as
// they were. The node is covered by an empty file before anything else, so
// the real port (on a VM, its console) is never reached.
//
// Chromium learns of the port from three places, each set up here:
//   - /proc/tty/drivers and sysfs: a tty whose major and minor fall in a
//     driver of type "serial" is a serial port (no udevd needed);
//   - /run/udev/data/c<major>:<minor>, udev's record of the device, for its
//     USB IDs and serial number (an overlay on /run makes it writable);
//   - the SerialAllowAllPortsForUrls policy in /etc/chromium, which grants
//     the test's origin every port, so getPorts() lists it without the
//     chooser (which headless Chromium never shows).
// An unplug and a plug-in are udev's netlink messages (uevent.py), which
// only this network namespace hears.
'use strict';

const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// What udev's record and the plug-in message say of the stand-in adapter.
const ADAPTER = {vendor: 0x0403, product: 0x6001, serial: 'PELMORA-BED-1'};

function hex4(n) {
  return n.toString(16).padStart(4, '0');
}

function mount(...args) {
  execFileSync('mount', args);
}

// The first serial port this machine has a node for: {node, major, minor,
// devpath}, or null.
function findSerialNode() {
  let drivers;
  try {
    drivers = fs.readFileSync('/proc/tty/drivers', 'utf8');
  } catch (e) {
    return null;
  }
  const ranges = [];
  for (const line of drivers.split('\n')) {
    const f = line.trim().split(/\s+/);
    if (f.length < 5 || f[f.length - 1] !== 'serial') continue;
    const [from, to] = f[3].split('-').map(Number);
    ranges.push({major: Number(f[2]), from, to: to === undefined ? from : to});
  }
  let ttys = [];
  try {
    ttys = fs.readdirSync('/sys/class/tty').sort();
  } catch (e) {
    return null;
  }
  for (const name of ttys) {
    let uevent;
    try {
      uevent = fs.readFileSync(`/sys/class/tty/${name}/uevent`, 'utf8');
    } catch (e) {
      continue;
    }
    const field = (key) => (uevent.match(new RegExp(`^${key}=(.*)$`, 'm')) || [])[1];
    const major = Number(field('MAJOR'));
    const minor = Number(field('MINOR'));
    if (!ranges.some((r) => r.major === major && minor >= r.from && minor <= r.to)) continue;
    const node = `/dev/${field('DEVNAME') || name}`;
    let stat;
    try {
      stat = fs.statSync(node);
    } catch (e) {
      continue;
    }
    if (!stat.isCharacterDevice()) continue;
    const devpath = fs.realpathSync(`/sys/class/tty/${name}`).replace(/^\/sys/, '');
    return {node, major, minor, devpath};
  }
  return null;
}

function namespaceOf(kind) {
  try {
    return fs.readlinkSync(`/proc/self/ns/${kind}`);
  } catch (e) {
    return null;
  }
}

// Why the bed can't be made here, or '' when it can.
function bedProblem() {
  if (!findSerialNode()) {
    return 'no serial device node to bind over: no tty of a driver of type "serial" in ' +
           '/proc/tty/drivers has a character device in /dev';
  }
  // Never mount over the host's own nodes: only inside namespaces that
  // in-namespaces made, other than the ones it was started in.
  const host = (process.env.PELMORA_HOST_NAMESPACES || '').split(' ');
  const mine = [namespaceOf('mnt'), namespaceOf('net')];
  if (host.length !== 2 || !mine[0] || !mine[1] || mine[0] === host[0] || mine[1] === host[1]) {
    return 'not in private mount and network namespaces (tests/web/in-namespaces makes them ' +
           'where unshare is allowed: as root, or with user namespaces)';
  }
  if (!fs.existsSync('/etc/chromium')) return 'no /etc/chromium for the policy';
  return '';
}

// Makes the bed; returns {port, plug(pty), unplug(), event(action), close()}.
// origin: the site's origin, which the policy grants every port.
function makeBed(origin) {
  const port = findSerialNode();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-bed-'));
  mount('-t', 'tmpfs', 'pelmora-bed', scratch);
  // The node is covered at once; the real port is never opened.
  const empty = path.join(scratch, 'empty');
  fs.writeFileSync(empty, '');
  mount('--bind', empty, port.node);
  // /run writable through an overlay, for udev's record of the device.
  for (const d of ['run-upper', 'run-work']) fs.mkdirSync(path.join(scratch, d));
  mount('-t', 'overlay', 'pelmora-bed-run', '-o',
        `lowerdir=/run,upperdir=${scratch}/run-upper,workdir=${scratch}/run-work`, '/run');
  fs.mkdirSync('/run/udev/data', {recursive: true});
  fs.writeFileSync(`/run/udev/data/c${port.major}:${port.minor}`, [
    'I:1', 'E:ID_BUS=usb', `E:ID_VENDOR_ID=${hex4(ADAPTER.vendor)}`,
    `E:ID_MODEL_ID=${hex4(ADAPTER.product)}`, 'E:ID_VENDOR_ENC=pelmora', 'E:ID_MODEL_ENC=bed',
    `E:ID_SERIAL_SHORT=${ADAPTER.serial}`, 'V:1', ''].join('\n'));
  // A copy of /etc/chromium with the policy, over the real one.
  const etc = path.join(scratch, 'etc-chromium');
  execFileSync('cp', ['-a', '/etc/chromium', etc]);
  fs.mkdirSync(path.join(etc, 'policies', 'managed'), {recursive: true});
  fs.writeFileSync(path.join(etc, 'policies', 'managed', 'pelmora-bed.json'),
                   JSON.stringify({SerialAllowAllPortsForUrls: [origin]}));
  mount('--bind', etc, '/etc/chromium');

  let plugged = false;
  const bed = {
    port,
    // The sim's terminal over the node (the previous one's let go first:
    // mounts stack).
    plug(pty) {
      bed.unplug();
      mount('--bind', pty, port.node);
      plugged = true;
    },
    unplug() {
      if (plugged) execFileSync('umount', [port.node]);
      plugged = false;
    },
    // udev's message for the port: 'remove' or 'add'.
    event(action) {
      execFileSync('python3', [path.join(__dirname, 'uevent.py'), action, port.devpath,
                               port.node, String(port.major), String(port.minor),
                               hex4(ADAPTER.vendor), hex4(ADAPTER.product), ADAPTER.serial]);
    },
    close() {
      bed.unplug();
      for (const target of ['/etc/chromium', '/run', port.node, scratch]) {
        try {
          execFileSync('umount', [target]);
        } catch (e) {
        }
      }
    },
  };
  return bed;
}

module.exports = {ADAPTER, bedProblem, makeBed};
