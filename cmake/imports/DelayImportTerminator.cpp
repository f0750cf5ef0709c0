// The zero descriptor that ends the delay-import table of the MinGW-w64 link. Each delay-import
// library made by dlltool contributes one 32-byte descriptor to ".text$2" and none adds the
// terminator; GNU ld sorts ".text$*" input sections by name, so this one follows them.
// cmake/FillImageDirectories.py checks that it does before it points the delay-import directory
// at the table.
#include <cstdint>

struct DelayImportDescriptor {
    std::uint32_t fields[8];
};

// Aligned as the descriptors are, so that no padding comes between them and this one.
extern "C" __attribute__((section(".text$3"), used, aligned(4)))
const DelayImportDescriptor delayImportTableEnd = {};
