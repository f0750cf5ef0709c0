// The loader: modules, libraries, the functions GetProcAddress gives, resources, and the
// delay-load helper's binding of a function, with its failure hook.
#include <delayimp.h>

#include <cstdlib>
#include <cstring>

#include "StandInInternals.h"

namespace WindowsStandIn {
namespace {

// ERROR_MOD_NOT_FOUND and ERROR_PROC_NOT_FOUND, what the helper hands the hook.
constexpr DWORD kModuleNotFound = 126;
constexpr DWORD kProcedureNotFound = 127;

}  // namespace

LONG WINAPI ApiSetQueryApiSetPresenceStandIn(const UNICODE_STRING* name, BOOLEAN* present) {
    std::wstring contract(name->Buffer, name->Length / sizeof(wchar_t));
    standIn.calls.push_back(L"ApiSetQueryApiSetPresence(" + contract + L")");
    for (wchar_t& character : contract) {
        character = character >= L'A' && character <= L'Z' ? character - L'A' + L'a' : character;
    }
    *present = standIn.apiSetsNotInSchema.count(contract) == 0 ? 1 : 0;
    return 0;
}

void CallDelayLoaded(const char* library, const char* function) {
    const bool unloadable = standIn.unloadableLibraries.count(library) != 0;
    if (!unloadable && standIn.missingFunctions.count(function) == 0) {
        return;
    }
    standIn.calls.push_back(L"delay-load failure(" + Narrow2Wide(library) + L", " +
                            Narrow2Wide(function) + L")");
    if (__pfnDliFailureHook2 == nullptr) {
        std::abort();
    }
    DelayLoadInfo info{};
    info.cb = sizeof(info);
    info.szDll = library;
    info.dlp.fImportByName = TRUE;
    info.dlp.szProcName = function;
    if (unloadable) {
        info.dwLastError = kModuleNotFound;
        // What the hook gives stands for the library; the function is then looked up in it, and
        // no module the stand-in knows exports any of these.
        info.hmodCur = reinterpret_cast<HMODULE>(__pfnDliFailureHook2(dliFailLoadLib, &info));
        if (info.hmodCur == nullptr) {
            std::abort();
        }
    }
    info.dwLastError = kProcedureNotFound;
    const FARPROC replacement = __pfnDliFailureHook2(dliFailGetProc, &info);
    if (replacement == nullptr) {
        std::abort();
    }
    replacement();
    std::abort();
}

BOOL WINAPI SetDefaultDllDirectoriesStandIn(DWORD directoryFlags) {
    Log(L"SetDefaultDllDirectories(" + Hex(directoryFlags) + L")");
    return TRUE;
}

void InstallResource(const std::wstring& type, const std::wstring& name, const Resource& resource) {
    standIn.resources[{type, name}] = resource;
}

void InstallNamedFile(const std::wstring& dataName, const std::wstring& nameName,
                      const std::wstring& fileName, const std::string& bytes) {
    InstallResource(L"FILE", dataName, Resource{{bytes.begin(), bytes.end()}, false, 0});
    InstallResource(L"FILENAME", nameName, Resource{Utf16Le(fileName), false, 0});
}

}  // namespace WindowsStandIn

using namespace WindowsStandIn;

// Modules, libraries and resources.

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    Log(L"GetModuleHandleW(" + Text(lpModuleName) + L")");
    if (lpModuleName == nullptr) {
        return kOwnImage;
    }
    return std::wstring(Text(lpModuleName)) == L"ntdll.dll" ? kNtdll : kKernel32;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    Log(L"GetProcAddress(" +
        std::wstring(hModule == kKernel32  ? L"kernel32"
                     : hModule == kBcrypt  ? L"bcrypt"
                     : hModule == kNtdll   ? L"ntdll"
                     : hModule == kUserenv ? L"userenv"
                                           : L"?") +
        L", " + Narrow2Wide(lpProcName) + L")");
    if (hModule == kNtdll && std::strcmp(lpProcName, "RtlGetVersion") == 0) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&RtlGetVersionStandIn));
    }
    if (hModule == kNtdll && std::strcmp(lpProcName, "ApiSetQueryApiSetPresence") == 0) {
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)()>(&ApiSetQueryApiSetPresenceStandIn));
    }
    if (hModule == kNtdll && std::strcmp(lpProcName, "NtCreateFile") == 0) {
        return standIn.hasNtCreateFile
                   ? reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&NtCreateFileStandIn))
                   : nullptr;
    }
    if (hModule == kNtdll && std::strcmp(lpProcName, "NtQueryDirectoryFile") == 0) {
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)()>(&NtQueryDirectoryFileStandIn));
    }
    if (hModule == kKernel32 && std::strcmp(lpProcName, "GetTempPath2W") == 0) {
        return standIn.hasGetTempPath2
                   ? reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetTempPath2WStandIn))
                   : nullptr;
    }
    if (hModule == kUserenv && std::strcmp(lpProcName, "ExpandEnvironmentStringsForUserW") == 0) {
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)()>(&ExpandEnvironmentStringsForUserWStandIn));
    }
    if (hModule == kBcrypt && std::strcmp(lpProcName, "BCryptGenRandom") == 0) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&BCryptGenRandom));
    }
    if (hModule != kKernel32 || std::strcmp(lpProcName, "SetDefaultDllDirectories") != 0 ||
        !standIn.hasSetDefaultDllDirectories) {
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(
        reinterpret_cast<void (*)()>(&SetDefaultDllDirectoriesStandIn));
}

BOOL WINAPI SetDllDirectoryW(LPCWSTR lpPathName) {
    Log(L"SetDllDirectoryW(\"" + Text(lpPathName) + L"\")");
    return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    Log(L"GetModuleFileNameW(" + std::wstring(hModule == nullptr ? L"null" : L"module") + L", " +
        std::to_wstring(nSize) + L")");
    if (!standIn.moduleFileName) {
        standIn.lastError = ERROR_ACCESS_DENIED;
        return 0;
    }
    const std::wstring& path = *standIn.moduleFileName;
    if (path.size() >= nSize) {
        // Truncated to the buffer, terminated, and the buffer's size returned.
        std::copy(path.begin(), path.begin() + nSize - 1, lpFilename);
        lpFilename[nSize - 1] = L'\0';
        standIn.lastError = ERROR_INSUFFICIENT_BUFFER;
        return nSize;
    }
    std::copy(path.begin(), path.end(), lpFilename);
    lpFilename[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    Log(L"LoadLibraryExW(" + Text(lpLibFileName) + L", " + HandleName(hFile) + L", " +
        Hex(dwFlags) + L")");
    if (std::wstring(lpLibFileName) == L"bcrypt.dll") {
        return kBcrypt;
    }
    if (std::wstring(lpLibFileName) == L"userenv.dll") {
        return standIn.hasUserenv ? kUserenv : nullptr;
    }
    return standIn.runtimeLoads ? kRuntime : nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    Log(L"FreeLibrary(" +
        std::wstring(hLibModule == kRuntime   ? L"runtime"
                     : hLibModule == kBcrypt  ? L"bcrypt"
                     : hLibModule == kUserenv ? L"userenv"
                                              : L"?") +
        L")");
    return TRUE;
}

HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    Log(L"FindResourceW(" + std::wstring(hModule == nullptr ? L"null" : L"module") + L", " +
        Text(lpName) + L", " + Text(lpType) + L")");
    const auto found = standIn.resources.find({lpType, lpName});
    return found == standIn.resources.end() ? nullptr : &found->second;
}

HGLOBAL WINAPI LoadResource(HMODULE /*hModule*/, HRSRC hResInfo) {
    return hResInfo;
}

DWORD WINAPI SizeofResource(HMODULE /*hModule*/, HRSRC hResInfo) {
    const auto* resource = static_cast<const Resource*>(hResInfo);
    return resource->nullData ? resource->nullDataSize : static_cast<DWORD>(resource->bytes.size());
}

LPVOID WINAPI LockResource(HGLOBAL hResData) {
    auto* resource = static_cast<Resource*>(hResData);
    if (resource == nullptr || resource->nullData) {
        return nullptr;
    }
    // An empty resource still has an address inside the image.
    static unsigned char empty = 0;
    return resource->bytes.empty() ? &empty : resource->bytes.data();
}
