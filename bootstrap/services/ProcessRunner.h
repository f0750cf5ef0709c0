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
// Throws WideException "The command-line arguments are too long: the command line that starts
// '<file>' would have <n> characters, and Windows passes on at most 32766." otherwise.
void CheckCommandLineFits(const std::wstring& file, const std::wstring& parameters);

// How a start that the shell refuses is handled. WhileInUse: tried again while its file is in use
// (RetryWhileInUse.h), and the shell is asked to show no message about a refusal, since its modal
// box would hold the waiting, and a silent run, until someone closed it; once the refusal is
// final, an interactive run (not g_silentMode) asks the shell one last time with its messages
// shown, so that the user learns why, unless the user declined the consent prompt. Once: a single
// attempt, the shell's own messages shown; for a "runas" start from a limited token, where every
// attempt asks the user for consent again.
enum class StartAttempts { WhileInUse, Once };

// Starts `file` through the shell with the parameter text `parameters` (handed over unchanged),
// in the bootstrapper's own working directory, with the verb "runas" when `elevate`, minimised
// and not activated when `minimized` (else shown normally), and waits for it to end: at most
// `timeout` milliseconds, or without limit when `timeout` is empty. Returns its exit code, or 1
// when that cannot be read.
// Throws the WideException of CheckCommandLineFits, before anything is started, for a command line
// that does not fit; WideException "Can't execute subprocess '<file>'." when the shell cannot start
// it (after the attempts that `attempts` allows), with the shell's last error as its
// `windowsError` (ERROR_CANCELLED when the user declined the consent prompt), and
// WideException "Can't run file '<file>'." when the wait ends any other way than the process
// ending (the process is then left running); std::filesystem::filesystem_error when the working
// directory cannot be read. The process handle is closed on every way out.
// A `directory` given is the started program's working directory in place of the bootstrapper's.
std::uint32_t RunProcess(const std::wstring& file, const std::wstring& parameters, bool minimized,
                         bool elevate, std::optional<std::uint32_t> timeout,
                         const std::optional<std::wstring>& directory = std::nullopt,
                         StartAttempts attempts = StartAttempts::WhileInUse);

}  // namespace MinimalDependency::Bootstrap
