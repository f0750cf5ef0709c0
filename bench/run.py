#!/usr/bin/env python3
"""Benchmark of the bootstrapper against the limits of its design and against an NSIS peer.

For payloads of several sizes (the demo payload, and the demo payload with its archive grown to
a generated, incompressible ZIP), in one run and in alternating order:

  extraction   time from start to the redistributable stand-in's start, for the bootstrapper
               and the NSIS peer under Wine, beside `bench_mapwrite` (one write() per file from a
               read-only mapping) and `cp` of the same files into the same directory
  end to end   time from start to exit of the bootstrapper and of the peer (default CRC check,
               and `CRCCheck off`)
  start-up     time to the refusal of a Windows 7 prefix, largest payload against the smallest
  memory       peak private (anonymous) memory of the process while it writes the payload
  build        time and peak memory of our CMake build, of the payload tool's `pack` (the
               prebuilt stub and the payload manifest, no compiler), of makensis and of `cat`
               of the files; the packed bootstrapper runs beside the CMake-built one

Every figure is a median over the rounds with min and max; every target is judged per round, so
a target whose rounds disagree is reported as too noisy to conclude.

    python3 bench/run.py --build-dir <main build> [--full | --quick] [--results-dir <dir>]

The main build is a default build of the repository (demo payload, bench_mapwrite, the stub
TesqarLumivaneSetupStub.exe and lumivane-payload, which pack with). Nothing in
here asserts on timing: a run fails only when a contender does not do its job.
"""

import argparse
import datetime
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

MIB = 1 << 20
# The payload rows in the order the bootstrapper writes them, with the demo's file names.
ROWS = [
    ("IDR_INSTALLER_EXE", "LumivaneInstaller.exe"),
    ("IDR_INSTALLER_LIB", "LumivaneCore.dll"),
    ("IDR_INSTALLER_LIBIMAGE", "LumivaneImage.dll"),
    ("IDR_INSTALLER_LIBWX", "LumivaneWidgets.dll"),
    ("IDR_INSTALLER_TELEMETRY_LIB", "LumivaneTelemetry.dll"),
    ("IDR_INSTALLER_WX", "DemoToolkit.dll"),
    ("IDR_INSTALLER_PACK", "LumivaneResources.zip"),
    ("IDR_REDISTRIBUTABLES", "VC_redist.x64.exe"),
]
ARCHIVE = "LumivaneResources.zip"
REDISTRIBUTABLE = "VC_redist.x64.exe"
SILENT_SWITCH = "--acceptEulaAndAutoInstall"
ARGUMENTS = [SILENT_SWITCH, "bench-argument"]
REFUSAL = "unsupported Windows version"

# Targets.
EXTRACTION_OVER_CP = 1.5
MEMORY_LIMIT_KIB = 16 * 1024
STARTUP_TOLERANCE = 0.05
PEER_DEFAULT_FACTOR = 2.0
PEER_NOCRC_FACTOR = 1.0
PACK_OVER_CAT = 2.0
# `pack` streams the payload: its peak memory on the largest payload within this fraction of its
# peak on the demo payload counts as independent of the payload's size.
PACK_MEMORY_TOLERANCE = 0.10
NOISY_SPREAD = 0.25

WINE_CONTENDERS = ["bootstrapper", "packed", "nsis", "nsis-nocrc"]
NATIVE_CONTENDERS = ["mapwrite", "cp"]
LABELS = {
    "bootstrapper": "bootstrapper (Wine)",
    "packed": "bootstrapper from `pack` (Wine)",
    "nsis": "NSIS, default CRC check (Wine)",
    "nsis-nocrc": "NSIS, CRCCheck off (Wine)",
    "mapwrite": "mapped write, one write() per file (native)",
    "cp": "cp (native)",
}


def log(*parts):
    print("[bench]", *parts, flush=True)


def windows_path(path):
    """Wine's drive Z: maps the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def sync():
    """Flush dirty pages so that one contender's writes are not paid by the next one."""
    os.sync()


# ----------------------------------------------------------------------------------------------
# Payloads


class Payload:
    """One payload: its files in row order, its manifest and what is built around it."""

    def __init__(self, label, directory):
        self.label = label
        self.directory = directory
        self.files = [directory / name for _, name in ROWS]
        self.manifest = directory.parent / (directory.name + ".manifest")
        self.bootstrapper = None
        self.packed = None
        self.peers = {}

    @property
    def size(self):
        return sum(f.stat().st_size for f in self.files)

    @property
    def mib(self):
        return self.size / MIB


def write_archive(path, size, seed):
    """A stored ZIP of `size` bytes or a little less, of deterministic incompressible entries."""
    generator = random.Random(seed)
    chunk = 8 * MIB
    entry_size = 64 * MIB
    # Local header (30 + name) and central entry (46 + name) per entry, end record 22.
    name_length = len("data/part000.bin")
    overhead_per_entry = 30 + 46 + 2 * name_length
    entries = max(1, -(-size // entry_size))
    content = size - entries * overhead_per_entry - 22
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for index in range(entries):
            length = min(entry_size, content - index * entry_size)
            info = zipfile.ZipInfo("data/part%03d.bin" % index, (2020, 1, 1, 0, 0, 0))
            with archive.open(info, "w") as entry:
                while length > 0:
                    piece = min(chunk, length)
                    entry.write(generator.randbytes(piece))
                    length -= piece


def make_payload(demo_dir, work_dir, mib):
    """The demo payload (mib None), or the demo payload whose archive brings the total to `mib`
    MiB."""
    label = "demo" if mib is None else "%d MiB" % mib
    directory = work_dir / ("payload-demo" if mib is None else "payload-%d" % mib)
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    for _, name in ROWS:
        if mib is None or name != ARCHIVE:
            shutil.copyfile(demo_dir / name, directory / name)
    if mib is not None:
        others = sum((directory / name).stat().st_size for _, name in ROWS if name != ARCHIVE)
        write_archive(directory / ARCHIVE, mib * MIB - others, seed=mib)
    payload = Payload(label, directory)
    payload.manifest.write_text(
        "".join("%s=%s\n" % (row, directory / name) for row, name in ROWS), encoding="utf-8")
    return payload


# ----------------------------------------------------------------------------------------------
# Builds, timed with GNU time: wall time and the peak resident memory of the largest process.


def timed_build(command, cwd=None):
    """Runs `command` under /usr/bin/time -v; returns (seconds, peak KiB). Fails loudly."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        sync()
        start = time.monotonic()
        result = subprocess.run(["/usr/bin/time", "-v", "-o", report.name, *command], cwd=cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seconds = time.monotonic() - start
        if result.returncode != 0:
            sys.stdout.write(result.stdout.decode("utf-8", "replace")[-4000:])
            raise SystemExit("bench: failed: " + " ".join(map(str, command)))
        peak = 0
        for line in Path(report.name).read_text().splitlines():
            if "Maximum resident set size" in line:
                peak = int(line.rsplit(":", 1)[1])
    return seconds, peak


def build_bootstrapper(payload, source_dir, work_dir):
    """Configures and builds the bootstrapper around `payload` from scratch."""
    build = work_dir / ("build-" + payload.directory.name)
    shutil.rmtree(build, ignore_errors=True)
    script = ('"$0" -S "$1" -B "$2" -DBUILD_TESTING=OFF -DBOOTSTRAP_PAYLOAD_MANIFEST="$3" '
              '>/dev/null && "$0" --build "$2" --target bootstrapper --parallel "$4" >/dev/null')
    seconds, peak = timed_build(["bash", "-c", script, shutil.which("cmake"), str(source_dir),
                                 str(build), str(payload.manifest),
                                 str(os.cpu_count())])
    payload.bootstrapper = build / "TesqarLumivaneSetup.exe"
    if not payload.bootstrapper.is_file():
        raise SystemExit("bench: the build left no " + str(payload.bootstrapper))
    return seconds, peak


def peer_script(payload, output, crc_check):
    """An NSIS installer that does the bootstrapper's job on the same files: writes the eight
    files into $TEMP, runs the redistributable quietly, runs the installer with the arguments
    (without the /S that NSIS itself consumes), deletes the files."""
    lines = ["Unicode true", 'Name "Lumivane peer"', 'OutFile "%s"' % output, "SetCompress off",
             "RequestExecutionLevel admin", "SilentInstall silent", '!include "FileFunc.nsh"']
    if not crc_check:
        lines.append("CRCCheck off")
    lines += ["Section", '  SetOutPath "$TEMP"']
    lines += ['  File "%s"' % f for f in payload.files]
    lines += ['  ExecWait \'"$TEMP\\%s" /install /quiet /norestart\'' % REDISTRIBUTABLE,
              "  ${GetParameters} $R0",
              "  StrCpy $R1 $R0 3",
              '  StrCmp $R1 "/S " 0 +2',
              '    StrCpy $R0 $R0 "" 3',
              '  ExecWait \'"$TEMP\\%s" $R0\'' % ROWS[0][1]]
    lines += ['  Delete "$TEMP\\%s"' % name for _, name in ROWS]
    lines += ["SectionEnd", ""]
    return "\n".join(lines)


def build_peer(payload, work_dir, crc_check):
    variant = "nsis" if crc_check else "nsis-nocrc"
    output = work_dir / ("%s-%s.exe" % (variant, payload.directory.name))
    script = work_dir / ("%s-%s.nsi" % (variant, payload.directory.name))
    script.write_text(peer_script(payload, output, crc_check), encoding="utf-8")
    output.unlink(missing_ok=True)
    seconds, peak = timed_build(["makensis", "-V1", str(script)])
    payload.peers[variant] = output
    return seconds, peak


def pack_payload(payload, tool, stub, work_dir, check=False):
    """The payload tool around the prebuilt stub: no compiler, no resource compiler. With
    `check`, the output must also pass `verify` against the same manifest (not timed)."""
    output = work_dir / ("packed-%s.exe" % payload.directory.name)
    output.unlink(missing_ok=True)
    seconds, peak = timed_build([str(tool), "pack", str(stub), str(payload.manifest),
                                 str(output), "--quiet"])
    if check:
        result = subprocess.run([str(tool), "verify", str(output), str(payload.manifest)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            sys.stdout.write(result.stdout.decode("utf-8", "replace")[-4000:])
            raise SystemExit("bench: the packed %s does not pass verify" % output)
    payload.packed = output
    return seconds, peak


def cat_payload(payload, work_dir):
    """The limit of any build: the payload files concatenated into one file."""
    output = work_dir / "cat-output"
    seconds, peak = timed_build(["bash", "-c", 'cat "${@:2}" > "$1"', "cat", str(output),
                                 *map(str, payload.files)])
    output.unlink()
    return seconds, peak


# ----------------------------------------------------------------------------------------------
# Runs under Wine


class WinePrefix:
    """A prefix of our own with one Windows version and a persistent wineserver, so that no run
    pays for starting the server; close() stops the server."""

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
        self._run("wineserver", "-p")

    def _run(self, *command):
        subprocess.run(command, env=self.env, check=True, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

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
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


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
    """True once the redistributable, the last of the eight files, has its full size in
    `temporary` or in a folder directly below it."""
    try:
        with os.scandir(temporary) as entries:
            folders = [temporary]
            for entry in entries:
                if entry.is_dir():
                    folders.append(Path(entry.path))
        for folder in folders:
            try:
                if (folder / REDISTRIBUTABLE).stat().st_size == size:
                    return True
            except FileNotFoundError:
                pass
    except FileNotFoundError:
        pass
    return False


def run_wine(prefix, executable, arguments, temporary, watch_memory=False, expect_refusal=False,
             redistributable_size=None):
    """Starts `executable` in `prefix` and waits for it. Returns a dict: `written` (seconds until
    the last file has its full size, when its size is given), `redist` (seconds to the
    redistributable's report line, or None), `total` (seconds to exit), `memory` (peak RssAnon
    in KiB when watched)."""
    shutil.rmtree(temporary, ignore_errors=True)
    temporary.mkdir(parents=True)
    reports = temporary.parent / (temporary.name + "-reports")
    shutil.rmtree(reports, ignore_errors=True)
    reports.mkdir()
    redist_report = reports / "redist.json"
    installer_report = reports / "installer.json"
    env = dict(prefix.env, LUMIVANE_DEMO_REPORT=windows_path(installer_report),
               LUMIVANE_DEMO_REDIST_REPORT=windows_path(redist_report))
    command = prefix.batch(executable, arguments, temporary)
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
    error_stream = open(error_file, "wb")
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
                pid = find_process(executable.name, prefix)
            if pid is not None:
                value = resident_memory(pid)
                if value is None:
                    pid = None
                else:
                    peak = max(peak, value[0])
                    peak_file = max(peak_file, value[1])
        time.sleep(0.0005)
    total = time.monotonic() - start
    error_stream.close()
    stderr = error_file.read_text(encoding="utf-8", errors="replace")
    left = sorted(p.name for p in temporary.rglob("*"))
    name = executable.name
    if expect_refusal:
        if process.returncode != 1 or REFUSAL not in stderr or left:
            raise SystemExit("bench: %s did not refuse before extraction (exit %s, left %s): %s"
                             % (name, process.returncode, left, stderr))
    else:
        if process.returncode != 0 or redist is None or not installer_report.is_file():
            raise SystemExit("bench: %s did not run end to end (exit %s, redistributable %s, "
                             "installer report %s): %s" % (name, process.returncode, redist,
                                                           installer_report.is_file(), stderr))
        argv = json.loads(installer_report.read_text(encoding="utf-8"))["crtArgv"][1:]
        if argv != arguments:
            raise SystemExit("bench: %s gave the installer %s, not %s" % (name, argv, arguments))
        files = [f for f in left if not f.startswith("LumivaneSetup-")]
        if files:
            raise SystemExit("bench: %s left files behind: %s" % (name, files))
    if watch_memory and peak == 0:
        raise SystemExit("bench: no memory sample of " + name)
    shutil.rmtree(temporary, ignore_errors=True)
    shutil.rmtree(reports, ignore_errors=True)
    return {"written": written, "redist": redist, "total": total, "memory": peak if watch_memory else None,
            "file_memory": peak_file if watch_memory else None}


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
            raise SystemExit("bench: %s wrote %s incompletely" % (command[0], f.name))
    shutil.rmtree(destination)
    return seconds


# ----------------------------------------------------------------------------------------------
# Statistics and verdicts


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "n": len(values)}


def spread(s):
    return (s["max"] - s["min"]) / s["median"] if s and s["median"] > 0 else 0.0


def verdict(ratios, passes):
    """`ratios` holds one ratio per round; a target is met or missed only when every round
    agrees."""
    if not ratios:
        return "not measured"
    outcomes = {passes(r) for r in ratios}
    if len(ratios) == 1:
        return ("met" if outcomes == {True} else "missed") + " (one round: no noise verdict)"
    if outcomes == {True}:
        return "met"
    if outcomes == {False}:
        return "missed"
    return "too noisy to conclude (rounds disagree)"


def fmt_s(s, scale=1.0, unit="s", digits=3):
    if s is None:
        return "-"
    return "%.*f %s (%.*f-%.*f)" % (digits, s["median"] * scale, unit, digits, s["min"] * scale,
                                   digits, s["max"] * scale)


def fmt_ratio(s):
    if s is None:
        return "-"
    return "%.2f (%.2f-%.2f)" % (s["median"], s["min"], s["max"])


# ----------------------------------------------------------------------------------------------
# The run


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--full", action="store_true",
                      help="demo, 150, 300 and 600 MiB payloads, 5 rounds (the default)")
    mode.add_argument("--quick", action="store_true",
                      help="demo and 16 MiB payloads, one round: proves every contender works")
    parser.add_argument("--build-dir", type=Path, required=True,
                        help="a default build of the repository (demo-payload/, bench/)")
    parser.add_argument("--source-dir", type=Path,
                        default=Path(__file__).resolve().parents[1])
    parser.add_argument("--work-dir", type=Path, default=Path("/tmp/lumivane-bench"))
    parser.add_argument("--results-dir", type=Path,
                        default=Path(__file__).resolve().parent / "results")
    parser.add_argument("--sizes", type=lambda t: [int(x) for x in t.split(",")],
                        help="payload sizes in MiB besides the demo payload, e.g. 150,300,600")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--build-rounds", type=int,
                        help="rounds of the build comparison on the largest payload")
    parser.add_argument("--keep", action="store_true", help="keep the generated payloads")
    arguments = parser.parse_args()
    quick = arguments.quick
    arguments.mode = "quick" if quick else "full"
    arguments.sizes = arguments.sizes or ([16] if quick else [150, 300, 600])
    arguments.rounds = arguments.rounds or (1 if quick else 5)
    arguments.build_rounds = arguments.build_rounds or (1 if quick else 3)
    return arguments


def check_tools(build_dir):
    mapwrite = build_dir / "bench" / "bench_mapwrite"
    tool = build_dir / "lumivane-payload"
    stub = build_dir / "TesqarLumivaneSetupStub.exe"
    missing = [tool for tool in ("wine", "wineserver", "makensis", "gnuplot", "cmake", "cp")
               if shutil.which(tool) is None]
    if not Path("/usr/bin/time").is_file():
        missing.append("/usr/bin/time (GNU time)")
    for built in (mapwrite, tool, stub):
        if not built.is_file():
            missing.append(str(built) + " (build the repository first)")
    if not (build_dir / "demo-payload" / ARCHIVE).is_file():
        missing.append(str(build_dir / "demo-payload") + " (a default build, without a payload "
                       "manifest)")
    if missing:
        print("bench: missing: " + ", ".join(missing) + "; tools/install-dependencies.sh "
              "installs the packages", file=sys.stderr)
        raise SystemExit(77)
    return mapwrite, tool, stub


def main():
    arguments = parse_arguments()
    build_dir = arguments.build_dir.resolve()
    tools = check_tools(build_dir)
    work = arguments.work_dir.resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    began = time.monotonic()
    log("mode %s, sizes demo + %s MiB, %d rounds, work in %s" %
        (arguments.mode, arguments.sizes, arguments.rounds, work))

    prefixes = []
    try:
        results = measure(arguments, build_dir, tools, work, prefixes)
    finally:
        for prefix in prefixes:
            prefix.close()
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    results["seconds"] = time.monotonic() - began
    arguments.results_dir.mkdir(parents=True, exist_ok=True)
    (arguments.results_dir / "results.json").write_text(json.dumps(results, indent=1) + "\n")
    table = write_markdown(results, arguments.results_dir / "results.md")
    write_chart(results, arguments.results_dir, work)
    print(table)
    log("done in %.0f s; results in %s" % (results["seconds"], arguments.results_dir))


def measure(arguments, build_dir, tools, work, prefixes):
    mapwrite, tool, stub = tools
    demo_dir = build_dir / "demo-payload"
    payloads = [make_payload(demo_dir, work, None)]
    for mib in arguments.sizes:
        log("generating the %d MiB payload" % mib)
        payloads.append(make_payload(demo_dir, work, mib))
    smallest, largest = payloads[0], payloads[-1]

    results = {
        "date": datetime.date.today().isoformat(),
        "cores": os.cpu_count(),
        "mode": arguments.mode,
        "rounds": arguments.rounds,
        "sizes": [{"label": p.label, "bytes": p.size} for p in payloads],
        "build": {},
    }

    # Builds. Each payload once; the largest again in alternating rounds against pack, makensis
    # and cat, all from scratch. Every round also packs the smallest payload, the reference for
    # pack's memory.
    build_keys = ["cmake", "pack", "makensis", "cat"]
    builds = {k: [] for k in build_keys}
    memories = {k: [] for k in build_keys}
    pack_small = {"time": [], "memory_kib": []}
    per_size = {}
    for payload in payloads:
        log("building around the %s payload (%.1f MiB)" % (payload.label, payload.mib))
        per_size[payload.label] = {"cmake": build_bootstrapper(payload, arguments.source_dir,
                                                               work)}
        per_size[payload.label]["pack"] = pack_payload(payload, tool, stub, work, check=True)
        per_size[payload.label]["makensis"] = build_peer(payload, work, crc_check=True)
        build_peer(payload, work, crc_check=False)
        per_size[payload.label]["cat"] = cat_payload(payload, work)
    for key in builds:
        builds[key].append(per_size[largest.label][key][0])
        memories[key].append(per_size[largest.label][key][1])
    pack_small["time"].append(per_size[smallest.label]["pack"][0])
    pack_small["memory_kib"].append(per_size[smallest.label]["pack"][1])
    for round_index in range(1, arguments.build_rounds):
        log("build round %d of %d" % (round_index + 1, arguments.build_rounds))
        shift = round_index % len(build_keys)
        order = build_keys[shift:] + build_keys[:shift]
        for key in order:
            if key == "cmake":
                seconds, peak = build_bootstrapper(largest, arguments.source_dir, work)
            elif key == "pack":
                seconds, peak = pack_payload(largest, tool, stub, work)
                small_seconds, small_peak = pack_payload(smallest, tool, stub, work)
                pack_small["time"].append(small_seconds)
                pack_small["memory_kib"].append(small_peak)
            elif key == "makensis":
                seconds, peak = build_peer(largest, work, crc_check=True)
            else:
                seconds, peak = cat_payload(largest, work)
            builds[key].append(seconds)
            memories[key].append(peak)
    results["build"] = {
        "payload": largest.label,
        "time": {k: v for k, v in builds.items()},
        "memory_kib": {k: v for k, v in memories.items()},
        "per_size": {label: {k: {"seconds": v[0], "memory_kib": v[1]} for k, v in d.items()}
                     for label, d in per_size.items()},
        "demo_cmake_seconds": per_size[smallest.label]["cmake"][0],
        "smallest": smallest.label,
        "pack_smallest": pack_small,
    }

    log("creating the Wine prefixes")
    prefixes.append(WinePrefix(work / "wine-win10", "win10"))
    prefixes.append(WinePrefix(work / "wine-win7", "win7"))
    win10, win7 = prefixes
    temporary = work / "temp"

    def executable(payload, contender):
        if contender == "bootstrapper":
            return payload.bootstrapper
        if contender == "packed":
            return payload.packed
        return payload.peers[contender]

    # One warm-up run of each executable: the first start of a new image maps it cold.
    for payload in payloads:
        for contender in WINE_CONTENDERS:
            run_wine(win10, executable(payload, contender), ARGUMENTS, temporary)
        run_wine(win7, payload.bootstrapper, ARGUMENTS, temporary, expect_refusal=True)

    samples = {p.label: {c: [] for c in WINE_CONTENDERS + NATIVE_CONTENDERS} for p in payloads}
    startup = {p.label: [] for p in (smallest, largest)}
    memory = {p.label: {c: [] for c in WINE_CONTENDERS} for p in (smallest, largest)}
    file_memory = {p.label: {c: [] for c in WINE_CONTENDERS} for p in (smallest, largest)}
    contenders = WINE_CONTENDERS + NATIVE_CONTENDERS
    for round_index in range(arguments.rounds):
        log("round %d of %d" % (round_index + 1, arguments.rounds))
        shift = round_index % len(contenders)
        order = contenders[shift:] + contenders[:shift]
        sizes = payloads if round_index % 2 == 0 else list(reversed(payloads))
        for payload in sizes:
            for contender in order:
                if contender in WINE_CONTENDERS:
                    sample = run_wine(win10, executable(payload, contender), ARGUMENTS,
                                      temporary, redistributable_size=payload.files[-1]
                                      .stat().st_size)
                elif contender == "mapwrite":
                    destination = temporary / "mapwrite"
                    sample = {"redist": run_native([str(mapwrite), str(destination),
                                                    *map(str, payload.files)], payload,
                                                   destination)}
                else:
                    destination = temporary / "cp"
                    sample = {"redist": run_native(["cp", *map(str, payload.files),
                                                    str(destination)], payload, destination)}
                samples[payload.label][contender].append(sample)
        # Start-up to the refusal, and memory while writing, smallest and largest alternating.
        pair = [smallest, largest] if round_index % 2 == 0 else [largest, smallest]
        for payload in pair:
            startup[payload.label].append(run_wine(win7, payload.bootstrapper, ARGUMENTS,
                                                   temporary, expect_refusal=True)["total"])
        for payload in pair:
            for contender in WINE_CONTENDERS:
                sample = run_wine(win10, executable(payload, contender), ARGUMENTS, temporary,
                                  watch_memory=True)
                memory[payload.label][contender].append(sample["memory"])
                file_memory[payload.label][contender].append(sample["file_memory"])

    results["runs"] = {label: {c: [s for s in v] for c, v in d.items()}
                       for label, d in samples.items()}
    results["startup"] = startup
    results["memory_kib"] = memory
    results["file_memory_kib"] = file_memory
    results["smallest"], results["largest"] = smallest.label, largest.label
    return results


# ----------------------------------------------------------------------------------------------
# Report


def analyse(results):
    """Per-figure summaries and per-round ratios for the targets."""
    runs = results["runs"]
    small, large = results["smallest"], results["largest"]
    rounds = results["rounds"]
    labels = [s["label"] for s in results["sizes"]]
    figures = {}
    for label in labels:
        figures[label] = {}
        for contender, values in runs[label].items():
            figures[label][contender] = {
                "redist": summary([v["redist"] for v in values]),
                "total": summary([v.get("total") for v in values]),
                "written": summary([v.get("written") for v in values]),
                "marginal": summary([v["redist"] - runs[small][contender][i]["redist"]
                                     for i, v in enumerate(values)]),
            }

    def per_round(numerator, denominator):
        return [numerator(i) / denominator(i) for i in range(rounds) if denominator(i) > 0]

    def marginal(contender, i, label=large):
        return runs[label][contender][i]["redist"] - runs[small][contender][i]["redist"]

    targets = {}
    if large != small:
        over_cp = per_round(lambda i: marginal("bootstrapper", i), lambda i: marginal("cp", i))
        targets["extraction"] = {
            "ratios": over_cp, "summary": summary(over_cp),
            "verdict": verdict(over_cp, lambda r: r <= EXTRACTION_OVER_CP),
            "over_mapwrite": summary(per_round(lambda i: marginal("bootstrapper", i),
                                               lambda i: marginal("mapwrite", i)))}
    memory = results["memory_kib"][large]["bootstrapper"]
    targets["memory"] = {"summary": summary(memory),
                         "verdict": verdict(memory, lambda kib: kib < MEMORY_LIMIT_KIB)}
    startup = per_round(lambda i: results["startup"][large][i],
                        lambda i: results["startup"][small][i])
    targets["startup"] = {"summary": summary(startup),
                          "verdict": verdict(startup, lambda r: r <= 1 + STARTUP_TOLERANCE)}
    total = lambda contender: (lambda i: runs[large][contender][i]["total"])  # noqa: E731
    peer = per_round(total("nsis"), total("bootstrapper"))
    targets["peer"] = {"summary": summary(peer),
                       "verdict": verdict(peer, lambda r: r >= PEER_DEFAULT_FACTOR)}
    nocrc = per_round(total("nsis-nocrc"), total("bootstrapper"))
    targets["peer-nocrc"] = {"summary": summary(nocrc),
                             "verdict": verdict(nocrc, lambda r: r >= PEER_NOCRC_FACTOR)}
    b = results["build"]
    pack_time = [p / c for p, c in zip(b["time"]["pack"], b["time"]["cat"]) if c > 0]
    pack_memory = [p / c for p, c in zip(b["memory_kib"]["pack"], b["memory_kib"]["cat"])
                   if c > 0]
    targets["pack"] = {"summary": summary(pack_time), "memory": summary(pack_memory),
                       "verdict": verdict(pack_time, lambda r: r <= PACK_OVER_CAT)}
    over_small = [p / s for p, s in zip(b["memory_kib"]["pack"],
                                        b["pack_smallest"]["memory_kib"]) if s > 0]
    targets["pack-memory"] = {
        "summary": summary(over_small),
        "large": summary(b["memory_kib"]["pack"]),
        "small": summary(b["pack_smallest"]["memory_kib"]),
        "verdict": verdict(over_small, lambda r: r <= 1 + PACK_MEMORY_TOLERANCE)}
    noisy = []
    for label in labels:
        for contender, figure in figures[label].items():
            for kind in ("redist", "total"):
                s = figure[kind]
                if s and s["n"] > 1 and spread(s) > NOISY_SPREAD:
                    noisy.append("%s %s %s: spread %.0f%%" %
                                 (label, contender, kind, 100 * spread(s)))
    return figures, targets, noisy


def wine_contender_table(out, rows):
    """Appends to `out` a table with a column per Wine contender; `rows` are (payload, cells)."""
    out.append("| Payload | " + " | ".join(LABELS[c] for c in WINE_CONTENDERS) + " |")
    out.append("|---" * (1 + len(WINE_CONTENDERS)) + "|")
    for label, cells in rows:
        out.append("| %s | %s |" % (label, " | ".join(cells)))
    out.append("")


def write_markdown(results, path):
    figures, targets, noisy = analyse(results)
    small, large = results["smallest"], results["largest"]
    labels = [s["label"] for s in results["sizes"]]
    sizes = {s["label"]: s["bytes"] / MIB for s in results["sizes"]}
    out = []
    out.append("# Benchmark results\n")
    out.append("%s, %d cores (`nproc`), %s run: %d round(s), median (min-max) per figure; "
               "contenders alternate within each round. Wine contenders run in a prefix with a "
               "persistent wineserver, after one warm-up run each; the page cache is warm and "
               "dirty pages are flushed before every timed run. Total time of the run: %.0f s.\n"
               % (results["date"], results["cores"], results["mode"], results["rounds"],
                  results.get("seconds", 0)))

    out.append("## Targets\n")
    out.append("| Target | Measured (median, min-max over rounds) | Verdict |")
    out.append("|---|---|---|")
    t = targets
    if "extraction" in t:
        out.append("| Extraction at most %.1f x `cp` (marginal cost of the %s payload over the "
                   "%s one) | %s x `cp`; %s x mapped write | %s |" %
                   (EXTRACTION_OVER_CP, large, small, fmt_ratio(t["extraction"]["summary"]),
                    fmt_ratio(t["extraction"]["over_mapwrite"]), t["extraction"]["verdict"]))
    m = t["memory"]["summary"]
    out.append("| Peak private memory below 16 MiB while writing the %s payload | %s | %s |" %
               (large, fmt_s({k: v / 1024 if k != "n" else v for k, v in m.items()},
                             unit="MiB", digits=1), t["memory"]["verdict"]))
    out.append("| Start-up to the Windows 7 refusal, %s within %d%% of %s | %s x | %s |" %
               (large, 100 * STARTUP_TOLERANCE, small, fmt_ratio(t["startup"]["summary"]),
                t["startup"]["verdict"]))
    out.append("| End to end at least %.0f x faster than NSIS (default CRC check), %s | NSIS "
               "takes %s x | %s |" % (PEER_DEFAULT_FACTOR, large,
                                      fmt_ratio(t["peer"]["summary"]), t["peer"]["verdict"]))
    out.append("| End to end no slower than NSIS with `CRCCheck off`, %s | NSIS takes %s x | %s |"
               % (large, fmt_ratio(t["peer-nocrc"]["summary"]), t["peer-nocrc"]["verdict"]))
    build_payload = results["build"]["payload"]
    out.append("| Build with `pack` at most %.0f x the time of `cat`, %s payload | %s x `cat`'s "
               "time; %s x `cat`'s memory | %s |" %
               (PACK_OVER_CAT, build_payload, fmt_ratio(t["pack"]["summary"]),
                fmt_ratio(t["pack"]["memory"]), t["pack"]["verdict"]))
    pm = t["pack-memory"]
    out.append("| `pack`'s peak memory independent of the payload's size (%s within %d%% of %s) "
               "| %s MiB against %s MiB: %s x | %s |" %
               (build_payload, 100 * PACK_MEMORY_TOLERANCE, results["build"]["smallest"],
                "%.1f" % (pm["large"]["median"] / 1024), "%.1f" % (pm["small"]["median"] / 1024),
                fmt_ratio(pm["summary"]), pm["verdict"]))
    out.append("")

    out.append("## Extraction: start to the redistributable's start\n")
    out.append("For the Wine contenders the time from starting `wine cmd /c` to the first byte "
               "of the redistributable stand-in's report (requirement checks, writing the eight "
               "files, starting the stand-in); for the native ones the whole copy. *Marginal* is "
               "the time over the same contender's run on the %s payload, which removes Wine's "
               "and cmd's start-up.\n" % small)
    header = "| Payload | " + " | ".join(LABELS[c] for c in WINE_CONTENDERS + NATIVE_CONTENDERS)
    out.append(header + " |")
    out.append("|---" * (1 + len(LABELS)) + "|")
    for label in labels:
        cells = [fmt_s(figures[label][c]["redist"]) for c in WINE_CONTENDERS + NATIVE_CONTENDERS]
        out.append("| %s (%.1f MiB) | %s |" % (label, sizes[label], " | ".join(cells)))
    for label in labels[1:]:
        cells = [fmt_s(figures[label][c]["marginal"])
                 for c in WINE_CONTENDERS + NATIVE_CONTENDERS]
        out.append("| marginal, %s | %s |" % (label, " | ".join(cells)))
    out.append("")

    out.append("Start to the last file written (the redistributable, written last, has its full "
               "size; polled like the report line):\n")
    wine_contender_table(out, [(label, [fmt_s(figures[label][c]["written"])
                                        for c in WINE_CONTENDERS]) for label in labels])

    out.append("## End to end: start to exit\n")
    wine_contender_table(out, [(label, [fmt_s(figures[label][c]["total"])
                                        for c in WINE_CONTENDERS]) for label in labels])

    out.append("## Start-up to the refusal (prefix set to Windows 7)\n")
    out.append("| Payload | Time to exit 1 |")
    out.append("|---|---|")
    for label in (small, large):
        out.append("| %s | %s |" % (label, fmt_s(summary(results["startup"][label]))))
    out.append("")

    out.append("## Peak private memory while running (RssAnon of the Wine process, sampled "
               "every ~0.5 ms)\n")
    rows = []
    for label in (small, large):
        cells = []
        for c in WINE_CONTENDERS:
            s = summary(results["memory_kib"][label][c])
            cells.append(fmt_s({k: v / 1024 if k != "n" else v for k, v in s.items()},
                               unit="MiB", digits=1))
        rows.append((label, cells))
    wine_contender_table(out, rows)
    out.append("File-backed resident memory at its peak (RssFile: the mapped image's pages, "
               "shared with the page cache, which the kernel can drop at any time):\n")
    wine_contender_table(out, [
        (label, ["%.1f MiB" % (statistics.median(results["file_memory_kib"][label][c]) / 1024)
                 for c in WINE_CONTENDERS]) for label in (small, large)])

    b = results["build"]
    out.append("## Build around the %s payload, from scratch\n" % b["payload"])
    out.append("Peak memory is that of the largest process (GNU time). Our build is the "
               "CMake configure and build of the repository with the payload manifest "
               "(the demo payload takes %.1f s the same way: the rest is the payload's cost); "
               "`pack` is `lumivane-payload pack` of the prebuilt stub with the same manifest, "
               "whose output passes `verify` and runs beside the CMake-built executable above."
               " `pack` on the %s payload in the same rounds: %s, %s.\n"
               % (b["demo_cmake_seconds"], b["smallest"],
                  fmt_s(summary(b["pack_smallest"]["time"]), digits=3),
                  fmt_s({k: v / 1024 if k != "n" else v
                         for k, v in summary(b["pack_smallest"]["memory_kib"]).items()},
                        unit="MiB", digits=1)))
    out.append("| Tool | Time | Peak memory | Time / `cat` | Memory / `cat` |")
    out.append("|---|---|---|---|---|")
    cat_time = summary(b["time"]["cat"])
    cat_memory = summary(b["memory_kib"]["cat"])
    names = {"cmake": "CMake build (windres + link)",
             "pack": "`pack` (prebuilt stub + manifest)",
             "makensis": "makensis (default script)", "cat": "`cat` of the payload files"}
    for key in ("cmake", "pack", "makensis", "cat"):
        ts = summary(b["time"][key])
        ms = summary(b["memory_kib"][key])
        out.append("| %s | %s | %s | %.1f | %.1f |" % (
            names[key], fmt_s(ts, digits=2),
            fmt_s({k: v / 1024 if k != "n" else v for k, v in ms.items()}, unit="MiB",
                  digits=0),
            ts["median"] / cat_time["median"], ms["median"] / cat_memory["median"]))
    out.append("")
    out.append("Per payload size (one build each):\n")
    out.append("| Payload | CMake build | `pack` | makensis | `cat` |")
    out.append("|---|---|---|---|---|")
    for label in labels:
        d = b["per_size"][label]
        out.append("| %s | %s | %s | %s | %s |" % (label, *("%.2f s, %.1f MiB" % (
            d[k]["seconds"], d[k]["memory_kib"] / 1024)
            for k in ("cmake", "pack", "makensis", "cat"))))
    out.append("")

    out.append("## Noise\n")
    if results["rounds"] < 2:
        out.append("One round: no statement about noise.")
    elif noisy:
        out.append("Figures whose spread (max-min over median) exceeds %.0f%%: %s. A target "
                   "above counts as met or missed only when every round agrees." %
                   (100 * NOISY_SPREAD, "; ".join(noisy)))
    else:
        out.append("Every figure's spread (max-min over median) is within %.0f%%; a target "
                   "counts as met or missed only when every round agrees." % (100 * NOISY_SPREAD))
    out.append("")
    out.append("![Time against payload size](chart.png)")
    text = "\n".join(out) + "\n"
    path.write_text(text, encoding="utf-8")
    return text


def write_chart(results, directory, work):
    """Time against payload size: absolute times, and the marginal cost over the smallest."""
    figures, _, _ = analyse(results)
    sizes = [(s["label"], s["bytes"] / MIB) for s in results["sizes"]]
    data = directory / "chart.dat"
    series = [("bootstrapper", "redist"), ("packed", "redist"), ("nsis", "redist"),
              ("nsis-nocrc", "redist"),
              ("mapwrite", "redist"), ("cp", "redist")]
    lines = []
    for contender, kind in series:
        lines.append("# " + contender)
        for label, mib in sizes:
            s = figures[label][contender][kind]
            m = figures[label][contender]["marginal"]
            lines.append("%.2f %.4f %.4f %.4f %.4f %.4f %.4f" % (
                mib, s["median"], s["min"], s["max"], m["median"], m["min"], m["max"]))
        lines.append("\n")
    data.write_text("\n".join(lines) + "\n")
    plots_absolute = []
    plots_marginal = []
    for index, (contender, _) in enumerate(series):
        title = LABELS[contender].replace("`", "")
        plots_absolute.append("'%s' index %d using 1:2:3:4 with yerrorlines title '%s'" %
                              (data, index, title))
        plots_marginal.append("'%s' index %d using 1:5:6:7 with yerrorlines title '%s'" %
                              (data, index, title))
    script = "\n".join([
        "set terminal pngcairo size 1400,560 font ',10'",
        "set output '%s'" % (directory / "chart.png"),
        "set multiplot layout 1,2 title 'Start to the redistributable''s start (Wine) or end of "
        "copy (native), %s, %d cores, median with min-max'" % (results["date"],
                                                                results["cores"]),
        "set key top left",
        "set grid",
        "set xlabel 'payload size (MiB)'",
        "set ylabel 'seconds'",
        "set title 'time'",
        "plot " + ", ".join(plots_absolute),
        "set title 'marginal cost over the demo payload'",
        "plot " + ", ".join(plots_marginal),
        "unset multiplot",
    ])
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    data.unlink()


if __name__ == "__main__":
    main()
