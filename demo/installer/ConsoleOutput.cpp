#include "ConsoleOutput.h"

#include <windows.h>

#include <algorithm>

#include "Text.h"

namespace LumivaneDemo {

namespace {

bool IsUsable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool WriteText(HANDLE handle, const std::wstring& text) {
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // In pieces: old consoles refuse very long single writes.
        const std::size_t piece = 8192;
        for (std::size_t offset = 0; offset < text.size(); offset += piece) {
            const DWORD length = static_cast<DWORD>(std::min(piece, text.size() - offset));
            DWORD written = 0;
            if (!WriteConsoleW(handle, text.data() + offset, length, &written, nullptr)) {
                return false;
            }
        }
        return true;
    }
    const std::string bytes = ToUtf8(text);
    DWORD written = 0;
    return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) !=
           FALSE;
}

}  // namespace

bool WriteToStartingConsole(const std::wstring& text) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!IsUsable(output)) {
        // A GUI program started through the shell gets no standard handles; the console of
        // the program that started it is still there to attach to.
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
            return false;
        }
        output = GetStdHandle(STD_OUTPUT_HANDLE);
        if (!IsUsable(output)) {
            output =
                CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (output == INVALID_HANDLE_VALUE) {
                return false;
            }
        }
    }
    return WriteText(output, text);
}

}  // namespace LumivaneDemo
