#pragma once

#include <cstdint>
#include <string>

namespace MinimalDependency::Bootstrap {

// The bootstrapper's one exception type. `message` is the complete text to show the user; it is
// built before the throw, thrown by value and caught by constant reference. `windowsError` is the
// Windows error code behind it where the thrower knows one and a caller must tell causes apart
// (the relaunch tells a declined consent prompt from a refused start), else 0; it is never shown.
struct WideException {
    std::wstring message;
    std::uint32_t windowsError = 0;
};

}  // namespace MinimalDependency::Bootstrap
