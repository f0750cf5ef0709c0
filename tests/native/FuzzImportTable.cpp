// The fuzz target of the import-table reader and of the forwarders' reader, built with clang's
// libFuzzer. Each input is read twice: as an image as it stands, and as changes to a well-formed
// image (TestImages): the first two bytes a length to cut it to when the first is odd, then each
// three bytes an offset (two bytes, modulo the image's size) and the byte to put there. Every read
// is of a buffer of exactly the image's size, so that AddressSanitizer sees any read past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TestImages.h"
#include "install/ImportTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using MinimalDependency::Bootstrap::ReadForwardedLibraries;
    using MinimalDependency::Bootstrap::ReadImportedLibraries;
    {
        const std::vector<unsigned char> image(data, data + size);
        ReadImportedLibraries(image.data(), image.size());
        ReadForwardedLibraries(image.data(), image.size());
    }
    static const std::string good = TestImages::MakeImage(
        {"KERNEL32.dll", "Core.dll", "msvcp140.dll"}, {"vendor-telemetry.dll"});
    std::vector<unsigned char> image(good.begin(), good.end());
    for (std::size_t i = 2; i + 2 < size; i += 3) {
        image[(data[i] | (data[i + 1] << 8)) % image.size()] = data[i + 2];
    }
    if (size >= 2 && (data[0] & 1) != 0) {
        image.resize((data[0] | (data[1] << 8)) % (image.size() + 1));
    }
    const std::vector<unsigned char> exact(image.begin(), image.end());
    ReadImportedLibraries(exact.data(), exact.size());
    ReadForwardedLibraries(exact.data(), exact.size());
    return 0;
}
