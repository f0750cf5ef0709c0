"""Runs the real bootstrapper under Wine, each test in a Wine prefix and temporary folders of its own."""

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

BOOTSTRAP_EXECUTABLE = Path(os.environ.get("BOOTSTRAP_EXECUTABLE", ""))
SOURCE_DIR = Path(os.environ.get("BOOTSTRAP_SOURCE_DIR", Path(__file__).resolve().parents[2]))
DEMO_DIR = Path(os.environ.get("BOOTSTRAP_DEMO_DIR", ""))
MANIFEST = Path(os.environ.get("BOOTSTRAP_PAYLOAD_MANIFEST_IN_USE", ""))
WORK_ROOT = Path(os.environ.get("BOOTSTRAP_TEST_WORK_DIR", tempfile.gettempdir()))

SILENT_SWITCH = "--acceptEulaAndAutoInstall"
SILENT_LINE = b"Installing Tesqar Lumivane in silent mode...\n"
SUPPORT_EMAIL = os.environ.get("BOOTSTRAP_SUPPORT_EMAIL", "support@example.invalid")


def windows_path(path):
    """The Z: drive maps the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def fatal_report(message):
    """The text a failing silent run writes to standard error."""
    return (
        "A fatal error occurred and the installation cannot continue. The problem is:\n"
        + message
        + "\n\nIf you cannot resolve this problem, please contact our support at "
        + SUPPORT_EMAIL
        + " to get more help.\n"
    ).encode("utf-8")


def unpack_failure(path):
    return (
        "Cannot unpack installer files into the temporary directory '"
        + path
        + "'.\nThis might be caused by not enough disk space, or another Lumivane Renderer "
        "installer running - check if HDD is full, and if there are no other installers running "
        "in the background."
    )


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

    def _console_command(self, executable, arguments, temporary):
        """A batch file that sets TMP and TEMP on the Windows side and runs `executable` with
        `arguments` written as they stand, so that no layer of quoting lies between the test and
        cmd; run inside cmd's console, the program's standard output and error reach our pipes."""
        script = Path(tempfile.mkstemp(suffix=".bat", dir=self.root)[1])
        lines = ['@set "TMP={}"'.format(windows_path(temporary)),
                 '@set "TEMP={}"'.format(windows_path(temporary)),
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

    def set_temporary_directory(self, temporary):
        """Sets TMP and TEMP in the prefix's registry, for runs that do not go through cmd."""
        for name in ("TMP", "TEMP"):
            self._wine("wine", "reg", "add", "HKCU\\Environment", "/v", name, "/d",
                       windows_path(temporary), "/f")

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
