// The console: standard handles, console output and message boxes.
#include "StandInInternals.h"

#include <algorithm>

namespace WindowsStandIn {

Stream& StandardOutput() {
    return standIn.streams[kStandardOutput];
}

Stream& StandardError() {
    return standIn.streams[kStandardError];
}

}  // namespace WindowsStandIn

using namespace WindowsStandIn;

// Console and standard handles.

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    const auto found = standIn.standardHandles.find(nStdHandle);
    return found == standIn.standardHandles.end() ? nullptr : found->second;
}

BOOL WINAPI SetStdHandle(DWORD nStdHandle, HANDLE hHandle) {
    Log(L"SetStdHandle(" + std::wstring(nStdHandle == STD_OUTPUT_HANDLE ? L"output" : L"error") +
        L", " + HandleName(hHandle) + L")");
    standIn.standardHandles[nStdHandle] = hHandle;
    return TRUE;
}

BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, DWORD* lpMode) {
    const auto found = standIn.streams.find(hConsoleHandle);
    if (found == standIn.streams.end() || !found->second.console) {
        standIn.lastError = 6;  // ERROR_INVALID_HANDLE
        return FALSE;
    }
    *lpMode = 3;
    return TRUE;
}

BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                          DWORD* lpNumberOfCharsWritten, LPVOID /*lpReserved*/) {
    Log(L"WriteConsoleW(" + HandleName(hConsoleOutput) + L")");
    const auto* text = static_cast<const wchar_t*>(lpBuffer);
    const DWORD accepted = standIn.writeChunk == 0
                               ? nNumberOfCharsToWrite
                               : std::min(nNumberOfCharsToWrite, standIn.writeChunk);
    standIn.streams[hConsoleOutput].consoleText.append(text, accepted);
    if (lpNumberOfCharsWritten != nullptr) {
        *lpNumberOfCharsWritten = accepted;
    }
    return TRUE;
}

BOOL WINAPI AttachConsole(DWORD dwProcessId) {
    Log(L"AttachConsole(" + Hex(dwProcessId) + L")");
    return standIn.attachConsole;
}

BOOL WINAPI AllocConsole() {
    Log(L"AllocConsole()");
    return standIn.allocConsole;
}

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, DWORD uType) {
    CallDelayLoaded("user32.dll", "MessageBoxW");
    Log(L"MessageBoxW(" + std::wstring(hWnd == nullptr ? L"null" : L"owner") + L")");
    standIn.messageBoxes.push_back(MessageBoxCall{Text(lpText), Text(lpCaption), uType});
    if (standIn.whileMessageBoxShown) {
        standIn.whileMessageBoxShown();
    }
    return standIn.messageBoxResult;
}
