#include "commands/PayloadPacking.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "commands/ImageSizeLimit.h"
#include "commands/PayloadManifest.h"
#include "commands/Progress.h"
#include "files/MappedFile.h"
#include "files/OutputFile.h"
#include "image/PackedImageLayout.h"
#include "image/PeChecksum.h"
#include "image/ResourceSectionLayout.h"

namespace LumivanePayload {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// Every byte of the output goes through here, in order, so the checksum sees all of them.
class PackedWriter {
public:
    explicit PackedWriter(OutputFile& file) : file_(file) {}
    void Write(const std::uint8_t* data, std::size_t size) {
        checksum_.Add(data, size);
        file_.Write(data, size);
        offset_ += size;
    }
    void PadTo(std::uint64_t offset) {
        static const std::uint8_t zeros[4096] = {};
        while (offset_ < offset) {
            Write(zeros, static_cast<std::size_t>(
                             std::min<std::uint64_t>(sizeof zeros, offset - offset_)));
        }
    }
    std::uint32_t Checksum() const {
        return checksum_.Finish();
    }

private:
    OutputFile& file_;
    PeChecksum checksum_;
    std::uint64_t offset_ = 0;
};

void StreamFile(PackedWriter& writer, const PlacedResource& resource, std::vector<char>& buffer,
                Progress& progress) {
    std::ifstream input(resource.file, std::ios::binary);
    if (!input) {
        throw ToolError(kExitBadInput,
                        resource.file.string() + ": the payload file cannot be read");
    }
    std::uint64_t done = 0;
    while (done < resource.size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), resource.size - done));
        input.read(buffer.data(), static_cast<std::streamsize>(want));
        const std::size_t got = static_cast<std::size_t>(input.gcount());
        if (input.bad()) {
            throw ToolError(kExitBadInput, resource.file.string() +
                                               ": the payload file cannot be read to its end");
        }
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
                      const std::filesystem::path& output, bool showProgress,
                      const VersionSettings& version, InstallerExitCode installerExitCode,
                      const ReleaseTexts& releaseTexts, std::optional<std::uint32_t> timeStamp) {
    for (const ReleaseTextSetting& setting : kReleaseTextSettings) {
        const std::optional<std::string>& text = releaseTexts.*setting.text;
        if (text) {
            const std::string problem = ReleaseTextProblem(*text);
            if (!problem.empty()) {
                throw ToolError(kExitUsage, std::string("the setting ") + setting.name + " " +
                                                problem + "; the setup would not show it");
            }
        }
    }
    const MappedFile stubFile(stub);
    PeImage image;
    std::vector<ResourceEntry> entries;
    std::size_t resourceIndex = 0;
    try {
        image = ReadPeImage(ByteView{stubFile.Data(), stubFile.Size()});
        entries = ReadResourceDirectory(image);
        resourceIndex = ReplaceableResourceSection(image);
    } catch (const ToolError& error) {
        throw ToolError(error.code, stub.string() + ": " + error.what());
    }
    const std::vector<ManifestFile> files = ReadPayloadManifest(manifest);

    // The stub's own resources, as they are but for the icons' language; a payload, settings or
    // version block it might carry already are replaced.
    const ResourceKey dataType = ResourceKey::String(kDataType);
    const ResourceKey nameType = ResourceKey::String(kNameType);
    const ResourceKey settingType = ResourceKey::String(kSettingType);
    const ResourceKey versionType = ResourceKey::Id(kRtVersion);
    std::vector<PlacedResource> resources;
    for (const ResourceEntry& entry : entries) {
        if (entry.type == dataType || entry.type == nameType || entry.type == settingType ||
            entry.type == versionType) {
            continue;
        }
        PlacedResource resource;
        resource.type = entry.type;
        resource.name = entry.name;
        resource.language = entry.language;
        if (entry.type == ResourceKey::Id(kRtIcon) || entry.type == ResourceKey::Id(kRtGroupIcon)) {
            resource.language = version.iconLanguage;
        }
        resource.codePage = entry.codePage;
        resource.size = entry.size;
        try {
            resource.bytes = ResourceBytes(image, entry);
        } catch (const ToolError& error) {
            throw ToolError(error.code, stub.string() + ": " + error.what());
        }
        resources.push_back(resource);
    }
    const std::vector<std::uint8_t> versionBlock = BuildVersionResource(version);
    PlacedResource versionResource;
    versionResource.type = versionType;
    versionResource.name = ResourceKey::Id(1);
    versionResource.language = kPayloadLanguage;
    versionResource.size = versionBlock.size();
    versionResource.bytes = ByteView{versionBlock.data(), versionBlock.size()};
    resources.push_back(versionResource);
    const std::string exitCodeWord = InstallerExitCodeWord(installerExitCode);
    PlacedResource exitCodeResource;
    exitCodeResource.type = settingType;
    exitCodeResource.name = ResourceKey::String(kInstallerExitCodeSetting);
    exitCodeResource.language = kPayloadLanguage;
    exitCodeResource.size = exitCodeWord.size();
    exitCodeResource.bytes =
        ByteView{reinterpret_cast<const std::uint8_t*>(exitCodeWord.data()), exitCodeWord.size()};
    resources.push_back(exitCodeResource);
    for (const ReleaseTextSetting& setting : kReleaseTextSettings) {
        const std::optional<std::string>& text = releaseTexts.*setting.text;
        if (!text) {
            continue;
        }
        PlacedResource textResource;
        textResource.type = settingType;
        textResource.name = ResourceKey::String(setting.name);
        textResource.language = kPayloadLanguage;
        textResource.size = text->size();
        textResource.bytes =
            ByteView{reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
        resources.push_back(textResource);
    }
    std::vector<std::vector<std::uint8_t>> names;
    names.reserve(files.size());
    std::uint64_t payloadBytes = 0;
    for (std::size_t row = 0; row < files.size(); ++row) {
        std::error_code error;
        const std::uint64_t size = std::filesystem::file_size(files[row].path, error);
        if (error) {
            // ReadPayloadManifest has seen a regular file: it has gone since.
            throw ToolError(
                kExitBadInput,
                files[row].path.string() + ": the payload file cannot be read: " + error.message());
        }
        if (size > 0xFFFFFFFFu) {
            throw ToolError(kExitBadInput,
                            files[row].path.string() + ": larger than a resource can be (4 GiB)");
        }
        payloadBytes += size;
        PlacedResource data;
        data.type = dataType;
        data.name = ResourceKey::String(kSetupPayloadRows[row].dataResource);
        data.language = kPayloadLanguage;
        data.size = size;
        data.file = files[row].path;
        data.alignment = kPayloadDataAlignment;
        resources.push_back(data);

        names.emplace_back();
        for (char character : files[row].fileName) {
            names.back().push_back(static_cast<std::uint8_t>(character));
            names.back().push_back(0);
        }
        PlacedResource name;
        name.type = nameType;
        name.name = ResourceKey::String(kSetupPayloadRows[row].nameResource);
        name.language = kPayloadLanguage;
        name.size = names.back().size();
        name.bytes = ByteView{names.back().data(), names.back().size()};
        resources.push_back(name);
    }

    // The new section takes the old one's place; what followed it moves up or down. An image
    // that a 32-bit process cannot map is refused before anything is written.
    CheckImageSize(manifest, payloadBytes, std::nullopt);
    const std::uint32_t resourceRva = image.sections[resourceIndex].virtualAddress;
    const ResourceSectionLayout layout = LayOutResourceSection(std::move(resources), resourceRva);
    PackedImageLayout packed;
    try {
        packed = LayOutPackedImage(image, resourceIndex, layout.size);
    } catch (const ToolError& error) {
        throw ToolError(error.code, manifest.string() + ": " + error.what());
    }
    CheckImageSize(manifest, payloadBytes,
                   ByteView{packed.headers.data(), packed.headers.size()}.U32(
                       image.sizeOfImageOffset, "SizeOfImage"));

    if (timeStamp) {
        // The COFF header's TimeDateStamp, four bytes after its start; the checksum below sums
        // the headers as written.
        for (int index = 0; index < 4; ++index) {
            packed.headers[std::size_t{image.fileHeaderOffset} + 4 + index] =
                static_cast<std::uint8_t>(*timeStamp >> (8 * index));
        }
    }

    OutputFile file(output);
    PackedWriter writer(file);
    Progress progress("pack", payloadBytes, showProgress);
    writer.Write(packed.headers.data(), packed.headers.size());
    writer.Write(image.file.data + image.sizeOfHeaders,
                 packed.resourceOffset - std::size_t{image.sizeOfHeaders});
    writer.Write(layout.directory.data(), layout.directory.size());
    std::vector<char> buffer(kChunk);
    for (std::size_t index = 0; index < layout.resources.size(); ++index) {
        const PlacedResource& resource = layout.resources[index];
        writer.PadTo(std::uint64_t{packed.resourceOffset} + layout.dataOffsets[index]);
        if (resource.file.empty()) {
            writer.Write(resource.bytes.data, resource.bytes.size);
        } else {
            StreamFile(writer, resource, buffer, progress);
        }
    }
    writer.PadTo(std::uint64_t{packed.resourceOffset} + packed.resourceRawSize);
    for (const MovedSection& section : packed.moved) {
        writer.PadTo(section.to);
        writer.Write(image.file.data + section.from, section.size);
    }
    writer.PadTo(packed.fileSize);
    std::uint8_t checksum[4];
    const std::uint32_t sum = writer.Checksum();
    for (int index = 0; index < 4; ++index) {
        checksum[index] = static_cast<std::uint8_t>(sum >> (8 * index));
    }
    file.WriteAt(image.checkSumOffset, checksum, sizeof checksum);
    progress.Finish();
    // The output is as runnable as the stub was.
    std::error_code error;
    std::filesystem::perms permissions = std::filesystem::status(stub, error).permissions();
    if (error || permissions == std::filesystem::perms::unknown) {
        permissions = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    }
    file.Commit(permissions);
}

}  // namespace LumivanePayload
