#include "install/LeftoverRunDirectories.h"

#include <string>
#include <vector>

#include "install/RunDirectory.h"
#include "services/FileHandles.h"

namespace MinimalDependency::Bootstrap {
namespace {

bool IsPlainDirectory(HANDLE handle) {
    const std::optional<DWORD> attributes = ReadAttributes(handle);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Marks every regular file of the directory open as `leftover` for deletion and keeps them open
// in `marked`; takes every mark back and returns false as soon as one entry is not a regular file
// or cannot be marked.
bool MarkAllFiles(HANDLE leftover, std::vector<UniqueHandle>& marked) {
    const auto entries = ListDirectory(leftover);
    bool all = entries.has_value();
    for (std::size_t i = 0; all && i < entries->size(); ++i) {
        const DirectoryEntry& entry = (*entries)[i];
        UniqueHandle file;
        all = IsRegularFile(entry.attributes) &&
              OpenForDeletion(leftover, entry.name, FILE_NON_DIRECTORY_FILE, file) >= 0;
        if (all) {
            // What the listing said may have changed since; the open handle tells the truth.
            const std::optional<DWORD> attributes = ReadAttributes(file.Get());
            all = attributes && IsRegularFile(*attributes) && MarkForDeletion(file.Get(), true);
        }
        if (all) {
            marked.push_back(std::move(file));
        }
    }
    if (!all) {
        for (UniqueHandle& file : marked) {
            MarkForDeletion(file.Get(), false);
        }
    }
    return all;
}

void RemoveLeftover(HANDLE temporary, const std::wstring& name) {
    UniqueHandle leftover;
    if (OpenForDeletion(temporary, name, FILE_DIRECTORY_FILE, leftover) < 0 ||
        !IsPlainDirectory(leftover.Get())) {
        return;
    }
    std::vector<UniqueHandle> marked;
    if (!MarkAllFiles(leftover.Get(), marked)) {
        return;
    }
    // Closing the last handle of a marked file removes it; then the directory is empty.
    marked.clear();
    MarkForDeletion(leftover.Get(), true);
}

}  // namespace

void RemoveLeftoverRunDirectories(HANDLE temporary) noexcept {
    if (temporary == nullptr || temporary == INVALID_HANDLE_VALUE) {
        return;
    }
    try {
        const auto entries = ListDirectory(temporary);
        if (!entries) {
            return;
        }
        for (const DirectoryEntry& entry : *entries) {
            if (IsRunDirectoryName(entry.name) &&
                (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                RemoveLeftover(temporary, entry.name);
            }
        }
    } catch (...) {
        // Out of memory for a listing: the leftovers wait for another run.
    }
}

}  // namespace MinimalDependency::Bootstrap
