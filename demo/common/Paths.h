#pragma once

#include <string>

namespace LumivaneDemo {

// The full path of the module `module` (nullptr: the program itself), as GetModuleFileNameW
// gives it; empty on failure.
std::wstring GetModulePath(void* module);

// Everything before the last "\\" or "/" of `path`; empty when there is none.
std::wstring DirectoryOf(const std::wstring& path);

// The process's current directory; empty on failure.
std::wstring GetWorkingDirectory();

}  // namespace LumivaneDemo
