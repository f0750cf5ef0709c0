#include "install/ReleaseSettings.h"

#include <cstring>

#include "install/PayloadExtraction.h"
#include "resources/PayloadResources.h"

namespace MinimalDependency::Bootstrap {

bool RelaysInstallerExitCode() {
    const EmbeddedResource setting = LoadEmbeddedResource(
        L"" BOOTSTRAP_INSTALLER_EXIT_CODE_SETTING, L"" BOOTSTRAP_SETTING_RESOURCE_TYPE);
    constexpr char kRelay[] = BOOTSTRAP_INSTALLER_EXIT_CODE_RELAY;
    return setting.data != nullptr && setting.size == sizeof(kRelay) - 1 &&
           std::memcmp(setting.data, kRelay, sizeof(kRelay) - 1) == 0;
}

}  // namespace MinimalDependency::Bootstrap
