#include "image/ResourceSectionLayout.h"

#include <algorithm>

#include "files/ToolError.h"

namespace LumivanePayload {
namespace {

std::uint64_t AlignTo(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

std::uint64_t Align8(std::uint64_t value) {
    return AlignTo(value, 8);
}

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

struct NameGroup {
    std::size_t first = 0;  // index of the first resource
    std::size_t count = 0;  // its languages
    std::uint32_t table = 0;
    std::uint32_t string = 0;
};

struct TypeGroup {
    std::vector<NameGroup> names;
    std::uint32_t table = 0;
    std::uint32_t string = 0;
};

}  // namespace

ResourceSectionLayout LayOutResourceSection(std::vector<PlacedResource> resources,
                                            std::uint32_t sectionRva) {
    std::stable_sort(resources.begin(), resources.end(),
                     [](const PlacedResource& left, const PlacedResource& right) {
                         if (left.type != right.type) {
                             return KeyLess(left.type, right.type);
                         }
                         if (left.name != right.name) {
                             return KeyLess(left.name, right.name);
                         }
                         return left.language < right.language;
                     });
    std::vector<TypeGroup> types;
    for (std::size_t index = 0; index < resources.size(); ++index) {
        const PlacedResource& resource = resources[index];
        const bool newType = index == 0 || resource.type != resources[index - 1].type;
        const bool newName = newType || resource.name != resources[index - 1].name;
        if (!newName && resource.language == resources[index - 1].language) {
            throw ToolError(kExitBadInput, "the resource " + KeyText(resource.name) + " of type " +
                                               KeyText(resource.type) + " is given twice");
        }
        if (newType) {
            types.emplace_back();
        }
        if (newName) {
            types.back().names.push_back(NameGroup{index, 0, 0, 0});
        }
        ++types.back().names.back().count;
    }

    std::uint64_t cursor = 16 + 8 * types.size();
    for (TypeGroup& type : types) {
        type.table = static_cast<std::uint32_t>(cursor);
        cursor += 16 + 8 * type.names.size();
        for (NameGroup& name : type.names) {
            name.table = static_cast<std::uint32_t>(cursor);
            cursor += 16 + 8 * name.count;
        }
    }
    auto placeString = [&](const ResourceKey& key, std::uint32_t& offset) {
        if (key.isString) {
            offset = static_cast<std::uint32_t>(cursor);
            cursor += 2 + 2 * key.text.size();
        }
    };
    for (TypeGroup& type : types) {
        placeString(resources[type.names.front().first].type, type.string);
        for (NameGroup& name : type.names) {
            placeString(resources[name.first].name, name.string);
        }
    }
    cursor = Align8(cursor);
    const std::uint64_t dataEntries = cursor;
    cursor += 16 * resources.size();

    ResourceSectionLayout layout;
    for (const PlacedResource& resource : resources) {
        cursor = AlignTo(cursor, std::max<std::uint64_t>(8, resource.alignment));
        if (cursor + resource.size > 0xFFFFFFFFu - sectionRva) {
            throw ToolError(kExitBadInput, "the resources do not fit a section of at most 4 GiB");
        }
        layout.dataOffsets.push_back(static_cast<std::uint32_t>(cursor));
        cursor += resource.size;
    }
    // The linker rounds the section's size up to 8 too.
    layout.size = static_cast<std::uint32_t>(Align8(cursor));

    std::vector<std::uint8_t>& bytes = layout.directory;
    bytes.assign(static_cast<std::size_t>(dataEntries + 16 * resources.size()), 0);
    auto writeTable = [&](std::uint32_t at, std::size_t named, std::size_t numbered) {
        Put16(bytes, at + 12, static_cast<std::uint32_t>(named));
        Put16(bytes, at + 14, static_cast<std::uint32_t>(numbered));
    };
    auto nameField = [](const ResourceKey& key, std::uint32_t string) {
        return key.isString ? (0x80000000u | string) : key.id;
    };
    auto writeString = [&](const ResourceKey& key, std::uint32_t at) {
        if (!key.isString) {
            return;
        }
        Put16(bytes, at, static_cast<std::uint32_t>(key.text.size()));
        for (std::size_t index = 0; index < key.text.size(); ++index) {
            Put16(bytes, at + 2 + 2 * index, key.text[index]);
        }
    };
    std::size_t namedTypes = 0;
    for (const TypeGroup& type : types) {
        namedTypes += resources[type.names.front().first].type.isString ? 1 : 0;
    }
    writeTable(0, namedTypes, types.size() - namedTypes);
    for (std::size_t typeIndex = 0; typeIndex < types.size(); ++typeIndex) {
        const TypeGroup& type = types[typeIndex];
        const ResourceKey& typeKey = resources[type.names.front().first].type;
        Put32(bytes, 16 + 8 * typeIndex, nameField(typeKey, type.string));
        Put32(bytes, 16 + 8 * typeIndex + 4, 0x80000000u | type.table);
        writeString(typeKey, type.string);
        std::size_t namedNames = 0;
        for (const NameGroup& name : type.names) {
            namedNames += resources[name.first].name.isString ? 1 : 0;
        }
        writeTable(type.table, namedNames, type.names.size() - namedNames);
        for (std::size_t nameIndex = 0; nameIndex < type.names.size(); ++nameIndex) {
            const NameGroup& name = type.names[nameIndex];
            const ResourceKey& nameKey = resources[name.first].name;
            Put32(bytes, type.table + 16 + 8 * nameIndex, nameField(nameKey, name.string));
            Put32(bytes, type.table + 16 + 8 * nameIndex + 4, 0x80000000u | name.table);
            writeString(nameKey, name.string);
            writeTable(name.table, 0, name.count);
            for (std::size_t language = 0; language < name.count; ++language) {
                const std::size_t index = name.first + language;
                const std::uint32_t entry = static_cast<std::uint32_t>(dataEntries + 16 * index);
                Put32(bytes, name.table + 16 + 8 * language, resources[index].language);
                Put32(bytes, name.table + 16 + 8 * language + 4, entry);
                Put32(bytes, entry, sectionRva + layout.dataOffsets[index]);
                Put32(bytes, entry + 4, static_cast<std::uint32_t>(resources[index].size));
                Put32(bytes, entry + 8, resources[index].codePage);
            }
        }
    }
    layout.resources = std::move(resources);
    return layout;
}

}  // namespace LumivanePayload
