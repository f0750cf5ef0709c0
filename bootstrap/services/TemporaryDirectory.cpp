#include "services/TemporaryDirectory.h"

#include <windows.h>

#include <vector>

namespace MinimalDependency::Bootstrap {
namespace {

constexpr DWORD kLongestEnvironmentValue = 32766;

}  // namespace

std::wstring GetEnvironmentVariableString(const std::wstring& name) {
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0 || size - 1 > kLongestEnvironmentValue) {
        return {};
    }
    std::vector<wchar_t> buffer(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name.c_str(), buffer.data(), size);
    // A value that grew between the two calls does not fit; that counts as unreadable.
    if (length == 0 || length >= size) {
        return {};
    }
    return std::wstring(buffer.data());
}

std::wstring GetTemporaryDirectory() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // A result as large as the buffer is the size the answer would need, not an answer.
    if (length != 0 && length <= MAX_PATH) {
        return std::wstring(buffer);
    }
    std::wstring directory = GetEnvironmentVariableString(L"TEMP");
    if (directory.empty()) {
        directory = GetEnvironmentVariableString(L"TMP");
    }
    return directory;
}

}  // namespace MinimalDependency::Bootstrap
