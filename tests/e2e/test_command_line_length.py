"""A command line too long for the installer: the run counts it before it writes or starts
anything, and refuses it with a fatal report and exit code 1.

Under Wine neither CreateProcessW nor ShellExecuteExW fails on length (both cut the command line
at 32766 characters), so only the arithmetic can refuse it. cmd.exe cannot carry such arguments
(its own limit is 8191 characters) and a program started as `wine program` has no console for
the silent report, so the bootstrapper is started by the probe program's "launch", which passes
the command line to CreateProcessW as it stands and the standard handles of cmd's console with
it: the report reaches standard error."""

import os
import subprocess
import unittest

from test_fault_temporary_directory import nested_folder
from expected_texts import LIMITS, filled
from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, SILENT_LINE, SILENT_SWITCH, ProbeTestCase,
                  fatal_report, mask_run_directory, read_json, read_manifest,
                  windows_path)

LONGEST_COMMAND_LINE = LIMITS["LongestCommandLine"]
OLD_TIME_NS = 978307200 * 10**9


def too_long(installer, length):
    return filled("CommandLineTooLong", file=installer, length=length,
                  longest=LONGEST_COMMAND_LINE)


class CommandLineLength(ProbeTestCase):
    prefix_name = "command-line-length"

    def setUp(self):
        self.work = self.folder()
        self.report = self.work / "installer.json"
        self.redist_report = self.work / "redist.jsonl"
        # The installer's path is longer than the bootstrapper's by far, so that a command line
        # can fit the one and not the other.
        self.temporary = nested_folder(self.work / "temp",
                                       len(windows_path(BOOTSTRAP_EXECUTABLE)) + 120)

    def launch(self, arguments):
        """Starts the bootstrapper with the command line `"<bootstrapper>" <arguments>` and
        returns the finished process and that command line's length."""
        self.report.unlink(missing_ok=True)
        self.redist_report.unlink(missing_ok=True)
        command_line = '"{}" {}'.format(windows_path(BOOTSTRAP_EXECUTABLE), " ".join(arguments))
        command_file = self.work / "command-line.txt"
        command_file.write_bytes(command_line.encode("utf-8"))
        os.utime(self.temporary, ns=(OLD_TIME_NS, OLD_TIME_NS))
        script = self.prefix._console_command(
            self.probe_exe, ["launch", '"{}"'.format(windows_path(command_file))], self.temporary)
        env = {"LUMIVANE_DEMO_REPORT": windows_path(self.report),
               "LUMIVANE_DEMO_REDIST_REPORT": windows_path(self.redist_report)}
        result = subprocess.run(script, capture_output=True, timeout=240,
                                env=self.prefix.environment(env))
        return result, len(command_line)

    def test_installer_command_line_at_and_past_the_limit(self):
        # One short run measures what the installer's command line adds to an argument: the
        # installer's path in quotes, then each forwarded argument in quotes and a blank.
        result, _ = self.launch([SILENT_SWITCH, "a"])
        self.assertEqual(result.returncode, 0, result.stderr)
        seen = read_json(self.report)
        installer = seen["crtArgv"][0]
        self.assertEqual(seen["commandLine"],
                         '"' + installer + '" "' + SILENT_SWITCH + '" "a" ')
        overhead = len(seen["commandLine"]) - 1
        masked_installer = mask_run_directory(installer.encode()).decode()

        for length in (LONGEST_COMMAND_LINE, LONGEST_COMMAND_LINE + 1):
            argument = "a" * (length - overhead)
            with self.subTest(installer_command_line=length):
                result, own_length = self.launch([SILENT_SWITCH, argument])
                self.assertLessEqual(own_length, LONGEST_COMMAND_LINE)
                if length <= LONGEST_COMMAND_LINE:
                    self.assertEqual(result.returncode, 0, result.stderr[:300])
                    self.assertEqual((result.stdout, result.stderr), (SILENT_LINE, b""))
                    seen = read_json(self.report)
                    self.assertIsNotNone(seen, "the installer was not started")
                    self.assertEqual(seen["crtArgv"][1:], [SILENT_SWITCH, argument])
                    self.assertEqual(len(seen["commandLine"]), length)
                    self.assertEqual(os.listdir(self.temporary), [])
                else:
                    self.assert_refused(result, masked_installer, length)

        # The longest command line the bootstrapper itself can be given.
        argument = "a" * (LONGEST_COMMAND_LINE - self.launch_overhead())
        result, own_length = self.launch([SILENT_SWITCH, argument])
        self.assertEqual(own_length, LONGEST_COMMAND_LINE)
        self.assert_refused(result, masked_installer, overhead + len(argument))

    def launch_overhead(self):
        return len('"{}" {} '.format(windows_path(BOOTSTRAP_EXECUTABLE), SILENT_SWITCH))

    def assert_refused(self, result, installer, length):
        """Refused before anything was written or started: no file, no directory made and
        removed again (the temporary directory's time stamp), no redistributable, no installer."""
        self.assertEqual(result.returncode, 1, result.stderr[:300])
        self.assertEqual(result.stdout, SILENT_LINE)
        self.assertEqual(mask_run_directory(result.stderr),
                         fatal_report(too_long(installer, length)))
        self.assertIsNone(read_json(self.report), "the installer was started")
        self.assertFalse(self.redist_report.exists(), "the redistributable was started")
        self.assertEqual(os.listdir(self.temporary), [])
        self.assertEqual(self.temporary.stat().st_mtime_ns, OLD_TIME_NS)


if __name__ == "__main__":
    unittest.main()
