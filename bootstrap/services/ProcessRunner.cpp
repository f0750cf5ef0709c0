#include "services/ProcessRunner.h"

#include <windows.h>

#include <shellapi.h>

#include <filesystem>

#include "services/RetryWhileInUse.h"
#include "services/ScopeExit.h"
#include "services/WideException.h"

namespace MinimalDependency::Bootstrap {

std::size_t CommandLineLength(const std::wstring& file, const std::wstring& parameters) {
    return 1 + file.size() + 1 + (parameters.empty() ? 0 : 1 + parameters.size());
}

void CheckCommandLineFits(const std::wstring& file, const std::wstring& parameters) {
    const std::size_t length = CommandLineLength(file, parameters);
    if (length > kLongestCommandLine) {
        throw WideException{
            L"The command-line arguments are too long: the command line that "
            L"starts '" +
            file + L"' would have " + std::to_wstring(length) +
            L" characters, and Windows passes on at most " + std::to_wstring(kLongestCommandLine) +
            L"."};
    }
}

std::uint32_t RunProcess(const std::wstring& file, const std::wstring& parameters, bool minimized,
                         bool elevate, std::optional<std::uint32_t> timeout,
                         const std::optional<std::wstring>& directory) {
    CheckCommandLineFits(file, parameters);
    const std::wstring workingDirectory =
        directory ? *directory : std::filesystem::current_path().wstring();

    SHELLEXECUTEINFOW execution{};
    execution.cbSize = sizeof(execution);
    execution.fMask = SEE_MASK_NOCLOSEPROCESS;
    execution.lpVerb = elevate ? L"runas" : nullptr;
    execution.lpFile = file.c_str();
    execution.lpParameters = parameters.c_str();
    execution.lpDirectory = workingDirectory.c_str();
    execution.nShow = minimized ? SW_SHOWMINNOACTIVE : SW_SHOW;
    // A file that another process (a virus scanner, above all) holds for a moment right after it
    // was written is tried again for a bounded time; the shell's own message about a refusal is
    // shown by the first attempt only, so that nothing more appears while the start waits.
    RetryBudget budget = MakeRetryBudget(kStartRetryMilliseconds);
    while (!ShellExecuteExW(&execution)) {
        const DWORD error = GetLastError();
        if (!RetryRefusedStart(file, error, budget)) {
            throw WideException{L"Can't execute subprocess '" + file + L"'.", error};
        }
        execution.fMask |= SEE_MASK_FLAG_NO_UI;
    }
    const ScopeExit closeProcess([&execution] {
        if (execution.hProcess != nullptr) {
            CloseHandle(execution.hProcess);
        }
    });

    const DWORD waitResult =
        execution.hProcess == nullptr
            ? WAIT_FAILED
            : WaitForSingleObject(execution.hProcess, timeout.value_or(INFINITE));
    if (waitResult != WAIT_OBJECT_0) {
        throw WideException{L"Can't run file '" + file + L"'."};
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(execution.hProcess, &exitCode);
    return exitCode;
}

}  // namespace MinimalDependency::Bootstrap
