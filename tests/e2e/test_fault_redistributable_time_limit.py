"""A redistributable that runs past the bootstrapper's time limit: the notice, the installer
started while it still runs, and its file left behind, in use, with the run directory; both are
scheduled for removal at the next restart, below the machine's temporary folder, and nothing else
is. The restart (`wineboot -r` plays the removals, as Windows' session manager does at boot)
removes just those, whatever the user did to their own temporary folder meanwhile, and a run in
between does not sweep the directory whose name the restart still needs. Below a machine folder
of an administrator's choosing nothing is scheduled, and the next run sweeps what was left. Slow:
the minutes are real."""

import subprocess
import time
import unittest
from pathlib import Path

from expected_texts import LIMITS
from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, REDISTRIBUTABLE_NOTICE, SILENT_LINE,
                  SILENT_SWITCH, PrefixTestCase, pending_file_operations, read_json,
                  read_json_lines, read_manifest, run_directories, snapshot,
                  start_in_console_to_files, wait_for, windows_path)

LIMIT_SECONDS = LIMITS["RedistributableTimeoutMilliseconds"] / 1000
REDISTRIBUTABLE_RUNS_MS = LIMITS["RedistributableTimeoutMilliseconds"] + 10000


def processes_running(text):
    """Whether a process whose command line holds `text` is running (Wine shows a program's
    Windows command line as its Unix one)."""
    for entry in Path("/proc").iterdir():
        try:
            command = (entry / "cmdline").read_bytes()
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if text.encode() in command and state != "Z":
            return True
    return False


class RedistributableTimeLimit(PrefixTestCase):
    prefix_name = "fault-redist-limit"

    def test_redistributable_past_the_limit(self):
        # The Windows directory's Temp, as Wine's own machine TMP names it.
        temporary = self.prefix.machine_windows_temp()
        report = self.prefix.root / "installer.json"
        redist_report = self.prefix.root / "redist.jsonl"
        redistributable = read_manifest(MANIFEST)["IDR_REDISTRIBUTABLES"].name
        output, error = self.prefix.root / "stdout", self.prefix.root / "stderr"
        self.assertEqual(pending_file_operations(self.prefix), [])
        started = time.monotonic()
        # The redistributable inherits the standard streams and outlives the run: they go to
        # files, so that the end of the run is the end of the process and not of a pipe.
        process = start_in_console_to_files(
            self.prefix, BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], None, output, error,
            env={"LUMIVANE_DEMO_REPORT": windows_path(report),
                 "LUMIVANE_DEMO_REDIST_REPORT": windows_path(redist_report),
                 "LUMIVANE_DEMO_REDIST_WAIT_MS": str(REDISTRIBUTABLE_RUNS_MS)})
        returncode = process.wait(timeout=REDISTRIBUTABLE_RUNS_MS / 1000)
        elapsed = time.monotonic() - started
        self.assertEqual(returncode, 0, error.read_bytes())
        self.assertEqual((output.read_bytes(), error.read_bytes()),
                         (SILENT_LINE + REDISTRIBUTABLE_NOTICE, b""))
        # The run waited for the limit, not for the redistributable.
        self.assertGreaterEqual(elapsed, LIMIT_SECONDS)
        self.assertLess(elapsed, REDISTRIBUTABLE_RUNS_MS / 1000)
        self.assertEqual(len(read_json_lines(redist_report)), 1)
        self.assertIsNotNone(read_json(report), "the installer was not started")

        # The bootstrapper has ended, the redistributable still runs: its file, in use, is all
        # that is left, in the run's directory.
        directories = run_directories(temporary)
        self.assertEqual(len(directories), 1, directories)
        self.assertTrue(processes_running(directories[0].name), "the redistributable ended")
        self.assertEqual([p.name for p in directories[0].iterdir()], [redistributable])
        self.assertEqual(run_directories(temporary), directories)
        # Both are left to the next restart, the file first so that the directory is empty by
        # the time its turn comes; nothing else was scheduled, and nothing below the user's own
        # temporary folder.
        machine_directory = "\\??\\C:\\windows\\temp\\" + directories[0].name
        self.assertEqual([(source.lower(), target) for source, target in
                          pending_file_operations(self.prefix)],
                         [((machine_directory + "\\" + redistributable).lower(), ""),
                          (machine_directory.lower(), "")])
        self.assertEqual(list(self.prefix.user_temporary.iterdir()), [])

        # Nothing waits for it: once it ends, its file and the directory stay until the restart.
        self.assertTrue(wait_for(lambda: not processes_running(directories[0].name), 60),
                        "the redistributable never ended")
        self.assertEqual([p.name for p in directories[0].iterdir()], [redistributable])

        # The next run, before the restart, sweeps leftovers; the restart's removals still run
        # through that directory, so it stays, and so does its name.
        result = self.prefix.run_in_console(BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], None,
                                            env={"LUMIVANE_DEMO_REPORT": windows_path(report)})
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, SILENT_LINE, b""))
        self.assertEqual(run_directories(temporary), directories)
        self.assertEqual([p.name for p in directories[0].iterdir()], [redistributable])
        self.assertEqual(len(pending_file_operations(self.prefix)), 2)

        # Meanwhile the user renames their own temporary folder, makes a new one and puts links
        # named like the run directory in both, to a folder of victims: a file of the
        # redistributable's name, an empty folder, a file link. And in the machine's folder,
        # where Users may create folders, a link under that name too, should the name be free.
        victims = self.prefix.folder("victims")
        (victims / redistributable).write_bytes(b"a package cache's copy")
        (victims / "empty").mkdir()
        (victims / "other.exe").write_bytes(b"another program")
        user = self.prefix.user_temporary
        user.rename(user.with_name("user-temp-renamed"))
        user.mkdir()
        for folder in (user, user.with_name("user-temp-renamed")):
            (folder / directories[0].name).symlink_to(victims, target_is_directory=True)
        with self.assertRaises(FileExistsError):
            directories[0].symlink_to(victims, target_is_directory=True)
        (victims / "link.exe").symlink_to(victims / "other.exe")
        before = snapshot(victims)
        subprocess.run(["wineboot", "-r"], env=self.prefix.environment(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        # The restart removed the run's own file and directory, and nothing else.
        self.assertEqual(pending_file_operations(self.prefix), [])
        self.assertFalse(directories[0].exists())
        self.assertEqual(snapshot(victims), before)

    def test_past_the_limit_below_an_administrators_folder(self):
        # The machine's TMP and TEMP name a folder of the test's own, as an administrator may set
        # them: a folder whose access list Windows did not choose, which a user may be able to
        # rename after the run. Nothing is left to the restart there; the next run sweeps it.
        temporary = self.folder("machine-temp")
        report = self.prefix.root / "installer-admin.json"
        redistributable = read_manifest(MANIFEST)["IDR_REDISTRIBUTABLES"].name
        output, error = self.prefix.root / "stdout-admin", self.prefix.root / "stderr-admin"
        self.assertEqual(pending_file_operations(self.prefix), [])
        process = start_in_console_to_files(
            self.prefix, BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], temporary, output, error,
            env={"LUMIVANE_DEMO_REPORT": windows_path(report),
                 "LUMIVANE_DEMO_REDIST_WAIT_MS": str(REDISTRIBUTABLE_RUNS_MS)})
        returncode = process.wait(timeout=REDISTRIBUTABLE_RUNS_MS / 1000)
        self.assertEqual(returncode, 0, error.read_bytes())
        self.assertEqual((output.read_bytes(), error.read_bytes()),
                         (SILENT_LINE + REDISTRIBUTABLE_NOTICE, b""))
        self.assertIsNotNone(read_json(report), "the installer was not started")
        directories = run_directories(temporary)
        self.assertEqual(len(directories), 1, directories)
        self.assertEqual([p.name for p in directories[0].iterdir()], [redistributable])
        self.assertEqual(pending_file_operations(self.prefix), [])

        # Once the redistributable has ended, the next run takes what it left.
        self.assertTrue(wait_for(lambda: not processes_running(directories[0].name), 60),
                        "the redistributable never ended")
        result = self.prefix.run_in_console(BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], temporary,
                                            env={"LUMIVANE_DEMO_REPORT": windows_path(report)})
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, SILENT_LINE, b""))
        self.assertEqual(run_directories(temporary), [])
        self.assertEqual(pending_file_operations(self.prefix), [])
        self.prefix.set_machine_temporary_directory(None)


if __name__ == "__main__":
    unittest.main()
