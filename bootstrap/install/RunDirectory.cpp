#include "install/RunDirectory.h"

#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <optional>
#include <vector>

#include "install/PayloadExtraction.h"
#include "services/FileHandles.h"
#include "services/RetryWhileInUse.h"
#include "services/ScopeExit.h"
#include "services/SystemRandom.h"

namespace MinimalDependency::Bootstrap {
namespace {

constexpr int kNameAttempts = 16;
constexpr wchar_t kNamePrefix[] = L"LumivaneSetup-";
constexpr std::size_t kRandomBytes = 8;
constexpr wchar_t kDigits[] = L"0123456789abcdef";

// The access list of the run directory. Only SYSTEM and Administrators: the run that creates
// and uses the directory always has an elevated administrator token, so it needs no entry for
// the user. An entry for the user would be usable by every unelevated process of that user
// too, which could then replace a payload file between its extraction and its start as
// administrator. Protected (P), so nothing is inherited from the temporary directory; OICI, so
// every file created inside inherits it. The owner is Administrators, as an elevated token gives
// it by default, named explicitly so that a policy making the creating user the owner of what
// administrators create cannot hand the user the owner's right to rewrite the list.
constexpr wchar_t kAccessList[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The label that keeps processes below high integrity from writing to or deleting the directory
// and what it holds (NW: no write up), inherited like the access list.
constexpr wchar_t kHighIntegrityLabel[] = L"S:(ML;OICI;NW;;;HI)";

// Whether this process's token has a high mandatory level or more. Only then may it give a new
// object a high label.
bool RunsAtHighIntegrity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    const ScopeExit closeToken([token] { CloseHandle(token); });
    // TOKEN_MANDATORY_LABEL and the SID it points to: S-1-16-<level>, well below 64 bytes.
    alignas(TOKEN_MANDATORY_LABEL) unsigned char buffer[64] = {};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof(buffer), &size)) {
        return false;
    }
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer);
    const auto* sid = static_cast<const unsigned char*>(label->Label.Sid);
    // Revision, sub-authority count, 6 bytes of authority, then the sub-authorities; the level is
    // the last one.
    if (sid == nullptr || sid < buffer || sid + 8 > buffer + sizeof(buffer) || sid[1] == 0) {
        return false;
    }
    const std::size_t levelOffset = 8 + 4 * (static_cast<std::size_t>(sid[1]) - 1);
    if (sid + levelOffset + 4 > buffer + sizeof(buffer)) {
        return false;
    }
    DWORD level = 0;
    std::memcpy(&level, sid + levelOffset, sizeof(level));
    return level >= SECURITY_MANDATORY_HIGH_RID;
}

// The prefix and 64 random bits, or the empty string without randomness.
std::wstring MakeUnpredictableName() {
    unsigned char random[kRandomBytes] = {};
    if (!FillWithRandomBytes(random, sizeof(random))) {
        return {};
    }
    std::wstring name = kNamePrefix;
    for (const unsigned char byte : random) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0x0F];
    }
    return name;
}

// Whether `path`, a final path without its "\\?\" prefix, is absolute on a drive ("C:\...") or on
// a network share ("\\server\...").
bool IsDriveOrNetworkPath(const std::wstring& path) {
    const bool drive =
        path.size() >= 3 &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path[1] == L':' && path[2] == L'\\';
    const bool network = path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' &&
                         path[2] != L'\\' && path[2] != L'?' && path[2] != L'.';
    return drive || network;
}

// The path under which the run reaches the directory it created and holds: `temporaryDirectory`
// + "/" + its name when that is the directory's own path, or else (the temporary directory's path
// goes through a link, or a short name) the path the file system resolves the held directory
// to. That path holds no link, and none of its directories can be renamed or replaced while the
// directory below them is held open, so it names the run's own directory for the whole run; the
// path through a link would follow wherever the link is pointed in the meantime. Nothing when the
// final path cannot be read or is not one the run can use as it stands.
std::optional<std::wstring> PathOfCreated(const std::wstring& temporaryDirectory,
                                          const RunDirectory& created) {
    const std::wstring path = temporaryDirectory + L"/" + created.name;
    const std::optional<std::wstring> finalPath = ReadFinalPath(created.handle.Get());
    if (!finalPath || !IsDriveOrNetworkPath(*finalPath)) {
        return std::nullopt;
    }
    if (IsSamePath(*finalPath, path)) {
        return path;
    }
    const std::size_t separator = finalPath->find_last_of(L'\\');
    return finalPath->substr(0, separator) + L"/" + created.name;
}

// Whether every entry of the directory open as `directory` is one of `scheduled`, the run's own
// files left to the restart; names are compared as Windows compares them.
bool HoldsOnlyScheduledFiles(HANDLE directory, const std::vector<std::wstring>& scheduled) {
    const auto entries = ListDirectory(directory);
    if (!entries) {
        return false;
    }
    for (const DirectoryEntry& entry : *entries) {
        bool found = false;
        for (const std::wstring& name : scheduled) {
            found = found || (IsRegularFile(entry.attributes) &&
                              CompareStringOrdinal(
                                  entry.name.c_str(), static_cast<int>(entry.name.size()),
                                  name.c_str(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsRunDirectoryName(const std::wstring& name) {
    const std::size_t prefixLength = std::wcslen(kNamePrefix);
    if (name.size() != prefixLength + 2 * kRandomBytes ||
        name.compare(0, prefixLength, kNamePrefix) != 0) {
        return false;
    }
    for (std::size_t i = prefixLength; i < name.size(); ++i) {
        const wchar_t digit = name[i];
        if (!((digit >= L'0' && digit <= L'9') || (digit >= L'a' && digit <= L'f'))) {
            return false;
        }
    }
    return true;
}

std::wstring RunDirectoryNamePattern() {
    return std::wstring(kNamePrefix) + L"*";
}

std::wstring MakeRunDirectoryName(const std::wstring& temporaryDirectory) {
    std::wstring name = MakeUnpredictableName();
    if (name.empty()) {
        throw UnpackFailure(temporaryDirectory + L"/" + kNamePrefix);
    }
    return name;
}

RunDirectory CreateRunDirectory(const std::wstring& temporaryDirectory, HANDLE temporary,
                                const std::wstring& name) {
    const std::wstring descriptorText =
        std::wstring(kAccessList) + (RunsAtHighIntegrity() ? kHighIntegrityLabel : L"");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            descriptorText.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        throw UnpackFailure(temporaryDirectory + L"/" + name);
    }
    UniqueSecurityDescriptor security(descriptor);

    RelativeOpen request;
    request.directory = temporary;
    request.name = name;
    // Enough to list the directory and open names inside it; files are created in it by path,
    // which the access list allows, so the handle needs no right to add them. No DELETE: see
    // RunDirectory.
    request.access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
    request.shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
    request.disposition = FILE_CREATE;
    request.options = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
    request.descriptor = descriptor;
    if (temporary == nullptr || temporary == INVALID_HANDLE_VALUE) {
        throw UnpackFailure(temporaryDirectory + L"/" + name);
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (attempt > 0) {
            request.name = MakeUnpredictableName();
            if (request.name.empty()) {
                break;
            }
        }
        RunDirectory created;
        const LONG status = OpenRelative(request, created.handle);
        if (status >= 0) {
            created.name = request.name;
            const std::optional<std::wstring> path = PathOfCreated(temporaryDirectory, created);
            if (!path) {
                // Still empty: removed at once, through the handle below the temporary directory.
                RetryBudget noRetry = MakeRetryBudget(0);
                RemoveRunDirectory(created, temporary, noRetry);
                throw UnpackFailure(temporaryDirectory + L"/" + request.name);
            }
            created.path = *path;
            created.security = std::move(security);
            return created;
        }
        if (status != kStatusObjectNameCollision) {
            break;
        }
    }
    throw UnpackFailure(temporaryDirectory + L"/" + (request.name.empty() ? name : request.name));
}

void RemoveAtNextRestart(const std::wstring& path) noexcept {
    MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void RemoveRunDirectory(RunDirectory& runDirectory, HANDLE temporary,
                        RetryBudget& budget) noexcept {
    runDirectory.security.reset();
    if (!runDirectory.handle.IsValid()) {
        return;
    }
    try {
        const std::optional<FileIdentity> held = ReadIdentity(runDirectory.handle.Get());
        runDirectory.handle.Close();
        if (!held) {
            return;
        }
        for (;;) {
            // Reopened below the temporary directory's handle, so that a renamed directory above
            // cannot redirect it; compared with the held directory, so that whatever took the
            // name meanwhile is left alone. Either handle below keeps the directories above in
            // place while the path is scheduled.
            UniqueHandle directory;
            const LONG status =
                OpenForDeletion(temporary, runDirectory.name, FILE_DIRECTORY_FILE, directory);
            if (status >= 0) {
                // Held without delete sharing from here on: the name cannot change until the
                // close.
                if (!(ReadIdentity(directory.Get()) == held) ||
                    MarkForDeletion(directory.Get(), true)) {
                    return;
                }
                // Still holding a file that could not go now. The restart removes the directory
                // after its files, in the order they were scheduled, when they are all it holds.
                if (runDirectory.restartRemovalsAllowed &&
                    HoldsOnlyScheduledFiles(directory.Get(), runDirectory.scheduled)) {
                    RemoveAtNextRestart(runDirectory.path);
                }
                return;
            }
            if (!IsInUseStatus(status)) {
                return;
            }
            if (PauseBeforeRetry(budget)) {
                continue;
            }
            if (!runDirectory.restartRemovalsAllowed) {
                return;
            }
            // Open elsewhere: scheduled, when the name still means the run's own directory and
            // it holds nothing the restart would leave. A handle that only lists and reads
            // attributes is refused by no share mode.
            RelativeOpen request;
            request.directory = temporary;
            request.name = runDirectory.name;
            request.access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
            request.shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            request.disposition = FILE_OPEN;
            request.options = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
            UniqueHandle again;
            if (OpenRelative(request, again) >= 0 && ReadIdentity(again.Get()) == held &&
                HoldsOnlyScheduledFiles(again.Get(), runDirectory.scheduled)) {
                RemoveAtNextRestart(runDirectory.path);
            }
            return;
        }
    } catch (...) {
        // Out of memory for the name: the directory stays, as for any other error.
        runDirectory.handle.Close();
    }
}

}  // namespace MinimalDependency::Bootstrap
