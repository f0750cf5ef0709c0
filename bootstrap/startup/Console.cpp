#include "startup/Console.h"

#include <windows.h>

#include <cstdio>

namespace MinimalDependency::Bootstrap {
namespace {

void ReopenStandardStream(const char* device, const char* mode, std::FILE* stream) {
#if defined(_MSC_VER)
    std::FILE* reopened = nullptr;
    freopen_s(&reopened, device, mode, stream);
#else
    std::freopen(device, mode, stream);
#endif
}

}  // namespace

void ConnectConsole() {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && !AllocConsole()) {
        return;
    }
    ReopenStandardStream("CONIN$", "r", stdin);
    ReopenStandardStream("CONOUT$", "w", stdout);
    ReopenStandardStream("CONOUT$", "w", stderr);
    // The report and the notices are written to the standard handles, which a GUI program does
    // not get from reopening the C streams. The handle stays open for the life of the process.
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
        SetStdHandle(STD_OUTPUT_HANDLE, console);
        SetStdHandle(STD_ERROR_HANDLE, console);
    }
}

}  // namespace MinimalDependency::Bootstrap
