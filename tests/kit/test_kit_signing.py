"""Signing through the installed kit: with a key in a SoftHSM 2 token of the test's own and with a
sign command of the release's own (sign_in_place.sh, which calls osslsigncode), each
time-stamped by the loopback RFC 3161 service and verified by the build. A certificate that has
expired or is not yet valid at the signing time, a wrong PIN, a sign command that fails or leaves
the file unsigned: each stops the build with the cause named, and no file under the setup's name
(signed, unsigned or half-signed, nor its checksum) stays in the build tree. A certificate file
replaced by another, even with an older modification time, signs again. One consumer build tree,
configured again for each case."""

import os
import secrets
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from kit import CMAKE, CONSUMER, MANIFEST, consumer_environment, install, work_folder

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "release"))
from certificates import (EXPIRED, NOT_YET_VALID, CertificateAuthority,  # noqa: E402
                          SoftToken)
from release_build import sha256  # noqa: E402
from time_stamp_service import TimeStampService  # noqa: E402

PIN_VARIABLE = "CONSUMER_TOKEN_PIN"
PASSWORD_VARIABLE = "CONSUMER_SIGNING_PASSWORD"
SETUP = "ConsumerSetup.exe"
SIGN_SCRIPT = Path(__file__).resolve().parent / "sign_in_place.sh"
# SOURCE_DATE_EPOCH of the consumer builds (kit.consumer_environment), the signing time.
SIGNING_TIME = "2023-11-14 22:13:20Z"
SETTINGS = ["SIGNING_CERTIFICATE", "SIGNING_PKCS11_MODULE", "SIGNING_PKCS11_KEY",
            "SIGNING_CHAIN", "SIGN_COMMAND", "SIGNING_CA_FILE", "TIMESTAMP_URL",
            "TIMESTAMP_CA_FILE"]


def output_of(*runs):
    return " ".join("".join(run.stdout + run.stderr for run in runs).split())


@unittest.skipUnless(shutil.which("softhsm2-util") and shutil.which("osslsigncode"),
                     "softhsm2-util or osslsigncode missing")
class KitSigning(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = work_folder("kit-signing")
        cls.prefix = install(cls.root / "prefix")
        authority = CertificateAuthority(cls.root / "ca")
        cls.ca = authority.root
        key = authority.new_key("token-key")
        # One key in the token, several certificates for it.
        _, cls.chain, _ = authority.signer("Kit Token Signer", key=key)
        _, cls.renewed, _ = authority.signer("Kit Token Signer Renewed", key=key)
        _, cls.expired, _ = authority.signer("Kit Expired Signer", EXPIRED, key=key)
        _, cls.not_yet_valid, _ = authority.signer("Kit Future Signer", NOT_YET_VALID, key=key)
        cls.password = "kit pw 'q' $HOME %s" % secrets.token_hex(4)
        _, _, cls.pkcs12 = authority.signer("Kit Command Signer", password=cls.password)
        _, _, cls.expired_pkcs12 = authority.signer("Kit Expired Archive Signer", EXPIRED,
                                                    password=cls.password)
        cls.pin = "pin-%s" % secrets.token_hex(6)
        cls.token = SoftToken(cls.root / "token", "kit-release", cls.pin)
        cls.key_uri = cls.token.import_key(key, "signer", "01")
        cls.service = TimeStampService(cls.root / "time-stamp-service")
        cls.service.__enter__()
        cls.build = cls.root / "consumer-build"
        cls.setup = cls.build / SETUP

    @classmethod
    def tearDownClass(cls):
        cls.service.__exit__(None, None, None)
        shutil.rmtree(cls.root, ignore_errors=True)

    def configure_and_build(self, environment=None, **settings):
        """Configures the one build tree with `settings` (every other signing setting empty) and
        builds, with `environment` added to the build's (None: a variable left out); returns
        (configure, build)."""
        values = dict.fromkeys(SETTINGS, "")
        values["SIGNING_CA_FILE"] = str(self.ca)
        values.update(settings)
        extra = dict(self.token.environment, KIT_SIGNER_PKCS12=str(self.pkcs12),
                     KIT_SIGNER_PASSWORD=self.password)
        extra[PIN_VARIABLE] = self.pin
        extra[PASSWORD_VARIABLE] = self.password
        extra.update(environment or {})
        env = consumer_environment(self.build, extra)
        env = {name: value for name, value in env.items() if value is not None}
        configure = subprocess.run(
            [CMAKE, "-S", str(CONSUMER), "-B", str(self.build),
             "-DCMAKE_PREFIX_PATH=" + str(self.prefix), "-DPAYLOAD_MANIFEST=" + str(MANIFEST),
             *["-D%s=%s" % item for item in values.items()]],
            env=env, capture_output=True, text=True)
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
        built = subprocess.run([CMAKE, "--build", str(self.build)], env=env,
                               capture_output=True, text=True)
        return configure, built

    def token_settings(self, chain=None):
        return {"SIGNING_PKCS11_MODULE": self.token.module, "SIGNING_PKCS11_KEY": self.key_uri,
                "SIGNING_CHAIN": str(chain or self.chain)}

    def time_stamped(self, **settings):
        return dict(settings, TIMESTAMP_URL=self.service.url,
                    TIMESTAMP_CA_FILE=str(self.service.certificate))

    def verified(self, subject):
        """osslsigncode's verify of the setup against the CA and the time-stamp CA; checks that it
        passes, that `subject` signed it, and the checksum beside it. Returns verify's output."""
        result = subprocess.run(["osslsigncode", "verify", "-in", str(self.setup),
                                 "-CAfile", str(self.ca),
                                 "-TSA-CAfile", str(self.service.certificate)],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Subject: /CN=%s\n" % subject, result.stdout)
        checksum = self.build / (SETUP + ".sha256")
        self.assertEqual(checksum.read_text(),
                         "%s  %s\n" % (sha256(self.setup.read_bytes()), SETUP))
        return result.stdout

    def setup_files(self):
        return sorted(str(path.relative_to(self.build))
                      for path in self.build.rglob("ConsumerSetup*"))

    def assert_build_fails_and_leaves_no_setup(self, runs, *causes):
        configure, built = runs
        self.assertNotEqual(built.returncode, 0, built.stdout)
        output = output_of(built)
        for cause in causes:
            self.assertIn(cause, output)
        self.assertEqual(self.setup_files(), [])

    def test_token_key_signs_time_stamps_and_verifies(self):
        runs = self.configure_and_build(**self.time_stamped(**self.token_settings()))
        self.assertEqual(runs[1].returncode, 0, output_of(*runs))
        output = self.verified("Kit Token Signer")
        self.assertIn("Timestamp Server Signature verification: ok", output)
        self.assertIn("Issuer: /CN=Loopback Test Time-Stamp Service", output)
        # The signed setup is the packed one with a signature.
        stripped = self.root / "stripped.exe"
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(self.setup),
                        "-out", str(stripped)], check=True, capture_output=True)
        packed = self.build / "consumer_setup-setup" / "ConsumerSetup.unsigned.exe"
        self.assertEqual(stripped.read_bytes(), packed.read_bytes())
        # The PIN is in no output, no command line and no file of the build tree.
        self.assertNotIn(self.pin, output_of(*runs))
        for path in self.build.rglob("*"):
            if path.is_file() and not path.is_symlink():
                with self.subTest(file=str(path.relative_to(self.build))):
                    self.assertNotIn(self.pin.encode("ascii"), path.read_bytes())

    def test_sign_command_signs_time_stamps_and_verifies(self):
        runs = self.configure_and_build(**self.time_stamped(
            SIGN_COMMAND="sh;%s;good;@FILE@" % SIGN_SCRIPT))
        self.assertEqual(runs[1].returncode, 0, output_of(*runs))
        output = self.verified("Kit Command Signer")
        self.assertIn("Text description: Kit sign command", output)
        self.assertIn("Timestamp Server Signature verification: ok", output)

    def test_failures_name_the_cause_and_leave_no_setup(self):
        # A setup from before, which a failed build must not leave either.
        runs = self.configure_and_build()
        self.assertEqual(runs[1].returncode, 0, output_of(*runs))
        self.assertEqual(self.setup_files(), [SETUP, SETUP + ".sha256"])
        cases = [
            ("expired", self.token_settings(self.expired), {},
             ['the certificate "CN=Kit Expired Signer" of %s has expired at the signing time '
              '%s: it was valid from 2023-01-01 00:00:00Z to 2023-06-01 00:00:00Z'
              % (self.expired, SIGNING_TIME)]),
            ("not yet valid", self.token_settings(self.not_yet_valid), {},
             ['the certificate "CN=Kit Future Signer" of %s is not yet valid at the signing time '
              '%s: it is valid from 2024-01-01 00:00:00Z' % (self.not_yet_valid, SIGNING_TIME)]),
            ("PKCS#12 expired", {"SIGNING_CERTIFICATE": str(self.expired_pkcs12)}, {},
             ['the certificate "CN=Kit Expired Archive Signer" of %s has expired'
              % self.expired_pkcs12]),
            ("wrong PIN", self.token_settings(), {PIN_VARIABLE: self.pin + "0"},
             ["the token refused the PIN in %s" % PIN_VARIABLE]),
            ("no PIN", self.token_settings(), {PIN_VARIABLE: None},
             ["the environment variable %s, which must hold the PIN of the token of %s, is not "
              "set" % (PIN_VARIABLE, self.key_uri)]),
            ("sign command fails", {"SIGN_COMMAND": "sh;%s;fail" % SIGN_SCRIPT}, {},
             ["the sign command failed: sh (exit 3)", "the signing service refused the request"]),
            ("sign command with an expired certificate",
             {"SIGN_COMMAND": "sh;%s;good" % SIGN_SCRIPT},
             {"KIT_SIGNER_PKCS12": str(self.expired_pkcs12)},
             ['the certificate "CN=Kit Expired Archive Signer" of the signature the sign command '
              'made has expired at the signing time']),
            ("sign command leaves it unsigned", {"SIGN_COMMAND": "sh;%s;unsigned" % SIGN_SCRIPT},
             {}, ["the sign command left the file unsigned"]),
            ("untrusted",
             dict(self.token_settings(), SIGNING_CA_FILE=str(self.service.certificate)), {},
             ["the signed file does not verify against the CA file %s" % self.service.certificate]),
        ]
        for name, settings, environment, causes in cases:
            with self.subTest(name):
                runs = self.configure_and_build(environment, **settings)
                self.assert_build_fails_and_leaves_no_setup(runs, *causes)

    def test_replaced_certificate_file_signs_again(self):
        chain = self.root / "replaceable-chain.pem"
        shutil.copyfile(self.chain, chain)
        runs = self.configure_and_build(**self.token_settings(chain))
        self.assertEqual(runs[1].returncode, 0, output_of(*runs))
        self.verified("Kit Token Signer")
        # Nothing changed: not signed again.
        signed = self.setup.stat().st_mtime_ns
        built = subprocess.run([CMAKE, "--build", str(self.build)], capture_output=True, text=True,
                               env=consumer_environment(self.build, self.build_environment()))
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        self.assertEqual(self.setup.stat().st_mtime_ns, signed)
        # Another certificate under the same name, older than the setup: signed again with it.
        before = os.stat(chain)
        shutil.copyfile(self.renewed, chain)
        os.utime(chain, ns=(before.st_atime_ns, before.st_mtime_ns - 10**9))
        built = subprocess.run([CMAKE, "--build", str(self.build)], capture_output=True, text=True,
                               env=consumer_environment(self.build, self.build_environment()))
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        self.verified("Kit Token Signer Renewed")

    def build_environment(self):
        return dict(self.token.environment, **{PIN_VARIABLE: self.pin})

    def test_bad_signing_settings_stop_the_configure(self):
        token = self.token_settings()
        cases = [
            (dict(token, SIGNING_PKCS11_KEY=self.key_uri + ";pin-value=" + self.pin),
             "PKCS11_KEY holds the PIN (pin-value or pin-source)"),
            (dict(token, SIGNING_PKCS11_KEY="token=kit-release"),
             'PKCS11_KEY must be a PKCS#11 URI (RFC 7512) such as '
             'pkcs11:token=release;object=signer;type=private, not "token=kit-release"'),
            (dict(token, SIGNING_CHAIN=""), "CERTIFICATE is missing"),
            (dict(token, SIGNING_CA_FILE=str(self.ca) + ".none"),
             "CA_FILE: no such file: %s.none" % self.ca),
        ]
        for index, (settings, message) in enumerate(cases):
            with self.subTest(message):
                values = dict.fromkeys(SETTINGS, "")
                values.update(settings)
                build = self.root / ("consumer-bad-signing-%d" % index)
                result = subprocess.run(
                    [CMAKE, "-S", str(CONSUMER), "-B", str(build),
                     "-DCMAKE_PREFIX_PATH=" + str(self.prefix),
                     "-DPAYLOAD_MANIFEST=" + str(MANIFEST),
                     *["-D%s=%s" % item for item in values.items()]],
                    env=consumer_environment(build), capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, output_of(result))

if __name__ == "__main__":
    unittest.main()
