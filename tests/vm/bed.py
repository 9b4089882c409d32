#!/usr/bin/env python3
"""The host side of the QEMU test bed (scripts/vm-test).

    bed.py data DIR      write the test data: what the guest gets in /data and
                         what the host compares the sim's files with
    bed.py run ...       boot the guest and serve it until it powers off

The guest (tests/vm/init, scenarios/) runs pelmora-cli on a real kernel's
ftdi_sio port, /dev/ttyUSB0, whose far end is QEMU's emulated FT232 on a host
pseudo-terminal, served by pelmora-sim. (The gadgets the guest plugs in
after it have their far ends inside the guest; bed.py only relays their
results.) The guest asks for what only the host
can do with one console line each, "@host REQUEST", and reads one reply line:

    sim ARGS...              (re)start the sim on the adapter's far end  -> ok
    unplug-after FRAME N     pull the cable once the sim has received N
                             frames named FRAME (as its trace names them) -> ok
    replug                   plug the cable back in (if it is out)      -> ok
    unplug                   pull the cable for good                    -> ok
    same-upload NAME         the upload the sim saved equals /data/NAME -> same
    same-image               the image the sim saved equals fw.mot's    -> same
    done                     the scenarios are over

Any other reply is the reason a request failed. The guest reports each check
as a "PASS name (what was measured)" or "FAIL name: faults" line; those are
printed here, the whole console goes to console.log in the work folder, the
sim's command lines and messages to sim.log. Exit status 0 when the guest
finished and nothing failed.

PELMORA_QEMU_WRAPPER runs QEMU under another program, such as
"gdb -q -batch -ex run -ex bt --args" to see where QEMU itself crashes.
"""

import argparse
import contextlib
import json
import os
import queue
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import tempfile
import time
import tty

# The sim holds model data of N bytes as byte i = (i * 7 + 3) & 0xFF.
def model_bytes(size):
    return bytes((i * 7 + 3) & 0xFF for i in range(size))


IMAGE_BASE, IMAGE_END = 0x8000, 0x80000

# Plain transfers are short; the interrupted ones last a few seconds on the
# paced line, so the cable can be pulled well inside them.
SHORT_MODEL = 2048
LONG_MODEL = 16384


def srec_line(kind, address, data=b""):
    width = {"0": 2, "1": 2, "2": 3, "8": 3, "9": 2}[kind]
    body = bytes([width + len(data) + 1]) + address.to_bytes(width, "big") + data
    return "S%s%s%02X\n" % (kind, body.hex().upper(), ~sum(body) & 0xFF)


def write_firmware(mot_path, bin_path, rng):
    """An S-record file with S1 records below 0x10000 and S2 records above,
    ending in S8, plus the raw image pelmora-sim saves when it has received all
    of it: addresses 0x8000..0x7FFFF, 0xFF where the file sets nothing."""
    image = bytearray(b"\xff" * (IMAGE_END - IMAGE_BASE))
    # Whole blocks, a range starting and ending inside blocks, the update
    # header's bytes at 0x8800, and the image's last block.
    ranges = [(0x8000, 0x9000), (0x0C3F0, 0x10410), (0x20000, 0x2C000), (0x7FF80, 0x80000)]
    lines = [srec_line("0", 0, b"pelmora vm bed")]
    for start, end in ranges:
        data = bytes(rng.randrange(256) for _ in range(end - start))
        image[start - IMAGE_BASE:end - IMAGE_BASE] = data
        for at in range(start, end, 32):
            chunk = data[at - start:at - start + 32]
            lines.append(srec_line("1" if at + len(chunk) <= 0x10000 else "2", at, chunk))
    lines.append(srec_line("8", 0x8000))
    with open(mot_path, "w") as f:
        f.writelines(lines)
    with open(bin_path, "wb") as f:
        f.write(image)


def write_data(folder):
    """guest/ goes into the guest's /data; fw.bin stays on the host."""
    rng = random.Random(20240611)
    guest = os.path.join(folder, "guest")
    os.makedirs(guest, exist_ok=True)
    files = {
        "model.dat": model_bytes(SHORT_MODEL),  # a download of a SHORT_MODEL sim
        "upload.dat": bytes(rng.randrange(256) for _ in range(SHORT_MODEL)),
        "long.dat": bytes(rng.randrange(256) for _ in range(LONG_MODEL)),
    }
    for name, data in files.items():
        with open(os.path.join(guest, name), "wb") as f:
            f.write(data)
    write_firmware(os.path.join(guest, "fw.mot"), os.path.join(folder, "fw.bin"), rng)


class Monitor:
    """QEMU's machine protocol (QMP) on a Unix socket: one command at a time."""

    def __init__(self, path):
        for _ in range(100):
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                time.sleep(0.1)
        else:
            raise RuntimeError("no QEMU monitor at " + path)
        self.lock = threading.Lock()
        self.file = self.sock.makefile("rb")
        self.events = []
        self.file.readline()  # the greeting
        self.command("qmp_capabilities")

    def _next(self):
        line = self.file.readline()
        if not line:
            raise RuntimeError("the QEMU monitor closed")
        return json.loads(line)

    def _run(self, name, arguments):
        with self.lock:
            self.sock.sendall(json.dumps({"execute": name, "arguments": arguments}).encode())
            while True:
                answer = self._next()
                if "event" in answer:
                    self.events.append(answer)
                    continue
                return answer

    def command(self, name, **arguments):
        """Runs a command; its error's text, or None."""
        answer = self._run(name, arguments)
        return answer["error"]["desc"] if "error" in answer else None

    def query(self, name):
        answer = self._run(name, {})
        if "error" in answer:
            raise RuntimeError("%s: %s" % (name, answer["error"]["desc"]))
        return answer["return"]

    def wait_event(self, name, timeout):
        """Waits for an event, returning whether it came."""
        end = time.monotonic() + timeout
        with self.lock:
            while not any(e["event"] == name for e in self.events):
                self.sock.settimeout(max(0.01, end - time.monotonic()))
                try:
                    self.events.append(self._next())
                except (socket.timeout, TimeoutError):
                    return False
                finally:
                    self.sock.settimeout(None)
            self.events = [e for e in self.events if e["event"] != name]
            return True


class Cable:
    """The adapter's USB connection: pulled and plugged through the monitor."""

    DEVICE = {"driver": "usb-serial", "chardev": "c0", "id": "ser0"}

    def __init__(self, monitor, sim):
        self.monitor, self.sim = monitor, sim
        self.plugged = True
        self.watch = None
        self.stop = threading.Event()

    def unplug(self):
        # QEMU 7.2 can hand bytes from the far end to an adapter that is being
        # deleted and crash (usb_wakeup on a device without a bus). So the
        # sim is held while the cable is pulled, after QEMU has taken in
        # what the sim already wrote; a held sim is a TX that went quiet.
        with self.sim.held():
            time.sleep(0.05)
            error = self.monitor.command("device_del", id="ser0")
            if error:
                raise RuntimeError("device_del: " + error)
            # Gone from QEMU before it may be added again under the same id.
            if not self.monitor.wait_event("DEVICE_DELETED", 5):
                raise RuntimeError("device_del: no DEVICE_DELETED within 5 s")
        self.plugged = False

    def replug(self):
        self.disarm()
        if self.plugged:
            return
        error = self.monitor.command("device_add", **self.DEVICE)
        if error:
            raise RuntimeError("device_add: " + error)
        self.plugged = True
        # The sim keeps serving the same far end: the character device
        # outlives the adapter plugged into it.
        now = [c["filename"] for c in self.monitor.query("query-chardev") if c["label"] == "c0"]
        if now != ["pty:" + self.sim.port]:
            raise RuntimeError("the adapter's far end moved from %s to %s" % (self.sim.port, now))

    def unplug_after(self, trace, frame, count):
        """Pulls the cable once the trace holds `count` lines for `frame`."""
        self.disarm()
        self.stop.clear()
        self.watch = threading.Thread(target=self._watch, args=(trace, frame, count), daemon=True)
        self.watch.start()

    def disarm(self):
        if self.watch:
            self.stop.set()
            self.watch.join()
            self.watch = None

    def _watch(self, trace, frame, count):
        seen, offset, rest = 0, 0, b""
        prefix = frame.encode() + b" "
        while not self.stop.is_set():
            try:
                with open(trace, "rb") as f:
                    f.seek(offset)
                    piece = f.read()
            except FileNotFoundError:
                piece = b""
            offset += len(piece)
            lines = (rest + piece).split(b"\n")
            rest = lines.pop()
            seen += sum(1 for l in lines if l.startswith(prefix))
            if seen >= count:
                try:
                    self.unplug()
                except Exception as e:  # shows in the guest as a cable never pulled
                    print("bed: " + str(e), file=sys.stderr)
                return
            time.sleep(0.002)


class Sim:
    """pelmora-sim on the adapter's far end, restarted for each request."""

    def __init__(self, program, port, work):
        self.program, self.port, self.work = program, port, work
        self.trace = os.path.join(work, "trace")
        self.upload = os.path.join(work, "saved-upload.dat")
        self.image = os.path.join(work, "saved-image.bin")
        self.proc = None

    def start(self, args):
        self.stop()
        for path in (self.trace, self.upload, self.image):
            if os.path.exists(path):
                os.unlink(path)
        cmd = [self.program, "--port", self.port, "--trace", self.trace,
               "--save-upload", self.upload, "--save-image", self.image] + args
        with open(os.path.join(self.work, "sim.log"), "a") as log:
            log.write("$ " + " ".join(cmd) + "\n")
            log.flush()
            self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=log)
        # Its first line, the port's name, says it is serving.
        if not self.proc.stdout.readline():
            self.proc.wait()
            raise RuntimeError("pelmora-sim did not start (see sim.log)")

    @contextlib.contextmanager
    def held(self):
        """Stopped (SIGSTOP) for the time of the block."""
        proc = self.proc
        if proc:
            proc.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            if proc:
                proc.send_signal(signal.SIGCONT)

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
            self.proc = None


def same_file(saved, expected):
    try:
        with open(saved, "rb") as f:
            got = f.read()
    except FileNotFoundError:
        return "the sim saved nothing"
    with open(expected, "rb") as f:
        want = f.read()
    if got == want:
        return "same"
    if len(got) != len(want):
        return "differs: %d bytes saved, %d expected" % (len(got), len(want))
    first = next(i for i in range(len(got)) if got[i] != want[i])
    return "differs: first at byte %d (0x%02X, expected 0x%02X)" % (first, got[first], want[first])


def run(args):
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    # A socket's path must be short; a build folder's may not be.
    sockets = tempfile.TemporaryDirectory(prefix="pelmora-vm-")
    monitor_path = os.path.join(sockets.name, "qmp")
    # The guest's console is QEMU's standard input and output; the adapter's
    # far end a host pseudo-terminal (character device c0).
    qemu = subprocess.Popen(
        os.environ.get("PELMORA_QEMU_WRAPPER", "").split() + [
            "qemu-system-x86_64", "-m", "512", "-nographic", "-no-reboot",
            "-kernel", args.kernel, "-initrd", args.initrd,
            "-append", "console=ttyS0 quiet panic=-1",
            "-device", "qemu-xhci",
            "-chardev", "pty,id=c0",
            "-device", "%(driver)s,chardev=%(chardev)s,id=%(id)s" % Cable.DEVICE,
            "-qmp", "unix:%s,server,nowait" % monitor_path],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = queue.Queue()

    def reader():
        for raw in qemu.stdout:
            lines.put(raw.decode(errors="replace").rstrip("\r\n").replace("\r", ""))
        lines.put(None)

    threading.Thread(target=reader, daemon=True).start()
    log = open(os.path.join(work, "console.log"), "w")
    deadline = time.monotonic() + args.timeout
    failed, passed, finished = [], 0, False
    sim = cable = holder = None

    def reply(text):
        qemu.stdin.write(text.encode() + b"\n")
        qemu.stdin.flush()

    def handle(request):
        words = request.split()
        if words[0] == "sim":
            cable.disarm()
            sim.start(words[1:])
            return "ok"
        if words[0] == "unplug-after":
            cable.unplug_after(sim.trace, words[1], int(words[2]))
            return "ok"
        if words[0] == "replug":
            cable.replug()
            return "ok"
        if words[0] == "unplug":
            cable.disarm()
            if cable.plugged:
                cable.unplug()
            return "ok"
        if words[0] == "same-upload":
            return same_file(sim.upload, os.path.join(args.data, "guest", words[1]))
        if words[0] == "same-image":
            return same_file(sim.image, os.path.join(args.data, "fw.bin"))
        return "unknown request " + words[0]

    try:
        while True:
            try:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                failed.append("bed: no end within %d s" % args.timeout)
                break
            if line is None:
                break
            log.write(line + "\n")
            log.flush()
            m = re.search(r"char device redirected to (/dev/pts/\d+) \(label c0\)", line)
            if m:
                # QEMU attaches the adapter only while someone holds its far
                # end open; this keeps it open between sims, so restarting the
                # sim is no unplug. Raw, so nothing is echoed to the guest.
                holder = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
                tty.setraw(holder)
                sim = Sim(args.sim, m.group(1), work)
                cable = Cable(Monitor(monitor_path), sim)
                continue
            m = re.match(r"(PASS|FAIL) (.*)", line)
            if m:
                print(line, flush=True)
                if m.group(1) == "PASS":
                    passed += 1
                else:
                    failed.append(m.group(2))
                continue
            m = re.match(r"@host (.*)", line)
            if m:
                if m.group(1) == "done":
                    finished = True
                    continue
                try:
                    answer = handle(m.group(1))
                except Exception as e:  # the guest reports it as its check's failure
                    answer = "bed error: %s" % e
                reply(answer)
    finally:
        if cable:
            cable.disarm()
        if sim:
            sim.stop()
        try:
            qemu.wait(timeout=10 if finished else 0.1)
        except subprocess.TimeoutExpired:
            qemu.kill()
            qemu.wait()
        if holder is not None:
            os.close(holder)
        log.close()
        sockets.cleanup()
    if not finished:
        failed.append("bed: the guest stopped before its last scenario")
        print("FAIL bed: the guest did not finish (QEMU's exit status %s); the console's end (%s):"
              % (qemu.returncode, log.name))
        with open(log.name) as f:
            for l in f.readlines()[-30:]:
                print("  | " + l.rstrip())
    print("bed: %d passed, %d failed" % (passed, len(failed)))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="what", required=True)
    d = sub.add_parser("data")
    d.add_argument("folder")
    r = sub.add_parser("run")
    r.add_argument("--kernel", required=True)
    r.add_argument("--initrd", required=True)
    r.add_argument("--sim", required=True)
    r.add_argument("--data", required=True, help="the folder `bed.py data` wrote")
    r.add_argument("--work", required=True, help="for the logs and the sim's files")
    r.add_argument("--timeout", type=int, default=600)
    args = parser.parse_args()
    if args.what == "data":
        write_data(args.folder)
        return 0
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
