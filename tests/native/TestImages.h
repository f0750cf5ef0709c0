// Small x64 images for the tests of the import check: the headers and one section that holds an
// import table naming `imports` and a delay-import table naming `delayImports`, as a linker lays
// them out, then `tail` inside the section. Offsets are those of ImageLayout, so that a test can
// damage a table in a known place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TestImages {

constexpr std::uint32_t kPeOffset = 0x40;
constexpr std::uint32_t kOptionalHeader = kPeOffset + 24;
constexpr std::uint32_t kImportDirectoryEntry = kOptionalHeader + 112 + 8;
constexpr std::uint32_t kSectionTable = kOptionalHeader + 240;
constexpr std::uint32_t kHeadersSize = 0x200;
constexpr std::uint32_t kSectionAddress = 0x1000;       // where the section is mapped
constexpr std::uint32_t kSectionOffset = kHeadersSize;  // where it is stored
constexpr std::uint32_t kDescriptorSize = 20;
// The import descriptors begin the section; the first name follows them.
constexpr std::uint32_t kImportTable = kSectionOffset;

inline void Put(std::string& image, std::size_t offset, std::uint64_t value, std::size_t bytes) {
    if (image.size() < offset + bytes) {
        image.resize(offset + bytes, '\0');
    }
    for (std::size_t i = 0; i < bytes; ++i) {
        image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

inline std::string MakeImage(const std::vector<std::string>& imports,
                             const std::vector<std::string>& delayImports = {},
                             const std::string& tail = {}) {
    // The section's content, addressed from kSectionAddress: the import descriptors and their
    // terminator, the delay-import descriptors (32 bytes each) and theirs, one thunk slot of
    // zeros for all, the names, the tail.
    const std::uint32_t importDescriptors = kDescriptorSize * (imports.size() + 1);
    const std::uint32_t delayDescriptors = 32 * (delayImports.size() + 1);
    const std::uint32_t thunk = importDescriptors + delayDescriptors;
    std::string section(thunk + 8, '\0');
    std::vector<std::uint32_t> nameAddresses;
    for (const std::vector<std::string>* names : {&imports, &delayImports}) {
        for (const std::string& name : *names) {
            nameAddresses.push_back(kSectionAddress + static_cast<std::uint32_t>(section.size()));
            section += name;
            section += '\0';
        }
    }
    for (std::size_t i = 0; i < imports.size(); ++i) {
        Put(section, kDescriptorSize * i, kSectionAddress + thunk, 4);  // OriginalFirstThunk
        Put(section, kDescriptorSize * i + 12, nameAddresses[i], 4);
        Put(section, kDescriptorSize * i + 16, kSectionAddress + thunk, 4);  // FirstThunk
    }
    for (std::size_t i = 0; i < delayImports.size(); ++i) {
        const std::size_t descriptor = importDescriptors + 32 * i;
        Put(section, descriptor, 1, 4);  // addresses are RVAs
        Put(section, descriptor + 4, nameAddresses[imports.size() + i], 4);
        Put(section, descriptor + 12, kSectionAddress + thunk, 4);
        Put(section, descriptor + 16, kSectionAddress + thunk, 4);
    }
    section += tail;

    std::string image(kHeadersSize, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    Put(image, 0x3C, kPeOffset, 4);
    Put(image, kPeOffset, 0x00004550, 4);
    Put(image, kPeOffset + 4, 0x8664, 2);   // AMD64
    Put(image, kPeOffset + 6, 1, 2);        // one section
    Put(image, kPeOffset + 20, 240, 2);     // SizeOfOptionalHeader
    Put(image, kPeOffset + 22, 0x2022, 2);  // an executable DLL, large-address-aware
    Put(image, kOptionalHeader, 0x20B, 2);  // PE32+
    Put(image, kOptionalHeader + 24, 0x180000000ull, 8);
    Put(image, kOptionalHeader + 32, 0x1000, 4);  // section alignment
    Put(image, kOptionalHeader + 36, 0x200, 4);   // file alignment
    Put(image, kOptionalHeader + 56, kSectionAddress + 0x1000 * (1 + section.size() / 0x1000), 4);
    Put(image, kOptionalHeader + 60, kHeadersSize, 4);
    Put(image, kOptionalHeader + 68, 2, 2);    // the Windows GUI
    Put(image, kOptionalHeader + 108, 16, 4);  // data directories
    if (!imports.empty()) {
        Put(image, kImportDirectoryEntry, kSectionAddress, 4);
        Put(image, kImportDirectoryEntry + 4, importDescriptors, 4);
    }
    if (!delayImports.empty()) {
        Put(image, kOptionalHeader + 112 + 13 * 8, kSectionAddress + importDescriptors, 4);
        Put(image, kOptionalHeader + 112 + 13 * 8 + 4, delayDescriptors, 4);
    }
    const std::size_t stored = (section.size() + 0x1FF) / 0x200 * 0x200;
    image.replace(kSectionTable, 8, std::string(".idata\0\0", 8));
    Put(image, kSectionTable + 8, section.size(), 4);    // VirtualSize
    Put(image, kSectionTable + 12, kSectionAddress, 4);  // VirtualAddress
    Put(image, kSectionTable + 16, stored, 4);           // SizeOfRawData
    Put(image, kSectionTable + 20, kSectionOffset, 4);   // PointerToRawData
    Put(image, kSectionTable + 36, 0xC0000040, 4);       // initialised data, read, write
    section.resize(stored, '\0');
    return image + section;
}

}  // namespace TestImages
