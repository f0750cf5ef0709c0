// The layout of a new resource section, in the form the GNU linker gives the build's: the
// tables (root, then each type's table followed by its names' language tables), the name
// strings, the data entries, and then each resource's data, 8-byte aligned or on the larger
// boundary the resource asks for, in directory order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "image/ResourceDirectory.h"

namespace LumivanePayload {

// One resource to place: its bytes in memory, or (when <file> is set) a file streamed later.
struct PlacedResource {
    ResourceKey type;
    ResourceKey name;
    std::uint16_t language = 0;
    std::uint32_t codePage = 0;
    std::uint64_t size = 0;
    ByteView bytes;
    std::filesystem::path file;
    // Its data begin at a multiple of this from the section's start: a power of two; less than
    // 8 is taken as 8.
    std::uint32_t alignment = 8;
};

struct ResourceSectionLayout {
    std::vector<PlacedResource> resources;   // in directory (and data) order
    std::vector<std::uint32_t> dataOffsets;  // each resource's data, from the section's start
    std::vector<std::uint8_t> directory;     // the section's first bytes, up to the first data
    std::uint32_t size = 0;                  // the whole section, data included
};

// Sorts <resources> in directory order and lays them out for a section at <sectionRva>. Throws
// ToolError (exit code 3) for a resource given twice or a section past 4 GiB.
ResourceSectionLayout LayOutResourceSection(std::vector<PlacedResource> resources,
                                            std::uint32_t sectionRva);

}  // namespace LumivanePayload
