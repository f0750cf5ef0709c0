"""What another process of the same user can do to an elevated run, under Wine: the run directory
is held open without FILE_SHARE_DELETE while the installer runs, so that it can be neither moved
nor removed (ERROR_SHARING_VIOLATION, not "not empty"); the access list the run asks for names
SYSTEM and Administrators only; the clean-up removes the run's own files and nothing another
process put beside them. The probe program (programs/run_directory_probe.c) plays the other
process, in the same wineserver, so that share modes apply.

Covered natively, not here: Wine neither stores nor enforces access lists (every process of the
prefix is the same elevated administrator, and the descriptor given at creation is dropped), so
that the directory's files are closed to other users and to non-elevated processes of the same
user is not observable, nor that an administrator's replacement of a payload file is the only
one possible; Wine lets a directory above an open handle be renamed, which Windows refuses, so
moving the temporary directory away from under a run is not refused here.

A machine temporary folder reached through a link is shown here with a Unix directory link, which
Wine presents as a reparse point and resolves as Windows resolves a junction: it is passed over."""

import re
import unittest
from pathlib import Path

from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, SILENT_LINE, SILENT_SWITCH, ProbeTestCase,
                  read_json, read_manifest, run_directories, snapshot, start_in_console_to_files,
                  wait_for, windows_path)

PAYLOAD = read_manifest(MANIFEST) if MANIFEST.is_file() else {}
ERROR_SHARING_VIOLATION = 32
ERROR_DIR_NOT_EMPTY = 145
SECURITY_MANDATORY_HIGH_RID = 0x3000
ACCESS_LIST = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
HIGH_LABEL = "S:(ML;OICI;NW;;;HI)"
BOOTSTRAPPER_IMAGE = BOOTSTRAP_EXECUTABLE.name
INSTALLER_IMAGE = PAYLOAD["IDR_INSTALLER_EXE"].name if PAYLOAD else ""
SDDL_TRACE = re.compile(
    rb'trace:security:ConvertStringSecurityDescriptorToSecurityDescriptorW L"([^"]*)"')


def unix_path(windows):
    """The Unix path of a Z: path as the installer reports it."""
    assert windows[:2].upper() == "Z:", windows
    return Path(windows[2:].replace("\\", "/"))


class RunDirectoryTestCase(ProbeTestCase):
    """Runs in a prefix of their own, with the probe program built for it; no tests."""

    def setUp(self):
        self.work = self.folder()
        self.temporary = self.folder("temp")

    def start(self, name, **env):
        """Starts a silent run whose standard streams go to files (an installer that outlives a
        killed run must not hold a pipe of ours); returns the process and the report's path."""
        report = self.work / (name + ".json")
        env.setdefault("LUMIVANE_DEMO_REPORT", windows_path(report))
        process = start_in_console_to_files(
            self.prefix, BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH, name], self.temporary,
            self.work / (name + ".out"), self.work / (name + ".err"), env=env)
        return process, report

    def installer_started(self, report):
        self.assertTrue(wait_for(lambda: read_json(report) is not None),
                        "the installer never started")
        seen = read_json(report)
        directory = unix_path(seen["moduleDirectory"])
        self.assertEqual(directory.parent.resolve(), self.temporary.resolve())
        self.assert_full(directory)
        return seen, directory

    def assert_full(self, directory):
        self.assertEqual(sorted(p.name for p in directory.iterdir()),
                         sorted(p.name for p in PAYLOAD.values()))
        for source in PAYLOAD.values():
            self.assertEqual((directory / source.name).read_bytes(), source.read_bytes(),
                             source.name)

    def run_to_the_end(self, name, **env):
        process, report = self.start(name, **env)
        self.assertEqual(process.wait(timeout=180), 0, (self.work / (name + ".err")).read_bytes())
        self.assertEqual((self.work / (name + ".out")).read_bytes(), SILENT_LINE)
        self.assertEqual((self.work / (name + ".err")).read_bytes(), b"")
        seen = read_json(report)
        self.assertIsNotNone(seen, "the installer was not started")
        self.assertTrue(seen["librariesBesideMe"], seen["libraries"])
        self.assertEqual(sorted(seen["siblingFiles"]), sorted(p.name for p in PAYLOAD.values()))
        return seen


class RunDirectoryAttacks(RunDirectoryTestCase):
    prefix_name = "run-directory-attacks"

    def test_run_directory_cannot_be_moved_or_removed_while_the_installer_runs(self):
        # The same probe on a full directory that nothing holds: a move succeeds and a removal
        # says "not empty", so only the run's handle can give the sharing violation below.
        control = self.folder("control")
        for source in PAYLOAD.values():
            (control / source.name).write_bytes(b"x")
        self.assertEqual(self.probe("rmdir", windows_path(control)),
                         {"ok": False, "error": ERROR_DIR_NOT_EMPTY})
        moved = windows_path(control) + "-moved"
        self.assertEqual(self.probe("move", windows_path(control), moved), {"ok": True, "error": 0})

        process, report = self.start("held", LUMIVANE_DEMO_WAIT_MS="10000")
        try:
            _, directory = self.installer_started(report)
            target = windows_path(directory)
            for attempt in (("move", target, windows_path(self.work / "moved")),
                            ("move", target, target + "-renamed"),
                            ("rmdir", target),
                            ("open-delete", target)):
                with self.subTest(attempt=attempt[0]):
                    self.assertEqual(self.probe(*attempt),
                                     {"ok": False, "error": ERROR_SHARING_VIOLATION})
            # The directory is where it was, still full, and nothing took its place elsewhere.
            self.assert_full(directory)
            self.assertFalse((self.work / "moved").exists())
            self.assertEqual(run_directories(self.temporary), [directory])
            self.assertIsNone(process.poll(), "the run ended before the attempts were made")
        finally:
            returncode = process.wait(timeout=120)
        self.assertEqual(returncode, 0, (self.work / "held.err").read_bytes())
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_access_list_names_system_and_administrators_only(self):
        integrity = self.probe("integrity")
        self.assertTrue(integrity["ok"], integrity)
        expected = ACCESS_LIST + (HIGH_LABEL if integrity["rid"] >= SECURITY_MANDATORY_HIGH_RID
                                  else "")
        report = self.work / "installer.json"
        result = self.prefix.run_in_console(
            BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], self.temporary,
            env={"LUMIVANE_DEMO_REPORT": windows_path(report), "WINEDEBUG": "trace+security"})
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        self.assertIsNotNone(read_json(report), "the installer was not started")
        # Every descriptor string converted during the run, by any of its processes: the one
        # the run directory is created with, whatever the token's integrity level (Wine: high).
        self.assertEqual([s.decode() for s in SDDL_TRACE.findall(result.stderr)], [expected],
                         "integrity level RID {:#x}".format(integrity["rid"]))
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_a_machine_temporary_folder_through_a_link_is_not_used(self):
        # The machine's TMP and TEMP name a folder through a link (a Unix directory link, which
        # Wine resolves as Windows resolves a junction): whoever can repoint the link could send
        # the installer's start elsewhere, so the run installs from the Windows directory's Temp
        # and writes nothing through the link.
        real = self.folder("real")
        link = self.work / "temp-link"
        link.symlink_to(real, target_is_directory=True)
        report = self.work / "linked.json"
        result = self.prefix.run_in_console(
            BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], "Z:" + str(link).replace("/", "\\"),
            env={"LUMIVANE_DEMO_REPORT": windows_path(report)})
        self.assertEqual(result.returncode, 0, result.stderr)
        seen = read_json(report)
        self.assertIsNotNone(seen, "the installer was not started")
        self.assertEqual(seen["moduleDirectory"].lower().rpartition("\\")[0], "c:\\windows\\temp")
        self.assertEqual(list(real.iterdir()), [])
        self.assertEqual(run_directories(self.prefix.machine_windows_temp()), [])

    def test_clean_up_leaves_what_another_process_put_in_the_run_directory(self):
        process, report = self.start("added", LUMIVANE_DEMO_WAIT_MS="3000")
        try:
            _, directory = self.installer_started(report)
            (directory / "added.txt").write_bytes(b"not the run's")
            (directory / "added").mkdir()
            (directory / "added" / "inside.txt").write_bytes(b"not the run's either")
            added = snapshot(directory)
            for source in PAYLOAD.values():
                del added[source.name]
        finally:
            self.assertEqual(process.wait(timeout=120), 0, (self.work / "added.err").read_bytes())
        # The payload files are gone; what the run did not create is all that is left.
        self.assertEqual(snapshot(directory), added)


if __name__ == "__main__":
    unittest.main()
