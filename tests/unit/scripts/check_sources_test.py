"""The source check refuses each pattern it names, lets an owning type and a listed exception
pass, and fails on an exception the tree no longer needs."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ["ORVANTA_SOURCE_DIR"])
CHECKER = SOURCE / "scripts" / "check-sources"

CLEAN = """\
#include <memory>
#include <thread>
struct PixbufUnref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
class Pen {
  public:
    ~Pen() { DeleteObject(pen_); }
};
void Run() {
    std::thread worker([] {});
    worker.join();  // never .detach() here
    g_list_free_full(list, g_object_unref);
    SendMessage(hwnd, WM_SETFONT, static_cast<WPARAM>(font), 0);
}
"""

# rule -> a fixture holding it once, and the line it stands on
BAD = {
    "detach": ("void Run() {\n    std::thread([] {}).detach();\n}\n", 2),
    "message-cast": ("LRESULT Proc(WPARAM wParam, LPARAM lParam) {\n"
                     "    auto* event = reinterpret_cast<HTMLEvent*>(wParam);\n    return 0;\n}\n", 2),
    "manual-free": ("void Paint() {\n    HPEN pen = CreatePen(0, 1, 0);\n    DeleteObject(pen);\n}\n",
                    3),
    "bad-alloc": ("void Read() {\n    try {\n        Grow();\n    } catch (const std::bad_alloc&) {\n"
                  "    }\n}\n", 4),
}

def run(root, exceptions):
    return subprocess.run([sys.executable, str(CHECKER), "--root", str(root), "--exceptions",
                           str(exceptions)], capture_output=True, text=True)


class CheckSources(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.root = self.tmp / "tree"
        (self.root / "client").mkdir(parents=True)
        (self.root / "client/clean.cpp").write_text(CLEAN)
        self.exceptions = self.tmp / "exceptions"
        self.exceptions.write_text("# none\n")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_clean_code_passes(self):
        result = run(self.root, self.exceptions)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_pattern_is_refused_where_it_stands(self):
        for rule, (text, line) in BAD.items():
            with self.subTest(rule=rule):
                bad = self.root / "client" / f"{rule}.cpp"
                bad.write_text(text)
                result = run(self.root, self.exceptions)
                bad.unlink()
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f"client/{rule}.cpp:{line}: {rule}:", result.stdout)

    def test_casts_are_allowed_in_the_message_header(self):
        (self.root / "client/message_payloads.h").write_text(BAD["message-cast"][0])
        result = run(self.root, self.exceptions)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_listed_exception_passes_and_a_stale_one_fails(self):
        (self.root / "client/reader.cpp").write_text(BAD["bad-alloc"][0])
        self.exceptions.write_text("client/reader.cpp bad-alloc -- the reader must go on\n")
        self.assertEqual(run(self.root, self.exceptions).returncode, 0)
        (self.root / "client/reader.cpp").write_text(CLEAN)
        result = run(self.root, self.exceptions)
        self.assertEqual(result.returncode, 1)
        self.assertIn("exceptions:1: client/reader.cpp no longer has bad-alloc", result.stdout)

    def test_an_exception_without_a_reason_or_known_rule_fails(self):
        for entry in ("client/clean.cpp detach\n", "client/clean.cpp leak -- why\n"):
            with self.subTest(entry=entry):
                self.exceptions.write_text(entry)
                result = run(self.root, self.exceptions)
                self.assertEqual(result.returncode, 1)
                self.assertIn("exceptions:1: not 'path rule -- reason'", result.stdout)

    def test_the_project_tree_passes(self):
        result = subprocess.run([sys.executable, str(CHECKER)], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
