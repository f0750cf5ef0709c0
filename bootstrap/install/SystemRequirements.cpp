#include "install/SystemRequirements.h"

#include <windows.h>

#include "install/ProcessorFeatures.h"
#include "services/WideException.h"

namespace MinimalDependency::Bootstrap {
namespace {

bool IsRunningOn64BitWindows() {
    // Only the flag counts: a failed call leaves it FALSE, which is refused like 32-bit Windows.
    BOOL isWow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &isWow64);
    return isWow64 != FALSE;
}

bool IsWindows8OrNewer() {
    OSVERSIONINFOEXW required{};
    required.dwOSVersionInfoSize = sizeof(required);
    required.dwMajorVersion = 6;
    required.dwMinorVersion = 2;
    ULONGLONG conditions = 0;
    conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&required, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              conditions) != FALSE;
}

}  // namespace

void CheckSystemRequirements() {
    if (!IsRunningOn64BitWindows()) {
        throw WideException{
            L"Attempting to install Tesqar Lumivane on 32-bit operating system. Only 64-bit "
            L"systems are supported."};
    }
    if (!IsWindows8OrNewer()) {
        throw WideException{
            L"Attempting to install Tesqar Lumivane on unsupported Windows version. Only Windows 8 "
            L"and newer are supported."};
    }
    if (!ProcessorSupportsSse41()) {
        throw WideException{
            L"Attempting to install Tesqar Lumivane on unsupported CPU. CPU supporting at least "
            L"SSE4.1 is required."};
    }
}

}  // namespace MinimalDependency::Bootstrap
