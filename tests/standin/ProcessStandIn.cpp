// Processes, the clock and the machine: started programs and their waits, Sleep and the tick
// count, the Windows version and the processor.
#include "StandInInternals.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "install/ProcessorFeatures.h"

namespace WindowsStandIn {

namespace {

Execution* ExecutionOf(HANDLE process) {
    const auto index = reinterpret_cast<std::uintptr_t>(process) -
                       reinterpret_cast<std::uintptr_t>(kProcessBase) - 1;
    return index < standIn.executions.size() ? &standIn.executions[index] : nullptr;
}

const ProcessScript& ScriptOf(HANDLE process) {
    static const ProcessScript plain;
    const auto index = reinterpret_cast<std::uintptr_t>(process) -
                       reinterpret_cast<std::uintptr_t>(kProcessBase) - 1;
    if (standIn.processes.empty()) {
        return plain;
    }
    return standIn.processes[std::min<std::size_t>(index, standIn.processes.size() - 1)];
}

// Ends every started program whose time is up on the clock: its file is no longer in use (unless
// another start of it still runs).
void EndProgramsDue() {
    const auto running = [](const Execution& execution) {
        return execution.started && !execution.ended;
    };
    for (Execution& execution : standIn.executions) {
        if (!running(execution) || !execution.endsAt || *execution.endsAt > standIn.tickCount) {
            continue;
        }
        execution.ended = true;
        const auto image = standIn.entries.find(execution.file);
        if (image != standIn.entries.end() &&
            std::none_of(standIn.executions.begin(), standIn.executions.end(),
                         [&execution, &running](const Execution& other) {
                             return running(other) && other.file == execution.file;
                         })) {
            image->second.runningImage = false;
        }
    }
}

// Whether `have` stands to `want` as the condition `condition` of VerSetConditionMask asks.
bool ConditionHolds(unsigned condition, ULONGLONG have, ULONGLONG want) {
    switch (condition) {
        case VER_EQUAL:
            return have == want;
        case VER_GREATER:
            return have > want;
        case VER_GREATER_EQUAL:
            return have >= want;
        case 4:  // VER_LESS
            return have < want;
        case 5:  // VER_LESS_EQUAL
            return have <= want;
        default:
            return false;
    }
}

}  // namespace

LONG WINAPI RtlGetVersionStandIn(OSVERSIONINFOEXW* versionInformation) {
    Log(L"RtlGetVersion()");
    versionInformation->dwMajorVersion = standIn.machine.majorVersion;
    versionInformation->dwMinorVersion = standIn.machine.minorVersion;
    versionInformation->dwBuildNumber = standIn.machine.buildNumber;
    versionInformation->wServicePackMajor = standIn.machine.servicePackMajor;
    versionInformation->wServicePackMinor = standIn.machine.servicePackMinor;
    return 0;
}

}  // namespace WindowsStandIn

using namespace WindowsStandIn;

// The processor test of the bootstrapper, replaced: the machine's own processor is not scripted.
std::uint32_t MinimalDependency::Bootstrap::ReadProcessorFeatureFlags() {
    Log(L"ReadProcessorFeatureFlags()");
    return standIn.processorFeatureFlags;
}

// Processes and versions.

HANDLE WINAPI GetCurrentProcess() {
    return kCurrentProcess;
}

BOOL WINAPI IsWow64Process(HANDLE hProcess, BOOL* Wow64Process) {
    Log(L"IsWow64Process(" + std::wstring(hProcess == kCurrentProcess ? L"current" : L"?") + L")");
    // This process is a 32-bit one: under WOW64 on x64 Windows, native on x86.
    if (standIn.isWow64Result) {
        *Wow64Process = standIn.machine.x64 ? TRUE : FALSE;
    }
    return standIn.isWow64Result;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    Log(L"WaitForSingleObject(" + HandleName(hHandle) + L", " + std::to_wstring(dwMilliseconds) +
        L")");
    Execution* execution = ExecutionOf(hHandle);
    if (execution == nullptr) {
        standIn.lastError = 6;  // ERROR_INVALID_HANDLE
        return WAIT_FAILED;
    }
    execution->waitTimeout = dwMilliseconds;
    const ProcessScript& script = ScriptOf(hHandle);
    if (script.waitFault) {
        return *script.waitFault;
    }
    // The wait ends with the program, or after its time-out, whichever comes first.
    if (execution->ended ||
        (execution->endsAt && (dwMilliseconds == INFINITE ||
                               *execution->endsAt <= standIn.tickCount + dwMilliseconds))) {
        standIn.tickCount = std::max(standIn.tickCount, execution->endsAt.value_or(0));
        EndProgramsDue();
        return WAIT_OBJECT_0;
    }
    if (dwMilliseconds == INFINITE) {
        std::fputs("WaitForSingleObject waits forever for a program that never ends\n", stderr);
        std::abort();
    }
    standIn.tickCount += dwMilliseconds;
    EndProgramsDue();
    return WAIT_TIMEOUT;
}

ULONGLONG WINAPI GetTickCount64() {
    return standIn.tickCount;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    Log(L"Sleep(" + std::to_wstring(dwMilliseconds) + L")");
    standIn.sleeps.push_back(dwMilliseconds);
    standIn.tickCount += dwMilliseconds;
    EndProgramsDue();
    if (standIn.afterSleep) {
        standIn.afterSleep(standIn.tickCount);
    }
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode) {
    Log(L"GetExitCodeProcess(" + HandleName(hProcess) + L")");
    const ProcessScript& script = ScriptOf(hProcess);
    if (!script.exitCodeRead) {
        return FALSE;
    }
    const Execution* execution = ExecutionOf(hProcess);
    *lpExitCode = execution != nullptr && !execution->ended ? 259 /* STILL_ACTIVE */
                                                            : script.exitCode;
    return TRUE;
}

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
    Log(L"VerSetConditionMask(" + Hex(ConditionMask) + L", " + Hex(TypeMask) + L", " +
        std::to_wstring(Condition) + L")");
    // Three bits of condition per type, at the position of the type's bit.
    for (DWORD bit = 0; bit < 8; ++bit) {
        if ((TypeMask & (1u << bit)) != 0) {
            ConditionMask |= static_cast<ULONGLONG>(Condition & 7u) << (bit * 3);
        }
    }
    return ConditionMask;
}

BOOL WINAPI VerifyVersionInfoW(OSVERSIONINFOEXW* lpVersionInformation, DWORD dwTypeMask,
                               ULONGLONG dwlConditionMask) {
    Log(L"VerifyVersionInfoW(" + Hex(dwTypeMask) + L", " + Hex(dwlConditionMask) + L")");
    standIn.versionAsked = *lpVersionInformation;
    standIn.typeMaskAsked = dwTypeMask;
    standIn.conditionMaskAsked = dwlConditionMask;
    const auto conditionOf = [dwlConditionMask](DWORD type) {
        unsigned bit = 0;
        while ((type >> bit) != 1) {
            ++bit;
        }
        return static_cast<unsigned>((dwlConditionMask >> (bit * 3)) & 7u);
    };
    constexpr DWORD kModelled = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR |
                                VER_SERVICEPACKMINOR | VER_BUILDNUMBER | VER_PLATFORMID;
    if ((dwTypeMask & ~kModelled) != 0) {
        std::fputs("VerifyVersionInfoW: a type the stand-in does not model\n", stderr);
        std::abort();
    }
    for (DWORD type = 1; type <= VER_SERVICEPACKMAJOR; type <<= 1) {
        if (dwTypeMask == 0 || ((dwTypeMask & type) != 0 && conditionOf(type) == 0)) {
            standIn.lastError = 160;  // ERROR_BAD_ARGUMENTS
            return FALSE;
        }
    }
    // What Windows shows a program whose manifest names no later Windows.
    Machine shown = standIn.machine;
    if (shown.majorVersion > 6 || (shown.majorVersion == 6 && shown.minorVersion > 2)) {
        shown = kWindows8x64;
    }
    const OSVERSIONINFOEXW& asked = *lpVersionInformation;
    // Major, minor, service pack major and minor make one version: the first of those asked for
    // that differs decides, by its own condition; when all are equal, the last one's condition.
    const std::vector<std::tuple<DWORD, ULONGLONG, ULONGLONG>> version = {
        {VER_MAJORVERSION, shown.majorVersion, asked.dwMajorVersion},
        {VER_MINORVERSION, shown.minorVersion, asked.dwMinorVersion},
        {VER_SERVICEPACKMAJOR, shown.servicePackMajor, asked.wServicePackMajor},
        {VER_SERVICEPACKMINOR, shown.servicePackMinor, asked.wServicePackMinor}};
    bool holds = true;
    std::optional<unsigned> lastCondition;
    bool decided = false;
    for (const auto& [type, have, want] : version) {
        if ((dwTypeMask & type) == 0 || decided) {
            continue;
        }
        lastCondition = conditionOf(type);
        if (have != want) {
            holds = ConditionHolds(*lastCondition, have, want);
            decided = true;
        }
    }
    if (!decided && lastCondition) {
        holds = ConditionHolds(*lastCondition, 0, 0);
    }
    if ((dwTypeMask & VER_BUILDNUMBER) != 0) {
        holds = holds && ConditionHolds(conditionOf(VER_BUILDNUMBER), shown.buildNumber,
                                        asked.dwBuildNumber);
    }
    if ((dwTypeMask & VER_PLATFORMID) != 0) {
        holds = holds && ConditionHolds(conditionOf(VER_PLATFORMID), 2 /* VER_PLATFORM_WIN32_NT */,
                                        asked.dwPlatformId);
    }
    if (!holds) {
        standIn.lastError = 1150;  // ERROR_OLD_WIN_VERSION
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) {
    CallDelayLoaded("shell32.dll", "ShellExecuteExW");
    Execution execution;
    execution.cbSize = pExecInfo->cbSize;
    execution.fMask = pExecInfo->fMask;
    execution.hwndNull = pExecInfo->hwnd == nullptr;
    if (pExecInfo->lpVerb != nullptr) {
        execution.verb = pExecInfo->lpVerb;
    }
    execution.file = Text(pExecInfo->lpFile);
    execution.parameters = Text(pExecInfo->lpParameters);
    if (pExecInfo->lpDirectory != nullptr) {
        execution.directory = pExecInfo->lpDirectory;
    }
    execution.nShow = pExecInfo->nShow;
    standIn.executions.push_back(execution);
    Log(L"ShellExecuteExW(" + execution.file + L")");
    standIn.tickCount += standIn.startTakes;
    const auto held = standIn.entries.find(execution.file);
    if (held != standIn.entries.end() &&
        !ShareModesAllow(execution.file, GENERIC_READ | GENERIC_EXECUTE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE)) {
        standIn.lastError = standIn.inUseStartError;
        return FALSE;
    }
    const HANDLE process =
        Handle(reinterpret_cast<std::uintptr_t>(kProcessBase) + standIn.executions.size());
    const ProcessScript& script = ScriptOf(process);
    if (!script.started) {
        standIn.lastError = script.startError;
        return FALSE;
    }
    pExecInfo->hProcess = script.returnsHandle ? process : nullptr;
    Execution& started = standIn.executions.back();
    started.started = true;
    if (script.runsFor != kRunsForever) {
        started.endsAt = standIn.tickCount + script.runsFor;
    }
    // The started program's file is in use until it ends.
    const auto image = standIn.entries.find(execution.file);
    if (image != standIn.entries.end()) {
        image->second.runningImage = true;
    }
    if (script.whileRunning) {
        script.whileRunning();
    }
    return TRUE;
}
