#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// Runs the embedded Visual C++ redistributable from `directory` quietly, elevated, minimised, for
// at most 60000 ms. When it cannot be started, runs too long or its wait fails, writes one notice
// line to standard output and goes on; its exit code is ignored. Then proves that the C runtime
// can be loaded, from the system directory only, and that every library the installer's programs
// import is found where only the payload or Windows put libraries (FindMissingInstallerImport).
// Throws WideException with the runtime failure text when the C runtime, or a library of the
// Visual C++ runtime or of the Universal CRT that they import, is missing, and
// MissingImportFailure's text for any other library missing or an import table that cannot be
// read.
void InstallRuntimeRedistributable(const std::wstring& directory);

}  // namespace MinimalDependency::Bootstrap
