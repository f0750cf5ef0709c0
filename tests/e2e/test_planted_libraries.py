"""A bootstrapper started from a download folder that holds copies of system libraries loads none
of them. Whatever the import table names is loaded before wmain runs, with the libraries those
load in turn, so the bootstrapper imports only kernel32.dll and msvcrt.dll and delay-loads
advapi32.dll, shell32.dll and user32.dll after wmain has restricted the search to System32 (and
mpr.dll, which only a relaunch from a network drive binds, and which no run under Wine reaches).

The planted copies are libraries of the test's own (programs/planted_library.c). The test judges
by Wine's loader trace, not by what the copies do: for some names Wine loads its own builtin and
records it under the planted path. +loaddll says where each library came from, +module which
search path each was looked for in."""

import re
import shutil
import subprocess
import unittest
from pathlib import Path

from wine import (BOOTSTRAP_EXECUTABLE, SILENT_LINE, SILENT_SWITCH, PrefixTestCase, read_json,
                  windows_path)

PROGRAMS = Path(__file__).resolve().parent / "programs"
# The libraries a silent run loads besides those of LOADED_AT_START (under Wine 8, read from
# +loaddll): advapi32 with sechost and ucrtbase, shell32 with shlwapi, shcore, user32, win32u,
# gdi32, imm32, version and zlib1, and bcrypt and userenv, which the bootstrapper loads by hand;
# and uxtheme, which a message box adds.
PLANTED = ["advapi32", "sechost", "ucrtbase", "bcrypt", "userenv", "shell32", "shlwapi", "shcore",
           "user32", "win32u", "gdi32", "imm32", "uxtheme", "version", "zlib1"]
# The import table and what the loader needs for it, taken before any code of the program runs,
# from the default search path. On Windows these are Known DLLs, which the loader always takes
# from System32; Wine has none and would record its builtin under a planted path, so they are not
# planted.
LOADED_AT_START = {"ntdll.dll", "kernel32.dll", "kernelbase.dll", "msvcrt.dll"}
DELAY_LOADED = {"advapi32.dll", "shell32.dll", "user32.dll"}
SYSTEM_DIRECTORY = "c:\\windows\\system32\\"
TRACE = {"WINEDEBUG": "+pid,+loaddll,+module"}

# 0108:010c:trace:loaddll:build_module Loaded L"C:\\windows\\system32\\user32.dll" at ...
LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L"((?:[^"\\]|\\.)*)"', re.M)
# 0108:010c:trace:module:load_dll looking for L"user32.dll" in L"C:\\windows\\system32\\"
# ("in (null)" is the default search path, which begins with the program's folder).
LOOKED_FOR = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:module:load_dll looking for '
                        r'L"((?:[^"\\]|\\.)*)" in (\(null\)|L"(?:[^"\\]|\\.)*")', re.M)


def unescape(text):
    return text.replace("\\\\", "\\")


def base_name(path):
    return path.rsplit("\\", 1)[-1].lower()


class Trace:
    """What one +pid,+loaddll,+module trace says about the processes that ran `executable`."""

    def __init__(self, trace, executable):
        self.loaded = [(pid, unescape(path)) for pid, path in LOADED.findall(trace)]
        program = windows_path(executable).lower()
        self.pids = {pid for pid, path in self.loaded if path.lower() == program}
        self.folder = program.rsplit("\\", 1)[0] + "\\"
        self.looked_for = [(pid, unescape(name).lower(), where)
                           for pid, name, where in LOOKED_FOR.findall(trace)]

    def loaded_from_folder(self):
        """Every library that any process loaded from the program's folder."""
        return sorted({path for _, path in self.loaded
                       if path.lower().startswith(self.folder) and "\\" not in
                       path[len(self.folder):] and not path.lower().endswith(".exe")})

    def program_libraries(self):
        """{library name: paths} of what the program's own processes loaded."""
        libraries = {}
        for pid, path in self.loaded:
            if pid in self.pids and not path.lower().endswith(".exe"):
                libraries.setdefault(base_name(path), set()).add(path.lower())
        return libraries

    def looked_for_on_default_path(self):
        """The libraries the program's processes looked for on the default search path."""
        return {name for pid, name, where in self.looked_for
                if pid in self.pids and where == "(null)"}


class PlantedLibraries(PrefixTestCase):
    prefix_name = "planted-libraries"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        programs = cls.prefix.folder("programs")
        cls.planted_library = programs / "planted_library.dll"
        cls.control = programs / "static_system_imports.exe"
        for command in (
                ["i686-w64-mingw32-gcc", "-std=c11", "-O2", "-Wall", "-Wextra", "-Werror",
                 "-shared", "-nostdlib", "-e", "_PlantedLibraryEntry@12", "-o",
                 str(cls.planted_library), str(PROGRAMS / "planted_library.c")],
                ["i686-w64-mingw32-gcc", "-std=c11", "-O2", "-Wall", "-Wextra", "-Werror",
                 "-municode", "-o", str(cls.control),
                 str(PROGRAMS / "static_system_imports.c")]):
            subprocess.run(command, check=True, capture_output=True)

    def download_folder(self, program):
        """A folder of its own holding a copy of `program` and the planted libraries."""
        folder = self.folder("download")
        shutil.copy2(program, folder)
        for name in PLANTED:
            shutil.copy2(self.planted_library, folder / (name + ".dll"))
        return folder / program.name

    def test_a_silent_run_loads_nothing_from_its_folder(self):
        executable = self.download_folder(BOOTSTRAP_EXECUTABLE)
        temporary = self.folder("temp")
        report = self.folder("reports") / "installer.json"
        # Started from inside the download folder, as a double click in it would.
        result = self.prefix.run_in_console(
            executable, [SILENT_SWITCH], temporary, cwd=executable.parent,
            env=dict(TRACE, LUMIVANE_DEMO_REPORT=windows_path(report)))
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])
        self.assertEqual(result.stdout, SILENT_LINE)
        # The whole run happened: the installer was started and reported.
        self.assertIsNotNone(read_json(report), "the installer did not run")
        self.assertEqual(list(temporary.iterdir()), [])

        trace = Trace(result.stderr.decode("utf-8", "replace"), executable)
        self.assertEqual(len(trace.pids), 1, "not one bootstrapper process: %s" % trace.pids)
        self.assertEqual([base_name(path) for path in trace.loaded_from_folder()], [],
                         "loaded from " + trace.folder)
        libraries = trace.program_libraries()
        for name in sorted(DELAY_LOADED):
            with self.subTest(library=name):
                self.assertEqual(libraries.get(name), {SYSTEM_DIRECTORY + name})
        # Only the import table's libraries were looked for where the folder comes first; every
        # other library, the delay-loaded ones and theirs, in System32 alone.
        self.assertLessEqual(trace.looked_for_on_default_path(), LOADED_AT_START)
        self.assertTrue(trace.looked_for_on_default_path() >= {"kernel32.dll", "msvcrt.dll"},
                        "the trace shows no search of the import table's libraries")
        # A library the run starts to load must be planted too, or this test would not notice a
        # copy of it taken from the folder.
        self.assertLessEqual(set(libraries) - LOADED_AT_START, {name + ".dll" for name in PLANTED},
                             "libraries loaded that have no planted copy")

    def test_the_planted_copies_are_taken_by_a_program_that_imports_the_three(self):
        # The control: a program with advapi32, shell32 and user32 in its import table, started
        # from the same kind of folder, is given the copies; the trace above would show it.
        executable = self.download_folder(self.control)
        result = self.prefix.run_direct(executable, [], cwd=executable.parent, env=TRACE)
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])
        trace = Trace(result.stderr.decode("utf-8", "replace"), executable)
        taken = {base_name(path) for path in trace.loaded_from_folder()}
        self.assertTrue({"version.dll", "shcore.dll", "imm32.dll"} <= taken, taken)
        self.assertTrue(DELAY_LOADED & trace.looked_for_on_default_path())


if __name__ == "__main__":
    unittest.main()
