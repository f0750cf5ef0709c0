// What RunProcess hands to the shell, and every way its wait can end.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "services/ProcessRunner.h"
#include "services/WideException.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using ExpectedTexts::Filled;
using WindowsStandIn::CallCount;
using WindowsStandIn::ProcessScript;
using WindowsStandIn::standIn;

// The options of a start made elevated and otherwise as the defaults are.
ProcessOptions Elevated() {
    ProcessOptions options;
    options.elevate = true;
    return options;
}

using ProcessRunnerTest = NativeTest;

TEST_F(ProcessRunnerTest, HandsTheShellItsFields) {
    struct Case {
        bool minimized;
        bool elevate;
        std::optional<std::uint32_t> timeout;
        int nShow;
        std::optional<std::wstring> verb;
        DWORD waited;
    };
    const std::vector<Case> cases = {
        {true, true, 12345u, SW_SHOWMINNOACTIVE, L"runas", 12345u},
        {false, true, std::nullopt, SW_SHOW, L"runas", INFINITE},
        {false, false, 0u, SW_SHOW, std::nullopt, 0u},
        {true, false, std::nullopt, SW_SHOWMINNOACTIVE, std::nullopt, INFINITE},
    };
    const std::wstring file = L"C:\\Program Files\\Tool\\run me.exe";
    const std::wstring parameters = L"\"a b\" \"\" ";
    for (const Case& c : cases) {
        WindowsStandIn::Reset();
        ProcessOptions options;
        options.minimized = c.minimized;
        options.elevate = c.elevate;
        options.timeout = c.timeout;
        EXPECT_EQ(RunProcess(file, parameters, options), 0u);
        ASSERT_EQ(standIn.executions.size(), 1u);
        const WindowsStandIn::Execution& run = standIn.executions[0];
        EXPECT_EQ(run.cbSize, sizeof(SHELLEXECUTEINFOW));
        EXPECT_EQ(run.fMask, SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI);
        EXPECT_TRUE(run.hwndNull);
        EXPECT_EQ(run.verb, c.verb);
        EXPECT_EQ(run.file, file);
        EXPECT_EQ(run.parameters, parameters);
        EXPECT_EQ(run.directory, std::filesystem::current_path().wstring());
        EXPECT_EQ(run.nShow, c.nShow);
        EXPECT_EQ(run.waitTimeout, std::optional<DWORD>(c.waited));
    }
}

// What Windows passes on: the file in quotes, a blank and the parameters, up to the longest command
// line. A longer command line is refused before anything is started.
TEST_F(ProcessRunnerTest, CommandLineLengthIsCheckedBeforeTheStart) {
    EXPECT_EQ(CommandLineLength(L"a.exe", L""), 7u);
    EXPECT_EQ(CommandLineLength(L"a.exe", L"\"x\" "), 12u);
    const std::wstring file = L"C:\\T\\/LumivaneSetup-0011223344556677/Setup.exe";
    constexpr std::size_t kLongest = ExpectedTexts::kLongestCommandLine;
    for (const std::size_t length : {kLongest - 1, kLongest, kLongest + 1, std::size_t{70000}}) {
        SCOPED_TRACE(length);
        WindowsStandIn::Reset();
        const std::wstring parameters(length - file.size() - 3, L'p');
        ASSERT_EQ(CommandLineLength(file, parameters), length);
        if (length <= kLongest) {
            EXPECT_NO_THROW(RunProcess(file, parameters, Elevated()));
            EXPECT_EQ(standIn.executions.size(), 1u);
            continue;
        }
        try {
            RunProcess(file, parameters, Elevated());
            ADD_FAILURE() << "started";
        } catch (const WideException& e) {
            EXPECT_EQ(e.message, Filled(ExpectedTexts::kCommandLineTooLong,
                                        {{L"file", file},
                                         {L"length", std::to_wstring(length)},
                                         {L"longest", std::to_wstring(kLongest)}}));
        }
        EXPECT_TRUE(standIn.executions.empty());
    }
}

TEST_F(ProcessRunnerTest, EmptyParametersStayEmpty) {
    RunProcess(L"x.exe", L"", ProcessOptions{});
    ASSERT_EQ(standIn.executions.size(), 1u);
    EXPECT_EQ(standIn.executions[0].parameters, L"");
}

TEST_F(ProcessRunnerTest, EveryWayTheWaitEnds) {
    struct Case {
        const char* name;
        ProcessScript script;
        std::optional<std::uint32_t> exitCode;  // else the exception text
        std::wstring message;
        int waits;
        int closes;
    };
    auto script = [](BOOL started, bool handle, DWORD wait, BOOL readable, DWORD code) {
        ProcessScript s;
        s.started = started;
        s.returnsHandle = handle;
        s.waitResult = wait;
        s.exitCodeRead = readable;
        s.exitCode = code;
        return s;
    };
    const std::wstring file = L"C:\\Temp\\/tool.exe";
    const std::wstring cannotRun = Filled(ExpectedTexts::kCannotRun, {{L"file", file}});
    const std::vector<Case> cases = {
        {"ended with 0", script(TRUE, true, WAIT_OBJECT_0, TRUE, 0), 0u, L"", 1, 1},
        {"ended with 3010", script(TRUE, true, WAIT_OBJECT_0, TRUE, 3010), 3010u, L"", 1, 1},
        {"ended with 0xFFFFFFFF", script(TRUE, true, WAIT_OBJECT_0, TRUE, 0xFFFFFFFF), 0xFFFFFFFFu,
         L"", 1, 1},
        {"exit code unreadable", script(TRUE, true, WAIT_OBJECT_0, FALSE, 5), 1u, L"", 1, 1},
        {"time-out", script(TRUE, true, WAIT_TIMEOUT, TRUE, 0), std::nullopt, cannotRun, 1, 1},
        {"wait failed", script(TRUE, true, WAIT_FAILED, TRUE, 0), std::nullopt, cannotRun, 1, 1},
        {"abandoned", script(TRUE, true, 0x80, TRUE, 0), std::nullopt, cannotRun, 1, 1},
        {"no process handle", script(TRUE, false, WAIT_OBJECT_0, TRUE, 0), std::nullopt, cannotRun,
         0, 0},
        {"shell cannot start it", script(FALSE, true, WAIT_OBJECT_0, TRUE, 0), std::nullopt,
         Filled(ExpectedTexts::kCannotStart, {{L"file", file}}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        standIn.processes = {c.script};
        std::optional<std::uint32_t> result;
        std::wstring message;
        try {
            ProcessOptions options = Elevated();
            options.timeout = 1000u;
            result = RunProcess(file, L"", options);
        } catch (const WideException& e) {
            message = e.message;
        }
        EXPECT_EQ(result, c.exitCode);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(CallCount(L"WaitForSingleObject(process, 1000)"), c.waits);
        EXPECT_EQ(CallCount(L"CloseHandle(process)"), c.closes);
        EXPECT_EQ(CallCount(L"GetExitCodeProcess(process)"), c.exitCode ? 1 : 0);
    }
}

TEST_F(ProcessRunnerTest, UnreadableWorkingDirectoryStartsNothing) {
    const RemovedWorkingDirectory removed;
    EXPECT_THROW(RunProcess(L"x.exe", L"", Elevated()), std::filesystem::filesystem_error);
    EXPECT_TRUE(standIn.executions.empty());
}

}  // namespace
