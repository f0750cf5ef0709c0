// The stand-in's shared state, its reset to the plain machine, and the call log.
#include "StandInInternals.h"

namespace WindowsStandIn {

State standIn;

std::wstring Text(LPCWSTR text) {
    return text == nullptr ? L"<null>" : std::wstring(text);
}

std::wstring Hex(ULONGLONG value) {
    constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return L"0x" + text;
}

void Log(const std::wstring& call) {
    standIn.calls.push_back(call);
}

std::wstring HandleName(HANDLE handle) {
    if (handle == nullptr) {
        return L"null";
    }
    if (handle == kToken) {
        return L"token";
    }
    if (handle == kStandardOutput) {
        return L"stdout";
    }
    if (handle == kStandardError) {
        return L"stderr";
    }
    if (handle == kConsoleOutput) {
        return L"console";
    }
    const auto open = standIn.openFiles.find(handle);
    if (open != standIn.openFiles.end()) {
        return open->second.directory ? L"directory" : L"file";
    }
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const auto base = reinterpret_cast<std::uintptr_t>(kProcessBase);
    if (value > base && value < base + 0x1000) {
        return L"process";
    }
    return Hex(value);
}

HANDLE Handle(std::uintptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

void Reset() {
    standIn = State{};
    standIn.standardHandles[STD_OUTPUT_HANDLE] = kStandardOutput;
    standIn.standardHandles[STD_ERROR_HANDLE] = kStandardError;
    standIn.streams[kStandardOutput] = Stream{};
    standIn.streams[kStandardError] = Stream{};
    standIn.streams[kConsoleOutput] = Stream{true, {}, {}};
    standIn.drives[L'C'] =
        Drive{DRIVE_FIXED, L"\\Device\\HarddiskVolume3", L"", ERROR_NOT_CONNECTED};
    standIn.machineEnvironment[L"TMP"] = RegistryValue{REG_EXPAND_SZ, L"%SystemRoot%\\Temp"};
    standIn.machineEnvironment[L"TEMP"] = RegistryValue{REG_EXPAND_SZ, L"%SystemRoot%\\Temp"};
    standIn.systemEnvironment[L"SystemRoot"] = L"C:\\Windows";
    standIn.systemEnvironment[L"windir"] = L"C:\\Windows";
}

int CallIndex(const std::wstring& call) {
    const auto found = std::find(standIn.calls.begin(), standIn.calls.end(), call);
    return found == standIn.calls.end() ? -1 : static_cast<int>(found - standIn.calls.begin());
}

int CallCount(const std::wstring& call) {
    return static_cast<int>(std::count(standIn.calls.begin(), standIn.calls.end(), call));
}

std::vector<unsigned char> Utf16Le(const std::wstring& text) {
    std::vector<unsigned char> bytes;
    for (const wchar_t character : text) {
        const auto unit = static_cast<std::uint32_t>(character);
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>((unit >> 8) & 0xFF));
    }
    return bytes;
}

std::wstring Narrow2Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

}  // namespace WindowsStandIn

using namespace WindowsStandIn;

DWORD WINAPI GetLastError() {
    return standIn.lastError;
}
