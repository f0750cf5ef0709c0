#include "commands/PayloadListing.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands/InstallerExitCode.h"
#include "commands/PrintableText.h"
#include "commands/ReleaseTexts.h"
#include "commands/Sha256.h"
#include "files/MappedFile.h"

namespace LumivanePayload {
namespace {

constexpr std::size_t kChunk = 1 << 20;

const ResourceEntry& OnlyEntry(const std::vector<ResourceEntry>& entries, const char* type,
                               const char* name) {
    const auto found = FindResources(entries, ResourceKey::String(type), ResourceKey::String(name));
    if (found.empty()) {
        throw MalformedImage(std::string("the executable has no \"") + type + "\" resource " +
                             name);
    }
    if (found.size() > 1) {
        throw MalformedImage(std::string("the \"") + type + "\" resource " + name + " exists in " +
                             std::to_string(found.size()) + " languages");
    }
    return *found.front();
}

}  // namespace

std::vector<StoredFile> ReadStoredFiles(const PeImage& image,
                                        const std::vector<ResourceEntry>& entries) {
    std::vector<StoredFile> files;
    for (const SetupPayloadRow& row : kSetupPayloadRows) {
        StoredFile file;
        file.row = &row;
        file.data = ResourceBytes(image, OnlyEntry(entries, kDataType, row.dataResource));
        const std::string name =
            StoredFileName(ResourceBytes(image, OnlyEntry(entries, kNameType, row.nameResource)),
                           row.nameResource);
        file.name.assign(name.begin(), name.end());
        files.push_back(file);
    }
    return files;
}

std::string StoredFileName(ByteView bytes, const std::string& resource) {
    if (bytes.size % 2 != 0) {
        throw MalformedImage(resource + " holds " + std::to_string(bytes.size) +
                             " bytes, an odd number; a stored file name is UTF-16LE without a "
                             "terminator");
    }
    std::string name;
    for (std::size_t index = 0; index < bytes.size; index += 2) {
        const std::uint16_t unit = bytes.U16(index, "a file name");
        if (unit < 0x20 || unit > 0x7E) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%04X", unit);
            throw MalformedImage(resource + " holds the code unit " + code + " at character " +
                                 std::to_string(index / 2 + 1) +
                                 "; a stored file name is printable ASCII only");
        }
        name += static_cast<char>(unit);
    }
    return name;
}

std::string DisplayName(const std::u16string& name) {
    return KeyText(ResourceKey{true, 0, name});
}

std::vector<ListedFile> ListPayload(const std::vector<StoredFile>& files, Progress& progress) {
    std::vector<ListedFile> listed;
    for (const StoredFile& file : files) {
        Sha256 hash;
        for (std::size_t done = 0; done < file.data.size; done += kChunk) {
            const std::size_t length = std::min(kChunk, file.data.size - done);
            hash.Update(file.data.data + done, length);
            ReleaseReadPages(file.data.data + done, length);
            progress.Advance(length);
        }
        listed.push_back(ListedFile{file.row->dataResource, DisplayName(file.name), file.data.size,
                                    hash.HexDigest()});
    }
    return listed;
}

std::string FormatListing(const std::vector<ListedFile>& files) {
    std::size_t resourceWidth = 8;
    std::size_t nameWidth = 9;
    for (const ListedFile& file : files) {
        resourceWidth = std::max(resourceWidth, file.dataResource.size());
        nameWidth = std::max(nameWidth, file.fileName.size());
    }
    auto pad = [](std::string text, std::size_t width) {
        text.resize(std::max(width, text.size()), ' ');
        return text;
    };
    std::string text = pad("RESOURCE", resourceWidth) + "  " + pad("FILE NAME", nameWidth) + "  " +
                       pad("SIZE", 12) + "  SHA-256\n";
    for (const ListedFile& file : files) {
        const std::string size = std::to_string(file.size);
        text += pad(file.dataResource, resourceWidth) + "  " + pad(file.fileName, nameWidth) +
                "  " + std::string(size.size() < 12 ? 12 - size.size() : 0, ' ') + size + "  " +
                file.sha256 + "\n";
    }
    return text;
}

std::string FormatListingJson(const std::vector<ListedFile>& files) {
    // Each object on a line of its own, its members in this order and "name": value apart, as
    // the listing has always looked.
    std::string text = "[\n";
    for (std::size_t index = 0; index < files.size(); ++index) {
        const ListedFile& file = files[index];
        const nlohmann::ordered_json object = {{"resource", file.dataResource},
                                               {"fileName", file.fileName},
                                               {"size", file.size},
                                               {"sha256", file.sha256}};
        std::string line;
        for (const auto& member : object.items()) {
            line += (line.empty() ? "  {" : ", ") +
                    nlohmann::json(member.key()).dump(-1, ' ', true) + ": " +
                    member.value().dump(-1, ' ', true);
        }
        text += line + (index + 1 < files.size() ? "},\n" : "}\n");
    }
    return text + "]\n";
}

std::optional<VersionBlock> RecordedVersionBlock(const PeImage& image,
                                                 const std::vector<ResourceEntry>& entries) {
    const ResourceEntry* block = nullptr;
    for (const ResourceEntry& entry : entries) {
        if (entry.type == ResourceKey::Id(kRtVersion)) {
            if (block != nullptr) {
                throw MalformedImage("the executable has more than one version block");
            }
            block = &entry;
        }
    }
    if (block == nullptr) {
        return std::nullopt;
    }
    return ReadVersionBlock(ResourceBytes(image, *block));
}

std::string DescribeVersionBlock(const std::optional<VersionBlock>& version) {
    if (!version) {
        return "version block: none\n";
    }
    std::string text = "version block: file version " + VersionNumberText(version->fileVersion) +
                       ", product version " + VersionNumberText(version->productVersion) + "\n";
    for (const auto& [key, value] : version->strings) {
        text += "  " + PrintableText(Utf8FromUtf16(key)) + ": \"" +
                PrintableText(Utf8FromUtf16(value)) + "\"\n";
    }
    return text;
}

std::string DescribeOtherSettings(
    const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string text;
    for (const auto& [name, bytes] : settings) {
        bool known = name == kInstallerExitCodeSetting;
        for (const ReleaseTextSetting& setting : kReleaseTextSettings) {
            known = known || name == setting.name;
        }
        if (!known) {
            text += "setting " + name + ": \"" + PrintableText(bytes) +
                    "\" (not one the setup reads)\n";
        }
    }
    return text;
}

std::string FormatListingJsonObject(
    const std::vector<ListedFile>& files, const std::optional<VersionBlock>& version,
    const std::vector<std::pair<std::string, std::string>>& settings) {
    nlohmann::ordered_json listing = nlohmann::ordered_json::object();
    listing["files"] = nlohmann::ordered_json::array();
    for (const ListedFile& file : files) {
        listing["files"].push_back({{"resource", file.dataResource},
                                    {"fileName", file.fileName},
                                    {"size", file.size},
                                    {"sha256", file.sha256}});
    }
    listing["version"] = nullptr;
    if (version) {
        nlohmann::ordered_json strings = nlohmann::ordered_json::object();
        for (const auto& [key, value] : version->strings) {
            strings[Utf8FromUtf16(key)] = Utf8FromUtf16(value);
        }
        listing["version"] = {{"fileVersion", VersionNumberText(version->fileVersion)},
                              {"productVersion", VersionNumberText(version->productVersion)},
                              {"strings", strings}};
    }
    listing["settings"] = nlohmann::ordered_json::object();
    for (const auto& [name, bytes] : settings) {
        listing["settings"][name] = bytes;
    }
    return listing.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace LumivanePayload
