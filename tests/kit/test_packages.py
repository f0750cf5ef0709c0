"""The CPack archives of the kit: the .tar.gz and the .deb hold the installed files, the .deb
depends on the shared libraries the tool links and only recommends osslsigncode, and the .deb
unpacked into a scratch root (dpkg -x: no package database touched) makes the same setup as
pack does."""

import os
import shutil
import subprocess
import tarfile
import unittest
from pathlib import Path

from kit import (BUILD_DIR, KIT_FILES, MANIFEST, VERSION_OPTIONS, build_consumer, run, verify,
                 work_folder)

CPACK = os.environ.get("BOOTSTRAP_CPACK", "cpack")


class KitPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = work_folder("packages")
        run([CPACK, "--config", BUILD_DIR / "CPackConfig.cmake", "-B", cls.root / "out"])
        out = cls.root / "out"
        cls.archives = sorted(out.glob("*.tar.gz"))
        cls.debs = sorted(out.glob("*.deb"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_tar_gz_holds_the_kit(self):
        self.assertEqual(len(self.archives), 1, self.archives)
        with tarfile.open(self.archives[0]) as archive:
            names = [member.name for member in archive.getmembers() if member.isfile()]
        top = self.archives[0].name[:-len(".tar.gz")]
        self.assertEqual(sorted(name[len(top) + 1:] for name in names), KIT_FILES)

    def test_deb_holds_the_kit_under_usr_and_names_its_dependencies(self):
        self.assertEqual(len(self.debs), 1, self.debs)
        deb = self.debs[0]
        self.assertRegex(deb.name, r"^lumivane-bootstrap_[0-9.]+_[a-z0-9]+\.deb$")
        listing = run(["dpkg-deb", "--contents", deb]).stdout
        files = sorted(line.split()[-1][len("./usr/"):] for line in listing.splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, KIT_FILES)
        fields = {name: run(["dpkg-deb", "--field", deb, name]).stdout.strip()
                  for name in ("Package", "Depends", "Recommends")}
        self.assertEqual(fields["Package"], "lumivane-bootstrap")
        self.assertRegex(fields["Depends"], r"\blibssl3\b")
        self.assertRegex(fields["Depends"], r"\blibc6\b")
        self.assertNotIn("osslsigncode", fields["Depends"])
        self.assertEqual(fields["Recommends"], "osslsigncode")

    def test_deb_unpacked_into_a_scratch_root_makes_the_setup(self):
        scratch = self.root / "scratch-root"
        run(["dpkg", "-x", self.debs[0], scratch])
        prefix = scratch / "usr"
        tool = prefix / "bin" / "lumivane-payload"
        setup = build_consumer(prefix, self.root / "consumer-build")
        result = verify(tool, setup)
        self.assertEqual(result.returncode, 0, result.stderr)
        packed = self.root / "packed.exe"
        run([tool, "pack", "--quiet",
             prefix / "share" / "lumivane-bootstrap" / "TesqarLumivaneSetupStub.exe",
             MANIFEST, packed, *VERSION_OPTIONS])
        self.assertEqual(packed.read_bytes(), setup.read_bytes())


if __name__ == "__main__":
    unittest.main()
