// pack: a complete bootstrapper from the payload-free stub and a payload manifest, without a
// compiler or a resource compiler.
#pragma once

#include <filesystem>

namespace LumivanePayload {

// Writes <output>: the stub's headers and sections as they are, followed by one new resource
// section that holds the stub's own resources (all but any "FILE" and "FILENAME") and the
// sixteen payload resources (language 1033, code page 0). The headers name the new section
// (section table, SizeOfImage, SizeOfInitializedData, the resource directory) and the checksum
// is recomputed when the stub has one. Anything after the stub's last section, its Authenticode
// signature included, is left behind and the certificate directory cleared. The payload files
// are streamed into the output in pieces, so memory does not grow with their size.
// The output is written under a temporary name beside <output> and renamed when complete.
// Throws ToolError: exit code 3 for an unreadable or malformed stub, manifest or payload file
// (also one that changes size while it is read), 4 when the output cannot be written.
void PackBootstrapper(const std::filesystem::path& stub, const std::filesystem::path& manifest,
                      const std::filesystem::path& output, bool showProgress);

}  // namespace LumivanePayload
