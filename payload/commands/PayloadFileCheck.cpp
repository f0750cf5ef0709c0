#include "commands/PayloadFileCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/MappedFile.h"
#include "image/PeReader.h"

namespace LumivanePayload {
namespace {

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kExecutableImage = 0x0002;  // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr std::uint16_t kDll = 0x2000;              // IMAGE_FILE_DLL
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kLongestComment = 0xFFFF;
constexpr std::size_t kZip64LocatorSize = 20;

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string MachineName(std::uint16_t machine) {
    switch (machine) {
        case 0x014C:
            return "a 32-bit x86 image (machine 0x14C)";
        case 0x01C4:
            return "an ARM image (machine 0x1C4)";
        case 0xAA64:
            return "an ARM64 image (machine 0xAA64)";
        default:
            return "an image for machine " + Hex(machine);
    }
}

// <extension> ends in <wanted> (lower case), compared without regard to case.
bool IsExtension(const char* extension, const char* wanted) {
    std::string lower = extension;
    for (char& character : lower) {
        if (character >= 'A' && character <= 'Z') {
            character = static_cast<char>(character - 'A' + 'a');
        }
    }
    return lower == wanted;
}

bool Signature(ByteView bytes, std::size_t at, const char* signature) {
    return bytes.Fits(at, 4) && std::memcmp(bytes.data + at, signature, 4) == 0;
}

std::string ZipProblem(ByteView bytes) {
    if (bytes.size < kEndRecordSize) {
        return "is not a ZIP archive: it is shorter than the 22 bytes of an "
               "end-of-central-directory record";
    }
    // The record is the last thing in the file but for its comment, whose length it gives.
    const std::size_t last = bytes.size - kEndRecordSize;
    const std::size_t first = last > kLongestComment ? last - kLongestComment : 0;
    std::size_t at = last + 1;
    for (std::size_t candidate = last + 1; candidate-- > first;) {
        if (Signature(bytes, candidate, "PK\x05\x06") &&
            bytes.U16(candidate + 20, "the ZIP comment's length") == last - candidate) {
            at = candidate;
            break;
        }
    }
    if (at > last) {
        return "is not a ZIP archive: it does not end in an end-of-central-directory record";
    }
    const std::uint16_t entries = bytes.U16(at + 10, "the ZIP entry count");
    const std::uint32_t directorySize = bytes.U32(at + 12, "the ZIP central directory's size");
    const std::uint32_t directoryOffset = bytes.U32(at + 16, "the ZIP central directory's offset");
    if (entries == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        // The values are in the ZIP64 record, which the locator before this one points to.
        if (at < kZip64LocatorSize || !Signature(bytes, at - kZip64LocatorSize, "PK\x06\x07")) {
            return "is not a ZIP archive: its end-of-central-directory record refers to a ZIP64 "
                   "record, and no ZIP64 locator precedes it";
        }
        return "";
    }
    if (std::uint64_t{directoryOffset} + directorySize > at) {
        return "is not a ZIP archive: its central directory (" + std::to_string(directorySize) +
               " bytes at offset " + Hex(directoryOffset) +
               ") does not lie before its end-of-central-directory record (at offset " +
               Hex(static_cast<std::uint32_t>(at)) + ")";
    }
    return "";
}

std::string ImageProblem(ByteView bytes, const SetupPayloadRow& row) {
    PeImage image;
    try {
        image = ReadPeImage(bytes);
    } catch (const ToolError& error) {
        if (bytes.size < 2 || bytes.data[0] != 'M' || bytes.data[1] != 'Z') {
            return "is not a Windows executable image: it does not begin with \"MZ\"";
        }
        return std::string("is not a Windows executable image: ") + error.what();
    }
    if ((image.characteristics & kExecutableImage) == 0) {
        return "is not a Windows executable image: its COFF header does not mark it executable";
    }
    const bool dll = (image.characteristics & kDll) != 0;
    if (IsExtension(row.extension, ".dll")) {
        return dll ? "" : "is a program, not a DLL image: its COFF header lacks the DLL flag";
    }
    if (dll) {
        return "is a DLL image, not a program";
    }
    if (std::string(row.dataResource) == kInstallerRow) {
        if (image.machine != kMachineAmd64) {
            return "is " + MachineName(image.machine) +
                   "; the installer's main program must be an x64 image (machine 0x8664)";
        }
        if (image.magic != kPe32PlusMagic) {
            return "has a PE32 optional header; the installer's main program must be an x64 "
                   "PE32+ image";
        }
    }
    return "";
}

}  // namespace

std::string PayloadFileProblem(const std::filesystem::path& path, const SetupPayloadRow& row) {
    const MappedFile file(path);
    const ByteView bytes{file.Data(), file.Size()};
    if (IsExtension(row.extension, ".zip")) {
        return ZipProblem(bytes);
    }
    if (IsExtension(row.extension, ".exe") || IsExtension(row.extension, ".dll")) {
        return ImageProblem(bytes, row);
    }
    return "";
}

}  // namespace LumivanePayload
