#pragma once

#include <cstdint>

namespace MinimalDependency::Bootstrap {

// ECX of CPUID leaf 1 (sub-leaf 0): the processor's feature flags.
std::uint32_t ReadProcessorFeatureFlags();

// Whether the feature flags of CPUID leaf 1 report SSE4.1: bit 19 of ECX, and nothing else.
constexpr bool HasSse41(std::uint32_t leaf1Ecx) {
    return (leaf1Ecx & (std::uint32_t{1} << 19)) != 0;
}

// Whether this processor has SSE4.1.
inline bool ProcessorSupportsSse41() {
    return HasSse41(ReadProcessorFeatureFlags());
}

}  // namespace MinimalDependency::Bootstrap
