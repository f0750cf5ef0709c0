#include "install/InstallationDriver.h"

#include <cstdint>

#include "install/ExtractedFiles.h"
#include "install/LeftoverRunDirectories.h"
#include "install/PayloadExtraction.h"
#include "install/ReleaseSettings.h"
#include "install/RunDirectory.h"
#include "install/RuntimeRedistributable.h"
#include "install/SystemRequirements.h"
#include "services/FatalError.h"
#include "services/FileHandles.h"
#include "services/MachineTemporaryDirectory.h"
#include "services/ProcessRunner.h"
#include "services/RetryWhileInUse.h"
#include "services/ScopeExit.h"
#include "services/WideException.h"

namespace MinimalDependency::Bootstrap {

int RunInstallation(const std::wstring& forwardedArguments) {
    // 0 once the installer has run, or its own exit code where the release relays it.
    int exitCode = 0;
    // Held for the whole run: leftovers are found, and the run directory is created and removed,
    // below this handle.
    UniqueHandle temporary;
    // One bound for the whole clean-up, files and directory together, however many are held.
    RetryBudget removalBudget = MakeRetryBudget(kRemovalRetryMilliseconds);
    // Declared before the file list so that the directory is removed after the files in it.
    RunDirectory runDirectory;
    const ScopeExit removeRunDirectory([&runDirectory, &temporary, &removalBudget] {
        RemoveRunDirectory(runDirectory, temporary.Get(), removalBudget);
    });
    ExtractedFiles extractedFiles;
    const ScopeExit removeExtractedFiles([&extractedFiles, &runDirectory, &removalBudget] {
        RemoveExtractedFiles(extractedFiles, runDirectory, removalBudget);
    });
    try {
        CheckSystemRequirements();
        // The run is elevated: its files go below a folder of the machine's, which no unelevated
        // process can change, never below the user's own temporary folder.
        MachineTemporaryDirectory machineDirectory = OpenMachineTemporaryDirectory();
        if (!machineDirectory.handle.IsValid()) {
            throw UnpackFailure(machineDirectory.path);
        }
        temporary = std::move(machineDirectory.handle);
        const std::wstring& temporaryDirectory = machineDirectory.path;
        // Everything that can be known to fail is checked before the first byte is written: the
        // paths of the payload and the installer's command line, whose lengths the run
        // directory's name (of fixed length) already decides.
        const std::wstring name = MakeRunDirectoryName(temporaryDirectory);
        CheckPayloadPathsFit(temporaryDirectory + L"/" + name);
        CheckCommandLineFits(temporaryDirectory + L"/" + name + L"/" +
                                 LoadEmbeddedFileName(InstallerRow().nameResource),
                             forwardedArguments);
        RemoveLeftoverRunDirectories(temporary.Get());
        runDirectory = CreateRunDirectory(temporaryDirectory, temporary.Get(), name);
        // The restart's removals run as SYSTEM along the path as it stands then: only below a
        // folder that nobody can rename or replace until then.
        runDirectory.restartRemovalsAllowed =
            machineDirectory.kind == MachineFolderKind::OwnedByWindows;
        // The directory's own path, should the file system resolve it to another, may be longer:
        // the same checks again, while the directory is still empty.
        const std::wstring installer =
            runDirectory.path + L"/" + LoadEmbeddedFileName(InstallerRow().nameResource);
        CheckPayloadPathsFit(runDirectory.path);
        CheckCommandLineFits(installer, forwardedArguments);
        ExtractPayload(runDirectory.path, runDirectory.security.get(), extractedFiles);
        InstallRuntimeRedistributable(runDirectory.path);
        const bool relayExitCode = RelaysInstallerExitCode();
        ProcessOptions installerStart;
        installerStart.elevate = true;
        const std::uint32_t installerExitCode =
            RunProcess(installer, forwardedArguments, installerStart);
        // The process exit code is the same 32 bits, whatever their sign as an int.
        exitCode = relayExitCode ? static_cast<int>(installerExitCode) : 0;
    } catch (const WideException& e) {
        ReportFatalError(e.message, g_applicationName, g_silentMode);
        return 1;
    } catch (...) {
        ReportFatalError(DescribeCurrentException(), g_applicationName, g_silentMode);
        return 1;
    }
    return exitCode;
}

}  // namespace MinimalDependency::Bootstrap
