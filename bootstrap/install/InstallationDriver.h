#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// Installs the product from this process: checks the machine, finds a temporary directory of the
// machine's that only administrators can change (never the user's), checks that the payload's
// paths and the installer's command line fit, removes what killed runs left there, unpacks the
// payload into a new directory of the run's own, installs the runtime, starts
// the installer with `forwardedArguments` and waits for it. Every unpacked file and then the
// run's directory are removed on every way out (what is still in use at the next restart). Returns
// 0 once the installer has ended, whatever its exit code, unless the release relays it
// (RelaysInstallerExitCode): then the installer's own exit code; 1 after reporting a failure (the
// report comes before the clean-up). Throws nothing.
int RunInstallation(const std::wstring& forwardedArguments);

}  // namespace MinimalDependency::Bootstrap
