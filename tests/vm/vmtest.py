#!/usr/bin/env python3
"""ordelink-cli on Linux's own serial drivers: a QEMU guest with one 16550
UART (the kernel's 8250 driver) and FTDI adapters on an xHCI controller (its
ftdi_sio driver), each wired to a port of ordelink-sim on the host. Runs the
table of cases, prints one line a case and a closing line "N passed, N
failed"; exit status 0 when every case passed.

    tests/vm/vmtest.py [--build DIR] [--keep] [--limit SECONDS] [CASE...]
"""
import argparse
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


def die_with_parent():
    """For a child process: killed when this program ends, however it ends."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)   # PR_SET_PDEATHSIG


class Ended(Exception):
    pass


def on_signal(number, _frame):
    raise Ended("ended by signal %d (the run's limit is SIGALRM)" % number)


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
            stdout=subprocess.PIPE, stderr=self.err, stdin=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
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

    def switch_on(self):
        """An instrument started with --power-on-signal is switched on."""
        self.proc.send_signal(signal.SIGUSR2)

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
        self.open_outputs = {}
        self.results = {}
        self.said = []
        self.events = []
        self.qbuf = b""
        self.next_id = 0
        args = ["qemu-system-x86_64", "-machine", "pc,accel=" + accel, "-m", "384",
                "-smp", "2", "-nodefaults", "-no-user-config", "-display", "none",
                "-no-reboot", "-kernel", kernel, "-initrd", initrd,
                "-append", "console=ttyS0,115200 quiet loglevel=1 rdinit=/init panic=-1",
                "-chardev", "socket,id=con,path=%s" % self.con_path,
                "-serial", "chardev:con",
                "-chardev", "socket,id=qmp,path=%s" % self.qmp_path,
                "-mon", "chardev=qmp,mode=control",
                "-device", "qemu-xhci,id=xhci"]
        if accel == "tcg":
            args[3:3] = ["-cpu", "max"]
        for cid, path in chardevs:
            args += ["-chardev", "serial,id=%s,path=%s" % (cid, path)]
        args += devices
        con = self._listen(self.con_path)
        qmp = self._listen(self.qmp_path)
        self.qemu_err = open(os.path.join(work, "qemu.err"), "w")
        # A group of its own, but no session: a session's leader would take
        # the first pseudo-terminal it opens as its controlling terminal, and
        # the hangup when an instrument ends would end QEMU.
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.qemu_err,
                                     stderr=self.qemu_err, process_group=0,
                                     preexec_fn=die_with_parent)
        self.con = self._accept(con, "console")
        self.qmp_sock = self._accept(qmp, "monitor")
        self._qmp_line(Deadline(10))   # the greeting
        self.qmp("qmp_capabilities")

    @staticmethod
    def _listen(path):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        s.listen(1)
        return s

    def _accept(self, listener, what):
        """QEMU connects to our sockets as it starts."""
        limit = Deadline(15)
        while True:
            r, _, _ = select.select([listener], [], [], min(0.5, limit.left()))
            if r:
                conn, _ = listener.accept()
                listener.close()
                return conn
            check(self.proc.poll() is None, "QEMU ended: %s" % self._qemu_err())
            check(not limit.passed(), "QEMU did not connect its %s within 15 s" % what)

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
                 serial=serial, bus="xhci.0", **{"always-plugged": True})

    # the console
    def _pump(self, limit):
        """Takes one line from the console: a command's output and end go to
        results, what a command says meanwhile to said. False at the limit."""
        while b"\n" not in self.buf:
            r, _, _ = select.select([self.con], [], [], limit.left())
            if not r:
                return False
            chunk = self.con.recv(65536)
            check(chunk, "the guest's console closed: %s" % self._qemu_err())
            self.log.write(chunk.decode(errors="replace"))
            self.buf += chunk
        raw, self.buf = self.buf.split(b"\n", 1)
        line = raw.decode(errors="replace").rstrip("\r")
        at = line.find("@@")
        if at < 0:
            for out in self.open_outputs.values():
                out.append(line)
            return True
        word = line[at + 2:].split()
        if word[:1] == ["BEGIN"] and len(word) == 2:
            self.open_outputs[word[1]] = []
        elif word[:1] == ["END"] and len(word) == 3:
            out = self.open_outputs.pop(word[1], [])
            self.results[word[1]] = (int(word[2]), "\n".join(out))
        elif word:
            self.said.append(" ".join(word))
        return True

    def wait_ready(self, timeout):
        limit = Deadline(timeout)
        while "READY" not in self.said:
            check(self._pump(limit), "the guest was not ready within %d s" % timeout)
        self.said.remove("READY")

    def start(self, command):
        """Runs a command in the guest; returns its id for finish."""
        self.next_id += 1
        cid = "c%d" % self.next_id
        self.con.sendall(("%s %s\n" % (cid, command)).encode())
        return cid

    def finish(self, cid, timeout):
        """Waits for a command's end: its status and output."""
        limit = Deadline(timeout)
        while cid not in self.results:
            check(self._pump(limit), "the guest's command %s did not end within %d s" % (cid, timeout))
        return self.results.pop(cid)

    def hear(self, word, timeout):
        """Waits until a command says a line that begins with word; its rest."""
        limit = Deadline(timeout)
        while True:
            for line in self.said:
                if line.split()[0] == word:
                    self.said.remove(line)
                    return line[len(word):].strip()
            check(self._pump(limit), "the guest did not say %s within %d s" % (word, timeout))

    def run(self, command, timeout=60):
        return self.finish(self.start(command), timeout)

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


class Stage:
    """The guest and its ports: ttyS1 on the UART (chardev uart), and FTDI
    adapters plugged in and pulled as the cases need them: A (device ftdia,
    USB serial number ORDA0001) and B (ftdib, ORDB0002)."""

    SERIALS = {"ftdia": "ORDA0001", "ftdib": "ORDB0002"}

    def __init__(self, guest, sim_exe, work, image):
        self.guest, self.sim_exe, self.work = guest, sim_exe, work
        self.image = image
        self.sims = []
        self.wired = {}
        self.plugged = {}
        self.chardevs = 0
        self.notes = []

    def figures(self, what, report):
        """Notes an update's figures, to print and not to judge: QEMU's lines
        are faster than real ones."""
        try:
            chars = 10 * report["data_bytes"] * 2.5   # S3 text: two characters a byte, and framing
            self.notes.append("%s: %d data bytes in %.1f s, %.0f %% of the line rate (a floor, not asserted)"
                              % (what, report["data_bytes"], report["seconds"],
                                 100.0 * chars / (report["rate"] * report["seconds"])))
        except (KeyError, TypeError, ZeroDivisionError):
            pass

    def sim(self, *options):
        s = Sim(self.sim_exe, self.work, *options)
        self.sims.append(s)
        return s

    def wire(self, *options):
        """A new instrument (or silent line) on the UART's line."""
        s = self.sim(*options)
        self.guest.chardev_serial("uart", s.pty)
        self.wired["uart"] = s
        return s

    def unwire(self):
        """The UART's line goes nowhere; its instrument ends, its report and
        image written."""
        self.guest.qmp("chardev-change", id="uart", backend={"type": "null", "data": {}})
        s = self.wired.pop("uart", None)
        if s:
            s.stop()
        return s

    def plug(self, dev, *options):
        """Plugs adapter dev in, on a line to a new instrument (QEMU's
        usb-serial cannot change its line while plugged); returns the
        instrument and the node the guest gave the adapter."""
        if dev in self.plugged:
            self.unplug(dev)
        s = self.sim(*options)
        self.chardevs += 1
        cid = "usb%d" % self.chardevs
        self.guest.chardev_add(cid, s.pty)
        self.guest.plug(dev, cid, self.SERIALS[dev])
        self.plugged[dev] = (cid, s)
        node = self.guest.sh("plugged %s" % self.SERIALS[dev]).strip().splitlines()[-1]
        return s, node

    def unplug(self, dev):
        """Pulls adapter dev; its instrument ends."""
        cid, s = self.plugged.pop(dev)
        self.guest.unplug(dev)
        self.guest.sh("unplugged %s" % self.SERIALS[dev])
        self.guest.qmp("chardev-remove", id=cid)
        s.stop()
        return s

    def tidy(self):
        if "uart" in self.wired:
            self.unwire()
        for dev in list(self.plugged):
            self.unplug(dev)

    def close(self):
        for s in self.sims:
            s.stop()


# A line with nothing behind it: no power-on text, no answer to "#".
SILENT = ("--no-power-on", "--silent", "hash")


# Power-on texts close together, heard and recorded at any rate: a port at
# the kernel's defaults runs at 9600 baud, and a real instrument takes what
# comes back at that rate as bytes all the same.
FLOOD = ("--power-on-interval", "20", "--accept-wrong-rate")


def fields(out):
    """key=value lines of a guest command's output."""
    d = {}
    for line in out.splitlines():
        k, sep, v = line.partition("=")
        if sep and re.fullmatch(r"\w+", k):
            d.setdefault(k, v)
    return d


def json_lines(text):
    out = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{"):
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
    return out


def status_of(out):
    return fields(out).get("status")


def check_status(out, want, what):
    check(status_of(out) == str(want), "%s: exit status %s, not %s:\n%s" % (what, status_of(out), want, out[-1500:]))


def check_update(sim, image, what):
    log = sim.log()
    check(sim.flash() == image, "%s: the instrument's flash is not the file's image" % what)
    for line in ("19200 #, reply *", "19200 BAUDD, reply *", "115200 ERASE, reply *", "115200 GO, reply *",
                 "started: yes"):
        check(line in log, "%s: no %r in the instrument's log:\n%s" % (what, line, log))
    check(re.search(r"^115200 data lines: \d+", log, re.M), "%s: data lines not at 115200:\n%s" % (what, log))


def check_first_command(sim, what):
    """Nothing reached the instrument before the program's first "#"."""
    log = sim.log()
    first = log.splitlines()[0] if log else ""
    check(first.startswith("19200 #,"), "%s: before the first \"#\" the instrument heard %r"
          % (what, log[:log.find("#")]))


def check_8n1(stty, what):
    words = stty.split()
    check("115200" in words and all(w in words for w in ("cs8", "-parenb", "-cstopb")),
          "%s: the line during the transfer is not 115200 8N1: %s" % (what, stty))


# ---------------------------------------------------------------- the cases
# Each case returns None (one row, its own) or a dict of rows: name -> None
# for a pass, else what failed.

def case_fault_echo(st):
    """A port after boot, and a freshly plugged adapter, have the kernel's
    default settings (echo, canonical input): once the program holds the port,
    nothing the instrument sends goes back to it, and no byte reaches it
    before the program's "#". The instrument is switched on once the program
    holds the port (the guest says OPEN when the kernel lists it among the
    program's files): QEMU keeps what an instrument sends while the port is
    closed and hands it over inside the kernel's open, before any program can
    make the port raw, where a UART drops it (the kernel clears its FIFO when
    the port opens)."""
    rows = {}

    def held(sim, port, what):
        cid = st.guest.start("cli_held %s -p %s $fw" % (port, port))
        st.guest.hear("OPEN", 60)
        sim.switch_on()
        _, out = st.guest.finish(cid, 90)
        check_status(out, 0, what)
        check_first_command(sim, what)

    sim = st.wire("--power-on-signal", *FLOOD)
    try:
        held(sim, "/dev/ttyS1", "UART after boot")
        rows["echo_uart_after_boot"] = None
    except Failure as e:
        rows["echo_uart_after_boot"] = str(e)
    st.unwire()
    sim, node = st.plug("ftdia", "--power-on-signal", *FLOOD)
    try:
        held(sim, node, "FTDI freshly plugged")
        rows["echo_ftdi_plugged"] = None
    except Failure as e:
        rows["echo_ftdi_plugged"] = str(e)
    return rows


def case_fault_opens(st):
    """One update with -p opens its port once (each close drops DTR and RTS):
    the kernel's count of ordelink-cli's tty opens."""
    st.wire()
    out = st.guest.sh("opens_start; cli -p /dev/ttyS1 $fw; echo opens=$(opens_count)", 90)
    check_status(out, 0, "UART")
    check(fields(out).get("opens") == "1", "the port was opened %s times in one update" % fields(out).get("opens"))


def case_uart_update(st):
    """A whole update on the 16550 UART: "#" and the rate switch at 19200, then 115200, 8N1."""
    sim = st.wire()
    out = st.guest.sh("cli_hook '\"step\":\"transfer\"' 'stty -F /dev/ttyS1 -a >/tmp/stty 2>/dev/null'"
                      " -p /dev/ttyS1 $fw; cat /tmp/stty; grep '\"event\":\"end\"' /tmp/outp", 90)
    st.unwire()
    for r in json_lines(out):
        st.figures("UART", r)
    check_status(out, 0, "UART")
    check_update(sim, st.image, "UART")
    check_8n1(out, "UART")


def case_ftdi_update(st):
    """A whole update on the FTDI adapter, 8N1 at 115200; the report line and the --log header carry its USB vendor, product and serial number."""
    rows = {}
    sim, node = st.plug("ftdia")
    out = st.guest.sh("rm -f /tmp/r.json /tmp/log; cli_hook '\"step\":\"transfer\"' 'stty -F %s -a >/tmp/stty 2>/dev/null'"
                      " -p %s --report /tmp/r.json --log /tmp/log $fw; cat /tmp/stty /tmp/r.json; head -n 12 /tmp/log"
                      % (node, node), 90)
    try:
        check_status(out, 0, "FTDI")
        check_update(sim, st.image, "FTDI")
        check_8n1(out, "FTDI")
        rows["ftdi_update"] = None
    except Failure as e:
        rows["ftdi_update"] = str(e)
    try:
        rep = [r for r in json_lines(out) if "usb_vendor" in r]
        check(rep, "no report line: %s" % out[-800:])
        r = rep[-1]
        st.figures("FTDI", r)
        got = (r.get("usb_vendor"), r.get("usb_product"), r.get("usb_serial"))
        check(got == ("0403", "6001", "ORDA0001"), "report line: usb_vendor, usb_product, usb_serial = %r" % (got,))
        header = "\n".join(l for l in out.splitlines() if not l.startswith("{"))
        for text in ("0403", "6001", "ORDA0001"):
            check(text in header, "the --log header lacks %s:\n%s" % (text, header))
        rows["ftdi_usb_fields"] = None
    except Failure as e:
        rows["ftdi_usb_fields"] = str(e)
    return rows


def case_ftdi_pulled(st):
    """The adapter pulled mid-transfer: exit 7 within 2 s, naming the line it stopped at."""
    sim, node = st.plug("ftdia")
    cid = st.guest.start("cli_hook '\"step\":\"transfer\",\"percent\":30' 'say PULL' -p %s --report /tmp/p.json"
                         " /vm/big.mot; cat /tmp/p.json" % node)
    st.guest.hear("PULL", 120)
    cid_sim, _ = st.plugged.pop("ftdia")
    st.guest.unplug("ftdia")
    pulled = time.monotonic()
    status, out = st.guest.finish(cid, 30)
    took = time.monotonic() - pulled
    st.guest.qmp("chardev-remove", id=cid_sim)
    sim.stop()
    check(status == 0, "the guest's command failed: %s" % out)
    check_status(out, 7, "pulled")
    check(took <= 2.0, "the program ended %.1f s after the adapter was pulled" % took)
    rep = [r for r in json_lines(out) if "detail" in r]
    check(rep, "no report line: %s" % out[-800:])
    check(re.search(r"stopped at line \d+ of \d+", rep[-1]["detail"]),
          "the detail names no line: %r" % rep[-1]["detail"])


def case_byid_update(st):
    """An update through the adapter's /dev/serial/by-id name."""
    sim, node = st.plug("ftdia")
    out = st.guest.sh("cli -p $(byid ORDA0001) $fw", 90)
    check_status(out, 0, "by-id")
    check_update(sim, st.image, "by-id")


def case_station(st):
    """A station on the by-id name: a unit updated, the adapter pulled, another
    adapter plugged in that takes its node, the first back under a new node,
    the next unit served."""
    first, node_a = st.plug("ftdia")
    cid = st.guest.start("station 2 --all --repeat --quiet-time 500 -p $(byid ORDA0001) $fw")
    unit = st.guest.hear("UNIT", 90)
    check(unit == "0", "the first unit ended with %s" % unit)
    check_update(first, st.image, "first unit")
    st.unplug("ftdia")
    _, node_b = st.plug("ftdib", *SILENT)
    check(node_b == node_a, "the other adapter got %s, not the pulled one's %s" % (node_b, node_a))
    second, node_a2 = st.plug("ftdia")
    check(node_a2 != node_a, "the first adapter came back under its old node %s" % node_a)
    unit = st.guest.hear("UNIT", 90)
    status, out = st.guest.finish(cid, 30)
    check(unit == "0", "the second unit ended with %s:\n%s" % (unit, out[-1500:]))
    check_update(second, st.image, "second unit")


def case_hold(st):
    """While the program holds the port, DTR and RTS are on; a second opener
    is refused with 3, a user in dialout who is not root and root."""
    st.wire(*SILENT)
    out = st.guest.sh("hold /dev/ttyS1", 60)
    f = fields(out)
    check(re.search(r"^dtr=1 rts=1 ", out, re.M), "the modem lines while the program holds the port: %s" % out)
    check(f.get("user") == "3", "the dialout user's second open: exit status %s:\n%s" % (f.get("user"), out))
    check(f.get("root") == "3", "root's second open: exit status %s:\n%s" % (f.get("root"), out))


def case_port_search(st):
    """The port search without -p over the guest's own ports (an adapter with
    nothing behind it, the UART with the instrument, the console); the
    console is left out and left as it was."""
    rows = {}
    sim = st.wire()
    st.plug("ftdia", *SILENT)
    out = st.guest.sh("echo before=$(stty -g </dev/ttyS0); cli -d $fw; echo after=$(stty -g </dev/ttyS0);"
                      " grep -c ttyS0 /tmp/err || true", 120)
    st.unwire()
    try:
        check_status(out, 0, "search")
        check_update(sim, st.image, "search")
        rows["port_search"] = None
    except Failure as e:
        rows["port_search"] = str(e)
    f = fields(out)
    rows["fault_console"] = (None if f.get("before") == f.get("after") else
                             "the console's settings went from %s to %s" % (f.get("before"), f.get("after")))
    return rows


def case_fault_left_as_found(st):
    """Every port the program opens is left with its line settings and serial flags."""
    rows = {}
    st.wire()
    out = st.guest.sh("stty -F /dev/ttyS1 sane 9600; portsettings /dev/ttyS1 before; cli -p /dev/ttyS1 $fw; portsettings /dev/ttyS1 after", 90)
    st.unwire()
    f = fields(out)
    rows["left_as_found_uart"] = None if status_of(out) == "0" and f["before"] == f["after"] else (
        "status %s; before %s, after %s" % (status_of(out), f.get("before"), f.get("after")))
    sim, node = st.plug("ftdia")
    out = st.guest.sh("portsettings %s before; cli -p %s $fw; portsettings %s after" % (node, node, node), 90)
    f = fields(out)
    rows["left_as_found_ftdi"] = None if status_of(out) == "0" and f["before"] == f["after"] else (
        "status %s; before %s, after %s" % (status_of(out), f.get("before"), f.get("after")))
    return rows


def case_fault_latency(st):
    """Slow replies on ftdi_sio whose timer already reads 1 ms: the advice does
    not ask for 1 ms."""
    sim, node = st.plug("ftdia", "--usb-latency", "16")
    out = st.guest.sh("cli_hook '\"step\":\"transfer\"' 'cat /sys/class/tty/%s/device/latency_timer >/tmp/lat'"
                      " -p %s $fw; echo timer=$(cat /tmp/lat); cat /tmp/err" % (node[5:], node), 120)
    check_status(out, 0, "slow replies")
    check(fields(out).get("timer") == "1", "latency_timer during the update: %s" % fields(out).get("timer"))
    check("Slow replies" in out, "no advice on slow replies:\n%s" % out[-1500:])
    check("Set the timer to 1 ms" not in out, "the timer reads 1 ms, and the advice still asks for 1 ms:\n%s"
          % out[-1500:])


CASES = [case_fault_echo, case_fault_opens, case_uart_update, case_ftdi_update, case_ftdi_pulled,
         case_byid_update, case_station, case_hold, case_port_search, case_fault_left_as_found,
         case_fault_latency]

# Rows of faults not mended yet: they run and are reported as such, and do
# not fail the stage. On the UART and on a freshly plugged adapter the
# instrument still hears its power-on text echoed, in some runs: QEMU keeps
# what the instrument sent while the port was closed in the pseudo-terminal
# and hands it all over the moment the guest opens the port, and the line
# discipline echoes what comes before the program makes the port raw, a few
# system calls after its open.
EXPECTED_FAILURES = set()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("--limit", type=int, default=900, help="seconds the whole run may take")
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    # However the run ends, the guest and the instruments end with it; and
    # it ends within its bound.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
        signal.signal(number, on_signal)
    signal.alarm(args.limit)
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="ordelink-vm-")
    started = time.monotonic()
    cache = subprocess.run([os.path.join(HERE, "prepare.sh")], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[-1]
    portstate = os.path.join(work, "portstate")
    subprocess.run(["gcc", "-O2", "-static", "-o", portstate, os.path.join(HERE, "portstate.c")], check=True)
    image = make_firmware(os.path.join(work, "firmware.mot"), 8192, 1)
    make_firmware(os.path.join(work, "big.mot"), 65536, 2)   # long enough to be pulled mid-way
    initrd = os.path.join(work, "initrd")
    with open(initrd, "wb") as f:
        with open(os.path.join(cache, "base.cpio"), "rb") as base:
            shutil.copyfileobj(base, f)
        f.write(guest_files(os.path.join(build, "ordelink-cli"), portstate,
                            {"firmware.mot": os.path.join(work, "firmware.mot"),
                             "big.mot": os.path.join(work, "big.mot")}))
    log = open(os.path.join(work, "console.log"), "w")
    guest = stage = None
    passed = failed = expected = 0
    cases = [c for c in CASES if not args.cases or c.__name__[5:] in args.cases]
    accel = accelerator()
    try:
        guest = Guest(work, os.path.join(cache, "vmlinuz"), initrd,
                      [], ["-chardev", "null,id=uart", "-device", "isa-serial,chardev=uart,index=1"],
                      accel, log)
        guest.wait_ready(120)
        print("vm: the guest is up after %.1f s (%s)" % (time.monotonic() - started, accel), flush=True)
        stage = Stage(guest, os.path.join(build, "ordelink-sim"), work, image)
        for case in cases:
            t0 = time.monotonic()
            try:
                rows = case(stage)
                if rows is None:
                    rows = {case.__name__[5:]: None}
            except Failure as e:
                rows = {case.__name__[5:]: str(e)}
            try:
                stage.tidy()
            except Failure as e:
                rows["%s (tidying up)" % case.__name__[5:]] = str(e)
            took = time.monotonic() - t0
            for name, error in rows.items():
                if error is None:
                    passed += 1
                    verdict = "ok" if name not in EXPECTED_FAILURES else "ok (passes now, though marked as expected to fail)"
                elif name in EXPECTED_FAILURES:
                    expected += 1
                    verdict = "EXPECTED FAILURE (listed in EXPECTED_FAILURES): %s" % error
                else:
                    failed += 1
                    verdict = "FAILED: %s" % error
                print("vm: %-22s %5.1f s  %s" % (name, took, verdict), flush=True)
            for note in stage.notes:
                print("vm:   %s" % note, flush=True)
            stage.notes = []
    except (Failure, Ended, OSError) as e:
        failed += 1
        print("vm: the stage broke off: %s" % e)
    finally:
        if guest:
            guest.close()
        if stage:
            stage.close()
        log.close()
    print("vm: %.1f s in all" % (time.monotonic() - started))
    if failed or args.keep:
        print("vm: the console's log and the instruments' logs are in %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed%s" % (passed, failed, ", %d expected failures" % expected if expected else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
