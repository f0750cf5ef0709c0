#include "commands/PayloadVerification.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "commands/ImageSizeLimit.h"
#include "commands/PayloadListing.h"
#include "commands/PrintableText.h"
#include "files/MappedFile.h"
#include "image/ImageLayout.h"
#include "image/VersionResource.h"

namespace LumivanePayload {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint16_t kEnglishUs = 1033;
constexpr std::uint16_t kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

class Report {
public:
    bool Expect(bool condition, const std::string& text) {
        if (!condition) {
            problems.push_back(text);
        }
        return condition;
    }
    std::vector<std::string> problems;
};

std::string Describe(const ResourceKey& type, const ResourceKey& name) {
    const std::string typeText = type.isString ? "\"" + KeyText(type) + "\"" : KeyText(type);
    return "resource " + KeyText(name) + " of type " + typeText;
}

// The one entry of <type>/<name>, which must exist in <language> only, with code page 0.
const ResourceEntry* SingleLanguage(Report& report, const std::vector<ResourceEntry>& entries,
                                    const ResourceKey& type, const ResourceKey& name,
                                    std::optional<std::uint16_t> language) {
    const auto found = FindResources(entries, type, name);
    if (!report.Expect(!found.empty(), Describe(type, name) + " is missing")) {
        return nullptr;
    }
    std::string languages;
    for (const ResourceEntry* entry : found) {
        languages += (languages.empty() ? "" : ", ") + std::to_string(entry->language);
    }
    if (found.size() > 1) {
        report.Expect(false, Describe(type, name) + " exists in the languages " + languages +
                                 "; it must exist in one only");
    } else if (language) {
        report.Expect(found.front()->language == *language,
                      Describe(type, name) + " has language " + languages + ", expected " +
                          std::to_string(*language));
    }
    report.Expect(found.front()->codePage == 0, Describe(type, name) + " has code page " +
                                                    std::to_string(found.front()->codePage) +
                                                    ", expected 0");
    return found.front();
}

// Bytes of a resource, or nothing (and a problem) when they lie outside the file.
std::optional<ByteView> Bytes(Report& report, const PeImage& image, const ResourceEntry* entry) {
    if (entry == nullptr) {
        return std::nullopt;
    }
    try {
        return ResourceBytes(image, *entry);
    } catch (const ToolError& error) {
        report.Expect(false, Describe(entry->type, entry->name) + ": " + error.what());
        return std::nullopt;
    }
}

std::vector<ResourceKey> NamesOf(const std::vector<ResourceEntry>& entries,
                                 const ResourceKey& type) {
    std::vector<ResourceKey> names;
    for (const ResourceEntry& entry : entries) {
        if (entry.type == type &&
            std::find(names.begin(), names.end(), entry.name) == names.end()) {
            names.push_back(entry.name);
        }
    }
    return names;
}

void CheckHeaders(Report& report, const PeImage& image) {
    report.Expect(image.magic == kPe32Magic,
                  "the image is not PE32 (optional header magic " + Hex(image.magic) + ")");
    report.Expect(image.machine == kMachineI386,
                  "machine " + Hex(image.machine) + ", expected i386 (0x14C)");
    report.Expect(image.subsystem == kSubsystemWindowsGui,
                  "subsystem " + std::to_string(image.subsystem) +
                      ", expected the Windows GUI subsystem (2)");
    report.Expect((image.characteristics & kLargeAddressAware) == 0,
                  "the image is marked large-address-aware");
    report.Expect(image.sizeOfImage <= kMaxImageSize,
                  "SizeOfImage is " + std::to_string(image.sizeOfImage) + " bytes, more than " +
                      ImageSizeLimitText());
    for (std::string& problem : ImageLayoutProblems(image)) {
        report.problems.push_back(std::move(problem));
    }
}

void CheckTypes(Report& report, const std::vector<ResourceEntry>& entries) {
    const std::vector<ResourceKey> expected = {
        ResourceKey::String(kDataType),    ResourceKey::String(kNameType),
        ResourceKey::String(kSettingType), ResourceKey::Id(kRtIcon),
        ResourceKey::Id(kRtGroupIcon),     ResourceKey::Id(kRtVersion),
        ResourceKey::Id(kRtManifest)};
    std::vector<ResourceKey> seen;
    for (const ResourceEntry& entry : entries) {
        if (std::find(seen.begin(), seen.end(), entry.type) == seen.end()) {
            seen.push_back(entry.type);
            report.Expect(std::find(expected.begin(), expected.end(), entry.type) != expected.end(),
                          "unexpected resource type " + KeyText(entry.type));
        }
    }
}

// A payload file's data begin on a page of the file (kPayloadDataAlignment), as pack lays them.
void CheckDataAlignment(Report& report, const PeImage& image, const ResourceEntry& entry) {
    const std::size_t holder = SectionAt(image, entry.dataRva);
    if (holder == image.sections.size()) {
        return;  // ReadStoredFiles reports data outside every section
    }
    const Section& section = image.sections[holder];
    const std::uint64_t offset =
        std::uint64_t{section.rawOffset} + (entry.dataRva - section.virtualAddress);
    report.Expect(offset % kPayloadDataAlignment == 0,
                  KeyText(entry.name) + "'s data begin at file offset " +
                      Hex(static_cast<std::uint32_t>(offset)) + ", not on a " +
                      std::to_string(kPayloadDataAlignment) + "-byte boundary");
}

void CheckPayload(Report& report, const PeImage& image, const std::vector<ResourceEntry>& entries) {
    const ResourceKey dataType = ResourceKey::String(kDataType);
    const ResourceKey nameType = ResourceKey::String(kNameType);
    std::set<std::string> known;
    for (const SetupPayloadRow& row : kSetupPayloadRows) {
        known.insert(std::string(kDataType) + "/" + row.dataResource);
        known.insert(std::string(kNameType) + "/" + row.nameResource);
    }
    for (const ResourceKey& type : {dataType, nameType}) {
        for (const ResourceKey& name : NamesOf(entries, type)) {
            report.Expect(name.isString && known.count(KeyText(type) + "/" + KeyText(name)) != 0,
                          Describe(type, name) + " is not one of the payload's resources");
        }
    }
    std::vector<std::pair<std::string, const SetupPayloadRow*>> names;
    for (const SetupPayloadRow& row : kSetupPayloadRows) {
        const ResourceEntry* dataEntry = SingleLanguage(
            report, entries, dataType, ResourceKey::String(row.dataResource), kEnglishUs);
        if (dataEntry != nullptr) {
            CheckDataAlignment(report, image, *dataEntry);
        }
        const ResourceEntry* nameEntry = SingleLanguage(
            report, entries, nameType, ResourceKey::String(row.nameResource), kEnglishUs);
        const auto bytes = Bytes(report, image, nameEntry);
        if (!bytes) {
            continue;
        }
        const std::string label = std::string(row.nameResource);
        // A name that is not ASCII makes the image malformed rather than a difference.
        const std::string name = StoredFileName(*bytes, label);
        const std::string problem = FileNameProblem(name, row.extension);
        report.Expect(problem.empty(), label + ": " + problem);
        for (const auto& [other, otherRow] : names) {
            report.Expect(AsciiUpper(other) != AsciiUpper(name),
                          label + " holds \"" + name + "\", the same name as " +
                              otherRow->nameResource + " without regard to case");
        }
        names.emplace_back(name, &row);
    }
}

// The release texts: each one recorded or expected is there once, text the setup shows, and the
// one expected.
void CheckReleaseTexts(Report& report, const PeImage& image,
                       const std::vector<ResourceEntry>& entries, const ReleaseTexts& expected) {
    const ResourceKey type = ResourceKey::String(kSettingType);
    for (const ReleaseTextSetting& setting : kReleaseTextSettings) {
        const ResourceKey name = ResourceKey::String(setting.name);
        const std::optional<std::string>& wanted = expected.*setting.text;
        if (!wanted && FindResources(entries, type, name).empty()) {
            continue;  // the setup names the text its stub was built with
        }
        const auto bytes =
            Bytes(report, image, SingleLanguage(report, entries, type, name, kEnglishUs));
        if (!bytes) {
            continue;
        }
        const std::string text(reinterpret_cast<const char*>(bytes->data), bytes->size);
        const std::string problem = ReleaseTextProblem(text);
        if (!report.Expect(problem.empty(), std::string("the setting ") + setting.name +
                                                " holds \"" + PrintableText(text) +
                                                "\", which the setup cannot use: it " + problem)) {
            continue;
        }
        if (wanted) {
            report.Expect(text == *wanted, std::string("the setting ") + setting.name + " is \"" +
                                               PrintableText(text) + "\", expected \"" +
                                               PrintableText(*wanted) + "\"");
        }
    }
}

// The release's settings: INSTALLER_EXIT_CODE, one of its words, and the one expected; the
// release texts; nothing else.
void CheckSettings(Report& report, const PeImage& image, const std::vector<ResourceEntry>& entries,
                   const LayoutExpectations& expectations) {
    const std::optional<InstallerExitCode>& expected = expectations.installerExitCode;
    const ResourceKey type = ResourceKey::String(kSettingType);
    const ResourceKey exitCode = ResourceKey::String(kInstallerExitCodeSetting);
    for (const ResourceKey& name : NamesOf(entries, type)) {
        bool known = name == exitCode;
        for (const ReleaseTextSetting& setting : kReleaseTextSettings) {
            known = known || name == ResourceKey::String(setting.name);
        }
        report.Expect(known, Describe(type, name) + " is not one of the release's settings");
    }
    CheckReleaseTexts(report, image, entries, expectations.releaseTexts);
    const auto bytes =
        Bytes(report, image, SingleLanguage(report, entries, type, exitCode, kEnglishUs));
    if (!bytes) {
        return;
    }
    const std::string word(reinterpret_cast<const char*>(bytes->data), bytes->size);
    const auto recorded = ParseInstallerExitCode(word);
    if (!report.Expect(recorded.has_value(),
                       std::string("the setting ") + kInstallerExitCodeSetting + " holds \"" +
                           PrintableText(word) + "\", expected \"" + kInstallerExitCodeIgnore +
                           "\" or \"" + kInstallerExitCodeRelay + "\"")) {
        return;
    }
    if (expected) {
        report.Expect(*recorded == *expected,
                      std::string("the setting ") + kInstallerExitCodeSetting + " is \"" +
                          InstallerExitCodeWord(*recorded) + "\", expected \"" +
                          InstallerExitCodeWord(*expected) + "\"");
    }
}

void CheckIcons(Report& report, const PeImage& image, const std::vector<ResourceEntry>& entries,
                std::optional<std::uint16_t> language) {
    const ResourceKey groupType = ResourceKey::Id(kRtGroupIcon);
    const std::vector<ResourceKey> groups = NamesOf(entries, groupType);
    if (!report.Expect(groups.size() == 1 && groups.front() == ResourceKey::String("IDI_APP"),
                       "the icon groups are not exactly one, named IDI_APP")) {
        return;
    }
    const ResourceEntry* groupEntry =
        SingleLanguage(report, entries, groupType, groups.front(), language);
    const auto group = Bytes(report, image, groupEntry);
    if (!group) {
        return;
    }
    const std::uint16_t iconLanguage = groupEntry->language;
    constexpr std::size_t count = sizeof kIconSizes / sizeof kIconSizes[0];
    if (!report.Expect(group->size == 6 + 14 * count && group->U16(0, "icon group") == 0 &&
                           group->U16(2, "icon group") == 1 && group->U16(4, "icon group") == count,
                       "the icon group IDI_APP does not list exactly seven icons")) {
        return;
    }
    const std::vector<ResourceKey> icons = NamesOf(entries, ResourceKey::Id(kRtIcon));
    std::vector<ResourceKey> numbers;
    for (std::uint16_t number = 1; number <= count; ++number) {
        numbers.push_back(ResourceKey::Id(number));
    }
    report.Expect(
        icons.size() == count && std::is_permutation(icons.begin(), icons.end(), numbers.begin()),
        "the icon images are not exactly the numbers 1 to 7");
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t at = 6 + 14 * index;
        const unsigned size = kIconSizes[index];
        const unsigned dimension = size == 256 ? 0 : size;
        const unsigned width = group->U8(at, "icon entry");
        const unsigned height = group->U8(at + 1, "icon entry");
        const unsigned colours = group->U8(at + 2, "icon entry");
        const unsigned planes = group->U16(at + 4, "icon entry");
        const unsigned bits = group->U16(at + 6, "icon entry");
        const std::uint32_t length = group->U32(at + 8, "icon entry");
        const std::uint16_t number = group->U16(at + 12, "icon entry");
        const std::string label = "icon group entry " + std::to_string(index + 1);
        report.Expect(width == dimension && height == dimension,
                      label + " is " + std::to_string(width) + " by " + std::to_string(height) +
                          ", expected " + std::to_string(dimension) + " by " +
                          std::to_string(dimension));
        report.Expect(colours == 0 && planes == 1 && bits == 32,
                      label + " has " + std::to_string(colours) + " colours, " +
                          std::to_string(planes) + " planes, " + std::to_string(bits) +
                          " bits; expected 0, 1 and 32");
        const ResourceEntry* iconEntry = SingleLanguage(report, entries, ResourceKey::Id(kRtIcon),
                                                        ResourceKey::Id(number), iconLanguage);
        const auto picture = Bytes(report, image, iconEntry);
        if (!picture) {
            continue;
        }
        const std::string icon = "icon " + std::to_string(number);
        report.Expect(picture->size == length, label + " says " + std::to_string(length) +
                                                   " bytes, " + icon + " has " +
                                                   std::to_string(picture->size));
        if (size == 256) {
            static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
            const bool png =
                picture->size >= 26 && std::memcmp(picture->data, signature, 8) == 0 &&
                std::memcmp(picture->data + 12, "IHDR", 4) == 0 && picture->data[16] == 0 &&
                picture->data[17] == 0 && picture->data[18] == 1 && picture->data[19] == 0 &&
                picture->data[20] == 0 && picture->data[21] == 0 && picture->data[22] == 1 &&
                picture->data[23] == 0 && picture->data[24] == 8 && picture->data[25] == 2;
            report.Expect(png, icon + " is not a 256 by 256 PNG with 8-bit RGB");
        } else {
            const bool bitmap = picture->size >= 40 && picture->U32(0, "bitmap") == 40 &&
                                picture->U32(4, "bitmap") == size &&
                                picture->U32(8, "bitmap") == 2 * size &&
                                picture->U16(12, "bitmap") == 1 &&
                                picture->U16(14, "bitmap") == 32 && picture->U32(16, "bitmap") == 0;
            report.Expect(bitmap, icon + " is not an uncompressed 32-bit " + std::to_string(size) +
                                      "-pixel bitmap with a 40-byte header of height " +
                                      std::to_string(2 * size));
        }
    }
}

std::string Narrow(const std::u16string& text) {
    return DisplayName(text);
}

void CheckVersion(Report& report, const PeImage& image, const std::vector<ResourceEntry>& entries,
                  const LayoutExpectations& expected) {
    const ResourceKey type = ResourceKey::Id(kRtVersion);
    const auto names = NamesOf(entries, type);
    report.Expect(names.size() <= 1, "there is more than one version block");
    const auto block =
        Bytes(report, image, SingleLanguage(report, entries, type, ResourceKey::Id(1), kEnglishUs));
    if (!block) {
        return;
    }
    VersionNode root;
    try {
        std::size_t end = 0;
        root = ReadVersionNode(*block, 0, end, 0);
    } catch (const ToolError& error) {
        report.Expect(false, std::string("the version block cannot be read: ") + error.what());
        return;
    }
    report.Expect(Narrow(root.key) == "VS_VERSION_INFO",
                  "the version block's key is \"" + Narrow(root.key) + "\"");
    if (report.Expect(root.value.size == 52, "the version block's fixed part is " +
                                                 std::to_string(root.value.size) +
                                                 " bytes, expected 52")) {
        const ByteView fixed = root.value;
        report.Expect(fixed.U32(0, "") == 0xFEEF04BD && fixed.U32(4, "") == 0x00010000,
                      "the fixed version part lacks signature 0xFEEF04BD and version 1.0");
        report.Expect(
            fixed.U32(8, "") == fixed.U32(16, "") && fixed.U32(12, "") == fixed.U32(20, ""),
            "the file version and the product version differ");
        bool zeros = true;
        for (std::size_t at = 24; at < 52; at += 4) {
            zeros = zeros && fixed.U32(at, "") == 0;
        }
        report.Expect(zeros, "the version block's flags, operating system, type or date are not 0");
        if (expected.productVersion) {
            unsigned major = 0, minor = 0, build = 0;
            char extra = 0;
            if (std::sscanf(expected.productVersion->c_str(), "%u.%u.%u%c", &major, &minor, &build,
                            &extra) == 3) {
                report.Expect(
                    fixed.U32(8, "") == ((major << 16) | minor) && fixed.U32(12, "") == build,
                    "the file version is not " + *expected.productVersion +
                        " (major, minor, 0, build)");
            }
        }
    }
    std::vector<std::string> childKeys;
    for (const VersionNode& child : root.children) {
        childKeys.push_back(Narrow(child.key));
    }
    if (!report.Expect(childKeys == std::vector<std::string>{"StringFileInfo", "VarFileInfo"},
                       "the version block does not hold StringFileInfo and VarFileInfo, in this "
                       "order")) {
        return;
    }
    const VersionNode& strings = root.children[0];
    if (report.Expect(strings.children.size() == 1 &&
                          AsciiUpper(Narrow(strings.children[0].key)) == "040904B0",
                      "the version block does not hold exactly one string table, 040904B0")) {
        const std::vector<std::pair<std::string, std::optional<std::string>>> wanted = {
            {"CompanyName", expected.companyName},
            {"LegalCopyright", expected.legalCopyright},
            {"FileVersion", expected.fileVersionString},
            {"ProductVersion", expected.productVersionString}};
        const auto& table = strings.children[0].children;
        std::string keys;
        for (const VersionNode& entry : table) {
            keys += (keys.empty() ? "" : ", ") + Narrow(entry.key);
        }
        if (report.Expect(
                table.size() == wanted.size(),
                "the version strings are " + keys +
                    "; expected CompanyName, LegalCopyright, FileVersion, ProductVersion")) {
            for (std::size_t index = 0; index < wanted.size(); ++index) {
                const std::string key = Narrow(table[index].key);
                if (!report.Expect(key == wanted[index].first,
                                   "version string " + std::to_string(index + 1) + " is " + key +
                                       ", expected " + wanted[index].first)) {
                    continue;
                }
                // Compared as UTF-16, the way the block holds them: the expected texts are
                // UTF-8.
                const std::u16string value = TextValue(table[index].value);
                if (wanted[index].second) {
                    report.Expect(value == Utf16FromUtf8(*wanted[index].second),
                                  "the version string " + key + " is \"" + Narrow(value) +
                                      "\", expected \"" + *wanted[index].second + "\"");
                }
            }
        }
    }
    const VersionNode& variables = root.children[1];
    const bool translation =
        variables.children.size() == 1 && Narrow(variables.children[0].key) == "Translation" &&
        variables.children[0].value.size == 4 && variables.children[0].value.U16(0, "") == 0x409 &&
        variables.children[0].value.U16(2, "") == 1200;
    report.Expect(translation, "VarFileInfo does not hold exactly the translation 0x409, 1200");
}

void CheckManifest(Report& report, const PeImage& image, const std::vector<ResourceEntry>& entries,
                   const std::optional<std::string>& expected) {
    const ResourceKey type = ResourceKey::Id(kRtManifest);
    report.Expect(NamesOf(entries, type).size() <= 1, "there is more than one manifest resource");
    const auto content =
        Bytes(report, image, SingleLanguage(report, entries, type, ResourceKey::Id(1), kEnglishUs));
    if (content && expected) {
        report.Expect(content->size == expected->size() &&
                          std::memcmp(content->data, expected->data(), content->size) == 0,
                      "the manifest resource (" + std::to_string(content->size) +
                          " bytes) is not byte for byte the application manifest (" +
                          std::to_string(expected->size()) + " bytes)");
    }
}

}  // namespace

std::vector<std::string> VerifyLayout(const PeImage& image,
                                      const std::vector<ResourceEntry>& entries,
                                      const LayoutExpectations& expected) {
    Report report;
    CheckHeaders(report, image);
    if (!report.Expect(!entries.empty(), "the executable has no resources")) {
        return report.problems;
    }
    CheckTypes(report, entries);
    CheckPayload(report, image, entries);
    CheckSettings(report, image, entries, expected);
    CheckIcons(report, image, entries, expected.iconLanguage);
    CheckVersion(report, image, entries, expected);
    CheckManifest(report, image, entries, expected.applicationManifest);
    return report.problems;
}

std::vector<std::string> VerifyPayloadFiles(const PeImage& image,
                                            const std::vector<ResourceEntry>& entries,
                                            const std::vector<ManifestFile>& files,
                                            Progress& progress) {
    Report report;
    std::vector<StoredFile> stored;
    try {
        stored = ReadStoredFiles(image, entries);
    } catch (const ToolError& error) {
        report.Expect(false, std::string("the payload files cannot be compared: ") + error.what());
        return report.problems;
    }
    std::vector<char> buffer(kChunk);
    for (std::size_t row = 0; row < stored.size() && row < files.size(); ++row) {
        const StoredFile& file = stored[row];
        const ManifestFile& source = files[row];
        const std::string label = file.row->dataResource;
        report.Expect(DisplayName(file.name) == source.fileName,
                      std::string(file.row->nameResource) + " holds \"" + DisplayName(file.name) +
                          "\", the manifest names \"" + source.fileName + "\" (line " +
                          std::to_string(source.line) + ")");
        // ReadPayloadManifest has seen a readable file; one that cannot be read now is an input
        // that cannot be read, not a difference.
        std::ifstream stream(source.path, std::ios::binary);
        if (!stream) {
            throw ToolError(kExitBadInput, source.path.string() + ": the payload file of " + label +
                                               " (line " + std::to_string(source.line) +
                                               ") cannot be read");
        }
        std::uint64_t offset = 0;
        bool same = true;
        while (same) {
            stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::size_t got = static_cast<std::size_t>(stream.gcount());
            if (got == 0) {
                break;
            }
            const std::uint64_t left = offset < file.data.size ? file.data.size - offset : 0;
            const std::size_t common = static_cast<std::size_t>(std::min<std::uint64_t>(got, left));
            const std::uint8_t* storedBytes =
                file.data.data + std::min<std::uint64_t>(offset, file.data.size);
            const auto* read = reinterpret_cast<const std::uint8_t*>(buffer.data());
            if (common != 0 && std::memcmp(storedBytes, read, common) != 0) {
                // Bounded: the mapped bytes may change under us if another process rewrites the
                // executable, so the difference memcmp saw may be gone by now.
                std::size_t at = 0;
                while (at + 1 < common && storedBytes[at] == read[at]) {
                    ++at;
                }
                char text[64];
                std::snprintf(text, sizeof text, " (0x%02X in the executable, 0x%02X in the file)",
                              storedBytes[at], read[at]);
                report.Expect(false, label + " differs from " + source.path.string() + " at byte " +
                                         std::to_string(offset + at) + text);
                same = false;
            }
            ReleaseReadPages(storedBytes, common);
            progress.Advance(common);
            offset += got;
        }
        if (stream.bad()) {
            throw ToolError(kExitBadInput, source.path.string() + ": the payload file of " + label +
                                               " cannot be read to its end");
        }
        if (same) {
            report.Expect(offset == file.data.size,
                          label + " holds " + std::to_string(file.data.size) + " bytes, " +
                              source.path.string() + " has " + std::to_string(offset));
        }
    }
    return report.problems;
}

}  // namespace LumivanePayload
