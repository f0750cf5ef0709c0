// What a payload file must be for its row, so that a text file or a file of the wrong kind is
// refused by pack, verify and check-manifest (which the build runs before every pack) instead of
// failing on the user's machine: the one check of a payload file's kind.
#pragma once

#include <filesystem>
#include <string>

#include "commands/SetupResources.h"

namespace LumivanePayload {

// Why the regular file <path> cannot be the file of <row>, in words, or "" when it can be: a row
// whose file name ends in ".exe" needs a Windows executable image that is a program (not a DLL;
// for kInstallerRow an x64 PE32+ image), one ending in ".dll" a DLL image, one ending in ".zip"
// a ZIP archive, which ends in its end-of-central-directory record (after a comment of the
// length that record gives) with its central directory before that record. An image is one
// that ReadPeImage reads (MZ and PE headers, a section table whose data lie inside the file)
// and whose COFF header marks it executable. Throws ToolError (exit code 3) naming <path> when
// it cannot be read.
std::string PayloadFileProblem(const std::filesystem::path& path, const SetupPayloadRow& row);

}  // namespace LumivanePayload
