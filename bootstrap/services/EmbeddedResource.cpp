#include "services/EmbeddedResource.h"

#include <windows.h>

namespace MinimalDependency::Bootstrap {

EmbeddedResource LoadEmbeddedResource(const wchar_t* name, const wchar_t* type) noexcept {
    const HRSRC resource = FindResourceW(nullptr, name, type);
    if (resource == nullptr) {
        return {};
    }
    const HGLOBAL loaded = LoadResource(nullptr, resource);
    const DWORD size = SizeofResource(nullptr, resource);
    return {static_cast<const unsigned char*>(LockResource(loaded)), size};
}

}  // namespace MinimalDependency::Bootstrap
