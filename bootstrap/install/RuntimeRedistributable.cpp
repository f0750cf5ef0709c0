#include "install/RuntimeRedistributable.h"

#include <windows.h>

#include "install/InstallerImports.h"
#include "install/PayloadExtraction.h"
#include "services/ConsoleOutput.h"
#include "services/ProcessRunner.h"
#include "services/ReleaseTexts.h"
#include "services/WideException.h"

namespace MinimalDependency::Bootstrap {
namespace {

WideException RuntimeFailure() {
    WideException failure{
        L"Installation of Microsoft Visual C++ redistributables failed, and the Tesqar "
        L"Lumivane installer cannot start.\n\nIf this problem persists, visit "};
    AppendRuntimeHelpPageAddress(failure.message);
    failure.message += L" for instructions how to install them manually.";
    return failure;
}

void ProbeRuntime() {
    // Loaded from the system directory only, so that a library planted beside the bootstrapper
    // can neither stand in for the runtime nor run inside this elevated process.
    const HMODULE runtime =
        LoadLibraryExW(L"api-ms-win-crt-conio-l1-1-0.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (runtime == nullptr) {
        throw RuntimeFailure();
    }
    FreeLibrary(runtime);
}

// The probe above looks in this 32-bit process's own system folder, and the Universal CRT it
// loads ships with Windows 10 anyway; the installer is a 64-bit program. Every library its
// programs import that is neither beside them nor in the 64-bit system folder, Windows goes on
// looking for along the rest of the search order, which ends in the working directory (the
// download folder) and the user's PATH: a library planted there would run as administrator. So
// the installer starts only when every one of them is found.
void CheckInstallerImports() {
    const MissingImport missing = FindMissingInstallerImport();
    if (missing.kind == MissingImport::Kind::kRuntime) {
        throw RuntimeFailure();
    }
    if (missing.kind != MissingImport::Kind::kNone) {
        throw MissingImportFailure(missing);
    }
}

}  // namespace

void InstallRuntimeRedistributable(const std::wstring& directory) {
    try {
        const std::wstring fileName = LoadEmbeddedFileName(RedistributableRow().nameResource);
        if (fileName.empty()) {
            throw WideException{};
        }
        ProcessOptions options;
        options.minimized = true;
        options.elevate = true;
        options.timeout = kRedistributableTimeoutMilliseconds;
        RunProcess(directory + L"/" + fileName, L"/install /quiet /norestart", options);
    } catch (const WideException&) {
        WriteToStandardOutput(
            L"Visual Studio Redistributable installation failed. This probably just means it is "
            L"already installed.\n");
    }
    ProbeRuntime();
    CheckInstallerImports();
}

}  // namespace MinimalDependency::Bootstrap
