#include "commands/InstallerExitCode.h"

#include "commands/PrintableText.h"
#include "commands/SetupResources.h"
#include "files/ToolError.h"

namespace LumivanePayload {

const char* InstallerExitCodeWord(InstallerExitCode setting) {
    return setting == InstallerExitCode::kRelay ? kInstallerExitCodeRelay
                                                : kInstallerExitCodeIgnore;
}

std::optional<InstallerExitCode> ParseInstallerExitCode(const std::string& word) {
    if (word == kInstallerExitCodeIgnore) {
        return InstallerExitCode::kIgnore;
    }
    if (word == kInstallerExitCodeRelay) {
        return InstallerExitCode::kRelay;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedInstallerExitCode(const PeImage& image,
                                                     const std::vector<ResourceEntry>& entries) {
    const auto found = FindResources(entries, ResourceKey::String(kSettingType),
                                     ResourceKey::String(kInstallerExitCodeSetting));
    if (found.empty()) {
        return std::nullopt;
    }
    if (found.size() > 1) {
        throw MalformedImage(std::string("the \"") + kSettingType + "\" resource " +
                             kInstallerExitCodeSetting + " exists in " +
                             std::to_string(found.size()) + " languages");
    }
    const ByteView bytes = ResourceBytes(image, *found.front());
    return std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
}

std::string DescribeInstallerExitCode(const std::optional<std::string>& recorded) {
    const std::string ignored = "the setup exits with 0 once the installer has run";
    if (!recorded) {
        return std::string("installer exit code: none recorded (") + ignored + ")\n";
    }
    const auto setting = ParseInstallerExitCode(*recorded);
    if (!setting) {
        return "installer exit code: \"" + PrintableText(*recorded) +
               "\", a word the setup does not know (" + ignored + ")\n";
    }
    return std::string("installer exit code: ") + InstallerExitCodeWord(*setting) + " (" +
           (*setting == InstallerExitCode::kRelay
                ? "the setup exits with the installer's own exit code"
                : ignored + ", whatever its exit code") +
           ")\n";
}

}  // namespace LumivanePayload
