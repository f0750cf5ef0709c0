"""The leftovers of killed runs, swept by the next run once its machine checks have passed and
before it makes its own directory: a run killed together with its installer (as a deployment
tool ends a process tree: TerminateProcess on both, found by image name in the prefix's
wineserver, since Wine re-parents child processes) leaves its directory, and the next run removes
it and installs as usual; a run killed while its installer still runs leaves a directory that no
run may touch until that installer has ended. Look-alikes, links and live runs:
test_fault_shared_temporary_directory.

Covered natively, not here: Wine shows Unix file links as plain files, so a leftover holding a
file link (which must be left whole) cannot be made here."""

import unittest

from expected_texts import TEXTS
from test_run_directory_attacks import BOOTSTRAPPER_IMAGE, INSTALLER_IMAGE, RunDirectoryTestCase
from wine import (BOOTSTRAP_EXECUTABLE, SILENT_SWITCH, fatal_report, run_directories,
                  set_windows_version, snapshot)


class RunDirectoryLeftovers(RunDirectoryTestCase):
    prefix_name = "run-directory-leftovers"

    def test_killed_run_is_swept_by_the_next_run(self):
        # A deployment tool ends the process tree: the bootstrapper and its installer.
        killed, report = self.start("killed", LUMIVANE_DEMO_WAIT_MS="120000")
        _, leftover = self.installer_started(report)
        ended = self.probe("kill", BOOTSTRAPPER_IMAGE, INSTALLER_IMAGE)
        self.assertEqual(sorted(p["name"] for p in ended["killed"]),
                         sorted([BOOTSTRAPPER_IMAGE, INSTALLER_IMAGE]), ended)
        self.assertEqual(ended["left"], 0, ended)
        killed.wait(timeout=60)
        self.assert_full(leftover)

        # The next run removes the leftover before it unpacks: while its own installer runs,
        # its own directory is the only one.
        process, next_report = self.start("next", LUMIVANE_DEMO_WAIT_MS="3000")
        try:
            _, directory = self.installer_started(next_report)
            self.assertEqual(run_directories(self.temporary), [directory])
        finally:
            self.assertEqual(process.wait(timeout=120), 0, (self.work / "next.err").read_bytes())
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_killed_run_whose_installer_still_runs_is_left_whole(self):
        killed, report = self.start("orphaned", LUMIVANE_DEMO_WAIT_MS="20000")
        seen, leftover = self.installer_started(report)
        ended = self.probe("kill", BOOTSTRAPPER_IMAGE)
        self.assertEqual([p["name"] for p in ended["killed"]], [BOOTSTRAPPER_IMAGE], ended)
        killed.wait(timeout=60)
        before = snapshot(leftover)

        # The installer's file cannot be marked for deletion while it runs, so none of its
        # siblings may go either: the next run installs and leaves the leftover whole.
        self.run_to_the_end("next")
        self.assertFalse(self.probe("wait", str(seen["processId"]), "0")["ok"],
                         "the orphaned installer ended before the next run did")
        self.assertEqual(run_directories(self.temporary), [leftover])
        self.assertEqual(snapshot(leftover), before)

        finished = self.probe("wait", str(seen["processId"]), "60000")
        self.assertEqual(finished, {"ok": True, "error": 0, "exitCode": 0})
        self.assertEqual(snapshot(leftover), before)
        # Once nothing runs from it, it is an ordinary leftover and the run after sweeps it.
        self.run_to_the_end("after")
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_a_run_refused_by_the_machine_checks_sweeps_nothing(self):
        leftover = self.temporary / "LumivaneSetup-0123456789abcdef"
        leftover.mkdir()
        (leftover / INSTALLER_IMAGE).write_bytes(b"left by a killed run")
        before = snapshot(self.temporary)
        set_windows_version(self.prefix, "win7")
        try:
            result = self.prefix.run_in_console(BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH],
                                                self.temporary)
        finally:
            set_windows_version(self.prefix, "win10")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr, fatal_report(TEXTS["WindowsVersionRefusal"]))
        self.assertEqual(snapshot(self.temporary), before)


if __name__ == "__main__":
    unittest.main()
