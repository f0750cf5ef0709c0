#include "install/LeftoverRunDirectories.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/RunDirectory.h"
#include "services/FileHandles.h"
#include "services/ScopeExit.h"
#include "services/SystemRandom.h"

namespace MinimalDependency::Bootstrap {
namespace {

// Where MoveFileExW keeps what the next restart renames or removes: pairs of NT paths, source
// and destination, in REG_MULTI_SZ values (the second one for what newer systems add).
constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const wchar_t* kPendingRenameValues[] = {L"PendingFileRenameOperations",
                                                   L"PendingFileRenameOperations2"};
// How often a value that grows between its size and its read is read again.
constexpr int kValueReadAttempts = 4;

// Appends the strings of the value `name` as stored (sources and destinations alike, each with
// its terminator) to `strings`, and one more terminator. Returns false when the value is there but
// cannot be read.
bool ReadPendingRenames(HKEY key, const wchar_t* name, std::vector<wchar_t>& strings) {
    for (int attempt = 0; attempt < kValueReadAttempts; ++attempt) {
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            return true;
        }
        if (status != ERROR_SUCCESS) {
            return false;
        }
        const std::size_t start = strings.size();
        strings.resize(start + size / sizeof(wchar_t) + 1, L'\0');
        DWORD read = size;
        status = RegQueryValueExW(key, name, nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(strings.data() + start), &read);
        if (status == ERROR_FILE_NOT_FOUND) {
            strings.resize(start);
            return true;
        }
        if (status == ERROR_MORE_DATA) {
            strings.resize(start);
            continue;
        }
        if (status != ERROR_SUCCESS || read > size) {
            return false;
        }
        // What was read, and a terminator for a last string stored without its own.
        strings.resize(start + read / sizeof(wchar_t));
        strings.push_back(L'\0');
        return true;
    }
    return false;
}

// Every path that a rename or removal at the next restart still names, read once for the whole
// sweep, as the values hold them: strings one after the other, each ended by a terminator. Nothing
// when they cannot be read.
std::optional<std::vector<wchar_t>> ReadPendingRestartPaths() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const ScopeExit closeKey([key] { RegCloseKey(key); });
    std::vector<wchar_t> paths;
    for (const wchar_t* name : kPendingRenameValues) {
        if (!ReadPendingRenames(key, name, paths)) {
            return std::nullopt;
        }
    }
    return paths;
}

// Whether `name` is one of the components of a path of `paths` ("\" or "/" between them,
// terminators between the paths), compared as Windows compares names.
bool NamesComponent(const std::vector<wchar_t>& paths, const std::wstring& name) {
    std::size_t start = 0;
    for (std::size_t end = 0; end <= paths.size(); ++end) {
        if (end < paths.size() && paths[end] != L'\0' && paths[end] != L'\\' &&
            paths[end] != L'/') {
            continue;
        }
        if (end - start == name.size() &&
            CompareStringOrdinal(paths.data() + start, static_cast<int>(name.size()), name.c_str(),
                                 static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool IsPlainDirectory(HANDLE handle) {
    const std::optional<DWORD> attributes = ReadAttributes(handle);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Opens `name` inside `directory` as OpenForDeletion does, without ever waiting for an
// opportunistic lock: anyone may hold one on what they can open, and a holder that never lets go
// would hold the run there. Where one is being broken, the handle is closed again and the entry
// counts as one that cannot be opened now. Returns whether `opened` holds the entry.
bool OpenWithoutWaiting(HANDLE directory, const std::wstring& name, DWORD options,
                        UniqueHandle& opened) {
    const LONG status = OpenForDeletion(directory, name, options | kFileCompleteIfOplocked, opened);
    if (status == kStatusOplockBreakInProgress) {
        opened.Close();
        return false;
    }
    return status >= 0;
}

// What is left of the bounds of the leftover being examined.
struct LeftoverBudget {
    std::size_t entries = kMostEntriesPerLeftover;
    ULONGLONG deadline = 0;
};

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
// and holds each subdirectory the same way, `level` levels below the leftover, each entry taken
// from `budget`. Returns false as soon as one entry is a link, is neither a file nor a directory,
// or cannot be opened or marked, or the budget is spent; the marks made so far stay for the caller
// to take back.
bool HoldEntries(HeldDirectory& directory, int level, LeftoverBudget& budget) {
    std::vector<DirectoryEntry> entries;
    bool withinBudget = true;
    if (!VisitDirectory(directory.handle.Get(), L"",
                        [&entries, &withinBudget, &budget](const DirectoryEntry& entry) {
                            withinBudget = entries.size() < budget.entries;
                            if (withinBudget) {
                                entries.push_back(entry);
                            }
                            return withinBudget;
                        }) ||
        !withinBudget) {
        return false;
    }
    for (const DirectoryEntry& entry : entries) {
        if (budget.entries == 0 || GetTickCount64() >= budget.deadline) {
            return false;
        }
        --budget.entries;
        if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return false;
        }
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            HeldDirectory subdirectory;
            if (level >= kDeepestLeftoverLevel ||
                !OpenWithoutWaiting(directory.handle.Get(), entry.name, FILE_DIRECTORY_FILE,
                                    subdirectory.handle) ||
                !IsPlainDirectory(subdirectory.handle.Get())) {
                return false;
            }
            // Held before it is walked, so that its marks are taken back with the others.
            directory.subdirectories.push_back(std::move(subdirectory));
            if (!HoldEntries(directory.subdirectories.back(), level + 1, budget)) {
                return false;
            }
            continue;
        }
        UniqueHandle file;
        if (!OpenWithoutWaiting(directory.handle.Get(), entry.name, FILE_NON_DIRECTORY_FILE,
                                file)) {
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

// Removes the leftover held in `leftover` whole, within its own bounds, or leaves it whole.
void RemoveLeftover(HeldDirectory& leftover) {
    LeftoverBudget budget;
    budget.deadline = GetTickCount64() + kMostMillisecondsPerLeftover;
    bool held = false;
    try {
        held = HoldEntries(leftover, 1, budget);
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

// The next number of a splitmix64 sequence whose state is `state`.
std::uint64_t NextRandom(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    return mixed ^ (mixed >> 31);
}

// The names of at most kMostLeftoversPerRun directories directly in `temporary` that have the run
// directory's form and are not links, chosen uniformly at random among all there are (reservoir
// sampling, seeded from the system's generator once there are more than that): whatever anyone
// names or keeps there, every leftover has the same chance to be examined in every run, so that
// look-alikes that cannot be swept delay the others but never keep them for good, and nothing has
// to be remembered between runs. The file system is asked for names of that form only, and no
// other name is kept. Nothing when the listing fails, or when there are more than that and no
// randomness.
std::vector<std::wstring> ChooseLeftovers(HANDLE temporary) {
    std::vector<std::wstring> chosen;
    std::uint64_t seen = 0;
    std::uint64_t state = 0;
    bool random = true;
    const bool listed =
        VisitDirectory(temporary, RunDirectoryNamePattern(), [&](const DirectoryEntry& entry) {
            if (!IsRunDirectoryName(entry.name) ||
                (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                return true;
            }
            ++seen;
            if (chosen.size() < kMostLeftoversPerRun) {
                chosen.push_back(entry.name);
                return true;
            }
            if (seen == kMostLeftoversPerRun + 1) {
                random =
                    FillWithRandomBytes(reinterpret_cast<unsigned char*>(&state), sizeof(state));
            }
            const std::uint64_t slot = NextRandom(state) % seen;
            if (slot < kMostLeftoversPerRun) {
                chosen[static_cast<std::size_t>(slot)] = entry.name;
            }
            return random;
        });
    if (!listed || !random) {
        return {};
    }
    return chosen;
}

// A chosen leftover and its name, held from before the pending restart paths are read.
struct HeldLeftover {
    std::wstring name;
    HeldDirectory directory;
};

}  // namespace

void RemoveLeftoverRunDirectories(HANDLE temporary) noexcept {
    if (temporary == nullptr || temporary == INVALID_HANDLE_VALUE) {
        return;
    }
    try {
        std::vector<HeldLeftover> held;
        for (std::wstring& name : ChooseLeftovers(temporary)) {
            HeldLeftover leftover{std::move(name), {}};
            if (OpenWithoutWaiting(temporary, leftover.name, FILE_DIRECTORY_FILE,
                                   leftover.directory.handle) &&
                IsPlainDirectory(leftover.directory.handle.Get())) {
                held.push_back(std::move(leftover));
            }
        }
        if (held.empty()) {
            return;
        }
        // Read once, when every leftover chosen is held: a run schedules its files before it lets
        // go of its directory, so what a run that ended just now left to the restart is seen.
        const std::optional<std::vector<wchar_t>> pendingPaths = ReadPendingRestartPaths();
        if (!pendingPaths) {
            return;
        }
        for (HeldLeftover& leftover : held) {
            // A rename or removal at the next restart that runs through the leftover: its path is
            // the restart's to follow, and must not be freed before it. Were the directory removed
            // now, anyone allowed to create folders in the temporary directory (Users are, in
            // C:\Windows\Temp) could make one under its name, turn it into a link, and have the
            // restart's removals, which run as SYSTEM, follow it wherever it points. Run
            // directories' names are random, so a name found anywhere in a pending path is the
            // leftover's own.
            if (NamesComponent(*pendingPaths, leftover.name)) {
                leftover.directory.handle.Close();
                continue;
            }
            RemoveLeftover(leftover.directory);
        }
    } catch (...) {
        // Out of memory for a name or a value: the leftovers wait for another run.
    }
}

}  // namespace MinimalDependency::Bootstrap
