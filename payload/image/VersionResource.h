// The version block (RT_VERSION) and icon language that pack gives a bootstrapper, so that the
// stub stays the same for every release: the settings, their defaults, and the block's bytes;
// and the block read back, as verify checks it and list shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/PeReader.h"

namespace LumivanePayload {

// What pack writes into the version block and the icons' language. The defaults are the
// build's placeholders (cmake/CacheVariables.cmake), the values the stub itself carries.
struct VersionSettings {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::u16string companyName = u"Example Company (placeholder)";
    std::u16string legalCopyright = u"Copyright (C) Example Company (placeholder)";
    std::optional<std::u16string> fileVersionString;     // empty: major.minor.build
    std::optional<std::u16string> productVersionString;  // empty: major.minor.build
    std::uint16_t iconLanguage = 1033;
};

// "major.minor.build", each a decimal number from 0 to 65535 (leading zeros allowed, as CMake
// reads them); nothing for any other text.
struct ProductVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
};
std::optional<ProductVersion> ParseProductVersion(const std::string& text);

// A decimal number from 0 to 65535; nothing for any other text.
std::optional<std::uint16_t> ParseWord(const std::string& text);

// <text> as UTF-16; nothing when it is not well-formed UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included) or holds a zero byte, which a version string cannot carry.
std::optional<std::u16string> Utf16FromUtf8(const std::string& text);

// The VS_VERSIONINFO block of <settings>, laid out as GNU windres lays out the stub's resource
// script: the fixed part (signature 0xFEEF04BD, structure version 1.0, file and product version
// major,minor,0,build, everything else 0), one string table 040904B0 with CompanyName,
// LegalCopyright, FileVersion and ProductVersion in this order (each value with its terminator,
// its length counted in UTF-16 units), and the translation 0x409, 1200. Every node starts on a
// 4-byte boundary; a node's length runs to its last byte, without the padding after it.
// Throws ToolError (exit code 2) when the block would pass the 64 KiB that its length fields
// can count.
std::vector<std::uint8_t> BuildVersionResource(const VersionSettings& settings);

// One node of a version block: its key, its value and its children, all inside the block read.
struct VersionNode {
    std::u16string key;
    ByteView value;
    std::vector<VersionNode> children;
};

// The node at <offset> of <data>, <depth> levels below the block's root, and in <end> the offset
// just past it. Throws ToolError (exit code 3) when a node does not fit where it lies or the
// block nests deeper than four levels.
VersionNode ReadVersionNode(ByteView data, std::size_t offset, std::size_t& end, int depth);

// A version string's value: its UTF-16 code units up to the first zero or the value's end.
std::u16string TextValue(ByteView value);

// A version block as it reads: the fixed part's file and product versions (four numbers each,
// most significant first) and the strings of its first string table, in the block's order.
struct VersionBlock {
    std::uint16_t fileVersion[4] = {};
    std::uint16_t productVersion[4] = {};
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// Reads <block>. Throws ToolError (exit code 3) when it cannot be read (ReadVersionNode) or its
// fixed part is not 52 bytes with the signature 0xFEEF04BD.
VersionBlock ReadVersionBlock(ByteView block);

// "major.minor.patch.build", the four numbers of a fixed part's version.
std::string VersionNumberText(const std::uint16_t (&version)[4]);

// <text> as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const std::u16string& text);

}  // namespace LumivanePayload
