#!/usr/bin/env python3
"""A dropped result of a platform, common or contract function does not build.

dropped_results.cpp is part of the build with every result used; this compiles it again with its
own compile command, once per case with DROPPED=n, and expects each to fail on the dropped result
of that call and nothing else.
"""
import json
import os
import shlex
import subprocess
import unittest

BUILD = os.environ["ORVANTA_BUILD_DIR"]
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dropped_results.cpp")
# The function each case drops.
CASES = {
    1: "FillRandom",
    2: "Create",
    3: "RegOpenKey",
    4: "ParseHttpDate",
    5: "Open",
    6: "ParseCapsuleRequest",
    7: "Navigate",
}


def dropped_line(dropped):
    with open(SOURCE) as f:
        lines = f.read().splitlines()
    return lines.index("#if DROPPED == %d" % dropped) + 2


def compile_command():
    with open(os.path.join(BUILD, "compile_commands.json")) as f:
        for entry in json.load(f):
            if os.path.realpath(entry["file"]) == os.path.realpath(SOURCE):
                words = entry.get("arguments") or shlex.split(entry["command"])
                return entry["directory"], words
    raise AssertionError("dropped_results.cpp is not in the build's compile commands")


def compile_case(dropped):
    directory, words = compile_command()
    # Only a syntax check: no object file, no dependency file; a compiler cache is passed over.
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-MD", "-MMD") or word.endswith("ccache"):
            continue
        kept.append(word)
    kept += ["-fsyntax-only", "-DDROPPED=%d" % dropped]
    return subprocess.run(kept, cwd=directory, capture_output=True, text=True)


class DroppedResults(unittest.TestCase):
    def test_every_result_used_builds(self):
        result = compile_case(0)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_dropped_result_fails_the_build(self):
        for dropped, function in CASES.items():
            with self.subTest(function=function):
                result = compile_case(dropped)
                self.assertNotEqual(result.returncode, 0, "dropping %s built" % function)
                errors = [line for line in result.stderr.splitlines() if "error:" in line]
                self.assertEqual(len(errors), 1, result.stderr)
                self.assertIn("ignoring return", errors[0])
                self.assertIn("nodiscard", errors[0])
                # On the line that drops it (a result type is named by its type, not the call).
                self.assertIn(":%d:" % dropped_line(dropped), errors[0])


if __name__ == "__main__":
    unittest.main()
