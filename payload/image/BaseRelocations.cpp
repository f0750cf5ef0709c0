#include "image/BaseRelocations.h"

#include <cstdio>
#include <string>

namespace LumivanePayload {
namespace {

constexpr unsigned kAbsolute = 0;
constexpr unsigned kHighLow = 3;
constexpr unsigned kDir64 = 10;

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::vector<Fixup> ReadBaseRelocations(const PeImage& image) {
    const DataDirectory directory = image.Directory(kBaseRelocationDirectory);
    const ByteView blocks = image.RvaRange(directory.rva, directory.size, "the base relocations");
    const unsigned wanted = image.magic == kPe32PlusMagic ? kDir64 : kHighLow;
    std::vector<Fixup> fixups;
    std::size_t at = 0;
    while (at < blocks.size) {
        const std::uint32_t page = blocks.U32(at, "a base relocation block");
        const std::uint32_t size = blocks.U32(at + 4, "a base relocation block");
        if (size < 8 || size % 2 != 0 || size > blocks.size - at) {
            throw MalformedImage("the base relocation block at RVA " + Hex(page) + " claims " +
                                 std::to_string(size) +
                                 " bytes, which its directory does not hold");
        }
        for (std::size_t entry = at + 8; entry < at + size; entry += 2) {
            const std::uint16_t value = blocks.U16(entry, "a base relocation");
            const unsigned type = value >> 12;
            if (type == kAbsolute) {
                continue;
            }
            if (type != wanted) {
                throw MalformedImage("a base relocation of type " + std::to_string(type) +
                                     ", expected " + std::to_string(wanted) +
                                     " (the one type of the image's format)");
            }
            fixups.push_back(Fixup{page + (value & 0x0FFFu), type == kDir64 ? 8u : 4u});
        }
        at += size;
    }
    return fixups;
}

}  // namespace LumivanePayload
