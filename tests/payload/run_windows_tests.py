#!/usr/bin/env python3
"""Runs the payload tool's Windows build under Wine, in a Wine prefix of its own.

First its GoogleTest suite, cross-built with MinGW-w64 (the commands, the PE image, and the
Windows code of the output folder and file, the mapped input and SHA-256 through CNG), then the
tool itself on the built bootstrapper: `verify` passes, and `list`, given the path as a Windows
path and as one that begins with `/`, prints what the host's tool prints (with the CR LF line
ends of a Windows program's text-mode output). Then the tool's package: the .zip holds the tool
and its licence notices, its .sha256 is sha256sum's line for it, and the tool unpacked from it
tells its version and lists the bootstrapper. The prefix is made anew for every run and its
wineserver stopped at the end. Exits with 1 when anything fails.
"""

import argparse
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import zipfile
from pathlib import Path

# What the package holds below its top folder, and which of it runs.
PACKAGE_FILES = ["lumivane-payload.exe", "licences/gcc-runtime.txt",
                 "licences/mingw-w64-runtime.txt", "licences/nlohmann-json.txt",
                 "licences/cli11.txt"]
PACKAGE_NOTICES = {"licences/gcc-runtime.txt": "GCC RUNTIME LIBRARY EXCEPTION",
                   "licences/mingw-w64-runtime.txt": "winpthreads",
                   "licences/nlohmann-json.txt": "Niels Lohmann",
                   "licences/cli11.txt": "CLI11"}


def windows_path(path):
    """The Z: drive maps the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def package_problems(package, work):
    """What is wrong with the tool's package and its checksum file; unpacks the package into
    `work` and returns (problems, the unpacked tool)."""
    problems = []
    top = package.name[:-len(".zip")]
    checksum = Path(str(package) + ".sha256")
    expected_line = "%s  %s\n" % (hashlib.sha256(package.read_bytes()).hexdigest(), package.name)
    if not checksum.is_file() or checksum.read_text(encoding="ascii") != expected_line:
        problems.append("%s: not %r" % (checksum, expected_line))
    with zipfile.ZipFile(package) as archive:
        entries = archive.infolist()
        names = [entry.filename for entry in entries]
        if names != [top + "/" + name for name in PACKAGE_FILES]:
            problems.append("%s holds %s" % (package.name, names))
        for entry in entries:
            mode = entry.external_attr >> 16
            wanted = 0o100755 if entry.filename.endswith(".exe") else 0o100644
            # No extra fields: no owner, no access or change times.
            if entry.extra or mode != wanted:
                problems.append("%s: mode %o, extra fields %r" % (entry.filename, mode,
                                                                   entry.extra))
        for name, words in PACKAGE_NOTICES.items():
            if top + "/" + name in names:
                text = archive.read(top + "/" + name).decode("utf-8", "replace")
                if words not in text:
                    problems.append("%s does not name %s" % (name, words))
        unpacked = work / "package"
        archive.extractall(unpacked)
    tool = unpacked / top / "lumivane-payload.exe"
    if tool.exists():
        tool.chmod(tool.stat().st_mode | stat.S_IXUSR)
    return problems, tool


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tests", required=True, help="payload_tool_tests.exe")
    parser.add_argument("--tool", required=True, help="lumivane-payload.exe")
    parser.add_argument("--package", help="lumivane-payload-<version>-windows-x86_64.zip")
    parser.add_argument("--host-tool", required=True, help="the host's lumivane-payload")
    parser.add_argument("--executable", required=True, help="the built bootstrapper")
    parser.add_argument("--manifest", required=True, help="its payload manifest")
    parser.add_argument("--application-manifest", required=True)
    parser.add_argument("--work-dir", required=True)
    arguments, test_arguments = parser.parse_known_args()

    work = Path(arguments.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    prefix = work / "prefix"
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
    failures = []
    try:
        subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tests = subprocess.run(["wine", arguments.tests, "--gtest_color=no", *test_arguments],
                               env=env, cwd=work, timeout=900)
        if tests.returncode != 0:
            failures.append("the Windows build's GoogleTest suite exited with %d"
                            % tests.returncode)

        executable = windows_path(arguments.executable)
        manifest = windows_path(arguments.manifest)
        verified = subprocess.run(
            ["wine", arguments.tool, "verify", "--quiet", executable, manifest,
             "--application-manifest", windows_path(arguments.application_manifest)],
            env=env, cwd=work, capture_output=True, timeout=300)
        if verified.returncode != 0 or verified.stdout or verified.stderr:
            failures.append("lumivane-payload.exe verify: exit %d, %r %r"
                            % (verified.returncode, verified.stdout, verified.stderr))
        expected = subprocess.run([arguments.host_tool, "list", arguments.executable],
                                  capture_output=True, check=True).stdout
        # Also as a path that begins with "/", from the root of the working directory's drive
        # (Z:, the Unix root): a path, not an option.
        rooted = str(Path(arguments.executable).resolve())
        for shown in (executable, rooted):
            listed = subprocess.run(["wine", arguments.tool, "list", shown], env=env, cwd=work,
                                    capture_output=True, timeout=300)
            if listed.returncode != 0 or listed.stdout != expected.replace(b"\n", b"\r\n"):
                failures.append("lumivane-payload.exe list %s: exit %d, %r; expected %r"
                                % (shown, listed.returncode, listed.stdout + listed.stderr,
                                   expected))

        if not arguments.package:
            failures.append("no package of the Windows tool was made")
        else:
            problems, tool = package_problems(Path(arguments.package), work)
            failures.extend(problems)
            version = subprocess.run(["wine", str(tool), "--version"], env=env, cwd=work,
                                     capture_output=True, timeout=300)
            host_version = subprocess.run([arguments.host_tool, "--version"],
                                          capture_output=True, check=True).stdout
            if (version.returncode != 0
                    or version.stdout != host_version.replace(b"\n", b"\r\n")
                    or not re.match(rb"^lumivane-payload \d+\.\d+\.\d+\r\n$", version.stdout)):
                failures.append("the packaged tool's --version: exit %d, %r; expected %r"
                                % (version.returncode, version.stdout + version.stderr,
                                   host_version))
            packaged = subprocess.run(["wine", str(tool), "list", executable], env=env,
                                      cwd=work, capture_output=True, timeout=300)
            if packaged.returncode != 0 or packaged.stdout != expected.replace(b"\n", b"\r\n"):
                failures.append("the packaged tool's list: exit %d, %r"
                                % (packaged.returncode, packaged.stdout + packaged.stderr))
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("the Windows build of lumivane-payload: its tests, verify and list pass under "
              "Wine, and so do its package and the tool in it")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
