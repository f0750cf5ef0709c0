/* A 64-bit library that leaves a mark when it is loaded: its DllMain appends its own path and a
 * line end to the file that LUMIVANE_PLANTED_MARKER names. It exports the function that the
 * import tests' installer imports, so that a program linked against it loads it. The import
 * tests plant copies of it where Windows would look for a library found nowhere else (the
 * working directory, a folder on PATH). */
#include <windows.h>

__declspec(dllexport) void NowhereFunction(void) {}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    wchar_t marker[MAX_PATH];
    wchar_t self[MAX_PATH + 2];
    const DWORD length = GetEnvironmentVariableW(L"LUMIVANE_PLANTED_MARKER", marker, MAX_PATH);
    const DWORD selfLength = GetModuleFileNameW(instance, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || selfLength == 0 || selfLength >= MAX_PATH) {
        return TRUE;
    }
    self[selfLength] = L'\n';
    const HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, self, (selfLength + 1) * sizeof(wchar_t), &written, NULL);
        CloseHandle(file);
    }
    return TRUE;
}
