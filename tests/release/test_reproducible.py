"""Two builds of the same sources and the same payload manifest, from two source trees in
different places into two build directories, at different times, give byte-identical
executables; a different SOURCE_DATE_EPOCH changes the time stamp and nothing else."""

import shutil
import socket
import unittest
from pathlib import Path

from release_build import (SMALL_MANIFEST, Headers, build_environment, configure_and_build,
                           copy_sources, sha256, work_folder)

EPOCH = "1700000000"
LATER_EPOCH = "1800000000"
EXECUTABLES = ["TesqarLumivaneSetup.exe", "TesqarLumivaneSetupStub.exe"]


class ReproducibleBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = work_folder("reproducible")
        cls.trees = []
        # Paths of different lengths and names, so that any path that leaks into the image
        # shifts or changes bytes.
        for source, build in (("one/source", "one/build"),
                              ("two/a longer source tree", "two/elsewhere/build tree")):
            source, build = cls.root / source, cls.root / build
            copy_sources(source)
            configure_and_build(source, build,
                                ["-DBOOTSTRAP_PAYLOAD_MANIFEST=" + str(source / SMALL_MANIFEST)],
                                env=build_environment(SOURCE_DATE_EPOCH=EPOCH))
            cls.trees.append((source, build))
        cls.first = {name: (cls.trees[0][1] / name).read_bytes() for name in EXECUTABLES}
        cls.second = {name: (cls.trees[1][1] / name).read_bytes() for name in EXECUTABLES}
        # The second tree once more, with another epoch: it must link again.
        configure_and_build(*cls.trees[1], env=build_environment(SOURCE_DATE_EPOCH=LATER_EPOCH))
        cls.later = {name: (cls.trees[1][1] / name).read_bytes() for name in EXECUTABLES}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_two_builds_are_byte_identical(self):
        for name in EXECUTABLES:
            with self.subTest(executable=name):
                self.assertEqual(sha256(self.first[name]), sha256(self.second[name]))
                self.assertEqual(Headers(self.first[name]).time_stamp, int(EPOCH))

    def test_no_build_path_or_host_name_in_the_image(self):
        words = [str(folder) for tree in self.trees for folder in tree] + [str(self.root)]
        host = socket.gethostname()
        if len(host) >= 6:  # a shorter name could turn up by chance in compressed data
            words.append(host)
        for name in EXECUTABLES:
            data = self.first[name]
            for word in words:
                for encoding in ("utf-8", "utf-16-le"):
                    with self.subTest(executable=name, word=word, encoding=encoding):
                        self.assertNotIn(word.encode(encoding), data)

    def test_another_epoch_changes_the_time_stamp_only(self):
        for name in EXECUTABLES:
            with self.subTest(executable=name):
                old, new = self.second[name], self.later[name]
                headers = Headers(new)
                self.assertEqual(headers.time_stamp, int(LATER_EPOCH))
                self.assertEqual(len(old), len(new))
                changed = {offset for offset in range(len(new)) if old[offset] != new[offset]}
                allowed = set(range(headers.time_stamp_offset, headers.time_stamp_offset + 4))
                allowed |= set(range(headers.checksum_offset, headers.checksum_offset + 4))
                self.assertTrue(changed, "the rebuild did not change the image")
                self.assertLessEqual(changed, allowed, "bytes besides the time stamp and the "
                                     "checksum changed: %s" % sorted(changed - allowed)[:16])


if __name__ == "__main__":
    unittest.main()
