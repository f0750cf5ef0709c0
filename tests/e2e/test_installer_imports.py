"""The libraries that the installer's programs import, resolved before the installer starts. A
library that exists nowhere, with copies planted where Windows would look for it last (the
working directory, a folder on PATH), is reported, the installer is not started and no planted
copy's DllMain runs, and so it is for a name of an API set's form that no schema maps and for a
library that a payload library's export forwards to; the Visual C++ runtime taken from the
prefix's 64-bit system folder gives the runtime report; a delay-imported library that exists
nowhere does not stop the installer.
And a delay-loaded call of the bootstrapper's own that cannot be bound (a setup whose
delay-import names were changed after the link): the fatal report, and the clean-up.

The installers are small programs of the test's own (programs/importing_installer.c), packed
with the demo payload's other files by the payload tool; the planted copies are
programs/planted_marker_library.c, which leaves a mark when it is loaded."""

import os
import shutil
import struct
import subprocess
import sys
import unittest
from pathlib import Path

from expected_texts import filled
from wine import (BOOTSTRAP_EXECUTABLE, MANIFEST, PROGRAMS_DIR, REDISTRIBUTABLE_NOTICE,
                  RUNTIME_HELP_URL, SILENT_LINE, SILENT_SWITCH, SUPPORT_EMAIL, PrefixTestCase,
                  fatal_report,
                  pending_file_operations, read_manifest, runtime_failure, windows_path)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "pe"))
import pe_image  # noqa: E402

PAYLOAD_TOOL = Path(os.environ.get("BOOTSTRAP_PAYLOAD_TOOL", ""))
STUB = Path(os.environ.get("BOOTSTRAP_STUB", ""))
NOWHERE = "lumivane_nowhere.dll"
# A name of an API set's form that no schema maps: the loader looks for it as for any other library.
NOWHERE_API_SET = "api-ms-win-lumivane-nowhere-l1-1-0.dll"


def missing_library(image, library):
    return filled("MissingLibrary", image=image, library=library)


def mingw64(*arguments):
    subprocess.run(["x86_64-w64-mingw32-gcc", "-std=c11", "-O2", "-Wall", "-Wextra", "-Werror",
                    *arguments], check=True, capture_output=True)


def import_library(folder, library, function, delay=False):
    """An x64 import library (a delay-import library when `delay`) for `function` of `library`."""
    stem = Path(library).stem
    definition = folder / (stem + ".def")
    definition.write_text("LIBRARY {}\nEXPORTS\n{}\n".format(library, function))
    output = folder / ("lib{}{}.a".format("delay" if delay else "", stem))
    subprocess.run(["x86_64-w64-mingw32-dlltool", "-d", str(definition), "-D", library,
                    "--output-delaylib" if delay else "-l", str(output)],
                   check=True, capture_output=True, cwd=folder)
    return output


def patched_setup(source, target, old, new):
    """A copy of the setup `source` at `target` whose delay-import directory names `new` where it
    named `old` (shell32.dll or one of its functions), the same length."""
    assert len(old) == len(new)
    data = bytearray(source.read_bytes())
    image = pe_image.PeImage(bytes(data))
    offsets = []
    for _, descriptor in image.delay_descriptors():
        if image.c_string(descriptor[1]).lower() == old.lower():
            offsets.append(image.offset_of(descriptor[1]))
        rva = descriptor[4]
        while True:
            (entry,) = struct.unpack("<I", image.read(rva, 4))
            if entry == 0:
                break
            if not entry & 0x80000000 and image.c_string(entry + 2) == old:
                offsets.append(image.offset_of(entry + 2))
            rva += 4
    assert len(offsets) == 1, offsets
    data[offsets[0]:offsets[0] + len(old)] = new.encode("ascii")
    target.write_bytes(bytes(data))
    return target


class InstallerImports(PrefixTestCase):
    prefix_name = "installer-imports"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        programs = cls.prefix.folder("programs")
        cls.planted = programs / NOWHERE
        mingw64("-shared", "-o", str(cls.planted), str(PROGRAMS_DIR / "planted_marker_library.c"))
        libraries = {
            "nowhere": ("NowhereFunction", import_library(programs, NOWHERE, "NowhereFunction")),
            "api-set": ("NowhereFunction",
                        import_library(programs, NOWHERE_API_SET, "NowhereFunction")),
            "delayed": ("NowhereFunction",
                        import_library(programs, NOWHERE, "NowhereFunction", delay=True)),
            # A function that Wine's msvcp140.dll exports, so that the installer can start.
            "msvcp140": ("_Thrd_yield", import_library(programs, "msvcp140.dll", "_Thrd_yield")),
        }
        # The payload's first library, whose export CoreForward is NowhereFunction of NOWHERE:
        # the installer imports CoreForward.
        forwarding = cls.prefix.folder("forwarding")
        core = forwarding / "LumivaneCore.dll"
        definition = forwarding / "core.def"
        definition.write_text("LIBRARY LumivaneCore.dll\nEXPORTS\nCoreForward = {}.NowhereFunction\n"
                              .format(Path(NOWHERE).stem))
        source = forwarding / "core.c"
        source.write_text("#include <windows.h>\nBOOL WINAPI DllMain(HINSTANCE i, DWORD r, LPVOID p) "
                          "{ (void)i; (void)r; (void)p; return TRUE; }\n")
        mingw64("-shared", "-o", str(core), str(source), str(definition))
        libraries["forwarded"] = (
            "CoreForward", import_library(forwarding, "LumivaneCore.dll", "CoreForward"))
        demo = read_manifest(MANIFEST)
        cls.installers, cls.setups = {}, {}
        for name, (function, library) in libraries.items():
            folder = cls.prefix.folder("payload-" + name)
            installer = folder / "LumivaneInstaller.exe"
            mingw64("-municode", "-mwindows", "-DIMPORTED_FUNCTION=" + function, "-o",
                    str(installer), str(PROGRAMS_DIR / "importing_installer.c"), str(library))
            rows = dict(demo, IDR_INSTALLER_EXE=installer)
            if name == "forwarded":
                rows["IDR_INSTALLER_LIB"] = core
                shutil.copy2(core, folder / core.name)
            manifest = folder / "payload.manifest"
            manifest.write_text("".join("{}={}\n".format(row, path) for row, path in rows.items()),
                                encoding="utf-8")
            setup = folder / "TesqarLumivaneSetup.exe"
            # The release's texts as the reports are expected to name them (the kit's test
            # gives a release's own).
            subprocess.run([str(PAYLOAD_TOOL), "pack", "--quiet",
                            "--support-email=" + SUPPORT_EMAIL,
                            "--runtime-help-url=" + RUNTIME_HELP_URL, str(STUB), str(manifest),
                            str(setup)], check=True, capture_output=True)
            cls.installers[name], cls.setups[name] = installer, setup

    def setUp(self):
        self.work = self.folder()
        self.report = self.work / "installer.txt"
        self.marker = self.work / "marker.txt"
        self.temporary = self.folder("temp")

    def run_in(self, program, arguments, cwd, path_folder=None):
        """Runs `program` in cmd's console from `cwd` (the working directory it starts the
        installer in), with `path_folder` first on PATH; the machine's TMP is the test's
        folder."""
        self.prefix.set_machine_temporary_directory(self.temporary)
        script = self.work / "run.bat"
        user_temporary = windows_path(self.prefix.user_temporary)
        lines = ['@set "TMP={}"'.format(user_temporary), '@set "TEMP={}"'.format(user_temporary)]
        if path_folder is not None:
            lines.append('@set "PATH={};%PATH%"'.format(windows_path(path_folder)))
        lines += ['@"{}" {}'.format(windows_path(program), " ".join(arguments)),
                  "@exit /b %ERRORLEVEL%"]
        script.write_bytes("\r\n".join(lines).encode("utf-8") + b"\r\n")
        env = self.prefix.environment({"LUMIVANE_IMPORT_TEST_REPORT": windows_path(self.report),
                                       "LUMIVANE_PLANTED_MARKER": windows_path(self.marker),
                                       "LUMIVANE_DEMO_REPORT": windows_path(self.report)})
        return subprocess.run(["wine", "cmd", "/c", windows_path(script)], env=env, cwd=cwd,
                              capture_output=True, timeout=240)

    def marks(self):
        if not self.marker.exists():
            return []
        return self.marker.read_bytes().decode("utf-16-le").lower().splitlines()

    def test_a_library_found_nowhere_but_where_the_user_plants_it_is_reported(self):
        download = self.folder("download")
        path_folder = self.folder("WindowsApps")
        setup = download / "TesqarLumivaneSetup.exe"
        shutil.copy2(self.setups["nowhere"], setup)
        for folder in (download, path_folder):
            shutil.copy2(self.planted, folder / NOWHERE)

        result = self.run_in(setup, [SILENT_SWITCH], download, path_folder)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, SILENT_LINE)
        self.assertEqual(result.stderr,
                         fatal_report(missing_library("LumivaneInstaller.exe", NOWHERE)))
        self.assertFalse(self.report.exists(), "the installer was started")
        self.assertEqual(self.marks(), [], "a planted copy was loaded")
        self.assertEqual(list(self.temporary.iterdir()), [])

        # The control: the installer itself, started from another folder, is given the copy in
        # its working directory, or else the one on PATH; without the check, so would it be.
        elsewhere = self.folder("elsewhere")
        installer = shutil.copy2(self.installers["nowhere"], elsewhere / "LumivaneInstaller.exe")
        self.assertEqual(self.run_in(installer, [], download).returncode, 0)
        self.assertEqual(self.run_in(installer, [], elsewhere, path_folder).returncode, 0)
        self.assertEqual(self.marks(), [windows_path(download / NOWHERE).lower(),
                                        windows_path(path_folder / NOWHERE).lower()])

    def test_an_api_set_name_no_schema_maps_planted_by_the_user_is_reported(self):
        download = self.folder("download")
        path_folder = self.folder("WindowsApps")
        setup = download / "TesqarLumivaneSetup.exe"
        shutil.copy2(self.setups["api-set"], setup)
        for folder in (download, path_folder):
            shutil.copy2(self.planted, folder / NOWHERE_API_SET)

        result = self.run_in(setup, [SILENT_SWITCH], download, path_folder)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr,
                         fatal_report(missing_library("LumivaneInstaller.exe", NOWHERE_API_SET)))
        self.assertFalse(self.report.exists(), "the installer was started")
        self.assertEqual(self.marks(), [], "a planted copy was loaded")
        self.assertEqual(list(self.temporary.iterdir()), [])

        # The control: the installer itself, started from the download folder, is given the copy
        # planted there.
        elsewhere = self.folder("elsewhere")
        installer = shutil.copy2(self.installers["api-set"], elsewhere / "LumivaneInstaller.exe")
        self.assertEqual(self.run_in(installer, [], download).returncode, 0)
        self.assertEqual(self.marks(), [windows_path(download / NOWHERE_API_SET).lower()])

    def test_a_library_a_payload_library_forwards_to_planted_by_the_user_is_reported(self):
        download = self.folder("download")
        path_folder = self.folder("WindowsApps")
        setup = download / "TesqarLumivaneSetup.exe"
        shutil.copy2(self.setups["forwarded"], setup)
        for folder in (download, path_folder):
            shutil.copy2(self.planted, folder / NOWHERE)

        result = self.run_in(setup, [SILENT_SWITCH], download, path_folder)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr,
                         fatal_report(missing_library("LumivaneCore.dll", NOWHERE)))
        self.assertFalse(self.report.exists(), "the installer was started")
        self.assertEqual(self.marks(), [], "a planted copy was loaded")
        self.assertEqual(list(self.temporary.iterdir()), [])

        # The control: the installer beside that library, started from the download folder, is
        # given the copy planted there when it binds the forwarded import.
        installer = self.installers["forwarded"]
        self.assertEqual(self.run_in(installer, [], download).returncode, 0)
        self.assertEqual(self.marks(), [windows_path(download / NOWHERE).lower()])

    def test_msvcp140_taken_from_the_system_folder_gives_the_runtime_report(self):
        # The 64-bit system folder, which a 32-bit program reaches as C:\windows\Sysnative.
        library = self.prefix.path / "drive_c" / "windows" / "system32" / "msvcp140.dll"
        kept = self.folder("kept") / "msvcp140.dll"
        shutil.move(str(library), str(kept))
        try:
            result = self.run_in(self.setups["msvcp140"], [SILENT_SWITCH], self.work)
        finally:
            shutil.move(str(kept), str(library))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, SILENT_LINE)
        self.assertEqual(result.stderr, fatal_report(runtime_failure()))
        self.assertFalse(self.report.exists(), "the installer was started")
        self.assertEqual(list(self.temporary.iterdir()), [])

        # With the library back, the same setup installs.
        result = self.run_in(self.setups["msvcp140"], [SILENT_SWITCH], self.work)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(self.report.read_bytes(), b"started")

    def test_a_delay_imported_library_found_nowhere_does_not_stop_the_installer(self):
        result = self.run_in(self.setups["delayed"], [SILENT_SWITCH], self.work)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, SILENT_LINE, b""))
        self.assertEqual(self.report.read_bytes(), b"started")
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_a_delay_loaded_call_that_cannot_be_bound_is_reported_and_cleaned_up(self):
        # The first shell32 call starts the redistributable, which is only a notice; the second
        # starts the installer.
        for old, new, message in (
                ("shell32.dll", "shellXX.dll", filled("LibraryNotLoaded", library="shellXX.dll")),
                ("ShellExecuteExW", "ShellExecuteExQ",
                 filled("FunctionNotFound", function="ShellExecuteExQ", library="shell32.dll"))):
            with self.subTest(changed=old):
                setup = patched_setup(BOOTSTRAP_EXECUTABLE, self.work / "Setup.exe", old, new)
                result = self.run_in(setup, [SILENT_SWITCH], self.work)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, SILENT_LINE + REDISTRIBUTABLE_NOTICE)
                self.assertEqual(result.stderr, fatal_report(message))
                self.assertFalse(self.report.exists(), "the installer was started")
                self.assertEqual(list(self.temporary.iterdir()), [])
                self.assertEqual(pending_file_operations(self.prefix), [])


if __name__ == "__main__":
    unittest.main()
