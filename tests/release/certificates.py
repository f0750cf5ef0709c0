"""Throwaway signing material for the signing tests: a root CA that issues code-signing
certificates with any validity period (`openssl ca` sets both dates), a certificate chain file
and a PKCS#12 file per certificate, and a SoftHSM 2 token of the test's own."""

import os
import subprocess
from pathlib import Path

CA_CONFIGURATION = """\
[ ca ]
default_ca = test_ca

[ test_ca ]
database = {folder}/index.txt
new_certs_dir = {folder}/issued
serial = {folder}/serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no

[ any_name ]
commonName = supplied

[ root_extensions ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[ signer_extensions ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

# Validity periods (openssl's YYMMDDHHMMSSZ) around SOURCE_DATE_EPOCH=1700000000
# (2023-11-14), the signing time of the tests, and today, the time of a time stamp.
ALWAYS = ("230101000000Z", "361231000000Z")
EXPIRED = ("230101000000Z", "230601000000Z")
NOT_YET_VALID = ("240101000000Z", "361231000000Z")

SOFTHSM_MODULES = ["/usr/lib/softhsm/libsofthsm2.so",
                   "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"]


def run(command, env=None):
    subprocess.run([str(part) for part in command], check=True, capture_output=True, env=env)


class CertificateAuthority:
    """A root CA in `folder`; `root` is its certificate, the CA file a verifier needs."""

    def __init__(self, folder, name="Throwaway Test Root CA"):
        self.folder = Path(folder)
        (self.folder / "issued").mkdir(parents=True)
        (self.folder / "index.txt").write_text("")
        (self.folder / "serial").write_text("1000\n")
        self.configuration = self.folder / "ca.cnf"
        self.configuration.write_text(CA_CONFIGURATION.format(folder=self.folder))
        self.key = self.new_key("root")
        request = self.folder / "root.csr"
        run(["openssl", "req", "-new", "-key", self.key, "-subj", "/CN=" + name, "-out", request])
        self.root = self.folder / "root.pem"
        self._issue(request, self.root, ALWAYS, "root_extensions", ["-selfsign"])

    def new_key(self, name):
        key = self.folder / (name + ".key")
        run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
             "-out", key])
        return key

    def _issue(self, request, certificate, validity, extensions, extra):
        run(["openssl", "ca", "-batch", "-notext", "-config", self.configuration,
             "-keyfile", self.key, *extra, "-in", request, "-out", certificate,
             "-startdate", validity[0], "-enddate", validity[1], "-extensions", extensions])

    def signer(self, name, validity=ALWAYS, key=None, password=None):
        """A code-signing certificate for `key` (default: a new one) with the subject CN=`name`,
        valid during `validity`. Returns (key, chain file: the certificate, then the root;
        PKCS#12 file with the key and the chain, or None without a `password`)."""
        stem = name.replace(" ", "-").lower()
        key = key or self.new_key(stem)
        request = self.folder / (stem + ".csr")
        run(["openssl", "req", "-new", "-key", key, "-subj", "/CN=" + name, "-out", request])
        certificate = self.folder / (stem + ".pem")
        self._issue(request, certificate, validity, "signer_extensions", ["-cert", self.root])
        chain = self.folder / (stem + "-chain.pem")
        chain.write_bytes(certificate.read_bytes() + self.root.read_bytes())
        pkcs12 = None
        if password is not None:
            pkcs12 = self.folder / (stem + ".p12")
            run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate,
                 "-certfile", self.root, "-out", pkcs12, "-passout", "env:THROWAWAY_PASSWORD"],
                env=dict(os.environ, THROWAWAY_PASSWORD=password))
        return key, chain, pkcs12


class SoftToken:
    """A SoftHSM 2 token in a folder of its own: `environment` points SoftHSM at it, `module` is
    the PKCS#11 module, `uri(label)` the key imported under `label`."""

    def __init__(self, folder, label, pin):
        self.folder = Path(folder)
        (self.folder / "tokens").mkdir(parents=True)
        configuration = self.folder / "softhsm2.conf"
        configuration.write_text("directories.tokendir = %s\nobjectstore.backend = file\n"
                                 "log.level = ERROR\n" % (self.folder / "tokens"))
        self.environment = {"SOFTHSM2_CONF": str(configuration)}
        self.module = next((path for path in SOFTHSM_MODULES if Path(path).is_file()), None)
        self.label = label
        self.pin = pin
        env = dict(os.environ, **self.environment)
        run(["softhsm2-util", "--init-token", "--free", "--label", label,
             "--so-pin", pin + "-so", "--pin", pin], env=env)
        self._env = env

    def import_key(self, key, label, identifier):
        """Imports the PEM private key `key` (as PKCS#8) under `label`; returns its URI."""
        pkcs8 = key.with_suffix(".pkcs8")
        run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key, "-out", pkcs8])
        run(["softhsm2-util", "--import", pkcs8, "--token", self.label, "--label", label,
             "--id", identifier, "--pin", self.pin], env=self._env)
        pkcs8.unlink()
        return "pkcs11:token=%s;object=%s;type=private" % (self.label, label)


def make_certificate(folder, password):
    """A code-signing certificate valid from 2023 into the 2030s, issued by a root CA of its own,
    in a PKCS#12 file protected by `password` (handed to openssl through its environment, too).
    Returns (the root CA's certificate, to verify against; the PKCS#12 file)."""
    authority = CertificateAuthority(Path(folder) / "ca")
    _, _, pkcs12 = authority.signer("Throwaway Release Test Signer", password=password)
    return authority.root, pkcs12
