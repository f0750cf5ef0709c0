#include "image/ImageLayout.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "files/MappedFile.h"
#include "image/PeChecksum.h"

namespace LumivanePayload {
namespace {

constexpr std::size_t kBoundImportDirectory = 11;
constexpr std::uint32_t kCharacteristicsCompared = kScnContainsCode | kScnInitializedData |
                                                   kScnUninitializedData | kScnMemExecute |
                                                   kScnMemRead | kScnMemWrite;

const char* const kDirectoryNames[16] = {"export",
                                         "import",
                                         "resource",
                                         "exception",
                                         "certificate",
                                         "base relocation",
                                         "debug",
                                         "architecture",
                                         "global pointer",
                                         "TLS",
                                         "load configuration",
                                         "bound import",
                                         "import address table",
                                         "delay import",
                                         "CLR runtime",
                                         "reserved"};

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string SectionLabel(const Section& section) {
    return "section " + section.name;
}

void CheckAlignments(std::vector<std::string>& problems, const PeImage& image) {
    if (image.fileAlignment != kPageSize) {
        problems.push_back("file alignment " + Hex(image.fileAlignment) + ", expected 0x1000");
    }
    if (image.sectionAlignment != kPageSize) {
        problems.push_back("section alignment " + Hex(image.sectionAlignment) +
                           ", expected 0x1000");
    }
}

void CheckNames(std::vector<std::string>& problems, const PeImage& image) {
    std::map<std::string, int> seen;
    for (const Section& section : image.sections) {
        if (section.name != ".rsrc" && ++seen[section.name] == 2) {
            problems.push_back("more than one section is named \"" + section.name + "\"");
        }
    }
}

void CheckAddresses(std::vector<std::string>& problems, const PeImage& image) {
    std::uint64_t expected = AlignUp(image.sizeOfHeaders, image.sectionAlignment);
    std::string previous = "the headers";
    for (const Section& section : image.sections) {
        if (section.virtualAddress != expected) {
            problems.push_back(SectionLabel(section) + " is at RVA " + Hex(section.virtualAddress) +
                               ", expected " + Hex(expected) + ", the aligned end of " + previous);
        }
        expected = AlignUp(std::uint64_t{section.virtualAddress} + SectionExtent(section),
                           image.sectionAlignment);
        previous = SectionLabel(section);
    }
}

void CheckFileData(std::vector<std::string>& problems, const PeImage& image) {
    std::uint64_t end = image.sizeOfHeaders;
    std::string previous = "the headers";
    for (const Section& section : image.sections) {
        if (section.rawSize == 0) {
            continue;
        }
        const std::string label = SectionLabel(section);
        const std::uint64_t padded = AlignUp(end, image.fileAlignment);
        if (section.rawOffset % image.fileAlignment != 0) {
            problems.push_back("the file data of " + label + " at offset " +
                               Hex(section.rawOffset) + " is not aligned to the file alignment");
        }
        if (section.rawOffset < end) {
            problems.push_back("the file data of " + label + " at offset " +
                               Hex(section.rawOffset) + " begins before the end of " + previous +
                               " (" + Hex(end) + ")");
        } else if (section.rawOffset > padded) {
            problems.push_back(std::to_string(section.rawOffset - padded) +
                               " bytes beyond alignment padding lie between " + previous +
                               " and the file data of " + label);
        }
        if (section.virtualSize != 0 &&
            section.rawSize > AlignUp(section.virtualSize, image.fileAlignment)) {
            problems.push_back(label + " has " + Hex(section.rawSize) + " bytes of file data for " +
                               Hex(section.virtualSize) +
                               " bytes of contents, more than alignment padding");
        }
        end = std::uint64_t{section.rawOffset} + section.rawSize;
        previous = "the file data of " + label;
    }
}

void CheckResourceSection(std::vector<std::string>& problems, const PeImage& image) {
    std::vector<std::size_t> named;
    for (std::size_t index = 0; index < image.sections.size(); ++index) {
        if (image.sections[index].name == ".rsrc") {
            named.push_back(index);
        }
    }
    if (named.empty()) {
        problems.push_back("no section is named .rsrc");
    } else if (named.size() > 1) {
        problems.push_back(std::to_string(named.size()) +
                           " sections are named .rsrc; expected one resource section");
    }
    const DataDirectory directory = image.Directory(kResourceDirectory);
    const std::size_t holder =
        directory.rva != 0 ? SectionAt(image, directory.rva) : image.sections.size();
    std::size_t resources = named.size() == 1 ? named.front() : image.sections.size();
    if (holder < image.sections.size()) {
        if (image.sections[holder].name != ".rsrc") {
            problems.push_back("the resource directory lies in section " +
                               image.sections[holder].name + ", not in a section named .rsrc");
        } else {
            resources = holder;
        }
    }
    if (resources == image.sections.size()) {
        return;
    }
    const std::uint32_t characteristics = image.sections[resources].characteristics;
    if ((characteristics & kCharacteristicsCompared) != kResourceSectionCharacteristics) {
        problems.push_back(
            std::string("the resource section has the characteristics ") + Hex(characteristics) +
            ((characteristics & kScnMemWrite) != 0 ? " (writable)" : "") +
            ", expected read-only initialised data (" + Hex(kResourceSectionCharacteristics) + ")");
    }
}

void CheckSizeOfImage(std::vector<std::string>& problems, const PeImage& image) {
    std::uint64_t end = AlignUp(image.sizeOfHeaders, image.sectionAlignment);
    for (const Section& section : image.sections) {
        end = std::max(end, AlignUp(std::uint64_t{section.virtualAddress} + SectionExtent(section),
                                    image.sectionAlignment));
    }
    if (image.sizeOfImage != end) {
        problems.push_back("SizeOfImage is " + Hex(image.sizeOfImage) + ", the sections end at " +
                           Hex(end));
    }
}

void CheckDirectories(std::vector<std::string>& problems, const PeImage& image) {
    for (std::size_t index = 0; index < image.directories.size(); ++index) {
        const DataDirectory directory = image.directories[index];
        if (index == kCertificateDirectory || (directory.rva == 0 && directory.size == 0)) {
            continue;
        }
        const std::uint64_t end = std::uint64_t{directory.rva} + directory.size;
        const std::string label = std::string("the ") + kDirectoryNames[index] + " directory (" +
                                  std::to_string(directory.size) + " bytes at RVA " +
                                  Hex(directory.rva) + ")";
        const std::size_t holder = SectionAt(image, directory.rva);
        if (holder == image.sections.size()) {
            // Bound imports are the one directory a linker places in the headers.
            if (index != kBoundImportDirectory || end > image.sizeOfHeaders) {
                problems.push_back(label + " lies in no section");
            }
            continue;
        }
        const Section& section = image.sections[holder];
        if (end > std::uint64_t{section.virtualAddress} + SectionExtent(section)) {
            problems.push_back(label + " runs past the end of " + SectionLabel(section));
        }
    }
}

void CheckEndOfFile(std::vector<std::string>& problems, const PeImage& image) {
    const std::uint64_t end = image.EndOfSectionData();
    const DataDirectory certificate = image.Directory(kCertificateDirectory);
    if (certificate.size != 0) {
        // The certificate directory holds a file offset; Authenticode appends the table.
        if (certificate.rva != AlignUp(end, 8) ||
            std::uint64_t{certificate.rva} + certificate.size != image.file.size) {
            problems.push_back("the certificate table (" + std::to_string(certificate.size) +
                               " bytes at offset " + Hex(certificate.rva) +
                               ") is not what ends the file after the sections' data (which "
                               "ends at " +
                               Hex(end) + ")");
        }
    } else if (image.file.size > end) {
        problems.push_back(std::to_string(image.file.size - end) +
                           " bytes follow the file data of the last section");
    }
}

void CheckChecksum(std::vector<std::string>& problems, const PeImage& image) {
    static const std::uint8_t zeros[4] = {};
    PeChecksum checksum;
    const std::size_t field = image.checkSumOffset;
    checksum.Add(image.file.data, field);
    checksum.Add(zeros, sizeof zeros);
    // The rest a piece at a time, each let go once summed, so that the whole file is never
    // resident at once.
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t done = field + sizeof zeros; done < image.file.size; done += kPiece) {
        const std::size_t length = std::min(kPiece, image.file.size - done);
        checksum.Add(image.file.data + done, length);
        ReleaseReadPages(image.file.data + done, length);
    }
    const std::uint32_t computed = checksum.Finish();
    if (computed != image.checkSum) {
        problems.push_back("the header checksum is " + Hex(image.checkSum) + ", the file's is " +
                           Hex(computed));
    }
}

}  // namespace

std::uint32_t SectionExtent(const Section& section) {
    return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
}

std::size_t SectionAt(const PeImage& image, std::uint64_t rva) {
    for (std::size_t index = 0; index < image.sections.size(); ++index) {
        const Section& section = image.sections[index];
        if (rva >= section.virtualAddress &&
            rva < std::uint64_t{section.virtualAddress} + SectionExtent(section)) {
            return index;
        }
    }
    return image.sections.size();
}

std::vector<std::string> SectionTableProblems(const PeImage& image) {
    std::vector<std::string> problems;
    CheckAlignments(problems, image);
    CheckNames(problems, image);
    CheckAddresses(problems, image);
    CheckFileData(problems, image);
    return problems;
}

std::vector<std::string> ImageLayoutProblems(const PeImage& image) {
    std::vector<std::string> problems = SectionTableProblems(image);
    CheckResourceSection(problems, image);
    CheckSizeOfImage(problems, image);
    CheckDirectories(problems, image);
    CheckEndOfFile(problems, image);
    CheckChecksum(problems, image);
    return problems;
}

}  // namespace LumivanePayload
