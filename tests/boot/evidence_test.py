#!/usr/bin/env python3
"""How the boot cases read the guest's tagged report off its console (parse_evidence)."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_case import parse_evidence  # noqa: E402

BEGIN = "==== dialward boot evidence begin ===="
END = "==== dialward boot evidence end ===="


def console(*lines):
    return "\n".join(["[  OK  ] Reached target multi-user.target.", BEGIN, *lines, END, ""])


class ParseEvidence(unittest.TestCase):
    def test_tagged_lines(self):
        # (what the console holds between the markers, the report read from it)
        cases = [
            (["@@ status 0"], {"status": ["0"]}),
            (["@@ journal Modem Initilized", "@@ journal rc 0"],
             {"journal": ["Modem Initilized", "rc 0"]}),
            # A getty's prompt printed on the same console line before the report's line.
            (["dialward-guest login: @@ show Result=success"], {"show": ["Result=success"]}),
            (["", "Debian GNU/Linux 12 dialward-guest ttyS0", "",
              "dialward-guest login: @@ journal Modem Initilized", "@@ status 0"],
             {"journal": ["Modem Initilized"], "status": ["0"]}),
            # A value that holds the marker again is the value.
            (["@@ journal a @@ b"], {"journal": ["a @@ b"]}),
            # No tag: a marker glued to a word, or none.
            (["x@@ status 1", "status 1"], {}),
            ([], {}),
        ]
        for lines, want in cases:
            with self.subTest(lines=lines):
                self.assertEqual(parse_evidence(console(*lines)), want)

    def test_outside_the_markers(self):
        text = "@@ status 1\n" + console("@@ status 0") + "@@ status 2\n"
        self.assertEqual(parse_evidence(text), {"status": ["0"]})

    def test_without_both_markers(self):
        for text in ["", f"{BEGIN}\n@@ status 0\n", f"@@ status 0\n{END}\n",
                     f"{END}\n{BEGIN}\n@@ status 0\n"]:
            with self.subTest(text=text):
                self.assertIsNone(parse_evidence(text))


if __name__ == "__main__":
    unittest.main()
