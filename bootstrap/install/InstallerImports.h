#pragma once

#include <string>

#include "services/WideException.h"

namespace MinimalDependency::Bootstrap {

// The first library that the installer's programs import and that this machine would have to
// look for where the user can plant one (the working directory, the PATH), or an image whose
// import table cannot be read.
struct MissingImport {
    enum class Kind {
        kNone,        // every import is found
        kRuntime,     // a library of the Visual C++ runtime or of the Universal CRT is missing
        kLibrary,     // another library is missing
        kUnreadable,  // the import table of `image` cannot be read
    };
    Kind kind = Kind::kNone;
    std::wstring library;  // the library as `image` imports it (kRuntime, kLibrary)
    std::wstring image;    // the payload file's stored name
};

// Resolves the static imports of the installer's program and of the libraries beside it,
// and of every payload file they import in turn, as the loader will, reading each import table
// from the embedded payload (its "FILE" resource), never from the unpacked files. An imported
// library is found when it is one of the payload's files (names compared without regard to the
// case of ASCII letters), an API-set name (api-ms-*, ext-ms-*) that the running Windows' schema
// maps (ApiSetQueryApiSetPresence; the loader looks for a name it does not map as for any other
// library), or a file in the 64-bit system folder; on Windows 8 and 8.1 an api-ms-win-crt-* name
// must be such a file (the x64 Universal CRT is files the redistributable installs there).
// The libraries their exports forward to count as imports (ReadForwardedLibraries). Delay
// imports are not required.
// Each payload file is read once. Returns the first import not found, in the order the loader
// meets them, or kNone. Throws nothing of its own; writes nothing.
MissingImport FindMissingInstallerImport();

// The report for a missing library that is not part of the runtime (kLibrary), naming it and
// the image that imports it, or for an import table that cannot be read (kUnreadable).
WideException MissingImportFailure(const MissingImport& missing);

}  // namespace MinimalDependency::Bootstrap
