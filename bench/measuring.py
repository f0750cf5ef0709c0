"""Running the contenders and timing them: Wine prefixes and their wineserver, one run of a
Windows executable (from a fresh copy of itself, with its memory sampled when asked), one native
copy of the payload files.

Every Wine run starts from a copy of the executable made just before it into a new folder, as
a user starts a file just received: its pages are in the page cache as a freshly downloaded
file's are, but nothing a previous run read, mapped or had the wineserver map of its own file
helps it. The copy is flushed to disk before the clock starts and removed afterwards.
"""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

from contenders import REDISTRIBUTABLE, fail

# The bootstrapper's texts, as its tests expect them.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from expected_texts import TEXTS  # noqa: E402

SILENT_SWITCH = "--acceptEulaAndAutoInstall"
ARGUMENTS = [SILENT_SWITCH, "bench-argument"]
REFUSAL = TEXTS["WindowsVersionRefusal"]
SAMPLE_INTERVAL = 0.0005


def windows_path(path):
    """Wine's drive Z: maps the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def sync():
    """Flushes dirty pages, so that one contender's writes are not paid by the next one."""
    os.sync()


class WinePrefix:
    """A prefix of our own with one Windows version. Its wineserver is persistent (`-p`): it
    stays alive between runs (a warm server) until stop_server() or close()."""

    def __init__(self, root, version):
        self.root = root
        self.root.mkdir(parents=True, exist_ok=True)
        self.path = root / "prefix"
        self.env = dict(os.environ, WINEPREFIX=str(self.path), WINEDEBUG="-all")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self._run("wineboot", "-i")
        self._run("wine", "reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d", version,
                  "/f")
        # The server that set the prefix up exits once idle; its successor stays.
        self._run("wineserver", "-w")
        self.start_server()
        self._runs = 0

    def _run(self, *command, check=True):
        subprocess.run(command, env=self.env, check=check, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop_server(self):
        """Kills the prefix's wineserver and every process of it, and waits until it is gone."""
        self._run("wineserver", "-k", check=False)
        self._run("wineserver", "-w", check=False)

    def start_server(self):
        """Starts a persistent wineserver; returns the seconds until it accepts clients (the
        command returns once the server's socket is listening)."""
        start = time.monotonic()
        self._run("wineserver", "-p")
        return time.monotonic() - start

    def received_copy(self, executable):
        """A copy of `executable` under its own name in a folder no earlier run used (run_wine
        flushes it to disk before the clock starts)."""
        self._runs += 1
        folder = self.root / "received" / ("run-%d" % self._runs)
        shutil.rmtree(folder.parent, ignore_errors=True)
        folder.mkdir(parents=True)
        copy = folder / executable.name
        shutil.copyfile(executable, copy)
        return copy

    def batch(self, executable, arguments, temporary):
        """A batch file that sets TMP and TEMP on the Windows side and starts `executable`
        inside cmd's console, as the end-to-end tests do."""
        script = self.root / "run.bat"
        lines = ['@set "TMP=%s"' % windows_path(temporary),
                 '@set "TEMP=%s"' % windows_path(temporary),
                 '@"%s" %s' % (windows_path(executable), " ".join(arguments)),
                 "@exit /b %ERRORLEVEL%"]
        script.write_bytes("\r\n".join(lines).encode("utf-8") + b"\r\n")
        return ["wine", "cmd", "/c", windows_path(script)]

    def close(self):
        self.stop_server()
        shutil.rmtree(self.root / "received", ignore_errors=True)


class CrowdedMachineFolder:
    """The prefix's machine folder (the Windows directory's Temp, below which every run unpacks)
    crowded, as a user may crowd it: `look_alikes` folders named like run directories that no
    sweep may remove (each holds a directory link, a reparse point to Wine) and `unrelated`
    files, made from the Unix side. crowd() and clear() swap it with an empty folder by renaming
    (between runs, when no process of the prefix holds it), so that both runs of a round find
    the folder as the scenario says without making it again."""

    def __init__(self, prefix, look_alikes, unrelated):
        self.look_alikes = look_alikes
        self.unrelated = unrelated
        self.folder = prefix.path / "drive_c" / "windows" / "temp"
        self.aside = prefix.root / "crowded-temp"
        victim = prefix.root / "crowded-victim"
        victim.mkdir(exist_ok=True)
        shutil.rmtree(self.aside, ignore_errors=True)
        self.aside.mkdir()
        for index in range(look_alikes):
            folder = self.aside / ("LumivaneSetup-%016x" % index)
            folder.mkdir()
            (folder / "setup.log").write_bytes(b"a user's")
            (folder / "junction").symlink_to(victim, target_is_directory=True)
        for index in range(unrelated):
            (self.aside / ("unrelated-%06d.tmp" % index)).touch()
        self.entries = look_alikes + unrelated
        self.crowded = False

    def _swap(self):
        swap = self.folder.with_name("temp-swap")
        self.folder.rename(swap)
        self.aside.rename(self.folder)
        swap.rename(self.aside)
        self.crowded = not self.crowded

    def crowd(self):
        if not self.crowded:
            self._swap()

    def clear(self):
        if self.crowded:
            self._swap()
        # What the runs left below the empty folder (nothing, when they clean up) goes.
        for entry in os.scandir(self.folder):
            if entry.is_dir(follow_symlinks=False):
                shutil.rmtree(entry.path)
            else:
                os.unlink(entry.path)

    def check(self):
        """Stops the benchmark unless the crowded folder holds just what was made: no run may
        remove a look-alike or an unrelated entry, or leave a directory of its own."""
        folder = self.folder if self.crowded else self.aside
        names = os.listdir(folder)
        if len(names) != self.entries:
            fail("the crowded machine folder holds %d entries, not %d" % (len(names),
                                                                          self.entries))


def find_process(name, prefix):
    """The pid of the Wine process in `prefix` whose command line names `name`, or None."""
    needle = name.encode()
    marker = b"WINEPREFIX=" + str(prefix.path).encode() + b"\0"
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry.name, "rb") as f:
                command = f.read()
        except OSError:
            continue
        first = command.split(b"\0", 1)[0]
        if not (first.endswith(b"\\" + needle) or first == needle):
            continue
        try:
            with open("/proc/%s/environ" % entry.name, "rb") as f:
                if marker in f.read():
                    return int(entry.name)
        except OSError:
            continue
    return None


def resident_memory(pid):
    """(RssAnon, RssFile) of `pid` in KiB, or None when the process is gone."""
    values = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(("RssAnon:", "RssFile:")):
                    values[line.split(":")[0]] = int(line.split()[1])
    except OSError:
        return None
    if len(values) != 2:
        return None
    return values["RssAnon"], values["RssFile"]


def last_file_written(temporary, size):
    """True once the redistributable, the last of the payload files, has its full size in
    `temporary` or in a folder directly below it."""
    try:
        with os.scandir(temporary) as entries:
            folders = [temporary] + [Path(e.path) for e in entries if e.is_dir()]
    except FileNotFoundError:
        return False
    for folder in folders:
        try:
            if (folder / REDISTRIBUTABLE).stat().st_size == size:
                return True
        except FileNotFoundError:
            pass
    return False


def run_wine(prefix, executable, temporary, watch_memory=False, expect_refusal=False,
             redistributable_size=None, kind="warm"):
    """Starts a fresh copy of `executable` in `prefix`, in the prefix's server as it is, and
    waits for it; checks that it did its job (or refused, with `expect_refusal`). Returns a
    dict: `written` (seconds until the last file has its full size, when that size is given),
    `redist` (seconds to the redistributable's report line, or None), `total` (seconds to exit),
    `memory` and `file_memory` (peak RssAnon and RssFile in KiB, when watched). `kind` names
    the run in a failure's message."""
    copy = prefix.received_copy(executable)
    shutil.rmtree(temporary, ignore_errors=True)
    temporary.mkdir(parents=True)
    reports = temporary.parent / (temporary.name + "-reports")
    shutil.rmtree(reports, ignore_errors=True)
    reports.mkdir()
    redist_report = reports / "redist.json"
    installer_report = reports / "installer.json"
    env = dict(prefix.env, LUMIVANE_DEMO_REPORT=windows_path(installer_report),
               LUMIVANE_DEMO_REDIST_REPORT=windows_path(redist_report))
    command = prefix.batch(copy, ARGUMENTS, temporary)
    sync()
    redist = None
    written = None
    pid = None
    peak = 0
    peak_file = 0
    start = time.monotonic()
    # Standard error goes to a file, not a pipe: programs that Wine starts on the way (its
    # services) inherit it and would hold a pipe open after the run.
    error_file = reports / "stderr.txt"
    with open(error_file, "wb") as error_stream:
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                   stderr=error_stream)
        while process.poll() is None:
            if written is None and redistributable_size is not None:
                if last_file_written(temporary, redistributable_size):
                    written = time.monotonic() - start
            if redist is None:
                try:
                    if redist_report.stat().st_size > 0:
                        redist = time.monotonic() - start
                except FileNotFoundError:
                    pass
            if watch_memory:
                if pid is None:
                    pid = find_process(copy.name, prefix)
                if pid is not None:
                    value = resident_memory(pid)
                    if value is None:
                        pid = None
                    else:
                        peak = max(peak, value[0])
                        peak_file = max(peak_file, value[1])
            time.sleep(SAMPLE_INTERVAL)
        total = time.monotonic() - start
    stderr = error_file.read_text(encoding="utf-8", errors="replace")
    check_run("%s (%s run)" % (executable.name, kind), process.returncode, stderr, redist,
              installer_report, temporary, expect_refusal)
    if watch_memory and peak == 0:
        fail("no memory sample of " + executable.name)
    shutil.rmtree(temporary, ignore_errors=True)
    shutil.rmtree(reports, ignore_errors=True)
    shutil.rmtree(copy.parent, ignore_errors=True)
    return {"written": written, "redist": redist, "total": total,
            "memory": peak if watch_memory else None,
            "file_memory": peak_file if watch_memory else None}


def check_run(name, exit_code, stderr, redist, installer_report, temporary, expect_refusal):
    """Stops the benchmark unless the run did its job: a refusal before anything was written,
    or the redistributable run, the installer given the arguments and no file left behind."""
    left = sorted(p.name for p in temporary.rglob("*"))
    if expect_refusal:
        if exit_code != 1 or REFUSAL not in stderr or left:
            fail("%s did not refuse before extraction (exit %s, left %s): %s"
                 % (name, exit_code, left, stderr))
        return
    if exit_code != 0 or redist is None or not installer_report.is_file():
        fail("%s did not run end to end (exit %s, redistributable's start %s, installer report "
             "%s, left %s): %s" % (name, exit_code, redist, installer_report.is_file(), left,
                                   stderr))
    argv = json.loads(installer_report.read_text(encoding="utf-8"))["crtArgv"][1:]
    if argv != ARGUMENTS:
        fail("%s gave the installer %s, not %s" % (name, argv, ARGUMENTS))
    files = [f for f in left if not f.startswith("LumivaneSetup-")]
    if files:
        fail("%s left files behind: %s" % (name, files))


def run_cold(prefix, executable, temporary, redistributable_size=None):
    """One run in a cold wineserver: the prefix's server is stopped, started again (timed as
    `server`), and the run follows as run_wine() times it. The run still pays for Wine's start
    of the session (wineboot's and the services' start on the server's first program); the
    server stays up afterwards."""
    prefix.stop_server()
    server = prefix.start_server()
    sample = run_wine(prefix, executable, temporary, redistributable_size=redistributable_size,
                      kind="cold")
    sample["server"] = server
    return sample


def run_native(command, payload, destination):
    """Times one native copy of the payload's files into `destination` and checks it."""
    shutil.rmtree(destination, ignore_errors=True)
    destination.mkdir(parents=True)
    sync()
    start = time.monotonic()
    subprocess.run(command, check=True)
    seconds = time.monotonic() - start
    for f in payload.files:
        if (destination / f.name).stat().st_size != f.stat().st_size:
            fail("%s wrote %s incompletely" % (command[0], f.name))
    shutil.rmtree(destination)
    return seconds
