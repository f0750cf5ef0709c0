// The largest image a setup may be (kMaxImageSize): what a 32-bit process that is not
// large-address-aware can map and still run in. pack refuses a payload that would make a larger
// one, and verify reports one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace LumivanePayload {

// "the 1879048192 bytes (SizeOfImage 0x70000000) that a 32-bit setup can map", as the build's
// check of the payload manifest also says it.
std::string ImageSizeLimitText();

// Throws ToolError (exit code 3) naming <manifest>, the payload's <payloadBytes>, the
// <sizeOfImage> they make when known, and the limit, when the payload or the image is larger
// than kMaxImageSize.
void CheckImageSize(const std::filesystem::path& manifest, std::uint64_t payloadBytes,
                    std::optional<std::uint64_t> sizeOfImage);

}  // namespace LumivanePayload
