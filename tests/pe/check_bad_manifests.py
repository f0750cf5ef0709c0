#!/usr/bin/env python3
"""Bad payload manifests and settings stop the build, naming the line or the setting, and leave
no executable.

Each case of the table writes a manifest over a tiny payload and runs the top-level configure
into a build folder of its own, in which an old TesqarLumivaneSetup.exe lies; the configure must
fail, name the manifest line (file:line), the manifest or the setting, and remove that file (a
refused setting also stops the next configure that does not give it again). One build then
shows the build-time side: a good manifest with blanks in a path and CR LF line ends builds a
bootstrapper that embeds exactly its files; the next build packs again exactly when the
manifest, a payload file, the stub or the payload tool changed; a stub that pack cannot read
fails the build and removes the executable, and a relinked stub is packed again; an edited
payload file is picked up by the next build; a manifest that names a file of the wrong kind for
its row configures, and its build fails before the pack with the payload tool's message naming
the line; and a payload file that disappears, outgrows the budget or becomes a text file
afterwards fails that build and removes the executable.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_executable  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from parallel_level import build_jobs  # noqa: E402
import small_images  # noqa: E402
import payload_rows  # noqa: E402

# What a build with the default settings packs: pack's defaults, and the build's placeholder
# support address and runtime help page, which it records.
BUILD_SETTINGS = dict(check_executable.DEFAULT_SETTINGS,
                      support_email="support@example.invalid",
                      runtime_help_url="https://example.invalid/lumivane/runtime")

EXECUTABLE = "TesqarLumivaneSetup.exe"
STUB = "TesqarLumivaneSetupStub.exe"
TOOL = "lumivane-payload"

GOOD_FILES = dict(payload_rows.file_names(
    "Setup.exe", ["Core.dll", "Image.dll", "Widgets.dll", "Telemetry.dll", "Toolkit.dll"],
    "Pack.zip"))
# The rows the cases use, by role: the installer's program, the redistributable, the archive, the
# first two libraries and the last.
INSTALLER = payload_rows.installer().data
REDISTRIBUTABLE = payload_rows.redistributable().data
ARCHIVE = payload_rows.archive().data
LIBRARY, OTHER_LIBRARY = [row.data for row in payload_rows.libraries()[:2]]
LAST_LIBRARY = payload_rows.libraries()[-1].data
# Extra files for the cases, in the payload folder: of the kind their extension needs, and
# files of the wrong kind (name -> bytes).
ODD_FILES = ["pack.tar", "a:b.dll", "a\\b.dll", "a?b.dll", "a|b.dll", "caf\u00e9.dll",
             "core.DLL", "NUL.dll", "COM0.dll", "COM1 .dll", "LUMIVA~1.DLL", "with:colon/Core.dll"]
WRONG_KIND_FILES = {
    "Text Setup.exe": b"not a program\n",
    "Setup32.exe": small_images.program(x64=False),
    "Program.dll": small_images.program(),
    "Library.exe": small_images.library(),
    "Object.dll": small_images.image(dll=True, executable=False),
    "Text.zip": b"not an archive, but longer than an end record\n",
    "Trailing.zip": small_images.archive({"a.txt": b"a"}) + b"\0",
}


def manifest_lines(replacements=None):
    """The good manifest's lines, a row replaced by a line of its own (None drops the row)."""
    lines = ["# a payload for the tests"]
    for row, name in GOOD_FILES.items():
        line = (replacements or {}).get(row, "%s=payload/%s" % (row, name))
        if line is not None:
            lines.append(line)
    return lines


def line_of(row):
    """The line of the good manifest that names `row` (the first line is a comment)."""
    return 2 + list(GOOD_FILES).index(row)


def with_path(row, path):
    """The good manifest's lines, `row` naming `path`."""
    return manifest_lines({row: "%s=%s" % (row, path)})


# The line after the good manifest's last.
NEXT_LINE = len(manifest_lines()) + 1


# (case, manifest lines, what the message names: a manifest line, None for the manifest itself or
#  a setting's name, text expected in the message, extra configure arguments[, the manifest's
#  folder when it is not the work folder])
CASES = [
    ("missing row", manifest_lines({ARCHIVE: None}), None,
     "the row %s is missing" % ARCHIVE, []),
    ("row given twice", manifest_lines() + ["%s=payload/Image.dll" % LIBRARY], NEXT_LINE,
     "%s is given twice (first on line %d)" % (LIBRARY, line_of(LIBRARY)), []),
    ("unknown resource name", manifest_lines() + ["IDR_INSTALLER_DOCS=payload/Pack.zip"],
     NEXT_LINE, 'unknown resource name "IDR_INSTALLER_DOCS"', []),
    ("resource name in lower case",
     manifest_lines({INSTALLER: "%s=payload/Setup.exe" % INSTALLER.lower()}), line_of(INSTALLER),
     'unknown resource name "%s"' % INSTALLER.lower(), []),
    ("line without =", manifest_lines({LIBRARY: "%s payload/Core.dll" % LIBRARY}),
     line_of(LIBRARY), "expected RESOURCE_NAME=PATH", []),
    ("missing file", with_path(LIBRARY, "payload/Missing.dll"), line_of(LIBRARY),
     "Missing.dll\" does not exist", []),
    ("directory", with_path(LIBRARY, "payload/folder.dll"), line_of(LIBRARY),
     "is a directory", []),
    ("empty file name", with_path(LIBRARY, "payload/"), line_of(LIBRARY),
     "is empty", []),
    ("empty path", with_path(LIBRARY, ""), line_of(LIBRARY), "is empty", []),
    ("wrong extension", with_path(ARCHIVE, "payload/pack.tar"),
     line_of(ARCHIVE), 'does not end in ".zip"', []),
    ("colon in the name", with_path(LIBRARY, "payload/a:b.dll"), line_of(LIBRARY),
     'contains the separator ":"', []),
    ("backslash in the name",
     with_path(LIBRARY, "payload/a\\b.dll"), line_of(LIBRARY),
     'contains the separator "\\"', []),
    ("question mark in the name",
     with_path(LIBRARY, "payload/a?b.dll"), line_of(LIBRARY),
     "which Windows does not allow", []),
    ("bar in the name", with_path(LIBRARY, "payload/a|b.dll"), line_of(LIBRARY),
     "which Windows does not allow", []),
    ("device name", with_path(LIBRARY, "payload/NUL.dll"), line_of(LIBRARY),
     "reserved Windows device name", []),
    ("device name with 0", with_path(LIBRARY, "payload/COM0.dll"),
     line_of(LIBRARY), "reserved Windows device name", []),
    ("device name with blanks before the extension",
     with_path(LIBRARY, "payload/COM1 .dll"), line_of(LIBRARY),
     "reserved Windows device name", []),
    ("short name form", with_path(LIBRARY, "payload/LUMIVA~1.DLL"),
     line_of(LIBRARY), "has the form of a Windows short name", []),
    ("non-ASCII name",
     with_path(LIBRARY, "payload/caf\u00e9.dll"), line_of(LIBRARY),
     "is not plain printable ASCII", []),
    ("names equal without regard to case",
     with_path(OTHER_LIBRARY, "payload/core.DLL"), line_of(OTHER_LIBRARY),
     "same as that of %s (line %d)" % (LIBRARY, line_of(LIBRARY)), []),
    ("over the budget", manifest_lines(), None,
     "more than BOOTSTRAP_PAYLOAD_BUDGET (100 bytes)", ["-DBOOTSTRAP_PAYLOAD_BUDGET=100"]),
    # A budget raised above what a 32-bit setup can map does not raise that (Huge.exe is sparse).
    ("over what a 32-bit setup can map, the budget raised",
     with_path(REDISTRIBUTABLE, "payload/Huge.exe"), None,
     "more than the 1879048192 bytes (SizeOfImage 0x70000000) that a 32-bit setup can map",
     ["-DBOOTSTRAP_PAYLOAD_BUDGET=4000000000"]),
    # The Makefile generators cannot write a ":" into a dependency (Ninja can:
    # check_setting_texts.py builds with such paths).
    ("colon in a payload folder",
     with_path(LIBRARY, "payload/with:colon/Core.dll"), line_of(LIBRARY),
     'contains ":", which the Unix Makefiles generator cannot write into a dependency', []),
    ("colon in the manifest's folder", manifest_lines(), None,
     'the manifest\'s path contains ":", which the Unix Makefiles generator cannot write', [],
     "manifest:folder"),
]

# A file of the wrong kind for its row, which the payload tool's check-manifest refuses when the
# build runs it before the pack (the configure of the repository has no tool yet): (case, row,
# the file in the payload folder, text expected in the tool's message, which names the line).
KIND_CASES = [
    ("text as the installer", INSTALLER, "Text Setup.exe",
     'Text Setup.exe is not a Windows executable image: it does not begin with "MZ"'),
    ("a 32-bit installer", INSTALLER, "Setup32.exe",
     "Setup32.exe is a 32-bit x86 image (machine 0x14C); the installer's main program must be "
     "an x64 image (machine 0x8664)"),
    ("a program as a library", LIBRARY, "Program.dll",
     "Program.dll is a program, not a DLL image: its COFF header lacks the DLL flag"),
    ("a library as the redistributable", REDISTRIBUTABLE, "Library.exe",
     "Library.exe is a DLL image, not a program"),
    ("an image not marked executable", LAST_LIBRARY, "Object.dll",
     "Object.dll is not a Windows executable image: its COFF header does not mark it executable"),
    ("text as the archive", ARCHIVE, "Text.zip",
     "Text.zip is not a ZIP archive: it does not end in an end-of-central-directory record"),
    ("a byte after the archive", ARCHIVE, "Trailing.zip",
     "Trailing.zip is not a ZIP archive: it does not end in an end-of-central-directory record"),
]

# A text setting with a control character or bytes that are not UTF-8 stops the configure with
# the setting named, whichever way the text would travel: the resource script, the generated
# header, the build's command lines. (A str argument reaches cmake as its UTF-8 bytes; a lone
# surrogate escape, "\udce9", as the one byte 0xE9.)
SETTING_CASES = [
    ("BOOTSTRAP_COMPANY_NAME", "Example\nCompany", "holds the control character 0x0A at byte 8"),
    ("BOOTSTRAP_LEGAL_COPYRIGHT", "Copyright\t2026", "holds the control character 0x09 at byte 10"),
    ("BOOTSTRAP_FILE_VERSION_STRING", "1.0\r2", "holds the control character 0x0D at byte 4"),
    ("BOOTSTRAP_PRODUCT_VERSION_STRING", "\x011.0", "holds the control character 0x01 at byte 1"),
    ("BOOTSTRAP_SUPPORT_EMAIL", "support\x1f@example.invalid",
     "holds the control character 0x1F at byte 8"),
    ("BOOTSTRAP_RUNTIME_HELP_URL", "https://example.invalid/\x7f",
     "holds the control character 0x7F at byte 25"),
    ("BOOTSTRAP_PRODUCT_VERSION", "1.0.0\n", "holds the control character 0x0A at byte 6"),
    ("BOOTSTRAP_ICON_LANGUAGE", "1033\x1b", "holds the control character 0x1B at byte 5"),
    ("BOOTSTRAP_TIMESTAMP_URL", "http://tsa.invalid/\n",
     "holds the control character 0x0A at byte 20"),
    # The two the setup records must be texts it shows as well.
    ("BOOTSTRAP_SUPPORT_EMAIL", "", "is empty"),
    ("BOOTSTRAP_SUPPORT_EMAIL", "a" * 2049, "is 2049 bytes long, more than the 2048 a setup shows"),
    ("BOOTSTRAP_RUNTIME_HELP_URL", "https://x/\u0085",
     "holds the control character U+0085 at byte 11"),
    ("BOOTSTRAP_COMPANY_NAME", "Caf\udce9", "is not UTF-8 text: the byte 0xE9 at byte 4"),
    ("BOOTSTRAP_LEGAL_COPYRIGHT", "\udced\udca0\udc80",
     "is not UTF-8 text: the byte 0xED at byte 1"),
]
CASES += [("%s holding %r" % (setting, value), manifest_lines(), setting,
           "%s %s" % (setting, text), ["-D%s=%s" % (setting, value)])
          for setting, value, text in SETTING_CASES]
SETTING_REFUSED_BEFORE = "was refused by the last configure and taken out of the cache"


def make_payload(folder):
    payload = os.path.join(folder, "payload")
    os.makedirs(os.path.join(payload, "folder.dll"), exist_ok=True)
    os.makedirs(os.path.join(payload, "with:colon"), exist_ok=True)
    rows = {name: row for row, name in GOOD_FILES.items()}
    for index, name in enumerate(list(GOOD_FILES.values()) + ODD_FILES):
        content = ("payload file %d: %s\n" % (index, name)).encode("utf-8")
        if not name.endswith(".tar"):
            content = small_images.payload_file(rows.get(name, ""), name, tail=content)
        with open(os.path.join(payload, name), "wb") as stream:
            stream.write(content)
    for name, content in WRONG_KIND_FILES.items():
        with open(os.path.join(payload, name), "wb") as stream:
            stream.write(content)
    # A redistributable of 0x70000000 bytes, all but its headers a hole: no gigabyte written.
    with open(os.path.join(payload, "Huge.exe"), "wb") as stream:
        stream.write(small_images.payload_file(REDISTRIBUTABLE, "Huge.exe"))
        stream.truncate(0x70000000)
    return payload


def write_manifest(path, lines, line_end="\n"):
    with open(path, "w", encoding="utf-8", newline="") as stream:
        stream.write(line_end.join(lines) + line_end)


def flat(text):
    """CMake wraps its messages at blanks; compare them with every run of blanks as one."""
    return re.sub(r"\s+", " ", text)


def old_executable(build):
    os.makedirs(build, exist_ok=True)
    path = os.path.join(build, EXECUTABLE)
    with open(path, "wb") as stream:
        stream.write(b"MZ an executable of an earlier build")
    return path


def run(command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", **options)


def configure(cmake, source, build, manifest, extra):
    return run([cmake, "-S", source, "-B", build, "-DBUILD_TESTING=OFF",
                "-DBOOTSTRAP_PAYLOAD_MANIFEST=" + manifest] + extra)


def configure_case(cmake, source, work, index, case):
    name, lines, line, text, extra = case[:5]
    folder = os.path.join(work, "case%02d" % index)
    os.makedirs(folder)
    manifest_folder = os.path.join(work, case[5]) if len(case) > 5 else work
    os.makedirs(manifest_folder, exist_ok=True)
    manifest = os.path.join(manifest_folder, "case%02d.manifest" % index)
    write_manifest(manifest, lines)
    build = os.path.join(folder, "build")
    stale = old_executable(build)
    result = configure(cmake, source, build, manifest, extra)
    problems = []
    if isinstance(line, str):
        where = line
    else:
        where = flat("%s:%d:" % (manifest, line) if line else "%s:" % manifest)
    output = flat(result.stdout)
    if result.returncode == 0:
        problems.append("the configure succeeded")
    if where not in output or flat(text) not in output:
        problems.append("the message does not name %r with %r" % (where, text))
    if os.path.exists(stale):
        problems.append("%s is still there" % EXECUTABLE)
    if isinstance(line, str):
        # The cache cannot keep a line break (it would keep the text cut at the first one): the
        # refused setting is taken out, and a configure without it stops too.
        again = configure(cmake, source, build, manifest, [])
        if again.returncode == 0 or flat("%s %s" % (line, SETTING_REFUSED_BEFORE)) not in flat(
                again.stdout):
            problems.append("configured again without the setting: exit %d\n%s"
                            % (again.returncode, again.stdout[-2000:]))
    if problems:
        return "%s: %s\n%s" % (name, "; ".join(problems), result.stdout[-3000:])
    return None


def build_time_cases(cmake, source, work, jobs):
    """A good manifest builds; later changes to its files are seen by the next build."""
    problems = []
    folder = os.path.join(work, "with blanks")
    os.makedirs(folder)
    payload = make_payload(folder)
    manifest = os.path.join(work, "good.manifest")
    lines = with_path(LAST_LIBRARY, os.path.join(payload, GOOD_FILES[LAST_LIBRARY]))
    lines = [line.replace("=payload/", "=with blanks/payload/") for line in lines]
    write_manifest(manifest, lines, "\r\n")
    build = os.path.join(work, "build")
    result = configure(cmake, source, build, manifest, ["-DBOOTSTRAP_PAYLOAD_BUDGET=8000"])
    if result.returncode != 0:
        return ["the good manifest does not configure:\n" + result.stdout[-3000:]]
    executable = os.path.join(build, EXECUTABLE)

    def build_once():
        return run([cmake, "--build", build, "-j", str(jobs)])

    result = build_once()
    if result.returncode != 0 or not os.path.exists(executable):
        return ["the good manifest does not build:\n" + result.stdout[-5000:]]
    for problem in check_executable.check(executable, manifest, BUILD_SETTINGS):
        problems.append("bootstrapper of the good manifest: " + problem)

    # Packed again exactly when an input of the pack changed; the stub and the tool are newer
    # than their own inputs after a touch, so only the pack can run.
    def touch(path):
        return lambda: os.utime(path)

    for label, change, packs in [
            ("nothing changed", lambda: None, False),
            ("the manifest touched", touch(manifest), True),
            ("a payload file touched", touch(os.path.join(payload, "Pack.zip")), True),
            ("the stub touched", touch(os.path.join(build, STUB)), True),
            ("the payload tool touched", touch(os.path.join(build, TOOL)), True)]:
        before = os.stat(executable).st_mtime_ns
        change()
        result = build_once()
        if result.returncode != 0 or not os.path.exists(executable):
            problems.append("%s: the build failed:\n%s" % (label, result.stdout[-3000:]))
            return problems
        if (os.stat(executable).st_mtime_ns != before) != packs:
            problems.append("%s: the build %s" % (label, "did not pack again" if packs
                                                  else "packed again"))

    # A stub that pack cannot read fails the build and leaves no executable; once the stub is
    # linked again, the next build packs it.
    stub = os.path.join(build, STUB)
    with open(stub, "wb") as stream:
        stream.write(b"MZ not an image")
    result = build_once()
    if result.returncode == 0 or os.path.exists(executable):
        problems.append("a stub pack cannot read: the build %s, %s %s" % (
            "succeeded" if result.returncode == 0 else "failed",
            EXECUTABLE, "is still there" if os.path.exists(executable) else "is gone"))
    if flat("Packing %s failed" % executable) not in flat(result.stdout):
        problems.append("a stub pack cannot read: no report of the failed pack in\n"
                        + result.stdout[-3000:])
    os.remove(stub)
    result = build_once()
    if result.returncode != 0 or not os.path.exists(executable):
        problems.append("a relinked stub does not build:\n" + result.stdout[-3000:])
    else:
        for problem in check_executable.check(executable, manifest, BUILD_SETTINGS):
            problems.append("bootstrapper of the relinked stub: " + problem)

    # An edited payload file reaches the next build's executable.
    edited = os.path.join(payload, GOOD_FILES[LIBRARY])
    with open(edited, "wb") as stream:
        stream.write(small_images.library(tail=b"edited payload file, longer than before\n"))
    result = build_once()
    with open(executable, "rb") as stream:
        if result.returncode != 0 or b"edited payload file, longer than before" not in stream.read():
            problems.append("an edited payload file is not in the rebuilt executable:\n"
                            + result.stdout[-3000:])

    # A manifest that names a file of the wrong kind for its row configures (the tool that
    # checks the kind is built by the build) and fails the next build before the pack, with the
    # tool's message naming the line; the executable is removed.
    good_lines = lines
    for label, row, name, text in KIND_CASES:
        bad_lines = list(good_lines)
        bad_lines[line_of(row) - 1] = "%s=with blanks/payload/%s" % (row, name)
        write_manifest(manifest, bad_lines, "\r\n")
        result = build_once()
        output = flat(result.stdout)
        where = "%s:%d: %s: " % (manifest, line_of(row), row)
        if result.returncode == 0:
            problems.append("%s: the build succeeded" % label)
        if flat(where) not in output or flat(text) not in output:
            problems.append("%s: no %r and %r in\n%s" % (label, where, text,
                                                          result.stdout[-3000:]))
        if os.path.exists(executable):
            problems.append("%s: %s is still there" % (label, EXECUTABLE))
    write_manifest(manifest, good_lines, "\r\n")
    result = build_once()
    if result.returncode != 0 or not os.path.exists(executable):
        problems.append("the good manifest again does not build:\n" + result.stdout[-3000:])

    # The build-time check: a payload file that outgrows the budget, one that becomes text,
    # then one that disappears. Each fails the next build and removes the executable.
    def grow():
        with open(edited, "wb") as stream:
            stream.write(small_images.library(size=9000))

    def restore(then):
        def change():
            with open(edited, "wb") as stream:
                stream.write(small_images.library(tail=b"small again\n"))
            rebuilt = build_once()
            if rebuilt.returncode != 0 or not os.path.exists(executable):
                problems.append("the restored payload does not build:\n" + rebuilt.stdout[-3000:])
            then()
        return change

    def make_text():
        with open(edited, "wb") as stream:
            stream.write(b"a text file now\n")

    for label, change, text in [
            ("grown past the budget", grow, "more than BOOTSTRAP_PAYLOAD_BUDGET (8000 bytes)"),
            ("made a text file", restore(make_text),
             '%s is not a Windows executable image: it does not begin with "MZ"'
             % GOOD_FILES[LIBRARY]),
            ("removed", restore(lambda: os.remove(edited)),
             '%s" does not exist' % GOOD_FILES[LIBRARY])]:
        change()
        result = build_once()
        output = flat(result.stdout)
        if result.returncode == 0:
            problems.append("a payload file %s: the build succeeded" % label)
        if flat(text) not in output:
            problems.append("a payload file %s: no %r in\n%s" % (label, text, result.stdout[-3000:]))
        where = "%s:%d:" % (manifest, line_of(LIBRARY))
        if label != "grown past the budget" and flat(where) not in output:
            problems.append("a payload file %s: the line %s is not named" % (label, where))
        if os.path.exists(executable):
            problems.append("a payload file %s: %s is still there" % (label, EXECUTABLE))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--work-dir", required=True)
    arguments = parser.parse_args()
    os.makedirs(arguments.work_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="manifests-", dir=arguments.work_dir)
    jobs = build_jobs()
    try:
        make_payload(work)
        failures = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = [pool.submit(configure_case, arguments.cmake, arguments.source_dir, work,
                                   index, case) for index, case in enumerate(CASES)]
            builds = pool.submit(build_time_cases, arguments.cmake, arguments.source_dir,
                                 os.path.join(work, "build-time"), jobs)
            failures += [future.result() for future in futures if future.result()]
            failures += builds.result()
        for failure in failures:
            print("FAIL: " + failure)
        if not failures:
            print("%d bad manifests refused at configure time; build-time checks hold"
                  % len(CASES))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
