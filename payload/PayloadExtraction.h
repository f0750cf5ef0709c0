// extract: the eight stored files written into a folder, without running anything.
#pragma once

#include <filesystem>
#include <vector>

#include "PayloadListing.h"
#include "Progress.h"

namespace LumivanePayload {

// Writes <files> into <directory> (created when missing) under their stored names. Before
// anything is written it refuses (ToolError, exit code 3) a name that could leave the folder or
// that Windows would not keep as written: a separator, "." or "..", a drive letter or other
// forbidden character, a device name, a code unit outside printable ASCII, and two names equal
// without regard to case; and (exit code 4) a file that exists already unless <force>, and a
// name that exists as a directory, a link or anything else but a regular file even with <force>.
// A write that fails throws exit code 4 naming the file; the files written before it stay.
void ExtractPayload(const std::vector<StoredFile>& files, const std::filesystem::path& directory,
                    bool force, Progress& progress);

}  // namespace LumivanePayload
