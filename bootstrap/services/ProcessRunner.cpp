#include "services/ProcessRunner.h"

#include <windows.h>

#include <shellapi.h>

#include <filesystem>

#include "services/FatalError.h"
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

std::wstring CannotStartMessage(const std::wstring& file) {
    return L"Can't execute subprocess '" + file + L"'.";
}

std::uint32_t RunProcess(const std::wstring& file, const std::wstring& parameters,
                         const ProcessOptions& options) {
    CheckCommandLineFits(file, parameters);
    const std::wstring workingDirectory =
        options.directory ? *options.directory : std::filesystem::current_path().wstring();

    SHELLEXECUTEINFOW execution{};
    execution.cbSize = sizeof(execution);
    execution.fMask = SEE_MASK_NOCLOSEPROCESS;
    execution.lpVerb = options.elevate ? L"runas" : nullptr;
    execution.lpFile = file.c_str();
    execution.lpParameters = parameters.c_str();
    execution.lpDirectory = workingDirectory.c_str();
    execution.nShow = options.minimized ? SW_SHOWMINNOACTIVE : SW_SHOW;
    // A file that another process (a virus scanner, above all) holds for a moment right after it
    // was written is tried again for a bounded time. The shell would show its message about the
    // first refusal in a modal box and return only once it was closed, so nothing may ask it to.
    const bool retry = options.attempts == StartAttempts::WhileInUse;
    if (retry) {
        execution.fMask |= SEE_MASK_FLAG_NO_UI;
    }
    RetryBudget budget = MakeRetryBudget(kStartRetryMilliseconds);
    while (!ShellExecuteExW(&execution)) {
        DWORD error = GetLastError();
        if (retry && RetryRefusedStart(file, error, budget)) {
            continue;
        }
        // A refusal that is final: in interactive mode the shell is asked once more, now with
        // its own explanation (blocked by policy, no access, not a program...), so that the user
        // sees why before the fatal report. A declined consent prompt is not asked again, and a
        // silent run never shows a box.
        if (retry && !g_silentMode && error != ERROR_CANCELLED) {
            execution.fMask &= ~static_cast<ULONG>(SEE_MASK_FLAG_NO_UI);
            if (ShellExecuteExW(&execution)) {
                break;
            }
            error = GetLastError();
        }
        throw WideException{CannotStartMessage(file), error};
    }
    const ScopeExit closeProcess([&execution] {
        if (execution.hProcess != nullptr) {
            CloseHandle(execution.hProcess);
        }
    });

    const DWORD waitResult =
        execution.hProcess == nullptr
            ? WAIT_FAILED
            : WaitForSingleObject(execution.hProcess, options.timeout.value_or(INFINITE));
    if (waitResult != WAIT_OBJECT_0) {
        throw WideException{L"Can't run file '" + file + L"'."};
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(execution.hProcess, &exitCode);
    return exitCode;
}

}  // namespace MinimalDependency::Bootstrap
