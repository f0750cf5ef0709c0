#pragma once

namespace MinimalDependency::Bootstrap {

// Returns when the machine can run the product: 64-bit Windows, Windows 8 or newer, a processor
// with SSE4.1, tested in that order. Otherwise throws WideException with the text of the first
// test that fails; nothing has been written to disk at that point.
void CheckSystemRequirements();

}  // namespace MinimalDependency::Bootstrap
