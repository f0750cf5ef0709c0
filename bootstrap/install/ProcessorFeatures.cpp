#include "install/ProcessorFeatures.h"

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace MinimalDependency::Bootstrap {

std::uint32_t ReadProcessorFeatureFlags() {
#if defined(_MSC_VER)
    int registers[4] = {};
    __cpuidex(registers, 1, 0);
    return static_cast<std::uint32_t>(registers[2]);
#else
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    return ecx;
#endif
}

}  // namespace MinimalDependency::Bootstrap
