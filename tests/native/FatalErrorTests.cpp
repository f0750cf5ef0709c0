// The fatal report's text and its two channels, and the console output beneath them.
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "services/ConsoleOutput.h"
#include "services/FatalError.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::CallCount;
using WindowsStandIn::StandardError;
using WindowsStandIn::StandardOutput;
using WindowsStandIn::standIn;

using ExpectedTexts::Filled;

using FatalErrorTest = NativeTest;

TEST_F(FatalErrorTest, ReportFramesTheMessage) {
    for (const std::wstring& message :
         {std::wstring(L"Something failed."), std::wstring(),
          std::wstring(L"First line '.'\nSecond line - check if HDD is full."),
          std::wstring(L"Pfad C:\\Users\\\u0418\u0432\u0430\u043d\\Temp\\")}) {
        EXPECT_EQ(ComposeFatalReport(message),
                  Filled(ExpectedTexts::kFatalReport,
                         {{L"problem", message}, {L"support", NATIVE_TEST_SUPPORT_EMAIL}}));
    }
    // An empty message leaves two empty lines between the sentences.
    EXPECT_NE(ComposeFatalReport(L"").find(L"is:\n\n\nIf you"), std::wstring::npos);
}

TEST_F(FatalErrorTest, InteractiveReportIsOneMessageBox) {
    ReportFatalError(L"Broken.", g_applicationName, false);
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(L"Broken."));
    EXPECT_EQ(standIn.messageBoxes[0].caption, ExpectedTexts::kFatalReportCaption);
    // One OK button, no icon, the default desktop only.
    EXPECT_EQ(standIn.messageBoxes[0].style, 0x20000u);
    EXPECT_EQ(CallCount(L"MessageBoxW(null)"), 1);
    EXPECT_EQ(StandardOutput().bytes, "");
    EXPECT_EQ(StandardError().bytes, "");
}

TEST_F(FatalErrorTest, CaptionFollowsTheApplicationName) {
    ReportFatalError(L"x", g_applicationName, false);
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    EXPECT_EQ(standIn.messageBoxes[0].caption, ExpectedTexts::kFatalReportCaption);
}

TEST_F(FatalErrorTest, SilentReportIsOneBlockOnStandardError) {
    ReportFatalError(L"Broken.\nTwice.", g_applicationName, true);
    EXPECT_TRUE(standIn.messageBoxes.empty());
    EXPECT_EQ(StandardError().bytes, PipeBytes(ComposeFatalReport(L"Broken.\nTwice.") + L"\n"));
    EXPECT_EQ(CallCount(L"WriteFile(stderr)"), 1);
    EXPECT_EQ(StandardOutput().bytes, "");
}

TEST_F(FatalErrorTest, SilentReportReachesAConsoleWhole) {
    standIn.streams[WindowsStandIn::kStandardError].console = true;
    const std::wstring message = L"C:\\Users\\\u5f20\u4f1f\\AppData\\Local\\Temp\\/x.exe";
    ReportFatalError(message, g_applicationName, true);
    EXPECT_EQ(StandardError().consoleText, ComposeFatalReport(message) + L"\n");
    EXPECT_EQ(StandardError().bytes, "");
}

TEST_F(FatalErrorTest, OtherExceptionsAreDescribed) {
    struct Case {
        const char* name;
        void (*thrower)();
        std::wstring prefix;
    };
    const std::vector<Case> cases = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, ExpectedTexts::kOutOfMemory},
        {"filesystem_error",
         [] {
             throw std::filesystem::filesystem_error(
                 "cannot get current path",
                 std::make_error_code(std::errc::no_such_file_or_directory));
         },
         Filled(ExpectedTexts::kFileSystemFailure, {{L"what", L""}})},
        {"runtime_error", [] { throw std::runtime_error("odd \xc3\xa9 thing"); },
         Filled(ExpectedTexts::kUnexpectedFailure, {{L"what", L"odd ?? thing"}})},
        {"int", [] { throw 42; }, ExpectedTexts::kUnknownFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring text;
        try {
            c.thrower();
        } catch (...) {
            text = DescribeCurrentException();
        }
        EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix);
        if (std::string(c.name) == "filesystem_error") {
            EXPECT_NE(text.find(L"cannot get current path"), std::wstring::npos) << text;
        } else {
            EXPECT_EQ(text, c.prefix);
        }
    }
}

using ConsoleOutputTest = NativeTest;

TEST_F(ConsoleOutputTest, EncodesUtf8) {
    struct Case {
        std::wstring text;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {L"plain ASCII\n", "plain ASCII\n"},
        {L"\u00e9", "\xc3\xa9"},
        {L"\u07ff\u0800", "\xdf\xbf\xe0\xa0\x80"},
        {L"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
        {L"\uffff", "\xef\xbf\xbf"},
        // A surrogate pair as UTF-16 gives it, and the code point as one wide character.
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xf0\x9f\x98\x80"},
        {std::wstring{wchar_t(0x1F600)}, "\xf0\x9f\x98\x80"},
        {std::wstring{wchar_t(0x10FFFF)}, "\xf4\x8f\xbf\xbf"},
        // Unpaired surrogates and values beyond Unicode become U+FFFD.
        {std::wstring{L'a', wchar_t(0xD800)}, "a\xef\xbf\xbd"},
        {std::wstring{wchar_t(0xDC00), L'b'},
         "\xef\xbf\xbd"
         "b"},
        {std::wstring{wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)},
         "\xef\xbf\xbd\xf0\x90\x80\x80"},
        {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\xef\xbf\xbd\xef\xbf\xbd"},
        {std::wstring{wchar_t(0x110000)}, "\xef\xbf\xbd"},
        {std::wstring(1, L'\0') + L"x", std::string(1, '\0') + "x"},
        {L"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeUtf8(c.text), c.utf8);
    }
}

TEST_F(ConsoleOutputTest, ConsoleGetsWideTextPipeGetsUtf8) {
    const std::wstring text =
        L"C:\\Users\\\u0418\u0432\u0430\u043d\\AppData\\Local\\Temp\\ \u4e2d\u6587 \U0001F600\n";
    standIn.streams[WindowsStandIn::kStandardOutput].console = true;
    WriteToStandardOutput(text);
    WriteToStandardError(text);
    EXPECT_EQ(StandardOutput().consoleText, text);
    EXPECT_EQ(StandardOutput().bytes, "");
    EXPECT_EQ(StandardError().bytes, PipeBytes(text));
    EXPECT_EQ(StandardError().consoleText, L"");
}

TEST_F(ConsoleOutputTest, AsciiStaysByteForByteWithCrLfLineEnds) {
    const std::wstring text = L"Plain ASCII, one line...\n";
    WriteToStandardOutput(text);
    EXPECT_EQ(StandardOutput().bytes, "Plain ASCII, one line...\r\n");
}

TEST_F(ConsoleOutputTest, ShortWritesAreContinued) {
    standIn.writeChunk = 3;
    const std::wstring text = L"Visual Studio \u00e9 notice\n";
    WriteToStandardOutput(text);
    EXPECT_EQ(StandardOutput().bytes, PipeBytes(text));
    standIn.streams[WindowsStandIn::kStandardError].console = true;
    WriteToStandardError(text);
    EXPECT_EQ(standIn.streams[WindowsStandIn::kStandardError].consoleText, text);
}

TEST_F(ConsoleOutputTest, MissingHandleDropsTheText) {
    standIn.standardHandles[STD_OUTPUT_HANDLE] = nullptr;
    standIn.standardHandles[STD_ERROR_HANDLE] = INVALID_HANDLE_VALUE;
    WriteToStandardOutput(L"lost");
    WriteToStandardError(L"lost");
    EXPECT_EQ(CallCount(L"WriteFile(null)"), 0);
    EXPECT_TRUE(standIn.calls.empty());
}

}  // namespace
