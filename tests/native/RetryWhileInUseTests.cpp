// Starting a program whose file another process holds for a moment (an on-access scanner): which
// refusals are tried again, how the pauses grow, and that the waiting stays within its bound. The
// stand-in's clock moves when the bootstrapper sleeps and, where a test says so, while a start or
// an open takes its time, so every wait here is simulated.
#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "services/ProcessRunner.h"
#include "services/RetryWhileInUse.h"
#include "services/WideException.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::OpenAsAnotherProcess;
using WindowsStandIn::Plant;
using WindowsStandIn::ProcessScript;
using WindowsStandIn::standIn;

const std::wstring kFile = L"C:\\T\\/LumivaneSetup-0011223344556677/VC_redist.x64.exe";
const std::wstring kCannotStart =
    ExpectedTexts::Filled(ExpectedTexts::kCannotStart, {{L"file", kFile}});

// The options of the starts tried here: elevated, otherwise the defaults.
ProcessOptions Elevated() {
    ProcessOptions options;
    options.elevate = true;
    return options;
}

ULONGLONG Slept() {
    return std::accumulate(standIn.sleeps.begin(), standIn.sleeps.end(), ULONGLONG{0});
}

ProcessScript Refused(DWORD error) {
    ProcessScript script;
    script.started = FALSE;
    script.startError = error;
    return script;
}

// Holds the file as a scanner does, without any sharing, until `holdFor` milliseconds of the
// stand-in's clock have passed (for good when absent).
class Scanner {
public:
    explicit Scanner(std::optional<ULONGLONG> holdFor)
        : handle_(OpenAsAnotherProcess(kFile, GENERIC_READ, 0)) {
        const ULONGLONG start = standIn.tickCount;
        standIn.afterSleep = [this, start, holdFor](ULONGLONG now) {
            if (holdFor && now >= start + *holdFor) {
                LetGo();
            }
        };
    }
    ~Scanner() {
        LetGo();
        standIn.afterSleep = nullptr;
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    void LetGo() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_;
};

// Silent mode, so that every attempt is one of the retries; what an interactive run adds at the
// end is a test of its own.
class RetryWhileInUseTest : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        g_silentMode = true;
    }
};

TEST_F(RetryWhileInUseTest, StartWaitsForAFileLetGoOf) {
    struct Case {
        const char* name;
        DWORD inUseError;  // what the shell says about a held file
        ULONGLONG holdFor;
    };
    const std::vector<Case> cases = {
        {"Windows, a short scan", ERROR_SHARING_VIOLATION, 150},
        {"Windows, access refused while scanning", ERROR_ACCESS_DENIED, 1500},
        {"Wine's bad format, a long scan", 1400, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        Plant(kFile, FILE_ATTRIBUTE_NORMAL, "MZ");
        standIn.inUseStartError = c.inUseError;
        const Scanner scanner(c.holdFor);
        ProcessOptions options = Elevated();
        options.minimized = true;
        options.timeout = 60000u;
        EXPECT_EQ(RunProcess(kFile, L"/install", options), 0u);
        // Started as soon as the file was free, at the end of the pause in which it was let go.
        EXPECT_GE(Slept(), c.holdFor);
        EXPECT_LT(Slept(), c.holdFor + ExpectedTexts::kLongestRetryPause);
        ASSERT_EQ(standIn.executions.size(), standIn.sleeps.size() + 1);
        // The time limit of the wait counts from the start that succeeded.
        EXPECT_EQ(standIn.executions.back().waitTimeout, std::optional<DWORD>(60000u));
        // The shell shows nothing about a refusal, not even the first: its box would hold the
        // start until someone closed it.
        for (const WindowsStandIn::Execution& attempt : standIn.executions) {
            EXPECT_EQ(attempt.fMask, SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI);
        }
        // Nothing is written while it waits.
        EXPECT_TRUE(WindowsStandIn::StandardOutput().bytes.empty());
        EXPECT_TRUE(WindowsStandIn::StandardError().bytes.empty());
        EXPECT_TRUE(standIn.messageBoxes.empty());
    }
}

// A file held for good: the pauses grow from 20 ms to 1 s, the last one is cut so that the
// waiting ends exactly at the bound, and the start fails with the report it has without a retry.
TEST_F(RetryWhileInUseTest, FileHeldForGoodFailsAtTheBound) {
    for (const DWORD inUseError : {ERROR_SHARING_VIOLATION, DWORD{1400}}) {
        SCOPED_TRACE(inUseError);
        WindowsStandIn::Reset();
        Plant(kFile, FILE_ATTRIBUTE_NORMAL, "MZ");
        standIn.inUseStartError = inUseError;
        const Scanner scanner(std::nullopt);
        std::wstring message;
        try {
            RunProcess(kFile, L"", Elevated());
        } catch (const WideException& e) {
            message = e.message;
        }
        EXPECT_EQ(message, kCannotStart);
        EXPECT_EQ(Slept(), ExpectedTexts::kStartRetryMilliseconds);
        // The first pause, doubled after each attempt up to the longest, which then repeats.
        std::vector<DWORD> growing;
        for (DWORD pause = ExpectedTexts::kFirstRetryPause;
             growing.empty() || growing.back() < ExpectedTexts::kLongestRetryPause; pause *= 2) {
            growing.push_back(std::min<DWORD>(pause, ExpectedTexts::kLongestRetryPause));
        }
        growing.push_back(ExpectedTexts::kLongestRetryPause);
        ASSERT_GE(standIn.sleeps.size(), growing.size());
        EXPECT_EQ(std::vector<DWORD>(
                      standIn.sleeps.begin(),
                      standIn.sleeps.begin() + static_cast<std::ptrdiff_t>(growing.size())),
                  growing);
        for (const DWORD pause : standIn.sleeps) {
            EXPECT_LE(pause, ExpectedTexts::kLongestRetryPause);
        }
        EXPECT_EQ(standIn.executions.size(), standIn.sleeps.size() + 1);
        EXPECT_TRUE(WindowsStandIn::StandardOutput().bytes.empty());
    }
}

// Only a file in use is worth waiting for. A refusal that does not say why, of a file that is free
// by the time it is looked at, is confirmed by one more attempt at once (the file may have been
// let go of during the attempt); every other refusal fails at once.
TEST_F(RetryWhileInUseTest, WhichRefusalsAreTriedAgain) {
    struct Case {
        const char* name;
        DWORD error;
        bool fileThere;
        bool fileHeld;        // until the third pause
        bool heldForWriting;  // by a writer that shares everything, not by a scanner
        int refusals;         // scripted, before a start that succeeds
        std::size_t attempts;
        std::vector<DWORD> pauses;
        bool started;
    };
    const std::vector<DWORD> three = {20, 40, 80};
    const std::vector<Case> cases = {
        {"sharing violation", ERROR_SHARING_VIOLATION, true, false, false, 3, 4, three, true},
        {"access denied", ERROR_ACCESS_DENIED, true, false, false, 3, 4, three, true},
        {"sharing violation, file not found by us", ERROR_SHARING_VIOLATION, false, false, false, 3,
         4, three, true},
        {"missing file", ERROR_FILE_NOT_FOUND, false, false, false, 3, 1, {}, false},
        {"missing folder", ERROR_PATH_NOT_FOUND, false, false, false, 3, 1, {}, false},
        {"not a program", 193, true, false, false, 3, 2, {}, false},
        {"Wine's refusal of a free file (not a program)",
         1400,
         true,
         false,
         false,
         3,
         2,
         {},
         false},
        {"Wine's refusal of a file let go of during the attempt",
         1400,
         true,
         false,
         false,
         1,
         2,
         {},
         true},
        {"Wine's refusal of a missing file", 1400, false, false, false, 3, 1, {}, false},
        {"Wine's refusal of a held file", 1400, true, true, false, 3, 4, three, true},
        // The loader's open does not share writing, so a file still open for writing cannot be
        // started: in use, though the writer shares everything.
        {"Wine's refusal of a file still being written", 1400, true, true, true, 3, 4, three, true},
        {"consent declined", ERROR_CANCELLED, true, false, false, 3, 1, {}, false},
        {"consent declined while the file is held",
         ERROR_CANCELLED,
         true,
         true,
         false,
         3,
         1,
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        if (c.fileThere) {
            Plant(kFile, FILE_ATTRIBUTE_NORMAL, "MZ");
        }
        // The refusals are scripted, so that their error is the case's even while the file is
        // held.
        constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE held = !c.fileHeld        ? nullptr
                      : c.heldForWriting ? OpenAsAnotherProcess(kFile, GENERIC_WRITE, kShareAll)
                                         : OpenAsAnotherProcess(kFile, GENERIC_READ, 0);
        standIn.processes.assign(static_cast<std::size_t>(c.refusals), Refused(c.error));
        standIn.processes.emplace_back();
        standIn.inUseStartError = c.error;
        standIn.afterSleep = [&held](ULONGLONG) {
            if (held != nullptr && standIn.sleeps.size() == 3) {
                CloseHandle(held);
                held = nullptr;
            }
        };
        std::wstring message;
        try {
            RunProcess(kFile, L"", Elevated());
        } catch (const WideException& e) {
            message = e.message;
        }
        standIn.afterSleep = nullptr;
        if (held != nullptr) {
            CloseHandle(held);
        }
        EXPECT_EQ(message, c.started ? L"" : kCannotStart);
        EXPECT_EQ(standIn.sleeps, c.pauses);
        EXPECT_EQ(standIn.executions.size(), c.attempts);
    }
}

// A refusal for a file in use ends a run of unexplained ones: after it, a free file's refusal is
// confirmed by one more attempt again rather than taken as final.
TEST_F(RetryWhileInUseTest, RefusalsOfMixedKinds) {
    Plant(kFile, FILE_ATTRIBUTE_NORMAL, "MZ");
    standIn.processes = {Refused(1400), Refused(ERROR_SHARING_VIOLATION), Refused(1400),
                         ProcessScript{}};
    EXPECT_EQ(RunProcess(kFile, L"", Elevated()), 0u);
    EXPECT_EQ(standIn.executions.size(), 4u);
    EXPECT_EQ(standIn.sleeps, std::vector<DWORD>{20});
}

// The bound is time on the clock: refused starts that take their time use it up as the pauses do.
TEST_F(RetryWhileInUseTest, BoundIsClockTimeNotTheSumOfPauses) {
    Plant(kFile, FILE_ATTRIBUTE_NORMAL, "MZ");
    const Scanner scanner(std::nullopt);
    standIn.startTakes = 2000;
    const ULONGLONG start = standIn.tickCount;
    EXPECT_THROW(RunProcess(kFile, L"", Elevated()), WideException);
    // From the first refusal: the bound, and the attempt that found it spent.
    EXPECT_LE(standIn.tickCount - start,
              standIn.startTakes + ExpectedTexts::kStartRetryMilliseconds + standIn.startTakes);
    EXPECT_LT(Slept(), ExpectedTexts::kStartRetryMilliseconds);
}

// Once a refusal is final, an interactive run asks the shell once more with its messages shown, so
// that the user sees why before the fatal report; never while it is still retrying, never after a
// declined consent prompt, and never in silent mode.
TEST_F(RetryWhileInUseTest, InteractiveRunShowsTheShellsExplanationOfAFinalRefusal) {
    struct Case {
        const char* name;
        bool silent;
        DWORD error;
        bool heldForGood;
        bool lastWithMessages;  // the last attempt is made without SEE_MASK_FLAG_NO_UI
    };
    const std::vector<Case> cases = {
        {"missing file", false, ERROR_FILE_NOT_FOUND, false, true},
        {"not a program", false, 193, false, true},
        {"held for good", false, ERROR_SHARING_VIOLATION, true, true},
        {"consent declined", false, ERROR_CANCELLED, false, false},
        {"silent: missing file", true, ERROR_FILE_NOT_FOUND, false, false},
        {"silent: held for good", true, ERROR_SHARING_VIOLATION, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        g_silentMode = c.silent;
        if (c.error != ERROR_FILE_NOT_FOUND) {
            Plant(kFile, FILE_ATTRIBUTE_NORMAL, "MZ");
        }
        std::optional<Scanner> scanner;
        if (c.heldForGood) {
            scanner.emplace(std::nullopt);
            standIn.inUseStartError = c.error;
        } else {
            standIn.processes = {Refused(c.error)};
        }
        EXPECT_THROW(RunProcess(kFile, L"", Elevated()), WideException);
        ASSERT_FALSE(standIn.executions.empty());
        const std::size_t last = standIn.executions.size() - 1;
        for (std::size_t attempt = 0; attempt < standIn.executions.size(); ++attempt) {
            const bool withMessages = c.lastWithMessages && attempt == last;
            EXPECT_EQ(standIn.executions[attempt].fMask,
                      SEE_MASK_NOCLOSEPROCESS | (withMessages ? 0u : SEE_MASK_FLAG_NO_UI))
                << attempt;
        }
        // The attempt with the messages comes after the waiting, not in place of a retry.
        if (c.heldForGood) {
            EXPECT_EQ(Slept(), ExpectedTexts::kStartRetryMilliseconds);
            EXPECT_EQ(standIn.executions.size(),
                      standIn.sleeps.size() + 1 + (c.lastWithMessages ? 1 : 0));
        }
    }
}

// A budget counts from its first pause, not from when it was made, and gives nothing once spent.
TEST_F(RetryWhileInUseTest, BudgetCountsFromTheFirstPause) {
    RetryBudget budget = MakeRetryBudget(100);
    standIn.tickCount += 3600000;
    EXPECT_TRUE(PauseBeforeRetry(budget));
    EXPECT_TRUE(PauseBeforeRetry(budget));
    EXPECT_TRUE(PauseBeforeRetry(budget));
    EXPECT_FALSE(PauseBeforeRetry(budget));
    EXPECT_FALSE(PauseBeforeRetry(budget));
    EXPECT_EQ(standIn.sleeps, (std::vector<DWORD>{20, 40, 40}));
}

}  // namespace
