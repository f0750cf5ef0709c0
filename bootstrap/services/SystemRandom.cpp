#include "services/SystemRandom.h"

#include <bcrypt.h>

#include "services/ScopeExit.h"

namespace MinimalDependency::Bootstrap {

// bcrypt.dll is not one of the libraries Windows always takes from the system directory, so it is
// loaded from there by hand rather than imported: an import would be looked for beside the
// executable first.
bool FillWithRandomBytes(unsigned char* buffer, DWORD size) {
    const HMODULE bcrypt = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (bcrypt == nullptr) {
        return false;
    }
    const ScopeExit releaseBcrypt([bcrypt] { FreeLibrary(bcrypt); });
    const auto generateRandom = reinterpret_cast<decltype(&BCryptGenRandom)>(
        reinterpret_cast<void (*)()>(GetProcAddress(bcrypt, "BCryptGenRandom")));
    return generateRandom != nullptr &&
           BCRYPT_SUCCESS(generateRandom(nullptr, buffer, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace MinimalDependency::Bootstrap
