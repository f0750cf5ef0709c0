#!/usr/bin/env python3
"""Text settings of any printable characters, and payload paths with ":", reach the build exactly.

Configures and builds two bootstrappers whose six text settings each hold what the resource
script, the generated header, the preprocessor before either or the build's own steps could take
for syntax (quotes, backslashes, every trigraph, "%", ";", "$", "@NAME@", non-ASCII text up to a
character outside the BMP): one with Make, one with Ninja from a manifest in a folder whose name
holds ":" and files in another (Ninja escapes a ":" in a dependency; the Makefile generators
are refused, see check_bad_manifests.py). Then, for each, byte for byte: the two texts of the
generated header in the stub's code as UTF-16 and in the setup's settings as UTF-8, the four version strings by check_executable and
by `lumivane-payload verify`, and verify telling an "é" from the six characters "\\u00E9". A
touched payload file is packed again by the next build, an untouched one is not.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_executable  # noqa: E402
import small_images  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from parallel_level import build_jobs  # noqa: E402
import payload_rows  # noqa: E402

TRIGRAPHS = "??= ??/ ??' ??( ??) ??! ??< ??> ??-"
SETTINGS = {
    "BOOTSTRAP_SUPPORT_EMAIL": 'help"??/"desk\\@ex\u00e4mple.invalid ' + TRIGRAPHS,
    "BOOTSTRAP_RUNTIME_HELP_URL":
        "https://example.invalid/runtime?a=1&b=%20%s%n#top;${x}$(y)@z@\\",
    "BOOTSTRAP_COMPANY_NAME": ('Q"uote" \\ \\\\ ' + TRIGRAPHS + " % ; $ # "
                               "@BOOTSTRAP_COMPANY_NAME_RC@ ` ' < > | & caf\u00e9 \u65e5\u672c "
                               "\U0001F600 \\"),
    "BOOTSTRAP_LEGAL_COPYRIGHT": '\u00a9 2026 "Example" \\n \\x41 \\077 \\u00E9 ??/',
    "BOOTSTRAP_FILE_VERSION_STRING": '1.2.3 (build ??= "x")',
    "BOOTSTRAP_PRODUCT_VERSION_STRING": ' 1.2 "beta"?? \\',
}
PRODUCT_VERSION = "1.2.3"
ROWS = payload_rows.file_names("Setup.exe",
                               ["Core.dll", "Image.dll", "Widgets.dll", "Telemetry.dll", "wx.dll"],
                               "Resources.zip")


def run(command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace")


def check_build(source, cmake, work, generator, folder_name):
    """Builds with <generator> from a manifest in <work>/<folder_name>; returns the problems."""
    folder = os.path.join(work, folder_name)
    files = os.path.join(folder, "files:of the payload" if ":" in folder_name else "files")
    os.makedirs(files)
    manifest = os.path.join(folder, "custom.manifest")
    with open(manifest, "w", encoding="utf-8", newline="\n") as stream:
        for index, (row, name) in enumerate(ROWS):
            with open(os.path.join(files, name), "wb") as payload:
                payload.write(small_images.payload_file(
                    row, name, tail=("payload file %d\n" % index).encode()))
            stream.write("%s=%s/%s\n" % (row, os.path.basename(files), name))

    build = os.path.join(work, "build " + generator)
    configure = [cmake, "-G", generator, "-S", source, "-B", build, "-DBUILD_TESTING=OFF",
                 "-DBOOTSTRAP_PAYLOAD_MANIFEST=" + manifest,
                 "-DBOOTSTRAP_PRODUCT_VERSION=" + PRODUCT_VERSION]
    configure += ["-D%s=%s" % item for item in SETTINGS.items()]
    executable = os.path.join(build, "TesqarLumivaneSetup.exe")
    for command in (configure, [cmake, "--build", build, "-j", str(build_jobs())]):
        result = run(command)
        if result.returncode != 0:
            return ["%s exited with %d:\n%s" % (command[:2], result.returncode,
                                                 result.stdout[-6000:])]
    problems = []

    def expect(condition, text):
        if not condition:
            problems.append(text)

    # The header's two texts, as the compiler made them: whole wide literals in the stub.
    with open(os.path.join(build, "TesqarLumivaneSetupStub.exe"), "rb") as stream:
        stub = stream.read()
    for text in (SETTINGS["BOOTSTRAP_SUPPORT_EMAIL"], SETTINGS["BOOTSTRAP_RUNTIME_HELP_URL"]):
        expect(text.encode("utf-16-le") in stub, "the stub does not hold %r as UTF-16" % text)

    settings = {
        "product_version": PRODUCT_VERSION,
        "company_name": SETTINGS["BOOTSTRAP_COMPANY_NAME"],
        "legal_copyright": SETTINGS["BOOTSTRAP_LEGAL_COPYRIGHT"],
        "file_version_string": SETTINGS["BOOTSTRAP_FILE_VERSION_STRING"],
        "product_version_string": SETTINGS["BOOTSTRAP_PRODUCT_VERSION_STRING"],
        "icon_language": check_executable.ENGLISH_US,
        # The setup records the two texts as well (UTF-8), and shows those.
        "support_email": SETTINGS["BOOTSTRAP_SUPPORT_EMAIL"],
        "runtime_help_url": SETTINGS["BOOTSTRAP_RUNTIME_HELP_URL"],
    }
    for problem in check_executable.check(executable, manifest, settings):
        problems.append("the executable: " + problem)

    tool = os.path.join(build, "lumivane-payload")

    def verify(company_name):
        return run([tool, "verify", executable, manifest, "--quiet",
                    "--product-version", PRODUCT_VERSION,
                    "--company-name", company_name,
                    "--legal-copyright", settings["legal_copyright"],
                    "--file-version-string", settings["file_version_string"],
                    "--product-version-string", settings["product_version_string"],
                    "--support-email=" + settings["support_email"],
                    "--runtime-help-url=" + settings["runtime_help_url"]])

    result = verify(settings["company_name"])
    expect(result.returncode == 0 and result.stdout == "",
           "verify with the settings: exit %d, %s" % (result.returncode, result.stdout))
    escaped = settings["company_name"].replace("\u00e9", "\\u00E9")
    result = verify(escaped)
    expect(result.returncode == 1 and "the version string CompanyName is" in result.stdout,
           "verify with \\u00E9 written out for the \u00e9: exit %d, %s"
           % (result.returncode, result.stdout))

    # The dependencies on the payload's paths hold: a touched payload file packs again.
    for label, change, packs in [("nothing changed", lambda: None, False),
                                 ("a payload file touched",
                                  lambda: os.utime(os.path.join(files, "Core.dll")), True)]:
        before = os.stat(executable).st_mtime_ns
        change()
        result = run([cmake, "--build", build])
        expect(result.returncode == 0, "%s: the build failed:\n%s" % (label, result.stdout[-3000:]))
        expect((os.stat(executable).st_mtime_ns != before) == packs,
               "%s: the build %s" % (label, "did not pack again" if packs else "packed again"))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--work-dir", required=True)
    arguments = parser.parse_args()
    work = arguments.work_dir
    shutil.rmtree(work, ignore_errors=True)
    # The Makefile generators cannot write a ":" into a dependency (check_bad_manifests.py
    # shows the refusal); Ninja builds from such paths.
    builds = [("Unix Makefiles", "manifest here"), ("Ninja", "manifest: here")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(builds)) as pool:
        results = list(pool.map(lambda build: check_build(
            arguments.source_dir, arguments.cmake, work, *build), builds))
    failures = ["%s: %s" % (generator, problem)
                for (generator, _), problems in zip(builds, results) for problem in problems]
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("text settings reach the bootstrapper exactly with Make and with Ninja, payload "
              "paths with \":\" with Ninja")
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
