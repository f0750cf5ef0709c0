#include "Paths.h"

#include <windows.h>

#include <vector>

namespace LumivaneDemo {

std::wstring GetModulePath(void* module) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(),
                                                static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::wstring();
        }
        // A full buffer means the name was cut off; try again with more room.
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring DirectoryOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

std::wstring GetWorkingDirectory() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) {
        return std::wstring();
    }
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetCurrentDirectoryW(size, buffer.data());
    if (length == 0 || length >= size) {
        return std::wstring();
    }
    return std::wstring(buffer.data(), length);
}

}  // namespace LumivaneDemo
