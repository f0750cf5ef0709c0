"""What a silent run's exit code is once the installer has run, by the release's setting that pack
records in the setup: by default 0 whatever the installer's own code (for a person at the
screen); with "relay" the installer's own code, which deployment tools read (3010: a restart is
needed, 1603: the installation failed). A fatal report gives 1 either way. Both setups are packed
from the same stub and payload, so the stub is the same for every release."""

import os
import subprocess
import unittest
from pathlib import Path

from expected_texts import TEXTS
from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, SILENT_LINE, SILENT_SWITCH, PrefixTestCase,
                  fatal_report, read_json, set_windows_version, windows_path)

PAYLOAD_TOOL = Path(os.environ.get("BOOTSTRAP_PAYLOAD_TOOL", ""))
STUB = Path(os.environ.get("BOOTSTRAP_STUB", ""))
TOO_OLD = TEXTS["WindowsVersionRefusal"]


class InstallerExitCode(PrefixTestCase):
    prefix_name = "installer-exit-code"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.setups = {"default": BOOTSTRAP_EXECUTABLE}
        for setting in ("ignore", "relay"):
            setup = cls.prefix.folder("setups") / "Setup-{}.exe".format(setting)
            subprocess.run([str(PAYLOAD_TOOL), "pack", "--quiet", "--installer-exit-code", setting,
                            str(STUB), str(MANIFEST), str(setup)], check=True,
                           capture_output=True)
            cls.setups[setting] = setup

    def run_silently(self, setup, **demo):
        """Runs `setup` silently from cmd; returns the finished process, the whole 32-bit exit
        code as cmd saw it (the Unix exit status that reaches us keeps its low 8 bits only), and
        the installer's report."""
        folder = self.folder()
        report, code = folder / "installer.json", folder / "exit-code.txt"
        report.unlink(missing_ok=True)
        code.unlink(missing_ok=True)
        env = {"LUMIVANE_DEMO_REPORT": windows_path(report)}
        env.update(demo)
        script = folder / "run.bat"
        user_temporary = windows_path(self.prefix.user_temporary)
        lines = ['@set "TMP={}"'.format(user_temporary), '@set "TEMP={}"'.format(user_temporary),
                 '@"{}" {}'.format(windows_path(self.setups[setup]), SILENT_SWITCH),
                 # The redirection first: "echo 1> file" would redirect handle 1.
                 '@>"{}" echo %ERRORLEVEL%'.format(windows_path(code)),
                 "@exit /b %ERRORLEVEL%"]
        script.write_bytes("\r\n".join(lines).encode("ascii") + b"\r\n")
        self.prefix.set_machine_temporary_directory(None)
        result = subprocess.run(["wine", "cmd", "/c", windows_path(script)],
                                env=self.prefix.environment(env), capture_output=True,
                                timeout=240)
        return result, int(code.read_text().strip()) & 0xFFFFFFFF, read_json(report)

    def test_exit_code_by_setting(self):
        cases = [("default", "3010", 0), ("default", "1603", 0), ("ignore", "3010", 0),
                 ("ignore", "1603", 0), ("relay", "3010", 3010), ("relay", "1603", 1603),
                 ("relay", "0", 0), ("relay", "crash", 0xC0000005)]
        for setup, installer_code, expected in cases:
            with self.subTest(setup=setup, installer_exit_code=installer_code):
                result, code, seen = self.run_silently(setup,
                                                       LUMIVANE_DEMO_EXIT_CODE=installer_code)
                self.assertIsNotNone(seen, "the installer was not started")
                self.assertEqual(code, expected, result.stderr)
                self.assertEqual(result.returncode, expected & 0xFF)
                self.assertEqual((result.stdout, result.stderr), (SILENT_LINE, b""))

    def test_a_fatal_report_gives_1_whatever_the_setting(self):
        set_windows_version(self.prefix, "win7")
        try:
            for setup in ("default", "relay"):
                with self.subTest(setup=setup):
                    result, code, seen = self.run_silently(setup,
                                                           LUMIVANE_DEMO_EXIT_CODE="3010")
                    self.assertEqual(code, 1)
                    self.assertEqual(result.stderr, fatal_report(TOO_OLD))
                    self.assertIsNone(seen)
        finally:
            set_windows_version(self.prefix, "win10")


if __name__ == "__main__":
    unittest.main()
