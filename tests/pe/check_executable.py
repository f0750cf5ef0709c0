#!/usr/bin/env python3
"""Checks the built bootstrapper executable itself, or with --stub the payload-free stub.

PE32 for i386, GUI subsystem, not large-address-aware, page-aligned file sections, an import table
of kernel32.dll and msvcrt.dll only, advapi32.dll, mpr.dll, shell32.dll and user32.dll
delay-loaded, every imported and delay-loaded function one that Windows Vista has, a load
configuration whose DependentLoadFlags keep the loader in System32, a correct checksum, the
resource directory at the start of a section named .rsrc (initialized data, readable, not
executable; read-only in what pack writes) that holds every resource's data, and the resource
section's contents: the sixteen payload resources (each "FILE" byte for byte the file the payload
manifest names, each "FILENAME" the bare UTF-16LE name), the "SETTING" resource
INSTALLER_EXIT_CODE holding the release's word (ignore or relay, no terminator) and, when given,
SUPPORT_EMAIL and RUNTIME_HELP_URL holding the release's texts (UTF-8), the icon group of
seven images, the version block and the application manifest, which asks for no elevation and
declares nothing else; with --time-stamp, the COFF header's time stamp. The stub has the same
headers, icon and manifest, the placeholder version block and icons in language 1033 whatever the
build's settings (pack sets the release's), and no payload or setting resource at all. Prints
every problem found and exits with 1 when there is one.
"""

import argparse
import os
import re
import struct
import sys
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_image import (IMAGE_FILE_LARGE_ADDRESS_AWARE, IMAGE_FILE_MACHINE_I386,  # noqa: E402
                      IMAGE_SCN_CNT_CODE, IMAGE_SCN_CNT_INITIALIZED_DATA, IMAGE_SCN_MEM_EXECUTE,
                      IMAGE_SCN_MEM_READ, IMAGE_SCN_MEM_WRITE, IMAGE_SUBSYSTEM_WINDOWS_GUI,
                      RESOURCE_DIRECTORY, PeError, PeImage, parse_version_node)
from windows_api_versions import function_problems  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import payload_rows as payload_table  # noqa: E402

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PAYLOAD_HEADER = os.path.join(REPOSITORY, "bootstrap", "resources", "PayloadResources.h")
ICON_FILE = os.path.join(REPOSITORY, "bootstrap", "resources", "Bootstrap.ico")

# What the bootstrapper imports at start: Known DLLs, which the loader always takes from the
# system folder, and which load nothing beside the executable in turn. Every library of the
# import table is loaded, with its own dependencies, before wmain can restrict the search to
# System32; the dependencies of advapi32, mpr, shell32 and user32 are looked for beside the
# executable first, where a download folder may hold a planted copy. So those are delay-loaded:
# bound on the first call, after the restriction. Anything else is loaded by hand from System32.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
DELAY_LOADED_DLLS = {"advapi32.dll", "mpr.dll", "shell32.dll", "user32.dll"}
# IMAGE_LOAD_CONFIG_DIRECTORY32 up to SEHandlerCount, and LOAD_LIBRARY_SEARCH_SYSTEM32.
LOAD_CONFIG_SIZE = 0x48
DEPENDENT_LOAD_FLAGS = 0x800
ENGLISH_US = 1033
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

# The application manifest: an XML declaration, then one assembly holding only the request to
# run with the token of whoever started the process (no elevation, no access to higher windows);
# no supported-OS list, no DPI awareness, no dependency. (tag, attributes, children).
ASSEMBLY_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASSEMBLY_V3 = "{urn:schemas-microsoft-com:asm.v3}"
MANIFEST_TREE = (ASSEMBLY_V1 + "assembly", {"manifestVersion": "1.0"}, [
    (ASSEMBLY_V3 + "trustInfo", {}, [
        (ASSEMBLY_V3 + "security", {}, [
            (ASSEMBLY_V3 + "requestedPrivileges", {}, [
                (ASSEMBLY_V3 + "requestedExecutionLevel",
                 {"level": "asInvoker", "uiAccess": "false"}, [])])])])])
XML_DECLARATION = re.compile(r"""<\?xml\s+version\s*=\s*(["'])1\.0\1\s+"""
                             r"""encoding\s*=\s*(["'])(?i:utf-8)\2\s+"""
                             r"""standalone\s*=\s*(["'])yes\3\s*\?>""")


def payload_rows(header=PAYLOAD_HEADER):
    """[(data name, name resource, extension)] from the X-macro list."""
    return [tuple(row) for row in payload_table.rows(header)]


def read_payload_manifest(manifest):
    """{data name: absolute path}, read the way the build reads it."""
    rows = {}
    folder = os.path.dirname(os.path.abspath(manifest))
    with open(manifest, encoding="utf-8", newline="") as stream:
        for line in stream.read().split("\n"):
            line = line[:-1] if line.endswith("\r") else line
            if not line or line.startswith("#"):
                continue
            name, path = line.split("=", 1)
            rows[name] = path if os.path.isabs(path) else os.path.join(folder, path)
    return rows


def icon_file_images(path=ICON_FILE):
    with open(path, "rb") as stream:
        data = stream.read()
    (count,) = struct.unpack_from("<H", data, 4)
    images = []
    for index in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * index + 8)
        images.append(data[offset:offset + size])
    return images


class Checker:
    def __init__(self):
        self.problems = []

    def expect(self, condition, text):
        if not condition:
            self.problems.append(text)
        return condition

    def single_language(self, resources, type_key, name, language):
        """The one data entry of type/name, which must exist in <language> only."""
        languages = resources.get(type_key, {}).get(name)
        if not self.expect(languages is not None, "resource %r of type %r is missing"
                           % (name, type_key)):
            return None
        self.expect(list(languages) == [language], "resource %r of type %r has languages %r, "
                    "expected only %d" % (name, type_key, sorted(languages), language))
        entry = languages.get(language) or next(iter(languages.values()))
        self.expect(entry.code_page == 0, "resource %r of type %r has code page %d, expected 0"
                    % (name, type_key, entry.code_page))
        return entry.data


def check_headers(checker, image):
    checker.expect(image.machine == IMAGE_FILE_MACHINE_I386,
                   "machine 0x%04x, expected i386 (0x014c)" % image.machine)
    checker.expect(image.subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI,
                   "subsystem %d, expected the Windows GUI subsystem (2)" % image.subsystem)
    checker.expect(not image.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE,
                   "the image is marked large-address-aware")
    checker.expect(image.file_alignment == 0x1000,
                   "file alignment 0x%x, expected 0x1000" % image.file_alignment)
    imported = sorted(dll.lower() for dll in image.imported_dlls())
    checker.expect(imported == sorted(SYSTEM_DLLS), "imports %s at start, expected exactly %s"
                   % (", ".join(imported), ", ".join(sorted(SYSTEM_DLLS))))
    delay_loaded = sorted(dll.lower() for dll in image.delay_imported_dlls())
    checker.expect(delay_loaded == sorted(DELAY_LOADED_DLLS), "delay-loads %s, expected exactly %s"
                   % (", ".join(delay_loaded) or "nothing", ", ".join(sorted(DELAY_LOADED_DLLS))))
    functions = image.imported_functions() + image.delay_imported_functions()
    checker.expect(len(functions) > 0, "no imported function found")
    checker.problems += function_problems(functions)
    load_config = image.load_config()
    if checker.expect(load_config is not None, "the load-configuration directory is empty"):
        directory_size, structure_size, flags = load_config
        checker.expect((directory_size, structure_size) == (LOAD_CONFIG_SIZE, LOAD_CONFIG_SIZE),
                       "load configuration of 0x%x bytes (directory) and 0x%x (its Size), "
                       "expected 0x%x" % (directory_size, structure_size, LOAD_CONFIG_SIZE))
        checker.expect(flags == DEPENDENT_LOAD_FLAGS, "DependentLoadFlags 0x%x, expected 0x%x"
                       % (flags, DEPENDENT_LOAD_FLAGS))
    computed = image.computed_checksum()
    checker.expect(image.checksum == computed, "header checksum 0x%08x, the file's is 0x%08x"
                   % (image.checksum, computed))


def check_resource_placement(checker, image, resources, packed):
    """The resource directory opens a section named .rsrc, and that one section's file data
    holds the directory and the data of every resource. The section is initialized, readable
    data that is not executable; the one pack writes is read-only too (the stub's, as GNU ld
    links it, is writable), and the data of each "FILE" resource begin on a page of the file."""
    rva, size = image.directories[RESOURCE_DIRECTORY]
    section = image.section_of(rva)
    if not checker.expect(section is not None and section.virtual_address == rva,
                          "the resource directory (RVA 0x%x) does not start a section" % rva):
        return
    checker.expect(section.name == ".rsrc", "the resource directory lies in section %r, "
                   "expected .rsrc" % section.name)
    end = section.virtual_address + section.raw_size
    checker.expect(rva + size <= end, "the resource directory's 0x%x bytes run past the file "
                   "data of its section" % size)
    flags = section.characteristics
    checker.expect(flags & IMAGE_SCN_CNT_INITIALIZED_DATA and flags & IMAGE_SCN_MEM_READ
                   and not flags & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE),
                   "the resource section's flags 0x%08x are not those of readable, initialized, "
                   "not executable data" % flags)
    if packed:
        checker.expect(not flags & IMAGE_SCN_MEM_WRITE,
                       "the resource section is writable (flags 0x%08x)" % flags)
    for type_key, names in resources.items():
        for name, languages in names.items():
            for language, entry in languages.items():
                checker.expect(section.virtual_address <= entry.rva
                               and entry.rva + len(entry.data) <= end,
                               "the data of resource %r of type %r (language %d) lies outside "
                               "the resource section" % (name, type_key, language))
                # pack starts every payload file's data on a page of the file.
                offset = section.raw_offset + entry.rva - section.virtual_address
                checker.expect(not packed or type_key != "FILE" or offset % 4096 == 0,
                               "the data of %s begin at file offset 0x%x, not on a page"
                               % (name, offset))


def check_payload(checker, resources, manifest, rows):
    files = read_payload_manifest(manifest)
    data_names = {data for data, _, _ in rows}
    name_names = {name for _, name, _ in rows}
    checker.expect(set(resources.get("FILE", {})) == data_names,
                   "\"FILE\" resources %r, expected %r"
                   % (sorted(resources.get("FILE", {})), sorted(data_names)))
    checker.expect(set(resources.get("FILENAME", {})) == name_names,
                   "\"FILENAME\" resources %r, expected %r"
                   % (sorted(resources.get("FILENAME", {})), sorted(name_names)))
    for data_name, name_name, extension in rows:
        path = files[data_name]
        content = checker.single_language(resources, "FILE", data_name, ENGLISH_US)
        if content is not None:
            with open(path, "rb") as stream:
                checker.expect(content == stream.read(),
                               "%s is not byte for byte %s" % (data_name, path))
        stored = checker.single_language(resources, "FILENAME", name_name, ENGLISH_US)
        if stored is None:
            continue
        expected = os.path.basename(path).encode("utf-16-le")
        checker.expect(stored == expected, "%s holds %r, expected %r (UTF-16LE, no terminator)"
                       % (name_name, stored, expected))
        checker.expect(b"\0\0" not in [stored[i:i + 2] for i in range(0, len(stored), 2)],
                       "%s holds a zero code unit" % name_name)
        checker.expect(os.path.basename(path).lower().endswith(extension),
                       "%s does not end in %s" % (name_name, extension))


def check_settings(checker, resources, settings):
    """INSTALLER_EXIT_CODE always, SUPPORT_EMAIL and RUNTIME_HELP_URL when the settings give them
    (UTF-8, no terminator), and no other "SETTING" resource."""
    recorded = resources.get("SETTING", {})
    texts = {name: settings.get(key) for name, key in (("SUPPORT_EMAIL", "support_email"),
                                                       ("RUNTIME_HELP_URL", "runtime_help_url"))}
    expected = ["INSTALLER_EXIT_CODE"] + sorted(name for name, text in texts.items()
                                                if text is not None)
    checker.expect(sorted(recorded) == sorted(expected), "\"SETTING\" resources %r, expected %r"
                   % (sorted(recorded), sorted(expected)))
    installer_exit_code = settings.get("installer_exit_code", "ignore")
    word = checker.single_language(resources, "SETTING", "INSTALLER_EXIT_CODE", ENGLISH_US)
    if word is not None:
        checker.expect(word == installer_exit_code.encode("ascii"),
                       "INSTALLER_EXIT_CODE holds %r, expected %r (ASCII, no terminator)"
                       % (word, installer_exit_code.encode("ascii")))
    for name, text in texts.items():
        if text is None or name not in recorded:
            continue
        stored = checker.single_language(resources, "SETTING", name, ENGLISH_US)
        if stored is not None:
            checker.expect(stored == text.encode("utf-8"), "%s holds %r, expected %r (UTF-8, no "
                           "terminator)" % (name, stored, text.encode("utf-8")))


def check_icons(checker, resources, icon_language):
    groups = resources.get(RT_GROUP_ICON, {})
    if not checker.expect(list(groups) == ["IDI_APP"],
                          "icon groups %r, expected only IDI_APP" % list(groups)):
        return
    group = checker.single_language(resources, RT_GROUP_ICON, "IDI_APP", icon_language)
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    if not checker.expect((reserved, kind, count) == (0, 1, len(ICON_SIZES)),
                          "icon group header %r, expected seven icons"
                          % ((reserved, kind, count),)):
        return
    icons = resources.get(RT_ICON, {})
    checker.expect(sorted(icons) == list(range(1, 8)),
                   "icon images %r, expected 1 to 7" % sorted(icons))
    committed = icon_file_images()
    for index, size in enumerate(ICON_SIZES):
        width, height, colours, _, planes, bits, length, number = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * index)
        dimension = 0 if size == 256 else size
        checker.expect((width, height, colours, planes, bits) == (dimension, dimension, 0, 1, 32),
                       "icon group entry %d is %r, expected %r" % (
                           index + 1, (width, height, colours, planes, bits),
                           (dimension, dimension, 0, 1, 32)))
        picture = checker.single_language(resources, RT_ICON, number, icon_language)
        if picture is None:
            continue
        checker.expect(len(picture) == length, "icon %d: group says %d bytes, image has %d"
                       % (number, length, len(picture)))
        checker.expect(index < len(committed) and picture == committed[index],
                       "icon %d differs from image %d of Bootstrap.ico" % (number, index + 1))
        if size == 256:
            ok = (picture[:8] == b"\x89PNG\r\n\x1a\n" and picture[12:16] == b"IHDR"
                  and struct.unpack_from(">IIBB", picture, 16) == (256, 256, 8, 2))
            checker.expect(ok, "icon %d is not a 256-pixel 8-bit RGB PNG" % number)
        else:
            header = struct.unpack_from("<IiiHHI", picture, 0)
            checker.expect(header == (40, size, 2 * size, 1, 32, 0),
                           "icon %d has bitmap header %r, expected %r"
                           % (number, header, (40, size, 2 * size, 1, 32, 0)))


def check_version(checker, resources, settings):
    checker.expect(list(resources.get(RT_VERSION, {})) == [1], "version resources %r, expected 1"
                   % list(resources.get(RT_VERSION, {})))
    block = checker.single_language(resources, RT_VERSION, 1, ENGLISH_US)
    if block is None:
        return
    key, fixed, _, children, _ = parse_version_node(block)
    checker.expect(key == "VS_VERSION_INFO", "version block key %r" % key)
    major, minor, build = (int(part) for part in settings["product_version"].split("."))
    version = ((major << 16) | minor, build)
    expected_fixed = (0xFEEF04BD, 0x00010000) + version + version + (0,) * 7
    checker.expect(struct.unpack_from("<13I", fixed) == expected_fixed,
                   "fixed version part %r, expected %r"
                   % (struct.unpack_from("<13I", fixed), expected_fixed))
    checker.expect([child[0] for child in children] == ["StringFileInfo", "VarFileInfo"],
                   "version block children %r" % [child[0] for child in children])
    for child_key, _, _, grandchildren, _ in children:
        if child_key == "StringFileInfo":
            tables = [table[0] for table in grandchildren]
            if not checker.expect(tables == ["040904B0"] or tables == ["040904b0"],
                                  "string tables %r, expected 040904B0" % tables):
                continue
            strings = [(entry[0], entry[1].decode("utf-16-le").rstrip("\0"))
                       for entry in grandchildren[0][3]]
            expected = [("CompanyName", settings["company_name"]),
                        ("LegalCopyright", settings["legal_copyright"]),
                        ("FileVersion", settings["file_version_string"]),
                        ("ProductVersion", settings["product_version_string"])]
            checker.expect(strings == expected, "version strings %r, expected %r"
                           % (strings, expected))
        elif child_key == "VarFileInfo":
            variables = [(entry[0], entry[1]) for entry in grandchildren]
            checker.expect(variables == [("Translation", struct.pack("<HH", 0x409, 1200))],
                           "VarFileInfo %r, expected Translation 0x409, 1200" % variables)


def element_problems(element, expected, path):
    """How <element> and what it holds differ from the (tag, attributes, children) tree
    <expected>; text between the elements may only be blanks and line ends."""
    tag, attributes, children = expected
    name = path + "/" + tag.rsplit("}", 1)[-1]
    if element.tag != tag:
        return ["the manifest has %s where %s belongs" % (path + "/" + element.tag, tag)]
    problems = []
    if dict(element.attrib) != attributes:
        problems.append("%s has the attributes %r, expected %r"
                        % (name, dict(element.attrib), attributes))
    texts = [element.text] + [child.tail for child in element]
    if any(text and text.strip() for text in texts):
        problems.append("%s holds text" % name)
    if len(element) != len(children):
        return problems + ["%s holds %r, expected only %r"
                           % (name, [child.tag for child in element],
                              [child[0] for child in children])]
    for child, expected_child in zip(element, children):
        problems += element_problems(child, expected_child, name)
    return problems


def manifest_problems(data):
    """What keeps <data> from being the application manifest the bootstrapper must carry:
    UTF-8 with CR LF line ends, the XML declaration (version 1.0, UTF-8, standalone), and one
    assembly element that asks for the level asInvoker and uiAccess false and nothing else."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        return ["the manifest is not UTF-8 text (%s)" % error]
    problems = []
    if re.search(r"\r(?!\n)|(?<!\r)\n", text):
        problems.append("the manifest's lines do not all end in CR LF")
    if not XML_DECLARATION.match(text):
        problems.append("the manifest does not start with the XML declaration "
                        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>")
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        return problems + ["the manifest is not one well-formed XML element (%s)" % error]
    return problems + element_problems(root, MANIFEST_TREE, "")


def check_manifest(checker, resources):
    manifests = resources.get(RT_MANIFEST, {})
    checker.expect(list(manifests) == [1] and len(manifests[1]) == 1,
                   "RT_MANIFEST entries %r, expected exactly one, number 1"
                   % {name: sorted(languages) for name, languages in manifests.items()})
    content = checker.single_language(resources, RT_MANIFEST, 1, ENGLISH_US)
    if content is not None:
        checker.problems += manifest_problems(content)


def check(executable, payload_manifest, settings, time_stamp=None):
    """Returns the list of problems of <executable>; empty when it is as it must be. Without a
    payload manifest, <executable> is the stub and must hold no payload resource."""
    checker = Checker()
    with open(executable, "rb") as stream:
        data = stream.read()
    try:
        image = PeImage(data)
        check_headers(checker, image)
        if time_stamp is not None:
            checker.expect(image.timestamp == time_stamp, "time stamp %d, expected %d"
                           % (image.timestamp, time_stamp))
        resources = image.resources()
    except PeError as error:
        return checker.problems + ["cannot read the image: %s" % error]
    expected_types = {RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST}
    if payload_manifest is not None:
        expected_types |= {"FILE", "FILENAME", "SETTING"}
    checker.expect(set(resources) == expected_types, "resource types %r, expected %r"
                   % (sorted(map(str, resources)), sorted(map(str, expected_types))))
    check_resource_placement(checker, image, resources, payload_manifest is not None)
    if payload_manifest is not None:
        check_payload(checker, resources, payload_manifest, payload_rows())
        check_settings(checker, resources, settings)
    check_icons(checker, resources, settings["icon_language"])
    check_version(checker, resources, settings)
    check_manifest(checker, resources)
    return checker.problems


DEFAULT_SETTINGS = {
    "product_version": "0.0.0",
    "company_name": "Example Company (placeholder)",
    "legal_copyright": "Copyright (C) Example Company (placeholder)",
    "file_version_string": "0.0.0",
    "product_version_string": "0.0.0",
    "icon_language": ENGLISH_US,
    "installer_exit_code": "ignore",
    # The release texts; None: not recorded.
    "support_email": None,
    "runtime_help_url": None,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--executable", required=True)
    payload = parser.add_mutually_exclusive_group(required=True)
    payload.add_argument("--payload-manifest")
    payload.add_argument("--stub", action="store_true",
                         help="the executable is the stub: no payload resources")
    parser.add_argument("--time-stamp", type=int, help="the expected COFF time stamp")
    for name, value in DEFAULT_SETTINGS.items():
        parser.add_argument("--" + name.replace("_", "-"), default=value,
                            type=int if isinstance(value, int) else str)
    arguments = parser.parse_args()
    settings = {name: getattr(arguments, name) for name in DEFAULT_SETTINGS}
    problems = check(arguments.executable, arguments.payload_manifest, settings,
                     arguments.time_stamp)
    for problem in problems:
        print("FAIL: " + problem)
    if not problems:
        print("%s: PE32 i386 GUI, kernel32 and msvcrt imported, the rest delay-loaded, every "
              "function one of Windows Vista, load configuration, checksum, resource placement "
              "and contents as expected%s"
              % (arguments.executable, " (stub)" if arguments.stub else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
