// The release setting INSTALLER_EXIT_CODE: what the setup's exit code is once the installer has
// run. pack records it in the image as a "SETTING" resource of its own (language 1033, code page
// 0) whose bytes are one ASCII word without a terminator, so that one stub serves every release;
// the bootstrapper reads it at run time and treats anything but "relay", no resource included,
// as "ignore".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/ResourceDirectory.h"

namespace LumivanePayload {

enum class InstallerExitCode {
    kIgnore,  // 0 once the installer has run, whatever its own code (a person at the screen)
    kRelay    // the installer's own code: 3010, 1641, 1603, a crash's (deployment tools)
};

// "ignore" or "relay", as pack takes it and the resource holds it.
const char* InstallerExitCodeWord(InstallerExitCode setting);
// The setting the word names, exactly as written; nothing for any other text.
std::optional<InstallerExitCode> ParseInstallerExitCode(const std::string& word);

// The bytes of the INSTALLER_EXIT_CODE resource of <entries>, as the bootstrapper finds them;
// nothing when there is none. Throws ToolError (exit code 3) when it exists in more than one
// language (which one the setup reads would depend on the user's language) or lies outside the
// file.
std::optional<std::string> RecordedInstallerExitCode(const PeImage& image,
                                                     const std::vector<ResourceEntry>& entries);

// What list shows of <recorded> (RecordedInstallerExitCode): the word and what the setup then
// does, in one line; a word the setup does not know shown as printable text.
std::string DescribeInstallerExitCode(const std::optional<std::string>& recorded);

}  // namespace LumivanePayload
