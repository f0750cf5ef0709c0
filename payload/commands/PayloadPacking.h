// pack: a complete bootstrapper from the payload-free stub and a payload manifest, without a
// compiler or a resource compiler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "commands/InstallerExitCode.h"
#include "commands/ReleaseTexts.h"
#include "image/VersionResource.h"

namespace LumivanePayload {

// Writes <output>: the stub's headers and the sections before its resource section byte for
// byte, then one new resource section in the old one's place that holds the stub's own
// resources (all but any "FILE", "FILENAME" and "SETTING" and the version block), a version
// block made from <version> (BuildVersionResource; number 1, language 1033), the icons and the
// icon group in <version>'s icon language, the "SETTING" resource INSTALLER_EXIT_CODE holding
// the word of <installerExitCode> (language 1033, code page 0), the "SETTING" resources
// SUPPORT_EMAIL and RUNTIME_HELP_URL holding each text of <releaseTexts> that is given (the same
// language and code page, UTF-8 without a terminator), and the sixteen payload
// resources (language 1033, code page 0;
// each "FILE" resource's data at a file offset that is a multiple of kPayloadDataAlignment),
// read-only initialised data, then the sections that followed the old one
// (the base relocations) moved to follow the new one. The headers match (section table,
// SizeOfImage, SizeOfInitializedData, the resource and base relocation directories, the
// checksum), so the output keeps ImageLayoutProblems' rules. Anything after the stub's last
// section, its Authenticode signature included, is left behind and the certificate directory
// cleared. The payload files are streamed into the output in pieces, so memory does not grow
// with their size; the same inputs give the same bytes. The COFF header's time stamp is
// <timeStamp> (seconds since 1970) when given, else the stub's.
// The output is written under a temporary name of its own beside <output> (OutputFile) and
// renamed when complete; on any failure the temporary file is removed and <output> stays as it
// was. Throws ToolError: exit code 2 for a text of <releaseTexts> that ReleaseTextProblem
// refuses, before anything is read; 3 for an unreadable or malformed stub, manifest or payload
// file (also one that changes size while it is read), or a stub whose layout pack cannot
// rewrite (ReplaceableResourceSection); 4 when the output cannot be written.
void PackBootstrapper(const std::filesystem::path& stub, const std::filesystem::path& manifest,
                      const std::filesystem::path& output, bool showProgress,
                      const VersionSettings& version = VersionSettings{},
                      InstallerExitCode installerExitCode = InstallerExitCode::kIgnore,
                      const ReleaseTexts& releaseTexts = ReleaseTexts{},
                      std::optional<std::uint32_t> timeStamp = std::nullopt);

}  // namespace LumivanePayload
