// The version block (RT_VERSION) and icon language that pack gives a bootstrapper, so that the
// stub stays the same for every release: the settings, their defaults, and the block's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace LumivanePayload
