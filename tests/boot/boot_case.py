#!/usr/bin/env python3
"""One boot of the test guest under QEMU (software emulation) for one case.

Usage: boot_case.py --work DIR --modem STANDIN_MODEM --text TEXT_JSON CASE

The guest's second serial port (COM2, /dev/ttyS1) is wired to the stand-in modem's
pseudo-terminal; its console (ttyS0) goes to a file. After the guest powers off, the console
evidence and the modem's log (bytes with host arrival times) are checked against the case.
Exits 0 when the case holds, 1 when it does not, 77 (skipped) without QEMU or a prepared
boot image. TEXT_JSON holds dialward's texts as tests/dialward_text.h has them (written from it
at build time), so the cases never restate them.
"""

import argparse
import dataclasses
import json
import os
import re
import select
import shutil
import subprocess
import sys
import time

LINE_PAUSE_S = 0.5
# Host arrival times of line ends carry QEMU's and the host scheduler's jitter (a few ms when
# idle); the margin keeps a busy machine from failing a sound run.
GAP_TOLERANCE_S = 0.1
# 8250 default framing: start bit, 8 data bits, stop bit.
BITS_PER_BYTE = 10
BOOT_LIMIT_S = 240
SLOW_STRINGS = [
    "AT&F",
    "ATE0 V1 Q0 X4 &C1 &D2 S0=0 S7=60 M1 L1",
    "AT&K3 &Q5 S95=47 \\N3 %C3 S11=55 +MS=11,1,300,33600 W2 S10=40 &W0",
]


@dataclasses.dataclass
class Case:
    name: str
    settings: list | None  # the six lines of dialward.dat; None: no file
    status: int
    modem_lines: list  # the lines the modem must receive, each ending in CR LF
    port_configured: bool  # dialward must leave ttyS1 with -opost -echo -hupcl, else untouched
    setup: str = ""  # shell run in the guest before dialward
    probe: str = ":"  # shell whose output the guest reports, for the record
    speed: str = "9600"  # ttyS1's speed before and after
    output: str = ""  # what dialward writes on its standard output
    journal: str = ""  # the last of the rows it writes on standard error (the journal)
    serial_line: str = r"1: uart:16550A "  # a line /proc/tty/driver/serial must hold
    modem_args: tuple = ()  # the stand-in modem's options
    run_limit_s: float | None = None  # a bound on the run's length (guest clock), against a hang


def load_text(path):
    """dialward's texts, from the JSON written from tests/dialward_text.h."""
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def make_cases(text):
    """The cases by name, their expected rows taken from dialward's texts."""
    progress, done = text["init_progress"], text["init_done"]
    cases = [
        Case(
            "default_settings",
            settings=text["defaults"],
            status=0,
            modem_lines=["", "ATZ", "", "", ""],
            port_configured=True,
            journal=f"{progress}\n{done}\n",
        ),
        Case(
            "slow_line",
            settings=SLOW_STRINGS + ["1200", "Unlocked", "Com2"],
            status=0,
            modem_lines=[""] + SLOW_STRINGS + [""],
            port_configured=True,
            setup="stty -F /dev/ttyS1 1200",
            speed="1200",
        ),
        # The kernel lists four 8250 slots; this machine has hardware behind two.
        Case(
            "port_without_hardware",
            settings=["ATZ", "", "", "14400", "Unlocked", "Com4"],
            status=160,
            modem_lines=[],
            port_configured=False,
            probe="( exec 3</dev/ttyS3 ) && echo 'open for reading: ok'; "
            "( exec 3>/dev/ttyS3 ) && echo 'open for writing: ok'; "
            "stty -F /dev/ttyS3; printf x >/dev/ttyS3 && echo 'write: ok' || echo 'write: failed'",
            output="Runtime error 160 at run_init.\n",
            journal=f"{text['credits'][-1].strip()}\n{progress}\n",
            serial_line=r"3: uart:unknown ",
        ),
        Case(
            "no_configuration",
            settings=None,
            status=2,
            modem_lines=[],
            port_configured=False,
            journal=f"{text['config_error']}\n{text['not_initialised']}\n",
        ),
    ]
    by_name = {c.name: c for c in cases}
    # The modem turns busy (XOFF) after the first line: the next one stays in the UART
    # driver's buffer and its drain never ends, until the own alarm has the bound looked at.
    # With no pending signal allowed the process can make no POSIX timer of its own, and the
    # bound must hold all the same.
    held = Case(
        "held_port",
        settings=text["defaults"],
        status=160,
        modem_lines=[""],
        port_configured=True,
        output="Runtime error 160 at run_init.\n",
        journal=f"{progress}\n",
        modem_args=("--hold-after", "1"),
        # The title's 2 s, a pause, the line's 10 s bound; the port's close must not add the
        # serial driver's 30 s wait for bytes that will never leave.
        run_limit_s=25,
    )
    for c in (held, dataclasses.replace(held, name="held_port_no_timer", setup="ulimit -i 0")):
        by_name[c.name] = c
    return by_name


def fail(message):
    print(f"FAIL: {message}")
    return False


class Checker:
    def __init__(self):
        self.ok = True

    def expect(self, condition, message):
        if not condition:
            self.ok = fail(message)
        return condition


def unescape(text):
    """Reverses the stand-in modem's C escapes: \\r \\n \\\\ \\xHH."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "r":
            out += b"\r"
            i += 2
        elif nxt == "n":
            out += b"\n"
            i += 2
        elif nxt == "\\":
            out += b"\\"
            i += 2
        elif nxt == "x":
            out.append(int(text[i + 2 : i + 4], 16))
            i += 4
        else:
            raise ValueError(f"bad escape in modem log: {text!r}")
    return bytes(out)


def read_modem_log(path):
    """Returns [(arrival seconds, byte)] from the modem's log."""
    arrivals = []
    with open(path, encoding="latin-1") as log:
        for line in log:
            line = line.rstrip("\n")
            if not line:
                continue
            stamp, _, escaped = line.partition(" ")
            for b in unescape(escaped):
                arrivals.append((float(stamp), b))
    return arrivals


def read_evidence(path):
    """Returns the guest's tagged report as {tag: [values]}, or None without both markers."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace").replace("\r", "")
    return parse_evidence(text)


def parse_evidence(text):
    """The tagged lines between the markers. A tag may follow other output on its line (a
    getty's login prompt, printed on the same console meanwhile)."""
    begin = text.find("==== dialward boot evidence begin ====")
    end = text.find("==== dialward boot evidence end ====")
    if begin < 0 or end < begin:
        return None
    evidence = {}
    for line in text[begin:end].splitlines():
        at = line.find("@@ ")
        if at == 0 or (at > 0 and line[at - 1] == " "):
            tag, _, value = line[at + 3 :].partition(" ")
            evidence.setdefault(tag, []).append(value)
    return evidence


def stty_words(lines):
    return " ".join(lines).replace(";", " ").split()


def stty_speed(lines):
    m = re.search(r"speed (\d+) baud", " ".join(lines))
    return m.group(1) if m else None


def uart_line(lines, index):
    """One port's transmit count and modem control lines in /proc/tty/driver/serial."""
    for line in lines:
        m = re.match(rf"{index}: uart:\S+ .*\btx:(\d+) rx:\d+ ?(\S*)", line)
        if m:
            return int(m.group(1)), set(filter(None, m.group(2).split("|")))
    return -1, set()


def line_timings(arrivals):
    """Per line sent (ending in LF): (first byte's arrival, LF's arrival, byte count)."""
    lines, first, count = [], None, 0
    for t, b in arrivals:
        if first is None:
            first = t
        count += 1
        if b == 0x0A:
            lines.append((first, t, count))
            first, count = None, 0
    return lines


def start_modem(modem, log_path, args=()):
    proc = subprocess.Popen(
        [modem, "--log", log_path, "--timeout", str(BOOT_LIMIT_S + 60), *args],
        stdout=subprocess.PIPE,
        stdin=subprocess.DEVNULL,
    )
    ready, _, _ = select.select([proc.stdout], [], [], 10)
    slave = proc.stdout.readline().decode().strip() if ready else ""
    if not slave.startswith("/dev/"):
        proc.kill()
        proc.wait()
        raise RuntimeError(f"standin-modem printed no slave path ({slave!r})")
    return proc, slave


def cpio_archive(busybox, root, files):
    """The named files under root as a newc archive owned by root, for an initramfs."""
    return subprocess.run(
        [busybox, "cpio", "-o", "-H", "newc", "-R", "0:0"],
        cwd=root,
        input=files.encode(),
        capture_output=True,
        check=True,
    ).stdout


def qemu_command(image, initrd, console, append="", extra=(), memory="256M"):
    """The guests' QEMU: software emulation, the image's kernel with initrd, its console
    (ttyS0) on console, a -serial target ("file:PATH", "chardev:ID"); append is added to the
    kernel's command line and extra to QEMU's arguments (the devices and chardevs a case
    adds, in the order the guest numbers them)."""
    return [
        "qemu-system-x86_64",
        "-machine", "pc,accel=tcg",
        "-m", memory,
        "-nodefaults",
        "-display", "none",
        "-monitor", "none",
        "-no-reboot",
        "-kernel", os.path.join(image, "vmlinuz"),
        "-initrd", initrd,
        "-append", f"console=ttyS0 quiet panic=1 {append}".strip(),
        "-serial", console,
        *extra,
    ]  # fmt: skip


def run_qemu(command, case_dir, limit_s, watch=None):
    """Boots the guest to its power-off, killed after limit_s; its own output goes to
    qemu.log. watch, if given, is called with the running QEMU and the deadline (monotonic)
    and returns when it is done with it (a power-loss case kills it there). Returns QEMU's
    status and the seconds the boot took on the host."""
    started = time.monotonic()
    with open(os.path.join(case_dir, "qemu.log"), "wb") as qemu_log:
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=qemu_log, stderr=qemu_log)
        try:
            if watch:
                watch(qemu, started + limit_s)
            qemu.wait(timeout=max(0.0, started + limit_s - time.monotonic()))
        except subprocess.TimeoutExpired:
            qemu.kill()
            qemu.wait()
    return qemu.returncode, time.monotonic() - started


def write_overlay(case, case_dir, busybox):
    """The case's own files, as a second initramfs archive laid over the base one."""
    root = os.path.join(case_dir, "overlay")
    subprocess.run(["rm", "-rf", root], check=True)
    os.makedirs(os.path.join(root, "case"))
    with open(os.path.join(root, "case", "name"), "w") as f:
        f.write(case.name + "\n")
    with open(os.path.join(root, "case", "setup.sh"), "w") as f:
        f.write(f"{case.setup or ':'}\ncase_probe() {{ {case.probe}; }}\n")
    if case.settings is not None:
        with open(os.path.join(root, "case", "dialward.dat"), "wb") as f:
            f.write(b"".join(s.encode("latin-1") + b"\r\n" for s in case.settings))
    files = "case\ncase/name\ncase/setup.sh\n"
    if case.settings is not None:
        files += "case/dialward.dat\n"
    archive = cpio_archive(busybox, root, files)
    return subprocess.run(["gzip", "-1"], input=archive, capture_output=True, check=True).stdout


def boot(case, work, modem):
    image = os.path.join(work, "image")
    case_dir = os.path.join(work, "cases", case.name)
    os.makedirs(case_dir, exist_ok=True)
    initrd = os.path.join(case_dir, "initrd.gz")
    with open(os.path.join(image, "base.cpio.gz"), "rb") as f:
        base = f.read()
    with open(initrd, "wb") as f:
        f.write(base + write_overlay(case, case_dir, os.path.join(image, "busybox")))

    console = os.path.join(case_dir, "console.log")
    modem_log = os.path.join(case_dir, "modem.log")
    for path in (console, modem_log):
        if os.path.exists(path):
            os.remove(path)
    modem_proc, slave = start_modem(modem, modem_log, case.modem_args)
    command = qemu_command(image, initrd, f"file:{console}", extra=["-serial", slave])
    status, seconds = run_qemu(command, case_dir, BOOT_LIMIT_S)
    modem_proc.terminate()
    modem_proc.wait()
    return case_dir, console, modem_log, seconds, status


def check(case, console, modem_log):
    c = Checker()
    evidence = read_evidence(console)
    if not c.expect(evidence is not None, "the guest's report is missing (boot failed or hung)"):
        return False
    get = lambda tag: evidence.get(tag, [])
    first = lambda tag: (get(tag) or [""])[0]
    print(f"guest kernel {first('kernel')}, case {first('case')}")
    c.expect(first("case") == case.name, f"the guest ran case {first('case')!r}")
    for line in get("serial"):
        print(f"  /proc/tty/driver/serial: {line}")
    for line in get("probe"):
        print(f"  guest probe: {line}")
    print(f"controlling terminal of the service's session: {first('ctty')}")
    c.expect(first("ctty") == "none", "the service's session has a controlling terminal")
    c.expect(
        any(re.match(case.serial_line, line) for line in get("serial")),
        f"no line in /proc/tty/driver/serial matches {case.serial_line!r}",
    )

    status = first("status")
    elapsed = first("elapsed").split()
    if len(elapsed) == 2:
        ran = float(elapsed[1]) - float(elapsed[0])
        print(f"dialward init ran {ran:.2f} s (guest clock)")
        if case.run_limit_s is not None:
            c.expect(ran <= case.run_limit_s, f"the run took {ran:.1f} s, over {case.run_limit_s} s")
    print(f"exit status {status}")
    c.expect(status == str(case.status), f"exit status {status}, expected {case.status}")

    output = bytes.fromhex("".join(get("output_hex"))).decode("latin-1")
    print(f"standard output ({len(output)} bytes): {output!r}")
    c.expect(output == case.output, f"standard output {output!r}, expected {case.output!r}")
    journal = bytes.fromhex("".join(get("journal_hex"))).decode("latin-1")
    print(f"standard error ({len(journal)} bytes): {journal!r}")
    c.expect(journal.endswith(case.journal), f"standard error {journal!r}, expected its end {case.journal!r}")
    c.expect(all(ch == "\n" or " " <= ch < "\x7f" for ch in journal), "a control byte on standard error")

    c.expect(not get("locks_after"), f"lock files left behind: {get('locks_after')}")
    files = ["dialward.dat"] if case.settings is not None else []
    c.expect(get("files") == files, f"/etc/dialward holds {get('files')} afterwards")
    if case.settings is not None:
        c.expect(first("settings") == "unchanged", "dialward.dat changed")

    before, after = get("stty_before"), get("stty_after")
    print(f"ttyS1 before: {' '.join(before)}")
    print(f"ttyS1 after:  {' '.join(after)}")
    c.expect(stty_speed(before) == case.speed, f"ttyS1 speed before {stty_speed(before)}")
    c.expect(stty_speed(after) == case.speed, f"ttyS1 speed after {stty_speed(after)}")
    words_before, words_after = stty_words(before), stty_words(after)
    c.expect("cs8" in words_before and "cs8" in words_after, "ttyS1 lost cs8")
    for flag in ("hupcl", "opost", "echo"):
        c.expect(flag in words_before, f"ttyS1 did not start with the kernel's {flag}")
        want = "-" + flag if case.port_configured else flag
        c.expect(want in words_after, f"ttyS1 afterwards lacks {want}")
    if not case.port_configured:
        c.expect(words_before == words_after, "ttyS1's modes changed; it was not to be touched")

    arrivals = read_modem_log(modem_log)
    received = bytes(b for _, b in arrivals)
    expected = b"".join(s.encode("latin-1") + b"\r\n" for s in case.modem_lines)
    print(f"modem received {len(received)} bytes: {received!r}")
    c.expect(received == expected, f"modem received {received!r}, expected {expected!r}")

    # The UART driver's own count shows the bytes went through the 8250 driver; DTR still up
    # after the last close is hang-up-on-close off at work (the check before the run, with the
    # kernel's hupcl, left it down).
    tx_before, _ = uart_line(get("serial"), 1)
    tx_after, lines_after = uart_line(get("serial_after"), 1)
    sent = tx_after - tx_before
    print(f"ttyS1's driver sent {sent} bytes during the run; its lines afterwards: {lines_after}")
    c.expect(sent == len(expected), f"ttyS1's driver sent {sent} bytes, expected {len(expected)}")
    if case.port_configured:
        c.expect("DTR" in lines_after, "DTR dropped when dialward closed the port")
    else:
        c.expect("DTR" not in lines_after, "DTR raised on a port that was not to be touched")

    timings = line_timings(arrivals)
    speed = int(stty_speed(after) or 0)
    if len(timings) >= 2 and speed:
        byte_s = BITS_PER_BYTE / speed
        spans = [(end - start, count * byte_s) for start, end, count in timings]
        for (_, _, n), (span, wire) in zip(timings, spans):
            print(f"  line of {n:2d} bytes: first byte to last {span * 1000:7.1f} ms, "
                  f"{wire * 1000:6.1f} ms on the wire at {speed} baud")
        # QEMU's 8250 may hand bytes on as soon as the guest writes them; the wire time is
        # only owed where the bytes arrive paced.
        longest = max(range(len(timings)), key=lambda i: timings[i][2])
        paced = spans[longest][0] >= 0.8 * spans[longest][1] and spans[longest][1] > 0.05
        pace = "paced at the line speed" if paced else "unpaced (QEMU sends them at once)"
        print(f"  bytes arrive {pace}")
        for i in range(1, len(timings)):
            gap = timings[i][1] - timings[i - 1][1]
            owed = LINE_PAUSE_S + (timings[i][2] * byte_s if paced else 0.0)
            print(f"  gap between line ends {i}->{i + 1}: {gap * 1000:7.1f} ms "
                  f"(at least {owed * 1000:.1f} ms owed)")
            c.expect(
                gap >= owed - GAP_TOLERANCE_S,
                f"line {i + 1} ended {gap * 1000:.1f} ms after line {i}, {owed * 1000:.1f} ms "
                f"owed: the pause after line {i} was short or started before its bytes had left",
            )
    return c.ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--modem", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    cases = make_cases(load_text(args.text))
    if args.case not in cases:
        parser.error(f"no case {args.case!r}; the cases: {', '.join(sorted(cases))}")
    case = cases[args.case]
    if not shutil.which("qemu-system-x86_64"):
        print("skipped: qemu-system-x86_64 is missing (see the boot.prepare test)")
        return 77
    if not os.path.exists(os.path.join(args.work, "image", "base.cpio.gz")):
        print("skipped: the boot image was not prepared (see the boot.prepare test)")
        return 77

    case_dir, console, modem_log, seconds, qemu_status = boot(case, args.work, args.modem)
    print(f"boot of case {case.name}: {seconds:.1f} s on the host, QEMU status {qemu_status}")
    print(f"logs: {case_dir}")
    ok = check(case, console, modem_log)
    if qemu_status != 0:
        ok = fail(f"QEMU ended with status {qemu_status} (killed after {BOOT_LIMIT_S} s?)")
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
