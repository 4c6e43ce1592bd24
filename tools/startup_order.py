#!/usr/bin/env python3
"""Writes the list of functions a run of dialward needs at start-up, which the package's build
lays out first in its text (cmake/startup_order.txt; lld's --symbol-ordering-file).

The kernel maps a 64 KiB block of a program's text around each page a run touches, so code
run at start-up that is spread over the whole text makes all of it resident. Listed, it is
laid out together, and a run faults in two or three blocks of it.

The list is the functions of the program that `dialward Foo` (a word that runs no command)
executes on a fresh 80x25 xterm-256color pseudo-terminal, under valgrind's callgrind: the
run's set-up, its first frame and its hand-back, which every run shares. Names are mangled,
one a line, in the order of their addresses in the binary given.

  python3 tools/startup_order.py BUILD/dialward > cmake/startup_order.txt

The binary must be the Release build, not stripped (tools/bench.sh builds one in
build-bench/). A name the list holds and the program no longer has is passed over by the
linker, so a stale list costs memory, never correctness.
"""
import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import tempfile
import termios


def run_on_pty(argv, env):
    """Runs argv in a session of its own whose terminal is a fresh 80x25 pty; waits for it."""
    pid, master = pty.fork()
    if pid == 0:
        os.execvpe(argv[0], argv, env)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    while True:
        try:
            if not os.read(master, 4096):
                break
        except OSError:
            break
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return status


def executed_functions(profile, binary):
    """The functions of binary that callgrind's profile saw run (its name compression undone)."""
    objects, names, executed = {}, {}, set()
    current = False
    for line in open(profile, encoding="utf-8", errors="replace"):
        m = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if m:
            if m.group(3):
                objects[m.group(2)] = m.group(3)
            if m.group(1) == "ob":
                current = objects[m.group(2)] == binary
            continue
        m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if m:
            if m.group(3):
                names[m.group(2)] = m.group(3)
            if m.group(1) == "fn" and current:
                executed.add(names[m.group(2)])
    return executed


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: startup_order.py BUILD/dialward > cmake/startup_order.txt")
    binary = os.path.abspath(sys.argv[1])
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8")
    env.pop("LC_ALL", None)
    env.pop("LC_CTYPE", None)
    with tempfile.TemporaryDirectory() as scratch:
        profile = os.path.join(scratch, "callgrind.out")
        status = run_on_pty(["valgrind", "--tool=callgrind", "--demangle=no",
                             "--callgrind-out-file=" + profile, binary, "Foo"], env)
        if status != 0 or not os.path.exists(profile):
            sys.exit("startup_order.py: the run under callgrind failed (is valgrind installed?)")
        executed = executed_functions(profile, binary)
    addresses = {}
    symbols = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True,
                             check=True).stdout
    for line in symbols.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwW" and fields[2] in executed:
            addresses.setdefault(fields[2], int(fields[0], 16))
    for name in sorted(addresses, key=lambda n: (addresses[n], n)):
        print(name)


if __name__ == "__main__":
    main()
