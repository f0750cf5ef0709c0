#include "image/PackedImageLayout.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "image/BaseRelocations.h"
#include "image/ImageLayout.h"

namespace LumivanePayload {
namespace {

constexpr std::uint64_t kLargestImage = 0x7FFFFFFF;

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

ToolError CannotPack(const std::string& reason) {
    return ToolError(kExitBadInput,
                     "pack cannot replace the resource section of this stub: " + reason);
}

std::string Where(const PeImage& stub, std::uint64_t rva) {
    const std::size_t index = SectionAt(stub, rva);
    return index < stub.sections.size() ? "section " + stub.sections[index].name
                                        : std::string("no section");
}

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, static_cast<std::uint16_t>(value));
    Put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Every section after the resource section must be the base relocations: their contents are
// addresses of places elsewhere, so they move without a change.
void CheckTrailingSections(const PeImage& stub, std::size_t resourceIndex) {
    const DataDirectory relocations = stub.Directory(kBaseRelocationDirectory);
    for (std::size_t index = resourceIndex + 1; index < stub.sections.size(); ++index) {
        const Section& section = stub.sections[index];
        const bool relocationSection = section.name == ".reloc" && section.rawSize != 0 &&
                                       relocations.rva == section.virtualAddress &&
                                       relocations.size <= SectionExtent(section);
        if (!relocationSection) {
            throw CannotPack("section " + section.name +
                             " follows the resource section and is not the base relocations, "
                             "so pack cannot move it");
        }
    }
}

// What points into the part that changes must be what pack rewrites: the resource directory,
// the base relocations (moved whole) and the certificate table (dropped).
void CheckDirectories(const PeImage& stub, const Section& resources, std::uint64_t changedEnd) {
    const std::uint32_t changedStart = resources.virtualAddress;
    for (std::size_t index = 0; index < stub.directories.size(); ++index) {
        const DataDirectory directory = stub.directories[index];
        if (index == kResourceDirectory || index == kBaseRelocationDirectory ||
            index == kCertificateDirectory || (directory.rva == 0 && directory.size == 0)) {
            continue;
        }
        if (std::uint64_t{directory.rva} + directory.size > changedStart &&
            directory.rva < changedEnd) {
            throw CannotPack("data directory " + std::to_string(index) + " points into " +
                             Where(stub, directory.rva) + ", which pack replaces or moves");
        }
    }
    // The debug directory's entries point at their data by address and by file offset.
    const DataDirectory debug = stub.Directory(kDebugDirectory);
    const ByteView entries = stub.RvaRange(debug.rva, debug.size, "the debug directory");
    for (std::size_t at = 0; at + 28 <= entries.size; at += 28) {
        const std::uint32_t size = entries.U32(at + 16, "a debug directory entry");
        const std::uint32_t address = entries.U32(at + 20, "a debug directory entry");
        const std::uint32_t offset = entries.U32(at + 24, "a debug directory entry");
        if (size != 0 && ((address != 0 && std::uint64_t{address} + size > changedStart) ||
                          (offset != 0 && std::uint64_t{offset} + size > resources.rawOffset))) {
            throw CannotPack(
                "debug data lies in the part of the image that pack replaces or "
                "moves, or after it");
        }
    }
}

// No fix-up may lie in the part that changes, nor hold the address of a place inside it (the
// start of the resource section stays where it is).
void CheckFixups(const PeImage& stub, std::uint32_t changedStart, std::uint64_t changedEnd) {
    for (const Fixup& fixup : ReadBaseRelocations(stub)) {
        if (std::uint64_t{fixup.rva} + fixup.width > changedStart) {
            throw CannotPack("a base relocation fixes up RVA " + Hex(fixup.rva) + " in " +
                             Where(stub, fixup.rva) + ", which pack replaces or moves");
        }
        ByteView field;
        try {
            field = stub.RvaRange(fixup.rva, fixup.width, "a fixed-up address");
        } catch (const ToolError&) {
            continue;  // in zero-filled memory: it holds no address yet
        }
        std::uint64_t value = field.U32(0, "a fixed-up address");
        if (fixup.width == 8) {
            value |= std::uint64_t{field.U32(4, "a fixed-up address")} << 32;
        }
        if (value < stub.imageBase) {
            continue;
        }
        const std::uint64_t target = value - stub.imageBase;
        if (target > changedStart && target < changedEnd) {
            throw CannotPack("the address at RVA " + Hex(fixup.rva) + " points to RVA " +
                             Hex(target) + " in " + Where(stub, target) +
                             ", which pack replaces or moves");
        }
    }
}

}  // namespace

std::size_t ReplaceableResourceSection(const PeImage& stub) {
    const std::vector<std::string> problems = SectionTableProblems(stub);
    if (!problems.empty()) {
        std::string text;
        for (const std::string& problem : problems) {
            text += (text.empty() ? "" : "; ") + problem;
        }
        throw CannotPack(text);
    }
    if (std::uint64_t{stub.sectionTableOffset} + kSectionHeaderSize * stub.sections.size() >
            stub.sizeOfHeaders ||
        stub.directories.size() <= kBaseRelocationDirectory) {
        throw CannotPack(
            "its headers end before the section table does, or it has fewer than "
            "six data directories");
    }
    if (stub.symbolTableOffset != 0) {
        throw CannotPack("it has a COFF symbol table, which would not survive; strip it first");
    }
    const DataDirectory resources = stub.Directory(kResourceDirectory);
    const std::size_t index = SectionAt(stub, resources.rva);
    const std::size_t named = static_cast<std::size_t>(
        std::count_if(stub.sections.begin(), stub.sections.end(),
                      [](const Section& section) { return section.name == ".rsrc"; }));
    if (resources.rva == 0 || index == stub.sections.size() ||
        stub.sections[index].name != ".rsrc" ||
        stub.sections[index].virtualAddress != resources.rva || stub.sections[index].rawSize == 0 ||
        named != 1) {
        throw CannotPack(
            "its resource directory does not begin the one section named .rsrc, with file data");
    }
    CheckTrailingSections(stub, index);
    const std::uint32_t changedStart = stub.sections[index].virtualAddress;
    const std::uint64_t changedEnd = std::max<std::uint64_t>(
        stub.sizeOfImage, AlignUp(std::uint64_t{stub.sections.back().virtualAddress} +
                                      SectionExtent(stub.sections.back()),
                                  stub.sectionAlignment));
    CheckDirectories(stub, stub.sections[index], changedEnd);
    CheckFixups(stub, changedStart, changedEnd);
    return index;
}

PackedImageLayout LayOutPackedImage(const PeImage& stub, std::size_t resourceIndex,
                                    std::uint32_t resourceSize) {
    const Section& old = stub.sections[resourceIndex];
    PackedImageLayout layout;
    layout.resourceOffset = old.rawOffset;
    const std::uint64_t rawSize = AlignUp(resourceSize, stub.fileAlignment);
    std::uint64_t address =
        AlignUp(std::uint64_t{old.virtualAddress} + resourceSize, stub.sectionAlignment);
    std::uint64_t offset = old.rawOffset + rawSize;
    layout.fileSize = offset;

    layout.headers.assign(stub.file.data, stub.file.data + stub.sizeOfHeaders);
    std::vector<std::uint8_t>& headers = layout.headers;
    auto entry = [&](std::size_t index) {
        return stub.sectionTableOffset + kSectionHeaderSize * index;
    };
    const DataDirectory relocations = stub.Directory(kBaseRelocationDirectory);
    for (std::size_t index = resourceIndex + 1; index < stub.sections.size(); ++index) {
        const Section& section = stub.sections[index];
        if (address + SectionExtent(section) > kLargestImage ||
            offset + section.rawSize > 0xFFFFFFFFu) {
            break;  // refused below, with the image's size
        }
        if (relocations.rva == section.virtualAddress) {
            Put32(headers, stub.dataDirectoryOffset + 8 * kBaseRelocationDirectory,
                  static_cast<std::uint32_t>(address));
        }
        Put32(headers, entry(index) + 12, static_cast<std::uint32_t>(address));
        Put32(headers, entry(index) + 20, static_cast<std::uint32_t>(offset));
        layout.moved.push_back(
            MovedSection{section.rawOffset, section.rawSize, static_cast<std::uint32_t>(offset)});
        address = AlignUp(address + SectionExtent(section), stub.sectionAlignment);
        layout.fileSize = offset + section.rawSize;
        offset = AlignUp(layout.fileSize, stub.fileAlignment);
    }
    if (address > kLargestImage || layout.fileSize > 0xFFFFFFFFu) {
        throw ToolError(kExitBadInput, "the payload makes the image larger than 2 GB");
    }
    layout.resourceRawSize = static_cast<std::uint32_t>(rawSize);

    Put32(headers, entry(resourceIndex) + 8, resourceSize);
    Put32(headers, entry(resourceIndex) + 16, layout.resourceRawSize);
    Put32(headers, entry(resourceIndex) + 36, kResourceSectionCharacteristics);
    Put32(headers, stub.sizeOfImageOffset, static_cast<std::uint32_t>(address));
    // The linker's sum over the sections of initialised data, with the old section's share
    // replaced by the new one's.
    std::uint32_t initialised = stub.file.U32(stub.sizeOfInitializedDataOffset, "");
    if ((old.characteristics & kScnInitializedData) != 0 && initialised >= old.rawSize) {
        initialised -= old.rawSize;
    }
    Put32(headers, stub.sizeOfInitializedDataOffset, initialised + layout.resourceRawSize);
    Put32(headers, stub.dataDirectoryOffset + 8 * kResourceDirectory, old.virtualAddress);
    Put32(headers, stub.dataDirectoryOffset + 8 * kResourceDirectory + 4, resourceSize);
    Put32(headers, stub.dataDirectoryOffset + 8 * kCertificateDirectory, 0);
    Put32(headers, stub.dataDirectoryOffset + 8 * kCertificateDirectory + 4, 0);
    Put32(headers, stub.checkSumOffset, 0);
    return layout;
}

}  // namespace LumivanePayload
