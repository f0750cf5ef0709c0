#include "install/ExtractedFiles.h"

#include <windows.h>

namespace MinimalDependency::Bootstrap {

void RemoveExtractedFiles(const ExtractedFiles& extractedFiles) noexcept {
    for (const std::wstring& path : extractedFiles) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            continue;
        }
        DeleteFileW(path.c_str());
    }
}

}  // namespace MinimalDependency::Bootstrap
