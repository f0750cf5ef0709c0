// What a delay-loaded call does when its library cannot be loaded or its function cannot be
// found. advapi32.dll, mpr.dll, shell32.dll and user32.dll are bound at their first call
// (cmake/DelayImports.cmake); without a hook the delay-load helper then raises the structured
// exception 0xC06D007E or 0xC06D007F, which no C++ handler catches: no report, no clean-up.
//
// The hook below gives the helper a function of ours to call in place of the one that failed,
// and that function throws the WideException naming the library. The exception cannot start in
// the hook itself: between the hook and the caller lie the helper and the thunk that calls it
// and jumps to its result, and the thunks that dlltool makes carry no unwind information, so a
// throw from the hook ends in std::terminate (tried under Wine). The function the hook returns
// is entered by that jump, with the caller's own frame right above it, so the exception leaves
// through the caller as any other does: the run's handler reports it and its clean-up runs. A later
// call of the same function enters it again straight away (the helper has written it into the
// import slot).
#include <windows.h>

#include <delayimp.h>

#include <cstddef>
#include <string>

#include "services/WideException.h"

namespace {

// The failure the hook saw last. The bootstrapper calls delay-loaded functions from one thread,
// and the function below is entered right after the hook has returned it. Fixed buffers: the
// hook runs inside the helper, where nothing may throw.
constexpr std::size_t kNameCapacity = 256;
char g_library[kNameCapacity];
char g_function[kNameCapacity];
bool g_libraryNotLoaded = false;

void CopyName(const char* name, char (&buffer)[kNameCapacity]) noexcept {
    std::size_t length = 0;
    for (; name != nullptr && name[length] != '\0' && length + 1 < kNameCapacity; ++length) {
        buffer[length] = name[length];
    }
    buffer[length] = '\0';
}

void CopyOrdinal(DWORD ordinal, char (&buffer)[kNameCapacity]) noexcept {
    char digits[16];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + ordinal % 10);
        ordinal /= 10;
    } while (ordinal != 0);
    std::size_t length = 0;
    buffer[length++] = '#';
    while (count > 0) {
        buffer[length++] = digits[--count];
    }
    buffer[length] = '\0';
}

// Library and function names are ASCII; anything else is shown as a question mark.
std::wstring Widen(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        wide += byte < 0x80 ? static_cast<wchar_t>(byte) : L'?';
    }
    return wide;
}

[[noreturn]] void ThrowDelayLoadFailure() {
    using MinimalDependency::Bootstrap::WideException;
    const std::wstring library = Widen(g_library);
    if (g_libraryNotLoaded) {
        throw WideException{L"Cannot load the Windows library '" + library + L"'."};
    }
    throw WideException{L"Cannot find the function '" + Widen(g_function) +
                        L"' in the Windows library '" + library + L"'."};
}

FARPROC WINAPI OnDelayLoadFailure(unsigned notification, PDelayLoadInfo info) noexcept {
    // The executable's own image stands in for a library that cannot be loaded: it exports
    // nothing, so the helper's look-up of the function fails next, and comes back below.
    const HMODULE ownImage = GetModuleHandleW(nullptr);
    if (notification == dliFailLoadLib) {
        return reinterpret_cast<FARPROC>(ownImage);
    }
    if (notification != dliFailGetProc) {
        return nullptr;
    }
    CopyName(info->szDll, g_library);
    g_libraryNotLoaded = info->hmodCur == ownImage;
    if (info->dlp.fImportByName) {
        CopyName(info->dlp.szProcName, g_function);
    } else {
        CopyOrdinal(info->dlp.dwOrdinal, g_function);
    }
    return reinterpret_cast<FARPROC>(&ThrowDelayLoadFailure);
}

}  // namespace

// The helper's failure hook, under the name that MSVC's delayimp.lib and MinGW-w64's libmingwex
// both read; the declared type keeps the header's qualifiers (newer SDKs make it const).
decltype(__pfnDliFailureHook2) __pfnDliFailureHook2 = OnDelayLoadFailure;
