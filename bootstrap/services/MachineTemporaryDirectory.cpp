#include "services/MachineTemporaryDirectory.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "services/FileHandles.h"
#include "services/ScopeExit.h"
#include "services/SystemFolders.h"

namespace MinimalDependency::Bootstrap {
namespace {

constexpr wchar_t kMachineEnvironmentKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The longest value an environment string may have, terminator included.
constexpr DWORD kLongestExpansion = 32768;

// Whether this process's token is SYSTEM's (S-1-5-18).
bool RunsAsLocalSystem() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    const ScopeExit closeToken([token] { CloseHandle(token); });
    // TOKEN_USER and the SID it points to: a SID takes at most 68 bytes.
    alignas(TOKEN_USER) unsigned char buffer[128] = {};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) {
        return false;
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer);
    const auto* sid = static_cast<const unsigned char*>(user->User.Sid);
    // Revision 1, one sub-authority, the NT authority (5), the sub-authority 18.
    constexpr unsigned char kLocalSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    return sid != nullptr && sid >= buffer &&
           sid + sizeof(kLocalSystem) <= buffer + sizeof(buffer) &&
           std::memcmp(sid, kLocalSystem, sizeof(kLocalSystem)) == 0;
}

// GetTempPath2W's answer for SYSTEM (C:\Windows\SystemTemp\), or the empty string where the
// system does not have the function.
std::wstring ReadSystemTemporaryPath() {
    using GetTempPath2Function = DWORD(WINAPI*)(DWORD, LPWSTR);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto getTempPath2 =
        kernel32 == nullptr ? nullptr
                            : reinterpret_cast<GetTempPath2Function>(reinterpret_cast<void (*)()>(
                                  GetProcAddress(kernel32, "GetTempPath2W")));
    if (getTempPath2 == nullptr) {
        return {};
    }
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = getTempPath2(MAX_PATH + 1, buffer);
    return length != 0 && length <= MAX_PATH ? std::wstring(buffer) : std::wstring();
}

// `text` with every %name% replaced from the system's variables alone: the environment block
// that ExpandEnvironmentStringsForUserW builds without a user's token. userenv.dll is not one of
// the libraries Windows always takes from the system directory, so it is loaded from there by
// hand. The empty string when it cannot be expanded.
std::wstring ExpandWithSystemVariables(const std::wstring& text) {
    using ExpandFunction = BOOL(WINAPI*)(HANDLE, LPCWSTR, LPWSTR, DWORD);
    const HMODULE userenv = LoadLibraryExW(L"userenv.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (userenv == nullptr) {
        return {};
    }
    const ScopeExit releaseUserenv([userenv] { FreeLibrary(userenv); });
    const auto expand = reinterpret_cast<ExpandFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(userenv, "ExpandEnvironmentStringsForUserW")));
    if (expand == nullptr) {
        return {};
    }
    std::vector<wchar_t> buffer(kLongestExpansion, L'\0');
    if (!expand(nullptr, text.c_str(), buffer.data(), kLongestExpansion)) {
        return {};
    }
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

// The machine's environment variable `name` as the registry holds it, expanded where it is
// stored as an expandable string; the empty string when it is missing, empty or not a string.
std::wstring ReadMachineEnvironmentVariable(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineEnvironmentKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    const ScopeExit closeKey([key] { RegCloseKey(key); });
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(wchar_t) ||
        size > kLongestExpansion * sizeof(wchar_t)) {
        return {};
    }
    // One more character than stored, so that a value stored without its terminator ends too.
    std::vector<wchar_t> value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = size;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &read) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || read > size) {
        return {};
    }
    const std::wstring text(value.data());
    return type == REG_EXPAND_SZ && !text.empty() ? ExpandWithSystemVariables(text) : text;
}

std::wstring WindowsTemporaryDirectory() {
    return GetWindowsDirectoryPath() + L"\\Temp";
}

// Whether `path` starts with a drive letter, a colon and a backslash.
bool HasDriveRoot(const std::wstring& path) {
    return path.size() >= 3 &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           path[1] == L':' && path[2] == L'\\';
}

}  // namespace

std::vector<std::wstring> ListMachineTemporaryDirectories() {
    std::vector<std::wstring> folders;
    if (RunsAsLocalSystem()) {
        std::wstring systemTemporary = ReadSystemTemporaryPath();
        if (!systemTemporary.empty()) {
            folders.push_back(std::move(systemTemporary));
        }
    }
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
        std::wstring value = ReadMachineEnvironmentVariable(name);
        if (!value.empty()) {
            folders.push_back(std::move(value));
        }
    }
    folders.push_back(WindowsTemporaryDirectory());
    return folders;
}

UniqueHandle OpenMachineFolder(const std::wstring& path) {
    if (path.empty()) {
        return {};
    }
    UniqueHandle folder(CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.IsValid()) {
        return {};
    }
    const std::optional<DWORD> attributes = ReadAttributes(folder.Get());
    if (!attributes || (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return {};
    }
    const std::optional<std::wstring> finalPath = ReadFinalPath(folder.Get());
    if (!finalPath || !HasDriveRoot(*finalPath) || !IsSamePath(*finalPath, path)) {
        return {};
    }
    const std::wstring root = finalPath->substr(0, 3);
    const UINT driveType = GetDriveTypeW(root.c_str());
    if (driveType != DRIVE_FIXED && driveType != DRIVE_RAMDISK) {
        return {};
    }
    DWORD fileSystemFlags = 0;
    if (!GetVolumeInformationByHandleW(folder.Get(), nullptr, 0, nullptr, nullptr, &fileSystemFlags,
                                       nullptr, 0) ||
        (fileSystemFlags & FILE_PERSISTENT_ACLS) == 0) {
        return {};
    }
    return folder;
}

MachineFolderKind KindOfMachineFolder(const std::wstring& path) {
    const std::wstring windows = GetWindowsDirectoryPath();
    const bool ownedByWindows =
        (!windows.empty() &&
         (IsSamePath(path, windows + L"\\Temp") || IsSamePath(path, windows + L"\\SystemTemp"))) ||
        (RunsAsLocalSystem() && IsSamePath(path, ReadSystemTemporaryPath()));
    return ownedByWindows ? MachineFolderKind::OwnedByWindows
                          : MachineFolderKind::ChosenByAnAdministrator;
}

MachineTemporaryDirectory OpenMachineTemporaryDirectory() {
    MachineTemporaryDirectory chosen;
    for (std::wstring& folder : ListMachineTemporaryDirectories()) {
        chosen.handle = OpenMachineFolder(folder);
        chosen.path = std::move(folder);
        if (chosen.handle.IsValid()) {
            chosen.kind = KindOfMachineFolder(chosen.path);
            return chosen;
        }
    }
    chosen.path = WindowsTemporaryDirectory();
    return chosen;
}

}  // namespace MinimalDependency::Bootstrap
