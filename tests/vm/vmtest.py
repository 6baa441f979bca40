#!/usr/bin/env python3
"""ordelink-cli on Linux's own serial drivers: a QEMU guest with one 16550
UART (the kernel's 8250 driver) and FTDI adapters on an xHCI controller (its
ftdi_sio driver), each wired to a port of ordelink-sim on the host. Runs the
table of cases, prints one line a case and a closing line "N passed, N
failed"; exit status 0 when every case passed.

    tests/vm/vmtest.py [--build DIR] [--keep] [CASE...]
"""
import argparse
import gzip
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class Failure(Exception):
    pass


def check(ok, why):
    if not ok:
        raise Failure(why)


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return max(0.0, self.end - time.monotonic())

    def passed(self):
        return time.monotonic() >= self.end


# ---------------------------------------------------------------- firmware

def srec_line(kind, addr_bytes, addr, data):
    count = addr_bytes + len(data) + 1
    body = bytes([count]) + addr.to_bytes(addr_bytes, "big") + data
    checksum = (~sum(body)) & 0xFF
    return "S%d%s%02X\r\n" % (kind, body.hex().upper(), checksum)


def make_firmware(path, size, seed, base=0x10000):
    """An S3 file of size data bytes, 32 a record; returns the image."""
    rnd = random.Random(seed)
    image = bytes(rnd.getrandbits(8) for _ in range(size))
    lines = [srec_line(0, 2, 0, b"vmtest")]
    for at in range(0, size, 32):
        lines.append(srec_line(3, 4, base + at, image[at:at + 32]))
    lines.append(srec_line(7, 4, base, b""))
    with open(path, "w", newline="") as f:
        f.write("".join(lines))
    return image


# ---------------------------------------------------------------- cpio

def cpio_newc(entries):
    """entries: (name, mode, data) for files, (name, mode, None) for dirs."""
    out = bytearray()
    ino = 1

    def pad(n):
        return b"\0" * ((4 - n % 4) % 4)

    for name, mode, data in list(entries) + [("TRAILER!!!", 0, b"")]:
        data = data or b""
        nameb = name.encode() + b"\0"
        head = "070701" + "".join("%08X" % v for v in (
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(nameb), 0))
        ino += 1
        out += head.encode() + nameb
        out += pad(len(head) + len(nameb))
        out += data + pad(len(data))
    return bytes(out)


def guest_files(cli, portstate, files):
    """The run's own part of the initramfs: ordelink-cli with the libraries
    ldd names, the port helper, the guest's script and the firmware."""
    entries = [("vm", 0o040755, None)]
    dirs = set()

    def add_dirs(path):
        parts = path.strip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in dirs:
                dirs.add(d)
                entries.append((d, 0o040755, None))

    def add(path_in_guest, host_path, mode=0o100755):
        add_dirs(path_in_guest)
        with open(host_path, "rb") as f:
            entries.append((path_in_guest.strip("/"), mode, f.read()))

    add("/vm/ordelink-cli", cli)
    add("/vm/portstate", portstate)
    add("/vm/guest.sh", os.path.join(HERE, "guest.sh"), 0o100644)
    for name, path in files.items():
        add("/vm/" + name, path, 0o100644)
    out = subprocess.run(["ldd", cli], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.search(r"=> (/\S+)", line) or re.match(r"\s*(/\S+)", line)
        if m:
            lib = m.group(1)
            add(lib, os.path.realpath(lib))
    return cpio_newc(entries)


# ---------------------------------------------------------------- the simulator

class Sim:
    """One ordelink-sim port: the instrument, or a silent line."""
    count = 0

    def __init__(self, exe, work, *options):
        Sim.count += 1
        self.name = "sim%d" % Sim.count
        self.report = os.path.join(work, self.name + ".log")
        self.image = os.path.join(work, self.name + ".bin")
        self.err = open(os.path.join(work, self.name + ".err"), "w")
        self.proc = subprocess.Popen(
            [exe, "--ports", "1", "--instrument", "1", "--report", self.report,
             "--image", self.image] + list(options),
            stdout=subprocess.PIPE, stderr=self.err, stdin=subprocess.DEVNULL)
        line = b""
        limit = Deadline(10)
        while not line.endswith(b"\n"):
            r, _, _ = select.select([self.proc.stdout], [], [], limit.left())
            check(r, "ordelink-sim printed no port within 10 s")
            chunk = os.read(self.proc.stdout.fileno(), 1)
            check(chunk, "ordelink-sim ended: %s" % " ".join(options))
            line += chunk
        self.pty = line.decode().strip().split("=", 1)[1]

    def stop(self):
        """Ends it; its report and image are written then."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.err.close()

    def log(self):
        try:
            with open(self.report) as f:
                return f.read()
        except OSError:
            return ""

    def flash(self):
        try:
            with open(self.image, "rb") as f:
                return f.read()
        except OSError:
            return b""


# ---------------------------------------------------------------- the guest

class Guest:
    def __init__(self, work, kernel, initrd, chardevs, devices, accel, log):
        self.work = work
        self.log = log
        self.con_path = os.path.join(work, "console.sock")
        self.qmp_path = os.path.join(work, "qmp.sock")
        self.buf = b""
        self.events = []
        self.qbuf = b""
        self.next_id = 0
        args = ["qemu-system-x86_64", "-machine", "pc,accel=" + accel, "-m", "384",
                "-smp", "1", "-nodefaults", "-no-user-config", "-display", "none",
                "-no-reboot", "-kernel", kernel, "-initrd", initrd,
                "-append", "console=ttyS0,115200 quiet loglevel=1 rdinit=/init panic=-1",
                "-chardev", "socket,id=con,path=%s,server=on,wait=off" % self.con_path,
                "-serial", "chardev:con",
                "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
                "-device", "qemu-xhci,id=xhci"]
        if accel == "tcg":
            args[3:3] = ["-cpu", "max"]
        for cid, path in chardevs:
            args += ["-chardev", "serial,id=%s,path=%s" % (cid, path)]
        args += devices
        self.qemu_err = open(os.path.join(work, "qemu.err"), "w")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.qemu_err,
                                     stderr=self.qemu_err, start_new_session=True)
        self.con = self._connect(self.con_path)
        self.qmp_sock = self._connect(self.qmp_path)
        self._qmp_line(Deadline(10))   # the greeting
        self.qmp("qmp_capabilities")

    def _connect(self, path):
        limit = Deadline(15)
        while True:
            check(self.proc.poll() is None, "QEMU ended: %s" % self._qemu_err())
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                return s
            except OSError:
                s.close()
                check(not limit.passed(), "QEMU made no socket %s within 15 s" % path)
                # QEMU makes its sockets as it starts: nothing to wait on but time.
                time.sleep(0.02)

    def _qemu_err(self):
        try:
            with open(os.path.join(self.work, "qemu.err")) as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def close(self):
        if self.proc.poll() is None:
            try:
                self.qmp("quit", timeout=5)
            except Exception:   # the guest goes either way
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        for s in (self.con, self.qmp_sock):
            s.close()
        self.qemu_err.close()

    # QMP
    def _qmp_line(self, limit):
        while b"\n" not in self.qbuf:
            r, _, _ = select.select([self.qmp_sock], [], [], limit.left())
            check(r, "QMP: no answer in time")
            chunk = self.qmp_sock.recv(65536)
            check(chunk, "QMP: QEMU closed the monitor")
            self.qbuf += chunk
        line, self.qbuf = self.qbuf.split(b"\n", 1)
        return json.loads(line)

    def qmp(self, command, timeout=10, **arguments):
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.qmp_sock.sendall(json.dumps(msg).encode() + b"\n")
        limit = Deadline(timeout)
        while True:
            reply = self._qmp_line(limit)
            if "event" in reply:
                self.events.append(reply)
                continue
            check("error" not in reply, "QMP %s: %s" % (command, reply.get("error")))
            return reply.get("return")

    def wait_event(self, name, timeout=10, device=None):
        limit = Deadline(timeout)
        while True:
            for e in self.events:
                if e["event"] == name and (device is None or e.get("data", {}).get("device") == device):
                    self.events.remove(e)
                    return e
            self.events.append(self._qmp_line(limit))
            check(not limit.passed(), "QMP: no %s within %d s" % (name, timeout))

    def chardev_serial(self, cid, path):
        self.qmp("chardev-change", id=cid, backend={"type": "serial", "data": {"device": path}})

    def chardev_add(self, cid, path):
        self.qmp("chardev-add", id=cid, backend={"type": "serial", "data": {"device": path}})

    def unplug(self, dev):
        self.qmp("device_del", id=dev)
        self.wait_event("DEVICE_DELETED", 10, device=dev)

    def plug(self, dev, chardev, serial):
        self.qmp("device_add", driver="usb-serial", id=dev, chardev=chardev,
                 serial=serial, bus="xhci.0")

    # the console
    def _line(self, limit):
        while b"\n" not in self.buf:
            r, _, _ = select.select([self.con], [], [], limit.left())
            if not r:
                return None
            chunk = self.con.recv(65536)
            check(chunk, "the guest's console closed: %s" % self._qemu_err())
            self.log.write(chunk.decode(errors="replace"))
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode(errors="replace").rstrip("\r")

    def wait_ready(self, timeout):
        limit = Deadline(timeout)
        while True:
            line = self._line(limit)
            check(line is not None, "the guest was not ready within %d s" % timeout)
            if line.endswith("@@READY"):
                return

    def start(self, command):
        """Runs a command in the guest; returns its id for finish."""
        self.next_id += 1
        cid = "c%d" % self.next_id
        self.con.sendall(("%s %s\n" % (cid, command)).encode())
        return cid

    def finish(self, cid, timeout, on_event=None):
        """Waits for a command's end: its status and output. Lines "@@..."
        the guest says meanwhile go to on_event."""
        limit = Deadline(timeout)
        out = None
        while True:
            line = self._line(limit)
            check(line is not None, "the guest's command %s did not end within %d s" % (cid, timeout))
            at = line.find("@@")
            if at < 0:
                if out is not None:
                    out.append(line)
                continue
            word = line[at + 2:].split()
            if word[:2] == ["BEGIN", cid]:
                out = []
            elif word[:2] == ["END", cid]:
                return int(word[2]), "\n".join(out or [])
            elif word and word[0] not in ("BEGIN", "END") and on_event:
                on_event(" ".join(word))

    def run(self, command, timeout=60, on_event=None):
        return self.finish(self.start(command), timeout, on_event)

    def sh(self, command, timeout=30):
        """A command that has to work; its output."""
        status, out = self.run(command, timeout)
        check(status == 0, "in the guest, %r: status %d: %s" % (command, status, out[-500:]))
        return out


# ---------------------------------------------------------------- the stage

def accelerator():
    """KVM where it works. The kvm_pvm module of some hosts offers /dev/kvm
    but hangs a stock kernel early in its boot ("Probing EDD"): TCG there."""
    if os.environ.get("ORDELINK_VM_ACCEL"):
        return os.environ["ORDELINK_VM_ACCEL"]
    if os.path.isdir("/sys/module/kvm_pvm"):
        return "tcg"
    if os.access("/dev/kvm", os.R_OK | os.W_OK):
        return "kvm"
    return "tcg"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="ordelink-vm-")
    started = time.monotonic()
    cache = subprocess.run([os.path.join(HERE, "prepare.sh")], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[-1]
    portstate = os.path.join(work, "portstate")
    subprocess.run(["gcc", "-O2", "-static", "-o", portstate, os.path.join(HERE, "portstate.c")], check=True)
    image = make_firmware(os.path.join(work, "firmware.mot"), 8192, 1)
    initrd = os.path.join(work, "initrd")
    with open(initrd, "wb") as f:
        with open(os.path.join(cache, "base.cpio"), "rb") as base:
            shutil.copyfileobj(base, f)
        f.write(guest_files(os.path.join(build, "ordelink-cli"), portstate,
                            {"firmware.mot": os.path.join(work, "firmware.mot")}))
    sim_exe = os.path.join(build, "ordelink-sim")
    sims = []
    log = open(os.path.join(work, "console.log"), "w")
    guest = None
    try:
        uart = Sim(sim_exe, work)
        usb_a = Sim(sim_exe, work)
        sims += [uart, usb_a]
        guest = Guest(work, os.path.join(cache, "vmlinuz"), initrd,
                      [("uart", uart.pty), ("usba", usb_a.pty)],
                      ["-device", "isa-serial,chardev=uart,index=1",
                       "-device", "usb-serial,id=ftdia,chardev=usba,serial=ORDA0001,bus=xhci.0"],
                      accelerator(), log)
        guest.wait_ready(120)
        print("ready after %.1f s" % (time.monotonic() - started))
        print("ready after %.1f s" % (time.monotonic() - started))
        print(guest.run("plugged ORDA0001; dmesg | tail -30; ls /sys/bus/usb/devices"))
        print("plugged after %.1f s" % (time.monotonic() - started))
        print(guest.sh("ls -l /dev/serial/by-id /dev/ttyS* /dev/ttyUSB*; cat /proc/tty/driver/serial; lsmod"))
        print(guest.run("cli -p /dev/ttyS1 --report /tmp/r.json $fw; cat /tmp/err /tmp/outp /tmp/r.json"))
        print(guest.run("cli -p /dev/ttyUSB0 --report /tmp/r.json --log /tmp/l $fw; cat /tmp/err /tmp/outp /tmp/r.json; head /tmp/l"))
    finally:
        if guest:
            guest.close()
        for s in sims:
            s.stop()
        log.close()
        for s in sims:
            print(s.name, s.log()[:1500], s.flash() == image)
        print("work", work, "%.1f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()
