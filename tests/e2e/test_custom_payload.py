"""Bootstrappers built from payload manifests of their own, through the documented build
interface: one whose payload works, one whose installer and redistributable Windows cannot
start (images the build accepts, with a SizeOfImage of 0 that the loader refuses)."""

import json
import re
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

from expected_texts import filled
from wine import (ARCHIVE_ROW, DEMO_DIR, INSTALLER_ROW, MANIFEST, REDISTRIBUTABLE_NOTICE,
                  REDISTRIBUTABLE_ROW, SILENT_LINE, SILENT_SWITCH, SOURCE_DIR, PrefixTestCase,
                  fatal_report, payload_rows, read_manifest, windows_path)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "pe"))
import small_images  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from parallel_level import build_jobs  # noqa: E402


def demo_libraries():
    """The libraries' rows -> the demo payload's file names for them."""
    demo = read_manifest(MANIFEST)
    return {row.data: demo[row.data].name for row in payload_rows.libraries()}


def build_bootstrapper(root, rows):
    """Writes `rows` (resource name -> path relative to `root`) as a payload manifest and builds
    a bootstrapper from it with `cmake -S <repo> -B <dir> -DBOOTSTRAP_PAYLOAD_MANIFEST=<file>`."""
    manifest = root / "payload manifest.txt"
    lines = ["# payload of a test", ""] + ["{}={}".format(name, path) for name, path in rows.items()]
    manifest.write_text("\n".join(lines) + "\n", encoding="utf-8")
    build = root / "build"
    subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(build), "-DBUILD_TESTING=OFF",
                    "-DBOOTSTRAP_PAYLOAD_MANIFEST=" + str(manifest)],
                   check=True, capture_output=True)
    subprocess.run(["cmake", "--build", str(build), "-j", str(build_jobs())],
                   check=True, capture_output=True)
    return build / "TesqarLumivaneSetup.exe", manifest


class CustomPayload(PrefixTestCase):
    prefix_name = "custom-payload"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.payload = cls.prefix.folder("payload files")

    def test_a_payload_of_its_own_is_embedded_and_installed(self):
        root = self.prefix.folder("working payload")
        files = root / "files"
        files.mkdir()
        rows = {}
        shutil.copy(DEMO_DIR / "LumivaneInstaller.exe", files / "Custom Setup.exe")
        rows[INSTALLER_ROW] = "files/Custom Setup.exe"
        for name, file_name in demo_libraries().items():
            shutil.copy(DEMO_DIR / file_name, files / file_name)
            rows[name] = "files/" + file_name
        with zipfile.ZipFile(files / "LumivaneResources.zip", "w") as archive:
            archive.writestr("custom/one.txt", "one")
            archive.writestr("custom/two.txt", "two")
        rows[ARCHIVE_ROW] = "files/LumivaneResources.zip"
        shutil.copy(DEMO_DIR / "VC_redist.x64.exe", files / "vc_redist_custom.exe")
        rows[REDISTRIBUTABLE_ROW] = str((files / "vc_redist_custom.exe").resolve())
        executable, manifest = build_bootstrapper(root, rows)

        temporary = self.prefix.folder("working temp")
        report = root / "installer.json"
        redist_report = root / "redist.jsonl"
        result = self.prefix.run_in_console(
            executable, [SILENT_SWITCH, "custom"], temporary,
            env={"LUMIVANE_DEMO_REPORT": windows_path(report),
                 "LUMIVANE_DEMO_REDIST_REPORT": windows_path(redist_report)})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        seen = json.loads(report.read_text(encoding="utf-8"))
        self.assertTrue(seen["modulePath"].endswith("\\Custom Setup.exe"), seen["modulePath"])
        self.assertEqual(seen["crtArgv"][1:], [SILENT_SWITCH, "custom"])
        self.assertEqual(seen["archiveEntries"], ["custom/one.txt", "custom/two.txt"])
        self.assertEqual(sorted(seen["siblingFiles"]),
                         sorted(path.name for path in read_manifest(manifest).values()))
        redist = json.loads(redist_report.read_text(encoding="utf-8").splitlines()[0])
        self.assertTrue(redist["modulePath"].endswith("\\vc_redist_custom.exe"), redist)
        self.assertEqual(list(temporary.iterdir()), [])

    def test_installer_that_windows_cannot_start(self):
        root = self.prefix.folder("broken payload")
        rows = {}
        for name, file_name in demo_libraries().items():
            (root / file_name).write_bytes(small_images.library())
            rows[name] = file_name
        (root / "Broken Setup.exe").write_bytes(small_images.program(unstartable=True))
        rows[INSTALLER_ROW] = "Broken Setup.exe"
        zipfile.ZipFile(root / "LumivaneResources.zip", "w").close()
        rows[ARCHIVE_ROW] = "LumivaneResources.zip"
        (root / "VC_redist.x64.exe").write_bytes(small_images.program(x64=False, unstartable=True))
        rows[REDISTRIBUTABLE_ROW] = "VC_redist.x64.exe"
        executable, _ = build_bootstrapper(root, rows)

        temporary = self.prefix.folder("broken temp")
        result = self.prefix.run_in_console(executable, [SILENT_SWITCH], temporary)
        self.assertEqual(result.returncode, 1)
        # The redistributable that cannot run is only a notice; the installer that cannot be
        # started is the fatal report, naming the path it was started under.
        self.assertEqual(result.stdout, SILENT_LINE + REDISTRIBUTABLE_NOTICE)
        report = re.sub(rb"LumivaneSetup-[0-9a-f]{16}/", b"LumivaneSetup-*/", result.stderr)
        installer = windows_path(temporary) + "/LumivaneSetup-*/Broken Setup.exe"
        self.assertEqual(report, fatal_report(filled("CannotStart", file=installer)))
        self.assertEqual(list(temporary.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
