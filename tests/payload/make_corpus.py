#!/usr/bin/env python3
"""Writes the seed corpus of the PE reader's fuzz target into tests/payload/corpus/.

A few tiny images: one with the whole resource layout of a bootstrapper (its small payload
files, seven icon images, the version block and a manifest), broken variants of it, and a
page-aligned stub (code, the resource section, base relocations) of the kind pack rewrites. Run
it again after changing it; the files are committed.
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import payload_rows  # noqa: E402

# Each row's resource name and file name, in table order.
ROWS = payload_rows.file_names("Main.exe", ["a.dll", "b.dll", "c.dll", "d.dll", "e.dll"], "p.zip")
SECTION_RVA = 0x1000
FILE_ALIGNMENT = 0x200


def key_order(key):
    return (0, [ord(c) for c in key]) if isinstance(key, str) else (1, key)


def resource_section(resources):
    """resources: {(type, name, language): bytes} -> section bytes at SECTION_RVA."""
    return resource_section_at(resources, SECTION_RVA)


def resource_section_at(resources, section_rva):
    """resources: {(type, name, language): bytes} -> section bytes at <section_rva>."""
    tree = {}
    for (kind, name, language), data in resources.items():
        tree.setdefault(kind, {}).setdefault(name, {})[language] = data
    types = sorted(tree, key=key_order)
    cursor = 16 + 8 * len(types)
    tables = {}
    for kind in types:
        tables[kind] = cursor
        cursor += 16 + 8 * len(tree[kind])
        for name in sorted(tree[kind], key=key_order):
            tables[(kind, name)] = cursor
            cursor += 16 + 8 * len(tree[kind][name])
    strings = {}
    for kind in types:
        for key in [kind] + sorted(tree[kind], key=key_order):
            if isinstance(key, str) and key not in strings:
                strings[key] = cursor
                cursor += 2 + 2 * len(key)
    cursor = (cursor + 7) & ~7
    leaves = [(kind, name, language) for kind in types for name in sorted(tree[kind], key=key_order)
              for language in sorted(tree[kind][name])]
    entries = cursor
    cursor += 16 * len(leaves)
    data_offsets = []
    for leaf in leaves:
        cursor = (cursor + 7) & ~7
        data_offsets.append(cursor)
        cursor += len(resources[leaf])
    out = bytearray((cursor + 7) & ~7)

    def field(key):
        return 0x80000000 | strings[key] if isinstance(key, str) else key

    def table(at, keys, targets):
        named = sum(1 for key in keys if isinstance(key, str))
        struct.pack_into("<IIHHHH", out, at, 0, 0, 0, 0, named, len(keys) - named)
        for index, (key, target) in enumerate(zip(keys, targets)):
            struct.pack_into("<II", out, at + 16 + 8 * index, field(key), target)

    table(0, types, [0x80000000 | tables[kind] for kind in types])
    leaf_index = 0
    for kind in types:
        names = sorted(tree[kind], key=key_order)
        table(tables[kind], names, [0x80000000 | tables[(kind, name)] for name in names])
        for name in names:
            languages = sorted(tree[kind][name])
            targets = []
            for language in languages:
                entry = entries + 16 * leaf_index
                struct.pack_into("<IIII", out, entry, section_rva + data_offsets[leaf_index],
                                 len(resources[(kind, name, language)]), 0, 0)
                out[data_offsets[leaf_index]:data_offsets[leaf_index] + len(
                    resources[(kind, name, language)])] = resources[(kind, name, language)]
                targets.append(entry)
                leaf_index += 1
            table(tables[(kind, name)], languages, targets)
    for key, at in strings.items():
        struct.pack_into("<H", out, at, len(key))
        out[at + 2:at + 2 + 2 * len(key)] = key.encode("utf-16-le")
    return bytes(out)


def image(section):
    raw_size = (len(section) + FILE_ALIGNMENT - 1) & ~(FILE_ALIGNMENT - 1)
    headers = bytearray(FILE_ALIGNMENT)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
    optional = 0x58
    struct.pack_into("<H", headers, optional, 0x10B)
    struct.pack_into("<II", headers, optional + 32, 0x1000, FILE_ALIGNMENT)
    struct.pack_into("<II", headers, optional + 56, SECTION_RVA + ((len(section) + 0xFFF) & ~0xFFF),
                     FILE_ALIGNMENT)
    struct.pack_into("<H", headers, optional + 68, 2)
    struct.pack_into("<I", headers, optional + 92, 16)
    struct.pack_into("<II", headers, optional + 96 + 16, SECTION_RVA, len(section))
    table = optional + 0xE0
    headers[table:table + 8] = b".rsrc\0\0\0"
    struct.pack_into("<IIIIIIHHI", headers, table + 8, len(section), SECTION_RVA, raw_size,
                     FILE_ALIGNMENT, 0, 0, 0, 0, 0x40000040)
    return bytes(headers) + section + bytes(raw_size - len(section))


def stub_image(resources):
    """Code with one fixed-up address, the resource section and the base relocations, each one
    page at RVA and file offset 0x1000, 0x2000 and 0x3000, as pack finds them in a stub."""
    page = 0x1000
    code = bytearray(page)
    struct.pack_into("<I", code, 4, 0x400000 + page + 0x10)
    section = resource_section_at(resources, 2 * page)
    relocations = struct.pack("<IIHH", page, 12, 0x3004, 0)
    headers = bytearray(page)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x14C, 3, 0, 0, 0, 0xE0, 0x0102)
    optional = 0x58
    struct.pack_into("<H", headers, optional, 0x10B)
    struct.pack_into("<III", headers, optional + 28, 0x400000, page, page)
    struct.pack_into("<II", headers, optional + 56, 4 * page, page)
    struct.pack_into("<H", headers, optional + 68, 2)
    struct.pack_into("<I", headers, optional + 92, 16)
    struct.pack_into("<II", headers, optional + 96 + 16, 2 * page, len(section))
    struct.pack_into("<II", headers, optional + 96 + 40, 3 * page, len(relocations))
    sections = [(b".text", code, 0x60000020), (b".rsrc", section, 0xC0000040),
                (b".reloc", relocations, 0x42000040)]
    body = b""
    for index, (name, data, characteristics) in enumerate(sections):
        at = optional + 0xE0 + 40 * index
        headers[at:at + 8] = name.ljust(8, b"\0")
        struct.pack_into("<IIIIIIHHI", headers, at + 8, len(data), (index + 1) * page, page,
                         (index + 1) * page, 0, 0, 0, 0, characteristics)
        body += data + bytes(page - len(data))
    return bytes(headers) + body


def version_node(key, value=b"", text=False, children=()):
    encoded = key.encode("utf-16-le") + b"\0\0"
    body = bytearray(b"\0" * 6 + encoded)
    body += bytes(-len(body) % 4) + value
    for child in children:
        body += bytes(-len(body) % 4) + child
    value_length = len(value) // 2 if text else len(value)
    struct.pack_into("<HHH", body, 0, len(body), value_length, 1 if text else 0)
    return bytes(body)


def version_block():
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    strings = [version_node(key, (value + "\0").encode("utf-16-le"), True)
               for key, value in [("CompanyName", "C"), ("LegalCopyright", "L"),
                                  ("FileVersion", "0.0.0"), ("ProductVersion", "0.0.0")]]
    string_info = version_node("StringFileInfo", children=[version_node("040904B0", children=strings)])
    var_info = version_node("VarFileInfo", children=[version_node("Translation",
                                                                  struct.pack("<HH", 0x409, 1200))])
    return version_node("VS_VERSION_INFO", fixed, children=[string_info, var_info])


def layout():
    resources = {}
    for row, (name, file_name) in enumerate(ROWS):
        resources[("FILE", name, 1033)] = bytes([row]) * (row + 1)
        resources[("FILENAME", name + "_NAME", 1033)] = file_name.encode("utf-16-le")
    group = bytearray(struct.pack("<HHH", 0, 1, 7))
    for number, size in enumerate([16, 24, 32, 48, 64, 128, 256], start=1):
        if size == 256:
            picture = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR"
                       + struct.pack(">IIBBBBB", 256, 256, 8, 2, 0, 0, 0))
        else:
            picture = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
        resources[(3, number, 1033)] = picture
        dimension = 0 if size == 256 else size
        group += struct.pack("<BBBBHHIH", dimension, dimension, 0, 0, 1, 32, len(picture), number)
    resources[(14, "IDI_APP", 1033)] = bytes(group)
    resources[(16, 1, 1033)] = version_block()
    resources[(24, 1, 1033)] = b'<?xml version="1.0"?>\r\n<assembly/>\r\n'
    return resources


def main():
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    valid = image(resource_section(layout()))
    variants = {"valid-layout": valid, "truncated-in-directory": valid[:FILE_ALIGNMENT + 0x60]}
    loop = bytearray(valid)
    struct.pack_into("<I", loop, FILE_ALIGNMENT + 20, 0x80000000)  # first type -> the root
    variants["directory-loop"] = bytes(loop)
    odd = layout()
    odd[("FILENAME", "IDR_INSTALLER_LIB_NAME", 1033)] += b"x"
    odd[("FILENAME", "IDR_INSTALLER_WX_NAME", 1033)] = "..\\x.dll".encode("utf-16-le")
    variants["odd-and-escaping-names"] = image(resource_section(odd))
    variants["headers-only"] = valid[:FILE_ALIGNMENT]
    variants["stub-with-relocations"] = stub_image(layout())
    for name, data in variants.items():
        with open(os.path.join(corpus, name + ".exe"), "wb") as stream:
            stream.write(data)


if __name__ == "__main__":
    main()
