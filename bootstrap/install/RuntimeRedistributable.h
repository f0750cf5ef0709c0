#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// Runs the embedded Visual C++ redistributable from `directory` quietly, elevated, minimised, for
// at most 60000 ms. When it cannot be started, runs too long or its wait fails, writes one notice
// line to standard output and goes on; its exit code is ignored. Then proves that the C runtime
// can be loaded, from the system directory only, and that the x64 runtime the installer's
// programs import (vcruntime140.dll, vcruntime140_1.dll) is in the 64-bit system folder.
// Throws WideException with the runtime failure text when either is missing.
void InstallRuntimeRedistributable(const std::wstring& directory);

}  // namespace MinimalDependency::Bootstrap
