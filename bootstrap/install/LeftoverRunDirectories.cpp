#include "install/LeftoverRunDirectories.h"

#include <optional>
#include <string>
#include <vector>

#include "install/RunDirectory.h"
#include "services/FileHandles.h"
#include "services/ScopeExit.h"

namespace MinimalDependency::Bootstrap {
namespace {

// How deep a leftover's subdirectories are followed; a deeper one is left whole.
constexpr int kDeepestLevel = 32;

// Where MoveFileExW keeps what the next restart renames or removes: pairs of NT paths, source
// and destination, in REG_MULTI_SZ values (the second one for what newer systems add).
constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const wchar_t* kPendingRenameValues[] = {L"PendingFileRenameOperations",
                                                   L"PendingFileRenameOperations2"};
// How often a value that grows between its size and its read is read again.
constexpr int kValueReadAttempts = 4;

// Appends every string of the value `name` (sources and destinations alike) to `strings`.
// Returns false when the value is there but cannot be read.
bool ReadPendingRenames(HKEY key, const wchar_t* name, std::vector<std::wstring>& strings) {
    for (int attempt = 0; attempt < kValueReadAttempts; ++attempt) {
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            return true;
        }
        if (status != ERROR_SUCCESS) {
            return false;
        }
        // One more character than stored, so that a last string without its terminator ends.
        std::vector<wchar_t> value(size / sizeof(wchar_t) + 1, L'\0');
        DWORD read = size;
        status = RegQueryValueExW(key, name, nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(value.data()), &read);
        if (status == ERROR_FILE_NOT_FOUND) {
            return true;
        }
        if (status == ERROR_MORE_DATA) {
            continue;
        }
        if (status != ERROR_SUCCESS || read > size) {
            return false;
        }
        const std::size_t length = read / sizeof(wchar_t);
        for (std::size_t start = 0; start < length;) {
            std::size_t end = start;
            while (end < length && value[end] != L'\0') {
                ++end;
            }
            strings.emplace_back(value.data() + start, end - start);
            start = end + 1;
        }
        return true;
    }
    return false;
}

// Every path that a rename or removal at the next restart still names; nothing when they cannot
// be read.
std::optional<std::vector<std::wstring>> ReadPendingRestartPaths() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const ScopeExit closeKey([key] { RegCloseKey(key); });
    std::vector<std::wstring> paths;
    for (const wchar_t* name : kPendingRenameValues) {
        if (!ReadPendingRenames(key, name, paths)) {
            return std::nullopt;
        }
    }
    return paths;
}

// Whether `name` is one of the components of `path` ("\" or "/" between them), compared as
// Windows compares names.
bool HasComponent(const std::wstring& path, const std::wstring& name) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        if (CompareStringOrdinal(path.c_str() + start, static_cast<int>(end - start), name.c_str(),
                                 static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Whether a rename or removal at the next restart runs through the leftover `name`: its path is
// then the restart's to follow, and must not be freed before it. Were the directory removed now,
// anyone allowed to create folders in the temporary directory (Users are, in C:\Windows\Temp)
// could make one under its name, turn it into a link, and have the restart's removals, which
// run as SYSTEM, follow it wherever it points. Run directories' names are random, so a name
// found anywhere in a pending path is the leftover's own. Also true when they cannot be read.
bool IsPendingAtRestart(const std::wstring& name) {
    const std::optional<std::vector<std::wstring>> pendingPaths = ReadPendingRestartPaths();
    if (!pendingPaths) {
        return true;
    }
    for (const std::wstring& path : *pendingPaths) {
        if (HasComponent(path, name)) {
            return true;
        }
    }
    return false;
}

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
    // Read once the leftover is held: a run schedules its files before it lets go of its
    // directory, so what a run that ended just now left to the restart is seen.
    if (OpenForDeletion(temporary, name, FILE_DIRECTORY_FILE, leftover.handle) < 0 ||
        !IsPlainDirectory(leftover.handle.Get()) || IsPendingAtRestart(name)) {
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
