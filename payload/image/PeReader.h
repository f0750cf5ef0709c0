// The one bounds-checked reader of a PE image. Every read of the executable's bytes goes
// through ByteView::U16/U32/Sub or PeImage::RvaRange, which throw a ToolError (exit code 3) that
// says what was being read instead of reading past the end of the file or of a section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/ToolError.h"

namespace LumivanePayload {

// A read-only window on bytes that belong to someone else (a mapped file, a vector).
struct ByteView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    // Little-endian values at <offset>; throws naming <what> when they do not fit.
    std::uint16_t U16(std::size_t offset, const char* what) const;
    std::uint32_t U32(std::size_t offset, const char* what) const;
    std::uint8_t U8(std::size_t offset, const char* what) const;
    // The <length> bytes at <offset>; throws naming <what> when they do not fit.
    ByteView Sub(std::size_t offset, std::size_t length, const char* what) const;
    bool Fits(std::size_t offset, std::size_t length) const {
        return offset <= size && length <= size - offset;
    }
};

struct Section {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t characteristics = 0;
};

struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kPe32Magic = 0x010B;
constexpr std::uint16_t kPe32PlusMagic = 0x020B;
constexpr std::uint16_t kLargeAddressAware = 0x0020;
constexpr std::uint16_t kSubsystemWindowsGui = 2;
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kCertificateDirectory = 4;
constexpr std::size_t kBaseRelocationDirectory = 5;
constexpr std::size_t kDebugDirectory = 6;
constexpr std::size_t kMaxSections = 96;  // the Windows loader's own limit
constexpr std::size_t kSectionHeaderSize = 40;

struct PeImage {
    ByteView file;
    std::uint32_t peOffset = 0;
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    std::uint16_t magic = 0;
    std::uint32_t symbolTableOffset = 0;  // the COFF symbol table, 0 in a stripped image
    std::uint64_t imageBase = 0;
    std::uint32_t fileHeaderOffset = 0;  // the COFF header, after "PE\0\0"
    std::uint32_t optionalHeaderOffset = 0;
    std::uint16_t optionalHeaderSize = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t checkSum = 0;
    std::uint16_t subsystem = 0;
    std::uint32_t checkSumOffset = 0;  // file offsets of the fields pack rewrites
    std::uint32_t sizeOfImageOffset = 0;
    std::uint32_t sizeOfInitializedDataOffset = 0;
    std::uint32_t dataDirectoryOffset = 0;
    std::uint32_t sectionTableOffset = 0;
    std::vector<DataDirectory> directories;
    std::vector<Section> sections;

    // The <size> bytes at <rva>, which must lie in one section's file data; throws naming
    // <what> otherwise. A size of 0 gives an empty view without looking the address up.
    ByteView RvaRange(std::uint32_t rva, std::uint32_t size, const char* what) const;
    // From <rva> to the end of its section's file data.
    ByteView RvaToSectionEnd(std::uint32_t rva, const char* what) const;
    DataDirectory Directory(std::size_t index) const {
        return index < directories.size() ? directories[index] : DataDirectory{};
    }
    // The end of the last section's file data: where a signature or other overlay begins.
    std::uint64_t EndOfSectionData() const;
};

// Reads the headers and the section table of <file>. Throws ToolError (exit code 3) naming the
// first field that is missing or impossible.
PeImage ReadPeImage(ByteView file);

}  // namespace LumivanePayload
