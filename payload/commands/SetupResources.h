// The setup's resources as the payload tool packs and reads them: its payload rows, in the order
// the bootstrapper unpacks them, and the release settings' resource names, from the one list of
// them (bootstrap/resources/PayloadResources.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "PayloadResources.h"

namespace LumivanePayload {

struct SetupPayloadRow {
    const char* dataResource;  // the "FILE" resource with the file's bytes
    const char* nameResource;  // the "FILENAME" resource with its name
    const char* extension;     // what the name must end in, compared without regard to case
};

#define LUMIVANE_PAYLOAD_ROW(data, name, extension) SetupPayloadRow{#data, #name, extension},
inline constexpr std::array kSetupPayloadRows{BOOTSTRAP_PAYLOAD_ROWS(LUMIVANE_PAYLOAD_ROW)};
#undef LUMIVANE_PAYLOAD_ROW

#define LUMIVANE_PAYLOAD_ROW_NAME(row) LUMIVANE_PAYLOAD_ROW_NAME_OF(row)
#define LUMIVANE_PAYLOAD_ROW_NAME_OF(row) #row
// The rows with a role of their own: the installer's main program, started on 64-bit Windows (an
// x64 image), and the runtime redistributable.
inline constexpr const char* kInstallerRow = LUMIVANE_PAYLOAD_ROW_NAME(BOOTSTRAP_INSTALLER_ROW);
inline constexpr const char* kRedistributableRow =
    LUMIVANE_PAYLOAD_ROW_NAME(BOOTSTRAP_REDISTRIBUTABLE_ROW);
#undef LUMIVANE_PAYLOAD_ROW_NAME_OF
#undef LUMIVANE_PAYLOAD_ROW_NAME

inline constexpr const char* kDataType = BOOTSTRAP_DATA_RESOURCE_TYPE;
inline constexpr const char* kNameType = BOOTSTRAP_NAME_RESOURCE_TYPE;
// The release's settings that pack records (commands/InstallerExitCode.h).
inline constexpr const char* kSettingType = BOOTSTRAP_SETTING_RESOURCE_TYPE;
inline constexpr const char* kInstallerExitCodeSetting = BOOTSTRAP_INSTALLER_EXIT_CODE_SETTING;
inline constexpr const char* kInstallerExitCodeIgnore = BOOTSTRAP_INSTALLER_EXIT_CODE_IGNORE;
inline constexpr const char* kInstallerExitCodeRelay = BOOTSTRAP_INSTALLER_EXIT_CODE_RELAY;
// (commands/ReleaseTexts.h)
inline constexpr const char* kSupportEmailSetting = BOOTSTRAP_SUPPORT_EMAIL_SETTING;
inline constexpr const char* kRuntimeHelpUrlSetting = BOOTSTRAP_RUNTIME_HELP_URL_SETTING;
inline constexpr std::size_t kReleaseTextMaxBytes = BOOTSTRAP_RELEASE_TEXT_MAX_BYTES;
inline constexpr unsigned kPayloadLanguage = 1033;
// Where the data of every "FILE" resource begin in the image: at a file offset that is a
// multiple of a page, so that writing a file out of the mapped image starts at the start of a
// page (a copy from a page's end is slower, and its speed would depend on the files before).
inline constexpr unsigned kPayloadDataAlignment = 4096;
// The largest SizeOfImage of a setup: what a 32-bit process can map, with room to run.
inline constexpr std::uint32_t kMaxImageSize = BOOTSTRAP_MAX_IMAGE_SIZE;

}  // namespace LumivanePayload
