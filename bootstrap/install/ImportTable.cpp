#include "install/ImportTable.h"

#include <cstdint>

namespace MinimalDependency::Bootstrap {
namespace {

constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kMaxNameLength = 255;
// The most exported functions ReadForwardedLibraries walks; an ordinal has 16 bits.
constexpr std::size_t kMaxExports = 65536;
// The loader refuses an image with more sections.
constexpr std::size_t kMaxSections = 96;
constexpr std::size_t kOptionalHeaderSize = 112;  // up to the data directories
constexpr std::size_t kDataDirectorySize = 8;
constexpr std::size_t kExportDirectory = 0;
constexpr std::size_t kImportDirectory = 1;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kImportDescriptorSize = 20;

// Part of the image as the loader maps it: the addresses [start, end), of which the first
// `stored` bytes are read from the file at `fileOffset`, the rest zeros.
struct Region {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t fileOffset = 0;
    std::uint64_t stored = 0;
};

struct Image {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::vector<Region> regions;  // the headers first, then each section
};

std::optional<std::uint32_t> ReadFileValue(const unsigned char* data, std::size_t size,
                                           std::uint64_t offset, std::size_t bytes) {
    if (offset > size || bytes > size - offset) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = bytes; i > 0; --i) {
        value = (value << 8) | data[offset + i - 1];
    }
    return value;
}

const Region* RegionOf(const Image& image, std::uint64_t address) {
    for (const Region& region : image.regions) {
        if (address >= region.start && address < region.end) {
            return &region;
        }
    }
    return nullptr;
}

// The byte at `address` inside `region` as mapped; nothing when its stored byte lies past the
// end of the file.
std::optional<unsigned char> MappedByte(const Image& image, const Region& region,
                                        std::uint64_t address) {
    const std::uint64_t position = address - region.start;
    if (position >= region.stored) {
        return static_cast<unsigned char>(0);
    }
    const std::uint64_t offset = region.fileOffset + position;
    if (offset >= image.size) {
        return std::nullopt;
    }
    return image.data[offset];
}

// The little-endian value of `bytes` bytes at `address`, all of them inside one region.
std::optional<std::uint32_t> ReadMappedValue(const Image& image, std::uint64_t address,
                                             std::size_t bytes) {
    const Region* region = RegionOf(image, address);
    if (region == nullptr || bytes > region->end - address) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = bytes; i > 0; --i) {
        const std::optional<unsigned char> byte = MappedByte(image, *region, address + i - 1);
        if (!byte) {
            return std::nullopt;
        }
        value = (value << 8) | *byte;
    }
    return value;
}

bool IsNameCharacter(unsigned char character) {
    return character >= 0x20 && character < 0x7F && character != '\\' && character != '/' &&
           character != ':';
}

// The terminated name at `address`, inside one region.
std::optional<std::wstring> ReadMappedName(const Image& image, std::uint64_t address) {
    const Region* region = RegionOf(image, address);
    if (region == nullptr) {
        return std::nullopt;
    }
    std::wstring name;
    for (std::uint64_t next = address; next < region->end; ++next) {
        const std::optional<unsigned char> byte = MappedByte(image, *region, next);
        if (!byte) {
            return std::nullopt;
        }
        if (*byte == 0) {
            if (name.empty()) {
                return std::nullopt;
            }
            if (name.find(L'.') == std::wstring::npos) {
                name += L".dll";
            }
            return name;
        }
        if (!IsNameCharacter(*byte) || name.size() == kMaxNameLength) {
            return std::nullopt;
        }
        name += static_cast<wchar_t>(*byte);
    }
    return std::nullopt;
}

// The image `data` as the loader maps it, and the address and size of its data directory
// `index` (address 0 when the image has no such directory); nothing when it is not a PE32+
// image or its headers lie outside it.
struct MappedDirectory {
    Image image;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

std::optional<MappedDirectory> ReadDirectory(const unsigned char* data, std::size_t size,
                                             std::size_t index) {
    if (data == nullptr || size < 0x40 || data[0] != 'M' || data[1] != 'Z') {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> peOffset = ReadFileValue(data, size, 0x3C, 4);
    const std::optional<std::uint32_t> signature =
        peOffset ? ReadFileValue(data, size, *peOffset, 4) : std::nullopt;
    if (!signature || *signature != 0x00004550u) {
        return std::nullopt;
    }
    const std::uint64_t coff = std::uint64_t{*peOffset} + 4;
    const std::optional<std::uint32_t> sectionCount = ReadFileValue(data, size, coff + 2, 2);
    const std::optional<std::uint32_t> optionalSize = ReadFileValue(data, size, coff + 16, 2);
    const std::uint64_t optional = coff + 20;
    const std::optional<std::uint32_t> magic = ReadFileValue(data, size, optional, 2);
    if (!sectionCount || *sectionCount > kMaxSections || !optionalSize ||
        *optionalSize < kOptionalHeaderSize || !magic || *magic != kPe32PlusMagic ||
        optional + *optionalSize > size) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> headersSize = ReadFileValue(data, size, optional + 60, 4);
    const std::optional<std::uint32_t> directoryCount =
        ReadFileValue(data, size, optional + 108, 4);
    if (!headersSize || !directoryCount) {
        return std::nullopt;
    }
    MappedDirectory directory{Image{data, size, {}}, 0, 0};
    if (*directoryCount <= index) {
        return directory;
    }
    const std::uint64_t entry = optional + kOptionalHeaderSize + index * kDataDirectorySize;
    if (entry + kDataDirectorySize > optional + *optionalSize) {
        return std::nullopt;
    }
    directory.address = *ReadFileValue(data, size, entry, 4);
    directory.size = *ReadFileValue(data, size, entry + 4, 4);
    if (directory.address == 0) {
        return directory;
    }

    Image& image = directory.image;
    image.regions.push_back(Region{0, *headersSize, 0, *headersSize});
    const std::uint64_t sections = optional + *optionalSize;
    for (std::uint32_t i = 0; i < *sectionCount; ++i) {
        const std::uint64_t header = sections + std::uint64_t{i} * kSectionHeaderSize;
        const std::optional<std::uint32_t> virtualSize = ReadFileValue(data, size, header + 8, 4);
        const std::optional<std::uint32_t> address = ReadFileValue(data, size, header + 12, 4);
        const std::optional<std::uint32_t> storedSize = ReadFileValue(data, size, header + 16, 4);
        const std::optional<std::uint32_t> fileOffset = ReadFileValue(data, size, header + 20, 4);
        if (!virtualSize || !address || !storedSize || !fileOffset) {
            return std::nullopt;
        }
        // A section without a virtual size is mapped as large as its stored data.
        const std::uint64_t extent = *virtualSize != 0 ? *virtualSize : *storedSize;
        image.regions.push_back(Region{*address, std::uint64_t{*address} + extent, *fileOffset,
                                       *storedSize < extent ? *storedSize : extent});
    }
    return directory;
}

}  // namespace

std::optional<std::vector<std::wstring>> ReadImportedLibraries(const unsigned char* data,
                                                               std::size_t size) {
    const std::optional<MappedDirectory> directory = ReadDirectory(data, size, kImportDirectory);
    if (!directory) {
        return std::nullopt;
    }
    std::vector<std::wstring> libraries;
    if (directory->address == 0) {
        return libraries;
    }
    const Image& image = directory->image;
    const std::uint32_t importAddress = directory->address;
    for (std::size_t i = 0;; ++i) {
        if (i == kMaxImportDescriptors) {
            return std::nullopt;
        }
        const std::uint64_t descriptor = importAddress + std::uint64_t{i} * kImportDescriptorSize;
        // The whole descriptor must be mapped, though only its name is read.
        if (!ReadMappedValue(image, descriptor, 4) ||
            !ReadMappedValue(image, descriptor + kImportDescriptorSize - 4, 4)) {
            return std::nullopt;
        }
        const std::optional<std::uint32_t> nameAddress = ReadMappedValue(image, descriptor + 12, 4);
        if (!nameAddress) {
            return std::nullopt;
        }
        if (*nameAddress == 0) {
            return libraries;
        }
        std::optional<std::wstring> name = ReadMappedName(image, *nameAddress);
        if (!name) {
            return std::nullopt;
        }
        libraries.push_back(std::move(*name));
    }
}

std::optional<std::vector<std::wstring>> ReadForwardedLibraries(const unsigned char* data,
                                                                std::size_t size) {
    const std::optional<MappedDirectory> directory = ReadDirectory(data, size, kExportDirectory);
    if (!directory) {
        return std::nullopt;
    }
    std::vector<std::wstring> libraries;
    if (directory->address == 0) {
        return libraries;
    }
    const Image& image = directory->image;
    const std::uint64_t start = directory->address;
    const std::uint64_t end = start + directory->size;
    const std::optional<std::uint32_t> count = ReadMappedValue(image, start + 20, 4);
    const std::optional<std::uint32_t> functions = ReadMappedValue(image, start + 28, 4);
    if (!count || !functions || *count > kMaxExports) {
        return std::nullopt;
    }
    const auto add = [&libraries](std::wstring library) {
        if (library.find(L'.') == std::wstring::npos) {
            library += L".dll";
        }
        for (const std::wstring& known : libraries) {
            if (known == library) {
                return;
            }
        }
        libraries.push_back(std::move(library));
    };
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::optional<std::uint32_t> address =
            ReadMappedValue(image, *functions + std::uint64_t{i} * 4, 4);
        if (!address) {
            return std::nullopt;
        }
        // An address inside the export directory is a forwarder's "library.function" text.
        if (*address < start || *address >= end) {
            continue;
        }
        const std::optional<std::wstring> forwarder = ReadMappedName(image, *address);
        if (!forwarder) {
            return std::nullopt;
        }
        const std::size_t first = forwarder->find(L'.');
        const std::size_t last = forwarder->rfind(L'.');
        if (first == 0 || last == std::wstring::npos || last + 1 == forwarder->size()) {
            return std::nullopt;
        }
        // Where the library's name holds a dot itself, loaders differ in which dot ends it.
        add(forwarder->substr(0, last));
        add(forwarder->substr(0, first));
    }
    return libraries;
}

}  // namespace MinimalDependency::Bootstrap
