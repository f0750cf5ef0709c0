#include "services/SystemFolders.h"

#include <windows.h>

namespace MinimalDependency::Bootstrap {

std::wstring GetWindowsDirectoryPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = GetSystemWindowsDirectoryW(path.data(), static_cast<UINT>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // Too small: the answer is the size needed, terminator included.
        path.assign(length, L'\0');
    }
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

std::wstring GetNativeSystemDirectoryPath() {
    const std::wstring windows = GetWindowsDirectoryPath();
    return windows.empty() ? std::wstring() : windows + L"\\Sysnative";
}

}  // namespace MinimalDependency::Bootstrap
