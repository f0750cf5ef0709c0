#pragma once

namespace MinimalDependency::Bootstrap {

// Connects the process to the console of the process that started it, or else to a new console.
// Then the C runtime's standard streams and the standard output and error handles lead to that
// console. When neither console can be had, everything stays as the runtime set it up.
void ConnectConsole();

}  // namespace MinimalDependency::Bootstrap
