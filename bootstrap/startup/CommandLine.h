#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// Whether `argument` is exactly the silent-mode switch "--acceptEulaAndAutoInstall".
bool IsSilentModeSwitch(const std::wstring& argument);

// Appends `argument` to `forwardedArguments` as a double-quoted argument followed by one blank,
// quoted so that both CommandLineToArgvW and the C runtime give back exactly `argument`: each
// inner double quote is escaped with a backslash, and backslashes are doubled only where they
// stand before a double quote or the closing quote. An argument without double quotes and
// without a trailing backslash appears between the quotes unchanged.
void AppendForwardedArgument(std::wstring& forwardedArguments, const std::wstring& argument);

}  // namespace MinimalDependency::Bootstrap
