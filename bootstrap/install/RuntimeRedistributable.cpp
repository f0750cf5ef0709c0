#include "install/RuntimeRedistributable.h"

#include <windows.h>

#include "BuildSettings.h"
#include "install/PayloadExtraction.h"
#include "services/ConsoleOutput.h"
#include "services/ProcessRunner.h"
#include "services/WideException.h"

namespace MinimalDependency::Bootstrap {
namespace {

constexpr std::uint32_t kRedistributableTimeoutMilliseconds = 60000;

void ProbeRuntime() {
    // Loaded from the system directory only, so that a library planted beside the bootstrapper
    // can neither stand in for the runtime nor run inside this elevated process.
    const HMODULE runtime =
        LoadLibraryExW(L"api-ms-win-crt-conio-l1-1-0.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (runtime == nullptr) {
        throw WideException{
            L"Installation of Microsoft Visual C++ redistributables failed, and the Tesqar "
            L"Lumivane installer cannot start.\n\nIf this problem persists, "
            L"visit"
            L" " BOOTSTRAP_RUNTIME_HELP_URL L" for instructions how to install them manually."};
    }
    FreeLibrary(runtime);
}

}  // namespace

void InstallRuntimeRedistributable(const std::wstring& directory) {
    try {
        const std::wstring fileName = LoadEmbeddedFileName(L"IDR_REDISTRIBUTABLES_NAME");
        if (fileName.empty()) {
            throw WideException{};
        }
        RunProcess(directory + L"/" + fileName, L"/install /quiet /norestart", true, true,
                   kRedistributableTimeoutMilliseconds);
    } catch (const WideException&) {
        WriteToStandardOutput(
            L"Visual Studio Redistributable installation failed. This probably just means it is "
            L"already installed.\n");
    }
    ProbeRuntime();
}

}  // namespace MinimalDependency::Bootstrap
