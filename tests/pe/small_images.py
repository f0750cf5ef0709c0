"""Small payload files of the kinds the payload rows need, for the tests' own payloads: Windows
images of headers alone (an x64 or 32-bit program, an x64 DLL) and ZIP archives, made with the
standard library, the same bytes on every run.

An image of headers alone has no section: what `pack`, `verify` and the build's manifest check
look at is there (MZ and PE headers, the COFF flags, the machine, the optional header), and
nothing that would run. `unstartable=True` gives it a SizeOfImage of 0, which the loader
refuses: Windows (and Wine) cannot start it at all.
"""

import io
import os
import random
import struct
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import payload_rows  # noqa: E402

MACHINE_AMD64 = 0x8664
MACHINE_I386 = 0x014C
IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
IMAGE_FILE_32BIT_MACHINE = 0x0100
IMAGE_FILE_DLL = 0x2000
PE_OFFSET = 0x40


def image(x64=True, dll=False, size=None, unstartable=False, tail=b"", executable=True):
    """An image of headers alone, then `tail`, then zeros up to `size` bytes when given;
    `executable=False` clears the COFF flag that marks an image (an object file lacks it)."""
    optional_size = 0xF0 if x64 else 0xE0
    data = bytearray(PE_OFFSET + 24 + optional_size)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, PE_OFFSET)
    data[PE_OFFSET:PE_OFFSET + 4] = b"PE\0\0"
    characteristics = (IMAGE_FILE_EXECUTABLE_IMAGE if executable else 0) | (
        IMAGE_FILE_LARGE_ADDRESS_AWARE if x64 else IMAGE_FILE_32BIT_MACHINE)
    if dll:
        characteristics |= IMAGE_FILE_DLL
    struct.pack_into("<HHIIIHH", data, PE_OFFSET + 4, MACHINE_AMD64 if x64 else MACHINE_I386,
                     0, 0, 0, 0, optional_size, characteristics)
    optional = PE_OFFSET + 24
    struct.pack_into("<H", data, optional, 0x20B if x64 else 0x10B)
    if x64:
        struct.pack_into("<Q", data, optional + 24, 0x140000000)
    else:
        struct.pack_into("<I", data, optional + 28, 0x400000)
    struct.pack_into("<II", data, optional + 32, 0x1000, 0x200)  # section, file alignment
    struct.pack_into("<H", data, optional + 48, 6)               # subsystem version 6.0
    struct.pack_into("<II", data, optional + 56, 0 if unstartable else 0x1000, 0x200)
    struct.pack_into("<H", data, optional + 68, 2)               # the Windows GUI
    struct.pack_into("<I", data, optional + (108 if x64 else 92), 16)
    data += tail
    if size is not None:
        if size < len(data):
            raise ValueError("an image of headers alone has at least %d bytes" % len(data))
        data += bytes(size - len(data))
    return bytes(data)


def program(x64=True, **options):
    return image(x64=x64, dll=False, **options)


def library(**options):
    return image(x64=True, dll=True, **options)


def archive(entries=None):
    """A ZIP archive holding `entries` (name -> bytes), stored, dated 1980-01-01."""
    stream = io.BytesIO()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_STORED) as result:
        for name, content in (entries or {}).items():
            info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            result.writestr(info, content)
    return stream.getvalue()


def payload_file(row, name, size=None, seed=None, tail=b""):
    """The file `name` of payload row `row` can be: an x64 program for the installer's main
    program, a 32-bit program for another ".exe", a DLL for ".dll", an archive for ".zip" (that
    holds `tail`); an image ends in `tail`. Of `size` bytes when given: the archive's content, or
    an image's bytes after its headers, filled up, pseudo-random from `seed` when given."""
    lower = name.lower()
    filler = random.Random(seed).randbytes if seed is not None else bytes
    if lower.endswith(".zip"):
        entry = "data.bin"
        content = tail
        if size is not None:
            content += filler(max(0, size - 98 - 2 * len(entry) - len(tail)))
        return archive({entry: content})
    if lower.endswith(".dll"):
        made = library(tail=tail)
    else:
        made = program(x64=row == payload_rows.installer().data, tail=tail)
    if size is not None:
        made += filler(max(0, size - len(made)))
    return made
