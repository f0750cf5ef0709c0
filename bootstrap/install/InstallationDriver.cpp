#include "install/InstallationDriver.h"

#include "install/ExtractedFiles.h"
#include "install/PayloadExtraction.h"
#include "install/RunDirectory.h"
#include "install/RuntimeRedistributable.h"
#include "install/SystemRequirements.h"
#include "services/FatalError.h"
#include "services/ProcessRunner.h"
#include "services/ScopeExit.h"
#include "services/TemporaryDirectory.h"
#include "services/WideException.h"

namespace MinimalDependency::Bootstrap {

int RunInstallation(const std::wstring& forwardedArguments) {
    const std::wstring temporaryDirectory = GetTemporaryDirectory();
    // Declared before the file list so that the directory is removed after the files in it.
    std::wstring runDirectory;
    const ScopeExit removeRunDirectory([&runDirectory] { RemoveRunDirectory(runDirectory); });
    ExtractedFiles extractedFiles;
    const ScopeExit removeExtractedFiles(
        [&extractedFiles] { RemoveExtractedFiles(extractedFiles); });
    try {
        CheckSystemRequirements();
        runDirectory = CreateRunDirectory(temporaryDirectory);
        ExtractPayload(runDirectory, extractedFiles);
        InstallRuntimeRedistributable(runDirectory);
        const std::wstring installer =
            runDirectory + L"/" + LoadEmbeddedFileName(L"IDR_INSTALLER_EXE_NAME");
        RunProcess(installer, forwardedArguments, false, true, std::nullopt);
    } catch (const WideException& e) {
        ReportFatalError(e.message, g_applicationName, g_silentMode);
        return 1;
    } catch (...) {
        ReportFatalError(DescribeCurrentException(), g_applicationName, g_silentMode);
        return 1;
    }
    return 0;
}

}  // namespace MinimalDependency::Bootstrap
