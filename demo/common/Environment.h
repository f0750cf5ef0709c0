#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace LumivaneDemo {

// The value of the environment variable `name`; std::nullopt when it is not set. A variable that
// is set to the empty text gives an empty string, not std::nullopt.
std::optional<std::wstring> ReadEnvironmentVariable(const wchar_t* name);

// Parses an unsigned 32-bit number written in decimal or, after "0x" or "0X", in hexadecimal.
// Blanks around the number are allowed. Returns std::nullopt for anything else, an empty text,
// a sign, or a value above 0xFFFFFFFF.
std::optional<std::uint32_t> ParseUnsigned32(const std::wstring& text);

}  // namespace LumivaneDemo
