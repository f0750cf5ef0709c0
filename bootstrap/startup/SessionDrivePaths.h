#pragma once

#include <optional>
#include <string>

namespace MinimalDependency::Bootstrap {

// Windows keeps the drive letters a user maps to a network share, and the letters a user gives
// to a folder with subst, per logon session, and the elevated copy started through "runas" runs
// in a logon session of its own that has none of them (unless the machine sets
// EnableLinkedConnections). A path on such a letter has to be passed to it in a form that every
// session sees.

// `path` in the form that every logon session sees. A full path ("Z:\dir\file" or "Z:/...") on
// a letter made with subst becomes the folder behind the letter (QueryDosDeviceW), translated in
// turn; one on a mapped network drive becomes the share's UNC path (WNetGetUniversalNameW).
// Every other path (on a local drive, a UNC path, a relative or "\\?\" path) is returned
// unchanged. Returns std::nullopt when the path lies on a network drive or subst letter that
// cannot be translated. Throws nothing but std::bad_alloc.
std::optional<std::wstring> ToSessionIndependentPath(const std::wstring& path);

// The letter and colon ("Z:") of the network drive that the full path `path` lies on, or the
// empty string when it lies on none (or is not a full path with a drive letter).
std::wstring NetworkDriveOf(const std::wstring& path);

// The working directory to start the elevated copy of the program at `programPath` (a path as
// ToSessionIndependentPath gave it) in. std::nullopt, for the bootstrapper's own working
// directory as the process runner reads it, when that directory lies on no drive that needs
// translating or cannot be read; its translation when it has one; otherwise the directory of
// `programPath` when that is a UNC path, else the system directory.
std::optional<std::wstring> RelaunchWorkingDirectory(const std::wstring& programPath);

}  // namespace MinimalDependency::Bootstrap
