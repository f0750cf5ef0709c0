#!/usr/bin/env python3
"""The payload tool on a bootstrapper built from a manifest of its own.

Builds one small bootstrapper with `cmake -DBOOTSTRAP_PAYLOAD_MANIFEST=<file> -DBUILD_TESTING=OFF`,
then: `list` shows the payload files with their sizes and SHA-256, `verify` passes, `verify` of a
copy with one payload byte changed fails with exit code 1 and names the resource, the file and
the byte, and `pack` of the build's stub with the same manifest gives an executable that passes
`verify` and stores the same files. The build relays the installer's exit code
(BOOTSTRAP_INSTALLER_EXIT_CODE=RELAY), which reaches the setup, not the stub; a bad value stops
the configure, naming the setting, and leaves no executable; IGNORE packs again.
"""

import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pe"))
import small_images  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from parallel_level import build_jobs  # noqa: E402
import payload_rows  # noqa: E402

ROWS = payload_rows.file_names("Setup Main.exe",
                               ["Core.dll", "Image.dll", "Widgets.dll", "Telemetry.dll", "wx.dll"],
                               "Resources.zip")


def update_checksum(data):
    """Writes the PE checksum of <data> (a bytearray) into its optional header."""
    field = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    struct.pack_into("<I", data, field, 0)
    total = sum(struct.unpack_from("<%dH" % (len(data) // 2), data))
    if len(data) % 2:
        total += data[-1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", data, field, total + len(data))


def run(command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **options)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work-dir", required=True)
    arguments = parser.parse_args()
    work = arguments.work_dir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "payload"))
    manifest = os.path.join(work, "custom.manifest")
    expected = []
    with open(manifest, "w", encoding="utf-8", newline="\n") as stream:
        stream.write("# a payload of its own\n")
        for index, (resource, name) in enumerate(ROWS):
            content = small_images.payload_file(resource, name, size=1000 * index + 400,
                                                seed=index)
            with open(os.path.join(work, "payload", name), "wb") as payload:
                payload.write(content)
            stream.write("%s=payload/%s\n" % (resource, name))
            expected.append({"resource": resource, "fileName": name, "size": len(content),
                             "sha256": hashlib.sha256(content).hexdigest()})

    # Version settings of its own, characters the build's steps must carry as typed included:
    # they reach pack, not the stub.
    settings = {"PRODUCT_VERSION": "4.5.6", "COMPANY_NAME": 'Custom; "Co" \\ $x \u00e9',
                "LEGAL_COPYRIGHT": "", "ICON_LANGUAGE": "1031", "INSTALLER_EXIT_CODE": "RELAY",
                "SUPPORT_EMAIL": "help@custom.example", "RUNTIME_HELP_URL": "https://custom.example/rt"}
    version_options = ["--product-version", "4.5.6", "--company-name", settings["COMPANY_NAME"],
                       "--legal-copyright", "", "--file-version-string", "4.5.6",
                       "--product-version-string", "4.5.6", "--icon-language", "1031",
                       "--installer-exit-code", "relay", "--support-email", "help@custom.example",
                       "--runtime-help-url", "https://custom.example/rt"]
    build = os.path.join(work, "build")
    for command in ([arguments.cmake, "-S", arguments.source_dir, "-B", build, "-DBUILD_TESTING=OFF",
                     "-DBOOTSTRAP_PAYLOAD_MANIFEST=" + manifest] +
                    ["-DBOOTSTRAP_%s=%s" % item for item in settings.items()],
                    [arguments.cmake, "--build", build, "-j", str(build_jobs())]):
        result = run(command)
        if result.returncode != 0:
            print(result.stdout[-4000:], result.stderr[-4000:])
            print("FAIL: %s exited with %d" % (" ".join(command), result.returncode))
            return 1
    executable = os.path.join(build, "TesqarLumivaneSetup.exe")
    stub = os.path.join(build, "TesqarLumivaneSetupStub.exe")
    failures = []

    def expect(condition, text):
        if not condition:
            failures.append(text)

    listed = run([arguments.tool, "list", executable, "--json"])
    expect(listed.returncode == 0 and json.loads(listed.stdout) == expected,
           "list --json gave %r (exit %d), expected %r" % (listed.stdout, listed.returncode, expected))
    verified = run([arguments.tool, "verify", executable, manifest, "--quiet", *version_options])
    expect(verified.returncode == 0 and verified.stderr == "",
           "verify of the custom build: exit %d, %s" % (verified.returncode, verified.stderr))

    # One byte of the archive changed in a copy, under a checksum made to match: exactly one
    # difference, named precisely.
    with open(executable, "rb") as stream:
        data = bytearray(stream.read())
    archive = os.path.join(work, "payload", "Resources.zip")
    with open(archive, "rb") as stream:
        content = stream.read()
    at = data.find(content)
    expect(at > 0 and data.find(content, at + 1) < 0, "the archive is not found once in the image")
    data[at + 17] ^= 0xFF
    update_checksum(data)
    changed = os.path.join(work, "changed.exe")
    with open(changed, "wb") as stream:
        stream.write(data)
    verified = run([arguments.tool, "verify", changed, manifest, "--quiet",
                    "--installer-exit-code", "relay"])
    line = ("%s: %s differs from %s at byte 17 (0x%02X in the executable, 0x%02X in the file)\n"
            "%s: 1 difference\n" % (changed, payload_rows.archive().data, archive,
                                     content[17] ^ 0xFF, content[17], changed))
    expect(verified.returncode == 1 and verified.stderr == line,
           "verify of the changed copy: exit %d, %r; expected exit 1 and %r"
           % (verified.returncode, verified.stderr, line))

    # Its checksum beside it, in sha256sum's format.
    with open(executable, "rb") as stream:
        line = "%s  %s\n" % (hashlib.sha256(stream.read()).hexdigest(),
                             os.path.basename(executable))
    with open(executable + ".sha256", encoding="utf-8") as stream:
        checksum = stream.read()
    expect(checksum == line, "the checksum file holds %r, expected %r" % (checksum, line))

    packed = os.path.join(work, "packed.exe")
    result = run([arguments.tool, "pack", stub, manifest, packed, "--quiet", *version_options])
    expect(result.returncode == 0, "pack: exit %d, %s" % (result.returncode, result.stderr))
    verified = run([arguments.tool, "verify", packed, manifest, "--quiet", *version_options])
    expect(verified.returncode == 0, "verify of the packed copy: %s" % verified.stderr)
    with open(packed, "rb") as one, open(executable, "rb") as other:
        expect(one.read() == other.read(), "pack with the build's settings made other bytes")

    listed = run([arguments.tool, "list", executable])
    expect(listed.returncode == 0 and "installer exit code: relay (" in listed.stdout,
           "list does not show the relayed exit code: %s%s" % (listed.stdout, listed.stderr))

    # Another version: the same stub, packed again.
    with open(stub, "rb") as stream:
        stub_bytes = stream.read()
    for command in ([arguments.cmake, "-S", arguments.source_dir, "-B", build,
                     "-DBOOTSTRAP_PRODUCT_VERSION=4.5.7"],
                    [arguments.cmake, "--build", build, "-j", str(build_jobs())]):
        result = run(command)
        expect(result.returncode == 0, "%s: %s" % (" ".join(command), result.stderr[-2000:]))
    with open(stub, "rb") as stream:
        expect(stream.read() == stub_bytes, "a new product version changed the stub")
    verified = run([arguments.tool, "verify", executable, manifest, "--quiet",
                    "--product-version", "4.5.7", "--file-version-string", "4.5.7",
                    "--installer-exit-code", "relay"])
    expect(verified.returncode == 0, "verify of 4.5.7: %s" % verified.stderr)

    # The installer exit code: a word the setup does not know stops the configure and removes
    # the executable; IGNORE, in any case, packs again with the stub unchanged.
    result = run([arguments.cmake, "-S", arguments.source_dir, "-B", build,
                  "-DBOOTSTRAP_INSTALLER_EXIT_CODE=PASS"])
    expect(result.returncode != 0 and "BOOTSTRAP_INSTALLER_EXIT_CODE must be IGNORE" in
           " ".join(result.stdout.split() + result.stderr.split())
           and not os.path.exists(executable) and not os.path.exists(executable + ".sha256"),
           "configure with INSTALLER_EXIT_CODE PASS: exit %d, %s" % (result.returncode,
                                                                      result.stderr[-2000:]))
    for command in ([arguments.cmake, "-S", arguments.source_dir, "-B", build,
                     "-DBOOTSTRAP_INSTALLER_EXIT_CODE=ignore"],
                    [arguments.cmake, "--build", build, "-j", str(build_jobs())]):
        result = run(command)
        expect(result.returncode == 0, "%s: %s" % (" ".join(command), result.stderr[-2000:]))
    with open(stub, "rb") as stream:
        expect(stream.read() == stub_bytes, "another installer exit code changed the stub")
    verified = run([arguments.tool, "verify", executable, manifest, "--quiet",
                    "--product-version", "4.5.7", "--file-version-string", "4.5.7"])
    expect(verified.returncode == 0, "verify with IGNORE: %s" % verified.stderr)
    listed = run([arguments.tool, "list", packed, "--json"])
    expect(listed.returncode == 0 and json.loads(listed.stdout) == expected,
           "list of the packed copy gave %r" % listed.stdout)

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("custom build: list, verify, a changed byte and pack as expected")
        shutil.rmtree(build, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
