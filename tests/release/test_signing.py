"""A signed build with a throwaway certificate: the signature verifies, the certificate table
follows the last section, the signed file is the packed file plus its signature and its
checksum is beside it, the password appears nowhere in the build tree or its output, a build
without the password leaves no executable (signed or not) anywhere in the build tree, a
time-stamp service that does not answer stops the build with its URL named and leaves no
executable, the time stamp of the tests' own RFC 3161 service is in the signature, a key in a
SoftHSM 2 token signs through the cache variables (its PIN nowhere either), and the signed
bootstrapper still finds and writes its payload under Wine."""

import json
import os
import secrets
import shutil
import struct
import subprocess
import sys
import unittest
from pathlib import Path

from certificates import CertificateAuthority, SoftToken, make_certificate
from release_build import (SMALL_MANIFEST, Headers, build_environment, configure_and_build,
                           copy_sources, sha256, work_folder)
from time_stamp_service import SilentService, TimeStampService, closed_url

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from wine import (SILENT_LINE, SILENT_SWITCH, WinePrefix,  # noqa: E402
                  assert_run_directory_holds_payload, wait_for, windows_path)

PASSWORD_VARIABLE = "RELEASE_TEST_SIGNING_PASSWORD"
DESCRIPTION = "Tesqar Lumivane Installer"
WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2
DEMO_DIR = Path(os.environ.get("BOOTSTRAP_DEMO_DIR", "/nonexistent"))
DEMO_MANIFEST = os.environ.get("BOOTSTRAP_PAYLOAD_MANIFEST_IN_USE", "")


class SignedBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = work_folder("signing")
        keys = cls.root / "keys"
        keys.mkdir()
        # Characters a shell or printf would mangle if the password ever passed through one
        # unquoted.
        cls.password = "pw %s 'q' \"d\" $HOME %% \\ ;" % secrets.token_hex(8)
        cls.certificate, pkcs12 = make_certificate(keys, cls.password)

        cls.source = copy_sources(cls.root / "source")
        cls.build = cls.root / "build"
        cls.demo = (DEMO_DIR / "LumivaneInstaller.exe").is_file() and DEMO_MANIFEST != ""
        manifest = DEMO_MANIFEST if cls.demo else str(cls.source / SMALL_MANIFEST)
        cls.manifest = Path(manifest)
        options = ["-DBOOTSTRAP_PAYLOAD_MANIFEST=" + manifest,
                   "-DBOOTSTRAP_SIGNING_CERTIFICATE=" + str(pkcs12),
                   "-DBOOTSTRAP_SIGNING_PASSWORD_ENV=" + PASSWORD_VARIABLE,
                   "-DBOOTSTRAP_SIGNING_CA_FILE=" + str(cls.certificate)]
        cls.executable = cls.build / "TesqarLumivaneSetup.exe"

        # First without the password: the build fails and leaves no executable.
        cls.unsigned_run = configure_and_build(cls.source, cls.build, options, check=False)
        cls.left_after_failure = [str(path) for path in cls.build.rglob("TesqarLumivaneSetup.*")
                                  if not path.is_dir()]
        # Then with it, in the environment only.
        environment = build_environment(**{PASSWORD_VARIABLE: cls.password})
        cls.signed_run = configure_and_build(cls.source, cls.build, options, env=environment)

        # A time-stamp service that takes the request and never answers, and an address where
        # nothing listens: each build fails. Then the tests' own service, which time-stamps the
        # executable the other tests look at.
        cls.unanswered = []
        with SilentService() as silent:
            for url in (silent.url, closed_url()):
                runs = configure_and_build(cls.source, cls.build,
                                           options + ["-DBOOTSTRAP_TIMESTAMP_URL=" + url],
                                           env=environment, check=False)
                cls.unanswered.append((url, runs, cls.executable.exists()))

        # A key in a SoftHSM 2 token of the test's own, through the cache variables, its PIN in
        # the environment only.
        cls.pin = "pin-%s" % secrets.token_hex(6)
        cls.token_run = None
        if shutil.which("softhsm2-util"):
            authority = CertificateAuthority(keys / "token-ca")
            key = authority.new_key("token")
            _, chain, _ = authority.signer("Release Test Token Signer", key=key)
            token = SoftToken(keys / "token", "release-test", cls.pin)
            token_options = [
                "-DBOOTSTRAP_PAYLOAD_MANIFEST=" + manifest, "-DBOOTSTRAP_SIGNING_CERTIFICATE=",
                "-DBOOTSTRAP_TIMESTAMP_URL=",
                "-DBOOTSTRAP_SIGNING_PKCS11_MODULE=" + token.module,
                "-DBOOTSTRAP_SIGNING_PKCS11_KEY=" + token.import_key(key, "signer", "01"),
                "-DBOOTSTRAP_SIGNING_PKCS11_CERTIFICATE=" + str(chain),
                "-DBOOTSTRAP_SIGNING_CA_FILE=" + str(authority.root)]
            cls.token_run = configure_and_build(
                cls.source, cls.build, token_options, check=False,
                env=build_environment(BOOTSTRAP_SIGNING_PIN=cls.pin, **token.environment))
            cls.token_verified = subprocess.run(
                ["osslsigncode", "verify", "-CAfile", str(authority.root),
                 "-in", str(cls.executable)], capture_output=True, text=True)
            options.append("-DBOOTSTRAP_SIGNING_PKCS11_KEY=")

        cls.service = TimeStampService(cls.root / "time-stamp-service")
        with cls.service:
            cls.time_stamped_run = configure_and_build(
                cls.source, cls.build,
                options + ["-DBOOTSTRAP_TIMESTAMP_URL=" + cls.service.url,
                           "-DBOOTSTRAP_TIMESTAMP_CA_FILE=" + str(cls.service.certificate)],
                env=environment)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_build_without_the_password_fails_and_leaves_no_executable(self):
        configure, built = self.unsigned_run
        self.assertEqual(configure.returncode, 0, configure.stderr)
        self.assertIn("will be signed", configure.stdout)
        self.assertNotEqual(built.returncode, 0)
        self.assertIn("the environment variable " + PASSWORD_VARIABLE, " ".join(
            (built.stdout + built.stderr).split()))
        self.assertEqual(self.left_after_failure, [])

    def test_key_in_a_token_signs_through_the_cache_variables(self):
        if self.token_run is None:
            self.skipTest("softhsm2-util missing")
        configure, built = self.token_run
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        self.assertIn("will be signed with the key pkcs11:token=release-test;object=signer;"
                      "type=private of the PKCS#11 module", configure.stdout)
        self.assertEqual(self.token_verified.returncode, 0, self.token_verified.stdout)
        self.assertIn("Subject: /CN=Release Test Token Signer\n", self.token_verified.stdout)

    def verify(self):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.certificate),
                               "-TSA-CAfile", str(self.service.certificate),
                               "-in", str(self.executable)], capture_output=True, text=True)

    def test_signature_verifies(self):
        result = self.verify()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Signature verification: ok", result.stdout)
        self.assertIn("Throwaway Release Test Signer", result.stdout)

    def test_signature_carries_the_services_rfc3161_time_stamp(self):
        # One request, of SHA-256 (the service refuses any other), answered as RFC 3161 asks.
        self.assertEqual(self.service.requests, ["sha256"])
        output = self.verify().stdout
        countersignatures = output[output.find("Countersignatures:"):]
        self.assertRegex(countersignatures, r"^Countersignatures:\n\tTimestamp time: \w{3} ")
        self.assertIn("Hash Algorithm: sha256", countersignatures)
        self.assertIn("Issuer: /CN=Loopback Test Time-Stamp Service", countersignatures)
        self.assertIn("Timestamp Server Signature verification: ok", output)

    def test_service_that_does_not_answer_fails_the_build_and_leaves_no_executable(self):
        expected = ["did not answer within 30 s", "gave no time stamp"]
        for (url, (configure, built), left), words in zip(self.unanswered, expected):
            with self.subTest(url=url):
                self.assertEqual(configure.returncode, 0, configure.stderr)
                self.assertNotEqual(built.returncode, 0)
                output = " ".join((built.stdout + built.stderr).split())
                self.assertIn("the time-stamp service %s %s" % (url, words), output)
                self.assertFalse(left)

    def test_certificate_table_follows_the_last_section(self):
        data = self.executable.read_bytes()
        headers = Headers(data)
        offset, size = headers.certificate_table
        self.assertEqual(offset, headers.sections_end)
        self.assertEqual(offset + size, len(data))
        self.assertEqual(size % 8, 0)
        length, revision, kind = struct.unpack_from("<IHH", data, offset)
        self.assertEqual(revision, WIN_CERT_REVISION_2_0)
        self.assertEqual(kind, WIN_CERT_TYPE_PKCS_SIGNED_DATA)
        self.assertLessEqual(length, size)
        self.assertGreater(length, size - 8)
        # The stub is never signed.
        stub = Headers((self.build / "TesqarLumivaneSetupStub.exe").read_bytes())
        self.assertEqual(stub.certificate_table, (0, 0))

    def test_signed_file_is_the_built_file(self):
        stripped = self.root / "stripped.exe"
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(self.executable),
                        "-out", str(stripped)], check=True, capture_output=True)
        packed = self.build / "bootstrapper-setup" / "TesqarLumivaneSetup.unsigned.exe"
        self.assertEqual(stripped.read_bytes(), packed.read_bytes())
        self.assertTrue(os.access(self.executable, os.X_OK))
        checksum = self.executable.with_name(self.executable.name + ".sha256")
        self.assertEqual(checksum.read_text(), "%s  TesqarLumivaneSetup.exe\n"
                         % sha256(self.executable.read_bytes()))

    def test_password_and_pin_appear_nowhere(self):
        secret = self.password.encode("utf-8")
        runs = self.unsigned_run + self.signed_run + self.time_stamped_run + (self.token_run or ())
        for _, unanswered, _ in self.unanswered:
            runs += unanswered
        for run in runs:
            for text in (self.password, self.pin):
                self.assertNotIn(text, run.stdout + run.stderr)
                self.assertNotIn(text, " ".join(map(str, run.args)))
        for path in self.build.rglob("*"):
            if path.is_file() and not path.is_symlink():
                with self.subTest(file=str(path.relative_to(self.build))):
                    data = path.read_bytes()
                    self.assertNotIn(secret, data)
                    self.assertNotIn(self.pin.encode("ascii"), data)
        self.assertIn(PASSWORD_VARIABLE, (self.build / "CMakeCache.txt").read_text())

    def test_signed_bootstrapper_writes_its_payload_byte_for_byte(self):
        if not self.demo:
            self.skipTest("needs the demo payload, whose installer reports what it found")
        prefix = WinePrefix("signed-run")
        try:
            temporary = prefix.folder("temp")
            report = prefix.folder("reports") / "installer.json"
            process = prefix.start_in_console(
                self.executable, [SILENT_SWITCH], temporary,
                env={"LUMIVANE_DEMO_REPORT": windows_path(report),
                     "LUMIVANE_DEMO_WAIT_MS": "4000"})
            try:
                self.assertTrue(wait_for(lambda: report.exists() and report.stat().st_size > 0),
                                "the installer never started")
                assert_run_directory_holds_payload(self, temporary, self.manifest)
            finally:
                stdout, stderr = process.communicate(timeout=120)
            self.assertEqual(process.returncode, 0, stderr)
            self.assertEqual(stdout, SILENT_LINE)
            self.assertTrue(json.loads(report.read_text(encoding="utf-8"))["librariesBesideMe"])
        finally:
            prefix.close()


if __name__ == "__main__":
    unittest.main()
