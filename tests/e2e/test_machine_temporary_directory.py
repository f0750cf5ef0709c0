"""Where an elevated run unpacks: below a folder of the machine's (the machine's TMP, its TEMP, the
Windows directory's Temp), never below the user's own temporary folder, whatever TMP and TEMP the
user sets; what it leaves there for the next run, and that it leaves no restart pending for it;
and a machine without the x64 runtime, which installs a payload that does not import it.

What Wine cannot show, and is shown natively (tests/native/MachineTemporaryDirectoryTests.cpp):
SYSTEM's own folder (Wine runs no process as SYSTEM and has no GetTempPath2W), volumes without
persistent access lists and removable or network drives (Wine answers NTFS and a fixed drive for
every folder), and access lists themselves (Wine does not enforce them)."""

import shutil
import unittest

from wine import (BOOTSTRAP_EXECUTABLE, SILENT_LINE, SILENT_SWITCH, PrefixTestCase,
                  pending_file_operations, read_json, read_json_lines, run_directories, snapshot,
                  windows_path)

X64_RUNTIME = ("msvcp140.dll", "vcruntime140.dll", "vcruntime140_1.dll")


class MachineTemporaryDirectory(PrefixTestCase):
    prefix_name = "machine-temp"

    def setUp(self):
        self.work = self.folder()
        self.report = self.work / "installer.json"
        self.redist_report = self.work / "redist.jsonl"
        self.windows_temp = self.prefix.machine_windows_temp()

    def run_silently(self, temporary, **demo):
        env = {"LUMIVANE_DEMO_REPORT": windows_path(self.report),
               "LUMIVANE_DEMO_REDIST_REPORT": windows_path(self.redist_report)}
        env.update(demo)
        self.report.unlink(missing_ok=True)
        return self.prefix.run_in_console(BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], temporary,
                                          env=env)

    def assert_installed_from(self, result, folder_text):
        """The run succeeded and its installer ran from a run directory right below the folder
        `folder_text` (a Windows path)."""
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), (SILENT_LINE, b""))
        seen = read_json(self.report)
        self.assertIsNotNone(seen, "the installer was not started")
        directory, _, name = seen["moduleDirectory"].rstrip("\\").rpartition("\\")
        self.assertEqual(directory.lower(), folder_text.lower())
        self.assertRegex(name, "^LumivaneSetup-[0-9a-f]{16}$")

    def test_the_users_temporary_folder_is_never_used(self):
        # Every run through cmd gets the user's TMP and TEMP naming a folder of the user's.
        user_before = snapshot(self.prefix.user_temporary)
        for machine in (None, "Z:\\no\\such\\folder"):
            with self.subTest(machine_temp=machine):
                result = self.run_silently(machine)
                # Wine's own machine TMP (%SystemRoot%\TEMP), or, where it names no folder, the
                # Windows directory's Temp: the same folder.
                self.assert_installed_from(result, "C:\\windows\\temp")
                self.assertEqual(snapshot(self.prefix.user_temporary), user_before)
                self.assertEqual(run_directories(self.windows_temp), [])
        self.assertEqual(pending_file_operations(self.prefix), [])

    def test_a_folder_set_as_the_machines_temp(self):
        temporary = self.folder("machine")
        result = self.run_silently(temporary)
        self.assert_installed_from(result, windows_path(temporary))
        self.assertEqual(list(temporary.iterdir()), [])

    def test_an_installers_log_leaves_no_restart_pending_and_is_swept_next_time(self):
        temporary = self.folder("logs")
        self.assertEqual(pending_file_operations(self.prefix), [])
        result = self.run_silently(temporary, LUMIVANE_DEMO_WRITE_SIBLING="install.log")
        self.assert_installed_from(result, windows_path(temporary))
        # The payload is gone; the log the installer wrote stays with its directory, which the
        # restart could not remove: nothing is scheduled.
        [first] = run_directories(temporary)
        self.assertEqual([p.name for p in first.iterdir()], ["install.log"])
        self.assertEqual(pending_file_operations(self.prefix), [])

        # The next run sweeps it, and its own installer writes a log in a folder of its own.
        result = self.run_silently(temporary, LUMIVANE_DEMO_WRITE_SIBLING="logs\\setup.log")
        self.assert_installed_from(result, windows_path(temporary))
        [second] = run_directories(temporary)
        self.assertNotEqual(second, first)
        self.assertEqual(sorted(str(p.relative_to(second)) for p in second.rglob("*")),
                         ["logs", "logs/setup.log"])
        self.assertEqual(pending_file_operations(self.prefix), [])

        # And the one after that sweeps the folder whole.
        result = self.run_silently(temporary)
        self.assert_installed_from(result, windows_path(temporary))
        self.assertEqual(list(temporary.iterdir()), [])
        self.assertEqual(pending_file_operations(self.prefix), [])

    def test_a_payload_that_imports_no_x64_runtime_installs_without_it(self):
        # The installer starts only when every library its programs import is found
        # (test_installer_imports.py: a missing msvcp140.dll gives the runtime report); the
        # demo's, built with MinGW-w64, import none of the Visual C++ runtime, so a machine
        # whose 64-bit system folder (C:\windows\Sysnative to a 32-bit program) lacks it still
        # installs.
        system = self.prefix.path / "drive_c" / "windows" / "system32"
        kept = self.folder("x64-runtime")
        for library in X64_RUNTIME:
            shutil.move(str(system / library), str(kept / library))
        temporary = self.folder("no-runtime")
        try:
            result = self.run_silently(temporary)
        finally:
            for library in X64_RUNTIME:
                shutil.move(str(kept / library), str(system / library))
        self.assert_installed_from(result, windows_path(temporary))
        self.assertEqual(len(read_json_lines(self.redist_report)), 1)
        self.assertEqual(list(temporary.iterdir()), [])

if __name__ == "__main__":
    unittest.main()
