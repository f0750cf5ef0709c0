// The payload manifest, read as the build reads it, and the rules for a stored file name.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "commands/SetupResources.h"

namespace LumivanePayload {

// One row of the manifest: the path as written, resolved against the manifest's folder.
struct ManifestFile {
    std::filesystem::path path;
    std::string fileName;  // the path's last component, the name the executable stores
    int line = 0;
};

// UTF-8 lines; an empty line or one starting with '#' is skipped; every other line is
// RESOURCE_NAME=PATH, PATH running to the end of the line (a trailing CR dropped), absolute or
// relative to the manifest's folder. Returns one file a row, in payload-table order. Throws
// ToolError (exit code 3) naming the manifest: one that cannot be read (a folder, a file that
// does not exist), an executable or other file that is not text; and naming the line and the
// row: a line without '=', an unknown or repeated row, a bad file name, a file that does not
// exist, is a folder or cannot be read, or is not what its row needs (PayloadFileProblem: an
// executable image, a DLL image, a ZIP archive); and a missing row.
std::vector<ManifestFile> ReadPayloadManifest(const std::filesystem::path& manifest);

// Why <name> cannot be a stored file name of a row with <extension>, or "" when it can: empty,
// not printable ASCII, a separator, a drive letter or another character Windows forbids,
// "." or "..", a device name (NUL.dll, COM0 to COM9, LPT0 to LPT9, CONIN$, CONOUT$), a trailing
// dot or blank, more than 255 characters, the form of a Windows short name (an 8.3 name with a
// '~', as LUMIVA~1.DLL), or the wrong extension.
std::string FileNameProblem(const std::string& name, const std::string& extension);

// ASCII upper case, for comparing names as Windows does.
std::string AsciiUpper(std::string text);

}  // namespace LumivanePayload
