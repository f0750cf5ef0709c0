/* A 64-bit installer for the import tests. It writes "started" to the file that
 * LUMIVANE_IMPORT_TEST_REPORT names, and calls IMPORTED_FUNCTION, which its build imports from a
 * library (through the import table, or delay-loaded), only when LUMIVANE_IMPORT_TEST_CALL is
 * set: a delay-loaded library that is present nowhere is then never needed. */
#include <windows.h>

#ifdef IMPORTED_FUNCTION
void IMPORTED_FUNCTION(void);
#endif

int wmain(void) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LUMIVANE_IMPORT_TEST_REPORT", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        const HANDLE report =
            CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (report != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(report, "started", 7, &written, NULL);
            CloseHandle(report);
        }
    }
#ifdef IMPORTED_FUNCTION
    if (GetEnvironmentVariableW(L"LUMIVANE_IMPORT_TEST_CALL", NULL, 0) > 0) {
        IMPORTED_FUNCTION();
    }
#endif
    return 0;
}
