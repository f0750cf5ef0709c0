#include "image/ResourceDirectory.h"

#include <cstdio>
#include <set>

namespace LumivanePayload {
namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;

struct Walk {
    ByteView section;  // from the directory's start to the end of its section
    std::set<std::uint32_t> visitedTables;
    std::vector<ResourceEntry> entries;
    std::size_t entryCount = 0;
};

ResourceKey ReadKey(Walk& walk, std::uint32_t nameField) {
    if ((nameField & kHighBit) == 0) {
        if (nameField > 0xFFFF) {
            throw MalformedImage("a resource directory entry has the number " +
                                 std::to_string(nameField) + ", larger than 16 bits");
        }
        return ResourceKey::Id(static_cast<std::uint16_t>(nameField));
    }
    const std::uint32_t at = nameField & ~kHighBit;
    const std::uint16_t length = walk.section.U16(at, "a resource name's length");
    const ByteView characters =
        walk.section.Sub(std::size_t{at} + 2, 2 * std::size_t{length}, "a resource name");
    ResourceKey key;
    key.isString = true;
    for (std::size_t index = 0; index < length; ++index) {
        key.text += static_cast<char16_t>(characters.U16(2 * index, "a resource name"));
    }
    return key;
}

void ReadTable(Walk& walk, std::uint32_t offset, int depth, const ResourceKey* type,
               const ResourceKey* name) {
    if (!walk.visitedTables.insert(offset).second) {
        throw MalformedImage("the resource directory reaches its table at offset " +
                             std::to_string(offset) + " twice (a loop or a shared table)");
    }
    const ByteView header = walk.section.Sub(offset, 16, "a resource directory table");
    const std::size_t count =
        std::size_t{header.U16(12, "named entries")} + header.U16(14, "numbered entries");
    walk.entryCount += count;
    if (walk.entryCount > kMaxResourceEntries) {
        throw MalformedImage("the resource directory holds more than " +
                             std::to_string(kMaxResourceEntries) + " entries");
    }
    const ByteView list =
        walk.section.Sub(std::size_t{offset} + 16, 8 * count, "a resource directory's entries");
    for (std::size_t index = 0; index < count; ++index) {
        const std::uint32_t nameField = list.U32(8 * index, "a resource directory entry");
        const std::uint32_t target = list.U32(8 * index + 4, "a resource directory entry");
        const ResourceKey key = ReadKey(walk, nameField);
        const bool isTable = (target & kHighBit) != 0;
        if (depth < 2) {
            if (!isTable) {
                throw MalformedImage("the resource directory has a data entry at level " +
                                     std::to_string(depth + 1) +
                                     "; data belongs at the third (language) level");
            }
            ReadTable(walk, target & ~kHighBit, depth + 1, depth == 0 ? &key : type,
                      depth == 1 ? &key : name);
            continue;
        }
        if (isTable) {
            throw MalformedImage("the resource directory is deeper than three levels");
        }
        if (key.isString) {
            throw MalformedImage("resource " + KeyText(*type) + "/" + KeyText(*name) +
                                 " has a language named by a string");
        }
        const ByteView data = walk.section.Sub(target, 16, "a resource data entry");
        ResourceEntry entry;
        entry.type = *type;
        entry.name = *name;
        entry.language = key.id;
        entry.dataRva = data.U32(0, "a resource data entry");
        entry.size = data.U32(4, "a resource data entry");
        entry.codePage = data.U32(8, "a resource data entry");
        walk.entries.push_back(entry);
    }
}

}  // namespace

bool KeyLess(const ResourceKey& left, const ResourceKey& right) {
    if (left.isString != right.isString) {
        return left.isString;
    }
    if (left.isString) {
        return left.text < right.text;
    }
    return left.id < right.id;
}

std::string KeyText(const ResourceKey& key) {
    if (!key.isString) {
        return std::to_string(key.id);
    }
    std::string text;
    for (char16_t unit : key.text) {
        if (unit >= 0x20 && unit < 0x7F) {
            text += static_cast<char>(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            text += escaped;
        }
    }
    return text;
}

std::vector<ResourceEntry> ReadResourceDirectory(const PeImage& image) {
    const DataDirectory directory = image.Directory(kResourceDirectory);
    if (directory.rva == 0) {
        return {};
    }
    Walk walk;
    walk.section = image.RvaToSectionEnd(directory.rva, "the resource directory");
    ReadTable(walk, 0, 0, nullptr, nullptr);
    return walk.entries;
}

std::vector<const ResourceEntry*> FindResources(const std::vector<ResourceEntry>& entries,
                                                const ResourceKey& type, const ResourceKey& name) {
    std::vector<const ResourceEntry*> found;
    for (const ResourceEntry& entry : entries) {
        if (entry.type == type && entry.name == name) {
            found.push_back(&entry);
        }
    }
    return found;
}

ByteView ResourceBytes(const PeImage& image, const ResourceEntry& entry) {
    return image.RvaRange(entry.dataRva, entry.size, "resource data");
}

}  // namespace LumivanePayload
