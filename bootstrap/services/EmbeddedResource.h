#pragma once

#include <cstdint>

namespace MinimalDependency::Bootstrap {

// A resource of the executable's own image: its first byte inside the mapped image (valid for the
// life of the process, never copied or released) and its size; null and 0 when it is not found.
struct EmbeddedResource {
    const unsigned char* data = nullptr;
    std::uint32_t size = 0;
};

// Finds the resource `name` of the string type `type` in the executable, in whatever language it
// exists. Reports nothing, allocates nothing and throws nothing.
EmbeddedResource LoadEmbeddedResource(const wchar_t* name, const wchar_t* type) noexcept;

}  // namespace MinimalDependency::Bootstrap
