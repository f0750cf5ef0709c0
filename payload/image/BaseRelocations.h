// The base relocation directory of a PE image: the places the loader adjusts when it maps the
// image at another address than its preferred base.
#pragma once

#include <cstdint>
#include <vector>

#include "image/PeReader.h"

namespace LumivanePayload {

struct Fixup {
    std::uint32_t rva = 0;    // the fixed-up address field
    std::uint32_t width = 0;  // its size: 4 (HIGHLOW) or 8 (DIR64)
};

// Every fix-up of <image>'s base relocation directory, in directory order; the padding entries
// (type ABSOLUTE) are left out. Throws ToolError (exit code 3) for a block that runs past the
// directory, or an entry of a type that is not HIGHLOW (PE32) or DIR64 (PE32+).
std::vector<Fixup> ReadBaseRelocations(const PeImage& image);

}  // namespace LumivanePayload
