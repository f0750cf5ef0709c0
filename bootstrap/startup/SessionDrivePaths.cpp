#include "startup/SessionDrivePaths.h"

#include <windows.h>

#include <winnetwk.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace MinimalDependency::Bootstrap {
namespace {

// A letter given with subst may name a folder on another such letter; there are 26 letters, so a
// longer chain is a loop.
constexpr int kMostSubstitutions = 26;
// The longest answer of QueryDosDeviceW: a device name's targets fit a UNICODE_STRING.
constexpr std::size_t kLongestDeviceTargets = 32768;
// What QueryDosDeviceW answers for a letter made with subst: the NT form of the folder.
const std::wstring kDosDevicesPrefix = L"\\??\\";
const std::wstring kUncPrefix = L"UNC\\";

bool IsSeparator(wchar_t character) {
    return character == L'\\' || character == L'/';
}

bool IsAsciiLetter(wchar_t character) {
    return (character >= L'A' && character <= L'Z') || (character >= L'a' && character <= L'z');
}

// "X:\..." or "X:/...": a full path on a drive letter.
bool IsDriveLetterPath(const std::wstring& path) {
    return path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == L':' && IsSeparator(path[2]);
}

// "\\server\share\...", not a "\\?\" or "\\.\" device path.
bool IsUncPath(const std::wstring& path) {
    return path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] != L'?' &&
           path[2] != L'.';
}

wchar_t UpperCaseLetter(wchar_t letter) {
    return letter >= L'a' && letter <= L'z' ? static_cast<wchar_t>(letter - L'a' + L'A') : letter;
}

// The first target of the device "X:" in this logon session, or the empty string.
std::wstring DosDeviceTarget(wchar_t letter) {
    const wchar_t device[] = {letter, L':', L'\0'};
    // QueryDosDeviceW does not tell the size it needs: grow until the answer fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            QueryDosDeviceW(device, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length != 0) {
            const wchar_t* begin = buffer.data();
            const wchar_t* end = begin + std::min<std::size_t>(length, buffer.size());
            return std::wstring(begin, std::find(begin, end, L'\0'));
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kLongestDeviceTargets) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The folder behind a letter made with subst, from the target QueryDosDeviceW gave: "C:\dir" or
// "\\server\share\dir". std::nullopt for a target of any other form.
std::optional<std::wstring> SubstitutedFolder(const std::wstring& target) {
    const std::wstring folder = target.substr(kDosDevicesPrefix.size());
    if (folder.compare(0, kUncPrefix.size(), kUncPrefix) == 0) {
        return L"\\\\" + folder.substr(kUncPrefix.size());
    }
    if (IsDriveLetterPath(folder) ||
        (folder.size() == 2 && IsAsciiLetter(folder[0]) && folder[1] == L':')) {
        return folder;
    }
    return std::nullopt;
}

// `folder` followed by `rest`, which begins with a separator, with one separator between them.
std::wstring Join(const std::wstring& folder, const std::wstring& rest) {
    if (!folder.empty() && IsSeparator(folder.back())) {
        return folder + rest.substr(1);
    }
    return folder + rest;
}

// The share's UNC path for `path` on a mapped network drive, or std::nullopt.
std::optional<std::wstring> UniversalName(const std::wstring& path) {
    // UNIVERSAL_NAME_INFOW, then the name it points to; 64-bit units keep the pointer aligned.
    std::vector<std::uint64_t> buffer(128);
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(buffer[0]));
        const DWORD result =
            WNetGetUniversalNameW(path.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
        if (result == NO_ERROR) {
            const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data());
            if (info->lpUniversalName == nullptr || info->lpUniversalName[0] == L'\0') {
                return std::nullopt;
            }
            return std::wstring(info->lpUniversalName);
        }
        // Only a buffer that was too small is worth another try; `size` is what it needs.
        if (result != ERROR_MORE_DATA) {
            return std::nullopt;
        }
        buffer.resize(size / sizeof(buffer[0]) + 1);
    }
    return std::nullopt;
}

std::optional<std::wstring> Translate(const std::wstring& path, int substitutionsLeft) {
    if (!IsDriveLetterPath(path)) {
        return path;
    }
    const std::wstring target = DosDeviceTarget(path[0]);
    if (target.compare(0, kDosDevicesPrefix.size(), kDosDevicesPrefix) == 0) {
        const std::optional<std::wstring> folder = SubstitutedFolder(target);
        if (!folder || substitutionsLeft == 0) {
            return std::nullopt;
        }
        return Translate(Join(*folder, path.substr(2)), substitutionsLeft - 1);
    }
    if (NetworkDriveOf(path).empty()) {
        return path;
    }
    return UniversalName(path);
}

// A string that `read(size, buffer)` writes as GetCurrentDirectoryW does, or the empty string.
template <typename Read>
std::wstring ReadSystemString(Read read) {
    const DWORD size = read(0, nullptr);
    if (size == 0) {
        return {};
    }
    std::vector<wchar_t> buffer(size, L'\0');
    const DWORD length = read(size, buffer.data());
    // One that grew between the two calls counts as unreadable.
    if (length == 0 || length >= size) {
        return {};
    }
    return std::wstring(buffer.data(), length);
}

}  // namespace

std::optional<std::wstring> ToSessionIndependentPath(const std::wstring& path) {
    return Translate(path, kMostSubstitutions);
}

std::wstring NetworkDriveOf(const std::wstring& path) {
    if (!IsDriveLetterPath(path)) {
        return {};
    }
    const std::wstring drive = {UpperCaseLetter(path[0]), L':'};
    if (GetDriveTypeW((drive + L"\\").c_str()) != DRIVE_REMOTE) {
        return {};
    }
    return drive;
}

std::optional<std::wstring> RelaunchWorkingDirectory(const std::wstring& programPath) {
    const std::wstring current = ReadSystemString(
        [](DWORD size, wchar_t* buffer) { return GetCurrentDirectoryW(size, buffer); });
    if (current.empty()) {
        return std::nullopt;
    }
    const std::optional<std::wstring> translated = ToSessionIndependentPath(current);
    if (translated) {
        if (*translated == current) {
            return std::nullopt;
        }
        return translated;
    }
    // Rather than a start that fails with "the directory name is invalid": a folder the elevated
    // copy is sure to see.
    if (IsUncPath(programPath)) {
        const auto separator = programPath.find_last_of(L"\\/");
        return programPath.substr(0, separator + 1);
    }
    const std::wstring system = ReadSystemString(
        [](DWORD size, wchar_t* buffer) { return GetSystemDirectoryW(buffer, size); });
    if (system.empty()) {
        return std::nullopt;
    }
    return system;
}

}  // namespace MinimalDependency::Bootstrap
