#include "install/ProcessorFeatures.h"

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace MinimalDependency::Bootstrap {

bool ProcessorSupportsSse41() {
    constexpr unsigned kSse41 = 1u << 19;
#if defined(_MSC_VER)
    int registers[4] = {};
    __cpuidex(registers, 1, 0);
    const auto ecx = static_cast<unsigned>(registers[2]);
#else
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
#endif
    return (ecx & kSse41) != 0;
}

}  // namespace MinimalDependency::Bootstrap
