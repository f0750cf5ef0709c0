#include <string>

#include "install/InstallationDriver.h"
#include "services/ConsoleOutput.h"
#include "services/FatalError.h"
#include "services/WideException.h"
#include "startup/CommandLine.h"
#include "startup/Console.h"
#include "startup/DllSearch.h"
#include "startup/Elevation.h"

namespace MinimalDependency::Bootstrap {

const std::wstring g_applicationName = L"Tesqar Lumivane Installer";
bool g_silentMode = false;

namespace {

int InstallOrRelaunch(const std::wstring& programName, const std::wstring& forwardedArguments) {
    if (g_silentMode) {
        WriteToStandardOutput(L"Installing Tesqar Lumivane in silent mode...\n");
        if (!IsUserAdministrator()) {
            ReportFatalError(L"Silent installation must be run from elevated (admin) console.",
                             g_applicationName, g_silentMode);
            return 1;
        }
    }
    if (IsUserAdministrator()) {
        return RunInstallation(forwardedArguments);
    }
    // The elevated copy must be this very file, whatever name it was started under.
    const std::wstring ownPath = GetOwnExecutablePath();
    return RelaunchElevated(ownPath.empty() ? programName : ownPath, forwardedArguments);
}

}  // namespace
}  // namespace MinimalDependency::Bootstrap

int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
    using namespace MinimalDependency::Bootstrap;
    RestrictDllSearchToSystemDirectory();
    try {
        std::wstring forwardedArguments;
        for (int i = 1; i < argc; ++i) {
            if (IsSilentModeSwitch(argv[i])) {
                g_silentMode = true;
            }
            AppendForwardedArgument(forwardedArguments, argv[i]);
        }
        if (argc > 1) {
            ConnectConsole();
        }
        return InstallOrRelaunch(argc > 0 ? argv[0] : L"", forwardedArguments);
    } catch (const WideException& e) {
        ReportFatalError(e.message, g_applicationName, g_silentMode);
    } catch (...) {
        ReportFatalError(DescribeCurrentException(), g_applicationName, g_silentMode);
    }
    return 1;
}
