#include "image/PeReader.h"

#include <algorithm>
#include <sstream>

namespace LumivanePayload {
namespace {

std::string Hex(std::uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

ToolError PastTheEnd(std::size_t offset, std::size_t length, std::size_t size, const char* what) {
    return MalformedImage(std::string(what) + " (" + std::to_string(length) + " bytes at offset " +
                          Hex(offset) + ") runs past the end of its data (" + std::to_string(size) +
                          " bytes)");
}

}  // namespace

std::uint8_t ByteView::U8(std::size_t offset, const char* what) const {
    if (!Fits(offset, 1)) {
        throw PastTheEnd(offset, 1, size, what);
    }
    return data[offset];
}

std::uint16_t ByteView::U16(std::size_t offset, const char* what) const {
    if (!Fits(offset, 2)) {
        throw PastTheEnd(offset, 2, size, what);
    }
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

std::uint32_t ByteView::U32(std::size_t offset, const char* what) const {
    if (!Fits(offset, 4)) {
        throw PastTheEnd(offset, 4, size, what);
    }
    return static_cast<std::uint32_t>(data[offset]) |
           (static_cast<std::uint32_t>(data[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(data[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(data[offset + 3]) << 24);
}

ByteView ByteView::Sub(std::size_t offset, std::size_t length, const char* what) const {
    if (!Fits(offset, length)) {
        throw PastTheEnd(offset, length, size, what);
    }
    return ByteView{data + offset, length};
}

ByteView PeImage::RvaToSectionEnd(std::uint32_t rva, const char* what) const {
    for (const Section& section : sections) {
        const std::uint64_t start = section.virtualAddress;
        const std::uint64_t extent = std::max(section.virtualSize, section.rawSize);
        if (rva < start || rva >= start + extent) {
            continue;
        }
        const std::uint64_t delta = rva - start;
        if (delta >= section.rawSize) {
            throw MalformedImage(std::string(what) + " at RVA " + Hex(rva) +
                                 " lies beyond the file data of section " + section.name);
        }
        // ReadPeImage has checked that every section's file data lies inside the file.
        return file.Sub(section.rawOffset + delta, section.rawSize - delta, what);
    }
    throw MalformedImage(std::string(what) + " at RVA " + Hex(rva) + " lies in no section");
}

ByteView PeImage::RvaRange(std::uint32_t rva, std::uint32_t size, const char* what) const {
    if (size == 0) {
        return ByteView{};
    }
    const ByteView rest = RvaToSectionEnd(rva, what);
    if (size > rest.size) {
        throw MalformedImage(std::string(what) + " (" + std::to_string(size) + " bytes at RVA " +
                             Hex(rva) + ") runs past the end of its section's file data");
    }
    return ByteView{rest.data, size};
}

std::uint64_t PeImage::EndOfSectionData() const {
    std::uint64_t end = sizeOfHeaders;
    for (const Section& section : sections) {
        if (section.rawSize != 0) {
            end = std::max<std::uint64_t>(end, std::uint64_t{section.rawOffset} + section.rawSize);
        }
    }
    return end;
}

PeImage ReadPeImage(ByteView file) {
    PeImage image;
    image.file = file;
    if (file.size < 2 || file.data[0] != 'M' || file.data[1] != 'Z') {
        throw MalformedImage("is not a Windows executable: it does not begin with \"MZ\"");
    }
    image.peOffset = file.U32(0x3C, "the offset of the PE header");
    if (file.U32(image.peOffset, "the PE signature") != 0x00004550) {
        throw MalformedImage("not a PE image: no PE signature at offset " + Hex(image.peOffset));
    }
    image.fileHeaderOffset = image.peOffset + 4;
    const ByteView coff = file.Sub(image.fileHeaderOffset, 20, "the COFF file header");
    image.machine = coff.U16(0, "machine");
    const std::uint16_t sectionCount = coff.U16(2, "number of sections");
    image.symbolTableOffset = coff.U32(8, "pointer to symbol table");
    image.optionalHeaderSize = coff.U16(16, "size of optional header");
    image.characteristics = coff.U16(18, "characteristics");
    if (sectionCount > kMaxSections) {
        throw MalformedImage("the image claims " + std::to_string(sectionCount) +
                             " sections; at most " + std::to_string(kMaxSections) + " are allowed");
    }
    image.optionalHeaderOffset = image.fileHeaderOffset + 20;
    const ByteView optional =
        file.Sub(image.optionalHeaderOffset, image.optionalHeaderSize, "the optional header");
    image.magic = optional.U16(0, "the optional header magic");
    std::size_t directoryStart = 0;
    if (image.magic == kPe32Magic) {
        directoryStart = 96;
    } else if (image.magic == kPe32PlusMagic) {
        directoryStart = 112;
    } else {
        throw MalformedImage("unknown optional header magic " + Hex(image.magic));
    }
    image.imageBase = image.magic == kPe32Magic
                          ? optional.U32(28, "image base")
                          : optional.U32(24, "image base") |
                                (std::uint64_t{optional.U32(28, "image base")} << 32);
    image.sectionAlignment = optional.U32(32, "section alignment");
    image.fileAlignment = optional.U32(36, "file alignment");
    image.sizeOfImage = optional.U32(56, "size of image");
    image.sizeOfHeaders = optional.U32(60, "size of headers");
    image.checkSum = optional.U32(64, "checksum");
    image.subsystem = optional.U16(68, "subsystem");
    const std::uint32_t directoryCount =
        optional.U32(directoryStart - 4, "number of data directories");
    if (directoryCount > 16) {
        throw MalformedImage("the image claims " + std::to_string(directoryCount) +
                             " data directories; at most 16 exist");
    }
    optional.Sub(directoryStart, 8 * std::size_t{directoryCount}, "the data directories");
    for (std::uint32_t index = 0; index < directoryCount; ++index) {
        image.directories.push_back(
            DataDirectory{optional.U32(directoryStart + 8 * index, "a data directory"),
                          optional.U32(directoryStart + 8 * index + 4, "a data directory")});
    }
    image.checkSumOffset = image.optionalHeaderOffset + 64;
    image.sizeOfImageOffset = image.optionalHeaderOffset + 56;
    image.sizeOfInitializedDataOffset = image.optionalHeaderOffset + 8;
    image.dataDirectoryOffset =
        image.optionalHeaderOffset + static_cast<std::uint32_t>(directoryStart);
    if (image.fileAlignment == 0 || image.sectionAlignment == 0 ||
        (image.fileAlignment & (image.fileAlignment - 1)) != 0 ||
        (image.sectionAlignment & (image.sectionAlignment - 1)) != 0) {
        throw MalformedImage("file alignment " + Hex(image.fileAlignment) +
                             " and section alignment " + Hex(image.sectionAlignment) +
                             " must be powers of two");
    }

    image.sectionTableOffset = image.optionalHeaderOffset + image.optionalHeaderSize;
    const ByteView table =
        file.Sub(image.sectionTableOffset, kSectionHeaderSize * sectionCount, "the section table");
    for (std::uint16_t index = 0; index < sectionCount; ++index) {
        const std::size_t at = kSectionHeaderSize * index;
        Section section;
        const ByteView name = table.Sub(at, 8, "a section name");
        for (std::size_t character = 0; character < 8 && name.data[character] != 0; ++character) {
            section.name += static_cast<char>(name.data[character]);
        }
        section.virtualSize = table.U32(at + 8, "a section's virtual size");
        section.virtualAddress = table.U32(at + 12, "a section's address");
        section.rawSize = table.U32(at + 16, "a section's raw size");
        section.rawOffset = table.U32(at + 20, "a section's file offset");
        section.characteristics = table.U32(at + 36, "a section's characteristics");
        if (section.rawSize != 0 && !file.Fits(section.rawOffset, section.rawSize)) {
            throw MalformedImage(
                "section " + std::to_string(index + 1) + " (" + section.name + ") claims " +
                std::to_string(section.rawSize) + " bytes at offset " + Hex(section.rawOffset) +
                ", past the end of the file (" + std::to_string(file.size) + " bytes)");
        }
        image.sections.push_back(section);
    }
    return image;
}

}  // namespace LumivanePayload
