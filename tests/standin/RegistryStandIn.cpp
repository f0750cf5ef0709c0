// The registry and the environment: the machine's environment key, the Session Manager's
// pending renames, environment variables and the temporary folders.
#include "StandInInternals.h"

#include <algorithm>
#include <vector>

namespace WindowsStandIn {

namespace {

// The Session Manager's PendingFileRenameOperations as MoveFileExW keeps it (and
// PendingFileRenameOperations2 alike): for every removal scheduled in `removals`, its path as an
// NT path (\??\ and the full path with backslashes), then an empty destination; every string
// with its terminator.
std::wstring PendingRenameOperations(const std::vector<std::wstring>& removals) {
    std::wstring value;
    for (const std::wstring& path : removals) {
        std::wstring source = L"\\??\\" + path;
        std::replace(source.begin(), source.end(), L'/', L'\\');
        value += source + L'\0' + L'\0';
    }
    return value;
}

}  // namespace

DWORD WINAPI GetTempPath2WStandIn(DWORD BufferLength, LPWSTR Buffer) {
    Log(L"GetTempPath2W(" + std::to_wstring(BufferLength) + L")");
    const std::wstring path = standIn.localSystem ? standIn.systemTempPath : *standIn.tempPath;
    if (path.size() + 1 > BufferLength) {
        return static_cast<DWORD>(path.size() + 1);
    }
    std::copy(path.begin(), path.end(), Buffer);
    Buffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

// Replaces every %name% of `standIn.systemEnvironment`, ignoring case; other names stay as they
// are, as Windows leaves them.
BOOL WINAPI ExpandEnvironmentStringsForUserWStandIn(HANDLE hToken, LPCWSTR lpSrc, LPWSTR lpDest,
                                                    DWORD dwSize) {
    const std::wstring source = lpSrc;
    Log(L"ExpandEnvironmentStringsForUserW(" +
        std::wstring(hToken == nullptr ? L"null" : L"token") + L", " + source + L", " +
        std::to_wstring(dwSize) + L")");
    std::wstring expanded;
    std::size_t position = 0;
    while (position < source.size()) {
        const std::size_t start = source.find(L'%', position);
        const std::size_t end =
            start == std::wstring::npos ? std::wstring::npos : source.find(L'%', start + 1);
        if (end == std::wstring::npos) {
            expanded += source.substr(position);
            break;
        }
        expanded += source.substr(position, start - position);
        std::wstring name = source.substr(start + 1, end - start - 1);
        std::wstring value = L"%" + name + L"%";
        for (const auto& [variable, text] : standIn.systemEnvironment) {
            if (CompareStringOrdinal(variable.c_str(), static_cast<int>(variable.size()),
                                     name.c_str(), static_cast<int>(name.size()),
                                     TRUE) == CSTR_EQUAL) {
                value = text;
            }
        }
        expanded += value;
        position = end + 1;
    }
    if (expanded.size() + 1 > dwSize) {
        standIn.lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    std::copy(expanded.begin(), expanded.end(), lpDest);
    lpDest[expanded.size()] = L'\0';
    return TRUE;
}

}  // namespace WindowsStandIn

using namespace WindowsStandIn;

// The registry: the one key of the machine's environment.

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, DWORD samDesired,
                             HKEY* phkResult) {
    const std::wstring subKey = Text(lpSubKey);
    Log(L"RegOpenKeyExW(" + std::wstring(hKey == HKEY_LOCAL_MACHINE ? L"HKLM" : L"?") + L", " +
        subKey + L", " + std::to_wstring(ulOptions) + L", " + Hex(samDesired) + L")");
    if (hKey == HKEY_LOCAL_MACHINE &&
        subKey == L"SYSTEM\\CurrentControlSet\\Control\\Session Manager") {
        *phkResult = kSessionManagerKey;
        return ERROR_SUCCESS;
    }
    if (hKey != HKEY_LOCAL_MACHINE ||
        subKey != L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment" ||
        !standIn.machineEnvironmentOpens) {
        return ERROR_FILE_NOT_FOUND;
    }
    *phkResult = kMachineEnvironmentKey;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* /*lpReserved*/,
                                DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
    Log(L"RegQueryValueExW(" + Text(lpValueName) + L", " +
        std::wstring(lpData == nullptr ? L"null" : L"buffer") + L")");
    RegistryValue value;
    if (hKey == kSessionManagerKey) {
        if (!standIn.pendingRenamesReadable) {
            return ERROR_ACCESS_DENIED;
        }
        const std::vector<std::wstring>* removals =
            Text(lpValueName) == L"PendingFileRenameOperations"    ? &standIn.restartRemovals
            : Text(lpValueName) == L"PendingFileRenameOperations2" ? &standIn.laterRestartRemovals
                                                                   : nullptr;
        if (removals == nullptr || removals->empty()) {
            return ERROR_FILE_NOT_FOUND;
        }
        // The list ends with one more terminator, as a REG_MULTI_SZ does.
        value = RegistryValue{REG_MULTI_SZ, PendingRenameOperations(*removals)};
    } else {
        const auto found = standIn.machineEnvironment.find(Text(lpValueName));
        if (hKey != kMachineEnvironmentKey || found == standIn.machineEnvironment.end()) {
            return ERROR_FILE_NOT_FOUND;
        }
        value = found->second;
    }
    // Stored with its terminator, as the registry editor stores strings, in this platform's wide
    // characters (the code reads them as wchar_t).
    const std::wstring stored = value.text + L'\0';
    const auto* first = reinterpret_cast<const unsigned char*>(stored.data());
    const std::vector<unsigned char> bytes(first, first + stored.size() * sizeof(wchar_t));
    if (lpType != nullptr) {
        *lpType = value.type;
    }
    const auto size = static_cast<DWORD>(bytes.size());
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::copy(bytes.begin(), bytes.end(), lpData);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    Log(L"RegCloseKey(" +
        std::wstring(hKey == kMachineEnvironmentKey ? L"environment"
                     : hKey == kSessionManagerKey   ? L"session manager"
                                                    : L"?") +
        L")");
    return ERROR_SUCCESS;
}

DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    Log(L"GetTempPathW(" + std::to_wstring(nBufferLength) + L")");
    if (standIn.tempPathReturns) {
        return *standIn.tempPathReturns;
    }
    if (!standIn.tempPath) {
        standIn.lastError = ERROR_ACCESS_DENIED;
        return 0;
    }
    const std::wstring& path = *standIn.tempPath;
    if (path.size() + 1 > nBufferLength) {
        return static_cast<DWORD>(path.size() + 1);
    }
    std::copy(path.begin(), path.end(), lpBuffer);
    lpBuffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    const std::wstring name = lpName;
    Log(L"GetEnvironmentVariableW(" + name + L", " + std::to_wstring(nSize) + L")");
    const auto found = standIn.environment.find(name);
    if (found == standIn.environment.end()) {
        standIn.lastError = ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    std::wstring value = found->second;
    if (lpBuffer != nullptr) {
        const auto grown = standIn.environmentGrowsTo.find(name);
        if (grown != standIn.environmentGrowsTo.end()) {
            value = grown->second;
        }
    }
    if (lpBuffer == nullptr || value.size() + 1 > nSize) {
        return static_cast<DWORD>(value.size() + 1);
    }
    std::copy(value.begin(), value.end(), lpBuffer);
    lpBuffer[value.size()] = L'\0';
    if (value.empty()) {
        standIn.lastError = ERROR_SUCCESS;
    }
    return static_cast<DWORD>(value.size());
}
