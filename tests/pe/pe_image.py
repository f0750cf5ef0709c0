"""A small reader of 32-bit PE images: headers, sections, imports, delay imports, the load
configuration, the checksum and the resource directory.

Only what the checks of the bootstrapper need, with the standard library alone.
"""

import collections
import struct

IMAGE_FILE_MACHINE_I386 = 0x014C
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
PE32_MAGIC = 0x010B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
IMPORT_DIRECTORY = 1
RESOURCE_DIRECTORY = 2
LOAD_CONFIG_DIRECTORY = 10
DELAY_IMPORT_DIRECTORY = 13
DELAY_DESCRIPTOR_SIZE = 32
# Offset of DependentLoadFlags in IMAGE_LOAD_CONFIG_DIRECTORY32.
DEPENDENT_LOAD_FLAGS_OFFSET = 0x36
IMAGE_SCN_CNT_CODE = 0x00000020
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_READ = 0x40000000
IMAGE_SCN_MEM_WRITE = 0x80000000

# One entry of the section table; size is the larger of the virtual and the raw size.
Section = collections.namedtuple(
    "Section", "name virtual_address size raw_offset raw_size characteristics")


class PeError(Exception):
    pass


class Resource:
    """One data entry of the resource directory."""

    def __init__(self, data, code_page, rva):
        self.data = data
        self.code_page = code_page
        self.rva = rva


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = pe_offset + 4
        (self.machine, section_count, self.timestamp, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        (self.magic,) = struct.unpack_from("<H", data, optional)
        if self.magic != PE32_MAGIC:
            raise PeError("not a PE32 image (optional header magic 0x%04x)" % self.magic)
        (self.section_alignment, self.file_alignment) = struct.unpack_from("<II", data, optional + 32)
        (self.checksum,) = struct.unpack_from("<I", data, optional + 64)
        self.checksum_offset = optional + 64
        (self.subsystem, self.dll_characteristics) = struct.unpack_from("<HH", data, optional + 68)
        (directory_count,) = struct.unpack_from("<I", data, optional + 92)
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * index)
                            for index in range(directory_count)]
        self.sections = []
        table = optional + optional_size
        for index in range(section_count):
            entry = table + 40 * index
            name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", data, entry + 8)
            (characteristics,) = struct.unpack_from("<I", data, entry + 36)
            self.sections.append(Section(name, virtual_address, max(virtual_size, raw_size),
                                         raw_offset, raw_size, characteristics))

    def section_of(self, rva):
        """The section whose addresses hold <rva>, or None."""
        for section in self.sections:
            if section.virtual_address <= rva < section.virtual_address + section.size:
                return section
        return None

    def offset_of(self, rva):
        section = self.section_of(rva)
        if section is None:
            raise PeError("RVA 0x%x lies in no section" % rva)
        delta = rva - section.virtual_address
        if delta >= section.raw_size:
            raise PeError("RVA 0x%x lies outside the section's file data" % rva)
        return section.raw_offset + delta

    def read(self, rva, size):
        offset = self.offset_of(rva)
        if offset + size > len(self.data):
            raise PeError("data at RVA 0x%x runs past the end of the file" % rva)
        return self.data[offset:offset + size]

    def c_string(self, rva):
        offset = self.offset_of(rva)
        return self.data[offset:self.data.index(b"\0", offset)].decode("ascii")

    def imported_dlls(self):
        rva, size = self.directories[IMPORT_DIRECTORY]
        names = []
        if rva == 0:
            return names
        offset = self.offset_of(rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, offset)
            if descriptor == (0, 0, 0, 0, 0):
                return names
            names.append(self.c_string(descriptor[3]))
            offset += 20

    def imported_functions(self):
        """[(library, function)] of the import table, in its order; a function imported by
        ordinal is the number."""
        rva, _ = self.directories[IMPORT_DIRECTORY]
        functions = []
        if rva == 0:
            return functions
        offset = self.offset_of(rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, offset)
            if descriptor == (0, 0, 0, 0, 0):
                return functions
            library = self.c_string(descriptor[3])
            # The lookup table, or the address table where the linker left no lookup table.
            table = descriptor[0] or descriptor[4]
            functions += [(library, name) for name in self.thunk_names(table)]
            offset += 20

    def delay_imported_functions(self):
        """[(library, function)] of the delay-import directory, read from each descriptor's name
        table."""
        functions = []
        for at, descriptor in self.delay_descriptors():
            library = self.c_string(descriptor[1])
            functions += [(library, name) for name in self.thunk_names(descriptor[4])]
        return functions

    def thunk_names(self, rva):
        """The function names of a 32-bit lookup table at <rva>, up to its zero entry; an
        ordinal is given as its number."""
        names = []
        while True:
            (entry,) = struct.unpack("<I", self.read(rva, 4))
            if entry == 0:
                return names
            names.append(entry & 0xFFFF if entry & 0x80000000 else self.c_string(entry + 2))
            rva += 4

    def delay_descriptors(self):
        """[(RVA, descriptor)] of the delay-import directory, read up to the zero descriptor
        that must end it within the directory's size."""
        rva, size = self.directories[DELAY_IMPORT_DIRECTORY]
        descriptors = []
        if rva == 0:
            return descriptors
        for at in range(rva, rva + size - DELAY_DESCRIPTOR_SIZE + 1, DELAY_DESCRIPTOR_SIZE):
            descriptor = struct.unpack("<8I", self.read(at, DELAY_DESCRIPTOR_SIZE))
            if descriptor == (0,) * 8:
                return descriptors
            if not descriptor[0] & 1:
                raise PeError("delay-import descriptor at RVA 0x%x holds addresses, not RVAs" % at)
            descriptors.append((at, descriptor))
        raise PeError("the delay-import directory ends without a zero descriptor")

    def delay_imported_dlls(self):
        """The library names of the delay-import directory."""
        return [self.c_string(descriptor[1]) for _, descriptor in self.delay_descriptors()]

    def load_config(self):
        """(directory size, the structure's Size field, DependentLoadFlags), or None when the
        load-configuration directory is empty."""
        rva, size = self.directories[LOAD_CONFIG_DIRECTORY]
        if rva == 0:
            return None
        (structure_size,) = struct.unpack("<I", self.read(rva, 4))
        (flags,) = struct.unpack("<H", self.read(rva + DEPENDENT_LOAD_FLAGS_OFFSET, 2))
        return size, structure_size, flags

    def computed_checksum(self, chunk=1 << 20):
        """The checksum the header should hold: the file's 16-bit little-endian words added with
        end-around carry, the checksum field counted as zero, plus the file's length. Since
        0x10000 is 1 modulo 0xFFFF, a chunk that starts at an even offset, read as one number, is
        congruent to the sum of its words; a PE file's sum is never 0, so the folded sum is the
        residue in 1..0xFFFF."""
        total = -(self.checksum & 0xFFFF) - (self.checksum >> 16)
        for start in range(0, len(self.data), chunk):
            total += int.from_bytes(self.data[start:start + chunk], "little") % 0xFFFF
        return (total - 1) % 0xFFFF + 1 + len(self.data)

    def resources(self):
        """{type: {name: {language: Resource}}}; string keys for named entries, ints for IDs."""
        rva, size = self.directories[RESOURCE_DIRECTORY]
        if rva == 0:
            return {}
        base = self.offset_of(rva)

        def key(name_field):
            if name_field & 0x80000000:
                at = base + (name_field & 0x7FFFFFFF)
                (length,) = struct.unpack_from("<H", self.data, at)
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return name_field

        def directory(offset, depth):
            named, numbered = struct.unpack_from("<HH", self.data, base + offset + 12)
            result = {}
            for index in range(named + numbered):
                name_field, target = struct.unpack_from("<II", self.data,
                                                        base + offset + 16 + 8 * index)
                entry_key = key(name_field)
                if entry_key in result:
                    raise PeError("resource directory lists %r twice" % (entry_key,))
                if target & 0x80000000:
                    if depth == 2:
                        raise PeError("resource directory deeper than three levels")
                    result[entry_key] = directory(target & 0x7FFFFFFF, depth + 1)
                else:
                    if depth != 2:
                        raise PeError("resource data entry above the language level")
                    data_rva, data_size, code_page, _ = struct.unpack_from(
                        "<IIII", self.data, base + target)
                    result[entry_key] = Resource(self.read(data_rva, data_size), code_page,
                                                 data_rva)
            return result

        return directory(0, 0)


def parse_version_node(data, offset=0):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, is_text, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    at = offset + 6
    key_end = at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[at:at + value_size]
    at = (at + value_size + 3) & ~3
    children = []
    while at < end:
        child = parse_version_node(data, at)
        children.append(child)
        at = (child[4] + 3) & ~3
    return key, value, value_type == 1, children, end
