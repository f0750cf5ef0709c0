#!/usr/bin/env python3
"""Makes the resource section of a linked PE image read-only, in place.

    python3 ReadOnlyResources.py <image> [--remove-on-failure <file>]...

GNU ld keeps the flags of windres's object and links ".rsrc" as writable (IMAGE_SCN_MEM_WRITE).
Nothing ever writes to resources, and a writable section keeps Wine from mapping its pages as
plain read-only image pages. This clears the flag in the section header and writes the optional
header's CheckSum again, computed over the changed file. Only those eight header bytes change;
the same input always gives the same output, and a second run changes nothing.

On any failure it removes <image> and every --remove-on-failure file, so that no executable that
looks finished is left behind, and exits with 1.
"""

import argparse
import os
import struct
import sys

IMAGE_SCN_MEM_WRITE = 0x80000000
PE32_MAGIC, PE32_PLUS_MAGIC = 0x010B, 0x020B
SECURITY_DIRECTORY = 4
CHUNK = 1 << 22  # even: every chunk starts at an even offset of the file


class ImageError(Exception):
    pass


def layout(header):
    """(offset of CheckSum, offset of .rsrc's Characteristics, Characteristics) in <header>."""
    if header[:2] != b"MZ" or len(header) < 0x40:
        raise ImageError("no MZ header")
    (pe_offset,) = struct.unpack_from("<I", header, 0x3C)
    if header[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ImageError("no PE signature")
    coff = pe_offset + 4
    _, section_count, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", header, coff)
    optional = coff + 20
    (magic,) = struct.unpack_from("<H", header, optional)
    if magic not in (PE32_MAGIC, PE32_PLUS_MAGIC):
        raise ImageError("unknown optional header magic 0x%04x" % magic)
    directories = optional + (96 if magic == PE32_MAGIC else 112)
    (directory_count,) = struct.unpack_from("<I", header, directories - 4)
    if directory_count > SECURITY_DIRECTORY:
        _, certificate_size = struct.unpack_from("<II", header, directories + 8 * SECURITY_DIRECTORY)
        if certificate_size != 0:
            # A signature covers the headers: changing them now would break it.
            raise ImageError("the image is already signed")
    table = optional + optional_size
    if table + 40 * section_count > len(header):
        raise ImageError("the section table runs past the headers")
    for index in range(section_count):
        entry = table + 40 * index
        if header[entry:entry + 8].rstrip(b"\0") == b".rsrc":
            (characteristics,) = struct.unpack_from("<I", header, entry + 36)
            return optional + 64, entry + 36, characteristics
    raise ImageError("no .rsrc section")


def checksum(stream, header, size):
    """The PE checksum of a file of <size> bytes that starts with <header> (its CheckSum field
    zero) and goes on with <stream>'s bytes from len(header): the 16-bit words summed with
    end-around carry, plus the file length. 2**16 is 1 modulo 0xFFFF, so the words' sum modulo
    0xFFFF is the little-endian number of any even-length piece modulo 0xFFFF, which Python
    computes far faster than it adds up the words one by one."""
    remainder = int.from_bytes(header, "little") % 0xFFFF
    nonzero = any(header)
    stream.seek(len(header))
    while True:
        chunk = stream.read(CHUNK)
        if not chunk:
            break
        value = int.from_bytes(chunk, "little")
        remainder = (remainder + value % 0xFFFF) % 0xFFFF
        nonzero = nonzero or value != 0
    # End-around carry gives 0xFFFF, not 0, for a non-zero sum that is a multiple of 0xFFFF.
    folded = remainder if remainder != 0 or not nonzero else 0xFFFF
    return (folded + size) & 0xFFFFFFFF


def make_read_only(path):
    with open(path, "r+b") as stream:
        size = os.fstat(stream.fileno()).st_size
        header = bytearray(stream.read(min(size, 0x10000) & ~1))
        checksum_offset, characteristics_offset, characteristics = layout(header)
        struct.pack_into("<I", header, characteristics_offset,
                         characteristics & ~IMAGE_SCN_MEM_WRITE)
        struct.pack_into("<I", header, checksum_offset, 0)
        struct.pack_into("<I", header, checksum_offset, checksum(stream, header, size))
        stream.seek(0)
        stream.write(header[:max(checksum_offset, characteristics_offset) + 4])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("image")
    parser.add_argument("--remove-on-failure", action="append", default=[], metavar="FILE")
    arguments = parser.parse_args()
    try:
        make_read_only(arguments.image)
    except (OSError, ImageError, struct.error) as error:
        for path in [arguments.image] + arguments.remove_on_failure:
            try:
                os.remove(path)
            except OSError:
                pass
        print("Making the resource section of %s read-only failed: %s" % (arguments.image, error),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
