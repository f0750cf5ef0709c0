#include "startup/Elevation.h"

#include <windows.h>

#include <optional>

#include "services/FatalError.h"
#include "services/ProcessRunner.h"
#include "services/ScopeExit.h"

namespace MinimalDependency::Bootstrap {
namespace {

std::optional<TOKEN_ELEVATION_TYPE> ReadElevationType() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (token != nullptr) {
            CloseHandle(token);
        }
        return std::nullopt;
    }
    const ScopeExit closeToken([token] { CloseHandle(token); });
    TOKEN_ELEVATION_TYPE elevationType = TokenElevationTypeDefault;
    DWORD returnedLength = sizeof(elevationType);
    if (!GetTokenInformation(token, TokenElevationType, &elevationType, sizeof(elevationType),
                             &returnedLength)) {
        return std::nullopt;
    }
    return elevationType;
}

}  // namespace

bool IsUserAdministrator() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
        return false;
    }
    const ScopeExit freeSid([administrators] { FreeSid(administrators); });
    BOOL isMember = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &isMember)) {
        return false;
    }
    return isMember != FALSE;
}

int RelaunchElevated(const std::wstring& programName, const std::wstring& forwardedArguments) {
    if (ReadElevationType() != TokenElevationTypeLimited) {
        ReportFatalError(
            L"Installer was unable to run as administrator. Try it manually by right-clicking and "
            L"selecting 'Run as administrator'.",
            g_applicationName, g_silentMode);
        return 1;
    }
    return static_cast<int>(RunProcess(programName, forwardedArguments, true, true, std::nullopt));
}

std::wstring GetOwnExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace MinimalDependency::Bootstrap
