"""Two builds of the same sources and the same payload manifest, from two source trees in
different places (the second with other file dates and modes, built under umask 077) into two
build directories, at different times, give byte-identical executables; a different
SOURCE_DATE_EPOCH changes the time stamp and nothing else. The demo payload's ZIP archive, made
from two such checkouts, is the same bytes too, and records nothing of the checkout."""

import shutil
import socket
import subprocess
import unittest
import zipfile
from pathlib import Path

from release_build import (CMAKE, SMALL_MANIFEST, SOURCE_DIR, Headers, as_another_checkout,
                           build_environment, configure_and_build, copy_sources, sha256,
                           umask_077, work_folder)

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
        for source, build, umask in (
                ("one/source", "one/build", None),
                ("two/a longer source tree", "two/elsewhere/build tree", umask_077)):
            source, build = cls.root / source, cls.root / build
            copy_sources(source)
            if umask:
                as_another_checkout(source)
            configure_and_build(source, build,
                                ["-DBOOTSTRAP_PAYLOAD_MANIFEST=" + str(source / SMALL_MANIFEST)],
                                env=build_environment(SOURCE_DATE_EPOCH=EPOCH), preexec_fn=umask)
            cls.trees.append((source, build))
        cls.first = {name: (cls.trees[0][1] / name).read_bytes() for name in EXECUTABLES}
        cls.second = {name: (cls.trees[1][1] / name).read_bytes() for name in EXECUTABLES}
        # The second tree once more, with another epoch: it must link again.
        configure_and_build(*cls.trees[1], env=build_environment(SOURCE_DATE_EPOCH=LATER_EPOCH),
                            preexec_fn=umask_077)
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


class ReproducibleDemoArchive(unittest.TestCase):
    """The demo's x86_64 configuration, from two copies of demo/ and cmake/, builds only its
    resource archive; the second copy is another checkout (as_another_checkout), configured and
    built under umask 077."""

    @classmethod
    def setUpClass(cls):
        cls.root = work_folder("reproducible-demo-archive")
        cls.archives = []
        for name, umask in (("one", None), ("two/other checkout", umask_077)):
            source = cls.root / name / "source"
            for part in ("demo", "cmake"):
                shutil.copytree(SOURCE_DIR / part, source / part)
            if umask:
                as_another_checkout(source)
            build = cls.root / name / "build"
            toolchain = source / "cmake" / "toolchains" / "mingw-x86_64.cmake"
            for command in ([CMAKE, "-S", source / "demo", "-B", build,
                             "-DCMAKE_TOOLCHAIN_FILE=" + str(toolchain)],
                            [CMAKE, "--build", build, "--target", "LumivaneResources"]):
                subprocess.run([str(part) for part in command], env=build_environment(),
                               check=True, capture_output=True, preexec_fn=umask)
            cls.archives.append((build / "LumivaneResources.zip").read_bytes())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_two_checkouts_give_the_same_archive(self):
        self.assertEqual(sha256(self.archives[0]), sha256(self.archives[1]))

    def test_entries_hold_no_owner_mode_or_time_of_the_checkout(self):
        archive = self.root / "LumivaneResources.zip"
        archive.write_bytes(self.archives[1])
        with zipfile.ZipFile(archive) as opened:
            entries = opened.infolist()
            self.assertEqual([entry.filename for entry in entries],
                             ["readme.txt", "license.txt", "locale/en-US.txt"])
            for entry in entries:
                with self.subTest(entry=entry.filename):
                    # No extra fields: no access or change times, no owner.
                    self.assertEqual(entry.extra, b"")
                    self.assertEqual(entry.external_attr >> 16, 0o100644)
                    self.assertEqual(entry.date_time, (2020, 1, 1, 0, 0, 0))
                    self.assertEqual(opened.read(entry),
                                     (SOURCE_DIR / "demo" / "archive" / entry.filename)
                                     .read_bytes())


if __name__ == "__main__":
    unittest.main()
