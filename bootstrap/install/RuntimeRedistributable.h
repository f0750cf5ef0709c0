#pragma once

#include <cstdint>
#include <string>

namespace MinimalDependency::Bootstrap {

// How long the redistributable may run before the installation goes on without waiting for it.
constexpr std::uint32_t kRedistributableTimeoutMilliseconds = 60000;

// Runs the embedded Visual C++ redistributable from `directory` quietly, elevated, minimised, for
// at most kRedistributableTimeoutMilliseconds. When it cannot be started, runs too long or its wait
// fails, writes one notice line to standard output and goes on; its exit code is ignored. Then
// proves that the C runtime can be loaded, from the system directory only, and that every library
// the installer's programs import is found where only the payload or Windows put libraries
// (FindMissingInstallerImport). Throws WideException with the runtime failure text when the C
// runtime, or a library of the Visual C++ runtime or of the Universal CRT that they import, is
// missing, and MissingImportFailure's text for any other library missing or an import table that
// cannot be read.
void InstallRuntimeRedistributable(const std::wstring& directory);

}  // namespace MinimalDependency::Bootstrap
