#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace MinimalDependency::Bootstrap {

// How long a program's start keeps being tried while its file is in use, counted from the first
// refusal. An on-access virus scanner opens each new file right after it has been written and
// holds it, often without sharing, until it has scanned it: well under a second for most files,
// seconds for the largest payload file (the payload may be up to 1 GiB). One scanner gives up on
// a file after 45 s, and the .NET single-file host retries its extraction for 50 s. 30 s lets a
// scan of the largest file finish many times over while a file held for good is still reported
// before the user gives up on the run.
constexpr DWORD kStartRetryMilliseconds = 30000;

// How long the clean-up keeps trying, for all its files and the run directory together, counted
// from its first refusal: the installer has ended and the scanner has long seen every file, so
// what is still held after a few seconds is held for good (a program still running from its
// file) and is left to the next restart instead.
constexpr DWORD kRemovalRetryMilliseconds = 5000;

// The pauses between attempts: the first, doubled after each attempt up to the longest, so that
// a file let go of at once costs tens of milliseconds and a long hold only a few dozen attempts.
constexpr DWORD kFirstRetryPause = 20;
constexpr DWORD kLongestRetryPause = 1000;

// The waiting that a sequence of attempts may still spend: `total` milliseconds in all, measured
// on the tick count from the first pause on, so that a budget made long before its first use
// (the clean-up's) starts to count only when something is refused. `unexplained` records that
// the last refused start could not be told apart from a file that is not a program.
struct RetryBudget {
    DWORD total = 0;
    std::optional<ULONGLONG> deadline;
    DWORD nextPause = kFirstRetryPause;
    bool unexplained = false;
};

// A budget of `totalMilliseconds`, nothing spent yet.
RetryBudget MakeRetryBudget(DWORD totalMilliseconds);

// Waits before the next attempt: the next pause, cut to what is left of the budget, then returns
// true. Returns false at once, without waiting, when the budget is spent. Shows and writes
// nothing.
bool PauseBeforeRetry(RetryBudget& budget);

// Whether the Windows error `error` can mean a file held by another process for a moment:
// ERROR_SHARING_VIOLATION or ERROR_ACCESS_DENIED.
bool IsInUseError(DWORD error);

// The same for a native status: STATUS_SHARING_VIOLATION or STATUS_ACCESS_DENIED.
bool IsInUseStatus(LONG status);

// Decides, after the shell refused to start `file` with the last error `error`, whether to try
// once more, and waits first when that is for a file in use. In use: the error says so
// (ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED), or the file, opened as the loader opens a
// program's image, is refused with one of those errors now (Wine's shell reports every image it
// cannot open as a bad format); then the pause of PauseBeforeRetry, and true while `budget`
// lasts. A file that is free by the time it is looked at may have been let go of during the
// attempt, which can take seconds: one more attempt at once, and only a second such refusal in a
// row is final. A start the user declined (ERROR_CANCELLED) and a file that cannot be opened for
// another reason (missing, a path too long) are final at once: asking again would ask the user
// again, or meet the same answer.
bool RetryRefusedStart(const std::wstring& file, DWORD error, RetryBudget& budget);

}  // namespace MinimalDependency::Bootstrap
