// The whole installation run: its steps, its reports and its clean-up.
#include <algorithm>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "install/InstallationDriver.h"
#include "install/PayloadExtraction.h"
#include "install/RuntimeRedistributable.h"
#include "services/ConsoleOutput.h"
#include "services/WideException.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::CallCount;
using WindowsStandIn::CallIndex;
using WindowsStandIn::Exists;
using WindowsStandIn::Plant;
using WindowsStandIn::ProcessScript;
using WindowsStandIn::StandardError;
using WindowsStandIn::StandardOutput;
using WindowsStandIn::standIn;

using ExpectedTexts::Filled;

const std::string kNotice = PipeBytes(ExpectedTexts::kRedistributableNotice);
const std::wstring kProbeFailure =
    Filled(ExpectedTexts::kRuntimeFailure, {{L"url", NATIVE_TEST_RUNTIME_HELP_URL}});

// `text` with each run directory's random name as "LumivaneSetup-*".
std::wstring MaskRunDirectory(const std::wstring& text) {
    return std::regex_replace(text, std::wregex(L"LumivaneSetup-[0-9a-f]{16}"), L"LumivaneSetup-*");
}

// The fatal report's text up to the problem.
std::wstring ReportBeforeTheProblem() {
    const std::wstring frame = ExpectedTexts::kFatalReport;
    return frame.substr(0, frame.find(L"{problem}"));
}
const std::wstring kProbe = L"LoadLibraryExW(api-ms-win-crt-conio-l1-1-0.dll, null, 0x800)";

class InstallationTest : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        // The user's own temporary folder is there, and never used.
        PlantTemporaryDirectory();
        PlantMachine();
        Plant(kMachineTemp + L"/unrelated.txt", FILE_ATTRIBUTE_NORMAL, "someone else's");
        InstallPayload();
        // The redistributable, then the installer.
        standIn.processes = {ProcessScript{}, ProcessScript{}};
    }

    // The run directory that was created last.
    static std::wstring RunDirectory() {
        const auto creates = WindowsStandIn::NativeCreates();
        return creates.empty() ? L"" : creates.back().path;
    }

    static bool AllPayloadPresent() {
        for (std::size_t row = 0; row < PayloadTable.size(); ++row) {
            const std::wstring path = RunDirectory() + L"/" + kPayloadNames[row];
            if (!Exists(path) || standIn.entries[path].bytes != PayloadBytes(row)) {
                return false;
            }
        }
        return true;
    }

    // The path of the first file created for writing, the first entry of the extracted files.
    static std::wstring FirstCreatedFile() {
        for (const std::wstring& call : standIn.calls) {
            if (call.rfind(L"CreateFileW(", 0) == 0 &&
                call.find(L", 0x40000000, ") != std::wstring::npos) {
                return call.substr(12, call.find(L", 0x") - 12);
            }
        }
        return L"";
    }

    // Nothing of the run is left but what is scheduled for removal at the next restart (a
    // program that may still run from its file), and what was there before is.
    static void ExpectCleanedUp() {
        for (const auto& [path, entry] : standIn.entries) {
            if (path.find(L"LumivaneSetup-") != std::wstring::npos) {
                EXPECT_NE(
                    std::find(standIn.restartRemovals.begin(), standIn.restartRemovals.end(), path),
                    standIn.restartRemovals.end())
                    << std::string(path.begin(), path.end());
            }
        }
        EXPECT_TRUE(Exists(kMachineTemp));
        EXPECT_EQ(standIn.entries[kMachineTemp + L"/unrelated.txt"].bytes, "someone else's");
        // Nothing of the run's below the user's own folder.
        for (const auto& [path, entry] : standIn.entries) {
            EXPECT_TRUE(path == kTemp || path.rfind(kTemp, 0) != 0)
                << std::string(path.begin(), path.end());
        }
    }
};

TEST_F(InstallationTest, SuccessfulRunForAnyInstallerExitCode) {
    for (const DWORD code : {0u, 1u, 1603u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        SetUp();
        bool presentWhileInstalling = false;
        standIn.processes[1].exitCode = code;
        standIn.processes[1].whileRunning = [&] { presentWhileInstalling = AllPayloadPresent(); };

        EXPECT_EQ(RunInstallation(L"\"--acceptEulaAndAutoInstall\" \"x y\" "), 0);

        EXPECT_TRUE(presentWhileInstalling);
        const std::wstring run = RunDirectory();
        ASSERT_EQ(standIn.executions.size(), 2u);
        const WindowsStandIn::Execution& redistributable = standIn.executions[0];
        EXPECT_EQ(redistributable.file, run + L"/VC_redist.x64.exe");
        EXPECT_EQ(redistributable.parameters, L"/install /quiet /norestart");
        EXPECT_EQ(redistributable.verb, std::optional<std::wstring>(L"runas"));
        EXPECT_EQ(redistributable.nShow, SW_SHOWMINNOACTIVE);
        EXPECT_EQ(redistributable.waitTimeout,
                  std::optional<DWORD>(ExpectedTexts::kRedistributableTimeoutMilliseconds));
        const WindowsStandIn::Execution& installer = standIn.executions[1];
        // The first unpacked file, character for character.
        EXPECT_EQ(installer.file, run + L"/LumivaneInstaller.exe");
        EXPECT_EQ(FirstCreatedFile(), installer.file);
        EXPECT_EQ(installer.parameters, L"\"--acceptEulaAndAutoInstall\" \"x y\" ");
        EXPECT_EQ(installer.verb, std::optional<std::wstring>(L"runas"));
        EXPECT_EQ(installer.nShow, SW_SHOW);
        EXPECT_EQ(installer.waitTimeout, std::optional<DWORD>(INFINITE));
        EXPECT_EQ(installer.directory, std::filesystem::current_path().wstring());
        EXPECT_TRUE(standIn.messageBoxes.empty());
        EXPECT_EQ(StandardOutput().bytes, "");
        EXPECT_TRUE(standIn.restartRemovals.empty());
        ExpectCleanedUp();
    }
}

// While the installer runs as administrator from the payload, no unelevated process of the user can
// write to, replace or remove any of it, or rewrite an access list: every payload file is created
// with the run directory's own descriptor, owner Administrators included, so that neither the
// "object creator" owner policy (which would make the user the owner of what is inherited) nor a
// missing label (a run below high integrity) hands the user an owner's rights.
TEST_F(InstallationTest, TheUserCannotTouchThePayloadWhileItRuns) {
    struct Case {
        const char* name;
        bool creatorOwns;
        DWORD integrityLevel;
    };
    const std::vector<Case> cases = {
        {"high integrity", false, SECURITY_MANDATORY_HIGH_RID},
        {"the object creator owns what it creates", true, SECURITY_MANDATORY_HIGH_RID},
        {"no label, and the object creator owns what it creates", true,
         SECURITY_MANDATORY_MEDIUM_RID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        standIn.creatorOwnsWhatItCreates = c.creatorOwns;
        standIn.integrityLevel = c.integrityLevel;
        std::vector<std::wstring> open;
        std::vector<std::wstring> createdOtherwise;
        standIn.processes[1].whileRunning = [&open, &createdOtherwise] {
            constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            const WindowsStandIn::Entry& directory = standIn.entries[RunDirectory()];
            std::vector<std::wstring> paths = {RunDirectory()};
            for (const std::wstring& name : kPayloadNames) {
                paths.push_back(RunDirectory() + L"/" + name);
                if (standIn.entries[paths.back()].createdWith != directory.createdWith) {
                    createdOtherwise.push_back(paths.back());
                }
            }
            for (const std::wstring& path : paths) {
                for (const DWORD access : {DWORD{GENERIC_WRITE}, DWORD{DELETE}, DWORD{WRITE_DAC}}) {
                    if (const HANDLE other =
                            WindowsStandIn::OpenAsTheUser(path, access, kShareAll)) {
                        open.push_back(path);
                        CloseHandle(other);
                    }
                }
            }
        };
        EXPECT_EQ(RunInstallation(L""), 0);
        EXPECT_EQ(standIn.executions.size(), 2u);
        EXPECT_TRUE(open.empty()) << std::string(open[0].begin(), open[0].end());
        EXPECT_TRUE(createdOtherwise.empty())
            << std::string(createdOtherwise[0].begin(), createdOtherwise[0].end());
    }
}

// The machine's temporary folder lets every user create files and folders in it (and makes each
// the owner, with full control, of what it creates there), as Windows sets it up: the run
// directory inherits none of that, so that while the installer runs, no unelevated process of
// the user can add anything to it or read, write or remove anything in it, whoever the owner.
TEST_F(InstallationTest, TheRunDirectoryInheritsNothingOfTheMachineFolder) {
    for (const auto& [creatorOwns, integrityLevel] :
         std::vector<std::pair<bool, DWORD>>{{false, SECURITY_MANDATORY_HIGH_RID},
                                             {true, SECURITY_MANDATORY_HIGH_RID},
                                             {false, SECURITY_MANDATORY_MEDIUM_RID},
                                             {true, SECURITY_MANDATORY_MEDIUM_RID}}) {
        // Below high integrity the run gives no label: the access list alone keeps the user out.
        SCOPED_TRACE(
            std::string(creatorOwns ? "the object creator owns what it creates, " : "") +
            (integrityLevel == SECURITY_MANDATORY_HIGH_RID ? "high integrity" : "no label"));
        SetUp();
        standIn.creatorOwnsWhatItCreates = creatorOwns;
        standIn.integrityLevel = integrityLevel;
        standIn.entries[kMachineTemp].accessList =
            L"O:SYG:SYD:(A;OICIIO;FA;;;CO)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x100026;;;BU)";
        std::vector<std::wstring> open;
        standIn.processes[1].whileRunning = [&open] {
            constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            std::vector<std::pair<std::wstring, DWORD>> attempts = {
                {RunDirectory(), FILE_ADD_FILE},
                {RunDirectory(), FILE_ADD_SUBDIRECTORY},
                {RunDirectory(), FILE_LIST_DIRECTORY},
                {RunDirectory(), DELETE},
                {RunDirectory(), WRITE_DAC}};
            for (const std::wstring& name : kPayloadNames) {
                for (const DWORD access :
                     {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{DELETE}, DWORD{WRITE_DAC}}) {
                    attempts.emplace_back(RunDirectory() + L"/" + name, access);
                }
            }
            for (const auto& [path, access] : attempts) {
                if (const HANDLE other = WindowsStandIn::OpenAsTheUser(path, access, kShareAll)) {
                    open.push_back(path + L" " + std::to_wstring(access));
                    CloseHandle(other);
                }
            }
        };
        EXPECT_EQ(RunInstallation(L""), 0);
        EXPECT_EQ(standIn.executions.size(), 2u);
        EXPECT_TRUE(open.empty()) << std::string(open[0].begin(), open[0].end());
    }
}

// A release may record that its setup returns the installer's own exit code, for deployment tools;
// any other word, or none, keeps 0. Fatal reports give 1 either way.
TEST_F(InstallationTest, ExitCodeAsTheReleaseRecordsIt) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        DWORD installerExitCode;
        int result;
    };
    const std::vector<Case> cases = {
        {"no setting, 1603", std::nullopt, 1603, 0},
        {"ignore, 3010", std::string("ignore"), 3010, 0},
        {"relay, 0", std::string("relay"), 0, 0},
        {"relay, 3010", std::string("relay"), 3010, 3010},
        {"relay, 1641", std::string("relay"), 1641, 1641},
        {"relay, 1603", std::string("relay"), 1603, 1603},
        {"relay, a crash", std::string("relay"), 0xC0000005u, static_cast<int>(0xC0000005u)},
        {"another word", std::string("Relay"), 1603, 0},
        {"relay with a terminator", std::string("relay", 6), 1603, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.setting) {
            WindowsStandIn::InstallResource(
                L"SETTING", L"INSTALLER_EXIT_CODE",
                WindowsStandIn::Resource{{c.setting->begin(), c.setting->end()}, false, 0});
        }
        standIn.processes[1].exitCode = c.installerExitCode;
        EXPECT_EQ(RunInstallation(L""), c.result);
        EXPECT_TRUE(standIn.messageBoxes.empty());
        ExpectCleanedUp();
    }
    // A failure after a relaying release's installer was refused is still reported with 1.
    SetUp();
    WindowsStandIn::InstallResource(L"SETTING", L"INSTALLER_EXIT_CODE",
                                    WindowsStandIn::Resource{{'r', 'e', 'l', 'a', 'y'}, false, 0});
    standIn.processes[1].started = FALSE;
    standIn.processes[1].startError = ERROR_FILE_NOT_FOUND;
    EXPECT_EQ(RunInstallation(L""), 1);
}

// The order is the requirement here: nothing is written before the machine and the temporary
// folder passed, the sweep comes before the run's own directory exists, every file is written
// before the first program starts, the runtime is proven before the installer starts, and the
// directory goes last. How each step opens what it opens is checked by what others can then do
// (the run directory's handle below, and the tests of each step).
TEST_F(InstallationTest, StepsComeInTheirOrder) {
    const std::wstring leftover = kMachineTemp + L"/LumivaneSetup-00000000000000ff";
    Plant(leftover, FILE_ATTRIBUTE_DIRECTORY);
    // While the installer runs, the run directory is held by the run alone: no other process,
    // an administrator's included, may rename or delete it, and the run's own handle does not
    // carry the right to delete it either.
    bool othersMayDelete = true;
    bool heldWithDelete = true;
    standIn.processes[1].whileRunning = [&] {
        constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        const HANDLE other =
            WindowsStandIn::OpenAsAnotherProcess(RunDirectory(), DELETE | SYNCHRONIZE, kShareAll);
        othersMayDelete = other != nullptr;
        if (other != nullptr) {
            CloseHandle(other);
        }
        heldWithDelete = false;
        int held = 0;
        for (const auto& [handle, open] : standIn.openFiles) {
            if (open.path == RunDirectory()) {
                ++held;
                heldWithDelete = heldWithDelete || (open.access & DELETE) != 0;
            }
        }
        heldWithDelete = heldWithDelete || held == 0;
    };
    EXPECT_EQ(RunInstallation(L""), 0);
    EXPECT_FALSE(othersMayDelete);
    EXPECT_FALSE(heldWithDelete);
    EXPECT_FALSE(Exists(leftover));
    // The first call made on `target` by `function`, whatever it asks for.
    auto firstCall = [](const std::wstring& function, const std::wstring& target) {
        const std::wstring start = function + L"(" + target + L", ";
        for (std::size_t index = 0; index < standIn.calls.size(); ++index) {
            if (standIn.calls[index].compare(0, start.size(), start) == 0) {
                return static_cast<int>(index);
            }
        }
        return -1;
    };
    const int requirements = CallIndex(L"IsWow64Process(current)");
    const int temporary = CallIndex(L"GetVolumeInformationByHandleW(" + kMachineTemp + L")");
    const int sweep = CallIndex(L"SetFileInformationByHandle(" + leftover + L", delete)");
    const int directory = firstCall(L"NtCreateFile", RunDirectory());
    const int lastFile = firstCall(L"CreateFileW", RunDirectory() + L"/VC_redist.x64.exe");
    const int redistributable =
        CallIndex(L"ShellExecuteExW(" + RunDirectory() + L"/VC_redist.x64.exe)");
    const int probe = CallIndex(kProbe);
    const int freed = CallIndex(L"FreeLibrary(runtime)");
    const int x64Runtime =
        CallIndex(L"GetFileAttributesW(" + kNativeSystem + L"\\vcruntime140_1.dll)");
    const int installer =
        CallIndex(L"ShellExecuteExW(" + RunDirectory() + L"/LumivaneInstaller.exe)");
    const int removed = CallIndex(L"SetFileInformationByHandle(" + RunDirectory() + L", delete)");
    EXPECT_EQ(CallCount(L"GetTempPathW(261)"), 0);
    EXPECT_GE(requirements, 0);
    EXPECT_LT(requirements, temporary);
    EXPECT_LT(temporary, sweep);
    EXPECT_LT(sweep, directory);
    EXPECT_LT(directory, lastFile);
    EXPECT_LT(lastFile, redistributable);
    EXPECT_LT(redistributable, probe);
    EXPECT_LT(probe, freed);
    EXPECT_LT(freed, x64Runtime);
    EXPECT_LT(x64Runtime, installer);
    EXPECT_LT(installer, removed);
    EXPECT_EQ(standIn.executions.at(1).parameters, L"");
}

TEST_F(InstallationTest, FailedRedistributableGivesOneNoticeAndGoesOn) {
    struct Case {
        const char* name;
        BOOL started;
        bool handle;
        DWORD wait;
    };
    for (const Case& c : std::vector<Case>{{"not started", FALSE, true, WAIT_OBJECT_0},
                                           {"time-out", TRUE, true, WAIT_TIMEOUT},
                                           {"wait failed", TRUE, true, WAIT_FAILED},
                                           {"no handle", TRUE, false, WAIT_OBJECT_0}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        standIn.processes[0].started = c.started;
        standIn.processes[0].returnsHandle = c.handle;
        // The time-out: the redistributable runs 70 s, longer than the run waits for it.
        standIn.processes[0].runsFor = c.wait == WAIT_TIMEOUT ? 70000 : 0;
        if (c.wait == WAIT_FAILED) {
            standIn.processes[0].waitFault = c.wait;
        }
        if (!c.started) {
            // A refusal that does not say the file is in use is confirmed by one more attempt,
            // and the run, interactive, asks the shell once more to explain it.
            standIn.processes.push_front(standIn.processes[0]);
            standIn.processes.push_front(standIn.processes[0]);
        }
        EXPECT_EQ(RunInstallation(L""), 0);
        EXPECT_EQ(StandardOutput().bytes, kNotice);
        EXPECT_EQ(standIn.executions.size(), c.started ? 2u : 4u);
        EXPECT_EQ(CallCount(kProbe), 1);
        EXPECT_TRUE(standIn.messageBoxes.empty());
        ExpectCleanedUp();
    }
}

// The redistributable is waited for a minute on the clock: one that ends within it goes by
// without a word, one that runs longer gives the notice, and the installer starts either way.
TEST_F(InstallationTest, RedistributableIsWaitedForAMinute) {
    struct Case {
        const char* name;
        DWORD runsFor;
        std::string output;
    };
    for (const Case& c : std::vector<Case>{{"ends at once", 0, ""},
                                           {"runs 59 s", 59000, ""},
                                           {"runs a minute", 60000, ""},
                                           {"runs 61 s", 61000, kNotice},
                                           {"runs 70 s", 70000, kNotice},
                                           {"never ends", WindowsStandIn::kRunsForever, kNotice}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        standIn.processes[0].runsFor = c.runsFor;
        const ULONGLONG start = standIn.tickCount;
        EXPECT_EQ(RunInstallation(L""), 0);
        EXPECT_EQ(StandardOutput().bytes, c.output);
        ASSERT_EQ(standIn.executions.size(), 2u);
        EXPECT_EQ(standIn.executions[1].file, RunDirectory() + L"/LumivaneInstaller.exe");
        // The run waited no longer than the minute (and the clean-up's few seconds).
        EXPECT_LE(standIn.tickCount - start, std::min<ULONGLONG>(c.runsFor, 60000) + 6000);
    }
}

TEST_F(InstallationTest, RedistributableExitCodeIsIgnored) {
    standIn.processes[0].exitCode = 1638;
    EXPECT_EQ(RunInstallation(L""), 0);
    EXPECT_EQ(StandardOutput().bytes, "");
}

TEST_F(InstallationTest, FailedProbeIsReportedBeforeTheCleanUp) {
    for (const bool redistributableFails : {false, true}) {
        SCOPED_TRACE(redistributableFails);
        SetUp();
        standIn.runtimeLoads = false;
        standIn.processes[0].started = redistributableFails ? FALSE : TRUE;
        if (redistributableFails) {
            standIn.processes.push_front(standIn.processes[0]);
            standIn.processes.push_front(standIn.processes[0]);
        }
        bool presentWhileReported = false;
        standIn.whileMessageBoxShown = [&] { presentWhileReported = AllPayloadPresent(); };
        EXPECT_EQ(RunInstallation(L""), 1);
        ASSERT_EQ(standIn.messageBoxes.size(), 1u);
        EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(kProbeFailure));
        EXPECT_TRUE(presentWhileReported);
        // The installer is never started; a refused redistributable is tried twice, then once
        // more with the shell's explanation.
        EXPECT_EQ(standIn.executions.size(), redistributableFails ? 3u : 1u);
        EXPECT_EQ(CallCount(L"FreeLibrary(runtime)"), 0);
        EXPECT_EQ(StandardOutput().bytes, redistributableFails ? kNotice : "");
        ExpectCleanedUp();
    }
}

// The installer is a 64-bit program: without the x64 runtime in the 64-bit system folder, Windows
// would look for it along the rest of the search order, the download folder and PATH among them.
TEST_F(InstallationTest, MissingX64RuntimeStartsNoInstaller) {
    struct Case {
        const char* name;
        std::vector<std::wstring> missing;
    };
    for (const Case& c : std::vector<Case>{{"vcruntime140.dll", {L"vcruntime140.dll"}},
                                           {"vcruntime140_1.dll", {L"vcruntime140_1.dll"}},
                                           {"both", {L"vcruntime140.dll", L"vcruntime140_1.dll"}},
                                           {"a folder in its place", {}}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const std::wstring& library : c.missing) {
            standIn.entries.erase(kNativeSystem + L"\\" + library);
        }
        if (c.missing.empty()) {
            standIn.entries[kNativeSystem + L"\\vcruntime140.dll"].attributes =
                FILE_ATTRIBUTE_DIRECTORY;
        }
        bool presentWhileReported = false;
        standIn.whileMessageBoxShown = [&] { presentWhileReported = AllPayloadPresent(); };
        EXPECT_EQ(RunInstallation(L""), 1);
        ASSERT_EQ(standIn.messageBoxes.size(), 1u);
        EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(kProbeFailure));
        EXPECT_TRUE(presentWhileReported);
        // The redistributable ran; the installer never started.
        ASSERT_EQ(standIn.executions.size(), 1u);
        EXPECT_EQ(standIn.executions[0].file, RunDirectory() + L"/VC_redist.x64.exe");
        EXPECT_EQ(CallCount(kProbe), 1);
        ExpectCleanedUp();
    }
}

TEST_F(InstallationTest, RefusedMachineGetsNothingWritten) {
    standIn.machine = WindowsStandIn::kWindows10x86;
    standIn.processes.clear();
    EXPECT_EQ(RunInstallation(L""), 1);
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    EXPECT_EQ(standIn.messageBoxes[0].text,
              ComposeFatalReport(ExpectedTexts::kThirtyTwoBitRefusal));
    EXPECT_TRUE(WindowsStandIn::NativeCreates().empty());
    EXPECT_EQ(CallCount(L"WriteFile(file)"), 0);
    EXPECT_TRUE(standIn.executions.empty());
    EXPECT_EQ(StandardOutput().bytes, "");
    EXPECT_EQ(StandardError().bytes, "");
}

TEST_F(InstallationTest, UnpackFailureIsReportedWithTheFilesStillThere) {
    for (int k = 1; k <= static_cast<int>(PayloadTable.size()); ++k) {
        SCOPED_TRACE(k);
        SetUp();
        standIn.closeFailsOnFile = k;
        std::size_t presentWhileReported = 0;
        standIn.whileMessageBoxShown = [&] {
            for (std::size_t row = 0; row < PayloadTable.size(); ++row) {
                presentWhileReported += Exists(RunDirectory() + L"/" + kPayloadNames[row]);
            }
        };
        EXPECT_EQ(RunInstallation(L""), 1);
        ASSERT_EQ(standIn.messageBoxes.size(), 1u);
        EXPECT_EQ(standIn.messageBoxes[0].text,
                  ComposeFatalReport(
                      UnpackFailure(RunDirectory() + L"/" + kPayloadNames[k - 1]).message));
        EXPECT_EQ(presentWhileReported, static_cast<std::size_t>(k));
        EXPECT_TRUE(standIn.executions.empty());
        ExpectCleanedUp();
    }
}

TEST_F(InstallationTest, RunDirectoryFailureNamesTheDirectory) {
    standIn.createStatus = static_cast<NTSTATUS>(0xC0000022);  // access denied
    EXPECT_EQ(RunInstallation(L""), 1);
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    ASSERT_EQ(standIn.randomBytesGiven.size(), 1u);
    const std::wstring run =
        kMachineTemp + L"/LumivaneSetup-" + HexDigits(standIn.randomBytesGiven[0]);
    EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(UnpackFailure(run).message));
    EXPECT_EQ(CallCount(L"WriteFile(file)"), 0);
    EXPECT_TRUE(standIn.executions.empty());
}

// Without a folder of the machine's that qualifies, nothing is written anywhere: the user's own
// temporary folder is no fallback.
TEST_F(InstallationTest, NoMachineFolderWritesNothing) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "the Windows directory's Temp missing" : "on a FAT volume");
        SetUp();
        if (missing) {
            standIn.entries.erase(kMachineTemp + L"/unrelated.txt");
            standIn.entries.erase(kMachineTemp);
        } else {
            standIn.drives[L'C'].fileSystemFlags = 0x2;
        }
        EXPECT_EQ(RunInstallation(L""), 1);
        ASSERT_EQ(standIn.messageBoxes.size(), 1u);
        EXPECT_EQ(standIn.messageBoxes[0].text,
                  ComposeFatalReport(UnpackFailure(kMachineTemp).message));
        EXPECT_TRUE(WindowsStandIn::NativeCreates().empty());
        EXPECT_EQ(CallCount(L"WriteFile(file)"), 0);
        EXPECT_TRUE(standIn.executions.empty());
        EXPECT_TRUE(standIn.randomBytesGiven.empty());
    }
}

// When the run directory's final path cannot be read, or is not a path the run can use as it
// stands, the run does not go on with a path that might pass through a link.
TEST_F(InstallationTest, UnusableFinalPathOfTheRunDirectoryWritesNothing) {
    for (const std::wstring& answer :
         {std::wstring(), std::wstring(L"\\\\?\\unix\\tmp\\prefix\\LumivaneSetup-x"),
          std::wstring(L"\\\\?\\Volume{0b1f}\\Windows\\Temp\\LumivaneSetup-x"),
          std::wstring(L"\\\\.\\C:\\Windows\\Temp\\LumivaneSetup-x")}) {
        SCOPED_TRACE(std::string(answer.begin(), answer.end()));
        SetUp();
        standIn.finalPathOf = [answer](const std::wstring& path) -> std::optional<std::wstring> {
            if (path.find(L"LumivaneSetup-") != std::wstring::npos) {
                return answer;
            }
            return std::nullopt;
        };
        EXPECT_EQ(RunInstallation(L""), 1);
        standIn.finalPathOf = nullptr;
        ASSERT_EQ(standIn.messageBoxes.size(), 1u);
        ASSERT_EQ(standIn.randomBytesGiven.size(), 1u);
        const std::wstring run =
            kMachineTemp + L"/LumivaneSetup-" + HexDigits(standIn.randomBytesGiven[0]);
        EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(UnpackFailure(run).message));
        EXPECT_EQ(CallCount(L"CreateFileW(" + run +
                            L"/LumivaneInstaller.exe, 0x40000000, 0x1, "
                            L"attributes, 0x1, 0x80)"),
                  0);
        EXPECT_TRUE(standIn.executions.empty());
        EXPECT_FALSE(Exists(run));
        EXPECT_TRUE(standIn.restartRemovals.empty());
    }
}

TEST_F(InstallationTest, PathsThatDoNotFitWriteNothing) {
    // The longest path a run makes: the temporary directory, "/", the run directory's name
    // (30 characters), "/", the installer's name (21 characters), shorter than MAX_PATH.
    constexpr std::size_t kLongest = ExpectedTexts::kLongestPayloadPath;
    for (const std::size_t longest : {kLongest, kLongest + 1, kLongest + 2}) {
        SCOPED_TRACE(longest);
        SetUp();
        const std::wstring temporary = L"C:\\" + std::wstring(longest - 3 - 1 - 30 - 1 - 21, L't');
        standIn.machineEnvironment[L"TMP"] = WindowsStandIn::RegistryValue{REG_SZ, temporary};
        Plant(temporary, FILE_ATTRIBUTE_DIRECTORY);
        const int result = RunInstallation(L"");
        if (longest == kLongest) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(standIn.executions.size(), 2u);
            continue;
        }
        EXPECT_EQ(result, 1);
        ASSERT_EQ(standIn.messageBoxes.size(), 1u);
        EXPECT_EQ(MaskRunDirectory(standIn.messageBoxes[0].text),
                  ComposeFatalReport(
                      Filled(ExpectedTexts::kUnpackFailure,
                             {{L"path", temporary + L"/LumivaneSetup-*/LumivaneInstaller.exe"}})));
        EXPECT_TRUE(WindowsStandIn::NativeCreates().empty());
        EXPECT_EQ(CallCount(L"WriteFile(file)"), 0);
        EXPECT_TRUE(standIn.executions.empty());
    }
}

// The file system resolves the run directory, once created, to a longer path than the one it was
// created under (a folder mounted at a longer path, say): the paths fit as the run named them,
// but not below the directory's own path, the one the run goes on with. They are checked again
// once it exists: nothing is written or started, and the directory goes.
TEST_F(InstallationTest, PathsThatDoNotFitBelowTheRunDirectorysOwnPathWriteNothing) {
    const std::wstring longer = L"C:\\" + std::wstring(260 - 3 - 1 - 30 - 1 - 21, L't');
    Plant(longer, FILE_ATTRIBUTE_DIRECTORY);
    standIn.finalPathOf = [&longer](const std::wstring& path) -> std::optional<std::wstring> {
        const std::size_t name = path.find(L"LumivaneSetup-");
        if (name == std::wstring::npos || path.find(L'/', name) != std::wstring::npos) {
            return std::nullopt;
        }
        // The same folder, reached at the longer path too.
        const std::wstring mounted = longer + L"/" + path.substr(name);
        if (!Exists(mounted)) {
            Plant(mounted, FILE_ATTRIBUTE_DIRECTORY);
        }
        return L"\\\\?\\" + longer + L"\\" + path.substr(name);
    };
    EXPECT_EQ(RunInstallation(L""), 1);
    standIn.finalPathOf = nullptr;
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    const std::wstring& text = standIn.messageBoxes[0].text;
    EXPECT_NE(text.find(L"Cannot unpack installer files into the temporary directory '" + longer +
                        L"/LumivaneSetup-"),
              std::wstring::npos)
        << std::string(text.begin(), text.end());
    EXPECT_EQ(standIn.filesCreated, 0);
    EXPECT_TRUE(standIn.executions.empty());
    EXPECT_FALSE(Exists(RunDirectory()));
}

TEST_F(InstallationTest, CommandLineThatDoesNotFitStartsNothing) {
    // The installer's command line: its path in quotes, a blank, the arguments; at most the
    // longest command line.
    const std::size_t installerPath = kMachineTemp.size() + 1 + 30 + 1 + 21;
    constexpr std::size_t kLongest = ExpectedTexts::kLongestCommandLine;
    for (const std::size_t length : {kLongest, kLongest + 1, std::size_t{40000}}) {
        SCOPED_TRACE(length);
        SetUp();
        const std::wstring arguments(length - installerPath - 3, L'a');
        const int result = RunInstallation(arguments);
        if (length == kLongest) {
            EXPECT_EQ(result, 0);
            ASSERT_EQ(standIn.executions.size(), 2u);
            EXPECT_EQ(standIn.executions[1].parameters, arguments);
            continue;
        }
        EXPECT_EQ(result, 1);
        ASSERT_EQ(standIn.messageBoxes.size(), 1u);
        EXPECT_EQ(MaskRunDirectory(standIn.messageBoxes[0].text),
                  ComposeFatalReport(
                      Filled(ExpectedTexts::kCommandLineTooLong,
                             {{L"file", kMachineTemp + L"/LumivaneSetup-*/LumivaneInstaller.exe"},
                              {L"length", std::to_wstring(length)},
                              {L"longest", std::to_wstring(kLongest)}})));
        EXPECT_TRUE(WindowsStandIn::NativeCreates().empty());
        EXPECT_EQ(CallCount(L"WriteFile(file)"), 0);
        EXPECT_TRUE(standIn.executions.empty());
    }
}

// A redistributable that outlives its limit is removed at the next restart only below a folder
// Windows owns. Below an administrator's folder (a machine TMP of their choosing) a user may
// rename that folder after the run and put a link under the run directory's name, which the
// restart's removals, as SYSTEM, would follow: the file is left for the next run's sweep instead.
TEST_F(InstallationTest, RedistributablePastItsLimitIsRemovedAtTheNextRestartOnlyWhereWindowsOwns) {
    struct Case {
        const char* name;
        std::wstring folder;  // the machine folder the run uses
        bool runsAsSystem;
        bool scheduled;
    };
    const std::vector<Case> cases = {
        {"the Windows directory's Temp", kMachineTemp, false, true},
        {"the Windows directory's Temp, as the machine's TMP names it", L"C:\\WINDOWS\\temp\\",
         false, true},
        {"SYSTEM's own folder", L"C:\\Windows\\SystemTemp\\", true, true},
        {"an administrator's folder", L"C:\\Temp", false, false},
        {"an administrator's folder inside the Windows directory's Temp", kMachineTemp + L"\\Setup",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        standIn.localSystem = c.runsAsSystem;
        if (c.folder != kMachineTemp) {
            Plant(c.folder, FILE_ATTRIBUTE_DIRECTORY);
            standIn.machineEnvironment[L"TMP"] = WindowsStandIn::RegistryValue{REG_SZ, c.folder};
        }
        // Longer than the run waits for it, and than the clean-up's few seconds after that.
        standIn.processes[0].runsFor = 70000;
        EXPECT_EQ(RunInstallation(L""), 0);
        EXPECT_EQ(StandardOutput().bytes, kNotice);
        const std::wstring run = RunDirectory();
        ASSERT_EQ(run.rfind(c.folder, 0), 0u) << std::string(run.begin(), run.end());
        const std::wstring redistributable = run + L"/VC_redist.x64.exe";
        const std::vector<std::wstring> scheduled = {redistributable, run};
        EXPECT_EQ(standIn.restartRemovals, c.scheduled ? scheduled : std::vector<std::wstring>());
        EXPECT_TRUE(Exists(redistributable));
        for (std::size_t row = 0; row < PayloadTable.size(); ++row) {
            if (row != kRedistributableRow) {
                EXPECT_FALSE(Exists(run + L"/" + kPayloadNames[row]));
            }
        }
        if (c.scheduled) {
            continue;
        }
        // Once the redistributable has ended, the next run's sweep takes what was left.
        standIn.entries[redistributable].runningImage = false;
        standIn.processes = {ProcessScript{}, ProcessScript{}};
        standIn.executions.clear();
        EXPECT_EQ(RunInstallation(L""), 0);
        EXPECT_FALSE(Exists(redistributable));
        EXPECT_FALSE(Exists(run));
        EXPECT_TRUE(standIn.restartRemovals.empty());
    }
}

TEST_F(InstallationTest, InstallerFailuresAreReported) {
    struct Case {
        const char* name;
        BOOL started;
        DWORD wait;
        const wchar_t* problem;
    };
    for (const Case& c :
         std::vector<Case>{{"not started", FALSE, WAIT_OBJECT_0, ExpectedTexts::kCannotStart},
                           {"wait failed", TRUE, WAIT_FAILED, ExpectedTexts::kCannotRun}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_silentMode = true;
        standIn.processes[1].started = c.started;
        if (c.wait != WAIT_OBJECT_0) {
            standIn.processes[1].waitFault = c.wait;
        }
        EXPECT_EQ(RunInstallation(L""), 1);
        EXPECT_TRUE(standIn.messageBoxes.empty());
        EXPECT_EQ(
            StandardError().bytes,
            PipeBytes(ComposeFatalReport(Filled(
                          c.problem, {{L"file", RunDirectory() + L"/LumivaneInstaller.exe"}})) +
                      L"\n"));
        ExpectCleanedUp();
    }
}

// Errors of other kinds are reported once, with exit code 1, and the files still go.
TEST_F(InstallationTest, OtherExceptionsAreReportedAndCleanedUp) {
    standIn.processes[1].whileRunning = [] { throw std::bad_alloc(); };
    EXPECT_EQ(RunInstallation(L""), 1);
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(ExpectedTexts::kOutOfMemory));
    ExpectCleanedUp();
}

TEST_F(InstallationTest, UnreadableWorkingDirectoryIsReportedAndCleanedUp) {
    bool presentWhileReported = false;
    standIn.whileMessageBoxShown = [&] { presentWhileReported = AllPayloadPresent(); };
    {
        const RemovedWorkingDirectory removed;
        EXPECT_EQ(RunInstallation(L""), 1);
    }
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    const std::wstring& text = standIn.messageBoxes[0].text;
    EXPECT_EQ(text.rfind(ReportBeforeTheProblem() +
                             Filled(ExpectedTexts::kFileSystemFailure, {{L"what", L""}}),
                         0),
              0u)
        << std::string(text.begin(), text.end());
    EXPECT_TRUE(presentWhileReported);
    EXPECT_TRUE(standIn.executions.empty());
    EXPECT_EQ(StandardOutput().bytes, "");  // not taken for a failed redistributable
    ExpectCleanedUp();
}

TEST_F(InstallationTest, RedistributableWithoutNameGivesTheNotice) {
    // Called on its own: the extraction would have refused the missing name before.
    standIn.resources.erase({L"FILENAME", RedistributableRow().nameResource});
    InstallRuntimeRedistributable(kTemp);
    EXPECT_TRUE(standIn.executions.empty());
    EXPECT_EQ(StandardOutput().bytes, kNotice);
    EXPECT_EQ(CallCount(kProbe), 1);
}

}  // namespace
