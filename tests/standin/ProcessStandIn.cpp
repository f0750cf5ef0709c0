// Processes, the clock and the machine: started programs and their waits, Sleep and the tick
// count, the Windows version and the processor.
#include "StandInInternals.h"

#include <shellapi.h>

#include <algorithm>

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

}  // namespace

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
    if (standIn.isWow64Result) {
        *Wow64Process = standIn.isWow64Flag;
    }
    return standIn.isWow64Result;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    Log(L"WaitForSingleObject(" + HandleName(hHandle) + L", " + std::to_wstring(dwMilliseconds) +
        L")");
    const DWORD result = ScriptOf(hHandle).waitResult;
    if (Execution* execution = ExecutionOf(hHandle)) {
        execution->waitTimeout = dwMilliseconds;
        const auto image = standIn.entries.find(execution->file);
        if (result == WAIT_OBJECT_0 && image != standIn.entries.end()) {
            image->second.runningImage = false;
        }
    }
    return result;
}

ULONGLONG WINAPI GetTickCount64() {
    return standIn.tickCount;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    Log(L"Sleep(" + std::to_wstring(dwMilliseconds) + L")");
    standIn.sleeps.push_back(dwMilliseconds);
    standIn.tickCount += dwMilliseconds;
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
    *lpExitCode = script.exitCode;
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
    return standIn.versionVerified;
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
    // The started program's file is in use until its wait sees it end.
    const auto image = standIn.entries.find(execution.file);
    if (image != standIn.entries.end()) {
        image->second.runningImage = true;
    }
    if (script.whileRunning) {
        script.whileRunning();
    }
    return TRUE;
}
