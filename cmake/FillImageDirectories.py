#!/usr/bin/env python3
"""Finishes a 32-bit image linked by GNU ld: points its load-configuration and delay-import
directories at the structures the link placed, and recomputes the PE checksum.

    FillImageDirectories.py --image <linked .exe> --map <the link's map file>

GNU ld (2.40) leaves both data directories empty. It does not fill the load-configuration
directory from the `_load_config_used` symbol (bootstrap/startup/LoadConfiguration.cpp), and it
knows nothing of the delay-import descriptors in dlltool's delay-import libraries
(cmake/DelayImports.cmake). The loader needs the first for DependentLoadFlags; the second lets
tools, and the checks in tests/pe, see which libraries are delay-loaded. Both addresses come from
the map file, since the image is stripped.

Refuses (and then removes the image, so that no finished-looking file stays behind) an image
whose structures are not where this expects them, and one that imports a delay-loaded library
statically as well: a function missing from cmake/imports/<library>.def is linked from the
ordinary import library, and the library would be loaded at start after all.
"""

import argparse
import os
import re
import struct
import sys
import mmap

LOAD_CONFIG_DIRECTORY = 10
DELAY_IMPORT_DIRECTORY = 13
IMPORT_DIRECTORY = 1
DELAY_DESCRIPTOR_SIZE = 32
PE32_MAGIC = 0x010B
# The 32-bit structure up to SEHandlerCount; anything shorter holds no DependentLoadFlags.
LOAD_CONFIG_MINIMUM_SIZE = 0x48

# "                0x0040a0c0                _load_config_used": the map prints a symbol's
# address and its name without the leading underscore that i386 adds to C names.
MAP_SYMBOL = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+(\S+)\s*$")


class ImageError(Exception):
    pass


class Image:
    def __init__(self, data):
        self.data = data
        if self.data[:2] != b"MZ":
            raise ImageError("no MZ header")
        (pe_offset,) = struct.unpack_from("<I", self.data, 0x3C)
        if self.data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ImageError("no PE signature")
        coff = pe_offset + 4
        (section_count,) = struct.unpack_from("<H", self.data, coff + 2)
        (optional_size,) = struct.unpack_from("<H", self.data, coff + 16)
        optional = coff + 20
        (magic,) = struct.unpack_from("<H", self.data, optional)
        if magic != PE32_MAGIC:
            raise ImageError("not a PE32 image")
        (self.image_base,) = struct.unpack_from("<I", self.data, optional + 28)
        self.checksum_offset = optional + 64
        (directory_count,) = struct.unpack_from("<I", self.data, optional + 92)
        if directory_count <= DELAY_IMPORT_DIRECTORY:
            raise ImageError("only %d data directories" % directory_count)
        self.directory_offset = optional + 96
        self.sections = []
        for index in range(section_count):
            entry = optional + optional_size + 40 * index
            virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", self.data, entry + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset, raw_size))

    def offset(self, rva, size):
        for address, extent, raw_offset, raw_size in self.sections:
            if address <= rva and rva + size <= address + min(extent, raw_size):
                return raw_offset + rva - address
        raise ImageError("RVA 0x%x (+0x%x) lies in no section's file data" % (rva, size))

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva, 4))[0]

    def c_string(self, rva):
        start = self.offset(rva, 1)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise ImageError("the name at RVA 0x%x runs past the end of the file" % rva)
        return bytes(self.data[start:end]).decode("ascii", "replace")

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directory_offset + 8 * index)

    def set_directory(self, index, rva, size):
        struct.pack_into("<II", self.data, self.directory_offset + 8 * index, rva, size)

    def static_imports(self):
        """{dll name: [function names]} of the import table."""
        rva, _ = self.directory(IMPORT_DIRECTORY)
        imports = {}
        while rva:
            lookup, _, _, name, thunks = struct.unpack_from("<5I", self.data,
                                                            self.offset(rva, 20))
            if name == 0:
                break
            functions = []
            entry = lookup or thunks
            while self.u32(entry):
                value = self.u32(entry)
                functions.append("#%d" % (value & 0xFFFF) if value & 0x80000000
                                 else self.c_string(value + 2))
                entry += 4
            imports[self.c_string(name)] = functions
            rva += 20
        return imports

    def update_checksum(self):
        struct.pack_into("<I", self.data, self.checksum_offset, 0)
        struct.pack_into("<I", self.data, self.checksum_offset, pe_checksum(self.data))


def pe_checksum(data, chunk=1 << 20):
    """The checksum of the PE optional header over `data`, whose checksum field must be zero: the
    16-bit little-endian words added with end-around carry, plus the length. Since 0x10000 is 1
    modulo 0xFFFF, a chunk that starts at an even offset, read as one number, is congruent to the
    sum of its words, which keeps this fast for a payload of hundreds of megabytes; the sum of an
    image is never 0, so the folded sum is the residue in 1..0xFFFF."""
    total = 0
    for start in range(0, len(data), chunk):
        total += int.from_bytes(data[start:start + chunk], "little") % 0xFFFF
    return (total - 1) % 0xFFFF + 1 + len(data)


def map_symbols(map_text):
    """{name: address} of the symbols the map lists, leading underscores dropped."""
    symbols = {}
    for line in map_text.splitlines():
        match = MAP_SYMBOL.match(line)
        if match:
            symbols[match.group(2).lstrip("_")] = int(match.group(1), 16)
    return symbols


def fill_directories(image, symbols):
    if "load_config_used" not in symbols:
        raise ImageError("the map names no _load_config_used")
    load_config = symbols["load_config_used"] - image.image_base
    size = image.u32(load_config)
    if size < LOAD_CONFIG_MINIMUM_SIZE:
        raise ImageError("_load_config_used says it is 0x%x bytes long" % size)
    image.offset(load_config, size)
    image.set_directory(LOAD_CONFIG_DIRECTORY, load_config, size)

    descriptors = sorted(address - image.image_base for name, address in symbols.items()
                         if name.startswith("DELAY_IMPORT_DESCRIPTOR_"))
    if not descriptors:
        raise ImageError("the map names no delay-import descriptor")
    first = descriptors[0]
    if descriptors != list(range(first, first + DELAY_DESCRIPTOR_SIZE * len(descriptors),
                                 DELAY_DESCRIPTOR_SIZE)):
        raise ImageError("the delay-import descriptors do not lie side by side: %s"
                         % ", ".join("0x%x" % rva for rva in descriptors))
    # The zero descriptor that ends the table comes from cmake/imports/DelayImportTerminator.cpp.
    end = first + DELAY_DESCRIPTOR_SIZE * len(descriptors)
    terminator = image.offset(end, DELAY_DESCRIPTOR_SIZE)
    if any(image.data[terminator:terminator + DELAY_DESCRIPTOR_SIZE]):
        raise ImageError("no zero descriptor follows the delay-import descriptors")
    delay_loaded = set()
    for rva in descriptors:
        # Attributes 1: the descriptor holds RVAs (dlltool writes no other kind).
        if image.u32(rva) != 1:
            raise ImageError("the delay-import descriptor at RVA 0x%x does not hold RVAs" % rva)
        delay_loaded.add(image.c_string(image.u32(rva + 4)).lower())
    image.set_directory(DELAY_IMPORT_DIRECTORY, first, end + DELAY_DESCRIPTOR_SIZE - first)

    for dll, functions in image.static_imports().items():
        if dll.lower() in delay_loaded:
            raise ImageError(
                "%s is delay-loaded, but the image also imports %s from it at start: list them "
                "in cmake/imports/%s.def" % (dll, ", ".join(functions),
                                             os.path.splitext(dll.lower())[0]))
    image.update_checksum()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--image", required=True)
    parser.add_argument("--map", required=True)
    arguments = parser.parse_args()
    try:
        with open(arguments.map, encoding="utf-8", errors="replace") as stream:
            symbols = map_symbols(stream.read())
        # Edited in place: only header fields change, and the payload need not be copied.
        with open(arguments.image, "r+b") as stream, mmap.mmap(stream.fileno(), 0) as data:
            fill_directories(Image(data), symbols)
            data.flush()
    except (ImageError, OSError, struct.error, ValueError) as error:
        if os.path.exists(arguments.image):
            os.unlink(arguments.image)
        print("%s: %s (the image is removed)" % (arguments.image, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
