"""What the started programs do to the run: the installer's exit code, a crash, an installer that
deletes one of its siblings; a redistributable that fails, and one that Windows cannot start."""

import shutil
import sys
import unittest
from pathlib import Path

from test_custom_payload import build_bootstrapper
from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, PAYLOAD_ORDER, REDISTRIBUTABLE_NOTICE,
                  SILENT_LINE, SILENT_SWITCH, PrefixTestCase, read_json, read_json_lines,
                  read_manifest, windows_path)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "pe"))
import small_images  # noqa: E402


class ChildPrograms(PrefixTestCase):
    prefix_name = "fault-children"

    def setUp(self):
        self.work = self.folder()
        self.temporary = self.folder("temp")
        self.report = self.work / "installer.json"
        self.redist_report = self.work / "redist.jsonl"

    def run_silently(self, executable=BOOTSTRAP_EXECUTABLE, **extra):
        self.report.unlink(missing_ok=True)
        self.redist_report.unlink(missing_ok=True)
        env = {"LUMIVANE_DEMO_REPORT": windows_path(self.report),
               "LUMIVANE_DEMO_REDIST_REPORT": windows_path(self.redist_report)}
        env.update(extra)
        return self.prefix.run_in_console(executable, [SILENT_SWITCH, "child"], self.temporary,
                                          env=env)

    def assert_installed(self, result, stdout=SILENT_LINE):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), (stdout, b""))
        seen = read_json(self.report)
        self.assertIsNotNone(seen, "the installer was not started")
        self.assertEqual(seen["crtArgv"][1:], [SILENT_SWITCH, "child"])
        self.assertEqual(list(self.temporary.iterdir()), [], "the run left files behind")
        return seen

    def test_installer_exit_code_is_not_the_bootstrappers(self):
        for code in ("0", "1", "3010", "0xC0000005", "crash"):
            with self.subTest(installer_exit_code=code):
                self.assert_installed(self.run_silently(LUMIVANE_DEMO_EXIT_CODE=code))

    def test_installer_that_deletes_a_sibling(self):
        # The archive is the seventh file; the redistributable after it is still removed.
        archive = read_manifest(MANIFEST)["IDR_INSTALLER_PACK"].name
        seen = self.assert_installed(self.run_silently(LUMIVANE_DEMO_DELETE_SIBLING=archive))
        self.assertIn(archive, seen["siblingFiles"])

    def test_redistributable_exit_code_is_ignored(self):
        for code in ("1", "1603", "3010", "0x80070643"):
            with self.subTest(redistributable_exit_code=code):
                self.assert_installed(self.run_silently(LUMIVANE_DEMO_REDIST_EXIT_CODE=code))
                runs = read_json_lines(self.redist_report)
                self.assertEqual(len(runs), 1)
                self.assertEqual(runs[0]["argv"][1:], ["/install", "/quiet", "/norestart"])
                self.assertEqual(runs[0]["exitCode"], int(code, 0))

    def test_redistributable_that_windows_cannot_start(self):
        rows = {}
        files = self.work / "payload"
        files.mkdir()
        for name, source in read_manifest(MANIFEST).items():
            shutil.copy(source, files / source.name)
            rows[name] = "payload/" + source.name
        redistributable = files / read_manifest(MANIFEST)["IDR_REDISTRIBUTABLES"].name
        redistributable.write_bytes(small_images.program(x64=False, unstartable=True))
        self.assertEqual(list(rows), PAYLOAD_ORDER)
        executable, _ = build_bootstrapper(self.work, rows)

        # The notice once, after the silent-mode line; the installer still starts.
        seen = self.assert_installed(self.run_silently(executable),
                                     stdout=SILENT_LINE + REDISTRIBUTABLE_NOTICE)
        self.assertTrue(seen["librariesBesideMe"])
        self.assertEqual(read_json_lines(self.redist_report), [])


if __name__ == "__main__":
    unittest.main()
