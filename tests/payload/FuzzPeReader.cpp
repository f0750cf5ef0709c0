// libFuzzer target: the PE reader, the resource directory walk, verify's layout rules and its
// reading of the signature, list's reading of the stored files, pack's checks of a stub (base
// relocations included) and its layout of the resources found and of the image, on an in-memory
// image.
#include <cstddef>
#include <cstdint>

#include "commands/PayloadListing.h"
#include "commands/PayloadVerification.h"
#include "commands/SignatureReport.h"
#include "image/PackedImageLayout.h"
#include "image/ResourceSectionLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace LumivanePayload;
    try {
        const PeImage image = ReadPeImage(ByteView{data, size});
        ReadSignature(image);
        const std::vector<ResourceEntry> entries = ReadResourceDirectory(image);
        VerifyLayout(image, entries, LayoutExpectations{});
        std::vector<PlacedResource> placed;
        for (const ResourceEntry& entry : entries) {
            PlacedResource resource;
            resource.type = entry.type;
            resource.name = entry.name;
            resource.language = entry.language;
            resource.size = entry.size;
            placed.push_back(resource);
        }
        try {
            LayOutResourceSection(placed, 0x1000);
        } catch (const ToolError&) {
        }
        try {
            const std::size_t resourceIndex = ReplaceableResourceSection(image);
            LayOutPackedImage(image, resourceIndex, static_cast<std::uint32_t>(size));
        } catch (const ToolError&) {
        }
        Progress progress("fuzz", 0, false);
        ListPayload(ReadStoredFiles(image, entries), progress);
    } catch (const ToolError&) {
    }
    return 0;
}
