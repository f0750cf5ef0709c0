#pragma once

#include <string>
#include <vector>

namespace LumivaneDemo {

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, as WideCharToMultiByte does it.
std::string ToUtf8(const std::wstring& text);

// A JSON string literal (quotes included) holding `text`, encoded as UTF-8: the quote, the
// backslash and every control character below U+0020 are escaped.
std::string JsonString(const std::wstring& text);

// A JSON array of string literals.
std::string JsonStringList(const std::vector<std::wstring>& items);

// Appends `text` to the file at `path` in one write, creating the file when it is missing.
// Returns false when the file cannot be opened or the write is short.
bool AppendToFile(const std::wstring& path, const std::string& text);

// Replaces the file at `path` with `text`. Returns false on any failure.
bool WriteWholeFile(const std::wstring& path, const std::string& text);

}  // namespace LumivaneDemo
