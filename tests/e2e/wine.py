"""Runs the real bootstrapper under Wine, each test in a Wine prefix and temporary folders of its own."""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from expected_texts import TEXTS, filled, pipe_bytes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import payload_rows  # noqa: E402

BOOTSTRAP_EXECUTABLE = Path(os.environ.get("BOOTSTRAP_EXECUTABLE", ""))
SOURCE_DIR = Path(os.environ.get("BOOTSTRAP_SOURCE_DIR", Path(__file__).resolve().parents[2]))
DEMO_DIR = Path(os.environ.get("BOOTSTRAP_DEMO_DIR", ""))
MANIFEST = Path(os.environ.get("BOOTSTRAP_PAYLOAD_MANIFEST_IN_USE", ""))
WORK_ROOT = Path(os.environ.get("BOOTSTRAP_TEST_WORK_DIR", tempfile.gettempdir()))

SILENT_SWITCH = "--acceptEulaAndAutoInstall"
MACHINE_ENVIRONMENT = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
# Standard output and error end their lines with CR LF on a pipe, as Windows programs' text-mode
# streams do.
SILENT_LINE = pipe_bytes(TEXTS["SilentLine"])
SUPPORT_EMAIL = os.environ.get("BOOTSTRAP_SUPPORT_EMAIL", "support@example.invalid")
RUNTIME_HELP_URL = os.environ.get("BOOTSTRAP_RUNTIME_HELP_URL",
                                  "https://example.invalid/lumivane/runtime")


def windows_path(path):
    """The Z: drive maps the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def fatal_report(message):
    """The text a failing silent run writes to standard error."""
    return pipe_bytes(filled("FatalReport", problem=message, support=SUPPORT_EMAIL) + "\n")


def unpack_failure(path):
    return filled("UnpackFailure", path=path)


def runtime_failure():
    return filled("RuntimeFailure", url=RUNTIME_HELP_URL)


def read_manifest(manifest):
    """Resource name -> file path, as the build reads the payload manifest."""
    rows = {}
    for line in manifest.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, path = line.split("=", 1)
        path = Path(path)
        rows[name.strip()] = path if path.is_absolute() else manifest.parent / path
    return rows


class WinePrefix:
    """A Wine prefix of its own, set to one Windows version, stopped by close()."""

    def __init__(self, name, version="win10", arch=None):
        self.root = Path(tempfile.mkdtemp(prefix=name + "-", dir=WORK_ROOT))
        self.path = self.root / "prefix"
        self.env = dict(os.environ, WINEPREFIX=str(self.path), WINEDEBUG="-all")
        if arch:
            self.env["WINEARCH"] = arch
        self._wine("wineboot", "-i")
        self._wine("wine", "reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d", version, "/f")
        # The user's TMP and TEMP for every run through cmd: a folder of the user's that an
        # elevated run never writes to.
        self.user_temporary = self.folder("user-temp")
        # What the machine's TMP and TEMP are set to now; None: as Wine sets them.
        self.machine_temporary = None

    def _wine(self, *command, timeout=180):
        subprocess.run(command, env=self.env, check=True, timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def folder(self, name):
        folder = self.root / name
        folder.mkdir(parents=True, exist_ok=True)
        return folder

    def environment(self, extra=None):
        env = dict(self.env)
        env.update(extra or {})
        return env

    def set_machine_temporary_directory(self, temporary):
        """Points the machine's TMP and TEMP (HKLM ...\\Session Manager\\Environment), below which
        every elevated run unpacks, at `temporary`: a folder, or a string taken as a Windows path
        as it stands (links in it not resolved); None puts back Wine's own %SystemRoot%\\TEMP. Does
        nothing when they are set so already."""
        if temporary is not None and not isinstance(temporary, str):
            temporary = windows_path(temporary)
        if temporary == self.machine_temporary:
            return
        for name in ("TMP", "TEMP"):
            value = ["/t", "REG_SZ", "/d", temporary] if temporary is not None else \
                ["/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%\\TEMP"]
            self._wine("wine", "reg", "add", MACHINE_ENVIRONMENT, "/v", name, *value, "/f")
        self.machine_temporary = temporary

    def machine_windows_temp(self):
        """The Windows directory's Temp of the prefix, as a Unix path."""
        return self.path / "drive_c" / "windows" / "temp"

    def _console_command(self, executable, arguments, temporary):
        """A batch file that runs `executable` with `arguments` written as they stand, so that no
        layer of quoting lies between the test and cmd; run inside cmd's console, the program's
        standard output and error reach our pipes. The run unpacks below `temporary` (see
        set_machine_temporary_directory; None: Wine's own); the user's TMP and TEMP name
        `user_temporary`."""
        self.set_machine_temporary_directory(temporary)
        script = Path(tempfile.mkstemp(suffix=".bat", dir=self.root)[1])
        user_temporary = windows_path(self.user_temporary)
        lines = ['@set "TMP={}"'.format(user_temporary),
                 '@set "TEMP={}"'.format(user_temporary),
                 '@"{}" {}'.format(windows_path(executable), " ".join(arguments)),
                 "@exit /b %ERRORLEVEL%"]
        script.write_bytes("\r\n".join(lines).encode("utf-8") + b"\r\n")
        return ["wine", "cmd", "/c", windows_path(script)]

    def run_in_console(self, executable, arguments, temporary, cwd=None, env=None, timeout=240):
        return subprocess.run(self._console_command(executable, arguments, temporary),
                              env=self.environment(env), cwd=cwd, capture_output=True,
                              timeout=timeout)

    def start_in_console(self, executable, arguments, temporary, cwd=None, env=None):
        return subprocess.Popen(self._console_command(executable, arguments, temporary),
                                env=self.environment(env), cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run_direct(self, executable, arguments, cwd=None, env=None, timeout=240):
        """Runs `executable` with an exact argument vector (Wine quotes it); there is no console."""
        return subprocess.run(["wine", str(executable), *arguments], env=self.environment(env),
                              cwd=cwd, capture_output=True, timeout=timeout)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)


def wait_for(condition, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def run_directories(temporary):
    return sorted(p for p in Path(temporary).iterdir() if p.name.startswith("LumivaneSetup-"))


def assert_run_directory_holds_payload(test, temporary, manifest):
    """Asserts that `temporary` holds one run directory and in it exactly the files `manifest`
    names, each byte for byte; returns that directory."""
    directories = run_directories(temporary)
    test.assertEqual(len(directories), 1, directories)
    expected = read_manifest(manifest)
    test.assertEqual(sorted(p.name for p in directories[0].iterdir()),
                     sorted(path.name for path in expected.values()))
    for name, source in expected.items():
        with test.subTest(resource=name):
            test.assertEqual((directories[0] / source.name).read_bytes(), source.read_bytes())
    return directories[0]


# Helpers of the fault tests. They add to the harness above and change none of it.

# The resource names in the order in which the bootstrapper unpacks them, and the rows by role.
PAYLOAD_ORDER = payload_rows.names()
INSTALLER_ROW = payload_rows.installer().data
REDISTRIBUTABLE_ROW = payload_rows.redistributable().data
ARCHIVE_ROW = payload_rows.archive().data
RUN_DIRECTORY_PATTERN = rb"LumivaneSetup-[0-9a-f]{16}"
REDISTRIBUTABLE_NOTICE = pipe_bytes(TEXTS["RedistributableNotice"])
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def read_json(path):
    """The JSON document in `path`, or None while it is missing or half written."""
    try:
        return json.loads(Path(path).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None


def read_json_lines(path):
    try:
        return [json.loads(line) for line in Path(path).read_text(encoding="utf-8").splitlines()]
    except OSError:
        return []


def mask_run_directory(text):
    """`text` with every run directory's random name replaced by LumivaneSetup-*."""
    return re.sub(RUN_DIRECTORY_PATTERN, b"LumivaneSetup-*", text)


def snapshot(folder):
    """Relative path -> (kind, content or link target, modification time) of everything below
    `folder`, links not followed: what a test compares to prove nothing there was touched."""
    folder = Path(folder)
    entries = {}
    for path in sorted(folder.rglob("*")):
        status = path.lstat()
        if stat.S_ISLNK(status.st_mode):
            entries[str(path.relative_to(folder))] = ("link", os.readlink(path), status.st_mtime_ns)
        elif stat.S_ISDIR(status.st_mode):
            entries[str(path.relative_to(folder))] = ("directory", None, status.st_mtime_ns)
        else:
            entries[str(path.relative_to(folder))] = ("file", path.read_bytes(), status.st_mtime_ns)
    return entries


def set_windows_version(prefix, version):
    """Sets the Windows version that the prefix reports (win10, win7, vista, ...)."""
    prefix._wine("wine", "reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d", version, "/f")


class SmallFilesystem:
    """A tmpfs of `size` bytes mounted at `mount_point` for the length of a `with` block,
    unmounted on every way out. Needs root: raises unittest.SkipTest, saying why, without it or
    when the mount fails."""

    def __init__(self, mount_point, size, read_only=False):
        self.mount_point = Path(mount_point)
        self.size = size
        self.read_only = read_only

    def __enter__(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("mounting a tmpfs needs root (CI runs as root)")
        self.mount_point.mkdir(parents=True, exist_ok=True)
        options = "size={}".format(self.size) + (",ro" if self.read_only else "")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs",
                                  str(self.mount_point)], capture_output=True, text=True)
        if mounted.returncode != 0:
            raise unittest.SkipTest("cannot mount a tmpfs: " + mounted.stderr.strip())
        return self

    def __exit__(self, *exception):
        subprocess.run(["umount", str(self.mount_point)], capture_output=True)
        if os.path.ismount(self.mount_point):
            subprocess.run(["umount", "-l", str(self.mount_point)], capture_output=True)
        return False

    def free_bytes(self):
        status = os.statvfs(self.mount_point)
        return status.f_bavail * status.f_frsize

    def fill_until_free(self, free, name="filler.bin"):
        """Writes one file of zeros that leaves exactly `free` bytes (a multiple of the page
        size) free, and returns its path."""
        filler = self.mount_point / name
        with open(filler, "wb") as output:
            output.write(bytes(self.free_bytes() - free))
        if self.free_bytes() != free:
            raise AssertionError("tmpfs left {} bytes free, not {}".format(self.free_bytes(), free))
        return filler


def pages(size):
    """The bytes a file of `size` bytes takes on a tmpfs: whole pages."""
    return -(-size // PAGE_SIZE) * PAGE_SIZE


def start_in_console_to_files(prefix, executable, arguments, temporary, output, error, env=None):
    """Like WinePrefix.start_in_console, with standard output and error going to the files
    `output` and `error`: a program that outlives the run (and inherits the streams) then does
    not keep the caller waiting for the end of a pipe."""
    with open(output, "wb") as stdout, open(error, "wb") as stderr:
        return subprocess.Popen(prefix._console_command(executable, arguments, temporary),
                                env=prefix.environment(env), stdout=stdout, stderr=stderr)


class PrefixTestCase(unittest.TestCase):
    """The tests of one class share a Wine prefix named `prefix_name`, made before the first test
    and stopped after the last; `folder()` gives the running test folders of its own in it."""

    prefix_name = "e2e"

    @classmethod
    def setUpClass(cls):
        cls.prefix = WinePrefix(cls.prefix_name)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def folder(self, name=""):
        test = self.id().rsplit(".", 1)[-1]
        return self.prefix.folder(test + "/" + name if name else test)


# Helpers of the run directory tests. They add to the harness above and change none of it.

PROGRAMS_DIR = Path(__file__).resolve().parent / "programs"



class VirtualDisplay:
    """An Xvfb display of its own, made the DISPLAY of every Wine process started while it is
    open, so that each window a run shows appears there. Raises unittest.SkipTest when Xvfb or
    one of `tools` is missing. close() stops it and gives DISPLAY back."""

    def __init__(self, *tools):
        for tool in ("Xvfb",) + tools:
            if shutil.which(tool) is None:
                raise unittest.SkipTest(tool + " is not installed")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                      "800x600x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display_number:
            self.name = ":" + display_number.readline().strip()
        # Every Wine process of the prefix, its desktop among them, belongs to this display.
        self.before = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = self.name

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)
        if self.before is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.before


def build_test_program(source_name, folder, compiler="i686-w64-mingw32-gcc"):
    """Compiles the C program `source_name` from tests/e2e/programs into `folder` (a console
    program with a wmain entry) and returns the executable's path."""
    source = PROGRAMS_DIR / source_name
    executable = Path(folder) / (source.stem + ".exe")
    subprocess.run([compiler, "-std=c11", "-O2", "-Wall", "-Wextra", "-Werror", "-municode",
                    "-o", str(executable), str(source)], check=True, capture_output=True)
    return executable


def run_probe(prefix, probe, *arguments, timeout=120):
    """Runs the probe program (programs/run_directory_probe.c) in `prefix`'s wineserver and
    returns the JSON object it prints."""
    result = subprocess.run(["wine", str(probe), *arguments], env=prefix.environment(),
                            capture_output=True, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError("probe {} failed ({}): {!r}".format(arguments, result.returncode,
                                                                 result.stderr))
    return json.loads(result.stdout.decode("utf-8").strip().splitlines()[-1])


def pending_file_operations(prefix):
    """The prefix's PendingFileRenameOperations as (source, destination) pairs, as `wine reg
    query` shows them (an empty destination is a removal); [] when the value is not set."""
    result = subprocess.run(["wine", "reg", "query",
                             "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "/v",
                             "PendingFileRenameOperations"],
                            env=prefix.environment(), capture_output=True, timeout=60)
    if result.returncode != 0:
        return []
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        fields = line.strip().split(None, 2)
        if fields[:2] == ["PendingFileRenameOperations", "REG_MULTI_SZ"]:
            strings = fields[2].split("\\0") if len(fields) == 3 else []
            strings += [""] * (len(strings) % 2)
            return list(zip(strings[0::2], strings[1::2]))
    return []


class ProbeTestCase(PrefixTestCase):
    """A PrefixTestCase with the probe program (programs/run_directory_probe.c) built for its
    prefix, to play another process in the same wineserver."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.probe_exe = build_test_program("run_directory_probe.c", cls.prefix.folder("programs"))

    def probe(self, *arguments):
        return run_probe(self.prefix, self.probe_exe, *arguments)
