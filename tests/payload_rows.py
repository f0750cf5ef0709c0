"""The payload rows, read from bootstrap/resources/PayloadResources.h, the one list of them: each
row's data resource, name resource and extension in the order the bootstrapper unpacks them, and
the rows by role (the installer's program, the redistributable, the archive, the libraries), so
that the tests and the benchmark name a row by what it is, never by its place or the number of
rows."""

import collections
import re
from pathlib import Path

HEADER = Path(__file__).resolve().parent.parent / "bootstrap" / "resources" / "PayloadResources.h"

Row = collections.namedtuple("Row", "data name extension")

_ROW = re.compile(r'[ \t]ROW\(\s*(\w+)\s*,\s*(\w+)\s*,\s*"([^"]*)"\s*\)')


def rows(header=HEADER):
    """Every row, in table order."""
    found = [Row(*match) for match in _ROW.findall(Path(header).read_text(encoding="utf-8"))]
    if not found:
        raise ValueError("%s: no payload rows in BOOTSTRAP_PAYLOAD_ROWS" % header)
    return found


def names(header=HEADER):
    """The data-resource names, in table order."""
    return [row.data for row in rows(header)]


def _role(role, header):
    text = Path(header).read_text(encoding="utf-8")
    match = re.search(r"#define[ \t]+BOOTSTRAP_%s_ROW[ \t]+(\w+)" % role, text)
    if match is None:
        raise ValueError("%s: BOOTSTRAP_%s_ROW not found" % (header, role))
    return next(row for row in rows(header) if row.data == match.group(1))


def installer(header=HEADER):
    """The row of the installer's main program."""
    return _role("INSTALLER", header)


def redistributable(header=HEADER):
    """The row of the Visual C++ runtime's redistributable."""
    return _role("REDISTRIBUTABLE", header)


def archive(header=HEADER):
    """The archive's row (the one that ends in ".zip")."""
    return next(row for row in rows(header) if row.extension == ".zip")


def libraries(header=HEADER):
    """The libraries' rows (those that end in ".dll"), in table order."""
    return [row for row in rows(header) if row.extension == ".dll"]


def demo_file_names(cmake_lists=HEADER.parents[2] / "CMakeLists.txt"):
    """The demo payload's file name of each row (data resource -> name), as the top-level
    CMakeLists.txt lists it (set(demoPayload ROW NAME ARCHITECTURE ...))."""
    text = Path(cmake_lists).read_text(encoding="utf-8")
    match = re.search(r"set\(demoPayload\s+([^)]*)\)", text)
    if match is None:
        raise ValueError("%s: no set(demoPayload ...)" % cmake_lists)
    words = match.group(1).split()
    return {words[at]: words[at + 1] for at in range(0, len(words) - 2, 3)}



def file_names(installer_name, library_names, archive_name,
               redistributable_name="VC_redist.x64.exe", header=HEADER):
    """(data resource, file name) of every row, in table order, for a payload of a test: the
    installer's program, the archive and the redistributable under the names given, the
    libraries under `library_names` in table order (a library past them, or a row of another
    kind, under its resource name and extension)."""
    given = {installer(header).data: installer_name, archive(header).data: archive_name,
             redistributable(header).data: redistributable_name}
    spare = list(library_names)
    named = []
    for row in rows(header):
        if row.data in given:
            named.append((row.data, given[row.data]))
        elif row.extension == ".dll" and spare:
            named.append((row.data, spare.pop(0)))
        else:
            named.append((row.data, row.data + row.extension))
    return named
