#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// Whether the process token holds the built-in Administrators group as an enabled group. Every
// failure of the platform gives false. Never throws.
bool IsUserAdministrator();

// For a process that is not an administrator: when its token is a limited one with an elevated
// token linked to it, starts `programName` again through "runas" with `forwardedArguments`, in
// one attempt (StartAttempts::Once), waits for it and returns its exit code. A `programName` and a
// working directory on a mapped network drive or subst letter, which the elevated copy's logon
// session lacks, are passed in the form every session sees (SessionDrivePaths.h). Otherwise (the
// token cannot be read, it has no linked token, or it is already elevated and still not an
// administrator, so another copy would fare no better) gives the fatal report "Installer was unable
// to run as administrator..." and returns 1. The token is closed before either. Lets every
// exception of RunProcess pass, but for its CannotStartMessage when `programName` lies on a
// network drive: then throws WideException "Installer was unable to run as administrator: it was
// started from the network drive <drive>, ...", which tells the user to copy it to a local folder.
int RelaunchElevated(const std::wstring& programName, const std::wstring& forwardedArguments);

// The full path of the bootstrapper's own executable, or the empty string when it cannot be read.
std::wstring GetOwnExecutablePath();

}  // namespace MinimalDependency::Bootstrap
