#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace MinimalDependency::Bootstrap {

// The most import descriptors ReadImportedLibraries walks in one image; a table longer than this
// is not one a linker writes.
constexpr std::size_t kMaxImportDescriptors = 4096;

// The names of the libraries that the x64 image `data` (`size` bytes, the file as it is stored)
// imports statically, in the order of its import table, read as the loader reads them: the
// descriptors from the import directory's address up to the first one without a name, each
// address taken through the section that maps it (zeros where a section's memory extends past
// its stored data). A name that has no extension is given ".dll", as the loader gives it. Delay
// imports are not read. Returns an empty list for an image without an import directory, and
// nothing when `data` is not a PE32+ image or any part of the table lies outside it: a header,
// a descriptor or a name cut off by the end of the file or outside every section, more than
// kMaxImportDescriptors descriptors, or a name that is empty, longer than 255 characters, not
// printable ASCII, or holds a path separator or a colon. Reads nothing outside `data`.
std::optional<std::vector<std::wstring>> ReadImportedLibraries(const unsigned char* data,
                                                               std::size_t size);

// The libraries that the x64 image `data` forwards exported functions to, each once, in the order
// of its export address table: an export whose address lies inside the export directory is the
// text "library.function" (or "library.#ordinal"), and the loader loads that library, with
// ".dll" added, when something imports the function. A library whose name holds a dot gives
// both readings (up to the last dot and up to the first), as loaders differ. Returns an empty
// list for an image without an export directory, and nothing when `data` is not a PE32+ image
// or its export table lies outside it (as for ReadImportedLibraries), when it counts more than
// 65536 functions, or when a forwarder's text is not a name as ReadImportedLibraries accepts one
// with a library and a function. Reads nothing outside `data`.
std::optional<std::vector<std::wstring>> ReadForwardedLibraries(const unsigned char* data,
                                                                std::size_t size);

}  // namespace MinimalDependency::Bootstrap
