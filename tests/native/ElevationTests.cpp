// The administrator test, the elevated relaunch and the own executable's path.
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "services/WideException.h"
#include "startup/Elevation.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::CallCount;
using WindowsStandIn::CallIndex;
using WindowsStandIn::standIn;

const std::wstring kAdministratorsSid = L"AllocateAndInitializeSid(000005, 2, 32, 544, 0)";
using ExpectedTexts::Filled;

const std::wstring kElevationReport = ExpectedTexts::kElevationRefused;

using ElevationTest = NativeTest;

TEST_F(ElevationTest, AdministratorTestCoversEveryOutcome) {
    struct Case {
        const char* name;
        BOOL allocateSid;
        BOOL checkMembership;
        bool member;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"member", TRUE, TRUE, true, true},
        {"not a member", TRUE, TRUE, false, false},
        {"membership check fails", TRUE, FALSE, true, false},
        {"SID cannot be built", FALSE, TRUE, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        standIn.allocateSid = c.allocateSid;
        standIn.checkMembership = c.checkMembership;
        standIn.administrator = c.member;
        EXPECT_EQ(IsUserAdministrator(), c.expected);
        EXPECT_EQ(CallIndex(kAdministratorsSid), 0);
        if (c.allocateSid) {
            // The built SID is checked against the calling thread's token, then freed.
            EXPECT_EQ(standIn.calls,
                      (std::vector<std::wstring>{kAdministratorsSid,
                                                 L"CheckTokenMembership(null, administrators sid)",
                                                 L"FreeSid(administrators sid)"}));
        } else {
            EXPECT_EQ(standIn.calls.size(), 1u);
        }
        EXPECT_TRUE(standIn.allocations.empty());
    }
}

TEST_F(ElevationTest, AdministratorTestGivesTheSameAnswerTwice) {
    standIn.administrator = false;
    EXPECT_FALSE(IsUserAdministrator());
    EXPECT_FALSE(IsUserAdministrator());
    EXPECT_EQ(CallCount(kAdministratorsSid), 2);
    EXPECT_EQ(CallCount(L"FreeSid(administrators sid)"), 2);
}

// Every token that cannot be elevated gets the report, after the token is closed, and nothing
// is started; only a limited token with a linked one is relaunched.
TEST_F(ElevationTest, RelaunchOrReportForEveryToken) {
    struct Case {
        const char* name;
        BOOL openToken;
        bool failureLeavesHandle;
        BOOL typeRead;
        TOKEN_ELEVATION_TYPE type;
        bool relaunch;
        bool tokenClosed;
    };
    const std::vector<Case> cases = {
        {"token cannot be opened", FALSE, false, TRUE, TokenElevationTypeLimited, false, false},
        {"failed open leaves a handle", FALSE, true, TRUE, TokenElevationTypeLimited, false, true},
        {"type cannot be read", TRUE, false, FALSE, TokenElevationTypeLimited, false, true},
        {"no linked token", TRUE, false, TRUE, TokenElevationTypeDefault, false, true},
        // Already elevated and still no administrator: another copy would fare no better.
        {"already elevated", TRUE, false, TRUE, TokenElevationTypeFull, false, true},
        {"limited token", TRUE, false, TRUE, TokenElevationTypeLimited, true, true},
        // Values no Windows gives today: only "limited" is relaunched.
        {"elevation type 0", TRUE, false, TRUE, static_cast<TOKEN_ELEVATION_TYPE>(0), false, true},
        {"elevation type 4", TRUE, false, TRUE, static_cast<TOKEN_ELEVATION_TYPE>(4), false, true},
        {"elevation type -1", TRUE, false, TRUE, static_cast<TOKEN_ELEVATION_TYPE>(-1), false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        standIn.openToken = c.openToken;
        standIn.openTokenFailureLeavesHandle = c.failureLeavesHandle;
        standIn.elevationTypeRead = c.typeRead;
        standIn.elevationType = c.type;
        standIn.processes = {WindowsStandIn::ProcessScript{}};
        standIn.processes[0].exitCode = 7;

        const int exitCode = RelaunchElevated(L"setup", L"\"a b\" ");

        EXPECT_EQ(CallIndex(L"OpenProcessToken(current, 0x8)"), 0);
        EXPECT_EQ(CallCount(L"CloseHandle(token)"), c.tokenClosed ? 1 : 0);
        if (c.openToken) {
            EXPECT_EQ(CallCount(L"GetTokenInformation(token, TokenElevationType, 4)"), 1);
        }
        const int closed = CallIndex(L"CloseHandle(token)");
        if (c.relaunch) {
            EXPECT_EQ(exitCode, 7);
            ASSERT_EQ(standIn.executions.size(), 1u);
            const WindowsStandIn::Execution& run = standIn.executions[0];
            EXPECT_EQ(run.file, L"setup");
            EXPECT_EQ(run.parameters, L"\"a b\" ");
            EXPECT_EQ(run.verb, std::optional<std::wstring>(L"runas"));
            EXPECT_EQ(run.nShow, SW_SHOWMINNOACTIVE);
            EXPECT_EQ(run.waitTimeout, std::optional<DWORD>(INFINITE));
            EXPECT_LT(closed, CallIndex(L"ShellExecuteExW(setup)"));
            EXPECT_TRUE(standIn.messageBoxes.empty());
        } else {
            EXPECT_EQ(exitCode, 1);
            EXPECT_TRUE(standIn.executions.empty());
            ASSERT_EQ(standIn.messageBoxes.size(), 1u);
            EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(kElevationReport));
            EXPECT_EQ(standIn.messageBoxes[0].caption, ExpectedTexts::kFatalReportCaption);
            EXPECT_LT(closed, CallIndex(L"MessageBoxW(null)"));
        }
    }
}

TEST_F(ElevationTest, SilentReportGoesToStandardError) {
    g_silentMode = true;
    standIn.elevationType = TokenElevationTypeDefault;
    EXPECT_EQ(RelaunchElevated(L"setup", L""), 1);
    EXPECT_TRUE(standIn.messageBoxes.empty());
    EXPECT_EQ(WindowsStandIn::StandardError().bytes,
              PipeBytes(ComposeFatalReport(kElevationReport) + L"\n"));
}

TEST_F(ElevationTest, ElevatedCopysExitCodePassesUnchanged) {
    for (const DWORD code : {0u, 1u, 2u, 1603u, 3010u, 0x7FFFFFFFu, 0xC0000005u, 0xFFFFFFFFu}) {
        WindowsStandIn::Reset();
        standIn.elevationType = TokenElevationTypeLimited;
        standIn.processes = {WindowsStandIn::ProcessScript{}};
        standIn.processes[0].exitCode = code;
        EXPECT_EQ(static_cast<DWORD>(RelaunchElevated(L"setup.exe", L"")), code);
    }
}

TEST_F(ElevationTest, RunProcessFailuresPassThrough) {
    standIn.elevationType = TokenElevationTypeLimited;
    standIn.processes = {WindowsStandIn::ProcessScript{}};
    standIn.processes[0].started = FALSE;  // the user declined the consent prompt
    try {
        RelaunchElevated(L"C:\\Down loads\\setup.exe", L"");
        FAIL() << "no exception";
    } catch (const WideException& e) {
        EXPECT_EQ(e.message,
                  Filled(ExpectedTexts::kCannotStart, {{L"file", L"C:\\Down loads\\setup.exe"}}));
    }
    EXPECT_EQ(CallCount(L"CloseHandle(token)"), 1);
    EXPECT_TRUE(standIn.messageBoxes.empty());
}

// Every start through "runas" asks the user for consent again, so the relaunch is one attempt
// whatever the refusal: also when the file is free to the user's own session, as it is when the
// elevated copy was refused after the consent (a share that administrators cannot reach), and
// also for the refusals that a start of the payload's programs waits out.
TEST_F(ElevationTest, RelaunchAsksForConsentOnce) {
    struct Case {
        const char* name;
        std::wstring ownPath;
        std::wstring started;  // the path the relaunch is given, which the user's session sees
        std::wstring report;
    };
    const std::wstring local = L"C:\\Downloads\\TesqarLumivaneSetup.exe";
    const std::wstring onShare = L"\\\\fs01\\setups\\TesqarLumivaneSetup.exe";
    const std::vector<Case> cases = {
        {"local", local, local, Filled(ExpectedTexts::kCannotStart, {{L"file", local}})},
        {"mapped drive", L"Z:\\TesqarLumivaneSetup.exe", onShare,
         Filled(ExpectedTexts::kNetworkDriveRelaunch, {{L"drive", L"Z:"}})},
    };
    // Sharing violation, access denied, file not found, network path not found, logon failure,
    // not a program.
    for (const DWORD error : {32u, 5u, 2u, 53u, 1326u, 193u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", error " + std::to_string(error));
            WindowsStandIn::Reset();
            WindowsStandIn::MapNetworkDrive(L'Z', L"\\\\fs01\\setups");
            standIn.elevationType = TokenElevationTypeLimited;
            WindowsStandIn::Plant(c.started, FILE_ATTRIBUTE_NORMAL, "MZ");
            standIn.processes = {WindowsStandIn::ProcessScript{}};
            standIn.processes[0].started = FALSE;
            standIn.processes[0].startError = error;
            std::wstring message;
            try {
                RelaunchElevated(c.ownPath, L"");
            } catch (const WideException& e) {
                message = e.message;
            }
            EXPECT_EQ(message, c.report);
            ASSERT_EQ(standIn.executions.size(), 1u);
            EXPECT_EQ(standIn.executions[0].file, c.started);
            EXPECT_TRUE(standIn.sleeps.empty());
            // A single attempt, so the shell's own messages stay as they are.
            EXPECT_EQ(standIn.executions[0].fMask, SEE_MASK_NOCLOSEPROCESS);
        }
    }
}

TEST_F(ElevationTest, OwnExecutablePathOfAnyLength) {
    struct Case {
        std::size_t length;
        bool readable;
    };
    // Up to 32767 characters the path is read whole, however often the buffer must grow.
    for (const Case c : std::vector<Case>{{1, true},
                                          {259, true},
                                          {260, true},
                                          {261, true},
                                          {1000, true},
                                          {32767, true},
                                          {40000, false}}) {
        SCOPED_TRACE(c.length);
        WindowsStandIn::Reset();
        std::wstring path = L"C:\\";
        path.resize(c.length, L'p');
        standIn.moduleFileName = path;
        EXPECT_EQ(GetOwnExecutablePath(), c.readable ? path : std::wstring());
    }
    standIn.moduleFileName.reset();
    EXPECT_EQ(GetOwnExecutablePath(), L"");
}

}  // namespace
