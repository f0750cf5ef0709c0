"""The demo bootstrapper in silent mode, end to end: console text, what the redistributable and the
installer received, the payload on disk while the installer runs, and the clean-up."""

import json
import unittest
from pathlib import Path

from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, SILENT_LINE, SILENT_SWITCH, PrefixTestCase,
                  assert_run_directory_holds_payload, wait_for, windows_path)

ARGUMENTS = [SILENT_SWITCH, "--locale=de-DE", "C:\\Program Files\\Lumivane\\", "two words"]


def read_report(path):
    try:
        return json.loads(Path(path).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None


class SilentDemoRun(PrefixTestCase):
    prefix_name = "silent-run"

    def setUp(self):
        self.temporary = self.folder("temp")
        self.working = self.folder("working")
        self.reports = self.folder("reports")
        self.installer_report = self.reports / "installer.json"
        self.redist_report = self.reports / "redist.jsonl"

    def demo_environment(self, **extra):
        env = {"LUMIVANE_DEMO_REPORT": windows_path(self.installer_report),
               "LUMIVANE_DEMO_REDIST_REPORT": windows_path(self.redist_report)}
        env.update(extra)
        return env

    def test_installs_from_its_own_directory_and_leaves_nothing(self):
        # Quoted for cmd: each word reaches the bootstrapper as one argument.
        cmd_arguments = [SILENT_SWITCH, "--locale=de-DE", '"C:\\Program Files\\Lumivane\\\\"',
                         '"two words"']
        process = self.prefix.start_in_console(
            BOOTSTRAP_EXECUTABLE, cmd_arguments, self.temporary, cwd=self.working,
            env=self.demo_environment(LUMIVANE_DEMO_WAIT_MS="4000"))
        try:
            self.assertTrue(wait_for(lambda: read_report(self.installer_report) is not None),
                            "the installer never started")
            # While the installer runs, the payload files lie in the run's own directory, each
            # byte for byte the file the manifest names.
            run_directory = assert_run_directory_holds_payload(self, self.temporary, MANIFEST)
        finally:
            stdout, stderr = process.communicate(timeout=120)

        self.assertEqual(process.returncode, 0, stderr)
        # The installer started through the shell has no way to the pipes under Wine, so the
        # bootstrapper's own line is all that arrives here.
        self.assertEqual(stdout, SILENT_LINE)
        self.assertEqual(stderr, b"")
        self.assertEqual(list(self.temporary.iterdir()), [], "the run left files behind")

        report = read_report(self.installer_report)
        self.assertEqual(report["crtArgv"][1:], ARGUMENTS)
        self.assertEqual(report["shellArgv"][1:], ARGUMENTS)
        self.assertEqual(report["workingDirectory"].rstrip("\\").lower(),
                         windows_path(self.working).lower())
        self.assertTrue(report["librariesBesideMe"])
        self.assertEqual(Path(report["moduleDirectory"].replace("\\", "/")).name,
                         run_directory.name)

        redist_runs = [json.loads(line) for line in
                       self.redist_report.read_text(encoding="utf-8").splitlines()]
        self.assertEqual(len(redist_runs), 1)
        self.assertEqual(redist_runs[0]["argv"][1:], ["/install", "/quiet", "/norestart"])

    def test_installer_exit_code_does_not_matter(self):
        for code in ("1", "3010"):
            with self.subTest(exit_code=code):
                result = self.prefix.run_in_console(
                    BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], self.temporary, cwd=self.working,
                    env=self.demo_environment(LUMIVANE_DEMO_EXIT_CODE=code))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(list(self.temporary.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
