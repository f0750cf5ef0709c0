#include "install/ExtractedFiles.h"

#include <windows.h>

#include "services/FileHandles.h"

namespace MinimalDependency::Bootstrap {
namespace {

// Deletes the file `name` inside the directory `directory`; returns false when it is there and
// in use (open elsewhere without delete sharing, or a running program's file), so that it cannot
// go now. A name that is gone, or that is not a regular file any more, is left as it is.
bool DeleteCreatedFile(HANDLE directory, const std::wstring& name) {
    UniqueHandle file;
    const LONG status = OpenForDeletion(directory, name, FILE_NON_DIRECTORY_FILE, file);
    if (status == kStatusSharingViolation || status == kStatusAccessDenied) {
        return false;
    }
    if (status < 0) {
        return true;
    }
    const std::optional<DWORD> attributes = ReadAttributes(file.Get());
    if (!attributes || !IsRegularFile(*attributes)) {
        return true;
    }
    return MarkForDeletion(file.Get(), true);
}

}  // namespace

void RemoveExtractedFiles(const ExtractedFiles& extractedFiles,
                          const RunDirectory& runDirectory) noexcept {
    if (!runDirectory.handle.IsValid()) {
        return;
    }
    try {
        const std::wstring prefix = runDirectory.path + L"/";
        for (const std::wstring& path : extractedFiles) {
            if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
                path.find_first_of(L"/\\", prefix.size()) != std::wstring::npos) {
                continue;
            }
            if (!DeleteCreatedFile(runDirectory.handle.Get(), path.substr(prefix.size()))) {
                RemoveAtNextRestart(path);
            }
        }
    } catch (...) {
        // Out of memory for a name: what is left stays, as for any other error.
    }
}

}  // namespace MinimalDependency::Bootstrap
