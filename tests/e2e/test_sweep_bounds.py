"""What the sweep of leftovers costs a run, whatever the machine's folder holds: the Windows
directory's Temp, filled from the Unix side with thousands of look-alikes of run directories that
cannot be swept (each holds a directory link, which Wine shows as a reparse point) and 100,000
unrelated entries. Every run still installs, removes its own directory and leaves every look-alike
and every unrelated entry as it was; and a killed run's leftover among look-alikes is swept
within a few runs, since every run examines at most eight leftovers, chosen anew at random. How
long such a run takes and how much memory it uses, beside a run with an empty folder, is the
benchmark's (bench/), not measured here.

Covered natively, not here: the bounds themselves (eight leftovers per run, the entries and the
time of one, the pending restart removals read once) and opens that meet an opportunistic lock
(Wine has none)."""

import os
import shutil
import unittest

from wine import (BOOTSTRAP_EXECUTABLE, SILENT_LINE, SILENT_SWITCH, PrefixTestCase, read_json,
                  run_directories, snapshot, windows_path)

LOOK_ALIKES = 3000
UNRELATED = 100000
# Few enough that a leftover among them is examined in about every other run.
FEW_LOOK_ALIKES = 16
MOST_RUNS = 30


def look_alike_name(index):
    return "LumivaneSetup-{:016x}".format(index)


class SweepBounds(PrefixTestCase):
    prefix_name = "sweep-bounds"

    def setUp(self):
        self.work = self.folder()
        self.temporary = self.prefix.machine_windows_temp()
        self.victim = self.folder("victim")
        (self.victim / "precious.txt").write_bytes(b"not the sweep's")

    def tearDown(self):
        for entry in os.scandir(self.temporary):
            if entry.is_dir(follow_symlinks=False):
                shutil.rmtree(entry.path)
            else:
                os.unlink(entry.path)

    def run_silently(self, name):
        report = self.work / (name + ".json")
        result = self.prefix.run_in_console(BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], None,
                                            env={"LUMIVANE_DEMO_REPORT": windows_path(report)})
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, SILENT_LINE, b""))
        self.assertIsNotNone(read_json(report), "the installer was not started")

    def plant_look_alike(self, index):
        folder = self.temporary / look_alike_name(index)
        folder.mkdir()
        (folder / "setup.log").write_bytes(b"a user's")
        (folder / "junction").symlink_to(self.victim, target_is_directory=True)
        return folder

    def assert_look_alikes_whole(self, look_alikes):
        for folder in look_alikes:
            self.assertEqual(sorted(os.listdir(folder)), ["junction", "setup.log"], folder)

    def test_a_folder_full_of_look_alikes_and_unrelated_entries(self):
        look_alikes = [self.plant_look_alike(index) for index in range(LOOK_ALIKES)]
        for index in range(UNRELATED):
            (self.temporary / "unrelated-{:06d}.tmp".format(index)).touch()
        entries = len(os.listdir(self.temporary))
        victim = snapshot(self.victim)

        for run in ("first", "second"):
            with self.subTest(run=run):
                self.run_silently(run)
                # Nothing of the run's own is left, and nothing else was touched.
                self.assertEqual(run_directories(self.temporary), look_alikes)
                self.assertEqual(len(os.listdir(self.temporary)), entries)
        self.assert_look_alikes_whole(look_alikes)
        self.assertEqual(snapshot(self.victim), victim)

        # A killed run's leftover among fewer look-alikes, the unrelated entries still there: a
        # run examines it with a chance of 8 in 17, so it goes within a few runs.
        for folder in look_alikes[FEW_LOOK_ALIKES:]:
            shutil.rmtree(folder)
        look_alikes = look_alikes[:FEW_LOOK_ALIKES]
        leftover = self.temporary / "LumivaneSetup-ffffffffffffffff"
        leftover.mkdir()
        for name in ("LumivaneInstaller.exe", "Core.dll", "VC_redist.x64.exe", "install.log"):
            (leftover / name).write_bytes(b"left by a killed run")
        runs = 0
        while leftover.exists() and runs < MOST_RUNS:
            runs += 1
            self.run_silently("run-{}".format(runs))
        self.assertFalse(leftover.exists(), "not swept in {} runs".format(runs))
        self.assertEqual(run_directories(self.temporary), look_alikes)
        self.assert_look_alikes_whole(look_alikes)
        self.assertEqual(snapshot(self.victim), victim)


if __name__ == "__main__":
    unittest.main()
