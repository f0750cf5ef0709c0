// Where pack puts each part of the bootstrapper it makes from a stub: the stub's headers and
// the sections before its resource section where they are, byte for byte; the new resource
// section in place of the old one; the sections after it (the base relocations, in a MinGW
// stub) moved to follow the new one. The headers are rewritten to match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/PeReader.h"

namespace LumivanePayload {

// A section's file data that moves: <size> bytes from the stub's offset <from> to <to>.
struct MovedSection {
    std::uint32_t from = 0;
    std::uint32_t size = 0;
    std::uint32_t to = 0;
};

struct PackedImageLayout {
    // The stub's first SizeOfHeaders bytes with the section table, SizeOfImage,
    // SizeOfInitializedData and the resource, base relocation and certificate directories
    // rewritten, and the checksum field 0.
    std::vector<std::uint8_t> headers;
    std::uint32_t resourceOffset = 0;   // where the new section begins: the stub's bytes before
    std::uint32_t resourceRawSize = 0;  // it are kept
    std::vector<MovedSection> moved;
    std::uint64_t fileSize = 0;
};

// The index of <stub>'s resource section, once it is clear that pack can replace it where it
// is: the section table keeps the layout rules (SectionTableProblems: page alignment, adjacent
// sections), there is no COFF symbol table, the resource directory begins the one section
// named .rsrc, every section after it holds the base relocations and nothing else, no data
// directory other than those pack rewrites points into the part that changes, and no
// fix-up lies there or holds an address inside it. Throws ToolError (exit code 3) naming the
// first reason it cannot.
std::size_t ReplaceableResourceSection(const PeImage& stub);

// The layout with a resource section of <resourceSize> bytes in place of section
// <resourceIndex> (from ReplaceableResourceSection). Throws ToolError (exit code 3) when the
// image would grow past 2 GB.
PackedImageLayout LayOutPackedImage(const PeImage& stub, std::size_t resourceIndex,
                                    std::uint32_t resourceSize);

}  // namespace LumivanePayload
