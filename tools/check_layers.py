#!/usr/bin/env python3
"""Checks that no source file under src/ includes a file from a folder it may not use.

Each folder of src/ names the folders it may include besides its own; what a folder may use,
its users may not reach through it unless they name it too. The program's layers, lowest
first:

  core                       signals, the clock, the run's end
  dos, terminal              DOS files, names and codes; the screen, display and keyboard
  port                       the modem port and its locks
  shell                      the console, the failure rule, the run's owner
  settings                   the record, its file, and the procedures on it
  init, setup, info          the commands (setup shows init's title screen)
  dispatch                   the command word
  main.cpp

settings_file (the record and its file's bytes) stands alone and includes nothing of the
program's. Tests may also use the test harness (harness/...), which is not part of the program.
"""
import pathlib
import re
import sys

SERVICES = {"core", "dos", "terminal", "port"}
MAY_INCLUDE = {
    "core": set(),
    "dos": {"core"},
    "terminal": {"core"},
    "port": {"core", "dos"},
    "shell": SERVICES,
    "settings": SERVICES | {"shell"},
    "init": SERVICES | {"shell", "settings"},
    "setup": SERVICES | {"shell", "settings", "init"},
    "info": SERVICES | {"shell", "settings"},
    "dispatch": SERVICES | {"shell", "settings", "init", "setup", "info"},
    "main.cpp": SERVICES | {"shell", "settings", "init", "setup", "info", "dispatch"},
}
STANDALONE = {"settings/settings_file.h", "settings/settings_file.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(relative: str) -> str:
    return relative.split("/", 1)[0]


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    problems = []
    checked = 0
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(src).as_posix()
        own = folder_of(relative)
        if own not in MAY_INCLUDE:
            problems.append(f"{relative}: in no layer")
            continue
        checked += 1
        is_test = path.stem.endswith("_test")
        for included in INCLUDE.findall(path.read_text()):
            other = folder_of(included)
            if is_test and other == "harness":
                continue
            if other not in MAY_INCLUDE:
                problems.append(f"{relative}: includes {included}, which is in no layer")
            elif relative in STANDALONE and included not in STANDALONE:
                problems.append(f"{relative}: includes {included}; it must stand alone")
            elif other != own and other not in MAY_INCLUDE[own]:
                problems.append(f"{relative}: includes {included}, which {own}/ may not use")
    for problem in problems:
        print(problem)
    print(f"{checked} files checked, {len(problems)} includes pointing up or across")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
