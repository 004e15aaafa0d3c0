"""The include check refuses an include that goes up the layers and accepts the tree without it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ["ORVANTA_SOURCE_DIR"])
CHECKER = SOURCE / "scripts" / "check-includes"
FIXTURE = SOURCE / "tests" / "fixtures" / "include_check"


def run(root):
    return subprocess.run([sys.executable, str(CHECKER), "--root", str(root)],
                          capture_output=True, text=True)


class CheckIncludes(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.root = self.tmp / "tree"
        shutil.copytree(FIXTURE, self.root)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_machine_including_core_fails(self):
        result = run(self.root)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("client/machine/channel/misc_common.cpp:3: client/machine/channel may not "
                      "include client/core/run_cycle.h (client/core)", result.stdout)

    def test_the_same_tree_without_the_upward_include_passes(self):
        bad = self.root / "client/machine/channel/misc_common.cpp"
        bad.write_text(bad.read_text().replace('#include "client/core/run_cycle.h"\n', ""))
        result = run(self.root)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_folder_outside_the_table_fails(self):
        (self.root / "gadgets").mkdir()
        (self.root / "gadgets/x.cpp").write_text("int x;\n")
        result = run(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("gadgets/x.cpp: its folder is not in the table", result.stdout)

    def test_the_project_tree_passes(self):
        result = run(SOURCE)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
