#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// Runs the embedded Visual C++ redistributable from `directory` quietly, elevated, minimised, for
// at most 60000 ms. When it cannot be started, runs too long or its wait fails, writes one notice
// line to standard output and goes on; its exit code is ignored. Then proves that the C runtime
// can be loaded, from the system directory only.
// Throws WideException with the runtime failure text when it cannot.
void InstallRuntimeRedistributable(const std::wstring& directory);

}  // namespace MinimalDependency::Bootstrap
