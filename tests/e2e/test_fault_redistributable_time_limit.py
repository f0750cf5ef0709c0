"""A redistributable that runs past the bootstrapper's 60000 ms limit: the notice, the installer
started while it still runs, and its file left behind, in use, with the run directory; both are
scheduled for removal at the next restart, and nothing else is. Slow: the minute is real."""

import shutil
import time
import unittest
from pathlib import Path

from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, REDISTRIBUTABLE_NOTICE, SILENT_LINE,
                  SILENT_SWITCH, PrefixTestCase, pending_file_operations, read_json,
                  read_json_lines, read_manifest, run_directories, start_in_console_to_files,
                  wait_for, windows_path)

LIMIT_SECONDS = 60
REDISTRIBUTABLE_RUNS_MS = 70000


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


def nt_path(path):
    """The name under which MoveFileExW records `path`: its Windows path behind the NT prefix."""
    return "\\??\\" + windows_path(path)


class RedistributableTimeLimit(PrefixTestCase):
    prefix_name = "fault-redist-limit"

    def test_redistributable_past_the_limit(self):
        temporary = self.prefix.folder("temp")
        report = self.prefix.root / "installer.json"
        redist_report = self.prefix.root / "redist.jsonl"
        redistributable = read_manifest(MANIFEST)["IDR_REDISTRIBUTABLES"].name
        output, error = self.prefix.root / "stdout", self.prefix.root / "stderr"
        self.assertEqual(pending_file_operations(self.prefix), [])
        started = time.monotonic()
        # The redistributable inherits the standard streams and outlives the run: they go to
        # files, so that the end of the run is the end of the process and not of a pipe.
        process = start_in_console_to_files(
            self.prefix, BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], temporary, output, error,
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
        self.assertEqual(list(temporary.iterdir()), directories)
        # Both are left to the next restart, the file first so that the directory is empty by
        # the time its turn comes; nothing else was scheduled.
        self.assertEqual(pending_file_operations(self.prefix),
                         [(nt_path(directories[0] / redistributable), ""),
                          (nt_path(directories[0]), "")])

        # Nothing waits for it: once it ends, its file and the directory stay until the restart.
        self.assertTrue(wait_for(lambda: not processes_running(directories[0].name), 60),
                        "the redistributable never ended")
        self.assertEqual([p.name for p in directories[0].iterdir()], [redistributable])
        shutil.rmtree(directories[0])


if __name__ == "__main__":
    unittest.main()
