#!/usr/bin/env python3
"""One boot of the systemd guest under QEMU (software emulation) for one case.

Usage: systemd_case.py --work DIR --modem STANDIN_MODEM --text TEXT_JSON CASE

The guest is a Debian root with the project's package installed and dialward-init.service
enabled, booted by systemd (systemd_prepare.sh). Its COM2 (/dev/ttyS1) is wired to the
stand-in modem's pseudo-terminal; its console (ttyS0, with systemd's status lines) comes
through a socket, each read stamped with the host's monotonic clock, the same clock as the
modem's log. After the guest powers off, its report (dialward-boot-report) and both logs are
checked against the case; the texts looked for come from TEXT_JSON (written from
tests/dialward_text.h at build time). Exits 0 when the case holds, 1 when it does not, 77 (skipped)
without QEMU or a prepared image.
"""

import argparse
import dataclasses
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

# The existing boot test's helpers, imported without leaving bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_case import (  # noqa: E402
    GAP_TOLERANCE_S,
    LINE_PAUSE_S,
    Checker,
    cpio_archive,
    fail,
    line_timings,
    load_text,
    qemu_command,
    read_evidence,
    read_modem_log,
    run_qemu,
    start_modem,
    uart_line,
)

BOOT_LIMIT_S = 300
# A bound against a stalled or forgotten pause only, far above any emulation jitter.
GAP_LIMIT_S = 2.5
# systemd's status line for starting a getty: "Started getty@tty1.service - Getty on tty1." or
# "Starting serial-getty@ttyS0... - Serial Getty on ttyS0..." (names may be shortened with an
# ellipsis, so the description counts too). getty-static.service ("getty on tty2-tty6 if dbus
# ...") only queues getty jobs, which wait for their own order; it is no getty.
GETTY_STATUS = re.compile(rb"Start(?:ing|ed) [^\r\n]*(?:getty@|Getty on )")
ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
RUNTIME_ERROR_005 = "Runtime error 005 at run_init."


@dataclasses.dataclass
class Case:
    name: str
    settings: list | None  # the six lines of /etc/dialward/dialward.dat; None: no file
    show: dict  # what systemctl show must say of dialward-init.service
    modem_lines: list  # the lines the modem must receive, each ending in CR LF
    journal: list  # lines the unit's journal must hold
    before_gettys: bool  # the modem's last line must come before any getty starts
    kernel_args: str = ""  # added to the guest's kernel command line
    lock_seen: bool = False  # the unit's lock file of ttyS1 was in /run/lock, then removed
    linux_console: bool = False  # a VGA text console, its screens read back on ttyS2
    # More of the guest's files by path: bytes, a Link, or for a path ending in "/" a
    # directory the image lacks.
    files: dict = dataclasses.field(default_factory=dict)
    journal_has: list = dataclasses.field(default_factory=list)  # words a journal line holds
    port_mode: str = ""  # ttyS1's owner, group and mode as the boot report found them
    lock_never_seen: bool = False  # no lock file of ttyS1 appeared in /run/lock


@dataclasses.dataclass
class Link:
    target: str


# The port's owner as udev gives it (a rule of the case's), in place before the unit runs: the
# case's drop-in orders the unit after udev has handled the boot's devices, which it need not
# wait for otherwise.
SETTLED = {
    "etc/systemd/system/dialward-init.service.d/": None,
    "etc/systemd/system/dialward-init.service.d/case.conf":
        b"[Unit]\nWants=systemd-udev-settle.service\nAfter=systemd-udev-settle.service\n",
}


NO_LOCK_UNIT = b"""[Unit]
Description=Remove /run/lock before dialward-init (boot test)
After=systemd-tmpfiles-setup.service
Before=dialward-init.service

[Service]
Type=oneshot
# Debian's systemd mounts a tmpfs there.
ExecStart=-umount /run/lock
ExecStart=rm -rf /run/lock
"""


def owned_by_uucp(mode):
    rule = f'KERNEL=="ttyS1", OWNER="uucp", GROUP="dialout", MODE="{mode}"\n'
    return {**SETTLED, "etc/udev/rules.d/50-dialward-case.rules": rule.encode()}


def settings_naming(port):
    return ["ATZ", "", "", "14400", "Unlocked", port]


def make_cases(text):
    """The cases by name, their expected journal lines taken from dialward's texts."""
    return {
        c.name: c
        for c in [
            Case(
                "systemd_default_settings",
                settings=["ATZ", "", "", "14400", "Unlocked", "COM2"],
                show={"ExecMainStatus": "0", "Result": "success", "ActiveState": "active"},
                modem_lines=["", "ATZ", "", "", ""],
                journal=[text["init_done"]],
                before_gettys=True,
                lock_seen=True,
            ),
            Case(
                "systemd_no_configuration",
                settings=None,
                show={"ExecMainStatus": "2", "Result": "exit-code", "ActiveState": "failed"},
                modem_lines=[],
                journal=[text["config_error"], text["not_initialised"]],
                before_gettys=False,
            ),
            # A port udev gives another owner, reached through its group (dialout).
            Case(
                "systemd_port_of_another_owner",
                settings=settings_naming("COM2"),
                show={"ExecMainStatus": "0", "Result": "success", "ActiveState": "active"},
                modem_lines=["", "ATZ", "", "", ""],
                journal=[text["init_done"]],
                before_gettys=False,
                lock_seen=True,
                files=owned_by_uucp("0660"),
                port_mode="uucp dialout 660",
            ),
            # Only its owner may use it: refused, and the journal says what to change.
            Case(
                "systemd_port_only_its_owner",
                settings=settings_naming("COM2"),
                show={"ExecMainStatus": "5", "Result": "exit-code", "ActiveState": "failed"},
                modem_lines=[],
                journal=[RUNTIME_ERROR_005],
                before_gettys=False,
                files=owned_by_uucp("0600"),
                journal_has=["dialward-init: /dev/ttyS1 is uucp:dialout mode 0600;",
                             "give the port group dialout and mode 0660"],
                port_mode="uucp dialout 600",
            ),
            # A serial driver outside the usual ones: a USB serial gadget's port (ttyGS), its
            # far end copied to the modem by dialward-gadget-relay.service.
            Case(
                "systemd_serial_gadget",
                settings=settings_naming("/dev/ttyGS0"),
                show={"ExecMainStatus": "0", "Result": "success", "ActiveState": "active"},
                modem_lines=["", "ATZ", "", "", ""],
                journal=[text["init_done"]],
                before_gettys=False,
                kernel_args="systemd.wants=dialward-gadget-relay.service",
            ),
            # A virtual console shares the built-in ports' major number; it is no port.
            Case(
                "systemd_virtual_console_refused",
                settings=settings_naming("/dev/tty2"),
                show={"ExecMainStatus": "5", "Result": "exit-code", "ActiveState": "failed"},
                modem_lines=[],
                journal=[RUNTIME_ERROR_005],
                before_gettys=False,
                journal_has=["dialward-init: /dev/tty2 is a virtual console, not a serial port"],
            ),
            # A device of no serial driver.
            Case(
                "systemd_other_device_refused",
                settings=settings_naming("/dev/rtc0"),
                show={"ExecMainStatus": "5", "Result": "exit-code", "ActiveState": "failed"},
                modem_lines=[],
                journal=[RUNTIME_ERROR_005],
                before_gettys=False,
                journal_has=["dialward-init: /dev/rtc0 (device ",
                             "[Service] DeviceAllow=char-rtc rw"],
            ),
            # dialward.dat a link into root's home, which the unit does not see.
            Case(
                "systemd_settings_in_home",
                settings=None,
                show={"ExecMainStatus": "5", "Result": "exit-code", "ActiveState": "failed"},
                modem_lines=[],
                journal=[text["config_error"], text["not_initialised"]],
                before_gettys=False,
                files={
                    "root/dialward.dat": b"".join(
                        v.encode() + b"\r\n" for v in settings_naming("COM2")),
                    "etc/dialward/dialward.dat": Link("/root/dialward.dat"),
                },
                journal_has=["dialward-init: /etc/dialward/dialward.dat leads to "
                             "/root/dialward.dat, which this unit cannot see (ProtectHome=yes)"],
            ),
            # No /run/lock (a unit of the case's unmounts and removes it before the run): the
            # unit starts and dialward runs without a lock file.
            Case(
                "systemd_no_lock_directory",
                settings=settings_naming("COM2"),
                show={"ExecMainStatus": "0", "Result": "success", "ActiveState": "active"},
                modem_lines=["", "ATZ", "", "", ""],
                journal=[text["init_done"]],
                before_gettys=False,
                files={"etc/systemd/system/dialward-case-no-lock.service": NO_LOCK_UNIT},
                kernel_args="systemd.wants=dialward-case-no-lock.service",
                lock_never_seen=True,
            ),
            # dialward-vt-case.service runs init, setup and init again on tty1; the boot unit and
            # the getty on tty1 are masked, so the modem's lines are the second init's.
            Case(
                "systemd_linux_console",
                settings=None,
                show={},
                modem_lines=["", "ATZ", "", "", ""],
                journal=[],
                before_gettys=False,
                kernel_args="nomodeset systemd.mask=dialward-init.service "
                "systemd.mask=getty@tty1.service systemd.wants=dialward-vt-case.service",
                linux_console=True,
            ),
        ]
    }


class Console:
    """Accepts QEMU's connection on a Unix socket and keeps every read with its host time."""

    def __init__(self, path):
        self.chunks = []  # [(monotonic seconds, bytes)]
        self.connected = None
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(1)
        self.server.settimeout(30)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            conn, _ = self.server.accept()
        except OSError:
            return
        self.connected = time.monotonic()
        with conn:
            while True:
                data = conn.recv(65536)
                stamp = time.monotonic()
                if not data:
                    return
                self.chunks.append((stamp, data))

    def close(self):
        self.thread.join(timeout=10)
        self.server.close()

    def text(self):
        return b"".join(data for _, data in self.chunks)

    def first_match(self, pattern):
        """(earliest host time the first match can have come in, matched text), or None.

        A read's bytes may have come in any time after the read before it returned, so that
        read's time is the bound.
        """
        text, spans, total = b"", [], 0
        previous = self.connected
        for stamp, data in self.chunks:
            spans.append((total + len(data), previous))
            total += len(data)
            text += data
            previous = stamp
        m = pattern.search(text)
        if not m:
            return None
        return next(s for end, s in spans if end > m.start()), m.group(0)


def write_overlay(case, case_dir, busybox):
    """The case's own files, as a second initramfs archive laid over the base one."""
    root = os.path.join(case_dir, "overlay")
    subprocess.run(["rm", "-rf", root], check=True)
    os.makedirs(os.path.join(root, "etc", "dialward"))
    files = dict(case.files)
    if case.settings is not None:
        files["etc/dialward/dialward.dat"] = b"".join(
            s.encode("latin-1") + b"\r\n" for s in case.settings)
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if path.endswith("/"):
            continue
        if isinstance(data, Link):
            os.symlink(data.target, full)
        else:
            with open(full, "wb") as f:
                f.write(data)
    return cpio_archive(busybox, root, "".join(p.rstrip("/") + "\n" for p in sorted(files)))


def systemd_qemu_command(image, initrd, console_socket, append="", extra=()):
    """The systemd guest's QEMU: systemd as init with its status lines on the console, which
    goes to console_socket; COM2 and the rest are the case's extra."""
    return qemu_command(
        image,
        initrd,
        "chardev:console",
        append=f"rdinit=/sbin/init systemd.show_status=1 {append}",
        extra=["-chardev", f"socket,id=console,path={console_socket}", *extra],
        memory="1024M",
    )


def end_boot(case_dir, modem_proc, console, sock_dir, initrd):
    """After the guest's power-off: stops the modem and the console, removes the boot's
    files and keeps the console's bytes (console.log) with each read's host time and size
    (console.times), for a look at the order afterwards. Returns console.log's path."""
    modem_proc.terminate()
    modem_proc.wait()
    console.close()
    shutil.rmtree(sock_dir, ignore_errors=True)
    os.remove(initrd)
    console_log = os.path.join(case_dir, "console.log")
    with open(console_log, "wb") as f:
        f.write(console.text())
    with open(os.path.join(case_dir, "console.times"), "w") as f:
        for stamp, data in console.chunks:
            f.write(f"{stamp:.6f} {len(data)}\n")
    return console_log


def boot(case, work, modem):
    image = os.path.join(work, "systemd", "image")
    case_dir = os.path.join(work, "cases", case.name)
    os.makedirs(case_dir, exist_ok=True)
    initrd = os.path.join(case_dir, "initrd.cpio")
    shutil.copyfile(os.path.join(image, "base.cpio"), initrd)
    with open(initrd, "ab") as f:
        f.write(write_overlay(case, case_dir, os.path.join(image, "busybox")))

    modem_log = os.path.join(case_dir, "modem.log")
    if os.path.exists(modem_log):
        os.remove(modem_log)
    sock_dir = tempfile.mkdtemp(prefix="dialward-console-")
    sock = os.path.join(sock_dir, "console")
    console = Console(sock)
    modem_proc, slave = start_modem(modem, modem_log)
    # The modem stamps its log from its own start, which came before it named its slave:
    # this time plus a stamp is the latest the byte can have come in.
    modem_base = time.monotonic()
    extra = ["-serial", slave]
    screens_log = os.path.join(case_dir, "screens.log")
    if case.linux_console:
        if os.path.exists(screens_log):
            os.remove(screens_log)
        extra += ["-vga", "std", "-serial", f"file:{screens_log}"]
    command = systemd_qemu_command(image, initrd, sock, case.kernel_args, extra)
    started = time.monotonic()
    status, seconds = run_qemu(command, case_dir, BOOT_LIMIT_S)
    console_log = end_boot(case_dir, modem_proc, console, sock_dir, initrd)
    return case_dir, console, console_log, modem_log, modem_base, started, seconds, status


def check(case, console, console_log, modem_log, modem_base, started):
    c = Checker()
    evidence = read_evidence(console_log)
    if not c.expect(evidence is not None, "the guest's report is missing (boot failed or hung)"):
        return False
    get = lambda tag: evidence.get(tag, [])

    show = dict(line.partition("=")[::2] for line in get("show") if "=" in line)
    print(f"systemctl show dialward-init.service: {show}")
    for key, want in case.show.items():
        c.expect(show.get(key) == want, f"{key}={show.get(key)}, expected {want}")

    journal = [line for line in get("journal") if not line.startswith("rc ")]
    print("journal of dialward-init:")
    for line in journal:
        print(f"  | {line}")
    # A screen's row may come with the spaces that place it on the screen.
    rows = [line.strip() for line in journal]
    for want in case.journal:
        c.expect(want in rows, f"the journal lacks the line {want!r}")
    for words in case.journal_has:
        c.expect(any(words in line for line in rows), f"no journal line holds {words!r}")
    for line in get("devices"):
        print(f"  /proc/devices: {line}")
    port_mode = (get("port_mode") or [""])[0]
    print(f"ttyS1 as the report found it: {port_mode}")
    if case.port_mode:
        c.expect(port_mode == case.port_mode, f"ttyS1 is {port_mode!r}, expected {case.port_mode!r}")
    failed = [line for line in get("failed") if not line.startswith("rc ")]
    print(f"failed units: {failed}")

    lock = [line for line in get("lock") if not line.startswith("rc ")]
    print(f"lock file watch: {lock}")
    if case.lock_seen:
        # Written by the unit's own process (its pid in it), under its sandbox, and gone after.
        seen = re.fullmatch(r"seen owner=(\S+) pid=(\d+) unit_pid=(\d+)", lock[0] if lock else "")
        if c.expect(seen is not None, f"the unit's lock file was not seen in /run/lock: {lock}"):
            c.expect(seen[1] == "root", f"the lock file belongs to {seen[1]}, not root")
            c.expect(seen[2] == seen[3],
                     f"the lock file names pid {seen[2]}, the unit's process is {seen[3]}")
        c.expect(lock[1:] == ["removed"], f"the lock file was not removed: {lock}")
    if case.lock_never_seen:
        c.expect(lock == ["never seen"], f"a lock file was seen in /run/lock: {lock}")

    arrivals = [(modem_base + t, b) for t, b in read_modem_log(modem_log)]
    received = bytes(b for _, b in arrivals)
    expected = b"".join(s.encode("latin-1") + b"\r\n" for s in case.modem_lines)
    print(f"modem received {len(received)} bytes: {received!r}")
    c.expect(received == expected, f"modem received {received!r}, expected {expected!r}")
    # The UART's own count since the guest's boot: nothing else wrote to the port.
    tx, _ = uart_line(get("serial"), 1)
    print(f"ttyS1's driver sent {tx} bytes since boot")
    c.expect(tx == len(expected), f"ttyS1's driver sent {tx} bytes, expected {len(expected)}")

    timings = line_timings(arrivals)
    for i in range(1, len(timings)):
        gap = timings[i][1] - timings[i - 1][1]
        print(f"  gap between line ends {i}->{i + 1}: {gap * 1000:7.1f} ms")
        c.expect(
            gap >= LINE_PAUSE_S - GAP_TOLERANCE_S,
            f"line {i + 1} ended {gap * 1000:.1f} ms after line {i}, "
            f"{LINE_PAUSE_S * 1000:.0f} ms owed",
        )
        c.expect(gap <= GAP_LIMIT_S,
                 f"line {i + 1} ended {gap * 1000:.1f} ms after line {i}: the pause ran on")
    if timings:
        print(f"last line reached COM2 {timings[-1][1] - started:.1f} s into the boot")

    getty = console.first_match(GETTY_STATUS)
    if getty:
        print(f"first getty status on the console {getty[0] - started:.1f} s into the boot: "
              f"{ANSI.sub(b'', getty[1]).decode('latin-1').strip()!r}")
    else:
        print("no getty status line on the console")
    if case.before_gettys:
        # On the host's clock: the latest the modem's last byte can have come in is before the
        # earliest the console's first getty status can have. The guest's own clock closes the
        # gap a console backlog could leave: each getty left the inactive state after dialward
        # init's process, which waits for its last line to leave, had exited.
        if c.expect(getty is not None, "systemd printed no getty status on the console"):
            if timings:
                c.expect(
                    timings[-1][1] < getty[0],
                    f"a getty's status reached the console "
                    f"{(timings[-1][1] - getty[0]) * 1000:.0f} ms before the modem's last line",
                )
        init_exit = int(([v for v in get("init_exit") if not v.startswith("rc ")] or ["0"])[0])
        gettys = [line.split() for line in get("getty") if not line.startswith("rc ")]
        print(f"guest clock: dialward init exited at {init_exit} us; gettys left inactive: "
              f"{gettys}")
        c.expect(init_exit > 0, "no exit time of dialward init's process")
        started_at = {}
        for unit, *when in gettys:
            started_at[unit] = int(when[0]) if when and when[0].isdigit() else 0
        c.expect(started_at.get("serial-getty@ttyS0.service", 0) > 0,
                 "the serial getty on the console never started")
        for unit, stamp in started_at.items():
            c.expect(stamp == 0 or stamp > init_exit,
                     f"{unit} started at {stamp} us, before dialward init exited ({init_exit} us)")
    return c.ok


# The Linux console's attributes as the VGA stores them: foreground bits 0-3, background 4-6,
# blink bit 7.
LIGHT_RED = 0x0C
LIGHT_RED_BLINK = 0x8C
PLAIN = 0x07
ROWS, COLS = 25, 80


@dataclasses.dataclass
class Screen:
    number: int
    step: str
    cursor: tuple
    text: list  # ROWS strings of COLS characters
    attrs: list  # ROWS lists of COLS attribute bytes

    def row(self, r):
        return self.text[r].rstrip()


def decode_vcsa(number, step, blob):
    """A /dev/vcsa read: rows, columns, cursor column and row, then (character, attribute)."""
    rows, cols, x, y = blob[0], blob[1], blob[2], blob[3]
    cells = blob[4:]
    if (rows, cols) != (ROWS, COLS) or len(cells) != 2 * rows * cols:
        raise ValueError(f"screen {number}: {rows}x{cols}, {len(cells)} bytes of cells")
    text = [cells[2 * r * cols : 2 * (r + 1) * cols : 2].decode("cp437") for r in range(rows)]
    attrs = [list(cells[2 * r * cols + 1 : 2 * (r + 1) * cols : 2]) for r in range(rows)]
    return Screen(number, step, (x, y), text, attrs)


def read_screens(path):
    import base64

    screens, tags = [], {}
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").replace("\r", "").splitlines():
            if not line.startswith("@@ "):
                continue
            fields = line[3:].split(" ")
            if fields[0] == "screen" and len(fields) == 4:
                number, step, data = int(fields[1]), fields[2], fields[3]
                screens.append(decode_vcsa(number, step, base64.b64decode(data)))
            else:
                tags.setdefault(fields[0], []).append(" ".join(fields[1:]))
    return screens, tags


def save_screens(screens, case_dir):
    """Each screen as text rows, then its attributes in hex, for a look afterwards."""
    folder = os.path.join(case_dir, "screens")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for s in screens:
        with open(os.path.join(folder, f"{s.number:03d}-{s.step}.txt"), "w") as f:
            f.write(f"step {s.step}, cursor at column {s.cursor[0]} row {s.cursor[1]}\n")
            f.write("\n".join(f"{r:2d}|{t}|" for r, t in enumerate(s.text)) + "\n\n")
            f.write("\n".join(f"{r:2d} " + "".join(f"{a:02x}" for a in row)
                              for r, row in enumerate(s.attrs)) + "\n")
    return folder


def menu_rows(text, values):
    """The menu's 25 rows with these values: its lines, then the empty input row."""
    rows = []
    for line in text["menu_lines"]:
        for i, value in enumerate(values):
            line = line.replace("{%d}" % i, value)
        rows.append(line)
    return rows + [""]


def text_attrs(screen, r):
    """The attributes of row r's cells that hold more than a space."""
    return {a for ch, a in zip(screen.text[r], screen.attrs[r]) if ch != " "}


def title_problems(text, screen, lead):
    """What is wrong with the title screen drawn after LEAD blank rows, or []: its three words
    two rows apart, then the credit lines, whose wording is free and whose indents are not."""
    problems = []
    layout = [(2 * i, word) for i, word in enumerate(text["title_words"])]
    layout += [(text["title_credits_offset"] + i, indent)
               for i, indent in enumerate(text["credit_indents"])]
    for offset, want in layout:
        r = lead + offset
        row = screen.row(r)
        if isinstance(want, str):
            if row != want:
                problems.append(f"row {r} is {row!r}, expected {want!r}")
        elif len(row) - len(row.lstrip()) != want or not row.strip():
            problems.append(f"row {r} ({row!r}) is not indented by {want}")
        if text_attrs(screen, r) != {LIGHT_RED}:
            problems.append(f"row {r}'s text has attributes {sorted(map(hex, text_attrs(screen, r)))}")
    for r in range(ROWS):
        if screen.text[r][40:].strip():
            problems.append(f"row {r} has text right of column 40: {screen.text[r][40:]!r}")
    return problems


def check_linux_console(text, path, case_dir):
    c = Checker()
    if not c.expect(os.path.exists(path), "no screens came out on ttyS2"):
        return False
    screens, tags = read_screens(path)
    folder = save_screens(screens, case_dir)
    print(f"{len(screens)} screens of tty1, decoded in {folder}")
    c.expect(tags.get("vt") == ["done"], "the console case's script did not finish")
    status = dict(v.split(" ", 1) for v in tags.get("status", []))
    print(f"exit statuses: {status}")
    by_step = {}
    for s in screens:
        by_step.setdefault(s.step, []).append(s)

    # Without settings: the error and its second line blink in light red, the rest blank.
    c.expect(status.get("init_without_settings") == "2",
             f"init without settings exited {status.get('init_without_settings')}, expected 2")
    shown = by_step.get("init_without_settings", [])
    if c.expect(bool(shown), "no screen of init without settings"):
        last = shown[-1]
        want = {0: text["config_error"], 2: text["not_initialised"]}
        for r in range(ROWS):
            c.expect(last.row(r) == want.get(r, ""),
                     f"init without settings, row {r}: {last.row(r)!r}, expected {want.get(r, '')!r}")
        for r in want:
            c.expect(text_attrs(last, r) == {LIGHT_RED_BLINK},
                     f"the error's row {r} has attributes {sorted(map(hex, text_attrs(last, r)))}, "
                     f"expected 0x8c (light red, blinking)")

    # Setup: the title over "Please Press Enter", the menu with the defaults, the port's
    # editor, the menu with COM2, the exit question; exit status 1.
    setup = by_step.get("setup", [])
    last_word = text["title_words"][-1].strip()
    titles = [s for s in setup if last_word in "".join(s.text)]
    prompt_row, prompt = text["title_prompt_row"], text["title_prompt"]
    if c.expect(bool(titles), "setup showed no title"):
        title = titles[-1]
        for problem in title_problems(text, title, text["setup_title_row"]):
            c.expect(False, f"setup's title: {problem}")
        c.expect(title.row(prompt_row) == prompt,
                 f"setup's row {prompt_row}: {title.row(prompt_row)!r}")
        c.expect(text_attrs(title, prompt_row) == {LIGHT_RED_BLINK},
                 f"{prompt!r} has attributes {sorted(map(hex, text_attrs(title, prompt_row)))}")
    defaults = text["defaults"]
    for values in (defaults, defaults[:5] + ["COM2"]):
        want = [row.rstrip() for row in menu_rows(text, values)]
        menus = [s for s in setup if [s.row(r) for r in range(ROWS)] == want]
        if c.expect(bool(menus), f"no screen of setup is the menu with {values[5]}"):
            for r in range(ROWS):
                c.expect(text_attrs(menus[0], r) <= {PLAIN},
                         f"menu row {r} has attributes {sorted(map(hex, text_attrs(menus[0], r)))}"
                         f", expected 0x07 (nothing coloured, nothing blinking)")
        else:
            near = [s for s in setup if "Main Menu" in "".join(s.text)]
            for s in near[:1]:
                for r in range(ROWS):
                    if s.row(r) != want[r]:
                        print(f"  screen {s.number} row {r}: {s.row(r)!r}, expected {want[r]!r}")
    prompts = {
        "the port's editor": [row.rstrip() for row in text["editor_prompts"][5]],
        "the exit question": [text["exit_question"].rstrip()],
    }
    for name, rows in prompts.items():
        c.expect(any([s.row(r) for r in range(1, 1 + len(rows))] == rows and s.row(0) == ""
                     for s in setup), f"setup never showed {name}")
    c.expect(status.get("setup") == "1", f"setup exited {status.get('setup')}, expected 1")
    saved = bytes.fromhex((tags.get("settings") or [""])[0])
    want = b"ATZ\r\n\r\n\r\n14400\r\nUnlocked\r\nCOM2\r\n"
    c.expect(saved == want, f"setup saved {saved!r}, expected {want!r}")

    # Init with the saved settings: the title in light red, then the 80-column progress.
    init = by_step.get("init", [])
    titles = [s for s in init if last_word in "".join(s.text)]
    if c.expect(bool(titles), "init showed no title"):
        for problem in title_problems(text, titles[-1], text["init_title_row"]):
            c.expect(False, f"init's title: {problem}")
    c.expect(any(s.row(4) == text["init_progress"] and s.row(7) == text["init_done"]
                 for s in init),
             f"init never showed {text['init_done']!r} under its progress line")
    c.expect(status.get("init") == "0", f"init exited {status.get('init')}, expected 0")
    return c.ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--modem", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    text = load_text(args.text)
    cases = make_cases(text)
    if args.case not in cases:
        parser.error(f"no case {args.case!r}; the cases: {', '.join(sorted(cases))}")
    case = cases[args.case]
    args.work = os.path.abspath(args.work)
    if not shutil.which("qemu-system-x86_64"):
        print("skipped: qemu-system-x86_64 is missing (see the boot.prepare test)")
        return 77
    if not os.path.exists(os.path.join(args.work, "systemd", "image", "base.cpio")):
        print("skipped: the systemd image was not prepared (see boot.systemd_prepare)")
        return 77

    case_dir, console, console_log, modem_log, modem_base, started, seconds, status = boot(
        case, args.work, args.modem
    )
    print(f"boot of case {case.name}: {seconds:.1f} s on the host, QEMU status {status}")
    print(f"logs: {case_dir}")
    ok = check(case, console, console_log, modem_log, modem_base, started)
    if status != 0:
        ok = fail(f"QEMU ended with status {status} (killed after {BOOT_LIMIT_S} s?)")
    if case.linux_console:
        ok = check_linux_console(text, os.path.join(case_dir, "screens.log"), case_dir) and ok
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
