#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace MinimalDependency::Bootstrap {

// The most characters of a command line that Windows passes on to a program, without the
// terminator (32767 with it).
constexpr std::size_t kLongestCommandLine = 32766;

// The length of the command line that starting `file` with `parameters` gives the program: the
// file in double quotes, then, unless `parameters` is empty, one blank and the parameters.
std::size_t CommandLineLength(const std::wstring& file, const std::wstring& parameters);

// Returns when that command line is at most kLongestCommandLine characters long. Windows does not
// always refuse a longer one: it may start the program with the command line cut short.
// Throws WideException "The command-line arguments are too long: ..." otherwise, naming `file`,
// the length and kLongestCommandLine.
void CheckCommandLineFits(const std::wstring& file, const std::wstring& parameters);

// The text of the WideException that RunProcess throws when the shell cannot start `file`:
// "Can't execute subprocess '<file>'.".
std::wstring CannotStartMessage(const std::wstring& file);

// How a start that the shell refuses is handled. WhileInUse: tried again while its file is in use
// (RetryWhileInUse.h), and the shell is asked to show no message about a refusal, since its modal
// box would hold the waiting, and a silent run, until someone closed it; once the refusal is
// final, an interactive run (not g_silentMode) asks the shell one last time with its messages
// shown, so that the user learns why, unless the user declined the consent prompt. Once: a single
// attempt, the shell's own messages shown; for a "runas" start from a limited token, where every
// attempt asks the user for consent again.
enum class StartAttempts { WhileInUse, Once };

// How RunProcess starts a program and waits for it; each member is set by its name:
//     ProcessOptions options;
//     options.elevate = true;
// What is not set is the default: shown normally, without "runas", no time limit, the
// bootstrapper's own working directory, tried again while its file is in use.
struct ProcessOptions {
    // Minimised and not activated (SW_SHOWMINNOACTIVE), else shown normally (SW_SHOW).
    bool minimized = false;
    // Started with the verb "runas".
    bool elevate = false;
    // The longest wait for its end, in milliseconds; empty: without limit.
    std::optional<std::uint32_t> timeout;
    // Its working directory; empty: the bootstrapper's own.
    std::optional<std::wstring> directory;
    StartAttempts attempts = StartAttempts::WhileInUse;
};

// Starts `file` through the shell with the parameter text `parameters` (handed over unchanged),
// as `options` say, and waits for it to end. Returns its exit code, or 1 when that cannot be
// read.
// Throws the WideException of CheckCommandLineFits, before anything is started, for a command line
// that does not fit; WideException CannotStartMessage(file) when the shell cannot start it (after
// the attempts that `options.attempts` allows), with the shell's last error as its `windowsError`
// (ERROR_CANCELLED when the user declined the consent prompt), and WideException "Can't run file
// '<file>'." when the wait ends any other way than the process ending (the process is then left
// running); std::filesystem::filesystem_error when the working directory cannot be read. The
// process handle is closed on every way out.
std::uint32_t RunProcess(const std::wstring& file, const std::wstring& parameters,
                         const ProcessOptions& options);

}  // namespace MinimalDependency::Bootstrap
