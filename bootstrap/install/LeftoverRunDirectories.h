#pragma once

#include <windows.h>

namespace MinimalDependency::Bootstrap {

// Removes what runs that were killed left behind in the temporary directory open as
// `temporary`, and touches nothing else: only directories directly inside it whose name has the
// run directory's form, that are not links and that no live run holds (a live run's handle
// refuses the delete access). Each is held open without delete sharing while it is emptied; only
// the regular files directly inside it are removed, none through a link. A leftover that holds a
// subdirectory or a link, or a file that cannot be deleted now (a program of a killed run's
// installer still running from it), is left whole: every file is marked for deletion first, and
// the marks are taken back when one fails. Ignores every error; does nothing for an invalid
// handle.
void RemoveLeftoverRunDirectories(HANDLE temporary) noexcept;

}  // namespace MinimalDependency::Bootstrap
