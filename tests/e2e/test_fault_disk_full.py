"""A temporary directory on a filesystem that fills up during the unpack: a tmpfs of its own that
holds the installer's program and its libraries but not the archive after them."""

import re
import unittest

from wine import (ARCHIVE_ROW, BOOTSTRAP_EXECUTABLE, MANIFEST, PAYLOAD_ORDER, SILENT_LINE,
                  SILENT_SWITCH,
                  PrefixTestCase, SmallFilesystem, fatal_report, mask_run_directory, pages,
                  read_manifest, snapshot, unpack_failure, windows_path)


def space_for_files_before_archive():
    """Bytes the files unpacked before the archive take on a tmpfs."""
    rows = read_manifest(MANIFEST)
    before = PAYLOAD_ORDER[:PAYLOAD_ORDER.index(ARCHIVE_ROW)]
    return sum(pages(rows[name].stat().st_size) for name in before)


class DiskFull(PrefixTestCase):
    prefix_name = "fault-disk-full"

    def test_archive_that_does_not_fit(self):
        archive = read_manifest(MANIFEST)[ARCHIVE_ROW].name
        free = space_for_files_before_archive()
        with SmallFilesystem(self.prefix.root / "small disk", free + 1024 * 1024) as disk:
            temporary = disk.mount_point
            (temporary / "unrelated.txt").write_text("not the bootstrapper's\n")
            (temporary / "unrelated folder").mkdir()
            (temporary / "unrelated folder" / "inner.txt").write_text("inner\n")
            disk.fill_until_free(free)
            before = snapshot(temporary)

            result = self.prefix.run_in_console(BOOTSTRAP_EXECUTABLE, [SILENT_SWITCH], temporary)

            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stdout, SILENT_LINE)
            # The report names the archive's full path inside the run's own directory.
            self.assertRegex(result.stderr, re.escape(windows_path(temporary).encode()) +
                             rb"/LumivaneSetup-[0-9a-f]{16}/" + re.escape(archive.encode()))
            expected = unpack_failure(windows_path(temporary) + "/LumivaneSetup-*/" + archive)
            self.assertEqual(mask_run_directory(result.stderr), fatal_report(expected))
            # Every file written so far and the run directory are gone; nothing else changed.
            self.assertEqual(snapshot(temporary), before)
            self.assertEqual(disk.free_bytes(), free)


if __name__ == "__main__":
    unittest.main()
