#pragma once

#include <string>
#include <vector>

namespace LumivaneDemo {

// True when both name the same directory, compared as Windows compares names (case-insensitive,
// "/" and "\" alike, trailing separators ignored).
bool IsSameDirectory(const std::wstring& first, const std::wstring& second);

// The raw command line split by CommandLineToArgvW; empty on failure.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// The DACL of `directory` (with its protection flag) as SDDL; "unavailable" on failure.
std::wstring GetDirectorySddl(const std::wstring& directory);

// The names of the regular files (no directories) in `directory`, sorted.
std::vector<std::wstring> ListFiles(const std::wstring& directory);

}  // namespace LumivaneDemo
