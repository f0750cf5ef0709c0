#!/usr/bin/env python3
"""verify's report of the Authenticode signature, on copies of the built bootstrapper that
osslsigncode signs with throwaway certificates (a root that issues two code-signing leaves of
other subjects), time-stamped by the tests' own loopback services: an RFC 3161 one and one of
the legacy Authenticode protocol (a PKCS#9 countersignature).

Cases: unsigned; signed and time-stamped; re-signed by the other subject with another
description; one byte of code changed after signing, the checksum made right again (the digest
mismatch named); and the same with the signed digest rewritten to the changed file's (the PKCS#7
signature no longer matches what it signs). Each with and without --signed-by, and osslsigncode's
own verify of the same files agreeing. Exits with 1 when anything fails.
"""

import argparse
import array
import base64
import datetime
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "release"))
from time_stamp_service import LoopbackHttpService, TimeStampService  # noqa: E402

SIGNER = "CN=Lumivane Test Signer,O=Tesqar Test"
OTHER_SIGNER = "CN=Someone Else,O=Another Company"
ROOT = "CN=Lumivane Test Root,O=Tesqar Test"


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def make_certificates(folder):
    """A root certificate and two leaves it issues, SIGNER's and OTHER_SIGNER's, as PEM files
    (leaf.pem, key.pem) in folders of their own."""
    def subject(name):
        return "/" + "/".join(reversed(name.split(",")))

    root = folder / "root"
    root.mkdir()
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
         "-keyout", str(root / "key.pem"), "-out", str(root / "cert.pem"),
         "-subj", subject(ROOT), "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign"], check=True)
    leaves = {}
    for name in (SIGNER, OTHER_SIGNER):
        leaf = folder / ("leaf%d" % len(leaves))
        leaf.mkdir()
        run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", subject(name),
             "-keyout", str(leaf / "key.pem"), "-out", str(leaf / "request.pem")], check=True)
        extensions = leaf / "extensions.cnf"
        extensions.write_text("extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n")
        run(["openssl", "x509", "-req", "-in", str(leaf / "request.pem"), "-days", "30",
             "-CA", str(root / "cert.pem"), "-CAkey", str(root / "key.pem"), "-set_serial",
             str(10 + len(leaves)), "-extfile", str(extensions), "-out", str(leaf / "cert.pem")],
            check=True)
        leaves[name] = leaf
    return leaves


class LegacyTimeStampService(LoopbackHttpService):
    """The legacy Authenticode time-stamp protocol on 127.0.0.1: the request is a base64
    TimeStampRequest whose content is the signature to stamp; the answer a base64 PKCS#7 signed
    data over those bytes, whose signer (with its signing time) becomes a PKCS#9
    countersignature. The signing key is `service`'s."""

    def __init__(self, service):
        self.service = service
        super().__init__()

    @property
    def url(self):
        return "http://127.0.0.1:%d/legacy" % self._server.server_address[1]

    def reply(self, query):
        folder = self.service.folder
        request = base64.b64decode(query)
        (folder / "legacy-request.der").write_bytes(request)
        # The last OCTET STRING of the request holds the signature to be stamped.
        parsed = run(["openssl", "asn1parse", "-inform", "DER",
                      "-in", str(folder / "legacy-request.der")], check=True).stdout
        last = [re.match(r"\s*(\d+):d=\d+\s+hl=(\d+)\s+l=\s*(\d+)", line).groups()
                for line in parsed.splitlines() if "OCTET STRING" in line][-1]
        offset, header, length = (int(value) for value in last)
        (folder / "legacy.bin").write_bytes(
            request[offset + header:offset + header + length])
        response = folder / "legacy-response.der"
        run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-md", "sha256",
             "-in", str(folder / "legacy.bin"), "-signer", str(self.service.certificate),
             "-inkey", str(folder / "tsa-key.pem"), "-outform", "DER", "-out", str(response)],
            check=True)
        return base64.b64encode(response.read_bytes())


def sign(source, target, leaf, description, stamp=()):
    subprocess.run(["osslsigncode", "sign", "-certs", str(leaf / "cert.pem"),
                    "-key", str(leaf / "key.pem"), "-h", "sha256", "-n", description,
                    *stamp, "-in", str(source), "-out", str(target)],
                   check=True, capture_output=True)


def pe_checksum(data):
    """The PE checksum of `data`, its own field counted as 0."""
    field = int.from_bytes(data[0x3C:0x40], "little") + 24 + 64
    padded = bytes(data[:field]) + b"\0\0\0\0" + bytes(data[field + 4:])
    padded += b"\0" * (len(padded) % 2)
    total = sum(array.array("H", padded))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return field, total + len(data)


def with_checksum(data):
    field, checksum = pe_checksum(data)
    data[field:field + 4] = checksum.to_bytes(4, "little")
    return data


def code_offset(data):
    """A file offset inside the first section's data (the stub's code)."""
    header = int.from_bytes(data[0x3C:0x40], "little")
    optional_size = int.from_bytes(data[header + 20:header + 22], "little")
    section = header + 24 + optional_size
    return int.from_bytes(data[section + 20:section + 24], "little") + 0x40


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--executable", required=True, help="the built bootstrapper")
    parser.add_argument("--manifest", required=True, help="its payload manifest")
    parser.add_argument("--application-manifest", required=True)
    parser.add_argument("--work-dir", required=True)
    arguments = parser.parse_args()

    work = Path(arguments.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    leaves = make_certificates(work)
    unsigned = work / "unsigned.exe"
    shutil.copyfile(arguments.executable, unsigned)
    signed, legacy, resigned = work / "signed.exe", work / "legacy.exe", work / "resigned.exe"
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    service = TimeStampService(work / "time-stamp-service")
    with service, LegacyTimeStampService(service) as legacy_service:
        sign(unsigned, signed, leaves[SIGNER], "Tesqar Lumivane", ["-ts", service.url])
        sign(unsigned, legacy, leaves[SIGNER], "Tesqar Lumivane", ["-t", legacy_service.url])
    after = datetime.datetime.now(datetime.timezone.utc)
    sign(signed, resigned, leaves[OTHER_SIGNER], "Another Product")

    tampered = work / "tampered.exe"
    data = bytearray(signed.read_bytes())
    data[code_offset(data)] ^= 0x01
    tampered.write_bytes(with_checksum(data))
    # The forger's next step: the signed digest made the changed file's.
    forged = work / "forged.exe"
    found = run([arguments.tool, "verify", "--quiet", str(tampered), arguments.manifest,
                 "--application-manifest", arguments.application_manifest]).stderr
    digests = re.search(r"digest ([0-9a-f]{64}) is not the file's ([0-9a-f]{64})", found)
    if digests:
        data = bytearray(tampered.read_bytes())
        old, new = (bytes.fromhex(digest) for digest in digests.groups())
        assert data.count(old) == 1
        forged.write_bytes(with_checksum(bytearray(data.replace(old, new))))

    def verify(path, *options):
        return run([arguments.tool, "verify", str(path), arguments.manifest,
                    "--application-manifest", arguments.application_manifest, *options])

    failures = []

    def check(label, result, code, out=(), err=()):
        """`out` and `err`: texts each stream must hold (a pattern when compiled)."""
        problems = []
        if result.returncode != code:
            problems.append("exit %d, expected %d" % (result.returncode, code))
        for stream, wanted in ((result.stdout, out), (result.stderr, err)):
            for text in wanted:
                if not (text.search(stream) if hasattr(text, "search") else text in stream):
                    problems.append("%r missing" % getattr(text, "pattern", text))
        if problems:
            failures.append("%s: %s\n  out: %s  err: %s" % (label, "; ".join(problems),
                                                          result.stdout, result.stderr))

    def line(path, rest):
        return "%s: signature: %s\n" % (path, rest)

    stamp_pattern = r"time-stamped (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) UTC \(%s\); "
    by = 'signed by "%s", issued by "%s", SHA-256 digest matches the file, '
    check("unsigned", verify(unsigned), 0, [line(unsigned, "none (unsigned)")])
    check("unsigned --signed-by", verify(unsigned, "--signed-by", SIGNER), 1, [],
          ['%s: the setup is unsigned; expected a signature by "%s"\n%s: 1 difference\n'
           % (unsigned, SIGNER, unsigned)])
    for label, path, kind in (("signed", signed, "RFC 3161"),
                              ("legacy time stamp", legacy, "PKCS#9 countersignature")):
        result = verify(path)
        pattern = re.compile(re.escape(line(path, by % (SIGNER, ROOT))[:-1]) +
                             stamp_pattern % re.escape(kind) +
                             re.escape("the certificate chain is not checked\n"))
        check(label, result, 0, [pattern])
        match = pattern.search(result.stdout)
        if match:
            stamped = datetime.datetime.strptime(match.group(1), "%Y-%m-%d %H:%M:%S").replace(
                tzinfo=datetime.timezone.utc)
            if not before - datetime.timedelta(seconds=2) <= stamped <= after:
                failures.append("%s: time stamp %s outside %s..%s" % (label, stamped, before,
                                                                      after))
    for subject in (SIGNER, "/O=Tesqar Test/CN=Lumivane Test Signer"):
        check("signed --signed-by " + subject, verify(signed, "--signed-by", subject), 0)
    check("re-signed", verify(resigned), 0,
          [line(resigned, by % (OTHER_SIGNER, ROOT) + "no time stamp; "
                "the certificate chain is not checked")])
    check("re-signed --signed-by", verify(resigned, "--signed-by", SIGNER), 1, [],
          ['%s: the setup is signed by "%s", expected "%s"\n%s: 1 difference\n'
           % (resigned, OTHER_SIGNER, SIGNER, resigned)])
    check("one byte changed", verify(tampered, "--signed-by", SIGNER), 1, [],
          [re.compile("^%s: the signed SHA-256 digest [0-9a-f]{64} is not the file's "
                      "[0-9a-f]{64}: the file was changed after it was signed\n%s: "
                      "1 difference\n$" % (re.escape(str(tampered)), re.escape(str(tampered))))])
    if not digests:
        failures.append("one byte changed: no digests named, so no forged copy")
    else:
        check("signed digest rewritten", verify(forged), 1, [],
              [re.compile("^%s: the PKCS#7 signature does not match the content it signs "
                          r"\([^\n]*\)\n%s: 1 difference\n$"
                          % (re.escape(str(forged)), re.escape(str(forged))))])

    # osslsigncode, which also checks the chains, agrees with each verdict.
    root = work / "root" / "cert.pem"
    for path, good in ((signed, True), (legacy, True), (resigned, True), (tampered, False),
                       (forged, False)):
        if not path.exists():
            continue
        checked = run(["osslsigncode", "verify", "-CAfile", str(root), "-TSA-CAfile",
                       str(service.certificate), "-in", str(path)])
        if (checked.returncode == 0) != good:
            failures.append("osslsigncode verify %s: exit %d\n%s" % (path.name, checked.returncode,
                                                                   checked.stdout[-1500:]))

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("verify reports the signature of unsigned, signed, re-signed, changed and forged "
              "setups")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
