// A delay-loaded Windows function that cannot be bound: the failure hook's answers, and the run
// that meets one (its library cannot be loaded, or its function is not there).
#include <delayimp.h>

#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "install/InstallationDriver.h"
#include "services/WideException.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::ProcessScript;
using WindowsStandIn::standIn;

std::wstring NotLoaded(const std::wstring& library) {
    return ExpectedTexts::Filled(ExpectedTexts::kLibraryNotLoaded, {{L"library", library}});
}

std::wstring NotFound(const std::wstring& function, const std::wstring& library) {
    return ExpectedTexts::Filled(ExpectedTexts::kFunctionNotFound,
                                 {{L"function", function}, {L"library", library}});
}

// What the function the hook gives in the failed one's place throws when it is entered.
std::wstring Thrown(FARPROC replacement) {
    try {
        replacement();
    } catch (const WideException& e) {
        return e.message;
    }
    return L"<returned>";
}

class DelayLoadFailureTest : public NativeTest {};

TEST_F(DelayLoadFailureTest, TheHookGivesAFunctionThatThrowsTheReport) {
    ASSERT_NE(__pfnDliFailureHook2, nullptr);
    DelayLoadInfo info{};
    info.cb = sizeof(info);
    info.szDll = "shell32.dll";
    info.dlp.fImportByName = TRUE;
    info.dlp.szProcName = "ShellExecuteExW";
    // A library that cannot be loaded: the executable's own image stands in for it, and the
    // look-up of the function in it fails next.
    const FARPROC module = __pfnDliFailureHook2(dliFailLoadLib, &info);
    EXPECT_EQ(reinterpret_cast<HMODULE>(module), GetModuleHandleW(nullptr));
    info.hmodCur = reinterpret_cast<HMODULE>(module);
    EXPECT_EQ(Thrown(__pfnDliFailureHook2(dliFailGetProc, &info)), NotLoaded(L"shell32.dll"));

    // A function missing from a library that was loaded, by name and by ordinal.
    info.szDll = "advapi32.dll";
    info.hmodCur = WindowsStandIn::Handle(0x77);
    info.dlp.szProcName = "RegQueryValueExW";
    EXPECT_EQ(Thrown(__pfnDliFailureHook2(dliFailGetProc, &info)),
              NotFound(L"RegQueryValueExW", L"advapi32.dll"));
    info.dlp.fImportByName = FALSE;
    info.dlp.dwOrdinal = 4051;
    EXPECT_EQ(Thrown(__pfnDliFailureHook2(dliFailGetProc, &info)),
              NotFound(L"#4051", L"advapi32.dll"));

    // The notifications that are no failure are left to the helper.
    for (const unsigned notification : {dliStartProcessing, dliNotePreLoadLibrary,
                                        dliNotePreGetProcAddress, dliNoteEndProcessing}) {
        EXPECT_EQ(__pfnDliFailureHook2(notification, &info), nullptr) << notification;
    }
}

// The run meets the failure at its first shell32 call, the redistributable's start (which is
// only a notice), and again at the installer's: the report, and the clean-up.
TEST_F(DelayLoadFailureTest, AFailedDelayLoadedCallIsReportedAndTheRunCleansUp) {
    struct Case {
        const char* name;
        std::vector<std::string> unloadable;
        std::vector<std::string> missing;
        bool silent;
        std::wstring report;
    };
    for (const Case& c : std::vector<Case>{
             {"shell32 cannot be loaded", {"shell32.dll"}, {}, false, NotLoaded(L"shell32.dll")},
             {"its function is missing",
              {},
              {"ShellExecuteExW"},
              true,
              NotFound(L"ShellExecuteExW", L"shell32.dll")}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        PlantTemporaryDirectory();
        PlantMachine();
        InstallPayload();
        standIn.processes = {ProcessScript{}, ProcessScript{}};
        standIn.unloadableLibraries = {c.unloadable.begin(), c.unloadable.end()};
        standIn.missingFunctions = {c.missing.begin(), c.missing.end()};
        g_silentMode = c.silent;
        bool writtenWhenReported = false;
        standIn.whileMessageBoxShown = [&] {
            writtenWhenReported = WindowsStandIn::NativeCreates().size() == 1;
        };

        EXPECT_EQ(RunInstallation(L""), 1);

        const std::wstring report = ComposeFatalReport(c.report);
        if (c.silent) {
            EXPECT_EQ(WindowsStandIn::StandardError().bytes, PipeBytes(report + L"\n"));
            EXPECT_TRUE(standIn.messageBoxes.empty());
        } else {
            ASSERT_EQ(standIn.messageBoxes.size(), 1u);
            EXPECT_EQ(standIn.messageBoxes[0].text, report);
            EXPECT_TRUE(writtenWhenReported);
        }
        EXPECT_TRUE(standIn.executions.empty());
        EXPECT_EQ(WindowsStandIn::CallCount(L"delay-load failure(shell32.dll, ShellExecuteExW)"),
                  2);
        // Nothing of the run is left: every file and the run directory removed, none scheduled.
        for (const auto& [path, entry] : standIn.entries) {
            EXPECT_EQ(path.find(L"LumivaneSetup-"), std::wstring::npos)
                << std::string(path.begin(), path.end());
        }
        EXPECT_TRUE(standIn.restartRemovals.empty());
    }
}

// The report itself needs user32: when it cannot be loaded the box is not shown, and the run
// still ends with 1 and its clean-up.
TEST_F(DelayLoadFailureTest, AReportWhoseBoxCannotBeShownStillEndsTheRun) {
    PlantTemporaryDirectory();
    PlantMachine();
    InstallPayload();
    standIn.processes = {ProcessScript{}, ProcessScript{}};
    standIn.runtimeLoads = false;
    standIn.unloadableLibraries = {"user32.dll"};
    EXPECT_EQ(RunInstallation(L""), 1);
    EXPECT_TRUE(standIn.messageBoxes.empty());
    EXPECT_EQ(WindowsStandIn::CallCount(L"delay-load failure(user32.dll, MessageBoxW)"), 1);
    for (const auto& [path, entry] : standIn.entries) {
        EXPECT_EQ(path.find(L"LumivaneSetup-"), std::wstring::npos)
            << std::string(path.begin(), path.end());
    }
}

}  // namespace
