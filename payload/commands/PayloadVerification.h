// verify: every rule of the bootstrapper's resource layout, and every payload file byte for byte
// what the payload manifest names. Each difference becomes one line of the report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/InstallerExitCode.h"
#include "commands/PayloadManifest.h"
#include "commands/Progress.h"
#include "commands/ReleaseTexts.h"
#include "image/ResourceDirectory.h"

namespace LumivanePayload {

// What the layout is compared with beyond its fixed rules; an empty value is not compared.
struct LayoutExpectations {
    std::optional<std::string> applicationManifest;  // the RT_MANIFEST content, byte for byte
    std::optional<std::string> productVersion;       // major.minor.build
    std::optional<std::string> companyName;
    std::optional<std::string> legalCopyright;
    std::optional<std::string> fileVersionString;
    std::optional<std::string> productVersionString;
    std::optional<std::uint16_t> iconLanguage;
    std::optional<InstallerExitCode> installerExitCode;  // the word the setting must hold
    ReleaseTexts releaseTexts;                           // those given must be recorded as given
};

// The headers (PE32 for i386, GUI, not large-address-aware, a SizeOfImage a 32-bit process can
// map: kMaxImageSize), the image's layout rules
// (ImageLayoutProblems: sections, alignments, one read-only resource section, SizeOfImage, data
// directories, nothing after the sections but a signature, the checksum) and the resource
// section: the resource types, the sixteen payload resources (language 1033, code
// page 0, names with the row's extension, no two alike, each "FILE" resource's data at a file
// offset that is a multiple of kPayloadDataAlignment), the release setting INSTALLER_EXIT_CODE
// (language 1033, code page 0, "ignore" or "relay"), the release texts SUPPORT_EMAIL and
// RUNTIME_HELP_URL (each, when recorded or expected: language 1033, code page 0, text that
// ReleaseTextProblem accepts; no other "SETTING" resource), the icon group
// of seven images, the version block and the manifest. Returns the problems found; throws ToolError
// (exit code 3) when the resource directory cannot be read at all and when a payload name is not
// printable ASCII (StoredFileName).
std::vector<std::string> VerifyLayout(const PeImage& image,
                                      const std::vector<ResourceEntry>& entries,
                                      const LayoutExpectations& expected);

// Each stored name is the manifest path's last component and each "FILE" resource is byte for
// byte the file, read in pieces. Throws ToolError (exit code 3) naming the file when it cannot
// be read.
std::vector<std::string> VerifyPayloadFiles(const PeImage& image,
                                            const std::vector<ResourceEntry>& entries,
                                            const std::vector<ManifestFile>& files,
                                            Progress& progress);

}  // namespace LumivanePayload
