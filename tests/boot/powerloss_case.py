#!/usr/bin/env python3
"""Power loss during dialward's saves, under QEMU (software emulation).

Usage: powerloss_case.py --work DIR --text TEXT_JSON {kill,replay} CASE

CASE is a file system on the guest's virtio disk and the way its saves go:
  ext4_rename     root saves a file of one name: a new file renamed over the old one;
  ext4_in_place   the file has a second name (a hard link), which a rename would part from
                  it: written in place;
  vfat_rename     root saves in a directory it may write: renamed;
  vfat_in_place   a user saves a file it may write in a directory it may not (the mount's
                  dmask): written in place. FAT has no links, owners or attributes of its
                  own, so the directory is the only thing that sends a save there.

kill: the guest (powerloss_init.sh) saves in a loop, each save a new value of the first
setting, and reports each save it has made; the host kills QEMU (SIGKILL) at a random moment
of the loop, boots again, and the guest fscks the disk as a boot does (e2fsck -p, fsck.fat -a),
mounts it and reports the file, which must be, byte for byte, the last save reported or the
next one; then one more save, after which the directory holds no leftover. The kills'
moments come from a seeded generator (the seed is printed; DIALWARD_POWERLOSS_SEED sets it);
DIALWARD_POWERLOSS_KILLS sets their number (a few by default, more for a soak).

replay: the file system sits on a dm-log-writes target; the guest makes one save between two
marks. The host reads the log (the kernel's format: a super block, then per entry a header
block and the data it wrote) and lays every prefix of the save's writes onto the disk as it
was before the save; each state, after fsck (e2fsck -fy, fsck.fat -a), read without mounting
(debugfs, mtype), must hold the old file or the new one byte for byte. Skipped (77) where the
guest's kernel has no dm-log-writes.

Exits 0 when the case holds, 1 when it does not, 77 (skipped) without QEMU, the prepared
images or the host's tools.
"""

import argparse
import dataclasses
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time

# The existing boot test's helpers, imported without leaving bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_case import Checker, cpio_archive, load_text, qemu_command, run_qemu  # noqa: E402

BOOT_LIMIT_S = 240
DEFAULT_KILLS = 3
DISK_MIB = 16
LOG_MIB = 64
# The kill comes this long, at most, after the loop of saves has started.
KILL_WINDOW_S = 4.0
SAVE_FILE = "dialward.dat"
LINK_FILE = "other.dat"
TEMPORARY = re.compile(r"^\.dialward\.\d+\.[A-Za-z0-9]{6}$")
# The lost cluster chains fsck.fat -a salvages into the root directory (the clusters of a
# replaced file the power loss kept from being marked free): fsck's, not a save's.
SALVAGED = re.compile(r"^FSCK\d{4}\.REC$")
END_OF_TEXT = b"\x1a"

# dm-log-writes' log, as the kernel writes it (drivers/md/dm-log-writes.c).
LOG_MAGIC = 0x6A736677736872
LOG_FLUSH, LOG_FUA, LOG_DISCARD, LOG_MARK = 1, 2, 4, 8

os.environ["PATH"] = os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"


@dataclasses.dataclass
class Case:
    name: str
    fs: str
    saver: str  # root, or the guest's user saver
    link: bool  # the file gets a second name
    in_place: bool  # the way the saves must go


CASES = {
    c.name: c
    for c in [
        Case("ext4_rename", "ext4", "root", link=False, in_place=False),
        Case("ext4_in_place", "ext4", "root", link=True, in_place=True),
        Case("vfat_rename", "vfat", "root", link=False, in_place=False),
        Case("vfat_in_place", "vfat", "saver", link=False, in_place=True),
    ]
}


def value(n):
    """The first setting in save number n, as the guest's value() makes it."""
    return f"ATS7={n}" + "Q0" * (n % 3)


def file_bytes(defaults, n):
    """dialward.dat after save number n (0: the file the guest starts with)."""
    return b"".join(s.encode("latin-1") + b"\r\n" for s in [value(n)] + defaults[1:])


def holds(case, state, file):
    """How state holds file: "exact" byte for byte; "text" where a save in place is changing
    the file's length: its text up to DOS's end-of-text mark (Ctrl-Z) is the file's, or the
    file's less the LF that ends it (the LF after a CR is no part of a line), which dialward
    and DOS read as the file; None otherwise. A save by rename is exact or nothing."""
    if state == file:
        return "exact"
    if not case.in_place or state is None or END_OF_TEXT not in state:
        return None
    text = state.split(END_OF_TEXT, 1)[0]
    return "text" if text == file or (file.endswith(b"\r\n") and text == file[:-1]) else None


def which(case, state, old, new):
    """"old", "new", "old text", "new text" (see holds), or None for neither."""
    for name, file in (("old", old), ("new", new)):
        how = holds(case, state, file)
        if how:
            return name if how == "exact" else f"{name} text"
    return None


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, **kwargs)


def make_disk(path, fs):
    """A fresh file system in a sparse image file, as a host formats a disk."""
    with open(path, "wb") as f:
        f.truncate(DISK_MIB << 20)
    if fs == "ext4":
        # Initialised in full here, so no lazy initialisation writes behind the saves.
        command = ["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", path]
    else:
        command = ["mkfs.fat", path]
    result = run(command)
    if result.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {result.stderr.decode(errors='replace')}")


class Report:
    """The guest's tagged lines (through the kernel's log) on the console, in order."""

    LINE = re.compile(r"@@ (\S+) ?(.*)$")

    def __init__(self, console):
        self.lines = []
        if os.path.exists(console):
            with open(console, "rb") as f:
                text = f.read().decode("utf-8", "replace").replace("\r", "")
            for line in text.splitlines():
                m = self.LINE.search(line)
                if m:
                    self.lines.append((m.group(1), m.group(2)))

    def get(self, tag):
        return [v for t, v in self.lines if t == tag]

    def first(self, tag):
        return (self.get(tag) or [None])[0]

    def has(self, tag):
        return any(t == tag for t, _ in self.lines)

    def saved(self):
        return [int(v) for v in self.get("saved")]

    def file(self, when):
        """The file's bytes as reported (None: no file), its stat (links inode size), names."""
        data = None if self.has(f"{when}_missing") else bytes.fromhex("".join(self.get(f"{when}_hex")))
        return data, (self.first(f"{when}_stat") or "").split(), sorted(self.get(f"{when}_name"))


def console_has(console, marker):
    try:
        with open(console, "rb") as f:
            return marker in f.read()
    except FileNotFoundError:
        return False


class Guest:
    """Boots of one case's guest, each with its own folder of logs under the case's."""

    def __init__(self, work, case, text, mode):
        self.work = work
        self.image = os.path.join(work, "image")
        self.case = case
        self.defaults = text["defaults"]
        self.dir = os.path.join(work, "cases", f"powerloss_{mode}_{case.name}")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        with open(os.path.join(self.image, "base.cpio.gz"), "rb") as f:
            self.base = f.read()
        with open(os.path.join(self.image, "powerloss.cpio.gz"), "rb") as f:
            self.base += f.read()

    def overlay(self, boot_dir, params):
        root = os.path.join(boot_dir, "overlay")
        os.makedirs(os.path.join(root, "case"))
        with open(os.path.join(root, "case", "params"), "w") as f:
            f.write("".join(f"{k}={v}\n" for k, v in params.items()))
        with open(os.path.join(root, "case", SAVE_FILE), "wb") as f:
            f.write(file_bytes(self.defaults, 0))
        archive = cpio_archive(
            os.path.join(self.image, "busybox"), root, f"case\ncase/params\ncase/{SAVE_FILE}\n"
        )
        return subprocess.run(["gzip", "-1"], input=archive, capture_output=True, check=True).stdout

    def boot(self, label, mode, first, disks, watch=None):
        """One boot; returns its report, the seconds it took and QEMU's status."""
        boot_dir = os.path.join(self.dir, label)
        os.makedirs(boot_dir)
        c = self.case
        params = {"fs": c.fs, "saver": c.saver, "link": "1" if c.link else "", "mode": mode, "first": first}
        initrd = os.path.join(boot_dir, "initrd.gz")
        with open(initrd, "wb") as f:
            f.write(self.base + self.overlay(boot_dir, params))
        console = os.path.join(boot_dir, "console.log")
        drives = []
        for disk in disks:
            drives += ["-drive", f"file={disk},format=raw,if=virtio,cache=writeback"]
        command = qemu_command(
            self.image, initrd, f"file:{console}", "rdinit=/powerloss/init printk.devkmsg=on",
            drives,
        )
        status, seconds = run_qemu(
            command, boot_dir, BOOT_LIMIT_S, watch and (lambda q, deadline: watch(q, deadline, console))
        )
        return Report(console), seconds, status


def expected_names(case):
    """What the file's directory holds between saves."""
    return sorted([SAVE_FILE] + ([LINK_FILE] if case.link else []) + (["lost+found"] if case.fs == "ext4" else []))


def check_boot(c, case, defaults, report, first, previous):
    """The checks of one boot of the kill loop: the file as found (the last save reported
    before the kill or the next one), the one more save, what the directory holds after it."""
    for failed in report.get("insmod_failed") + report.get("mount_failed"):
        c.expect(False, f"the guest could not load or mount: {failed}")
    for failed in report.get("save_failed"):
        c.expect(False, f"a save failed in the guest: {failed} {report.get('save_stderr')}")
    found, stat_before, names_before = report.file("before")
    fsck = report.get("fsck")
    status = report.first("fsck_status")
    if previous is None:
        c.expect(report.has("populated"), "the first boot did not make the file")
        verdict = "fresh"
    else:
        old, new = file_bytes(defaults, previous), file_bytes(defaults, previous + 1)
        kind = which(case, found, old, new)
        if kind is None:
            verdict = f"NEITHER: {found!r}"
        else:
            verdict = f"{kind} (save {previous if kind.startswith('old') else previous + 1})"
        c.expect(
            kind is not None,
            f"after the kill the file is {found!r}; save {previous} was {old!r}, {previous + 1} {new!r}",
        )
        print(f"    fsck status {status}: {' | '.join(fsck[-3:])}")
        limit = 4 if case.fs == "ext4" else 2
        c.expect(status is not None and int(status) < limit, f"fsck ended with {status}: {fsck}")
    leftovers = [n for n in names_before if TEMPORARY.match(n)]
    print(f"    found {verdict}; names {names_before}")
    after, stat_after, names_after = report.file("after")
    c.expect(after == file_bytes(defaults, first), f"save {first} left {after!r}")
    want = expected_names(case)
    salvaged = [n for n in names_after if SALVAGED.match(n)]
    if salvaged:
        print(f"    fsck.fat salvaged lost clusters into {salvaged}")
    names_after = [n for n in names_after if n not in salvaged]
    c.expect(names_after == want, f"after one more save the directory holds {names_after}, not {want}")
    if leftovers:
        print(f"    leftovers before the save {leftovers}, gone after it: {not set(leftovers) & set(names_after)}")
    links = "2" if case.link else "1"
    c.expect(stat_after[:1] == [links], f"the file has {stat_after[:1]} links, not {links}")
    if case.link:
        c.expect(report.get("after_link") == ["same"], f"the second name holds {report.get('after_link')}")
    if stat_before and stat_after:
        same = stat_before[1] == stat_after[1]
        c.expect(same == case.in_place, f"the save {'kept' if same else 'changed'} the file's inode "
                 f"({stat_before[1]} -> {stat_after[1]}): the {'in-place' if case.in_place else 'rename'} path was not taken")


def kill_case(guest, case, defaults, kills, rng):
    c = Checker()
    disk = os.path.join(guest.dir, "disk.img")
    make_disk(disk, case.fs)
    previous = None  # the last save the guest reported before the kill
    first = 1
    outcomes = {"old": 0, "new": 0}
    total_saves = 0
    for round_ in range(kills + 1):
        killing = round_ < kills
        kill_at = {}

        def watch(qemu, deadline, console):
            # The kill comes at a random moment of the loop of saves.
            while not console_has(console, b"@@ loop") and qemu.poll() is None:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.02)
            if qemu.poll() is not None:
                return
            delay = rng.uniform(0, KILL_WINDOW_S)
            time.sleep(delay)
            qemu.kill()
            kill_at["delay"] = delay

        report, seconds, status = guest.boot(
            f"boot{round_}", "loop" if killing else "final", first, [disk], watch if killing else None
        )
        saved = report.saved()
        label = f"boot {round_}: {seconds:.1f} s, {len(saved)} saves ({saved[0] if saved else '-'}..{saved[-1] if saved else '-'})"
        if killing:
            label += f", killed {kill_at.get('delay', float('nan')):.2f} s into the loop"
        print(label)
        found, _, _ = report.file("before")
        if previous is not None:
            kind = which(case, found, file_bytes(defaults, previous), file_bytes(defaults, previous + 1))
            if kind:
                outcomes[kind] = outcomes.get(kind, 0) + 1
        check_boot(c, case, defaults, report, first, previous)
        if killing:
            c.expect("delay" in kill_at, "the loop of saves never started (no kill)")
        else:
            c.expect(report.has("done") and status == 0, f"the last boot did not end cleanly (QEMU {status})")
        c.expect(bool(saved) and saved[0] == first, f"save {first} was not reported")
        if not c.ok:
            print(f"logs: {os.path.join(guest.dir, f'boot{round_}')}")
            break
        total_saves += len(saved)
        previous = saved[-1]
        first = previous + 2
    held = ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items()))
    print(f"{case.name}: {kills} kills, {total_saves} saves; after the kills the file held (old: the "
          f"last save reported, new: the next one) {held}")
    return c.ok


@dataclasses.dataclass
class Entry:
    sector: int
    count: int
    flags: int
    mark: str | None
    data: bytes


def read_log(path):
    """The entries of a dm-log-writes log, in order, and its sector size."""
    with open(path, "rb") as f:
        log = f.read()
    magic, _version, entries, sector_size = struct.unpack_from("<QQQI", log, 0)
    if magic != LOG_MAGIC:
        raise RuntimeError(f"no dm-log-writes log in {path} (magic {magic:#x})")
    out = []
    at = sector_size
    for _ in range(entries):
        sector, count, flags, data_len = struct.unpack_from("<QQQQ", log, at)
        mark = None
        if flags & LOG_MARK:
            mark = log[at + 32 : at + 32 + data_len].decode("latin-1")
        elif data_len:
            raise RuntimeError("a log entry with inline data (DAX), which this reader does not know")
        at += sector_size
        data = b""
        if count and not flags & (LOG_DISCARD | LOG_MARK):
            data = log[at : at + count * sector_size]
            at += count * sector_size
        out.append(Entry(sector, count, flags, mark, data))
    return out, sector_size


def apply(disk, entry, sector_size):
    start = entry.sector * sector_size
    if entry.flags & LOG_DISCARD:
        disk[start : start + entry.count * sector_size] = bytes(entry.count * sector_size)
    elif entry.data:
        disk[start : start + len(entry.data)] = entry.data


def read_state(case, disk, scratch):
    """fsck on a copy of the disk, then the file's bytes (None: no file) and the names in its
    directory, read without mounting. Returns (fsck status, bytes, names)."""
    with open(scratch, "wb") as f:
        f.write(disk)
    if case.fs == "ext4":
        fsck = run(["e2fsck", "-fy", scratch]).returncode
        listing = run(["debugfs", "-R", "ls -p /", scratch]).stdout.decode("latin-1")
        names = sorted(p.split("/")[5] for p in listing.splitlines() if p.count("/") >= 6)
        names = [n for n in names if n not in (".", "..")]
        data = run(["debugfs", "-R", f"cat /{SAVE_FILE}", scratch]).stdout if SAVE_FILE in names else None
    else:
        fsck = run(["fsck.fat", "-a", scratch]).returncode
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        listing = run(["mdir", "-a", "-b", "-i", scratch, "::/"], env=env).stdout.decode("latin-1")
        names = sorted(line.rsplit("/", 1)[-1] for line in listing.splitlines() if line.strip())
        read = run(["mtype", "-i", scratch, f"::/{SAVE_FILE}"], env=env)
        data = read.stdout if read.returncode == 0 else None
    return fsck, data, names


# The replayed saves: the first setting grows from save 0 to save 2 and shrinks from 2 to 3,
# so a write in place changes the file's length both ways.
REPLAYED = [(0, 2), (2, 3)]


def replay_save(c, case, defaults, entries, sector_size, disk, scratch, old_n, new_n):
    """Replays the log's entries up to the save's mark before_N onto disk, then each of the
    save's writes in turn, checking every state. Returns the states' count and how many held
    what (see which)."""
    marks = {e.mark: i for i, e in enumerate(entries) if e.mark}
    if not c.expect(f"before_{new_n}" in marks and f"after_{new_n}" in marks, f"the log's marks: {sorted(marks)}"):
        return 0, {}
    before, after = marks[f"before_{new_n}"], marks[f"after_{new_n}"]
    old, new = file_bytes(defaults, old_n), file_bytes(defaults, new_n)
    writes = [i for i in range(before + 1, after) if entries[i].data or entries[i].flags & LOG_DISCARD]
    print(f"save {old_n} -> {new_n} ({len(old)} -> {len(new)} bytes): {len(writes)} writes, "
          f"log entries {before + 1}..{after - 1}")
    kinds = {"old": 0, "new": 0}
    # The state at the mark, then after each of the save's writes in turn.
    for i in [before] + writes:
        apply(disk, entries[i], sector_size)
        fsck, data, names = read_state(case, disk, scratch)
        kind = which(case, data, old, new)
        flags = "".join(f for bit, f in ((LOG_FLUSH, "F"), (LOG_FUA, "U"), (LOG_DISCARD, "D")) if entries[i].flags & bit)
        where = "at the mark before it" if i == before else f"after write {i} (sector {entries[i].sector} +{entries[i].count}{' ' + flags if flags else ''})"
        print(f"  {where}: fsck {fsck}, file {kind or repr(data)}, names {names}")
        if kind:
            kinds[kind] = kinds.get(kind, 0) + 1
        c.expect(kind is not None, f"save {new_n}, {where}: the file is {data!r}, neither the old nor the new")
        if i == before:
            c.expect(kind == "old", f"save {new_n}: the state before it does not hold the old file")
        if i == (writes[-1] if writes else before):
            c.expect(kind == "new", f"save {new_n}: the state after all its writes does not hold the new file")
            # Nothing for fsck to salvage either: the old file's space is freed within the save.
            c.expect(names == expected_names(case), f"save {new_n}: after all its writes the directory holds {names}")
    # What came between this save's last write and the next save's mark.
    for entry in entries[after + 1 :]:
        if entry.mark:
            break
        apply(disk, entry, sector_size)
    return 1 + len(writes), kinds


def replay_case(guest, case, defaults):
    c = Checker()
    disk_path = os.path.join(guest.dir, "disk.img")
    log_path = os.path.join(guest.dir, "log.img")
    make_disk(disk_path, case.fs)
    with open(disk_path, "rb") as f:
        disk = bytearray(f.read())
    with open(log_path, "wb") as f:
        f.truncate(LOG_MIB << 20)
    first = REPLAYED[0][1]
    report, seconds, status = guest.boot("replay", "replay", first, [disk_path, log_path])
    print(f"boot with dm-log-writes: {seconds:.1f} s, QEMU status {status}, kernel {report.first('kernel')}")
    if report.has("no_log_writes"):
        print(f"skipped: the guest's kernel has no dm-log-writes target ({report.first('no_log_writes')})")
        return 77
    for failed in report.get("insmod_failed") + report.get("mount_failed") + report.get("save_failed"):
        c.expect(False, f"in the guest: {failed}")
    c.expect(report.first("dmsetup_status") == "0", f"dmsetup create: {report.get('dmsetup')}")
    c.expect(report.saved() == [n for _, n in REPLAYED], f"the saves reported: {report.saved()}")
    c.expect(report.has("done"), "the guest did not finish (see console.log)")
    c.expect(report.file("before")[0] == file_bytes(defaults, REPLAYED[0][0]), "the guest's file before the saves")
    c.expect(report.file("after")[0] == file_bytes(defaults, REPLAYED[-1][1]), "the guest's file after the saves")
    if not c.ok:
        print(f"logs: {os.path.join(guest.dir, 'replay')}")
        return 1

    entries, sector_size = read_log(log_path)
    print(f"log: {len(entries)} entries of {sector_size}-byte sectors")
    # Everything up to the first save's mark: mount, the file's making.
    for entry in entries:
        if entry.mark:
            break
        apply(disk, entry, sector_size)
    scratch = os.path.join(guest.dir, "state.img")
    states, held = 0, {}
    for old_n, new_n in REPLAYED:
        count, kinds = replay_save(c, case, defaults, entries, sector_size, disk, scratch, old_n, new_n)
        states += count
        for kind, n in kinds.items():
            held[kind] = held.get(kind, 0) + n
    print(f"{case.name}: {states} replayed states, held: {', '.join(f'{k} {v}' for k, v in sorted(held.items()))}")
    os.remove(scratch)
    return 0 if c.ok else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("mode", choices=["kill", "replay"])
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    # Each boot's lines as they come, for a soak watched from its log.
    sys.stdout.reconfigure(line_buffering=True)
    args.work = os.path.abspath(args.work)
    case = CASES[args.case]
    if not shutil.which("qemu-system-x86_64"):
        print("skipped: qemu-system-x86_64 is missing (see the boot.prepare test)")
        return 77
    for name in ("base.cpio.gz", "powerloss.cpio.gz"):
        if not os.path.exists(os.path.join(args.work, "image", name)):
            print(f"skipped: {name} was not prepared (see the boot.prepare and boot.powerloss_prepare tests)")
            return 77
    tools = ["mkfs.ext4", "e2fsck", "debugfs"] if case.fs == "ext4" else ["mkfs.fat", "fsck.fat", "mtype", "mdir"]
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        print(f"skipped: {', '.join(missing)} missing on this host (see the boot.powerloss_prepare test)")
        return 77
    text = load_text(args.text)
    defaults = text["defaults"]
    guest = Guest(args.work, case, text, args.mode)
    started = time.monotonic()
    if args.mode == "kill":
        kills = int(os.environ.get("DIALWARD_POWERLOSS_KILLS", DEFAULT_KILLS))
        seed = int(os.environ.get("DIALWARD_POWERLOSS_SEED", random.SystemRandom().randrange(1 << 32)))
        print(f"{case.name}: {kills} kills, seed {seed} (DIALWARD_POWERLOSS_SEED={seed} repeats them)")
        ok = kill_case(guest, case, defaults, kills, random.Random(seed))
        result = 0 if ok else 1
    else:
        result = replay_case(guest, case, defaults)
    print(f"{time.monotonic() - started:.1f} s in all; logs: {guest.dir}")
    print({0: "PASS", 77: "SKIPPED"}.get(result, "FAIL"))
    return result


if __name__ == "__main__":
    sys.exit(main())
