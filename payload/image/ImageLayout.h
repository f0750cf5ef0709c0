// The layout rules of a bootstrapper image, as a linker lays out a clean one: sections in
// ascending, adjacent order with nothing but alignment padding between their file data, page
// alignment in the file and in memory (so that the loader maps the image instead of copying
// it), one read-only resource section, and headers that agree with the sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/PeReader.h"

namespace LumivanePayload {

constexpr std::uint32_t kPageSize = 0x1000;
constexpr std::uint32_t kScnContainsCode = 0x00000020;
constexpr std::uint32_t kScnInitializedData = 0x00000040;
constexpr std::uint32_t kScnUninitializedData = 0x00000080;
constexpr std::uint32_t kScnMemExecute = 0x20000000;
constexpr std::uint32_t kScnMemRead = 0x40000000;
constexpr std::uint32_t kScnMemWrite = 0x80000000;
// What pack gives the resource section: initialised data, readable, nothing else.
constexpr std::uint32_t kResourceSectionCharacteristics = kScnInitializedData | kScnMemRead;

inline std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// The bytes a section occupies in memory before alignment: its virtual size, or its raw size
// when the virtual size is 0 (as the loader reads it).
std::uint32_t SectionExtent(const Section& section);

// The rules on the section table alone, which pack also needs of a stub: file and section
// alignment 0x1000, no two sections of one name (the resource section has a rule of its own),
// each section at the aligned end of the one before (the first at the aligned end of the
// headers), each section's file data after the one before with nothing between them but
// alignment padding, and no more file data than the section's size rounded up to the file
// alignment. Returns one line per rule broken.
std::vector<std::string> SectionTableProblems(const PeImage& image);

// Every layout rule: those of the section table, and exactly one resource section (named .rsrc,
// holding the resource directory) that is read-only initialised data, SizeOfImage at the aligned
// end of the last section, every data directory inside one section, nothing after the last
// section's file data but a certificate table, and the checksum of the whole file. Returns one
// line per rule broken; never throws.
std::vector<std::string> ImageLayoutProblems(const PeImage& image);

// The index of the section whose memory holds <rva>, or sections.size() when none does.
std::size_t SectionAt(const PeImage& image, std::uint64_t rva);

}  // namespace LumivanePayload
