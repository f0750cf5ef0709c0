"""Fatal paths of the run that Wine can reach: the exact report on standard error, exit code 1,
and nothing left on disk."""

import unittest

from expected_texts import TEXTS
from wine import (BOOTSTRAP_EXECUTABLE, SILENT_LINE, SILENT_SWITCH, PrefixTestCase, WinePrefix,
                  fatal_report, snapshot, unpack_failure)

TOO_OLD = TEXTS["WindowsVersionRefusal"]
THIRTY_TWO_BIT = TEXTS["ThirtyTwoBitRefusal"]


class Refusals(unittest.TestCase):
    """A machine the product cannot run on is refused before anything is written."""

    def assert_refused(self, prefix, message):
        temporary = prefix.folder("temp")
        result = prefix.run_in_console(BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], temporary)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, SILENT_LINE)
        self.assertEqual(result.stderr, fatal_report(message))
        self.assertEqual(list(temporary.iterdir()), [], "a refused run wrote something")

    def test_old_windows_versions(self):
        for version in ("win7", "vista"):
            with self.subTest(version=version):
                prefix = WinePrefix("refusal-" + version, version=version)
                try:
                    self.assert_refused(prefix, TOO_OLD)
                finally:
                    prefix.close()

    def test_32_bit_windows(self):
        # A 32-bit Windows 10 still fails the first test, whatever its version.
        prefix = WinePrefix("refusal-win32", version="win10", arch="win32")
        try:
            self.assert_refused(prefix, THIRTY_TWO_BIT)
        finally:
            prefix.close()


class UnpackFailures(PrefixTestCase):
    prefix_name = "unpack-failure"

    def test_no_machine_folder_names_the_windows_temp(self):
        # The machine's TMP and TEMP name no folder, and the Windows directory's Temp is gone:
        # nothing is written anywhere, the user's own temporary folder included.
        windows_temp = self.prefix.machine_windows_temp()
        moved = windows_temp.with_name("temp-moved")
        windows_temp.rename(moved)
        try:
            user_before = snapshot(self.prefix.user_temporary)
            missing = self.prefix.root / "no-such-directory"
            result = self.prefix.run_in_console(BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], missing)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout, SILENT_LINE)
            self.assertEqual(result.stderr, fatal_report(unpack_failure("C:\\windows\\Temp")))
            self.assertFalse(missing.exists())
            self.assertFalse(windows_temp.exists())
            self.assertEqual(snapshot(self.prefix.user_temporary), user_before)
        finally:
            moved.rename(windows_temp)


if __name__ == "__main__":
    unittest.main()
