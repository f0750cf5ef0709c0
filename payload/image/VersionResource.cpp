#include "image/VersionResource.h"

#include "files/ToolError.h"

namespace LumivanePayload {
namespace {

std::size_t Align4(std::size_t value) {
    return (value + 3) & ~std::size_t{3};
}

// Appends little-endian values and the nodes of a version block, each node's length patched in
// when its last child is written.
class VersionWriter {
public:
    void Word(std::uint16_t value) {
        bytes_.push_back(static_cast<std::uint8_t>(value));
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void DoubleWord(std::uint32_t value) {
        Word(static_cast<std::uint16_t>(value));
        Word(static_cast<std::uint16_t>(value >> 16));
    }
    void Text(const std::u16string& text) {
        for (char16_t unit : text) {
            Word(static_cast<std::uint16_t>(unit));
        }
        Word(0);
    }
    void Align() {
        while (bytes_.size() % 4 != 0) {
            bytes_.push_back(0);
        }
    }
    // Starts a node (wLength, wValueLength, wType, the key and the padding after it) and
    // returns where it begins.
    std::size_t Begin(const std::u16string& key, std::uint16_t valueLength, bool text) {
        Align();
        const std::size_t start = bytes_.size();
        Word(0);
        Word(valueLength);
        Word(text ? 1 : 0);
        Text(key);
        Align();
        return start;
    }
    void End(std::size_t start) {
        const std::size_t length = bytes_.size() - start;
        if (length > 0xFFFF) {
            throw ToolError(kExitUsage,
                            "the version strings are too long: the version block can hold at "
                            "most 64 KiB");
        }
        bytes_[start] = static_cast<std::uint8_t>(length);
        bytes_[start + 1] = static_cast<std::uint8_t>(length >> 8);
    }
    std::vector<std::uint8_t> Take() {
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

std::u16string VersionText(const VersionSettings& settings) {
    const std::string text = std::to_string(settings.major) + "." + std::to_string(settings.minor) +
                             "." + std::to_string(settings.build);
    return std::u16string(text.begin(), text.end());
}

}  // namespace

std::optional<std::uint16_t> ParseWord(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char digit : text) {
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        if (value > 0xFFFF) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<ProductVersion> ParseProductVersion(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char character : text) {
        if (character == '.') {
            parts.emplace_back();
        } else {
            parts.back() += character;
        }
    }
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const auto major = ParseWord(parts[0]);
    const auto minor = ParseWord(parts[1]);
    const auto build = ParseWord(parts[2]);
    if (!major || !minor || !build) {
        return std::nullopt;
    }
    return ProductVersion{*major, *minor, *build};
}

std::optional<std::u16string> Utf16FromUtf8(const std::string& text) {
    std::u16string result;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[at]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        std::uint32_t smallest = 0;
        if (lead == 0) {
            return std::nullopt;
        } else if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1Fu;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0Fu;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07u;
            smallest = 0x10000;
        } else {
            return std::nullopt;
        }
        if (text.size() - at < length) {
            return std::nullopt;
        }
        for (std::size_t index = 1; index < length; ++index) {
            const auto next = static_cast<std::uint8_t>(text[at + index]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            value = (value << 6) | (next & 0x3Fu);
        }
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return std::nullopt;
        }
        if (value >= 0x10000) {
            value -= 0x10000;
            result += static_cast<char16_t>(0xD800 + (value >> 10));
            result += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        } else {
            result += static_cast<char16_t>(value);
        }
        at += length;
    }
    return result;
}

std::vector<std::uint8_t> BuildVersionResource(const VersionSettings& settings) {
    const std::u16string version = VersionText(settings);
    const std::pair<std::u16string, std::u16string> strings[] = {
        {u"CompanyName", settings.companyName},
        {u"LegalCopyright", settings.legalCopyright},
        {u"FileVersion", settings.fileVersionString.value_or(version)},
        {u"ProductVersion", settings.productVersionString.value_or(version)}};

    VersionWriter writer;
    const std::size_t root = writer.Begin(u"VS_VERSION_INFO", 52, false);
    const std::uint32_t high = (std::uint32_t{settings.major} << 16) | settings.minor;
    const std::uint32_t low = settings.build;
    for (std::uint32_t value : {0xFEEF04BDu, 0x00010000u, high, low, high, low}) {
        writer.DoubleWord(value);
    }
    for (int index = 0; index < 7; ++index) {
        writer.DoubleWord(0);  // flags mask, flags, OS, type, subtype, date (two words)
    }
    const std::size_t fileInfo = writer.Begin(u"StringFileInfo", 0, true);
    const std::size_t table = writer.Begin(u"040904B0", 0, true);
    for (const auto& [key, value] : strings) {
        if (value.size() >= 0xFFFF) {
            throw ToolError(kExitUsage, "the version string " +
                                            std::string(key.begin(), key.end()) +
                                            " is too long for the version block");
        }
        const std::size_t entry =
            writer.Begin(key, static_cast<std::uint16_t>(value.size() + 1), true);
        writer.Text(value);
        writer.End(entry);
    }
    writer.End(table);
    writer.End(fileInfo);
    const std::size_t variables = writer.Begin(u"VarFileInfo", 0, true);
    const std::size_t translation = writer.Begin(u"Translation", 4, false);
    writer.Word(0x0409);
    writer.Word(1200);
    writer.End(translation);
    writer.End(variables);
    writer.End(root);
    return writer.Take();
}

VersionNode ReadVersionNode(ByteView data, std::size_t offset, std::size_t& end, int depth) {
    if (depth > 4) {
        throw MalformedImage("the version block nests deeper than four levels");
    }
    const std::uint16_t length = data.U16(offset, "a version node");
    const std::uint16_t valueLength = data.U16(offset + 2, "a version node");
    const std::uint16_t valueType = data.U16(offset + 4, "a version node");
    if (length < 6 || !data.Fits(offset, length)) {
        throw MalformedImage("a version node of " + std::to_string(length) +
                             " bytes does not fit its block");
    }
    const ByteView node = data.Sub(offset, length, "a version node");
    VersionNode result;
    std::size_t at = 6;
    for (;; at += 2) {
        const std::uint16_t unit = node.U16(at, "a version node's key");
        if (unit == 0) {
            break;
        }
        result.key += static_cast<char16_t>(unit);
    }
    at = Align4(at + 2);
    const std::size_t valueSize = valueType == 1 ? 2 * std::size_t{valueLength} : valueLength;
    result.value = node.Sub(std::min<std::size_t>(at, node.size), 0, "a version value");
    if (valueSize != 0) {
        result.value = node.Sub(at, valueSize, "a version value");
    }
    at = Align4(at + valueSize);
    while (at < node.size) {
        std::size_t childEnd = 0;
        result.children.push_back(ReadVersionNode(node, at, childEnd, depth + 1));
        at = Align4(childEnd);
    }
    end = offset + length;
    return result;
}

std::u16string TextValue(ByteView value) {
    std::u16string text;
    for (std::size_t index = 0; index + 1 < value.size; index += 2) {
        const char16_t unit = static_cast<char16_t>(value.U16(index, "a version string"));
        if (unit == 0) {
            break;
        }
        text += unit;
    }
    return text;
}

VersionBlock ReadVersionBlock(ByteView block) {
    std::size_t end = 0;
    const VersionNode root = ReadVersionNode(block, 0, end, 0);
    const ByteView fixed = root.value;
    if (fixed.size != 52 || fixed.U32(0, "the fixed version part") != 0xFEEF04BD) {
        throw MalformedImage(
            "the version block has no fixed part of 52 bytes with the signature "
            "0xFEEF04BD");
    }
    VersionBlock result;
    for (std::size_t half = 0; half < 2; ++half) {
        std::uint16_t(&version)[4] = half == 0 ? result.fileVersion : result.productVersion;
        const std::uint32_t high = fixed.U32(8 + 8 * half, "the fixed version part");
        const std::uint32_t low = fixed.U32(12 + 8 * half, "the fixed version part");
        version[0] = static_cast<std::uint16_t>(high >> 16);
        version[1] = static_cast<std::uint16_t>(high & 0xFFFF);
        version[2] = static_cast<std::uint16_t>(low >> 16);
        version[3] = static_cast<std::uint16_t>(low & 0xFFFF);
    }
    for (const VersionNode& child : root.children) {
        if (child.key == u"StringFileInfo" && !child.children.empty()) {
            for (const VersionNode& entry : child.children.front().children) {
                result.strings.emplace_back(entry.key, TextValue(entry.value));
            }
            break;
        }
    }
    return result;
}

std::string VersionNumberText(const std::uint16_t (&version)[4]) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
           std::to_string(version[2]) + "." + std::to_string(version[3]);
}

std::string Utf8FromUtf16(const std::u16string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::uint32_t value = text[at];
        if (value >= 0xD800 && value <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
            text[at + 1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (text[at + 1] - 0xDC00);
            ++at;
        } else if (value >= 0xD800 && value <= 0xDFFF) {
            value = 0xFFFD;
        }
        if (value < 0x80) {
            out += static_cast<char>(value);
        } else if (value < 0x800) {
            out += static_cast<char>(0xC0 | (value >> 6));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            out += static_cast<char>(0xE0 | (value >> 12));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (value >> 18));
            out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return out;
}

}  // namespace LumivanePayload
