#pragma once

namespace MinimalDependency::Bootstrap {

// Whether this release's setup returns the installer's own exit code once the installer has run,
// as the "SETTING" resource "INSTALLER_EXIT_CODE" that pack records says ("relay"), rather than 0
// (the default: "ignore", any other word, or no such resource). Reports nothing.
bool RelaysInstallerExitCode();

}  // namespace MinimalDependency::Bootstrap
