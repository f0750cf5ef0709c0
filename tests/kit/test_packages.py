"""The CPack archives of the kit: the .tar.gz and the .deb hold the installed files, the .deb
depends on the shared libraries the tool links and only recommends osslsigncode, the .deb
unpacked into a scratch root (dpkg -x: no package database touched) makes the same setup as
pack does, and two builds of the kit from one tree with one SOURCE_DATE_EPOCH give the same
archives byte for byte."""

import io
import os
import shutil
import subprocess
import sys
import tarfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "release"))
import release_build  # noqa: E402

from kit import (BUILD_DIR, CMAKE, KIT_FILES, MANIFEST, PACK_OPTIONS, SOURCE_DIR,
                 build_consumer, run, verify, work_folder)

CPACK = os.environ.get("BOOTSTRAP_CPACK", "cpack")
EPOCH = 1700000000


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
             MANIFEST, packed, *PACK_OPTIONS])
        self.assertEqual(packed.read_bytes(), setup.read_bytes())


class ReproduciblePackages(unittest.TestCase):
    """The kit built twice from this tree into two build folders, one after the other, each
    configured with the same SOURCE_DATE_EPOCH and packaged by a plain `cpack` in its build
    folder (as the README does it, without the variable)."""

    @classmethod
    def setUpClass(cls):
        cls.root = work_folder("reproducible-packages")
        cls.packages = []
        # The release tests' small payload, written beside a copy of its manifest.
        manifest = cls.root / "payload.manifest"
        shutil.copy(SOURCE_DIR / "tests/release/payload.manifest", manifest)
        release_build.small_payload(cls.root)
        for name in ("first", "second build"):
            build = cls.root / name
            env = {key: value for key, value in os.environ.items()
                   if key not in ("MAKEFLAGS", "SOURCE_DATE_EPOCH")}
            configure = dict(env, SOURCE_DATE_EPOCH=str(EPOCH))
            # A payload of the tests' own: the demo payload is no part of the kit.
            run([CMAKE, "-S", SOURCE_DIR, "-B", build, "-DBUILD_TESTING=OFF",
                 "-DBOOTSTRAP_PAYLOAD_MANIFEST=" + str(manifest)],
                env=configure)
            run([CMAKE, "--build", build, "-j", str(os.cpu_count() or 2)], env=configure)
            run([CPACK], cwd=build, env=env)
            cls.packages.append({path.name: path.read_bytes()
                                 for path in sorted(build.glob("lumivane-bootstrap*"))
                                 if path.is_file()})

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_two_builds_give_the_same_archives(self):
        first, second = self.packages
        self.assertEqual(sorted(first), ["lumivane-bootstrap-0.0.0.tar.gz",
                                         "lumivane-bootstrap_0.0.0_amd64.deb"])
        self.assertEqual(sorted(second), sorted(first))
        for name in first:
            with self.subTest(package=name):
                self.assertTrue(first[name] == second[name], "%s differs" % name)

    def test_every_entry_carries_the_source_date(self):
        packages = self.packages[0]
        archive = next(data for name, data in packages.items() if name.endswith(".tar.gz"))
        deb = self.root / "first" / next(name for name in packages if name.endswith(".deb"))
        contents = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True,
                                  capture_output=True).stdout
        for label, data, mode in (("tar.gz", archive, "r:gz"), ("deb", contents, "r:")):
            with tarfile.open(fileobj=io.BytesIO(data), mode=mode) as opened:
                dates = {member.name: member.mtime for member in opened.getmembers()}
            with self.subTest(package=label):
                self.assertTrue(dates)
                self.assertEqual({name: date for name, date in dates.items() if date != EPOCH},
                                 {})
        self.assertEqual(ar_member_dates(packages[deb.name]),
                         {"debian-binary": EPOCH, "control.tar.gz": EPOCH,
                          "data.tar.gz": EPOCH})


def ar_member_dates(data):
    """{member name: modification time} of an ar archive (a .deb)."""
    assert data.startswith(b"!<arch>\n")
    dates = {}
    at = 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        name = header[:16].decode("ascii").rstrip().rstrip("/")
        dates[name] = int(header[16:28].decode("ascii"))
        size = int(header[48:58].decode("ascii"))
        at += 60 + size + size % 2
    return dates


if __name__ == "__main__":
    unittest.main()
