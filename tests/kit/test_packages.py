"""The CPack archives of the kit: the .tar.gz and the .deb hold the installed files, each with
folders 0755 and files 0644 (the tool 0755) though cpack runs under umask 077, each with its
.sha256 beside it, the .deb depends on the shared libraries the tool links and only recommends
osslsigncode and openssl, the .deb unpacked into a scratch root (dpkg -x: no package database
touched) makes the same setup as pack does, and two builds of the kit from two checkouts with
one SOURCE_DATE_EPOCH (the second made at another time and under umask 077) give the same
packages, the Windows tool's .zip among them, byte for byte."""

import hashlib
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
from release_build import as_another_checkout, umask_077  # noqa: E402
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from parallel_level import build_jobs  # noqa: E402

from kit import (BUILD_DIR, CMAKE, KIT_FILES, MANIFEST, PACK_OPTIONS, build_consumer, run,
                 verify, work_folder)

CPACK = os.environ.get("BOOTSTRAP_CPACK", "cpack")
EPOCH = 1700000000


def entry_modes(data, mode):
    """{name: mode} of every entry of a tar archive's bytes, folders' names ending in "/"."""
    with tarfile.open(fileobj=io.BytesIO(data), mode=mode) as opened:
        return {member.name.rstrip("/") + ("/" if member.isdir() else ""): member.mode
                for member in opened.getmembers()}


def deb_data(deb):
    return subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True,
                          capture_output=True).stdout


class KitPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = work_folder("packages")
        run([CPACK, "--config", BUILD_DIR / "CPackConfig.cmake", "-B", cls.root / "out"],
            preexec_fn=umask_077)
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
        self.assertEqual(fields["Recommends"], "osslsigncode, openssl")

    def test_folders_are_0755_and_files_0644_whatever_the_umask(self):
        for label, data, mode in (("tar.gz", self.archives[0].read_bytes(), "r:gz"),
                                  ("deb", deb_data(self.debs[0]), "r:")):
            modes = entry_modes(data, mode)
            with self.subTest(package=label):
                self.assertTrue(modes)
                wrong = {name: oct(found) for name, found in modes.items()
                         if found != (0o755 if name.endswith(("/", "bin/lumivane-payload"))
                                      else 0o644)}
                self.assertEqual(wrong, {})
        # The .deb's own members, as dpkg-deb makes them.
        self.assertEqual(ar_members(self.debs[0].read_bytes(), "mode"),
                         {"debian-binary": "100644", "control.tar.gz": "100644",
                          "data.tar.gz": "100644"})

    def test_each_package_has_its_sha256_beside_it(self):
        for package in self.archives + self.debs:
            with self.subTest(package=package.name):
                checksum = Path(str(package) + ".sha256")
                self.assertEqual(checksum.read_text(encoding="ascii"), "%s  %s\n" % (
                    hashlib.sha256(package.read_bytes()).hexdigest(), package.name))
                result = subprocess.run(["sha256sum", "-c", checksum.name], cwd=package.parent,
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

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
    """The kit built twice, from two copies of the sources in different places into two build
    folders, one after the other, each configured with the same SOURCE_DATE_EPOCH, built without
    the tests and packaged by a plain `cpack` in its build folder (as the README does it,
    without the variable). The second copy is another checkout (as_another_checkout), and it is
    configured, built and packaged under umask 077."""

    @classmethod
    def setUpClass(cls):
        cls.root = work_folder("reproducible-packages")
        cls.packages = []
        for name, umask in (("one", None), ("two/a longer checkout", umask_077)):
            source = release_build.copy_sources(cls.root / name / "source")
            if umask:
                as_another_checkout(source)
            build = cls.root / name / "build"
            env = {key: value for key, value in os.environ.items()
                   if key not in ("MAKEFLAGS", "SOURCE_DATE_EPOCH")}
            configure = dict(env, SOURCE_DATE_EPOCH=str(EPOCH))
            # A payload of the tests' own: the demo payload is no part of the kit.
            run([CMAKE, "-S", source, "-B", build, "-DBUILD_TESTING=OFF",
                 "-DBOOTSTRAP_PAYLOAD_MANIFEST=" + str(source / release_build.SMALL_MANIFEST)],
                env=configure, preexec_fn=umask)
            run([CMAKE, "--build", build, "-j", str(build_jobs())], env=configure,
                preexec_fn=umask)
            run([CPACK], cwd=build, env=env, preexec_fn=umask)
            cls.packages.append({path.name: path.read_bytes()
                                 for path in sorted(build.glob("lumivane-*"))
                                 if path.suffix in (".gz", ".deb", ".zip", ".sha256")})

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_two_builds_give_the_same_packages(self):
        first, second = self.packages
        # The Windows tool's package too, though the build has no tests.
        self.assertEqual(sorted(first), ["lumivane-bootstrap-0.0.0.tar.gz",
                                         "lumivane-bootstrap-0.0.0.tar.gz.sha256",
                                         "lumivane-bootstrap_0.0.0_amd64.deb",
                                         "lumivane-bootstrap_0.0.0_amd64.deb.sha256",
                                         "lumivane-payload-0.0.0-windows-x86_64.zip",
                                         "lumivane-payload-0.0.0-windows-x86_64.zip.sha256"])
        self.assertEqual(sorted(second), sorted(first))
        for name in first:
            with self.subTest(package=name):
                self.assertTrue(first[name] == second[name], "%s differs" % name)

    def test_every_entry_carries_the_source_date(self):
        packages = self.packages[0]
        archive = packages["lumivane-bootstrap-0.0.0.tar.gz"]
        deb = packages["lumivane-bootstrap_0.0.0_amd64.deb"]
        deb_file = self.root / "deb-data.deb"
        deb_file.write_bytes(deb)
        for label, data, mode in (("tar.gz", archive, "r:gz"), ("deb", deb_data(deb_file), "r:")):
            with tarfile.open(fileobj=io.BytesIO(data), mode=mode) as opened:
                dates = {member.name: member.mtime for member in opened.getmembers()}
            with self.subTest(package=label):
                self.assertTrue(dates)
                self.assertEqual({name: date for name, date in dates.items() if date != EPOCH},
                                 {})
        self.assertEqual(ar_members(deb, "date"),
                         {"debian-binary": EPOCH, "control.tar.gz": EPOCH,
                          "data.tar.gz": EPOCH})


def ar_members(data, field):
    """{member name: its date (a number) or mode (octal text)} of an ar archive (a .deb)."""
    assert data.startswith(b"!<arch>\n")
    members = {}
    at = 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        name = header[:16].decode("ascii").rstrip().rstrip("/")
        if field == "date":
            members[name] = int(header[16:28].decode("ascii"))
        else:
            members[name] = header[40:48].decode("ascii").strip()
        size = int(header[48:58].decode("ascii"))
        at += 60 + size + size % 2
    return members


if __name__ == "__main__":
    unittest.main()
