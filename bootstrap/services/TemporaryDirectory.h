#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// The user's temporary directory as GetTempPathW reports it (with its trailing backslash); when
// that fails or its answer does not fit MAX_PATH + 1 characters, the value of "TEMP", else of
// "TMP", exactly as stored; else the empty string. Neither tests nor creates the directory.
std::wstring GetTemporaryDirectory();

// The value of the environment variable `name`, or the empty string when it is not set, is empty,
// needs more than 32767 characters with its terminator, or cannot be read.
std::wstring GetEnvironmentVariableString(const std::wstring& name);

}  // namespace MinimalDependency::Bootstrap
