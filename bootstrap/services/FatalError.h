#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// The display name and the silent-mode flag of the process. Start-up defines and sets them;
// they are declared here because every caller of ReportFatalError passes them.
extern const std::wstring g_applicationName;
extern bool g_silentMode;

// The full report for `message`: the fixed introduction, the message unchanged, and the request to
// contact support.
std::wstring ComposeFatalReport(const std::wstring& message);

// Shows the report for `message` once: on standard error followed by a line end when `silent`,
// otherwise in a message box captioned `applicationName` + " Fatal Error", returning when the user
// has closed it. Throws nothing of its own, nor when the box cannot be shown because user32.dll
// cannot be bound; a box that cannot be shown is not retried.
void ReportFatalError(const std::wstring& message, const std::wstring& applicationName,
                      bool silent);

// A readable text for the exception being handled when it is not a WideException (memory
// exhaustion, a file-system error, anything else). Call it only inside a catch block.
std::wstring DescribeCurrentException();

}  // namespace MinimalDependency::Bootstrap
