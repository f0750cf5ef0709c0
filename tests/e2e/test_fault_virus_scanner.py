"""An on-access virus scanner, played by programs/virus_scanner.c in the same wineserver: it opens
each new file of a run directory as soon as it has been written, without any sharing, and holds
it for a moment. Wine's shell then refuses to start the file (it reports a bad format), so the
run must wait for the file rather than fail. A scanner that never lets go of the installer makes
the run fail, after the bounded wait of 30 s, with the report it gives without a scanner, and
leaves the held file in the run directory for the next run's sweep: the tests' machine folder is
one of their own, as an administrator may set it, so nothing is scheduled for the next restart
(below the Windows directory's Temp it would be: test_fault_redistributable_time_limit). Once the
scanner lets go, the next run sweeps them. The bound is the shipped one, so
that test takes about 40 s. On a display of its own (Xvfb), the waiting shows no window: a
message box of the shell's about a refusal would hold a silent run until someone closed it."""

import os
import subprocess
import time
import unittest

from expected_texts import filled
from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, SILENT_LINE, SILENT_SWITCH, PrefixTestCase,
                  VirtualDisplay, build_test_program, fatal_report, mask_run_directory,
                  pending_file_operations, read_json, read_json_lines, read_manifest,
                  run_directories, start_in_console_to_files, wait_for, windows_path)

PAYLOAD = read_manifest(MANIFEST) if MANIFEST.is_file() else {}
HOLD_MS = 1500
START_BOUND_SECONDS = 30
REMOVAL_BOUND_SECONDS = 5


class ScannerTestCase(PrefixTestCase):
    """A prefix with the scanner program built, and runs of the bootstrapper beside it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.scanner_exe = build_test_program("virus_scanner.c", cls.prefix.folder("programs"))

    def setUp(self):
        self.work = self.folder()
        self.temporary = self.folder("temp")
        self.stop = self.work / "scanner.stop"
        self.scanned = self.work / "scanned.jsonl"
        self.scanner = None

    def tearDown(self):
        self.stop_scanner()

    def start_scanner(self, *keep):
        self.scanner = subprocess.Popen(
            ["wine", str(self.scanner_exe), windows_path(self.temporary), str(HOLD_MS),
             windows_path(self.scanned), windows_path(self.stop), *keep],
            env=self.prefix.environment(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.assertEqual(self.scanner.stdout.readline().strip(), b"ready")

    def stop_scanner(self):
        """Lets the scanner go of everything and end; returns what it held, one entry a file."""
        if self.scanner is None:
            return []
        self.stop.write_bytes(b"")
        self.scanner.wait(timeout=60)
        self.scanner.stdout.close()
        self.scanner = None
        return read_json_lines(self.scanned)

    def start_run(self, **env):
        self.report = self.work / "installer.json"
        self.redist_report = self.work / "redist.jsonl"
        self.output, self.error = self.work / "stdout", self.work / "stderr"
        env = dict({"LUMIVANE_DEMO_REPORT": windows_path(self.report),
                    "LUMIVANE_DEMO_REDIST_REPORT": windows_path(self.redist_report)}, **env)
        return start_in_console_to_files(self.prefix, BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH],
                                         self.temporary, self.output, self.error, env=env)


class VirusScanner(ScannerTestCase):
    prefix_name = "fault-virus-scanner"

    def test_run_waits_for_each_file_the_scanner_holds(self):
        # What an earlier test of the prefix left to the restart stays as it is.
        pending = pending_file_operations(self.prefix)
        self.start_scanner()
        process = self.start_run(LUMIVANE_DEMO_WAIT_MS="3000")
        try:
            self.assertTrue(wait_for(lambda: read_json(self.report) is not None),
                            "the installer never started")
            # While the installer runs, its folder holds every payload file, byte for byte.
            [directory] = run_directories(self.temporary)
            self.assertEqual(sorted(p.name for p in directory.iterdir()),
                             sorted(p.name for p in PAYLOAD.values()))
            for source in PAYLOAD.values():
                self.assertEqual((directory / source.name).read_bytes(), source.read_bytes(),
                                 source.name)
        finally:
            returncode = process.wait(timeout=120)
        self.assertEqual(returncode, 0, self.error.read_bytes())
        # No notice: the redistributable was started, once, after its file was let go of.
        self.assertEqual((self.output.read_bytes(), self.error.read_bytes()), (SILENT_LINE, b""))
        self.assertEqual(len(read_json_lines(self.redist_report)), 1)
        seen = read_json(self.report)
        self.assertTrue(seen["librariesBesideMe"], seen["libraries"])
        self.assertEqual(sorted(seen["siblingFiles"]), sorted(p.name for p in PAYLOAD.values()))
        self.assertIsNone(seen["archiveError"])
        self.assertTrue(seen["archiveEntries"])
        # The scanner did hold every file the run wrote, each for its full moment.
        scanned = self.stop_scanner()
        self.assertEqual(sorted(entry["name"] for entry in scanned),
                         sorted(p.name for p in PAYLOAD.values()))
        for entry in scanned:
            self.assertGreaterEqual(entry["heldMs"], HOLD_MS, entry)
        # Nothing is left, and nothing was left to a restart.
        self.assertEqual(list(self.temporary.iterdir()), [])
        self.assertEqual(pending_file_operations(self.prefix), pending)

    def test_installer_held_for_good_fails_after_the_bound(self):
        installer = PAYLOAD["IDR_INSTALLER_EXE"].name
        self.start_scanner(installer)
        pending = pending_file_operations(self.prefix)
        started = time.monotonic()
        process = self.start_run()
        returncode = process.wait(timeout=START_BOUND_SECONDS + 90)
        elapsed = time.monotonic() - started
        self.assertEqual(returncode, 1)
        path = windows_path(self.temporary) + "/LumivaneSetup-*/" + installer
        self.assertEqual(mask_run_directory(self.error.read_bytes()),
                         fatal_report(filled("CannotStart", file=path)))
        # The redistributable waited for its own moment and ran; the installer never started.
        self.assertEqual(self.output.read_bytes(), SILENT_LINE)
        self.assertEqual(len(read_json_lines(self.redist_report)), 1)
        self.assertIsNone(read_json(self.report))
        # The start gave up at its bound, the clean-up after its own, shorter one.
        self.assertGreaterEqual(elapsed, START_BOUND_SECONDS + REMOVAL_BOUND_SECONDS)
        self.assertLess(elapsed, START_BOUND_SECONDS + REMOVAL_BOUND_SECONDS + 20)
        # The held file is all that is left, below a folder of the tests' own: nothing waits
        # for the restart there, and the next run sweeps it once the scanner has let go.
        [directory] = run_directories(self.temporary)
        self.assertEqual([p.name for p in directory.iterdir()], [installer])
        self.assertEqual(pending_file_operations(self.prefix), pending)
        self.assertIn(installer, [entry["name"] for entry in self.stop_scanner()])
        process = self.start_run()
        self.assertEqual(process.wait(timeout=120), 0, self.error.read_bytes())
        self.assertEqual(list(self.temporary.iterdir()), [])
        self.assertEqual(pending_file_operations(self.prefix), pending)


class VirusScannerOnADisplay(ScannerTestCase):
    prefix_name = "fault-virus-scanner-display"

    @classmethod
    def setUpClass(cls):
        cls.screen = VirtualDisplay("xdotool")
        cls.display = cls.screen.name
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.screen.close()

    def x(self, *command):
        return subprocess.run(command, env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=30).stdout

    def close_titled_windows(self):
        """The names of the visible windows that have one (Wine's own helper windows have none),
        each after pressing Return on it, so that a box does not hold the run for good."""
        names = []
        for window in self.x("xdotool", "search", "--onlyvisible", "--name", "").split():
            name = self.x("xdotool", "getwindowname", window).strip()
            if name:
                names.append(name)
                self.x("xdotool", "key", "--window", window, "Return")
        return names

    def test_silent_run_shows_nothing_while_a_start_waits(self):
        self.start_scanner()
        process = self.start_run()
        shown = []
        deadline = time.monotonic() + 120
        try:
            while process.poll() is None and time.monotonic() < deadline:
                shown += self.close_titled_windows()
                time.sleep(0.2)
        finally:
            if process.poll() is None:
                process.kill()
            returncode = process.wait(timeout=60)
        self.assertEqual(shown, [])
        self.assertEqual(returncode, 0, self.error.read_bytes())
        self.assertEqual((self.output.read_bytes(), self.error.read_bytes()), (SILENT_LINE, b""))
        self.assertTrue(read_json(self.report)["librariesBesideMe"])
        self.stop_scanner()
        self.assertEqual(list(self.temporary.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
