#!/usr/bin/env python3
"""Checks that no source file under src/ includes a file from a layer above its own.

The layers, lowest first. A file, its tests included, may include its own layer's files and
those below, never above; settings_file (the record and its file's bytes) stands alone and
includes nothing of the program's. Tests may also use the test harness (harness/...), which
is not part of the program.
"""
import pathlib
import re
import sys

LAYERS = {
    "platform": 0,
    "shell": 1,
    "settings": 2,
    "init": 3,
    "setup": 3,
    "info": 3,
    "dispatch": 4,
    "main.cpp": 5,
}
STANDALONE = {"settings/settings_file.h", "settings/settings_file.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(relative: str) -> int:
    return LAYERS[relative.split("/", 1)[0]]


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    problems = []
    checked = 0
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(src).as_posix()
        if relative.split("/", 1)[0] not in LAYERS:
            problems.append(f"{relative}: in no layer")
            continue
        checked += 1
        own = layer_of(relative)
        is_test = path.stem.endswith("_test") or path.stem.startswith("test_")
        for included in INCLUDE.findall(path.read_text()):
            if is_test and included.startswith("harness/"):
                continue
            if included.split("/", 1)[0] not in LAYERS:
                problems.append(f"{relative}: includes {included}, which is in no layer")
            elif relative in STANDALONE and included not in STANDALONE:
                problems.append(f"{relative}: includes {included}; it must stand alone")
            elif layer_of(included) > own:
                problems.append(f"{relative}: includes {included} from a layer above")
    for problem in problems:
        print(problem)
    print(f"{checked} files checked, {len(problems)} includes pointing up or out")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
