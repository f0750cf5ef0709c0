/* A library with no code of its own beyond its entry point, and no imports. The planted-library
   test gives copies of it the names of system libraries and puts them beside the bootstrapper,
   as a download folder may hold them; Wine's loader trace then shows whether any was loaded. */
#include <windows.h>

BOOL WINAPI PlantedLibraryEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
