#!/usr/bin/env python3
"""Runs the payload tool's Windows build under Wine, in a Wine prefix of its own.

First its GoogleTest suite, cross-built with MinGW-w64 (the commands, the PE image, and the
Windows code of the output folder and file, the mapped input and SHA-256 through CNG), then the
tool itself on the built bootstrapper: `verify` passes, and `list`, given the path as a Windows
path and as one that begins with `/`, prints what the host's tool prints (with the CR LF line
ends of a Windows program's text-mode output). The prefix is made anew for every run and its
wineserver stopped at the end. Exits with 1 when anything fails.
"""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path


def windows_path(path):
    """The Z: drive maps the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tests", required=True, help="payload_tool_tests.exe")
    parser.add_argument("--tool", required=True, help="lumivane-payload.exe")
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
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("the Windows build of lumivane-payload: its tests, verify and list pass under Wine")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
