// The eight payload files as the executable stores them: the list command and what verify and
// extract build on.
#pragma once

#include <string>
#include <vector>

#include "PayloadTable.h"
#include "Progress.h"
#include "ResourceDirectory.h"

namespace LumivanePayload {

struct StoredFile {
    const PayloadRow* row = nullptr;
    std::u16string name;  // the "FILENAME" resource: size / 2 UTF-16LE code units
    ByteView data;        // the "FILE" resource, inside the image
};

// The eight rows in payload-table order. Throws ToolError (exit code 3) when a row's "FILE" or
// "FILENAME" resource is missing, exists in more than one language, or lies outside the file.
std::vector<StoredFile> ReadStoredFiles(const PeImage& image,
                                        const std::vector<ResourceEntry>& entries);

// <name> as UTF-8 when it is printable ASCII, with other code units written as \uXXXX.
std::string DisplayName(const std::u16string& name);

struct ListedFile {
    std::string dataResource;
    std::string fileName;       // DisplayName(storedName)
    std::u16string storedName;  // as stored, for the JSON listing
    std::uint64_t size = 0;
    std::string sha256;
};

std::vector<ListedFile> ListPayload(const std::vector<StoredFile>& files, Progress& progress);
// The listing as a table of display names.
std::string FormatListing(const std::vector<ListedFile>& files);
// The listing as a JSON array, one object a line: the file name is the stored one, so that no
// two names print alike (a lone UTF-16 surrogate, which JSON text cannot carry, as U+FFFD).
std::string FormatListingJson(const std::vector<ListedFile>& files);

}  // namespace LumivanePayload
