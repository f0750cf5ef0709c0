// The resource directory of a PE image, read as the flat list of its data entries (type, name,
// language). The walk is bounded: every table and string lies inside the resource section, a
// table reached twice (a loop or a shared subtree) and absurd entry counts are refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/PeReader.h"

namespace LumivanePayload {

// A type, name or language key: a string or a 16-bit number.
struct ResourceKey {
    bool isString = false;
    std::uint16_t id = 0;
    std::u16string text;

    static ResourceKey Id(std::uint16_t value) {
        return ResourceKey{false, value, {}};
    }
    static ResourceKey String(const std::string& ascii) {
        return ResourceKey{true, 0, std::u16string(ascii.begin(), ascii.end())};
    }
    bool operator==(const ResourceKey& other) const {
        return isString == other.isString && id == other.id && text == other.text;
    }
    bool operator!=(const ResourceKey& other) const {
        return !(*this == other);
    }
};

// The order of a resource directory table: named entries first, by their UTF-16 code units,
// then numbered entries by number (the order the loader's binary search needs).
bool KeyLess(const ResourceKey& left, const ResourceKey& right);
// "FILE", or "3" for a number; code units outside ASCII as \uXXXX.
std::string KeyText(const ResourceKey& key);

struct ResourceEntry {
    ResourceKey type;
    ResourceKey name;
    std::uint16_t language = 0;
    std::uint32_t dataRva = 0;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
};

constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kRtVersion = 16;
constexpr std::uint16_t kRtManifest = 24;
// The bootstrapper has 26; a directory with more than this many entries is refused as absurd.
constexpr std::size_t kMaxResourceEntries = 4096;

// Every data entry of <image>'s resource directory, in directory order; empty when the image
// has none. Throws ToolError (exit code 3) for a malformed directory.
std::vector<ResourceEntry> ReadResourceDirectory(const PeImage& image);

// The entries of <type>/<name> in every language.
std::vector<const ResourceEntry*> FindResources(const std::vector<ResourceEntry>& entries,
                                                const ResourceKey& type, const ResourceKey& name);

// The bytes of <entry>, which must lie inside one section's file data.
ByteView ResourceBytes(const PeImage& image, const ResourceEntry& entry);

}  // namespace LumivanePayload
