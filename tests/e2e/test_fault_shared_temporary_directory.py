"""Other things in the temporary directory: a second run at the same time, names planted under
the payload files' names, the leftovers of an interrupted run and names that look like them.
Each run unpacks into a new directory of its own, sees its own complete payload, and removes what
it wrote; before it unpacks, it sweeps the leftovers of earlier runs: directories directly in the
temporary directory whose name has exactly the run directory's form, holding regular files and
folders of them but no link, none of the files in use and none held by a live run. Everything
else is left as it was.

Covered natively, not here: Wine shows Unix file links as plain files, so a leftover holding a
file link (which the sweep must leave whole) cannot be made here."""

import subprocess
import unittest
from pathlib import Path

from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, SILENT_LINE, SILENT_SWITCH, PrefixTestCase,
                  read_json, read_manifest, run_directories, snapshot, wait_for, windows_path)

PAYLOAD = read_manifest(MANIFEST) if MANIFEST.is_file() else {}


def unix_path(windows):
    """The Unix path of a Z: path as the installer reports it."""
    assert windows[:2].upper() == "Z:", windows
    return Path(windows[2:].replace("\\", "/"))


class SharedTemporaryDirectory(PrefixTestCase):
    prefix_name = "fault-shared-temp"

    def setUp(self):
        self.work = self.folder()
        self.temporary = self.folder("temp")

    def start(self, name, wait_ms):
        report = self.work / (name + ".json")
        process = self.prefix.start_in_console(
            BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH, name], self.temporary,
            env={"LUMIVANE_DEMO_REPORT": windows_path(report),
                 "LUMIVANE_DEMO_WAIT_MS": str(wait_ms)})
        return process, report

    def assert_own_complete_payload(self, seen, name):
        self.assertEqual(seen["crtArgv"][1:], [SILENT_SWITCH, name])
        self.assertTrue(seen["librariesBesideMe"], seen["libraries"])
        self.assertEqual(sorted(seen["siblingFiles"]), sorted(p.name for p in PAYLOAD.values()))
        directory = unix_path(seen["moduleDirectory"])
        self.assertEqual(directory.parent.resolve(), self.temporary.resolve())
        return directory

    def assert_payload_on_disk(self, directory):
        self.assertEqual(sorted(p.name for p in directory.iterdir()),
                         sorted(p.name for p in PAYLOAD.values()))
        for source in PAYLOAD.values():
            self.assertEqual((directory / source.name).read_bytes(), source.read_bytes(),
                             source.name)

    def test_second_run_while_the_first_installer_runs(self):
        first, first_report = self.start("first", 8000)
        try:
            self.assertTrue(wait_for(lambda: read_json(first_report) is not None),
                            "the first installer never started")
            first_directory = self.assert_own_complete_payload(read_json(first_report), "first")
            # A leftover of a killed run, planted while the first run holds its directory.
            leftover = self.temporary / "LumivaneSetup-fedcba9876543210"
            leftover.mkdir()
            for source in PAYLOAD.values():
                (leftover / source.name).write_bytes(source.read_bytes())

            second, second_report = self.start("second", 0)
            second_out, second_err = second.communicate(timeout=120)
            self.assertEqual(second.returncode, 0, second_err)
            self.assertEqual((second_out, second_err), (SILENT_LINE, b""))
            second_directory = self.assert_own_complete_payload(read_json(second_report),
                                                                "second")
            self.assertNotEqual(second_directory, first_directory)
            self.assertFalse(second_directory.exists(), "the second run left its directory")

            # The first installer is still running, its payload untouched by the second run's
            # sweep, which removed the leftover.
            self.assertIsNone(first.poll(), "the first run ended before the second one")
            self.assertEqual(run_directories(self.temporary), [first_directory])
            self.assert_payload_on_disk(first_directory)
        finally:
            first_out, first_err = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, first_err)
        self.assertEqual((first_out, first_err), (SILENT_LINE, b""))
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_planted_names_are_left_alone_and_leftovers_swept(self):
        # Outside the temporary directory: what the links lead to.
        victim = self.folder("victim")
        (victim / "target.exe").write_bytes(b"a link's target")
        (victim / "folder").mkdir()
        (victim / "folder" / "inside.txt").write_bytes(b"inside a linked folder")

        names = [p.name for p in PAYLOAD.values()]
        # Files under the payload's names, a directory under the archive's name and a link under
        # the redistributable's, all in the temporary directory itself.
        for name in names[:6]:
            (self.temporary / name).write_bytes(b"planted " + name.encode())
        (self.temporary / names[6]).mkdir()
        (self.temporary / names[6] / "inside.txt").write_bytes(b"in a planted directory")
        (self.temporary / names[7]).symlink_to(victim / "target.exe")
        # The run directory's name is 64 random bits and cannot be predicted; names of its form
        # planted beforehand are never chosen or followed: links to a folder, one of them of
        # exactly the form (a reparse point to the run).
        (self.temporary / "LumivaneSetup-").symlink_to(victim / "folder")
        (self.temporary / "LumivaneSetup-00000000deadbeef").symlink_to(victim / "folder")
        # Names that are not quite of the form, each a directory of regular files.
        for name in ("LumivaneSetup-89ABCDEF01234567", "lumivanesetup-89abcdef01234567",
                     "LUMIVANESETUP-89abcdef01234567", "LumivaneSetup-89abcdef0123456",
                     "LumivaneSetup-89abcdef012345678", "LumivaneSetup-89abcdef0123456g",
                     "LumivaneSetup-89abcdef0123456 ", "LumivaneSetup-0x9abcdef0123456",
                     "LumivaneSetup_89abcdef01234567", "XLumivaneSetup-89abcdef01234567",
                     "LumivaneSetup-89abcdef01234567.old"):
            (self.temporary / name).mkdir()
            (self.temporary / name / names[0]).write_bytes(b"look-alike")
        # Of the form, but not a leftover to sweep: a file; a directory holding a link to a
        # folder beside its files, or in a subdirectory (left whole, files included); one not
        # directly in the temporary directory.
        (self.temporary / "LumivaneSetup-1111111111111111").write_bytes(b"a file, not a folder")
        for name, extra in (("LumivaneSetup-2222222222222222", "link in a subdirectory"),
                            ("LumivaneSetup-3333333333333333", "link")):
            folder = self.temporary / name
            folder.mkdir()
            for source in PAYLOAD.values():
                (folder / source.name).write_bytes(source.read_bytes()[:1000])
            if extra == "link in a subdirectory":
                (folder / "nested").mkdir()
                (folder / "nested" / "inside.txt").write_bytes(b"nested")
                (folder / "nested" / "linked").symlink_to(victim / "folder")
            else:
                (folder / "linked").symlink_to(victim / "folder")
        nested = self.temporary / names[6] / "LumivaneSetup-4444444444444444"
        nested.mkdir()
        (nested / names[0]).write_bytes(b"one level down")
        # The leftovers of earlier runs, swept: the whole payload and a file of the installer's
        # own; an empty directory; a log in a folder of the installer's, the payload gone.
        leftovers = self.temporary / "LumivaneSetup-0123456789abcdef"
        leftovers.mkdir()
        for source in PAYLOAD.values():
            (leftovers / source.name).write_bytes(source.read_bytes()[:1000])
        (leftovers / "installer-state.ini").write_bytes(b"[interrupted]\r\n")
        (self.temporary / "LumivaneSetup-abcdefabcdef0000").mkdir()
        logs = self.temporary / "LumivaneSetup-5555555555555555" / "logs" / "2026"
        logs.mkdir(parents=True)
        (logs / "setup.log").write_bytes(b"installed\r\n")
        subprocess.run(["touch", "-h", "-d", "2001-01-01", *map(str, self.temporary.rglob("*"))],
                       check=True)
        swept = ("LumivaneSetup-0123456789abcdef", "LumivaneSetup-abcdefabcdef0000",
                 "LumivaneSetup-5555555555555555")
        temporary_after = {path: entry for path, entry in snapshot(self.temporary).items()
                           if path.split("/")[0] not in swept}
        victim_before = snapshot(victim)

        process, report = self.start("planted", 3000)
        try:
            self.assertTrue(wait_for(lambda: read_json(report) is not None),
                            "the installer never started")
            directory = self.assert_own_complete_payload(read_json(report), "planted")
            self.assertNotIn(directory.name, temporary_after)
            self.assertFalse(directory.is_symlink())
            self.assert_payload_on_disk(directory)
            # Swept before the unpack, not at the end.
            for name in swept:
                self.assertFalse((self.temporary / name).exists(), name)
        finally:
            stdout, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertEqual((stdout, stderr), (SILENT_LINE, b""))
        self.assertEqual(snapshot(self.temporary), temporary_after)
        self.assertEqual(snapshot(victim), victim_before)


if __name__ == "__main__":
    unittest.main()
