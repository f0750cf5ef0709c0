#include "install/RuntimeRedistributable.h"

#include <windows.h>

#include "install/PayloadExtraction.h"
#include "services/ConsoleOutput.h"
#include "services/ProcessRunner.h"
#include "services/ReleaseTexts.h"
#include "services/SystemFolders.h"
#include "services/WideException.h"

namespace MinimalDependency::Bootstrap {
namespace {

constexpr std::uint32_t kRedistributableTimeoutMilliseconds = 60000;

// The libraries of the x64 C runtime that the installer's programs import and that the
// redistributable installs into the 64-bit system folder.
constexpr const wchar_t* kX64RuntimeLibraries[] = {L"vcruntime140.dll", L"vcruntime140_1.dll"};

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
// loads ships with Windows 10 anyway; the installer is a 64-bit program. Where its runtime is
// missing from the 64-bit system folder, Windows goes on looking for the installer's imports
// along the rest of the search order, which ends in the working directory (the download folder)
// and the user's PATH: a library planted there would run as administrator. So the installer
// starts only when those libraries are there.
void CheckX64Runtime() {
    const std::wstring systemDirectory = GetNativeSystemDirectoryPath();
    for (const wchar_t* library : kX64RuntimeLibraries) {
        const DWORD attributes =
            systemDirectory.empty()
                ? INVALID_FILE_ATTRIBUTES
                : GetFileAttributesW((systemDirectory + L"\\" + library).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw RuntimeFailure();
        }
    }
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
    CheckX64Runtime();
}

}  // namespace MinimalDependency::Bootstrap
