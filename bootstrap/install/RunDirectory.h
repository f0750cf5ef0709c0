#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// Creates a new directory with an unpredictable name inside `temporaryDirectory` and returns its
// path, `temporaryDirectory` + "/" + the name. Its access list is protected from inheritance and
// grants access to SYSTEM, Administrators and the current user only, so no other account can
// plant or swap a file in it. A name that exists already is never reused: another one is tried,
// a bounded number of times.
// Throws UnpackFailure naming the directory when it cannot be created.
std::wstring CreateRunDirectory(const std::wstring& temporaryDirectory);

// Removes `runDirectory` when it is empty; does nothing for an empty path. Ignores every error.
void RemoveRunDirectory(const std::wstring& runDirectory) noexcept;

}  // namespace MinimalDependency::Bootstrap
