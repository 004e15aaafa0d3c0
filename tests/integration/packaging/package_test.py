"""The Debian packages as the build makes them and as a machine meets them.

The packages are made from the existing build tree, checked for their files, modes, units,
signatures and lintian's verdict, then installed, reinstalled, removed and purged with dpkg in a
throw-away root, whose maintainer scripts run outside a chroot against that root (dpkg's
DPKG_ROOT). The installed programs then run against the same root.
"""
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

BINARY = Path(os.environ["ORVANTA_BINARY_DIR"])

MAIN = "orvanta-tavrin"
TKSIGN = "orvanta-tksign"
UNITS = ("TKSvc.service", "orvanta-platformd.service")
HKLM_KEY = r"HKLM\Software\Orvanta\Tavrin"

PROGRAM, DATA = "-rwxr-xr-x", "-rw-r--r--"
MAIN_FILES = {
    "opt/orvanta/tavrin/Tavrin": PROGRAM,
    "opt/orvanta/tavrin/TKSvc": PROGRAM,
    "opt/orvanta/tavrin/TKUpdObs": PROGRAM,
    "opt/orvanta/tavrin/Quorrel": PROGRAM,
    "usr/sbin/orvanta-platformd": PROGRAM,
    "usr/bin/tkreg": PROGRAM,
    "usr/bin/tksc": PROGRAM,
    "usr/bin/tksettings": PROGRAM,
    "usr/bin/tkmachine": PROGRAM,
    "usr/bin/tavrin-feedcheck": PROGRAM,
    "lib/systemd/system/TKSvc.service": DATA,
    "lib/systemd/system/orvanta-platformd.service": DATA,
    "etc/orvanta/machine.json": DATA,
    "usr/lib/orvanta/provision-channel-key": PROGRAM,
    "usr/share/orvanta/trust/maker.pem": DATA,
    "usr/share/lintian/overrides/orvanta-tavrin": DATA,
    "usr/share/doc/orvanta-tavrin/README.md.gz": DATA,
    "usr/share/doc/orvanta-tavrin/copyright": DATA,
    "usr/share/doc/orvanta-tavrin/changelog.gz": DATA,
    "usr/share/man/man1/tkreg.1.gz": DATA,
    "usr/share/man/man1/tksc.1.gz": DATA,
    "usr/share/man/man1/tksettings.1.gz": DATA,
    "usr/share/man/man1/tkmachine.1.gz": DATA,
    "usr/share/man/man1/tavrin-feedcheck.1.gz": DATA,
    "usr/share/man/man1/Tavrin.1.gz": DATA,
    "usr/share/man/man1/TKUpdObs.1.gz": DATA,
    "usr/share/man/man1/Quorrel.1.gz": DATA,
    "usr/share/man/man8/TKSvc.8.gz": DATA,
    "usr/share/man/man8/orvanta-platformd.8.gz": DATA,
}
# What Debian's own build would have given the packages: hardening, no compiler strings,
# compressed documentation, a manual page for every program.
FORBIDDEN_TAGS = ("hardening-no-bindnow", "hardening-no-fortify-functions", "hardening-no-relro",
                  "hardening-no-pie", "binary-has-unneeded-section", "no-manual-page",
                  "uncompressed-manual-page", "package-contains-documentation-outside-usr-share-doc",
                  "README-not-compressed", "file-in-usr-share-doc-not-compressed")
TKSIGN_FILES = {
    "usr/bin/tksign": PROGRAM,
    "usr/share/doc/orvanta-tksign/copyright": DATA,
    "usr/share/doc/orvanta-tksign/changelog.gz": DATA,
    "usr/share/man/man1/tksign.1.gz": DATA,
}


def run(args, env=None, check=True, **kwargs):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                            env=None if env is None else {**os.environ, **env}, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result


def contents(deb):
    """path -> (mode text, owner, link target) of every entry of a package's data."""
    entries = {}
    for line in run(["dpkg-deb", "--contents", deb]).stdout.splitlines():
        fields = line.split(None, 5)
        name, _, target = fields[5].partition(" -> ")
        entries[name.removeprefix("./").rstrip("/")] = (fields[0], fields[1], target)
    entries.pop("", None)
    return entries


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def unit_settings(text):
    """The unit's settings as name -> list of values, sections ignored."""
    settings = {}
    for line in text.splitlines():
        if "=" in line and not line.startswith(("#", "[")):
            name, value = line.split("=", 1)
            settings.setdefault(name.strip(), []).append(value.strip())
    return settings


def setUpModule():
    global WORK, DEBS, EXTRACTED
    WORK = Path(tempfile.mkdtemp(prefix="orvanta-package-"))
    out = WORK / "out"
    try:
        # The build tree's own package configuration, packed into a folder of this test's.
        run(["cpack", "--config", BINARY / "CPackConfig.cmake", "-B", out], cwd=BINARY)
        DEBS = {run(["dpkg-deb", "--field", deb, "Package"]).stdout.strip(): deb
                for deb in out.glob("*.deb")}
        EXTRACTED = WORK / "extracted"
        for deb in DEBS.values():
            run(["dpkg-deb", "--extract", deb, EXTRACTED])
    except BaseException:
        shutil.rmtree(WORK)
        raise


def tearDownModule():
    shutil.rmtree(WORK)


class Packages(unittest.TestCase):
    def setUp(self):
        self.debs, self.extracted = DEBS, EXTRACTED
        self.tmp = Path(tempfile.mkdtemp(dir=WORK))

    def test_file_lists_modes_and_owners(self):
        self.assertEqual(sorted(self.debs), [MAIN, TKSIGN])
        for package, expected in ((MAIN, MAIN_FILES), (TKSIGN, TKSIGN_FILES)):
            with self.subTest(package=package):
                entries = contents(self.debs[package])
                files = {p: e[0] for p, e in entries.items() if not e[0].startswith("d")}
                self.assertEqual(files, expected)
                for path, (text, owner, _) in entries.items():
                    self.assertEqual(owner, "root/root", path)
                    if text.startswith("d"):
                        self.assertEqual(text, "drwxr-xr-x", path)

    def test_control_fields_and_maintainer_scripts(self):
        field = lambda name: run(["dpkg-deb", "--field", self.debs[MAIN], name]).stdout.strip()
        self.assertIn("libc6", field("Depends"))
        self.assertRegex(field("Depends"), r"libwebkit2gtk-4\.1")
        self.assertEqual(field("Version"), run(["dpkg-deb", "--field", self.debs[TKSIGN],
                                                "Version"]).stdout.strip())
        control = self.tmp / "control"
        run(["dpkg-deb", "--control", self.debs[MAIN], control])
        self.assertEqual((control / "conffiles").read_text().split(), ["/etc/orvanta/machine.json"])
        for script in ("postinst", "prerm", "postrm"):
            self.assertEqual(mode(control / script), 0o755, script)
            run(["sh", "-n", control / script])

    def test_units_name_what_the_package_installs(self):
        installed = set(MAIN_FILES)
        for unit in UNITS:
            with self.subTest(unit=unit):
                settings = unit_settings((self.extracted / "lib/systemd/system" / unit).read_text())
                command = settings["ExecStart"][0].split()
                self.assertIn(command[0].lstrip("/"), installed)
                if "--profile" in command:
                    self.assertIn(command[command.index("--profile") + 1].lstrip("/"), installed)
                for folder in settings.get("WorkingDirectory", []):
                    self.assertTrue((self.extracted / folder.lstrip("/")).is_dir(), folder)
                self.assertEqual(settings["WantedBy"], ["multi-user.target"])
                for doc in " ".join(settings.get("Documentation", [])).split():
                    if doc.startswith("man:"):  # man:NAME(SECTION) is an installed page
                        name, section = doc[4:].rstrip(")").split("(")
                        doc = f"usr/share/man/man{section}/{name}.{section}.gz"
                    self.assertIn(doc.removeprefix("file:").lstrip("/"), installed)

    def test_every_program_is_signed_and_trusted_by_the_packaged_anchor(self):
        tksign = self.extracted / "usr/bin/tksign"
        programs = [p for p in {**MAIN_FILES, **TKSIGN_FILES}
                    if p.startswith(("opt/", "usr/bin/", "usr/sbin/"))]
        trusting, empty = self.tmp / "trusting", self.tmp / "empty"
        (trusting / "etc/orvanta/trust").mkdir(parents=True)
        (empty / "etc/orvanta/trust").mkdir(parents=True)
        shutil.copy(self.extracted / "usr/share/orvanta/trust/maker.pem",
                    trusting / "etc/orvanta/trust/maker.pem")
        for program in programs:
            with self.subTest(program=program):
                path = self.extracted / program
                result = run([tksign, "verify", path], env={"ORVANTA_SYSROOT": str(trusting)},
                             check=False)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("KEI or Orvanta Check OK.", result.stdout)
                # The signature is what is trusted: a machine without the anchor refuses it.
                result = run([tksign, "verify", path], env={"ORVANTA_SYSROOT": str(empty)},
                             check=False)
                self.assertEqual(result.returncode, 1, result.stdout)
                # Stripped of its debugging data before it was signed.
                self.assertNotIn(".debug_info", run(["readelf", "-S", "-W", path]).stdout)

    def test_lintian_finds_no_errors(self):
        result = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0",
                      *self.debs.values()], check=False)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout + result.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_lintian_pedantic_finds_none_of_what_debian_builds_avoid(self):
        result = run(["lintian", "--display-info", "--pedantic", "--tag-display-limit", "0",
                      *self.debs.values()], check=False)
        found = [line for line in result.stdout.splitlines()
                 if any(f" {tag}" in line for tag in FORBIDDEN_TAGS)]
        self.assertEqual(found, [], result.stdout)

    def test_every_program_has_a_manual_page_that_man_opens(self):
        pages = {p.name.split(".")[0]: p for p in self.extracted.glob("usr/share/man/man*/*.gz")}
        programs = [p for p in self.extracted.rglob("*")
                    if p.is_file() and not p.is_symlink() and p.read_bytes()[:4] == b"\x7fELF"]
        self.assertGreaterEqual(len(programs), 10)
        for program in programs:
            with self.subTest(program=program.name):
                self.assertIn(program.name, pages)
                shown = run(["man", "--warnings", "-l", pages[program.name]],
                            env={"MANPAGER": "cat", "MANWIDTH": "80"})
                self.assertIn("NAME", shown.stdout)
                self.assertEqual(shown.stderr, "")

    def test_a_development_build_says_so(self):
        for deb in self.debs.values():
            version = run(["dpkg-deb", "--field", deb, "Version"]).stdout.strip()
            description = run(["dpkg-deb", "--field", deb, "Description"]).stdout
            self.assertTrue(version.endswith("~dev"), version)
            self.assertIn("(development build)", description.splitlines()[0])
            self.assertIn("DEVELOPMENT BUILD: its programs are signed by a throw-away", description)


class Installation(unittest.TestCase):
    """dpkg in a throw-away root: install, reinstall, remove, install again, purge."""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="orvanta-root-"))
        # Registered first, so it runs after every other clean-up (a daemon's included).
        self.addCleanup(shutil.rmtree, self.root)
        admin = self.root / "var/lib/dpkg"
        for folder in ("info", "updates", "triggers"):
            (admin / folder).mkdir(parents=True)
        (admin / "status").touch()
        (admin / "available").touch()
        self.home = self.root / "home/user"
        self.home.mkdir(parents=True)
        self.host_links = {u: os.path.lexists(f"/etc/systemd/system/multi-user.target.wants/{u}")
                           for u in UNITS}
        self.host_key = os.path.exists("/etc/orvanta/platform-channel.key")

    def tearDown(self):
        # Nothing of this machine's own was touched.
        for unit, existed in self.host_links.items():
            self.assertEqual(
                os.path.lexists(f"/etc/systemd/system/multi-user.target.wants/{unit}"), existed)
        self.assertEqual(os.path.exists("/etc/orvanta/platform-channel.key"), self.host_key)

    def dpkg(self, *args):
        command = ["dpkg", f"--root={self.root}", "--force-script-chrootless", "--force-depends",
                   "--force-unsafe-io"]
        if os.geteuid() != 0:
            command = ["fakeroot", *command, "--force-not-root"]
        return run([*command, *args])

    def at(self, path):
        return self.root / path

    def status(self, package):
        result = run(["dpkg-query", f"--admindir={self.root}/var/lib/dpkg", "--show",
                      "--showformat=${Status}", package], check=False)
        return result.stdout.strip() if result.returncode == 0 else "unknown"

    def program_env(self):
        return {"ORVANTA_SYSROOT": str(self.root), "HOME": str(self.home),
                "XDG_CONFIG_HOME": str(self.home / ".config"),
                "XDG_CACHE_HOME": str(self.home / ".cache"),
                "XDG_RUNTIME_DIR": str(self.home / "runtime")}

    def hklm_marker(self, tkreg):
        result = run([tkreg, "query", HKLM_KEY, "/v", "Marker"], env=self.program_env(),
                     check=False)
        return result.stdout if result.returncode == 0 else ""

    def enabled(self, unit):
        link = self.at(f"etc/systemd/system/multi-user.target.wants/{unit}")
        return os.path.islink(link) and os.readlink(link) == f"/lib/systemd/system/{unit}"

    def assert_set_up(self, enabled=UNITS):
        for folder in ("var/lib/orvanta/registry", "var/log/orvanta", "opt/orvanta/tavrin/update",
                       "etc/orvanta/trust", "etc/orvanta/trust/disallowed"):
            self.assertTrue(self.at(folder).is_dir(), folder)
            self.assertEqual(mode(self.at(folder)), 0o755, folder)
        key = self.at("etc/orvanta/platform-channel.key")
        self.assertEqual(mode(key), 0o644)
        self.assertRegex(key.read_text(), r"(?m)^psk=[0-9a-f]{32}\nconfirm=[0-9a-f]{16}$")
        self.assertEqual(self.at("etc/orvanta/trust/maker.pem").read_bytes(),
                         self.at("usr/share/orvanta/trust/maker.pem").read_bytes())
        for unit in UNITS:
            self.assertEqual(self.enabled(unit), unit in enabled, unit)
        return key.read_bytes()

    def serve_platform(self):
        """The installed driver stand-in on the installed profile and the provisioned key."""
        log = self.root / "platformd.log"
        with open(log, "w") as err:
            daemon = subprocess.Popen(
                [self.at("usr/sbin/orvanta-platformd"), "--profile",
                 self.at("etc/orvanta/machine.json")],
                env={**os.environ, **self.program_env()}, stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(lambda: daemon.poll() is None and (daemon.terminate(), daemon.wait(20)))
        # It says so once its device is registered and its socket listens.
        deadline = time.monotonic() + 20
        while "serving" not in log.read_text() and daemon.poll() is None:
            self.assertLess(time.monotonic(), deadline, "orvanta-platformd did not start")
            time.sleep(0.05)
        self.assertIsNone(daemon.poll(), log.read_text())
        return daemon

    def test_install_reinstall_remove_and_purge(self):
        debs = DEBS
        self.dpkg("--install", debs[MAIN], debs[TKSIGN])
        self.assertEqual(self.status(MAIN), "install ok installed")
        key = self.assert_set_up()

        # The installed programs work against this root: the anchor the scripts installed
        # trusts the client, the driver and the tools share the provisioned key, and an
        # administrator's value lands in the hive.
        tksign = self.at("usr/bin/tksign")
        result = run([tksign, "verify", self.at("opt/orvanta/tavrin/Tavrin")],
                     env=self.program_env(), check=False)
        self.assertEqual(result.returncode, 0, result.stdout)
        daemon = self.serve_platform()
        result = run([self.at("usr/bin/tkmachine")], env=self.program_env(), check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("authenticated, enciphered", result.stdout)
        # Stopped as the removal would stop it.
        daemon.terminate()
        self.assertEqual(daemon.wait(20), 0)
        run([self.at("usr/bin/tkreg"), "add", HKLM_KEY, "/v", "Marker", "/t", "REG_SZ", "/d",
             "kept", "/f"], env=self.program_env())
        hive = self.at("var/lib/orvanta/registry/HKLM.sqlite")
        self.assertTrue(hive.is_file())

        # A reinstall (the upgrade path of the scripts) keeps the key, the hive, and an
        # administrator's "systemctl disable" (which takes the unit's link away).
        self.at("etc/systemd/system/multi-user.target.wants/TKSvc.service").unlink()
        self.dpkg("--install", debs[MAIN])
        self.assertEqual(self.assert_set_up(enabled=("orvanta-platformd.service",)), key)
        self.assertIn("kept", self.hklm_marker(self.at("usr/bin/tkreg")))

        # Removal takes the programs and disables the units, and keeps the machine's state.
        removal = self.dpkg("--remove", MAIN)
        self.assertNotIn("not empty so not removed", removal.stdout + removal.stderr)
        self.assertEqual(self.status(MAIN), "deinstall ok config-files")
        self.assertFalse(self.at("opt/orvanta").exists())
        self.assertFalse(self.at("usr/sbin/orvanta-platformd").exists())
        for unit in UNITS:
            self.assertFalse(os.path.lexists(self.at(f"lib/systemd/system/{unit}")), unit)
            self.assertFalse(os.path.lexists(
                self.at(f"etc/systemd/system/multi-user.target.wants/{unit}")), unit)
        tkreg = BINARY / "tools/tkreg/tkreg"
        self.assertIn("kept", self.hklm_marker(tkreg))
        self.assertEqual(self.at("etc/orvanta/platform-channel.key").read_bytes(), key)
        self.assertTrue(self.at("etc/orvanta/machine.json").is_file())

        # Installed again, both units are enabled anew and the key is still the first one.
        self.dpkg("--install", debs[MAIN])
        self.assertEqual(self.assert_set_up(), key)

        # Purge removes the hive, the logs, the key, the anchor and the folders.
        self.dpkg("--purge", MAIN)
        self.assertEqual(self.status(MAIN), "unknown")
        for gone in ("var/lib/orvanta", "var/log/orvanta", "etc/orvanta", "opt/orvanta"):
            self.assertFalse(self.at(gone).exists(), gone)
        helper_state = self.at("var/lib/systemd/deb-systemd-helper-enabled")
        leftovers = [p for p in helper_state.rglob("*") if "orvanta" in p.name or "TKSvc" in p.name]
        self.assertEqual(leftovers, [])
        # The signing tool's package is on its own.
        self.assertEqual(self.status(TKSIGN), "install ok installed")


if __name__ == "__main__":
    unittest.main()
