#include "PayloadPacking.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "MappedFile.h"
#include "PayloadManifest.h"
#include "PeChecksum.h"
#include "Progress.h"
#include "ResourceSectionLayout.h"

namespace LumivanePayload {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint32_t kResourceSectionCharacteristics = 0x40000040;  // initialised data, read

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int index = 0; index < 4; ++index) {
        bytes[at + index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The output file: every byte goes through here, so the checksum sees all of them.
class OutputWriter {
public:
    explicit OutputWriter(const std::filesystem::path& path) : path_(path) {
        stream_.rdbuf()->pubsetbuf(nullptr, 0);
        stream_.open(path, std::ios::binary | std::ios::trunc);
        if (!stream_) {
            throw ToolError(kExitOutputFailed, path.string() + ": cannot create the file");
        }
    }
    void Write(const std::uint8_t* data, std::size_t size) {
        checksum_.Add(data, size);
        stream_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        offset_ += size;
        if (!stream_) {
            throw ToolError(kExitOutputFailed, path_.string() + ": cannot write the file");
        }
    }
    void PadTo(std::uint64_t offset) {
        static const std::uint8_t zeros[4096] = {};
        while (offset_ < offset) {
            Write(zeros, static_cast<std::size_t>(
                             std::min<std::uint64_t>(sizeof zeros, offset - offset_)));
        }
    }
    void Patch(std::uint64_t offset, std::uint32_t value) {
        std::uint8_t bytes[4];
        for (int index = 0; index < 4; ++index) {
            bytes[index] = static_cast<std::uint8_t>(value >> (8 * index));
        }
        stream_.seekp(static_cast<std::streamoff>(offset));
        stream_.write(reinterpret_cast<const char*>(bytes), 4);
        if (!stream_) {
            throw ToolError(kExitOutputFailed, path_.string() + ": cannot write the file");
        }
    }
    void Close() {
        stream_.close();
        if (!stream_) {
            throw ToolError(kExitOutputFailed, path_.string() + ": cannot write the file");
        }
    }
    std::uint32_t Checksum() const {
        return checksum_.Finish();
    }

private:
    std::filesystem::path path_;
    std::ofstream stream_;
    PeChecksum checksum_;
    std::uint64_t offset_ = 0;
};

void StreamFile(OutputWriter& writer, const PlacedResource& resource, std::vector<char>& buffer,
                Progress& progress) {
    std::ifstream input(resource.file, std::ios::binary);
    if (!input) {
        throw ToolError(kExitBadInput, resource.file.string() + ": cannot read the payload file");
    }
    std::uint64_t done = 0;
    while (done < resource.size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), resource.size - done));
        input.read(buffer.data(), static_cast<std::streamsize>(want));
        const std::size_t got = static_cast<std::size_t>(input.gcount());
        if (got != want) {
            throw ToolError(kExitBadInput, resource.file.string() +
                                               ": the payload file became shorter while it was "
                                               "packed");
        }
        writer.Write(reinterpret_cast<const std::uint8_t*>(buffer.data()), got);
        progress.Advance(got);
        done += got;
    }
    if (input.peek() != std::char_traits<char>::eof()) {
        throw ToolError(kExitBadInput,
                        resource.file.string() + ": the payload file grew while it was packed");
    }
}

}  // namespace

void PackBootstrapper(const std::filesystem::path& stub, const std::filesystem::path& manifest,
                      const std::filesystem::path& output, bool showProgress) {
    const MappedFile stubFile(stub);
    PeImage image;
    std::vector<ResourceEntry> entries;
    try {
        image = ReadPeImage(stubFile.View());
        entries = ReadResourceDirectory(image);
    } catch (const ToolError& error) {
        throw ToolError(error.code, stub.string() + ": " + error.what());
    }
    const std::vector<ManifestFile> files = ReadPayloadManifest(manifest);

    // The stub's own resources, as they are; a payload it might carry already is replaced.
    const ResourceKey dataType = ResourceKey::String(kDataType);
    const ResourceKey nameType = ResourceKey::String(kNameType);
    std::vector<PlacedResource> resources;
    for (const ResourceEntry& entry : entries) {
        if (entry.type == dataType || entry.type == nameType) {
            continue;
        }
        PlacedResource resource;
        resource.type = entry.type;
        resource.name = entry.name;
        resource.language = entry.language;
        resource.codePage = entry.codePage;
        resource.size = entry.size;
        try {
            resource.bytes = ResourceBytes(image, entry);
        } catch (const ToolError& error) {
            throw ToolError(error.code, stub.string() + ": " + error.what());
        }
        resources.push_back(resource);
    }
    std::vector<std::vector<std::uint8_t>> names;
    names.reserve(files.size());
    std::uint64_t payloadBytes = 0;
    for (std::size_t row = 0; row < files.size(); ++row) {
        std::error_code error;
        const std::uint64_t size = std::filesystem::file_size(files[row].path, error);
        if (error || !std::filesystem::is_regular_file(files[row].path)) {
            throw ToolError(kExitBadInput, files[row].path.string() +
                                               ": cannot read the payload file" +
                                               (error ? " (" + error.message() + ")" : ""));
        }
        if (size > 0xFFFFFFFFu) {
            throw ToolError(kExitBadInput,
                            files[row].path.string() + ": larger than a resource can be (4 GiB)");
        }
        payloadBytes += size;
        PlacedResource data;
        data.type = dataType;
        data.name = ResourceKey::String(kPayloadTable[row].dataResource);
        data.language = kPayloadLanguage;
        data.size = size;
        data.file = files[row].path;
        resources.push_back(data);

        names.emplace_back();
        for (char character : files[row].fileName) {
            names.back().push_back(static_cast<std::uint8_t>(character));
            names.back().push_back(0);
        }
        PlacedResource name;
        name.type = nameType;
        name.name = ResourceKey::String(kPayloadTable[row].nameResource);
        name.language = kPayloadLanguage;
        name.size = names.back().size();
        name.bytes = ByteView{names.back().data(), names.back().size()};
        resources.push_back(name);
    }

    // The new section goes after the last one, in memory and in the file.
    const std::size_t sectionCount = image.sections.size();
    std::uint64_t firstData = image.file.size;
    std::uint64_t imageEnd = AlignUp(image.sizeOfHeaders, image.sectionAlignment);
    for (const Section& section : image.sections) {
        if (section.rawSize != 0) {
            firstData = std::min<std::uint64_t>(firstData, section.rawOffset);
        }
        imageEnd = std::max<std::uint64_t>(
            imageEnd, AlignUp(std::uint64_t{section.virtualAddress} +
                                  std::max(section.virtualSize, section.rawSize),
                              image.sectionAlignment));
    }
    const std::uint64_t tableEnd =
        image.sectionTableOffset + kSectionHeaderSize * (sectionCount + 1);
    if (sectionCount + 1 > kMaxSections || tableEnd > image.sizeOfHeaders || tableEnd > firstData) {
        throw ToolError(kExitBadInput,
                        stub.string() + ": the headers have no room for another section");
    }
    if (image.sizeOfHeaders > image.file.size) {
        throw ToolError(kExitBadInput,
                        stub.string() + ": the headers run past the end of the file");
    }
    const std::uint64_t stubEnd = image.EndOfSectionData();
    const std::uint64_t sectionOffset = AlignUp(stubEnd, image.fileAlignment);
    if (imageEnd > 0x7FFFFFFF) {
        throw ToolError(kExitBadInput, stub.string() + ": the image has no room for a section");
    }
    const ResourceSectionLayout layout =
        LayOutResourceSection(std::move(resources), static_cast<std::uint32_t>(imageEnd));
    const std::uint64_t rawSize = AlignUp(layout.size, image.fileAlignment);
    const std::uint64_t sizeOfImage = imageEnd + AlignUp(layout.size, image.sectionAlignment);
    if (sizeOfImage > 0x7FFFFFFF || sectionOffset + rawSize > 0xFFFFFFFFu) {
        throw ToolError(kExitBadInput,
                        manifest.string() + ": the payload makes the image larger than 2 GB");
    }

    // The headers, with the new section and without a signature.
    std::vector<std::uint8_t> headers(image.file.data, image.file.data + image.sizeOfHeaders);
    Put16(headers, image.fileHeaderOffset + 2, static_cast<std::uint16_t>(sectionCount + 1));
    const std::size_t entry = image.sectionTableOffset + kSectionHeaderSize * sectionCount;
    std::fill(headers.begin() + static_cast<std::ptrdiff_t>(entry),
              headers.begin() + static_cast<std::ptrdiff_t>(entry + kSectionHeaderSize), 0);
    std::memcpy(headers.data() + entry, ".rsrc", 5);
    Put32(headers, entry + 8, layout.size);
    Put32(headers, entry + 12, static_cast<std::uint32_t>(imageEnd));
    Put32(headers, entry + 16, static_cast<std::uint32_t>(rawSize));
    Put32(headers, entry + 20, static_cast<std::uint32_t>(sectionOffset));
    Put32(headers, entry + 36, kResourceSectionCharacteristics);
    Put32(headers, image.sizeOfImageOffset, static_cast<std::uint32_t>(sizeOfImage));
    const std::uint32_t initialised = image.file.U32(image.sizeOfInitializedDataOffset, "");
    Put32(headers, image.sizeOfInitializedDataOffset,
          static_cast<std::uint32_t>(initialised + rawSize));
    if (image.directories.size() <= kCertificateDirectory) {
        throw ToolError(kExitBadInput, stub.string() + ": the image has too few data directories");
    }
    Put32(headers, image.dataDirectoryOffset + 8 * kResourceDirectory,
          static_cast<std::uint32_t>(imageEnd));
    Put32(headers, image.dataDirectoryOffset + 8 * kResourceDirectory + 4, layout.size);
    Put32(headers, image.dataDirectoryOffset + 8 * kCertificateDirectory, 0);
    Put32(headers, image.dataDirectoryOffset + 8 * kCertificateDirectory + 4, 0);
    Put32(headers, image.checkSumOffset, 0);

    std::filesystem::path partial = output;
    partial += ".partial";
    try {
        OutputWriter writer(partial);
        Progress progress("pack", payloadBytes, showProgress);
        writer.Write(headers.data(), headers.size());
        writer.Write(image.file.data + image.sizeOfHeaders,
                     static_cast<std::size_t>(stubEnd - image.sizeOfHeaders));
        writer.PadTo(sectionOffset);
        writer.Write(layout.directory.data(), layout.directory.size());
        std::vector<char> buffer(kChunk);
        for (std::size_t index = 0; index < layout.resources.size(); ++index) {
            const PlacedResource& resource = layout.resources[index];
            writer.PadTo(sectionOffset + layout.dataOffsets[index]);
            if (resource.file.empty()) {
                writer.Write(resource.bytes.data, resource.bytes.size);
            } else {
                StreamFile(writer, resource, buffer, progress);
            }
        }
        writer.PadTo(sectionOffset + rawSize);
        if (image.checkSum != 0) {
            writer.Patch(image.checkSumOffset, writer.Checksum());
        }
        writer.Close();
        progress.Finish();
        std::error_code error;
        // The output is as runnable as the stub was.
        std::filesystem::permissions(partial, std::filesystem::status(stub, error).permissions(),
                                     error);
        std::filesystem::rename(partial, output, error);
        if (error) {
            throw ToolError(kExitOutputFailed,
                            output.string() + ": cannot write the file (" + error.message() + ")");
        }
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

}  // namespace LumivanePayload
