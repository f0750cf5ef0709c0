"""Builds bootstrappers the way a release engineer does (`cmake -S -B`, `cmake --build`), from a
copy of the sources at a place of the test's choosing, and reads the parts of a PE image the
release tests look at."""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "pe"))
import small_images  # noqa: E402
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from parallel_level import build_jobs  # noqa: E402
import payload_rows  # noqa: E402

SOURCE_DIR = Path(os.environ.get("BOOTSTRAP_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CMAKE = os.environ.get("BOOTSTRAP_CMAKE", "cmake")
WORK_ROOT = Path(os.environ.get("BOOTSTRAP_TEST_WORK_DIR", tempfile.gettempdir()))
SMALL_MANIFEST = Path("tests/release/payload.manifest")
# Its rows: the installer's program, the libraries, the archive and the redistributable.
SMALL_ROWS = payload_rows.file_names(
    "Release Setup.exe", ["ReleaseCore.dll", "ReleaseImage.dll", "ReleaseWidgets.dll",
                          "ReleaseTelemetry.dll", "ReleaseToolkit.dll"],
    "ReleaseResources.zip", "vc_redist_release.exe")

# What a bootstrapper build needs of the repository, the payload tool that packs the stub
# included; the rest (tests, demo, other tools) stays out. The small manifest is written into
# the copy, with its files beside it (small_payload).
SOURCE_PARTS = ["CMakeLists.txt", "bootstrap", "cmake", "payload"]
# When as_another_checkout() dates its files (2017-07-14).
OTHER_CHECKOUT_TIME = 1500000000
# Settings of the environment that would change what the build does.
BUILD_ENVIRONMENT_NAMES = ["SOURCE_DATE_EPOCH", "BOOTSTRAP_SIGNING_PASSWORD", "BOOTSTRAP_SIGNING_PIN",
                           "MAKEFLAGS"]


def work_folder(name):
    return Path(tempfile.mkdtemp(prefix=name + "-", dir=WORK_ROOT))


def small_payload(folder):
    """Writes SMALL_MANIFEST into `folder` and the files it names beside it, in payload/: images
    of headers alone and a small archive, the same bytes every time."""
    folder.mkdir(parents=True, exist_ok=True)
    lines = ["# A small payload for the release tests (builds that must give the same bytes "
             "twice), written with its files by release_build.small_payload."]
    lines += ["%s=payload/%s" % (row, name) for row, name in SMALL_ROWS]
    (folder / SMALL_MANIFEST.name).write_text("\n".join(lines) + "\n", encoding="utf-8")
    for row, name in SMALL_ROWS:
        target = folder / "payload" / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(small_images.payload_file(
            row, target.name, tail=("%s of the release tests\n" % row).encode("ascii")))


def copy_sources(destination):
    """Copies the parts of the repository a bootstrapper build reads to `destination`, and
    writes the small manifest's payload beside it."""
    for part in SOURCE_PARTS:
        source = SOURCE_DIR / part
        target = destination / part
        target.parent.mkdir(parents=True, exist_ok=True)
        if source.is_dir():
            shutil.copytree(source, target)
        else:
            shutil.copy2(source, target)
    small_payload((destination / SMALL_MANIFEST).parent)
    return destination


def as_another_checkout(folder):
    """Makes the files under `folder` look like a checkout of someone whose umask is 077, made
    at another time: files 0600, folders 0700, all dated years before today."""
    for path in [folder, *folder.rglob("*")]:
        path.chmod(0o700 if path.is_dir() else 0o600)
        os.utime(path, (OTHER_CHECKOUT_TIME, OTHER_CHECKOUT_TIME))
    return folder


def umask_077():
    """For subprocess's preexec_fn: the umask of the one who made as_another_checkout()'s."""
    os.umask(0o077)


def build_environment(**settings):
    env = {name: value for name, value in os.environ.items()
           if name not in BUILD_ENVIRONMENT_NAMES}
    env.update(settings)
    return env


def configure_and_build(source, build, options=(), env=None, check=True, preexec_fn=None):
    """Configures and builds (each step run after `preexec_fn`, when given); returns (configure,
    build) CompletedProcess with text output."""
    env = env if env is not None else build_environment()
    configure = subprocess.run(
        [CMAKE, "-S", str(source), "-B", str(build), "-DBUILD_TESTING=OFF", *options],
        env=env, capture_output=True, text=True, preexec_fn=preexec_fn)
    if check and configure.returncode != 0:
        raise AssertionError("configure failed:\n" + configure.stdout + configure.stderr)
    built = subprocess.run([CMAKE, "--build", str(build), "-j", str(build_jobs())],
                           env=env, capture_output=True, text=True, preexec_fn=preexec_fn)
    if check and built.returncode != 0:
        raise AssertionError("build failed:\n" + built.stdout + built.stderr)
    return configure, built


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Headers:
    """The few header fields of a PE32 image that the release tests check."""

    def __init__(self, data):
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        assert data[pe_offset:pe_offset + 4] == b"PE\0\0", "no PE signature"
        coff = pe_offset + 4
        section_count, = struct.unpack_from("<H", data, coff + 2)
        optional_size, = struct.unpack_from("<H", data, coff + 16)
        optional = coff + 20
        self.time_stamp_offset = coff + 4
        (self.time_stamp,) = struct.unpack_from("<I", data, self.time_stamp_offset)
        self.checksum_offset = optional + 64
        self.certificate_entry_offset = optional + 96 + 8 * 4
        self.certificate_table = struct.unpack_from("<II", data, self.certificate_entry_offset)
        table = optional + optional_size
        self.sections_end = 0
        for index in range(section_count):
            raw_size, raw_offset = struct.unpack_from("<II", data, table + 40 * index + 16)
            self.sections_end = max(self.sections_end, raw_offset + raw_size)
