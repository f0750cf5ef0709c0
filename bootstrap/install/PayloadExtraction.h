#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "install/ExtractedFiles.h"
#include "resources/PayloadResources.h"
#include "services/EmbeddedResource.h"
#include "services/WideException.h"

namespace MinimalDependency::Bootstrap {

// One embedded file: the "FILE" resource with its bytes, the "FILENAME" resource with its name,
// and the extension that name ends in (".exe", ".dll", ".zip").
struct PayloadRow {
    const wchar_t* dataResource;
    const wchar_t* nameResource;
    const wchar_t* extension;
};

// How many files the payload has: the rows of resources/PayloadResources.h.
#define BOOTSTRAP_COUNT_PAYLOAD_ROW(dataName, nameName, extension) +1
inline constexpr std::size_t kPayloadRowCount =
    0 BOOTSTRAP_PAYLOAD_ROWS(BOOTSTRAP_COUNT_PAYLOAD_ROW);
#undef BOOTSTRAP_COUNT_PAYLOAD_ROW

// The embedded files in the order in which they are unpacked: the installer's program first, the
// runtime redistributable last.
extern const std::array<PayloadRow, kPayloadRowCount> PayloadTable;

// The row of the installer's main program, and that of the runtime redistributable.
const PayloadRow& InstallerRow();
const PayloadRow& RedistributableRow();

// The file name stored in the "FILENAME" resource `name`: its bytes read as UTF-16LE, size / 2
// code units (an odd last byte is ignored). The empty string when the resource is not found.
std::wstring LoadEmbeddedFileName(const std::wstring& name);

// The unpack failure for `path`, a payload file or the run's directory.
WideException UnpackFailure(const std::wstring& path);

// Returns when `directory` + "/" + the longest stored file name is shorter than MAX_PATH with its
// terminator, the longest path with which the installer and its libraries can be started.
// Throws UnpackFailure naming that longest path otherwise. Writes nothing.
void CheckPayloadPathsFit(const std::wstring& directory);

// Writes the embedded files into `directory`, each as `directory` + "/" + its stored name,
// straight from the mapped image with one write each, creating every file anew (an existing name
// is a failure, so nothing planted there is written to or through) with the security descriptor
// `security` given in the create call (the run directory's own: its owner, access list and
// label), so that nothing about a file's security is left to the token's defaults. Appends each
// path to `extractedFiles` as soon as its file has been created, so that only files of the run's
// own are ever listed. Throws UnpackFailure for the first file that cannot be written (its name
// resource missing or empty, its data unreadable, the create, the write or the close failing) and
// writes none after it; every path appended so far stays listed. A row whose name is missing is not
// listed.
void ExtractPayload(const std::wstring& directory, PSECURITY_DESCRIPTOR security,
                    ExtractedFiles& extractedFiles);

}  // namespace MinimalDependency::Bootstrap
