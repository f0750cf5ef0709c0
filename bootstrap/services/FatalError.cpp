#include "services/FatalError.h"

#include <windows.h>

#include <exception>
#include <filesystem>
#include <new>

#include "services/ConsoleOutput.h"
#include "services/ReleaseTexts.h"
#include "services/WideException.h"

namespace MinimalDependency::Bootstrap {
namespace {

constexpr wchar_t kIntroduction[] =
    L"A fatal error occurred and the installation cannot continue. The problem is:\n";
// The request to contact support, on both sides of the release's support address.
constexpr wchar_t kSupportRequestStart[] =
    L"\n\nIf you cannot resolve this problem, please contact our support at ";
constexpr wchar_t kSupportRequestEnd[] = L" to get more help.";

// Exception texts of the standard library are narrow and, in practice, ASCII; anything else is
// shown as a question mark rather than guessed at.
std::wstring WidenAscii(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        wide += byte < 0x80 ? static_cast<wchar_t>(byte) : L'?';
    }
    return wide;
}

}  // namespace

std::wstring ComposeFatalReport(const std::wstring& message) {
    std::wstring report = kIntroduction + message + kSupportRequestStart;
    AppendSupportEmailAddress(report);
    report += kSupportRequestEnd;
    return report;
}

void ReportFatalError(const std::wstring& message, const std::wstring& applicationName,
                      bool silent) {
    const std::wstring report = ComposeFatalReport(message);
    if (silent) {
        WriteToStandardError(report + L"\n");
        return;
    }
    const std::wstring caption = applicationName + L" Fatal Error";
    try {
        MessageBoxW(nullptr, report.c_str(), caption.c_str(), MB_OK | MB_DEFAULT_DESKTOP_ONLY);
    } catch (const WideException&) {
        // user32.dll is delay-loaded: when it cannot be bound, the call throws (see
        // startup/DelayLoadFailure.cpp), and a box that cannot be shown is not shown.
    }
}

std::wstring DescribeCurrentException() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return L"There is not enough memory to continue the installation.";
    } catch (const std::filesystem::filesystem_error& error) {
        return L"A file system operation failed: " + WidenAscii(error.what());
    } catch (const std::exception& error) {
        return L"An unexpected error occurred: " + WidenAscii(error.what());
    } catch (...) {
        return L"An unexpected error occurred.";
    }
}

}  // namespace MinimalDependency::Bootstrap
