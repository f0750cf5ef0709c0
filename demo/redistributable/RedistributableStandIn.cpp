// Stands in for the Visual C++ redistributable in the demo payload: a 32-bit GUI program that
// shows nothing, accepts the redistributable's switches and exits. Tests steer it and read what
// it was started with through environment variables.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Environment.h"
#include "Paths.h"
#include "Text.h"

namespace LumivaneDemo {
namespace {

// The switches of the real redistributable that take no value, compared case-insensitively.
const wchar_t* const kKnownSwitches[] = {L"/install", L"/repair",  L"/uninstall",
                                         L"/quiet",   L"/passive", L"/norestart"};

bool IsKnownSwitch(const std::wstring& argument) {
    for (const wchar_t* known : kKnownSwitches) {
        if (CompareStringOrdinal(argument.c_str(), -1, known, -1, TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

std::uint32_t Run(int argc, wchar_t** argv) {
    std::vector<std::wstring> arguments;
    std::vector<std::wstring> unknown;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
        if (i > 0 && !IsKnownSwitch(arguments.back())) {
            unknown.push_back(arguments.back());
        }
    }

    std::uint32_t exitCode = 0;
    if (!unknown.empty()) {
        exitCode = 1;
    } else if (const std::optional<std::wstring> text =
                   ReadEnvironmentVariable(L"LUMIVANE_DEMO_REDIST_EXIT_CODE")) {
        exitCode = ParseUnsigned32(*text).value_or(0);
    }

    // One line per run, appended before the wait, so that a run that outlives its caller's
    // time limit is counted too.
    const std::optional<std::wstring> reportPath =
        ReadEnvironmentVariable(L"LUMIVANE_DEMO_REDIST_REPORT");
    if (reportPath && !reportPath->empty()) {
        std::string line = "{\"commandLine\": " + JsonString(GetCommandLineW());
        line += ", \"argv\": " + JsonStringList(arguments);
        line += ", \"workingDirectory\": " + JsonString(GetWorkingDirectory());
        line += ", \"modulePath\": " + JsonString(GetModulePath(nullptr));
        line += ", \"processId\": " + std::to_string(GetCurrentProcessId());
        line += ", \"unknownArguments\": " + JsonStringList(unknown);
        line += ", \"exitCode\": " + std::to_string(exitCode) + "}\n";
        AppendToFile(*reportPath, line);
    }

    if (const std::optional<std::wstring> wait =
            ReadEnvironmentVariable(L"LUMIVANE_DEMO_REDIST_WAIT_MS")) {
        if (const std::optional<std::uint32_t> milliseconds = ParseUnsigned32(*wait)) {
            Sleep(*milliseconds);
        }
    }
    return exitCode;
}

}  // namespace
}  // namespace LumivaneDemo

int wmain(int argc, wchar_t** argv) {
    // The exit code is a full 32-bit value; the runtime hands the int on to ExitProcess.
    return static_cast<int>(LumivaneDemo::Run(argc, argv));
}
