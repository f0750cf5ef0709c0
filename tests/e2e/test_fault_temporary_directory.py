"""Machine temporary folders a machine can have: one in which no directory can be created (a
read-only filesystem), a file in its place, paths with blanks and non-ASCII characters, and paths
close to the 260-character limit."""

import os
import unittest

from expected_texts import LIMITS
from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, SILENT_LINE, SILENT_SWITCH, PrefixTestCase,
                  SmallFilesystem, fatal_report, mask_run_directory, read_json, read_manifest,
                  snapshot, unpack_failure, windows_path)

RUN_DIRECTORY_NAME_LENGTH = len("LumivaneSetup-") + 16
LONGEST_PATH = LIMITS["LongestPayloadPath"]
OLD_TIME_NS = 978307200 * 10**9
NON_ASCII = ["Temp mit Ümläut", "Привет мир", "中文 目录", "é"]


def longest_payload_name():
    return max((p.name for p in read_manifest(MANIFEST).values()), key=len)


def nested_folder(base, length):
    """A folder below `base` whose Windows path is `length` characters long; no component is
    longer than 100 characters."""
    need = length - len(windows_path(base))
    parts = []
    while need > 0:
        size = min(100, need - 1)
        if need - 1 - size == 1:
            size -= 2
        parts.append("d" * size)
        need -= size + 1
    folder = base.joinpath(*parts)
    assert len(windows_path(folder)) == length, (length, windows_path(folder))
    folder.mkdir(parents=True, exist_ok=True)
    return folder


class TemporaryDirectories(PrefixTestCase):
    prefix_name = "fault-temp"

    def setUp(self):
        self.work = self.folder()
        self.report = self.work / "installer.json"

    def run_silently(self, temporary):
        return self.prefix.run_in_console(
            BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], temporary,
            env={"LUMIVANE_DEMO_REPORT": windows_path(self.report)})

    def assert_run_directory_refused(self, result, temporary, directory_text):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, SILENT_LINE)
        self.assertEqual(mask_run_directory(result.stderr),
                         fatal_report(unpack_failure(directory_text + "/LumivaneSetup-*")))
        self.assertIsNone(read_json(self.report), "the installer was started")

    def test_read_only_temporary_directory(self):
        mount_point = self.work / "read-only"
        if os.geteuid() == 0:
            # Root writes through any permission bits; a read-only filesystem stops it too.
            filesystem = SmallFilesystem(mount_point, 1024 * 1024, read_only=True)
        else:
            mount_point.mkdir()
            mount_point.chmod(0o555)
            filesystem = None
        try:
            if filesystem:
                filesystem.__enter__()
            result = self.run_silently(mount_point)
            self.assert_run_directory_refused(result, mount_point, windows_path(mount_point))
            self.assertEqual(list(mount_point.iterdir()), [])
        finally:
            if filesystem:
                filesystem.__exit__(None, None, None)
            else:
                mount_point.chmod(0o755)

    def test_temporary_directory_that_is_a_file(self):
        # Passed over, as every machine TMP and TEMP that names no folder: the run installs from
        # the Windows directory's Temp, and the file is left as it was.
        not_a_directory = self.work / "temp-file"
        not_a_directory.write_bytes(b"a file where the temporary directory should be")
        before = snapshot(self.work)
        result = self.run_silently(not_a_directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), (SILENT_LINE, b""))
        seen = read_json(self.report)
        self.assertEqual(mask_run_directory(seen["moduleDirectory"].encode("utf-8")).lower(),
                         b"c:\\windows\\temp\\lumivanesetup-*")
        self.report.unlink()
        self.assertEqual(snapshot(self.work), before)

    def test_blanks_and_non_ascii_characters(self):
        temporary = self.work.joinpath(*NON_ASCII)
        temporary.mkdir(parents=True)
        # The machine's TMP and TEMP, in the prefix's registry, carry it whole.
        result = self.run_silently(temporary)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), (SILENT_LINE, b""))
        seen = read_json(self.report)
        self.assertEqual(mask_run_directory(seen["moduleDirectory"].encode("utf-8")),
                         (windows_path(temporary) + "\\LumivaneSetup-*").encode("utf-8"))
        self.assertTrue(seen["librariesBesideMe"])
        self.assertEqual(list(temporary.iterdir()), [])

        # A failing run's report names the path on standard error, every character whole:
        # one too long for the payload's paths.
        name = "fehlt – нет – 没有 "
        overhead = 1 + RUN_DIRECTORY_NAME_LENGTH + 1 + len(longest_payload_name())
        too_long = temporary / (name + "x" * (LONGEST_PATH + 1 - overhead -
                                              len(windows_path(temporary)) - 1 - len(name)))
        too_long.mkdir()
        self.assertEqual(len(windows_path(too_long)) + overhead, LONGEST_PATH + 1)
        self.report.unlink()
        result = self.run_silently(too_long)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, SILENT_LINE)
        self.assertIn(windows_path(too_long).encode("utf-8") + b"/LumivaneSetup-",
                      result.stderr)
        self.assertIsNone(read_json(self.report), "the installer was started")
        self.assertEqual(list(too_long.iterdir()), [])

    def test_paths_close_to_the_limit(self):
        # The longest path a run makes: the temporary directory as the machine's TMP gives it,
        # "/", the run directory, "/", the longest payload file name. At its longest it still
        # fits MAX_PATH with its terminator.
        overhead = 1 + RUN_DIRECTORY_NAME_LENGTH + 1 + len(longest_payload_name())
        works = nested_folder(self.work / "fits", LONGEST_PATH - overhead)
        result = self.run_silently(works)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), (SILENT_LINE, b""))
        self.assertTrue(read_json(self.report)["librariesBesideMe"])
        self.assertEqual(list(works.iterdir()), [])

        # One character more and the run refuses before it writes anything: the unpack message
        # names the longest file's full path, and no run directory was made (not even made and
        # removed again: the folder's time stamp is unchanged). Several payload names can share
        # the longest length; the message names one of them.
        longest = [name for name in (p.name for p in read_manifest(MANIFEST).values())
                   if len(name) == len(longest_payload_name())]
        for length in (LONGEST_PATH + 1, LONGEST_PATH + 2):
            with self.subTest(longest_path=length):
                self.report.unlink(missing_ok=True)
                too_long = nested_folder(self.work / "too long {}".format(length),
                                         length - overhead)
                os.utime(too_long, ns=(OLD_TIME_NS, OLD_TIME_NS))
                result = self.run_silently(too_long)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, SILENT_LINE)
                directory = windows_path(too_long) + "/LumivaneSetup-*/"
                self.assertIn(mask_run_directory(result.stderr),
                              [fatal_report(unpack_failure(directory + name)) for name in longest])
                self.assertIsNone(read_json(self.report), "the installer was started")
                self.assertEqual(list(too_long.iterdir()), [])
                self.assertEqual(too_long.stat().st_mtime_ns, OLD_TIME_NS)


if __name__ == "__main__":
    unittest.main()
