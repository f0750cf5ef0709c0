#pragma once

#include <string>
#include <vector>

namespace MinimalDependency::Bootstrap {

// The full path of every payload file the run began to write, in the order they were begun.
using ExtractedFiles = std::vector<std::wstring>;

// Deletes every listed path that is a regular file, in list order, ignoring every error. A path
// that names a directory or a link (a reparse point) is left alone, and so is anything not listed.
void RemoveExtractedFiles(const ExtractedFiles& extractedFiles) noexcept;

}  // namespace MinimalDependency::Bootstrap
