#include "commands/ImageSizeLimit.h"

#include <cstdio>

#include "commands/SetupResources.h"
#include "files/ToolError.h"

namespace LumivanePayload {

std::string ImageSizeLimitText() {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(kMaxImageSize));
    return "the " + std::to_string(kMaxImageSize) + " bytes (SizeOfImage " + hex +
           ") that a 32-bit setup can map";
}

void CheckImageSize(const std::filesystem::path& manifest, std::uint64_t payloadBytes,
                    std::optional<std::uint64_t> sizeOfImage) {
    if (payloadBytes <= kMaxImageSize && (!sizeOfImage || *sizeOfImage <= kMaxImageSize)) {
        return;
    }
    throw ToolError(kExitBadInput,
                    manifest.string() + ": the payload's files add up to " +
                        std::to_string(payloadBytes) + " bytes" +
                        (sizeOfImage && payloadBytes <= kMaxImageSize
                             ? " and make an image of " + std::to_string(*sizeOfImage) + " bytes"
                             : std::string()) +
                        ", more than " + ImageSizeLimitText());
}

}  // namespace LumivanePayload
