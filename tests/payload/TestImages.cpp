#include "TestImages.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "commands/Commands.h"
#include "commands/PayloadPacking.h"
#include "commands/SetupResources.h"
#include "image/PeChecksum.h"
#include "image/ResourceSectionLayout.h"

namespace PayloadTests {

using namespace LumivanePayload;

std::uint32_t Get32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at)) | (std::uint32_t{bytes.at(at + 1)} << 8) |
           (std::uint32_t{bytes.at(at + 2)} << 16) | (std::uint32_t{bytes.at(at + 3)} << 24);
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int index = 0; index < 4; ++index) {
        bytes.at(at + index) = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

namespace {

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t Align(std::uint32_t value) {
    return (value + 0xFFF) & ~0xFFFu;
}

}  // namespace

Bytes BuildImage(const std::vector<TestResource>& resources, const std::vector<TestSection>& before,
                 const std::vector<TestSection>& after) {
    std::uint32_t resourceRva = kSectionRva;
    for (const TestSection& section : before) {
        resourceRva += Align(static_cast<std::uint32_t>(section.bytes.size()));
    }
    std::vector<PlacedResource> placed;
    for (const TestResource& resource : resources) {
        PlacedResource entry;
        entry.type = resource.type;
        entry.name = resource.name;
        entry.language = resource.language;
        entry.size = resource.bytes.size();
        entry.bytes = ByteView{resource.bytes.data(), resource.bytes.size()};
        entry.alignment = resource.alignment != 0                           ? resource.alignment
                          : resource.type == ResourceKey::String(kDataType) ? kPayloadDataAlignment
                                                                            : 8;
        placed.push_back(entry);
    }
    const ResourceSectionLayout layout = LayOutResourceSection(placed, resourceRva);
    Bytes resourceBytes(layout.size, 0);
    std::copy(layout.directory.begin(), layout.directory.end(), resourceBytes.begin());
    for (std::size_t index = 0; index < layout.resources.size(); ++index) {
        const ByteView bytes = layout.resources[index].bytes;
        std::copy(bytes.data, bytes.data + bytes.size,
                  resourceBytes.begin() + layout.dataOffsets[index]);
    }
    std::vector<TestSection> sections = before;
    sections.push_back(TestSection{".rsrc", 0x40000040, resourceBytes});
    sections.insert(sections.end(), after.begin(), after.end());

    Bytes image(0x1000, 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, 0x3C, kPeOffset);
    Put32(image, kPeOffset, 0x00004550);
    const std::size_t coff = kPeOffset + 4;
    Put16(image, coff, kMachineI386);
    Put16(image, coff + 2, static_cast<std::uint16_t>(sections.size()));
    Put16(image, coff + 16, 0xE0);
    Put16(image, coff + 18, 0x0102);
    const std::size_t optional = kOptionalHeaderOffset;
    Put16(image, optional, kPe32Magic);
    Put32(image, optional + 28, 0x400000);
    Put32(image, optional + 32, 0x1000);
    Put32(image, optional + 36, 0x1000);
    Put32(image, optional + 60, 0x1000);
    Put16(image, optional + 68, kSubsystemWindowsGui);
    Put32(image, optional + 92, 16);
    std::uint32_t address = kSectionRva;
    for (std::size_t index = 0; index < sections.size(); ++index) {
        const TestSection& section = sections[index];
        const std::uint32_t size = static_cast<std::uint32_t>(section.bytes.size());
        const std::size_t header = SectionHeader(index);
        std::copy(section.name.begin(), section.name.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(header));
        Put32(image, header + 8, size);
        Put32(image, header + 12, address);
        Put32(image, header + 16, Align(size));
        Put32(image, header + 20, static_cast<std::uint32_t>(image.size()));
        Put32(image, header + 36, section.characteristics);
        if (section.name == ".rsrc") {
            Put32(image, optional + 96 + 8 * kResourceDirectory, address);
            Put32(image, optional + 96 + 8 * kResourceDirectory + 4, size);
        } else if (section.name == ".reloc") {
            Put32(image, optional + 96 + 8 * kBaseRelocationDirectory, address);
            Put32(image, optional + 96 + 8 * kBaseRelocationDirectory + 4, size);
        }
        image.insert(image.end(), section.bytes.begin(), section.bytes.end());
        image.resize(image.size() + (Align(size) - size), 0);
        address += Align(size);
    }
    Put32(image, optional + 56, address);
    UpdateChecksum(image);
    return image;
}

void UpdateChecksum(Bytes& image) {
    const PeImage parsed = ReadPeImage(ByteView{image.data(), image.size()});
    Put32(image, parsed.checkSumOffset, 0);
    PeChecksum checksum;
    checksum.Add(image.data(), image.size());
    Put32(image, parsed.checkSumOffset, checksum.Finish());
}

std::filesystem::path PackedDemoBootstrapper() {
    // Removed again when the test process ends.
    struct Packed {
        Packed() {
            path = std::filesystem::path(PAYLOAD_TEST_WORK_DIR) /
                   ("packed-demo-" + std::to_string(::getpid()) + ".exe");
            PackBootstrapper(PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST, path, false);
        }
        ~Packed() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        std::filesystem::path path;
    };
    static const Packed packed;
    return packed.path;
}

std::vector<TestResource> StubResources() {
    static const Bytes stub = ReadFile(PAYLOAD_TEST_STUB);
    const PeImage image = ReadPeImage(ByteView{stub.data(), stub.size()});
    std::vector<TestResource> resources;
    for (const ResourceEntry& entry : ReadResourceDirectory(image)) {
        const ByteView bytes = ResourceBytes(image, entry);
        resources.push_back(TestResource{entry.type, entry.name, entry.language,
                                         Bytes(bytes.data, bytes.data + bytes.size)});
    }
    return resources;
}

std::vector<TestResource> PayloadResources(const std::vector<Bytes>& contents,
                                           const std::vector<std::string>& names) {
    std::vector<TestResource> resources;
    for (std::size_t row = 0; row < kSetupPayloadRows.size(); ++row) {
        resources.push_back(TestResource{ResourceKey::String(kDataType),
                                         ResourceKey::String(kSetupPayloadRows[row].dataResource),
                                         1033, contents.at(row)});
        Bytes name;
        for (char character : names.at(row)) {
            name.push_back(static_cast<std::uint8_t>(character));
            name.push_back(0);
        }
        resources.push_back(TestResource{ResourceKey::String(kNameType),
                                         ResourceKey::String(kSetupPayloadRows[row].nameResource),
                                         1033, name});
    }
    return resources;
}

TestResource InstallerExitCodeResource(const std::string& word) {
    return TestResource{ResourceKey::String(kSettingType),
                        ResourceKey::String(kInstallerExitCodeSetting), 1033,
                        Bytes(word.begin(), word.end())};
}

std::vector<std::string> DemoNames() {
    const std::vector<std::pair<std::string, std::string>> demo = {
        {"IDR_INSTALLER_EXE", "LumivaneInstaller.exe"},
        {"IDR_INSTALLER_LIB", "LumivaneCore.dll"},
        {"IDR_INSTALLER_LIBIMAGE", "LumivaneImage.dll"},
        {"IDR_INSTALLER_LIBWX", "LumivaneWidgets.dll"},
        {"IDR_INSTALLER_TELEMETRY_LIB", "LumivaneTelemetry.dll"},
        {"IDR_INSTALLER_WX", "DemoToolkit.dll"},
        {"IDR_INSTALLER_PACK", "LumivaneResources.zip"},
        {"IDR_REDISTRIBUTABLES", "VC_redist.x64.exe"}};
    std::vector<std::string> names;
    for (const SetupPayloadRow& row : kSetupPayloadRows) {
        std::string name = std::string(row.dataResource) + row.extension;
        for (const auto& [resource, demoName] : demo) {
            if (resource == row.dataResource) {
                name = demoName;
            }
        }
        names.push_back(name);
    }
    return names;
}

std::size_t PayloadRowIndex(const std::string& dataResource) {
    for (std::size_t row = 0; row < kSetupPayloadRows.size(); ++row) {
        if (kSetupPayloadRows[row].dataResource == dataResource) {
            return row;
        }
    }
    throw std::invalid_argument("no payload row " + dataResource);
}

std::size_t InstallerRowIndex() {
    return PayloadRowIndex(kInstallerRow);
}

std::size_t RedistributableRowIndex() {
    return PayloadRowIndex(kRedistributableRow);
}

std::size_t ArchiveRowIndex() {
    for (std::size_t row = 0; row < kSetupPayloadRows.size(); ++row) {
        if (std::string(kSetupPayloadRows[row].extension) == ".zip") {
            return row;
        }
    }
    throw std::invalid_argument("no archive row");
}

std::vector<std::size_t> LibraryRowIndices() {
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < kSetupPayloadRows.size(); ++row) {
        if (std::string(kSetupPayloadRows[row].extension) == ".dll") {
            rows.push_back(row);
        }
    }
    return rows;
}

Bytes SmallImage(ImageKind kind, std::size_t size, std::uint8_t fill) {
    const bool wide = kind != ImageKind::kProgram32;
    const std::size_t optionalSize = wide ? 0xF0 : 0xE0;
    const std::size_t headersEnd = kOptionalHeaderOffset + optionalSize;
    if (size < 0x148) {
        throw std::invalid_argument("an image of headers alone has at least 328 bytes");
    }
    Bytes image(size, fill);
    std::fill(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(headersEnd), 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, 0x3C, kPeOffset);
    Put32(image, kPeOffset, 0x00004550);
    const std::size_t coff = kPeOffset + 4;
    Put16(image, coff, wide ? 0x8664 : kMachineI386);
    Put16(image, coff + 16, static_cast<std::uint16_t>(optionalSize));
    std::uint16_t characteristics = wide ? 0x0022 : 0x0102;  // executable, large or 32-bit
    if (kind == ImageKind::kLibrary64) {
        characteristics |= 0x2000;
    }
    Put16(image, coff + 18, characteristics);
    const std::size_t optional = kOptionalHeaderOffset;
    Put16(image, optional, wide ? kPe32PlusMagic : kPe32Magic);
    if (wide) {
        Put32(image, optional + 24, 0x40000000);
        Put32(image, optional + 28, 0x1);
    } else {
        Put32(image, optional + 28, 0x400000);
    }
    Put32(image, optional + 32, 0x1000);
    Put32(image, optional + 36, 0x200);
    Put16(image, optional + 48, 6);
    Put32(image, optional + 56, 0x1000);
    Put32(image, optional + 60, 0x200);
    Put16(image, optional + 68, kSubsystemWindowsGui);
    Put32(image, optional + (wide ? 108 : 92), 16);
    return image;
}

namespace {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t index = 0; index < size; ++index) {
        crc ^= data[index];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

}  // namespace

Bytes SmallZip(std::size_t size, std::uint8_t fill) {
    static const std::string name = "data.bin";
    const std::size_t overhead = 30 + name.size() + 46 + name.size() + 22;
    if (size < overhead) {
        throw std::invalid_argument("a ZIP archive of one file has at least 118 bytes");
    }
    const std::uint32_t length = static_cast<std::uint32_t>(size - overhead);
    Bytes content(length, fill);
    const std::uint32_t crc = Crc32(content.data(), content.size());
    Bytes zip;
    auto put16 = [&](std::uint32_t value) {
        zip.push_back(static_cast<std::uint8_t>(value));
        zip.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    auto put32 = [&](std::uint32_t value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    auto putName = [&] { zip.insert(zip.end(), name.begin(), name.end()); };
    put32(0x04034B50);  // local file header: version 1.0, stored, 1980-01-01
    put16(10);
    put16(0);
    put16(0);
    put16(0);
    put16(0x21);
    put32(crc);
    put32(length);
    put32(length);
    put16(static_cast<std::uint32_t>(name.size()));
    put16(0);
    putName();
    zip.insert(zip.end(), content.begin(), content.end());
    const std::uint32_t directory = static_cast<std::uint32_t>(zip.size());
    put32(0x02014B50);  // central directory entry
    put16(10);
    put16(10);
    put16(0);
    put16(0);
    put16(0);
    put16(0x21);
    put32(crc);
    put32(length);
    put32(length);
    put16(static_cast<std::uint32_t>(name.size()));
    put16(0);
    put16(0);
    put16(0);
    put16(0);
    put32(0);
    put32(0);
    putName();
    const std::uint32_t directorySize = static_cast<std::uint32_t>(zip.size()) - directory;
    put32(0x06054B50);  // end of central directory
    put16(0);
    put16(0);
    put16(1);
    put16(1);
    put32(directorySize);
    put32(directory);
    put16(0);
    return zip;
}

Bytes PayloadFile(std::size_t row, std::size_t size, std::uint32_t seed) {
    Bytes bytes;
    const std::string extension = kSetupPayloadRows.at(row).extension;
    if (extension == ".zip") {
        bytes = SmallZip(size);
    } else if (extension == ".dll") {
        bytes = SmallImage(ImageKind::kLibrary64, size);
    } else {
        const bool installer = row == InstallerRowIndex();
        bytes = SmallImage(installer ? ImageKind::kProgram64 : ImageKind::kProgram32, size);
    }
    if (seed != 0 && extension != ".zip") {
        // The bytes after the headers, which no reader looks at.
        std::uint32_t state = seed;
        for (std::size_t index = 0x148; index < bytes.size(); ++index) {
            state = state * 1664525u + 1013904223u;
            bytes[index] = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return bytes;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return Bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    if (!stream) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

TemporaryFolder::TemporaryFolder() {
    static std::atomic<int> counter{0};
    path = std::filesystem::path(PAYLOAD_TEST_WORK_DIR) /
           ("case-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

ToolRun Tool(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int code = LumivanePayload::RunTool(arguments, out, err);
    return {code, out.str(), err.str()};
}

}  // namespace PayloadTests
