#!/usr/bin/env python3
"""The USB adapter boot case: the systemd guest, its modem on a USB serial adapter plugged in
after the boot, as a user with the example udev rule has it.

Usage: usb_adapter_case.py --work DIR --modem STANDIN_MODEM --text TEXT_JSON --rule RULE

Two boots of the systemd guest (systemd_prepare.sh), both with QEMU's USB controller and
without the adapter at boot, dialward-init.service left disabled (the adapter's arrival starts
it) and /etc/dialward/dialward.dat naming the adapter's /dev/serial/by-id/ name:

1. without the udev rule RULE: how long the logins take to start, the yardstick;
2. with RULE in /etc/udev/rules.d: once the guest is up, the host adds QEMU's usb-serial
   (an FTDI adapter, its chardev on the stand-in modem's pseudo-terminal) through QMP; the
   modem must get the five lines within a few seconds, and again after the adapter is removed
   (device_del) and added again. The logins must start no later than a generous bound over the
   first boot's, and no unit may have failed.

Exits 0 when the case holds, 1 when it does not, 77 (skipped) without QEMU or a prepared image.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

# The existing boot tests' helpers, imported without leaving bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_case import (  # noqa: E402
    Checker,
    cpio_archive,
    fail,
    line_timings,
    load_text,
    read_evidence,
    read_modem_log,
    run_qemu,
    start_modem,
)
from systemd_case import (  # noqa: E402
    ANSI,
    GAP_LIMIT_S,
    GETTY_STATUS,
    Console,
    end_boot,
    systemd_qemu_command,
)

# A boot to its power-off: 130 to 160 s on a busy host, 250 to over 300 s with every core
# taken by other work; the bound is only against a guest that hangs.
BOOT_LIMIT_S = 480

# QEMU's usb-serial is an FTDI FT232 (0403:6001) whose strings are "QEMU" and "QEMU USB SERIAL";
# its serial number is the one given when it is added, so its by-id name is known beforehand.
ADAPTER_SERIAL = "DW0001"
PORT = f"/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_{ADAPTER_SERIAL}-if00-port0"
# From the adapter's arrival to the modem's fifth line: the title's 2 s and four pauses of
# 0.5 s, with the kernel, udev and systemd on an emulated CPU before them (8 to 17 s on a busy
# host, the first plug's the longest: it loads the USB serial drivers). The bound is only
# against a run that never comes or waits for something else (a device job's 90 s timeout).
ARRIVAL_LIMIT_S = 45
# The pacing as the modem sees it through QEMU's emulated USB, whose transfers a busy host may
# hold up by a few hundred ms: each line ends apart from the one before, and the five over most
# of the four pauses' 2 s, which one late line cannot undo (as the e2e tests check the pacing).
MIN_LINE_GAP_S = 0.2
MIN_SPAN_S = 1.6
# How long the guest may take for a step of the plugging (a run, the stop after an unplug)
# before the host goes on without it; the guest gives up on its side after 100 s.
STEP_LIMIT_S = 150
# The logins with the rule against those without it. An emulated boot's time varies with the
# host's load by tens of percent and several seconds from one boot to the next, so the bound
# is wide: half as long again and 10 s more. What it is there to catch is a wait for the absent
# adapter, which systemd gives up only after its device timeout of 90 s.
LOGIN_FACTOR = 1.5
LOGIN_MARGIN_S = 10
SEQUENCE = b"\r\nATZ\r\n\r\n\r\n\r\n"


class Qmp:
    """QEMU's machine protocol on its Unix socket: commands and their answers, events kept."""

    def __init__(self, path, limit_s=60):
        deadline = time.monotonic() + limit_s
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        while True:
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.file = self.sock.makefile("rwb")
        self.events = []
        self._read()  # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise RuntimeError("QMP closed")
        return json.loads(line)

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.file.write(json.dumps(message).encode() + b"\n")
        self.file.flush()
        while True:
            answer = self._read()
            if "event" in answer:
                self.events.append(answer)
            elif "error" in answer:
                raise RuntimeError(f"QMP {name}: {answer['error']}")
            elif "return" in answer:
                return answer["return"]

    def wait_event(self, name, limit_s):
        """Waits for the event (one already received counts)."""
        self.sock.settimeout(limit_s)
        try:
            while not any(e["event"] == name for e in self.events):
                self.events.append(self._read())
        finally:
            self.sock.settimeout(None)

    def close(self):
        self.file.close()
        self.sock.close()


def wait_console(console, marker, limit_s):
    """Waits for a line starting with marker on the console; returns its text or None."""
    deadline = time.monotonic() + limit_s
    needle = marker.encode()
    while time.monotonic() < deadline:
        text = console.text().replace(b"\r", b"")
        at = text.find(needle)
        if at >= 0 and b"\n" in text[at:]:
            return text[at : text.index(b"\n", at)].decode("latin-1")
        time.sleep(0.1)
    return None


def write_overlay(case_dir, busybox, rule):
    """The case's files over the base image: the settings, the enable link blanked, the rule."""
    root = os.path.join(case_dir, "overlay")
    subprocess.run(["rm", "-rf", root], check=True)
    files = []

    def add(path, data=None, link=None):
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if link:
            os.symlink(link, full)
        else:
            with open(full, "wb") as f:
                f.write(data)
        files.append(path)

    add("etc/dialward/dialward.dat",
        b"".join(s.encode() + b"\r\n" for s in ["ATZ", "", "", "14400", "Unlocked", PORT]))
    # The image has the unit enabled, for the built-in port's cases; an overlay can only add
    # files, so the enable link becomes one to /dev/null, which systemd takes as no dependency:
    # the unit is disabled, as a user of the rule leaves it.
    add("etc/systemd/system/multi-user.target.wants/dialward-init.service",
        link="/dev/null")
    if rule:
        with open(rule, "rb") as f:
            add("etc/udev/rules.d/99-dialward-modem.rules", f.read())
    return cpio_archive(busybox, root, "".join(p + "\n" for p in files))


class Plugging:
    """The host's side of the plugging, run while the guest boots: each step's host time."""

    def __init__(self, console, qmp_path, slave):
        self.console, self.qmp_path, self.slave = console, qmp_path, slave
        self.added = []  # host times of the device_add commands' answers
        self.removed = None
        self.notes = []
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _note(self, text):
        print(f"  plugging: {text}", flush=True)
        self.notes.append(text)

    def _add(self, qmp):
        qmp.command("device_add", driver="usb-serial", id="adapter", bus="usb.0",
                    chardev="modem", serial=ADAPTER_SERIAL)
        self.added.append(time.monotonic())
        self._note(f"adapter added ({len(self.added)})")

    def _run(self):
        try:
            qmp = Qmp(self.qmp_path)
        except (OSError, RuntimeError) as e:
            self._note(f"no QMP: {e}")
            return
        try:
            if not wait_console(self.console, "@@ usb ready", BOOT_LIMIT_S):
                self._note("the guest never said it was ready")
                return
            self._add(qmp)
            self._note(wait_console(self.console, "@@ usb ran 1", STEP_LIMIT_S) or "no first run")
            qmp.command("device_del", id="adapter")
            qmp.wait_event("DEVICE_DELETED", 30)
            self.removed = time.monotonic()
            self._note("adapter removed")
            self._note(wait_console(self.console, "@@ usb stopped 1", STEP_LIMIT_S)
                       or "no stop after the unplug")
            self._add(qmp)
        except (OSError, RuntimeError) as e:
            self._note(f"QMP failed: {e}")
        finally:
            qmp.close()


def boot(name, work, modem, rule, plug):
    """One boot to its power-off; returns what the checks read."""
    image = os.path.join(work, "systemd", "image")
    case_dir = os.path.join(work, "cases", name)
    os.makedirs(case_dir, exist_ok=True)
    initrd = os.path.join(case_dir, "initrd.cpio")
    shutil.copyfile(os.path.join(image, "base.cpio"), initrd)
    with open(initrd, "ab") as f:
        f.write(write_overlay(case_dir, os.path.join(image, "busybox"), rule))

    modem_log = os.path.join(case_dir, "modem.log")
    if os.path.exists(modem_log):
        os.remove(modem_log)
    sock_dir = tempfile.mkdtemp(prefix="dialward-usb-")
    console = Console(os.path.join(sock_dir, "console"))
    qmp_path = os.path.join(sock_dir, "qmp")
    modem_proc, slave = start_modem(modem, modem_log)
    modem_base = time.monotonic()
    append = "systemd.wants=dialward-usb-case.service" if plug else ""
    extra = [
        # The USB controller is there in both boots; the adapter is added later, on the modem.
        "-device", "qemu-xhci,id=usb",
        "-chardev", f"serial,id=modem,path={slave}",
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
    ]  # fmt: skip
    command = systemd_qemu_command(image, initrd, os.path.join(sock_dir, "console"), append, extra)
    plugging = Plugging(console, qmp_path, slave) if plug else None
    started = time.monotonic()
    # The plugging starts with QEMU, which it talks to.
    watch = (lambda qemu, deadline: plugging.thread.start()) if plugging else None
    status, seconds = run_qemu(command, case_dir, BOOT_LIMIT_S + (3 * STEP_LIMIT_S if plug else 0),
                               watch)
    if plugging:
        plugging.thread.join(timeout=10)
    console_log = end_boot(case_dir, modem_proc, console, sock_dir, initrd)
    with open(os.path.join(case_dir, "plugging.times"), "w") as f:
        if plugging:
            for stamp in plugging.added:
                f.write(f"{stamp:.6f} added\n")
            if plugging.removed:
                f.write(f"{plugging.removed:.6f} removed\n")
    print(f"boot {name}: {seconds:.1f} s on the host, QEMU status {status}; "
          f"logs: {case_dir}")
    return {
        "console": console,
        "evidence": read_evidence(console_log),
        "arrivals": [(modem_base + t, b) for t, b in read_modem_log(modem_log)],
        "started": started,
        "status": status,
        "plugging": plugging,
    }


def values(evidence, tag):
    return [v for v in evidence.get(tag, []) if not v.startswith("rc ")]


def common_checks(c, name, run):
    """What both boots must show: a report, no failed unit, the logins' start; returns when
    the first getty started (host seconds into the boot), or None."""
    c.expect(run["status"] == 0, f"{name}: QEMU ended with status {run['status']}")
    evidence = run["evidence"]
    if not c.expect(evidence is not None, f"{name}: the guest's report is missing"):
        return None
    failed = values(evidence, "failed")
    print(f"{name}: failed units at the end: {failed}")
    c.expect(failed == [], f"{name}: failed units: {failed}")
    getty = run["console"].first_match(GETTY_STATUS)
    if not c.expect(getty is not None, f"{name}: systemd printed no getty status"):
        return None
    seconds = getty[0] - run["started"]
    print(f"{name}: first getty status {seconds:.1f} s into the boot: "
          f"{ANSI.sub(b'', getty[1]).decode('latin-1').strip()!r}")
    return seconds


def check_runs(c, text, run):
    """The hotplug boot: two runs, each the five lines soon after the adapter's arrival."""
    evidence, plugging = run["evidence"], run["plugging"]
    # dialward-usb-case's lines, before the report; a getty's prompt on the console may come
    # first on a line.
    console_text = run["console"].text().decode("latin-1").replace("\r", "")
    usb = [m[1].strip() for m in re.finditer(r"@@ usb ([^\n]*)", console_text)]
    print("the guest's account:")
    for line in usb:
        print(f"  | {line}")
    c.expect("failed" in usb,
             f"units had failed before the adapter came: {[v for v in usb if v.startswith('failed')]}")
    c.expect("before inactive success" in usb,
             f"the unit was not left alone by the boot: {[v for v in usb if v.startswith('before')]}")
    c.expect("ran 1 0 active" in usb, "the first plug gave no good run")
    c.expect("stopped 1" in usb, "the unit did not stop when the adapter went")
    c.expect("ran 2 0 active" in usb, "plugging the adapter in again gave no good run")
    locks = [v for v in usb if v.startswith("locks")]
    c.expect(locks and "LCK.." not in locks[0], f"lock files left in /run/lock: {locks}")

    show = dict(v.partition("=")[::2] for v in values(evidence, "show") if "=" in v)
    print(f"systemctl show dialward-init.service at the end: {show}")
    want = {"ExecMainStatus": "0", "Result": "success", "ActiveState": "active"}
    for key, value in want.items():
        c.expect(show.get(key) == value, f"{key}={show.get(key)}, expected {value}")
    journal = [v.strip() for v in values(evidence, "journal")]
    print("journal of dialward-init:")
    for line in journal:
        print(f"  | {line}")
    c.expect(journal.count(text["init_done"]) == 2,
             f"the journal has {journal.count(text['init_done'])} runs that initialised the modem, "
             f"expected 2")
    c.expect(not any(line.startswith("Runtime error") for line in journal),
             "a runtime error in the journal")

    received = bytes(b for _, b in run["arrivals"])
    print(f"modem received {len(received)} bytes: {received!r}")
    c.expect(received == SEQUENCE * 2, f"modem received {received!r}, expected the sequence twice")
    if not c.expect(len(plugging.added) == 2, f"the adapter was added {len(plugging.added)} times"):
        return []
    arrivals = []
    for i, added in enumerate(plugging.added):
        until = plugging.added[i + 1] if i + 1 < len(plugging.added) else float("inf")
        lines = line_timings([(t, b) for t, b in run["arrivals"] if added <= t < until])
        label = f"plug {i + 1}"
        if not c.expect(len(lines) == 5, f"{label}: {len(lines)} lines reached the modem, expected 5"):
            continue
        for j in range(1, 5):
            gap = lines[j][1] - lines[j - 1][1]
            print(f"  {label}: gap between line ends {j}->{j + 1}: {gap * 1000:7.1f} ms")
            c.expect(gap >= MIN_LINE_GAP_S,
                     f"{label}: line {j + 1} ended {gap * 1000:.1f} ms after line {j}")
            c.expect(gap <= GAP_LIMIT_S, f"{label}: line {j + 1} came {gap:.1f} s after line {j}")
        span = lines[-1][1] - lines[0][1]
        c.expect(span >= MIN_SPAN_S, f"{label}: the five lines ended within {span:.2f} s")
        first, fifth = lines[0][0] - added, lines[-1][1] - added
        print(f"  {label}: first byte {first:.2f} s, fifth line {fifth:.2f} s after the adapter "
              f"was added; the five lines' ends {span:.2f} s apart")
        c.expect(fifth <= ARRIVAL_LIMIT_S,
                 f"{label}: the fifth line came {fifth:.1f} s after the adapter, over "
                 f"{ARRIVAL_LIMIT_S} s")
        arrivals.append(fifth)
    # Nothing reached the modem between the unplug and the second plug.
    if plugging.removed:
        between = [t for t, _ in run["arrivals"] if plugging.removed <= t < plugging.added[1]]
        c.expect(not between, f"{len(between)} bytes reached the modem while it was unplugged")
    return arrivals


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--modem", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("--rule", required=True)
    args = parser.parse_args()
    text = load_text(args.text)
    args.work = os.path.abspath(args.work)
    if not shutil.which("qemu-system-x86_64"):
        print("skipped: qemu-system-x86_64 is missing (see the boot.prepare test)")
        return 77
    if not os.path.exists(os.path.join(args.work, "systemd", "image", "base.cpio")):
        print("skipped: the systemd image was not prepared (see boot.systemd_prepare)")
        return 77

    c = Checker()
    without = boot("systemd_usb_adapter_without_rule", args.work, args.modem, None, plug=False)
    baseline = common_checks(c, "without the rule", without)
    received = bytes(b for _, b in without["arrivals"])
    c.expect(received == b"", f"without the rule the modem received {received!r}")
    if without["evidence"]:
        show = dict(v.partition("=")[::2] for v in values(without["evidence"], "show") if "=" in v)
        print(f"without the rule, systemctl show dialward-init.service: {show}")
        c.expect(show.get("ActiveState") == "inactive", "without the rule the unit ran at boot")

    hotplug = boot("systemd_usb_adapter", args.work, args.modem, args.rule, plug=True)
    with_rule = common_checks(c, "with the rule", hotplug)
    arrivals = check_runs(c, text, hotplug) if hotplug["evidence"] else []
    if baseline is not None and with_rule is not None:
        bound = LOGIN_FACTOR * baseline + LOGIN_MARGIN_S
        print(f"logins: {with_rule:.1f} s with the rule, {baseline:.1f} s without "
              f"(bound {bound:.1f} s)")
        c.expect(with_rule <= bound,
                 f"with the rule the logins started {with_rule:.1f} s into the boot, "
                 f"over {bound:.1f} s ({baseline:.1f} s without it)")
    if arrivals:
        print("fifth line after the adapter's arrival: "
              + ", ".join(f"{s:.2f} s" for s in arrivals))
    print("PASS" if c.ok else "FAIL")
    return 0 if c.ok else 1


if __name__ == "__main__":
    sys.exit(main())
