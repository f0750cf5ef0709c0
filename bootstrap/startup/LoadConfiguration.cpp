// The load configuration of the MinGW-w64 build (MSVC's runtime brings its own, which the
// linker's /DEPENDENTLOADFLAG fills). GNU ld links it but leaves the image's load-configuration
// directory empty; the build points the directory at it after the link
// (cmake/FillImageDirectories.py).
#if defined(__MINGW32__)

#include <windows.h>

#include <cstddef>

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY32 MakeLoadConfiguration() {
    IMAGE_LOAD_CONFIG_DIRECTORY32 configuration{};
    configuration.Size = sizeof(configuration);
    // DependentLoadFlags, which the mingw-w64 headers call Reserved1: from Windows 10 1607 on,
    // the loader takes the libraries that the static imports load in turn from System32 only.
    // They are loaded before wmain runs, too early for its own restriction of the search.
    configuration.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
    return configuration;
}

static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY32) == 0x48,
              "the 32-bit load configuration up to SEHandlerCount");
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, Reserved1) == 0x36,
              "Reserved1 is where Windows reads DependentLoadFlags");

}  // namespace

// The name under which linkers and tools look for the load configuration.
extern "C" const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = MakeLoadConfiguration();

#endif
