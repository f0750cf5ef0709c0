#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace MinimalDependency::Bootstrap {

// Starts `file` through the shell with the parameter text `parameters` (handed over unchanged),
// in the bootstrapper's own working directory, with the verb "runas" when `elevate`, minimised
// and not activated when `minimized` (else shown normally), and waits for it to end: at most
// `timeout` milliseconds, or without limit when `timeout` is empty. Returns its exit code, or 1
// when that cannot be read.
// Throws WideException "Can't execute subprocess '<file>'." when the shell cannot start it, and
// WideException "Can't run file '<file>'." when the wait ends any other way than the process
// ending (the process is then left running); std::filesystem::filesystem_error when the working
// directory cannot be read. The process handle is closed on every way out.
std::uint32_t RunProcess(const std::wstring& file, const std::wstring& parameters, bool minimized,
                         bool elevate, std::optional<std::uint32_t> timeout);

}  // namespace MinimalDependency::Bootstrap
