#include "install/LeftoverRunDirectories.h"

#include <string>
#include <vector>

#include "install/RunDirectory.h"
#include "services/FileHandles.h"

namespace MinimalDependency::Bootstrap {
namespace {

// How deep a leftover's subdirectories are followed; a deeper one is left whole.
constexpr int kDeepestLevel = 32;

bool IsPlainDirectory(HANDLE handle) {
    const std::optional<DWORD> attributes = ReadAttributes(handle);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A directory of a leftover, held for deletion, with everything in it held too: its files marked
// for deletion, its subdirectories in the same way.
struct HeldDirectory {
    UniqueHandle handle;
    std::vector<UniqueHandle> files;
    std::vector<HeldDirectory> subdirectories;
};

// Takes back the delete mark of every file held below `directory`.
void UnmarkAll(HeldDirectory& directory) {
    for (UniqueHandle& file : directory.files) {
        MarkForDeletion(file.Get(), false);
    }
    for (HeldDirectory& subdirectory : directory.subdirectories) {
        UnmarkAll(subdirectory);
    }
}

// Holds every entry of the directory held in `directory`: marks each regular file for deletion
// and holds each subdirectory the same way, `level` levels below the leftover. Returns false as
// soon as one entry is a link, is neither a file nor a directory, or cannot be opened or marked;
// the marks made so far stay for the caller to take back.
bool HoldEntries(HeldDirectory& directory, int level) {
    const auto entries = ListDirectory(directory.handle.Get());
    if (!entries) {
        return false;
    }
    for (const DirectoryEntry& entry : *entries) {
        if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return false;
        }
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            HeldDirectory subdirectory;
            if (level >= kDeepestLevel ||
                OpenForDeletion(directory.handle.Get(), entry.name, FILE_DIRECTORY_FILE,
                                subdirectory.handle) < 0 ||
                !IsPlainDirectory(subdirectory.handle.Get())) {
                return false;
            }
            // Held before it is walked, so that its marks are taken back with the others.
            directory.subdirectories.push_back(std::move(subdirectory));
            if (!HoldEntries(directory.subdirectories.back(), level + 1)) {
                return false;
            }
            continue;
        }
        UniqueHandle file;
        if (OpenForDeletion(directory.handle.Get(), entry.name, FILE_NON_DIRECTORY_FILE, file) <
            0) {
            return false;
        }
        // What the listing said may have changed since; the open handle tells the truth.
        const std::optional<DWORD> attributes = ReadAttributes(file.Get());
        if (!attributes || !IsRegularFile(*attributes) || !MarkForDeletion(file.Get(), true)) {
            return false;
        }
        directory.files.push_back(std::move(file));
    }
    return true;
}

// Removes what `directory` holds, deepest first, and then the directory itself: closing the last
// handle of a marked file removes it, and then its directory is empty and can be marked too.
void RemoveHeld(HeldDirectory& directory) {
    for (HeldDirectory& subdirectory : directory.subdirectories) {
        RemoveHeld(subdirectory);
    }
    directory.files.clear();
    MarkForDeletion(directory.handle.Get(), true);
    directory.handle.Close();
}

void RemoveLeftover(HANDLE temporary, const std::wstring& name) {
    HeldDirectory leftover;
    if (OpenForDeletion(temporary, name, FILE_DIRECTORY_FILE, leftover.handle) < 0 ||
        !IsPlainDirectory(leftover.handle.Get())) {
        return;
    }
    bool held = false;
    try {
        held = HoldEntries(leftover, 1);
    } catch (...) {
        UnmarkAll(leftover);
        throw;
    }
    if (!held) {
        UnmarkAll(leftover);
        return;
    }
    RemoveHeld(leftover);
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
