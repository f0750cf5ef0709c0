#include "startup/Elevation.h"

#include <windows.h>

#include <optional>

#include "services/FatalError.h"
#include "services/ProcessRunner.h"
#include "services/ScopeExit.h"
#include "services/WideException.h"
#include "startup/SessionDrivePaths.h"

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
    // The elevated copy runs in a logon session of its own, without the user's mapped network
    // drives and subst letters: it is started from a path, and in a directory, that it sees.
    const std::wstring program = ToSessionIndependentPath(programName).value_or(programName);
    const std::optional<std::wstring> workingDirectory = RelaunchWorkingDirectory(program);
    try {
        // One attempt: each start through "runas" asks the user for consent again, and a copy
        // refused after the consent (a share out of the administrators' reach) would be refused
        // again.
        ProcessOptions options;
        options.minimized = true;
        options.elevate = true;
        options.directory = workingDirectory;
        options.attempts = StartAttempts::Once;
        return static_cast<int>(RunProcess(program, forwardedArguments, options));
    } catch (const WideException& e) {
        // The shell's refusal to start a file says nothing of why; from a network drive the
        // likely reason is that administrators cannot reach it. A user who declined the consent
        // prompt keeps the report of a start that did not happen.
        const std::wstring networkDrive = NetworkDriveOf(programName);
        if (networkDrive.empty() || e.windowsError == ERROR_CANCELLED ||
            e.message != CannotStartMessage(program)) {
            throw;
        }
        throw WideException{
            L"Installer was unable to run as administrator: it was started from the network "
            L"drive " +
            networkDrive +
            L", which is not available to administrators. Copy it to a local folder and run it "
            L"from there."};
    }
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
