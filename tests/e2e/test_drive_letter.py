"""The bootstrapper started from a drive letter other than C: and Z:, with its working directory
and the temporary directory on that drive too, as from a share mapped to a letter: it installs
and leaves nothing, silent and interactive.

What Wine cannot show: the elevated relaunch that translates such a letter to the share's UNC
path, or to the folder behind a subst letter, is never reached here. Wine runs every process as
an elevated administrator, so the bootstrapper installs at once without relaunching itself, and
its drive letters are shared by every process (Wine's subst is a stub; the letter is a link in the
prefix's dosdevices folder). The translation, the relaunch's path and working directory and the
report of a start that fails are shown natively (tests/native/SessionDrivePathsTests.cpp)."""

import json
import shutil
import subprocess
import unittest
from pathlib import Path

from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, SILENT_LINE, SILENT_SWITCH, PrefixTestCase,
                  assert_run_directory_holds_payload, wait_for, windows_path)

DRIVE = "M:"


class DriveLetterRun(PrefixTestCase):
    prefix_name = "drive-letter"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.drive_root = cls.prefix.folder("drive")
        (cls.prefix.path / "dosdevices" / DRIVE.lower()).symlink_to(cls.drive_root)
        setups = cls.drive_root / "Setups"
        setups.mkdir()
        cls.executable = setups / BOOTSTRAP_EXECUTABLE.name
        shutil.copyfile(BOOTSTRAP_EXECUTABLE, cls.executable)

    def setUp(self):
        self.temporary = self.drive_root / ("temp-" + self.id().rsplit(".", 1)[-1])
        self.temporary.mkdir()
        self.report = self.prefix.root / (self.id().rsplit(".", 1)[-1] + ".json")

    def on_drive(self, path):
        return DRIVE + "\\" + str(Path(path).relative_to(self.drive_root)).replace("/", "\\")

    def run_from_drive(self, arguments, wait_ms="0"):
        """Starts the copy on the drive as M:\\Setups\\..., from cmd in M:\\Setups, with TMP and
        TEMP on the drive, the user's and the machine's; returns the process (output and error
        piped)."""
        self.prefix.set_machine_temporary_directory(self.on_drive(self.temporary))
        script = self.prefix.root / "run-from-drive.bat"
        lines = ['@set "TMP={}"'.format(self.on_drive(self.temporary)),
                 '@set "TEMP={}"'.format(self.on_drive(self.temporary)),
                 "@cd /d {}".format(self.on_drive(self.executable.parent)),
                 '@"{}" {}'.format(self.on_drive(self.executable), " ".join(arguments)),
                 "@exit /b %ERRORLEVEL%"]
        script.write_bytes("\r\n".join(lines).encode("ascii") + b"\r\n")
        return subprocess.Popen(
            ["wine", "cmd", "/c", windows_path(script)],
            env=self.prefix.environment({"LUMIVANE_DEMO_REPORT": windows_path(self.report),
                                         "LUMIVANE_DEMO_WAIT_MS": wait_ms}),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def read_report(self):
        try:
            return json.loads(self.report.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            return None

    def test_silent_run_from_the_drive(self):
        process = self.run_from_drive([SILENT_SWITCH, "from-drive"], wait_ms="3000")
        try:
            self.assertTrue(wait_for(lambda: self.read_report() is not None),
                            "the installer never started")
            run_directory = assert_run_directory_holds_payload(self, self.temporary, MANIFEST)
        finally:
            stdout, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertEqual(stdout, SILENT_LINE)
        self.assertEqual(stderr, b"")
        self.assertEqual(list(self.temporary.iterdir()), [], "the run left files behind")

        report = self.read_report()
        self.assertEqual(report["crtArgv"][1:], [SILENT_SWITCH, "from-drive"])
        # The installer runs in the bootstrapper's working directory, from the run directory on
        # the same drive, both under their drive-letter names.
        self.assertEqual(report["workingDirectory"].rstrip("\\").lower(),
                         self.on_drive(self.executable.parent).lower())
        self.assertEqual(report["moduleDirectory"].rstrip("\\").lower(),
                         self.on_drive(run_directory).lower())

    def test_interactive_run_from_the_drive(self):
        # No arguments: interactive mode, which would relaunch a user without administrator
        # rights; under Wine the run is elevated already and installs itself.
        process = self.run_from_drive([])
        stdout, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertEqual(stdout, b"")
        report = self.read_report()
        self.assertIsNotNone(report, "the installer did not run")
        self.assertEqual(report["crtArgv"][1:], [])
        self.assertEqual(report["workingDirectory"].rstrip("\\").lower(),
                         self.on_drive(self.executable.parent).lower())
        self.assertEqual(list(self.temporary.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
