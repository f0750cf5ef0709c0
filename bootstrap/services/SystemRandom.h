#pragma once

#include <windows.h>

namespace MinimalDependency::Bootstrap {

// Fills `buffer` with `size` bytes from the system's preferred random number generator
// (BCryptGenRandom, from bcrypt.dll loaded from the system directory). Returns false, with the
// buffer's content unspecified, when the library, the function or the generator fails.
bool FillWithRandomBytes(unsigned char* buffer, DWORD size);

}  // namespace MinimalDependency::Bootstrap
