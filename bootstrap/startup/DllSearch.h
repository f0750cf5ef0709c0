#pragma once

namespace MinimalDependency::Bootstrap {

// Restricts where the process looks for the libraries it loads to the system directory, so that
// a library dropped beside the bootstrapper (a download folder) or in the working directory is
// never loaded into it. Call it first: the shell loads libraries of its own when a program is
// started through it.
void RestrictDllSearchToSystemDirectory();

}  // namespace MinimalDependency::Bootstrap
