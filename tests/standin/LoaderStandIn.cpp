// The stand-in's part of the loader: the version RtlGetVersion tells, and the delay-load
// helper's binding of a function, with its failure hook.
#include <delayimp.h>

#include <cstdlib>

#include "WindowsStandIn.h"

namespace WindowsStandIn {
namespace {

// ERROR_MOD_NOT_FOUND and ERROR_PROC_NOT_FOUND, what the helper hands the hook.
constexpr DWORD kModuleNotFound = 126;
constexpr DWORD kProcedureNotFound = 127;

}  // namespace

LONG WINAPI RtlGetVersionStandIn(OSVERSIONINFOEXW* versionInformation) {
    standIn.calls.push_back(L"RtlGetVersion()");
    versionInformation->dwMajorVersion = standIn.windowsMajorVersion;
    versionInformation->dwMinorVersion = standIn.windowsMinorVersion;
    versionInformation->dwBuildNumber = 0;
    return 0;
}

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

}  // namespace WindowsStandIn
