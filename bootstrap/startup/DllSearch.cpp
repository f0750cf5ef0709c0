#include "startup/DllSearch.h"

#include <windows.h>

namespace MinimalDependency::Bootstrap {

void RestrictDllSearchToSystemDirectory() {
    // SetDefaultDllDirectories exists from Windows 8 on (on Windows 7 only with an update). It is
    // looked up rather than imported, so that the bootstrapper still starts on older systems and
    // refuses them with its own message instead of a loader error.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories != nullptr) {
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    // Where the call above is missing, at least the working directory leaves the search.
    SetDllDirectoryW(L"");
}

}  // namespace MinimalDependency::Bootstrap
