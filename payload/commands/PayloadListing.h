// The payload files as the executable stores them: the list command and what verify and
// extract build on.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/Progress.h"
#include "commands/SetupResources.h"
#include "image/ResourceDirectory.h"
#include "image/VersionResource.h"

namespace LumivanePayload {

struct StoredFile {
    const SetupPayloadRow* row = nullptr;
    std::u16string name;  // the "FILENAME" resource: size / 2 code units, printable ASCII
    ByteView data;        // the "FILE" resource, inside the image
};

// Every row, in payload-table order. Throws ToolError (exit code 3) when a row's "FILE" or
// "FILENAME" resource is missing, exists in more than one language, or lies outside the file,
// and when a name is not one StoredFileName accepts.
std::vector<StoredFile> ReadStoredFiles(const PeImage& image,
                                        const std::vector<ResourceEntry>& entries);

// The file name that the "FILENAME" resource <resource> holds as <bytes>. The layout allows
// only printable ASCII (0x20 to 0x7E) in UTF-16LE, so that a name is spelt one way wherever it
// is shown; anything else makes the image malformed: throws ToolError (exit code 3) naming
// <resource> for an odd size and for any other code unit (a zero, a control character, an
// accented letter, a surrogate).
std::string StoredFileName(ByteView bytes, const std::string& resource);

// <name> as UTF-8 when it is printable ASCII, with other code units written as \uXXXX.
std::string DisplayName(const std::u16string& name);

struct ListedFile {
    std::string dataResource;
    std::string fileName;  // printable ASCII, as stored
    std::uint64_t size = 0;
    std::string sha256;
};

std::vector<ListedFile> ListPayload(const std::vector<StoredFile>& files, Progress& progress);
// The listing as a table of display names.
std::string FormatListing(const std::vector<ListedFile>& files);
// The listing as a JSON array, one object a line, in ASCII.
std::string FormatListingJson(const std::vector<ListedFile>& files);

// The version block (number 1) of <entries>; nothing when there is none. Throws ToolError (exit
// code 3) when there is more than one or it cannot be read (ReadVersionBlock).
std::optional<VersionBlock> RecordedVersionBlock(const PeImage& image,
                                                 const std::vector<ResourceEntry>& entries);

// What list shows of <version>: its file and product version in one line, then each string on
// a line of its own; "version block: none" when there is none.
std::string DescribeVersionBlock(const std::optional<VersionBlock>& version);

// What list shows of the "SETTING" resources among <settings> (RecordedSettings) that the setup
// does not read: one line each, the name and the bytes as printable text.
std::string DescribeOtherSettings(const std::vector<std::pair<std::string, std::string>>& settings);

// The whole listing as one JSON object, in ASCII: "files", the array of FormatListingJson's
// objects; "version", the version block ("fileVersion", "productVersion", "strings" by name in
// the block's order) or null; "settings", every "SETTING" resource by name, its bytes read as
// UTF-8 (a byte that is not UTF-8 as U+FFFD).
std::string FormatListingJsonObject(
    const std::vector<ListedFile>& files, const std::optional<VersionBlock>& version,
    const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace LumivanePayload
