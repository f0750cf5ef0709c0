// The elevated relaunch from drive letters that the elevated logon session lacks: mapped network
// drives and letters made with subst. Which path and working directory the relaunch is given, and
// what a start that fails reports.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "services/WideException.h"
#include "startup/Elevation.h"
#include "startup/SessionDrivePaths.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::standIn;

const std::wstring kShare = L"\\\\fs01\\setups";
const std::wstring kSystemDirectory = L"C:\\Windows\\system32";

// Z: is mapped to \\fs01\setups, Y: is a network drive whose share cannot be named (the
// connection is lost), S: a letter given to C:\Work\Setups with subst.
void MapDrives() {
    WindowsStandIn::MapNetworkDrive(L'Z', kShare);
    WindowsStandIn::MapNetworkDrive(L'Y', L"\\\\fs02\\builds");
    standIn.drives[L'Y'].share.clear();
    standIn.drives[L'Y'].networkError = 1201;  // ERROR_CONNECTION_UNAVAIL
    WindowsStandIn::Subst(L'S', L"C:\\Work\\Setups");
}

int CallsStartingWith(const std::wstring& prefix) {
    int count = 0;
    for (const std::wstring& call : standIn.calls) {
        count += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return count;
}

std::wstring NetworkDriveReport(const std::wstring& drive) {
    return ExpectedTexts::Filled(ExpectedTexts::kNetworkDriveRelaunch, {{L"drive", drive}});
}

using SessionDrivePathsTest = NativeTest;

TEST_F(SessionDrivePathsTest, RelaunchIsGivenPathsEverySessionSees) {
    struct Case {
        const char* name;
        std::wstring ownPath;
        std::optional<std::wstring> workingDirectory;  // what GetCurrentDirectoryW answers
        std::wstring file;                             // what the relaunch starts
        std::optional<std::wstring> directory;         // its directory; none: the process's own
        std::wstring failure;                          // the problem text when the start fails
        bool asksTheNetwork;
    };
    const std::wstring local = L"C:\\Downloads\\TesqarLumivaneSetup.exe";
    const std::wstring onShare = kShare + L"\\Lumivane\\TesqarLumivaneSetup.exe";
    auto cannotStart = [](const std::wstring& file) {
        return ExpectedTexts::Filled(ExpectedTexts::kCannotStart, {{L"file", file}});
    };
    const std::vector<Case> cases = {
        {"local", local, L"C:\\Users\\Tester", local, std::nullopt, cannotStart(local), false},
        {"UNC", onShare, kShare + L"\\Lumivane", onShare, std::nullopt, cannotStart(onShare),
         false},
        {"mapped drive", L"Z:\\Lumivane\\TesqarLumivaneSetup.exe", L"Z:\\Lumivane", onShare,
         kShare + L"\\Lumivane", NetworkDriveReport(L"Z:"), true},
        {"mapped drive, its root", L"Z:\\TesqarLumivaneSetup.exe", L"Z:\\",
         kShare + L"\\TesqarLumivaneSetup.exe", kShare + L"\\", NetworkDriveReport(L"Z:"), true},
        // Not translatable: the path as it stands is the best there is; the directory is one
        // that every session has.
        {"mapped drive without its share", L"Y:\\Setup.exe", L"Y:\\Lumivane", L"Y:\\Setup.exe",
         kSystemDirectory, NetworkDriveReport(L"Y:"), true},
        {"own path mapped, directory lost", L"Z:\\Lumivane\\TesqarLumivaneSetup.exe",
         L"Y:\\Lumivane", onShare, kShare + L"\\Lumivane\\", NetworkDriveReport(L"Z:"), true},
        {"own path UNC, directory lost", onShare, L"Y:\\", onShare, kShare + L"\\Lumivane\\",
         cannotStart(onShare), true},
        {"own path local, directory lost", local, L"Y:\\Lumivane", local, kSystemDirectory,
         cannotStart(local), true},
        {"own path local, directory mapped", local, L"Z:\\Lumivane", local, kShare + L"\\Lumivane",
         cannotStart(local), true},
        // A device path is no share: its folder is not the fallback.
        {"own path a device path, directory lost", L"\\\\?\\C:\\Downloads\\Setup.exe",
         L"Y:\\Lumivane", L"\\\\?\\C:\\Downloads\\Setup.exe", kSystemDirectory,
         cannotStart(L"\\\\?\\C:\\Downloads\\Setup.exe"), true},
        {"subst letter", L"S:\\TesqarLumivaneSetup.exe", L"S:\\",
         L"C:\\Work\\Setups\\TesqarLumivaneSetup.exe", L"C:\\Work\\Setups\\",
         cannotStart(L"C:\\Work\\Setups\\TesqarLumivaneSetup.exe"), false},
        {"subst letter, lower case", L"s:\\Lumivane\\setup.exe", L"s:\\Lumivane",
         L"C:\\Work\\Setups\\Lumivane\\setup.exe", L"C:\\Work\\Setups\\Lumivane",
         cannotStart(L"C:\\Work\\Setups\\Lumivane\\setup.exe"), false},
        // Left to the process runner, which reads it and reports when it cannot.
        {"working directory unreadable", L"Z:\\TesqarLumivaneSetup.exe", std::nullopt,
         kShare + L"\\TesqarLumivaneSetup.exe", std::nullopt, NetworkDriveReport(L"Z:"), true},
    };
    for (const bool startFails : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (startFails ? ", start fails" : ""));
            WindowsStandIn::Reset();
            MapDrives();
            standIn.elevationType = TokenElevationTypeLimited;
            standIn.currentDirectory = c.workingDirectory;
            standIn.processes = {WindowsStandIn::ProcessScript{}};
            standIn.processes[0].started = startFails ? FALSE : TRUE;
            standIn.processes[0].exitCode = 42;

            std::optional<int> exitCode;
            std::wstring problem;
            try {
                exitCode = RelaunchElevated(c.ownPath, L"\"x\" ");
            } catch (const WideException& e) {
                problem = e.message;
            }

            ASSERT_EQ(standIn.executions.size(), 1u);
            const WindowsStandIn::Execution& run = standIn.executions[0];
            EXPECT_EQ(run.file, c.file);
            EXPECT_EQ(run.directory,
                      c.directory.value_or(std::filesystem::current_path().wstring()));
            EXPECT_EQ(run.parameters, L"\"x\" ");
            EXPECT_EQ(run.verb, std::optional<std::wstring>(L"runas"));
            EXPECT_EQ(exitCode, startFails ? std::nullopt : std::optional<int>(42));
            EXPECT_EQ(problem, startFails ? c.failure : L"");
            // mpr.dll is loaded only for a path on a network drive.
            EXPECT_EQ(CallsStartingWith(L"WNetGetUniversalNameW(") > 0, c.asksTheNetwork);
            EXPECT_TRUE(standIn.messageBoxes.empty());
        }
    }
}

// Only the shell's refusal to start the file is explained by the drive; a copy that started, and a
// command line that does not fit, keep their own reports.
TEST_F(SessionDrivePathsTest, OtherRelaunchFailuresKeepTheirReports) {
    const std::wstring onShare = kShare + L"\\TesqarLumivaneSetup.exe";
    MapDrives();
    standIn.elevationType = TokenElevationTypeLimited;
    standIn.processes = {WindowsStandIn::ProcessScript{}};
    standIn.processes[0].waitResult = WAIT_FAILED;
    try {
        RelaunchElevated(L"Z:\\TesqarLumivaneSetup.exe", L"");
        ADD_FAILURE() << "no exception";
    } catch (const WideException& e) {
        EXPECT_EQ(e.message,
                  ExpectedTexts::Filled(ExpectedTexts::kCannotRun, {{L"file", onShare}}));
    }

    // The length is that of the path the relaunch is given: the share's is longer than Z:'s.
    const std::size_t tooLong = ExpectedTexts::kLongestCommandLine + 1;
    const std::wstring arguments(tooLong - onShare.size() - 3, L'a');
    try {
        RelaunchElevated(L"Z:\\TesqarLumivaneSetup.exe", arguments);
        ADD_FAILURE() << "no exception";
    } catch (const WideException& e) {
        EXPECT_EQ(e.message,
                  ExpectedTexts::Filled(
                      ExpectedTexts::kCommandLineTooLong,
                      {{L"file", onShare},
                       {L"length", std::to_wstring(tooLong)},
                       {L"longest", std::to_wstring(ExpectedTexts::kLongestCommandLine)}}));
    }
    EXPECT_EQ(standIn.executions.size(), 1u);

    // A declined consent prompt is no sign of an unreachable drive.
    standIn.processes = {WindowsStandIn::ProcessScript{}};
    standIn.processes[0].started = FALSE;
    standIn.processes[0].startError = ERROR_CANCELLED;
    try {
        RelaunchElevated(L"Z:\\TesqarLumivaneSetup.exe", L"");
        ADD_FAILURE() << "no exception";
    } catch (const WideException& e) {
        EXPECT_EQ(e.message,
                  ExpectedTexts::Filled(ExpectedTexts::kCannotStart, {{L"file", onShare}}));
    }
}

TEST_F(SessionDrivePathsTest, TranslationOfEveryKindOfPath) {
    struct Case {
        const char* name;
        std::wstring path;
        std::optional<std::wstring> translated;
        std::wstring networkDrive;
    };
    const std::wstring longName(600, L'n');
    const std::wstring longFolder = L"C:\\" + std::wstring(400, L'f');
    const std::vector<Case> cases = {
        {"local", L"C:\\Setup.exe", L"C:\\Setup.exe", L""},
        {"no such drive", L"Q:\\Setup.exe", L"Q:\\Setup.exe", L""},
        {"UNC", L"\\\\fs01\\setups\\a.exe", L"\\\\fs01\\setups\\a.exe", L""},
        {"relative", L"..\\setup", L"..\\setup", L""},
        {"drive-relative", L"Z:setup.exe", L"Z:setup.exe", L""},
        {"device path", L"\\\\?\\Z:\\setup.exe", L"\\\\?\\Z:\\setup.exe", L""},
        {"mapped drive", L"Z:\\a\\b.exe", kShare + L"\\a\\b.exe", L"Z:"},
        {"mapped drive, lower case", L"z:\\a.exe", kShare + L"\\a.exe", L"Z:"},
        {"mapped drive, long path", L"Z:\\" + longName, kShare + L"\\" + longName, L"Z:"},
        {"mapped drive without its share", L"Y:\\a.exe", std::nullopt, L"Y:"},
        {"subst letter, forward slashes", L"S:/a/b.exe", L"C:\\Work\\Setups/a/b.exe", L""},
        {"subst of a drive's root", L"R:\\a.exe", L"C:\\a.exe", L""},
        {"subst of a share's folder", L"T:\\a.exe", kShare + L"\\Lumivane\\a.exe", L"T:"},
        {"subst of a folder on a mapped drive", L"U:\\a.exe", kShare + L"\\Lumivane\\a.exe", L"U:"},
        {"subst of a long folder", L"P:\\a.exe", longFolder + L"\\a.exe", L""},
        {"subst letters naming each other", L"L:\\a.exe", std::nullopt, L""},
        {"subst of a volume's folder", L"V:\\a.exe", std::nullopt, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        MapDrives();
        WindowsStandIn::Subst(L'R', L"C:\\");
        WindowsStandIn::Subst(L'T', kShare + L"\\Lumivane");
        WindowsStandIn::Subst(L'U', L"Z:\\Lumivane");
        WindowsStandIn::Subst(L'P', longFolder);
        WindowsStandIn::Subst(L'L', L"M:\\");
        WindowsStandIn::Subst(L'M', L"L:\\");
        standIn.drives[L'V'] = WindowsStandIn::Drive{
            DRIVE_FIXED, L"\\??\\Volume{5e1f1d2c-0000-0000-0000-100000000000}\\dir", L"",
            ERROR_NOT_CONNECTED};
        EXPECT_EQ(ToSessionIndependentPath(c.path), c.translated);
        EXPECT_EQ(NetworkDriveOf(c.path), c.networkDrive);
    }
}

}  // namespace
