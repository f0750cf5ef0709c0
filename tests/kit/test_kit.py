"""The kit installed into a prefix of its own, moved elsewhere, and used by the consumer project:
its setup passes verify and the PE checks with the consumer's settings, is reproducible and the
same bytes as pack's, and a signed one verifies and is the unsigned one once the signature is
removed. The unsigned setup is copied to KIT_SETUP for the Wine run that follows."""

import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from kit import (CMAKE, CONSUMER, KIT_FILES, MANIFEST, PACK_OPTIONS, PASSWORD_VARIABLE,
                 RELEASE_TEXTS, TIME_STAMP, VERSION_OPTIONS, build_consumer, check_executable,
                 consumer_environment, install, installed_files, run, verify, work_folder)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "release"))
from certificates import make_certificate  # noqa: E402
from release_build import Headers  # noqa: E402
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import payload_rows  # noqa: E402

KIT_SETUP = Path(os.environ.get("KIT_SETUP", ""))


class InstalledKit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = work_folder("kit")
        # Installed in one place and used from another: nothing in the kit names where it was
        # installed, or the build tree.
        install(cls.root / "installed")
        cls.prefix = cls.root / "moved" / "prefix"
        cls.prefix.parent.mkdir()
        (cls.root / "installed").rename(cls.prefix)
        cls.tool = cls.prefix / "bin" / "lumivane-payload"
        cls.setup = build_consumer(cls.prefix, cls.root / "consumer-build")
        if str(KIT_SETUP) not in ("", "."):
            KIT_SETUP.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(cls.setup, KIT_SETUP)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_installs_the_kit_and_nothing_else(self):
        self.assertEqual(installed_files(self.prefix), KIT_FILES)
        for path in self.prefix.rglob("*"):
            if path.is_file() and path.suffix in (".cmake", ".manifest", ".h"):
                text = path.read_text(encoding="utf-8", errors="replace")
                self.assertNotIn(str(self.root), text, path)
                self.assertNotIn(os.environ.get("BOOTSTRAP_BUILD_DIR", "\0"), text, path)

    def test_setup_passes_verify_with_the_installed_application_manifest(self):
        result = verify(self.tool, self.setup)
        self.assertEqual(result.returncode, 0, result.stderr)
        result = check_executable(self.setup)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Another icon language is a difference: the settings did reach the setup.
        result = subprocess.run([str(self.tool), "verify", "--quiet", str(self.setup),
                                 str(MANIFEST), "--icon-language", "1033"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("has language 2057, expected 1033", result.stderr)

    def test_setup_is_reproducible_and_is_what_pack_makes(self):
        again = build_consumer(self.prefix, self.root / "consumer-build-again")
        self.assertEqual(again.read_bytes(), self.setup.read_bytes())
        # The setup's PE time stamp is the consumer's SOURCE_DATE_EPOCH, not the stub's.
        self.assertEqual(Headers(self.setup.read_bytes()).time_stamp, int(TIME_STAMP))
        packed = self.root / "packed.exe"
        run([self.tool, "pack", "--quiet",
             self.prefix / "share" / "lumivane-bootstrap" / "TesqarLumivaneSetupStub.exe",
             MANIFEST, packed, *PACK_OPTIONS])
        self.assertEqual(packed.read_bytes(), self.setup.read_bytes())

    def test_a_changed_setting_packs_again(self):
        source = self.root / "consumer-edited"
        shutil.copytree(CONSUMER, source)
        build = self.root / "consumer-build-edited"
        setup = build_consumer(self.prefix, build, source=source)
        self.assertEqual(setup.read_bytes(), self.setup.read_bytes())
        script = source / "CMakeLists.txt"
        script.write_text(script.read_text(encoding="utf-8").replace(
            "VERSION 3.14.159", "VERSION 3.14.160"), encoding="utf-8")
        run([CMAKE, "--build", build], env=consumer_environment(build))
        self.assertNotEqual(setup.read_bytes(), self.setup.read_bytes())
        result = subprocess.run([str(self.tool), "verify", "--quiet", str(setup), str(MANIFEST),
                                 "--product-version", "3.14.160",
                                 "--file-version-string", "3.14.160"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        # The installer exit code is a setting like the others: RELAY packs again, and the setup
        # then records it.
        before = setup.read_bytes()
        script.write_text(script.read_text(encoding="utf-8").replace(
            "ICON_LANGUAGE 2057", "ICON_LANGUAGE 2057 INSTALLER_EXIT_CODE RELAY"), encoding="utf-8")
        run([CMAKE, "--build", build], env=consumer_environment(build))
        self.assertNotEqual(setup.read_bytes(), before)
        relayed = [str(self.tool), "verify", "--quiet", str(setup), str(MANIFEST),
                   "--product-version", "3.14.160", "--file-version-string", "3.14.160"]
        result = subprocess.run(relayed + ["--installer-exit-code", "relay"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        result = subprocess.run(relayed, capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn('the setting INSTALLER_EXIT_CODE is "relay", expected "ignore"',
                      result.stderr)
        self.assertIn("installer exit code: relay", run([self.tool, "list", setup]).stdout)
        # So is the support address: another one packs again, and list shows it.
        support = 'SUPPORT_EMAIL "%s"' % RELEASE_TEXTS["SUPPORT_EMAIL"]
        script.write_text(script.read_text(encoding="utf-8").replace(
            support, 'SUPPORT_EMAIL "desk@consumer.example"'), encoding="utf-8")
        run([CMAKE, "--build", build], env=consumer_environment(build))
        self.assertIn('support e-mail address: "desk@consumer.example"\n',
                      run([self.tool, "list", setup]).stdout)

    def test_bad_settings_stop_the_configure_and_name_the_setting(self):
        support = '    SUPPORT_EMAIL "%s"' % RELEASE_TEXTS["SUPPORT_EMAIL"]
        help_page = '    RUNTIME_HELP_URL "%s"' % RELEASE_TEXTS["RUNTIME_HELP_URL"]
        cases = [
            ("VERSION 3.14.159", "VERSION 3.14", "VERSION must be major.minor.build, not \"3.14\""),
            ("VERSION 3.14.159", "VERSION 3.65536.1", "VERSION: each number must be at most 65535"),
            ("ICON_LANGUAGE 2057", "ICON_LANGUAGE 0x809",
             "ICON_LANGUAGE must be a numeric language identifier"),
            ("COPYRIGHT \"Copyright", "COPYRIGHT \"line one\\nline two",
             "COPYRIGHT holds a control character"),
            ("PRODUCT_VERSION_STRING \"3.14", "PRODUCT_VERSION_STRING \"3.14\\t",
             "PRODUCT_VERSION_STRING holds a control character"),
            ("OUTPUT ConsumerSetup.exe", "OUTPUT ConsumerSetup.exe BOGUS x",
             "unknown arguments: BOGUS;x"),
            ("ICON_LANGUAGE 2057", "ICON_LANGUAGE 2057 INSTALLER_EXIT_CODE PASS",
             "INSTALLER_EXIT_CODE must be IGNORE (the setup exits with 0 once the installer has "
             "run) or RELAY (with the installer's own exit code), not \"PASS\""),
            ("MANIFEST \"${PAYLOAD_MANIFEST}\"", "MANIFEST \"${PAYLOAD_MANIFEST}.none\"",
             "the manifest file does not exist"),
            # The release's support address and runtime help page are required, and must be text
            # the setup shows.
            (support + "\n", "",
             "SUPPORT_EMAIL is required: SUPPORT_EMAIL <address> is the support e-mail address "
             "that every fatal report names"),
            (support + "\n" + help_page + "\n", "",
             "SUPPORT_EMAIL and RUNTIME_HELP_URL are required"),
            (help_page, "", "RUNTIME_HELP_URL is required"),
            (support, 'SUPPORT_EMAIL ""', "SUPPORT_EMAIL is empty"),
            (support, 'SUPPORT_EMAIL "%s"' % ("a" * 2049),
             "SUPPORT_EMAIL is 2049 bytes long, more than the 2048 a setup shows"),
            (help_page, help_page.replace('"https', '"\\thttps'),
             "RUNTIME_HELP_URL holds the control character U+0009 at byte 1"),
            (support, support.replace("@", "\u0085@"),
             "SUPPORT_EMAIL holds the control character U+0085 at byte 10"),
        ]
        for index, (old, new, message) in enumerate(cases):
            with self.subTest(new=new):
                source = self.root / ("consumer-bad-%d" % index)
                shutil.copytree(CONSUMER, source)
                script = source / "CMakeLists.txt"
                text = script.read_text(encoding="utf-8")
                self.assertIn(old, text)
                script.write_text(text.replace(old, new, 1), encoding="utf-8")
                build = self.root / ("consumer-bad-build-%d" % index)
                result = subprocess.run(
                    [CMAKE, "-S", str(source), "-B", str(build),
                     "-DCMAKE_PREFIX_PATH=" + str(self.prefix), "-DPAYLOAD_MANIFEST=" + str(MANIFEST)],
                    env=consumer_environment(build), capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, " ".join(result.stderr.split()))
                self.assertFalse((build / "ConsumerSetup.exe").exists())

    def test_a_file_of_the_wrong_kind_stops_the_configure_with_the_tools_message(self):
        # The installed tool checks the payload files' kinds when the consumer configures: a
        # text file as the archive stops it, the manifest line named.
        folder = self.root / "wrong-kind"
        folder.mkdir()
        (folder / "Resources.zip").write_text("not an archive, but longer than an end record\n")
        archive = payload_rows.archive().data
        lines = []
        for number, line in enumerate(MANIFEST.read_text(encoding="utf-8").splitlines(), 1):
            if "=" in line and not line.startswith("#"):
                row, path = line.split("=", 1)
                path = folder / "Resources.zip" if row == archive else MANIFEST.parent / path
                line = "%s=%s" % (row, path)
                if row == archive:
                    archive_line = number
            lines.append(line)
        manifest = folder / "payload.manifest"
        manifest.write_text("\n".join(lines) + "\n", encoding="utf-8")
        build = self.root / "wrong-kind-build"
        result = subprocess.run(
            [CMAKE, "-S", str(CONSUMER), "-B", str(build), "-DCMAKE_PREFIX_PATH=" + str(self.prefix),
             "-DPAYLOAD_MANIFEST=" + str(manifest)],
            env=consumer_environment(build), capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("lumivane-payload: %s:%d: %s: %s is not a ZIP archive: it does not end in "
                      "an end-of-central-directory record"
                      % (manifest, archive_line, archive, folder / "Resources.zip"),
                      " ".join(result.stderr.split()))
        self.assertFalse((build / "ConsumerSetup.exe").exists())

    def test_version_and_help(self):
        result = run([self.tool, "--version"])
        self.assertRegex(result.stdout, r"^lumivane-payload \d+\.\d+\.\d+\n$")
        result = run([self.tool, "pack", "--help"])
        for option in PACK_OPTIONS[::2]:
            self.assertIn(option, result.stdout)

    @unittest.skipUnless(shutil.which("osslsigncode") and shutil.which("openssl"),
                         "osslsigncode or openssl missing")
    def test_signed_setup_verifies_and_is_the_unsigned_one_with_a_signature(self):
        keys = self.root / "keys"
        keys.mkdir()
        password = "kit pw 'q' \"d\" $HOME ;"
        certificate, pkcs12 = make_certificate(keys, password)
        signed = build_consumer(self.prefix, self.root / "consumer-signed",
                                ["-DSIGNING_CERTIFICATE=" + str(pkcs12),
                                 "-DSIGNING_CA_FILE=" + str(certificate)],
                                {PASSWORD_VARIABLE: password})
        run(["osslsigncode", "verify", "-in", signed, "-CAfile", certificate])
        stripped = self.root / "stripped.exe"
        run(["osslsigncode", "remove-signature", "-in", signed, "-out", stripped])
        self.assertEqual(stripped.read_bytes(), self.setup.read_bytes())
        result = verify(self.tool, signed)
        self.assertEqual(result.returncode, 0, result.stderr)



if __name__ == "__main__":
    unittest.main()
