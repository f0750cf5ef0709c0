#include "services/RetryWhileInUse.h"

#include <algorithm>

#include "services/FileHandles.h"

namespace MinimalDependency::Bootstrap {

RetryBudget MakeRetryBudget(DWORD totalMilliseconds) {
    RetryBudget budget;
    budget.total = totalMilliseconds;
    return budget;
}

bool PauseBeforeRetry(RetryBudget& budget) {
    const ULONGLONG now = GetTickCount64();
    if (!budget.deadline) {
        budget.deadline = now + budget.total;
    }
    if (now >= *budget.deadline) {
        return false;
    }
    const ULONGLONG left = *budget.deadline - now;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(budget.nextPause, left)));
    budget.nextPause = std::min(budget.nextPause * 2, kLongestRetryPause);
    return true;
}

bool IsInUseError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool IsInUseStatus(LONG status) {
    return status == kStatusSharingViolation || status == kStatusAccessDenied;
}

bool RetryRefusedStart(const std::wstring& file, DWORD error, RetryBudget& budget) {
    if (error == ERROR_CANCELLED) {
        return false;
    }
    if (!IsInUseError(error)) {
        // Read and executed, sharing reading and deleting, as the loader maps a new process's
        // image; closed at once, so that nothing is held for the next attempt to meet.
        const HANDLE image = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (image != INVALID_HANDLE_VALUE) {
            CloseHandle(image);
            const bool again = !budget.unexplained;
            budget.unexplained = true;
            return again;
        }
        if (!IsInUseError(GetLastError())) {
            return false;
        }
    }
    budget.unexplained = false;
    return PauseBeforeRetry(budget);
}

}  // namespace MinimalDependency::Bootstrap
