"""What the benchmark compares: the payloads, and each contender built around them.

A payload is the demo payload, or the demo payload whose archive is grown to a generated,
incompressible ZIP. Around each payload the benchmark builds

  bootstrapper  our CMake configure and build of the repository with the payload manifest: the
                executable the build makes
  packed        `lumivane-payload pack` of the prebuilt stub with the same manifest; a contender
                of its own only while its output differs from the build's (once the build packs,
                both are the same file and `pack` is timed as a build step only)
  nsis          the NSIS peer with its default CRC check, and `nsis-nocrc` with `CRCCheck off`

and times `cat` of the payload files as the limit of any build. The native contenders (`cp`,
`bench_mapwrite`) need nothing built per payload. The inspection steps (`list`, `verify` and
`openssl dgst -sha256` of the same files) run on the executable the build makes.
"""

import collections
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
import payload_rows  # noqa: E402

MIB = 1 << 20
# The payload rows in the order the bootstrapper writes them, with the demo's file names.
_DEMO_NAMES = payload_rows.demo_file_names()
ROWS = [(row.data, _DEMO_NAMES[row.data]) for row in payload_rows.rows()]
INSTALLER = _DEMO_NAMES[payload_rows.installer().data]
ARCHIVE = _DEMO_NAMES[payload_rows.archive().data]
REDISTRIBUTABLE = _DEMO_NAMES[payload_rows.redistributable().data]

# name: the key in results.json; kind: "wine" (a Windows executable built per payload) or
# "native" (a Linux command on the payload files).
Contender = collections.namedtuple("Contender", "name label kind")

BOOTSTRAPPER = Contender("bootstrapper", "bootstrapper, as the build makes it (Wine)", "wine")
PACKED = Contender("packed", "bootstrapper from `pack` of the stub (Wine)", "wine")
PEERS = [Contender("nsis", "NSIS, default CRC check (Wine)", "wine"),
         Contender("nsis-nocrc", "NSIS, CRCCheck off (Wine)", "wine")]
NATIVES = [Contender("mapwrite", "mapped write, one write() per file (native)", "native"),
           Contender("cp", "cp (native)", "native")]


def log(*parts):
    print("[bench]", *parts, flush=True)


def fail(text, output=b""):
    """Stops the benchmark: a contender did not do its job."""
    if output:
        sys.stdout.write(output.decode("utf-8", "replace")[-4000:])
    raise SystemExit("bench: " + text)


# ----------------------------------------------------------------------------------------------
# Payloads


class Payload:
    """One payload: its files in row order, its manifest, and the executables built around it
    by contender name."""

    def __init__(self, label, directory):
        self.label = label
        self.directory = directory
        self.files = [directory / name for _, name in ROWS]
        self.manifest = directory.parent / (directory.name + ".manifest")
        self.executables = {}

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
    MiB, with its manifest beside its folder."""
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
    """Runs `command` under /usr/bin/time -v; returns (seconds, peak KiB). Stops the benchmark
    when the command fails."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        os.sync()
        start = time.monotonic()
        result = subprocess.run(["/usr/bin/time", "-v", "-o", report.name, *command], cwd=cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seconds = time.monotonic() - start
        if result.returncode != 0:
            fail("failed: " + " ".join(map(str, command)), result.stdout)
        peak = 0
        for line in Path(report.name).read_text().splitlines():
            if "Maximum resident set size" in line:
                peak = int(line.rsplit(":", 1)[1])
    return seconds, peak


def build_bootstrapper(payload, source_dir, work_dir):
    """Configures and builds the repository around `payload` from scratch, as a release
    engineer would; the executable the build makes becomes the payload's bootstrapper."""
    build = work_dir / ("build-" + payload.directory.name)
    shutil.rmtree(build, ignore_errors=True)
    script = ('"$0" -S "$1" -B "$2" -DBUILD_TESTING=OFF -DBOOTSTRAP_PAYLOAD_MANIFEST="$3" '
              '>/dev/null && "$0" --build "$2" --target bootstrapper --parallel "$4" >/dev/null')
    measured = timed_build(["bash", "-c", script, shutil.which("cmake"), str(source_dir),
                            str(build), str(payload.manifest), str(os.cpu_count())])
    executable = build / "TesqarLumivaneSetup.exe"
    if not executable.is_file():
        fail("the build left no " + str(executable))
    payload.executables[BOOTSTRAPPER.name] = executable
    return measured


def pack_payload(payload, tool, stub, work_dir, check=False):
    """`pack` alone: the payload tool around the prebuilt stub, no compiler, no resource
    compiler. With `check`, the output must also pass `verify` against the same manifest (not
    timed)."""
    output = work_dir / ("packed-%s" % payload.directory.name) / "TesqarLumivaneSetup.exe"
    shutil.rmtree(output.parent, ignore_errors=True)
    output.parent.mkdir(parents=True)
    measured = timed_build([str(tool), "pack", str(stub), str(payload.manifest), str(output),
                            "--quiet"])
    if check:
        result = subprocess.run([str(tool), "verify", str(output), str(payload.manifest)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            fail("the packed %s does not pass verify" % output, result.stdout)
    payload.executables[PACKED.name] = output
    return measured


def peer_script(payload, output, crc_check):
    """An NSIS installer that does the bootstrapper's job on the same files: writes the payload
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
              '  ExecWait \'"$TEMP\\%s" $R0\'' % INSTALLER]
    lines += ['  Delete "$TEMP\\%s"' % name for _, name in ROWS]
    lines += ["SectionEnd", ""]
    return "\n".join(lines)


def build_peer(payload, work_dir, crc_check):
    """makensis of the peer's script; returns (seconds, peak KiB)."""
    name = "nsis" if crc_check else "nsis-nocrc"
    output = work_dir / ("%s-%s.exe" % (name, payload.directory.name))
    script = work_dir / ("%s-%s.nsi" % (name, payload.directory.name))
    script.write_text(peer_script(payload, output, crc_check), encoding="utf-8")
    output.unlink(missing_ok=True)
    measured = timed_build(["makensis", "-V1", str(script)])
    payload.executables[name] = output
    return measured


def cat_payload(payload, work_dir):
    """The limit of any build: the payload files concatenated into one file."""
    output = work_dir / "cat-output"
    measured = timed_build(["bash", "-c", 'cat "${@:2}" > "$1"', "cat", str(output),
                            *map(str, payload.files)])
    output.unlink()
    return measured


# What a release engineer runs to look inside a setup: the payload tool's `list` (SHA-256 of
# the stored files) and `verify` (layout, checksum, every file compared with its source) of the
# executable, against `openssl dgst -sha256` over the same payload files.
INSPECTION_STEPS = ["list", "verify", "openssl"]


def inspect_payload(key, payload, tool, executable):
    """One inspection step on `payload`, timed like a build step: (seconds, peak KiB)."""
    if key == "list":
        return timed_build([str(tool), "list", str(executable)])
    if key == "verify":
        return timed_build([str(tool), "verify", str(executable), str(payload.manifest),
                            "--quiet"])
    return timed_build(["openssl", "dgst", "-sha256", *map(str, payload.files)])


def wine_contenders(payloads):
    """The Windows executables to run, in order: the executable the build makes, the output of
    `pack` only where it differs from that file for some payload, then the peers."""
    contenders = [BOOTSTRAPPER]
    if any(not filecmp.cmp(p.executables[BOOTSTRAPPER.name], p.executables[PACKED.name],
                           shallow=False) for p in payloads):
        contenders.append(PACKED)
    return contenders + PEERS
