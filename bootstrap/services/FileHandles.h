#pragma once

#include <windows.h>

#include <winternl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/UniqueHandle.h"

namespace MinimalDependency::Bootstrap {

// Status values of the native file calls that callers tell apart.
constexpr LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
constexpr LONG kStatusObjectNameNotFound = static_cast<LONG>(0xC0000034);
constexpr LONG kStatusObjectNameCollision = static_cast<LONG>(0xC0000035);
constexpr LONG kStatusSharingViolation = static_cast<LONG>(0xC0000043);
constexpr LONG kStatusProcedureNotFound = static_cast<LONG>(0xC000007A);
// A success: the open holds a handle, but someone's opportunistic lock on the file is being
// broken (the answer of an open with kFileCompleteIfOplocked that would otherwise wait for it).
constexpr LONG kStatusOplockBreakInProgress = static_cast<LONG>(0x00000108);

// The create option that makes an open return at once, with kStatusOplockBreakInProgress, where it
// would wait for the holder of an opportunistic lock to let go: a holder that never acknowledges
// the break keeps such an open waiting (for the break's time-out, or for good).
constexpr DWORD kFileCompleteIfOplocked = 0x00000100;

// What to open or create below a directory handle: one name without separators (native calls
// take no "/"), the access, the share mode, the create disposition (FILE_CREATE, FILE_OPEN) and
// the create options (FILE_DIRECTORY_FILE, FILE_OPEN_REPARSE_POINT, ...). `descriptor` applies to
// what is created and may be null.
struct RelativeOpen {
    HANDLE directory = nullptr;
    std::wstring name;
    DWORD access = 0;
    DWORD shareMode = 0;
    DWORD disposition = 0;
    DWORD options = 0;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
};

// Opens or creates `request.name` inside `request.directory` in one NtCreateFile call (resolved
// from ntdll, which every process has loaded), synchronous and with SYNCHRONIZE added to the
// access. The name is compared without regard to case, as Windows does. Returns the NTSTATUS;
// `opened` holds the handle only on success.
LONG OpenRelative(const RelativeOpen& request, UniqueHandle& opened);

// Opens `name` inside `directory` for deleting it: on the entry itself rather than where a link
// leads, with DELETE access, sharing reading and writing but not deleting; `options` is
// FILE_DIRECTORY_FILE for a directory (then opened for listing too) or FILE_NON_DIRECTORY_FILE for
// a file. Returns the NTSTATUS; `opened` holds the handle only on success.
LONG OpenForDeletion(HANDLE directory, const std::wstring& name, DWORD options,
                     UniqueHandle& opened);

// Opens the directory `path` for listing its entries and for opening names inside it, sharing
// everything, following links as any program would. Holds nothing on failure.
UniqueHandle OpenDirectoryForListing(const std::wstring& path);

// The attributes of what `handle` is open on (FILE_ATTRIBUTE_DIRECTORY, ..._REPARSE_POINT, ...),
// or nothing when they cannot be read.
std::optional<DWORD> ReadAttributes(HANDLE handle);

// Which file or directory a handle is open on, whatever its path is by now: the volume's serial
// number and the file's index on it.
struct FileIdentity {
    DWORD volume = 0;
    ULONGLONG index = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index;
    }
};

// The identity of what `handle` is open on, or nothing when it cannot be read.
std::optional<FileIdentity> ReadIdentity(HANDLE handle);

// The path of what `handle` is open on as the file system resolves it now, every link and short
// name replaced by what it stands for, without the "\\?\" prefix ("C:\...", or "\\server\..."
// for a network path); nothing when it cannot be read.
std::optional<std::wstring> ReadFinalPath(HANDLE handle);

// Whether `a` and `b` name the same path when compared as Windows compares names: without regard
// to case, with "/" and "\" alike and a run of separators as one, a trailing separator ignored.
bool IsSamePath(const std::wstring& a, const std::wstring& b);

// Whether `attributes` describe a regular file: neither a directory nor a link (a reparse point).
constexpr bool IsRegularFile(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// One entry of a directory listing.
struct DirectoryEntry {
    std::wstring name;
    DWORD attributes = 0;
};

// Every entry of the directory open as `handle`, without "." and "..", from the start; nothing
// when the listing fails part-way.
std::optional<std::vector<DirectoryEntry>> ListDirectory(HANDLE handle);

// Calls `visit` with each entry of the directory open as `handle` whose name matches `pattern`
// (the file system's wildcards: "*" any run of characters, "?" any one; empty: every name),
// without "." and "..", from the start, in the file system's order. The file system itself picks
// the names (NtQueryDirectoryFile, resolved from ntdll), one buffer at a time; none is kept.
// Stops as soon as `visit` returns false. Returns false when the listing fails part-way (the
// entries visited so far stay visited), true otherwise. A handle keeps the first pattern it is
// listed with for every later listing (NTFS does), so a handle listed with a pattern is listed
// with that one only.
bool VisitDirectory(HANDLE handle, const std::wstring& pattern,
                    const std::function<bool(const DirectoryEntry&)>& visit);

// Sets (or clears) the delete mark of what `handle` is open on: with the mark set it is removed
// when the last handle to it closes. Needs DELETE access. A read-only file is marked too where
// the system can ignore the attribute (Windows 10 1809 and later). Returns whether the system
// took it; it refuses for a running program's file and for a directory that is not empty.
bool MarkForDeletion(HANDLE handle, bool deleteIt);

}  // namespace MinimalDependency::Bootstrap
