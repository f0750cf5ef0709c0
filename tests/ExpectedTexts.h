// The texts the bootstrapper shows and the limits it keeps, as its users expect them: the one
// table that the tests check the bootstrapper against. The native tests include it; the Wine
// tests read it (tests/e2e/expected_texts.py parses the definitions below, so each stays one
// `constexpr` of adjacent L"..." pieces or of one decimal number). A name in braces ("{path}") is
// the part of a text that the test fills in (Filled() below; expected_texts.filled() there).
// Line feeds are as the bootstrapper composes them; a pipe or a file shows each as CR LF.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ExpectedTexts {

// The silent run.
constexpr wchar_t kSilentLine[] = L"Installing Tesqar Lumivane in silent mode...\n";
constexpr wchar_t kSilentNeedsAdministrator[] =
    L"Silent installation must be run from elevated (admin) console.";

// The frame of every fatal report, and the caption of its box.
constexpr wchar_t kFatalReport[] =
    L"A fatal error occurred and the installation cannot continue. The problem is:\n{problem}"
    L"\n\nIf you cannot resolve this problem, please contact our support at {support} to get "
    L"more help.";
constexpr wchar_t kFatalReportCaption[] = L"Tesqar Lumivane Installer Fatal Error";

// The machine refused.
constexpr wchar_t kThirtyTwoBitRefusal[] =
    L"Attempting to install Tesqar Lumivane on 32-bit operating system. Only 64-bit systems are "
    L"supported.";
constexpr wchar_t kWindowsVersionRefusal[] =
    L"Attempting to install Tesqar Lumivane on unsupported Windows version. Only Windows 8 and "
    L"newer are supported.";
constexpr wchar_t kProcessorRefusal[] =
    L"Attempting to install Tesqar Lumivane on unsupported CPU. CPU supporting at least SSE4.1 is "
    L"required.";

// The payload could not be written.
constexpr wchar_t kUnpackFailure[] =
    L"Cannot unpack installer files into the temporary directory '{path}'.\nThis might be caused "
    L"by not enough disk space, or another Lumivane Renderer installer running - check if HDD is "
    L"full, and if there are no other installers running in the background.";

// The runtime: missing after the redistributable, and the redistributable's own failure.
constexpr wchar_t kRuntimeFailure[] =
    L"Installation of Microsoft Visual C++ redistributables failed, and the Tesqar Lumivane "
    L"installer cannot start.\n\nIf this problem persists, visit {url} for instructions how to "
    L"install them manually.";
constexpr wchar_t kRedistributableNotice[] =
    L"Visual Studio Redistributable installation failed. This probably just means it is already "
    L"installed.\n";

// The installer's imports.
constexpr wchar_t kMissingLibrary[] =
    L"The Tesqar Lumivane installer cannot start, because '{image}' needs the library "
    L"'{library}', which is neither one of the installer's files nor installed in the Windows "
    L"system folder.";
constexpr wchar_t kUnreadableImportTable[] =
    L"The Tesqar Lumivane installer cannot start, because the import table of '{image}' cannot be "
    L"read.";

// A delay-loaded Windows library or function that cannot be bound.
constexpr wchar_t kLibraryNotLoaded[] = L"Cannot load the Windows library '{library}'.";
constexpr wchar_t kFunctionNotFound[] =
    L"Cannot find the function '{function}' in the Windows library '{library}'.";

// The relaunch as administrator.
constexpr wchar_t kElevationRefused[] =
    L"Installer was unable to run as administrator. Try it manually by right-clicking and "
    L"selecting 'Run as administrator'.";
constexpr wchar_t kNetworkDriveRelaunch[] =
    L"Installer was unable to run as administrator: it was started from the network drive "
    L"{drive}, which is not available to administrators. Copy it to a local folder and run it "
    L"from there.";

// Starting a program.
constexpr wchar_t kCannotStart[] = L"Can't execute subprocess '{file}'.";
constexpr wchar_t kCannotRun[] = L"Can't run file '{file}'.";
constexpr wchar_t kCommandLineTooLong[] =
    L"The command-line arguments are too long: the command line that starts '{file}' would have "
    L"{length} characters, and Windows passes on at most {longest}.";

// Failures that are no WideException.
constexpr wchar_t kOutOfMemory[] = L"There is not enough memory to continue the installation.";
constexpr wchar_t kFileSystemFailure[] = L"A file system operation failed: {what}";
constexpr wchar_t kUnexpectedFailure[] = L"An unexpected error occurred: {what}";
constexpr wchar_t kUnknownFailure[] = L"An unexpected error occurred.";

// The limits. How long the redistributable may run.
constexpr unsigned kRedistributableTimeoutMilliseconds = 60000;
// How long a start refused while its file is in use is tried again, and the clean-up's removals.
constexpr unsigned kStartRetryMilliseconds = 30000;
constexpr unsigned kRemovalRetryMilliseconds = 5000;
// The pauses between those attempts: the first, doubled up to the longest.
constexpr unsigned kFirstRetryPause = 20;
constexpr unsigned kLongestRetryPause = 1000;
// The longest path of a payload file (MAX_PATH less its terminator).
constexpr std::size_t kLongestPayloadPath = 259;
// The most characters of a command line that Windows passes on.
constexpr std::size_t kLongestCommandLine = 32766;
// The sweep of leftover run directories: the deepest level it descends to below a leftover, the
// leftovers it takes on in one run, the entries and the milliseconds it spends on each.
constexpr unsigned kSweepDeepestLevel = 32;
constexpr std::size_t kSweepMostLeftovers = 8;
constexpr std::size_t kSweepMostEntries = 1024;
constexpr unsigned kSweepMostMilliseconds = 125;

// `text` with each "{name}" of `parts` replaced by its value. A name not in `text` is a fault of
// the test: the result is then "<unfilled ...>", which no text of the bootstrapper matches.
inline std::wstring Filled(const std::wstring& text,
                           const std::vector<std::pair<std::wstring, std::wstring>>& parts) {
    std::wstring result = text;
    for (const auto& [name, value] : parts) {
        const std::wstring placeholder = L"{" + name + L"}";
        const std::size_t at = result.find(placeholder);
        if (at == std::wstring::npos) {
            return L"<unfilled: no " + placeholder + L" in " + text + L">";
        }
        result.replace(at, placeholder.size(), value);
    }
    return result;
}

}  // namespace ExpectedTexts
