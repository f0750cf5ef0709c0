/* Imports advapi32.dll, shell32.dll and user32.dll the ordinary way, as the bootstrapper once
 * did, and calls them only when it is given an argument: the planted-library test starts it
 * without one from a folder of planted copies, to show that Wine then loads copies from there
 * and that the test sees it in the trace. */
#include <windows.h>

#include <shellapi.h>

int wmain(int argc, wchar_t** argv) {
    if (argc > 1) {
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID sid = NULL;
        if (AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid)) {
            FreeSid(sid);
        }
        ShellExecuteW(NULL, NULL, argv[1], NULL, NULL, SW_SHOWNORMAL);
        MessageBoxW(NULL, argv[1], L"", MB_OK);
    }
    return 0;
}
