// extract: the stored files written into a folder, without running anything.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "commands/PayloadListing.h"
#include "commands/Progress.h"
#include "files/OutputFolder.h"

namespace LumivanePayload {

// The stored names of <files>, in their order, once each is a name that stays inside the folder
// and that Windows keeps as written. Throws ToolError (exit code 3) naming the resource for any
// other: a separator, "." or "..", a drive letter or other forbidden character, a device name
// (COM0 and LPT0 included, with any extension), a trailing dot or blank, more than 255
// characters, and two names equal without regard to case.
std::vector<std::string> ExtractedNames(const std::vector<StoredFile>& files);

// Writes <files> into <directory> (created when missing) under their stored names. Every name is
// checked (ExtractedNames) before anything is created or written. The folder is then opened once,
// a link at its own path refused, and each file is written under a random name inside it and
// renamed into place. Throws ToolError with exit code 4 when the folder cannot be created or
// opened, is a link, a file exists already unless <force>, or a name stands for a directory, a
// link or anything else but a regular file even with <force>; those are all refused before the
// first file is written. A write that fails throws exit code 4 naming the file; the files
// written before it stay.
void ExtractStoredFiles(const std::vector<StoredFile>& files,
                        const std::filesystem::path& directory, bool force, Progress& progress);

// The same into the open <folder>.
void ExtractStoredFiles(const std::vector<StoredFile>& files, const OutputFolder& folder,
                        bool force, Progress& progress);

}  // namespace LumivanePayload
