#pragma once

namespace MinimalDependency::Bootstrap {

// Whether CPUID leaf 1 reports SSE4.1 (bit 19 of ECX). Nothing else is examined.
bool ProcessorSupportsSse41();

}  // namespace MinimalDependency::Bootstrap
