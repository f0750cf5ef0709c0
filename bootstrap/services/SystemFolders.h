#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// The Windows directory of the machine (GetSystemWindowsDirectoryW: the shared one, also on a
// terminal server), without a trailing backslash; the empty string when it cannot be read.
std::wstring GetWindowsDirectoryPath();

// The 64-bit system folder as this 32-bit process reaches it: the Windows directory's
// "Sysnative", which file-system redirection maps to the real System32 (System32 itself would be
// redirected to the 32-bit SysWOW64). The empty string when the Windows directory cannot be read.
std::wstring GetNativeSystemDirectoryPath();

}  // namespace MinimalDependency::Bootstrap
