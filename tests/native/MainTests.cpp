// The entry point: what it does first, how it reads its arguments, and how it decides between
// installing, relaunching and reporting. Also the DLL search and the console it connects.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "services/ConsoleOutput.h"
#include "startup/Console.h"
#include "startup/DllSearch.h"

int wmain(int argc, wchar_t* argv[], wchar_t* envp[]);

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::CallCount;
using WindowsStandIn::CallIndex;
using WindowsStandIn::ProcessScript;
using WindowsStandIn::StandardError;
using WindowsStandIn::StandardOutput;
using WindowsStandIn::standIn;

using ExpectedTexts::Filled;

const std::wstring kSilentLine = ExpectedTexts::kSilentLine;
const std::wstring kSilentNeedsAdministrator = ExpectedTexts::kSilentNeedsAdministrator;
const std::wstring kMembership = L"CheckTokenMembership(null, administrators sid)";
const std::wstring kModulePath = L"C:\\Downloads\\TesqarLumivaneSetup.exe";

// Calls wmain with argv[0] "setup" and `arguments`.
int RunMain(const std::vector<std::wstring>& arguments, const std::wstring& program = L"setup") {
    std::vector<std::wstring> storage = {program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<wchar_t*> argv;
    for (std::wstring& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    wchar_t* envp[] = {nullptr};
    return wmain(static_cast<int>(storage.size()), argv.data(), envp);
}

class MainTest : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        PlantMachine();
        InstallPayload();
    }

    // The parameters the installer, or the elevated copy, was started with.
    static std::wstring LastParameters() {
        return standIn.executions.empty() ? L"<none>" : standIn.executions.back().parameters;
    }
};

TEST_F(MainTest, DllSearchIsRestrictedFirst) {
    standIn.administrator = false;
    standIn.elevationType = TokenElevationTypeLimited;
    RunMain({L"--acceptEulaAndAutoInstall"});
    ASSERT_GE(standIn.calls.size(), 4u);
    EXPECT_EQ(
        std::vector<std::wstring>(standIn.calls.begin(), standIn.calls.begin() + 4),
        (std::vector<std::wstring>{L"GetModuleHandleW(kernel32.dll)",
                                   L"GetProcAddress(kernel32, SetDefaultDllDirectories)",
                                   L"SetDefaultDllDirectories(0x800)", L"SetDllDirectoryW(\"\")"}));
}

TEST_F(MainTest, DllSearchWithoutSetDefaultDllDirectories) {
    standIn.hasSetDefaultDllDirectories = false;
    RestrictDllSearchToSystemDirectory();
    EXPECT_EQ(standIn.calls,
              (std::vector<std::wstring>{L"GetModuleHandleW(kernel32.dll)",
                                         L"GetProcAddress(kernel32, SetDefaultDllDirectories)",
                                         L"SetDllDirectoryW(\"\")"}));
}

TEST_F(MainTest, NoArgumentsNoConsoleInteractive) {
    EXPECT_EQ(RunMain({}), 0);
    EXPECT_FALSE(g_silentMode);
    EXPECT_EQ(CallCount(L"AttachConsole(0xffffffff)"), 0);
    EXPECT_EQ(CallCount(L"AllocConsole()"), 0);
    EXPECT_EQ(CallCount(kMembership), 1);
    EXPECT_EQ(LastParameters(), L"");
    EXPECT_EQ(StandardOutput().bytes, "");
}

TEST_F(MainTest, AnyArgumentAsksForAConsole) {
    EXPECT_EQ(RunMain({L"x"}), 0);
    EXPECT_EQ(CallCount(L"AttachConsole(0xffffffff)"), 1);
    EXPECT_LT(CallIndex(L"AttachConsole(0xffffffff)"), CallIndex(L"AllocConsole()"));
    // Neither gave one: the handles stay as they were.
    EXPECT_EQ(CallCount(L"CreateFileW(CONOUT$, 0xc0000000, 0x3, null, 0x3, 0x0)"), 0);
    EXPECT_EQ(CallCount(L"SetStdHandle(output, console)"), 0);
}

TEST_F(MainTest, SwitchAndItsNearMisses) {
    struct Case {
        std::wstring argument;
        bool silent;
    };
    const std::vector<Case> cases = {
        {L"--acceptEulaAndAutoInstall", true},      {L"--AcceptEulaAndAutoInstall", false},
        {L"-acceptEulaAndAutoInstall", false},      {L"/acceptEulaAndAutoInstall", false},
        {L"--acceptEulaAndAutoInstall=yes", false}, {L"--acceptEula", false},
        {L"acceptEulaAndAutoInstall", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        SetUp();
        EXPECT_EQ(RunMain({c.argument}), 0);
        EXPECT_EQ(g_silentMode, c.silent);
        EXPECT_EQ(StandardOutput().bytes, c.silent ? PipeBytes(kSilentLine) : "");
        EXPECT_EQ(CallCount(kMembership), c.silent ? 2 : 1);
        // Forwarded like any other argument.
        EXPECT_EQ(LastParameters(), L"\"" + c.argument + L"\" ");
    }
}

TEST_F(MainTest, SwitchTwiceOrBehindOtherArguments) {
    EXPECT_EQ(RunMain({L"--acceptEulaAndAutoInstall", L"--acceptEulaAndAutoInstall"}), 0);
    EXPECT_TRUE(g_silentMode);
    EXPECT_EQ(LastParameters(), L"\"--acceptEulaAndAutoInstall\" \"--acceptEulaAndAutoInstall\" ");

    SetUp();
    g_silentMode = false;
    EXPECT_EQ(RunMain({L"first", L"C:\\dir\\", L"--acceptEulaAndAutoInstall", L"say \"x\""}), 0);
    EXPECT_TRUE(g_silentMode);
    EXPECT_EQ(LastParameters(),
              L"\"first\" \"C:\\dir\\\\\" \"--acceptEulaAndAutoInstall\" \"say \\\"x\\\"\" ");
}

TEST_F(MainTest, SilentWithoutAdministratorReportsOnTheConsole) {
    standIn.administrator = false;
    standIn.elevationType = TokenElevationTypeLimited;
    EXPECT_EQ(RunMain({L"--acceptEulaAndAutoInstall"}), 1);
    EXPECT_EQ(StandardOutput().bytes, PipeBytes(kSilentLine));
    EXPECT_EQ(StandardError().bytes,
              PipeBytes(ComposeFatalReport(kSilentNeedsAdministrator) + L"\n"));
    EXPECT_LT(CallIndex(L"WriteFile(stdout)"), CallIndex(L"WriteFile(stderr)"));
    EXPECT_EQ(CallCount(kMembership), 1);
    EXPECT_EQ(CallCount(L"OpenProcessToken(current, 0x8)"), 0);
    EXPECT_TRUE(standIn.executions.empty());
    EXPECT_TRUE(standIn.messageBoxes.empty());
}

TEST_F(MainTest, SilentAdministratorIsCheckedTwice) {
    EXPECT_EQ(RunMain({L"--acceptEulaAndAutoInstall"}), 0);
    EXPECT_EQ(CallCount(kMembership), 2);
    EXPECT_LT(CallIndex(L"WriteFile(stdout)"), CallIndex(kMembership));
    EXPECT_EQ(standIn.executions.size(), 2u);
}

TEST_F(MainTest, AdministratorRunsTheInstallation) {
    standIn.processes = {ProcessScript{}, ProcessScript{}};
    standIn.processes[1].exitCode = 5;
    EXPECT_EQ(RunMain({}), 0);
    // For the machine folder (is this SYSTEM?) and the run directory (its label) only.
    EXPECT_EQ(CallCount(L"OpenProcessToken(current, 0x8)"), 2);
    EXPECT_EQ(CallCount(L"GetTokenInformation(token, TokenElevationType, 4)"), 0);
    ASSERT_EQ(standIn.executions.size(), 2u);
}

TEST_F(MainTest, NonAdministratorRelaunchesItsOwnFile) {
    standIn.administrator = false;
    standIn.elevationType = TokenElevationTypeLimited;
    EXPECT_EQ(RunMain({L"a b"}, L"setup"), 0);
    ASSERT_EQ(standIn.executions.size(), 1u);
    EXPECT_EQ(standIn.executions[0].file, kModulePath);
    EXPECT_EQ(standIn.executions[0].parameters, L"\"a b\" ");
    EXPECT_EQ(standIn.executions[0].verb, std::optional<std::wstring>(L"runas"));

    // Only when the module's path cannot be read is argv[0] taken.
    SetUp();
    standIn.administrator = false;
    standIn.elevationType = TokenElevationTypeLimited;
    standIn.moduleFileName.reset();
    EXPECT_EQ(RunMain({}, L"..\\rel\\setup"), 0);
    ASSERT_EQ(standIn.executions.size(), 1u);
    EXPECT_EQ(standIn.executions[0].file, L"..\\rel\\setup");
}

TEST_F(MainTest, RelaunchThatWouldCutTheArgumentsIsRefused) {
    // Fits when this file's path in quotes, a blank and the arguments make the longest command
    // line.
    const std::wstring fits(ExpectedTexts::kLongestCommandLine - kModulePath.size() - 3 - 3,
                            L'a');  // each argument: "x" + blank
    for (const std::wstring& argument : {fits, fits + L"a"}) {
        SetUp();
        standIn.administrator = false;
        standIn.elevationType = TokenElevationTypeLimited;
        const int result = RunMain({argument});
        if (argument == fits) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(standIn.executions.size(), 1u);
            continue;
        }
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(standIn.executions.empty());
        ASSERT_EQ(standIn.messageBoxes.size(), 1u);
        EXPECT_EQ(standIn.messageBoxes[0].text,
                  ComposeFatalReport(
                      Filled(ExpectedTexts::kCommandLineTooLong,
                             {{L"file", kModulePath},
                              {L"length", std::to_wstring(ExpectedTexts::kLongestCommandLine + 1)},
                              {L"longest", std::to_wstring(ExpectedTexts::kLongestCommandLine)}})));
    }
}

TEST_F(MainTest, ElevatedCopysExitCodeIsTheProcesss) {
    for (const DWORD code : {0u, 1u, 3010u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        SetUp();
        standIn.administrator = false;
        standIn.elevationType = TokenElevationTypeLimited;
        standIn.processes = {ProcessScript{}};
        standIn.processes[0].exitCode = code;
        EXPECT_EQ(static_cast<DWORD>(RunMain({})), code);
    }
}

TEST_F(MainTest, ElevatedNonAdministratorIsNotRelaunchedAgain) {
    standIn.administrator = false;
    standIn.elevationType = TokenElevationTypeFull;
    EXPECT_EQ(RunMain({}), 1);
    EXPECT_TRUE(standIn.executions.empty());
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(ExpectedTexts::kElevationRefused));
}

TEST_F(MainTest, FailuresOfTheRelaunchAreReported) {
    struct Case {
        const char* name;
        void (*script)();
        std::wstring problem;  // the start of the problem text
    };
    const std::vector<Case> cases = {
        {"consent declined", [] { standIn.processes[0].started = FALSE; },
         Filled(ExpectedTexts::kCannotStart, {{L"file", kModulePath}})},
        {"wait failed", [] { standIn.processes[0].waitResult = WAIT_FAILED; },
         Filled(ExpectedTexts::kCannotRun, {{L"file", kModulePath}})},
        {"memory exhausted",
         [] { standIn.processes[0].whileRunning = [] { throw std::bad_alloc(); }; },
         ExpectedTexts::kOutOfMemory},
        // The report's box cannot be shown either: the run ends as it does after an OK.
        {"message box fails",
         [] {
             standIn.processes[0].started = FALSE;
             standIn.messageBoxResult = 0;
         },
         Filled(ExpectedTexts::kCannotStart, {{L"file", kModulePath}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        standIn.administrator = false;
        standIn.elevationType = TokenElevationTypeLimited;
        standIn.processes = {ProcessScript{}};
        c.script();
        EXPECT_EQ(RunMain({}), 1);
        ASSERT_EQ(standIn.messageBoxes.size(), 1u);
        EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(c.problem));
        EXPECT_EQ(standIn.messageBoxes[0].caption, ExpectedTexts::kFatalReportCaption);
    }
}

// Started from a mapped network drive that the elevated session lacks: the report says so.
TEST_F(MainTest, RelaunchFromANetworkDriveThatCannotStartIsReported) {
    standIn.administrator = false;
    standIn.elevationType = TokenElevationTypeLimited;
    standIn.moduleFileName = L"Y:\\Setups\\TesqarLumivaneSetup.exe";
    WindowsStandIn::MapNetworkDrive(L'Y', L"\\\\fs02\\builds");
    standIn.processes = {ProcessScript{}};
    standIn.processes[0].started = FALSE;
    EXPECT_EQ(RunMain({}), 1);
    ASSERT_EQ(standIn.executions.size(), 1u);
    EXPECT_EQ(standIn.executions[0].file, L"\\\\fs02\\builds\\Setups\\TesqarLumivaneSetup.exe");
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    EXPECT_EQ(
        standIn.messageBoxes[0].text,
        ComposeFatalReport(Filled(ExpectedTexts::kNetworkDriveRelaunch, {{L"drive", L"Y:"}})));
}

// Without a relaunch no drive of the start is looked at: in silent mode, and as an administrator.
// (The run looks at the drive of the machine's temporary folder, C:.)
TEST_F(MainTest, RunsWithoutRelaunchLookAtNoDrive) {
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "administrator");
        SetUp();
        standIn.administrator = !silent;
        standIn.elevationType = TokenElevationTypeLimited;
        standIn.moduleFileName = L"Z:\\TesqarLumivaneSetup.exe";
        standIn.currentDirectory = L"Z:\\";
        WindowsStandIn::MapNetworkDrive(L'Z', L"\\\\fs01\\setups");
        EXPECT_EQ(RunMain(silent ? std::vector<std::wstring>{L"--acceptEulaAndAutoInstall"}
                                 : std::vector<std::wstring>{}),
                  silent ? 1 : 0);
        for (const std::wstring& call : standIn.calls) {
            if (call == L"GetDriveTypeW(C:\\)") {
                continue;
            }
            for (const wchar_t* function : {L"GetDriveTypeW(", L"QueryDosDeviceW(",
                                            L"WNetGetUniversalNameW(", L"GetCurrentDirectoryW("}) {
                EXPECT_NE(call.rfind(function, 0), 0u) << std::string(call.begin(), call.end());
            }
        }
    }
}

TEST_F(MainTest, UnreadableWorkingDirectoryDuringTheRelaunchIsReported) {
    standIn.administrator = false;
    standIn.elevationType = TokenElevationTypeLimited;
    g_silentMode = false;
    int exitCode = 0;
    {
        const RemovedWorkingDirectory removed;
        exitCode = RunMain({});
    }
    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    EXPECT_NE(standIn.messageBoxes[0].text.find(
                  Filled(ExpectedTexts::kFileSystemFailure, {{L"what", L""}})),
              std::wstring::npos);
    EXPECT_TRUE(standIn.executions.empty());
}

// A console that was had: the C streams are reopened on it, which creates files named CONIN$
// and CONOUT$ natively, so these run in a child process inside a directory of their own.
class ConnectedConsoleTest : public MainTest {
protected:
    void SetUp() override {
        MainTest::SetUp();
        directory_ = std::filesystem::temp_directory_path() /
                     ("native-console-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override {
        std::filesystem::remove_all(directory_);
        MainTest::TearDown();
    }

    std::filesystem::path directory_;
};

// Whether `stream` is open on the file at `path`.
bool OpenOn(std::FILE* stream, const std::filesystem::path& path) {
    struct stat opened = {};
    struct stat named = {};
    return stream != nullptr && fstat(fileno(stream), &opened) == 0 &&
           stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Exits with 0 when every check holds, else with the number of the first one that failed.
void ConnectAndCheck(const std::filesystem::path& directory, bool attach) {
    std::filesystem::current_path(directory);
    // Natively the console's devices are files of these names in the working directory; the
    // input one must exist to be opened for reading.
    std::ofstream(directory / "CONIN$") << "typed\n";
    standIn.attachConsole = attach ? TRUE : FALSE;
    standIn.allocConsole = attach ? FALSE : TRUE;
    standIn.administrator = false;
    standIn.elevationType = TokenElevationTypeDefault;
    const int exitCode = RunMain({L"--acceptEulaAndAutoInstall"});
    const std::wstring console = standIn.streams[WindowsStandIn::kConsoleOutput].consoleText;
    int failed = 0;
    if (exitCode != 1) {
        failed = 1;
    } else if (CallCount(L"CreateFileW(CONOUT$, 0xc0000000, 0x3, null, 0x3, 0x0)") != 1) {
        failed = 2;
    } else if (CallCount(L"SetStdHandle(output, console)") != 1 ||
               CallCount(L"SetStdHandle(error, console)") != 1) {
        failed = 3;
    } else if (console != kSilentLine + ComposeFatalReport(kSilentNeedsAdministrator) + L"\n") {
        failed = 4;
    } else if (!StandardOutput().bytes.empty() || !StandardError().bytes.empty()) {
        failed = 5;
    } else if (CallCount(L"AllocConsole()") != (attach ? 0 : 1)) {
        failed = 6;
    } else if (!OpenOn(stdin, directory / "CONIN$") || !OpenOn(stdout, directory / "CONOUT$") ||
               !OpenOn(stderr, directory / "CONOUT$")) {
        failed = 7;  // the C streams were not reopened on the console's input and output
    } else {
        // Input is read from the console, and both output streams write to it.
        char line[16] = {};
        const bool read = std::fgets(line, sizeof(line), stdin) != nullptr;
        const bool written = std::fputs("out", stdout) >= 0 && std::fflush(stdout) == 0;
        const std::string afterOutput = ReadFile(directory / "CONOUT$");
        // Opened on its own, the error stream writes from the start of the file.
        const bool errorWritten = std::fputs("E", stderr) >= 0 && std::fflush(stderr) == 0;
        if (!read || std::string(line) != "typed\n") {
            failed = 8;
        } else if (!written || afterOutput != "out" || !errorWritten ||
                   ReadFile(directory / "CONOUT$") != "Eut") {
            failed = 9;
        }
    }
    std::_Exit(failed);
}

TEST_F(ConnectedConsoleTest, AttachedConsoleTakesTheOutput) {
    EXPECT_EXIT(ConnectAndCheck(directory_, true), testing::ExitedWithCode(0), "");
}

TEST_F(ConnectedConsoleTest, NewConsoleTakesTheOutput) {
    EXPECT_EXIT(ConnectAndCheck(directory_, false), testing::ExitedWithCode(0), "");
}

}  // namespace
