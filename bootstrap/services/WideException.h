#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// The bootstrapper's one exception type. `message` is the complete text to show the user; it is
// built before the throw, thrown by value and caught by constant reference.
struct WideException {
    std::wstring message;
};

}  // namespace MinimalDependency::Bootstrap
