#include "WindowsStandIn.h"

#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "install/ProcessorFeatures.h"

namespace WindowsStandIn {

State standIn;

namespace {

const HANDLE kProcessBase = Handle(0x1000);
const HANDLE kFileBase = Handle(0x100000);
const HMODULE kKernel32 = Handle(0x31);
const HMODULE kRuntime = Handle(0x32);
const HMODULE kBcrypt = Handle(0x33);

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
    if (standIn.openFiles.count(handle) != 0) {
        return L"file";
    }
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const auto base = reinterpret_cast<std::uintptr_t>(kProcessBase);
    if (value > base && value < base + 0x1000) {
        return L"process";
    }
    return Hex(value);
}

std::wstring Parent(const std::wstring& path) {
    const auto slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool ParentExists(const std::wstring& path) {
    const std::wstring parent = Parent(path);
    if (parent.empty()) {
        return true;
    }
    const auto found = standIn.entries.find(parent);
    return found != standIn.entries.end() &&
           (found->second.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A SID, a SID string or a security descriptor: a block holding `text`, recorded by kind until
// it is freed.
wchar_t* Allocate(const std::wstring& kind, const std::wstring& text) {
    auto* block = new wchar_t[text.size() + 1];
    std::copy(text.begin(), text.end(), block);
    block[text.size()] = L'\0';
    standIn.allocations[block] = kind;
    return block;
}

std::wstring AllocationKind(const void* block) {
    const auto found = standIn.allocations.find(block);
    return found == standIn.allocations.end() ? L"unknown" : found->second;
}

// Frees a block of Allocate() and names it; a block it did not hand out is left alone.
std::wstring Free(void* block) {
    const auto found = standIn.allocations.find(block);
    if (found == standIn.allocations.end()) {
        return L"unknown";
    }
    const std::wstring kind = found->second;
    standIn.allocations.erase(found);
    delete[] static_cast<wchar_t*>(block);
    return kind;
}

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

BOOL WINAPI SetDefaultDllDirectoriesStandIn(DWORD directoryFlags) {
    Log(L"SetDefaultDllDirectories(" + Hex(directoryFlags) + L")");
    return TRUE;
}

}  // namespace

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
}

void Plant(const std::wstring& path, DWORD attributes, const std::string& bytes) {
    standIn.entries[path] = Entry{attributes, bytes};
}

bool Exists(const std::wstring& path) {
    return standIn.entries.count(path) != 0;
}

Stream& StandardOutput() {
    return standIn.streams[kStandardOutput];
}

Stream& StandardError() {
    return standIn.streams[kStandardError];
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

void InstallResource(const std::wstring& type, const std::wstring& name, const Resource& resource) {
    standIn.resources[{type, name}] = resource;
}

void InstallNamedFile(const std::wstring& dataName, const std::wstring& nameName,
                      const std::wstring& fileName, const std::string& bytes) {
    InstallResource(L"FILE", dataName, Resource{{bytes.begin(), bytes.end()}, false, 0});
    InstallResource(L"FILENAME", nameName, Resource{Utf16Le(fileName), false, 0});
}

}  // namespace WindowsStandIn

using namespace WindowsStandIn;

// The processor test of the bootstrapper, replaced: the machine's own processor is not scripted.
bool MinimalDependency::Bootstrap::ProcessorSupportsSse41() {
    Log(L"ProcessorSupportsSse41()");
    return standIn.sse41;
}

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

// Files and directories.

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
    const std::wstring path = lpFileName;
    Log(L"CreateFileW(" + path + L", " + Hex(dwDesiredAccess) + L", " + Hex(dwShareMode) + L", " +
        (lpSecurityAttributes == nullptr ? L"null" : L"attributes") + L", " +
        Hex(dwCreationDisposition) + L", " + Hex(dwFlagsAndAttributes) + L")");
    if (path == L"CONOUT$") {
        return standIn.attachConsole || standIn.allocConsole ? kConsoleOutput
                                                             : INVALID_HANDLE_VALUE;
    }
    if (dwCreationDisposition != CREATE_NEW) {
        standIn.lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    const int number = ++standIn.filesCreated;
    if (number == standIn.createFailsOnFile) {
        standIn.lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    if (Exists(path)) {
        standIn.lastError = ERROR_FILE_EXISTS;
        return INVALID_HANDLE_VALUE;
    }
    if (!ParentExists(path)) {
        standIn.lastError = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    standIn.entries[path] = Entry{FILE_ATTRIBUTE_NORMAL, {}};
    const HANDLE handle = Handle(reinterpret_cast<std::uintptr_t>(kFileBase) + number);
    standIn.openFiles[handle] = path;
    return handle;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      DWORD* lpNumberOfBytesWritten, void* /*lpOverlapped*/) {
    Log(L"WriteFile(" + HandleName(hFile) + L")");
    *lpNumberOfBytesWritten = 0;
    const auto* bytes = static_cast<const char*>(lpBuffer);
    const auto stream = standIn.streams.find(hFile);
    if (stream != standIn.streams.end()) {
        const DWORD accepted = standIn.writeChunk == 0
                                   ? nNumberOfBytesToWrite
                                   : std::min(nNumberOfBytesToWrite, standIn.writeChunk);
        stream->second.bytes.append(bytes, accepted);
        *lpNumberOfBytesWritten = accepted;
        return TRUE;
    }
    const auto file = standIn.openFiles.find(hFile);
    if (file == standIn.openFiles.end()) {
        standIn.lastError = 6;
        return FALSE;
    }
    const auto number = static_cast<int>(reinterpret_cast<std::uintptr_t>(hFile) -
                                         reinterpret_cast<std::uintptr_t>(kFileBase));
    if (number == standIn.writeFailsOnFile) {
        if (standIn.writeFailAcceptsZero) {
            // Success without a byte written, once; the next write would work again.
            standIn.writeFailsOnFile = 0;
            return TRUE;
        }
        // Half of the bytes reach the disk before the failure.
        const DWORD accepted = nNumberOfBytesToWrite / 2;
        standIn.entries[file->second].bytes.append(bytes, accepted);
        *lpNumberOfBytesWritten = accepted;
        standIn.lastError = 112;  // ERROR_DISK_FULL
        return FALSE;
    }
    const DWORD accepted = standIn.writeChunk == 0
                               ? nNumberOfBytesToWrite
                               : std::min(nNumberOfBytesToWrite, standIn.writeChunk);
    standIn.entries[file->second].bytes.append(bytes, accepted);
    *lpNumberOfBytesWritten = accepted;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    Log(L"CloseHandle(" + HandleName(hObject) + L")");
    const auto file = standIn.openFiles.find(hObject);
    if (file != standIn.openFiles.end()) {
        const auto number = static_cast<int>(reinterpret_cast<std::uintptr_t>(hObject) -
                                             reinterpret_cast<std::uintptr_t>(kFileBase));
        standIn.openFiles.erase(file);
        if (number == standIn.closeFailsOnFile) {
            standIn.lastError = 112;
            return FALSE;
        }
    }
    return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    Log(L"GetFileAttributesW(" + Text(lpFileName) + L")");
    const auto found = standIn.entries.find(lpFileName);
    if (found == standIn.entries.end()) {
        standIn.lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    return found->second.attributes;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    Log(L"DeleteFileW(" + Text(lpFileName) + L")");
    const auto found = standIn.entries.find(lpFileName);
    if (found == standIn.entries.end() ||
        (found->second.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        standIn.lastError =
            found == standIn.entries.end() ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return FALSE;
    }
    standIn.entries.erase(found);
    return TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, SECURITY_ATTRIBUTES* lpSecurityAttributes) {
    const std::wstring path = lpPathName;
    Log(L"CreateDirectoryW(" + path + L")");
    standIn.directoriesAsked.push_back(path);
    standIn.directoryDescriptors.push_back(
        lpSecurityAttributes == nullptr ? nullptr : lpSecurityAttributes->lpSecurityDescriptor);
    if (standIn.directoryExistsTimes > 0) {
        --standIn.directoryExistsTimes;
        standIn.lastError = ERROR_ALREADY_EXISTS;
        return FALSE;
    }
    if (standIn.directoryError != 0) {
        standIn.lastError = standIn.directoryError;
        return FALSE;
    }
    if (Exists(path)) {
        standIn.lastError = ERROR_ALREADY_EXISTS;
        return FALSE;
    }
    if (!ParentExists(path)) {
        standIn.lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    Plant(path, FILE_ATTRIBUTE_DIRECTORY);
    return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
    const std::wstring path = lpPathName;
    Log(L"RemoveDirectoryW(" + path + L")");
    const auto found = standIn.entries.find(path);
    if (found == standIn.entries.end() ||
        (found->second.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        standIn.lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    for (const auto& [other, entry] : standIn.entries) {
        if (Parent(other) == path) {
            standIn.lastError = 145;  // ERROR_DIR_NOT_EMPTY
            return FALSE;
        }
    }
    standIn.entries.erase(found);
    return TRUE;
}

DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    Log(L"GetTempPathW(" + std::to_wstring(nBufferLength) + L")");
    if (standIn.tempPathReturns) {
        return *standIn.tempPathReturns;
    }
    if (!standIn.tempPath) {
        standIn.lastError = ERROR_ACCESS_DENIED;
        return 0;
    }
    const std::wstring& path = *standIn.tempPath;
    if (path.size() + 1 > nBufferLength) {
        return static_cast<DWORD>(path.size() + 1);
    }
    std::copy(path.begin(), path.end(), lpBuffer);
    lpBuffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    const std::wstring name = lpName;
    Log(L"GetEnvironmentVariableW(" + name + L", " + std::to_wstring(nSize) + L")");
    const auto found = standIn.environment.find(name);
    if (found == standIn.environment.end()) {
        standIn.lastError = ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    std::wstring value = found->second;
    if (lpBuffer != nullptr) {
        const auto grown = standIn.environmentGrowsTo.find(name);
        if (grown != standIn.environmentGrowsTo.end()) {
            value = grown->second;
        }
    }
    if (lpBuffer == nullptr || value.size() + 1 > nSize) {
        return static_cast<DWORD>(value.size() + 1);
    }
    std::copy(value.begin(), value.end(), lpBuffer);
    lpBuffer[value.size()] = L'\0';
    if (value.empty()) {
        standIn.lastError = ERROR_SUCCESS;
    }
    return static_cast<DWORD>(value.size());
}

DWORD WINAPI GetLastError() {
    return standIn.lastError;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    if (hMem == nullptr) {
        Log(L"LocalFree(null)");
        return nullptr;
    }
    Log(L"LocalFree(" + Free(hMem) + L")");
    return nullptr;
}

// Modules, libraries and resources.

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    Log(L"GetModuleHandleW(" + Text(lpModuleName) + L")");
    return kKernel32;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    Log(L"GetProcAddress(" +
        std::wstring(hModule == kKernel32 ? L"kernel32"
                     : hModule == kBcrypt ? L"bcrypt"
                                          : L"?") +
        L", " + Narrow2Wide(lpProcName) + L")");
    if (hModule == kBcrypt && std::strcmp(lpProcName, "BCryptGenRandom") == 0) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&BCryptGenRandom));
    }
    if (hModule != kKernel32 || std::strcmp(lpProcName, "SetDefaultDllDirectories") != 0 ||
        !standIn.hasSetDefaultDllDirectories) {
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(
        reinterpret_cast<void (*)()>(&SetDefaultDllDirectoriesStandIn));
}

BOOL WINAPI SetDllDirectoryW(LPCWSTR lpPathName) {
    Log(L"SetDllDirectoryW(\"" + Text(lpPathName) + L"\")");
    return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    Log(L"GetModuleFileNameW(" + std::wstring(hModule == nullptr ? L"null" : L"module") + L", " +
        std::to_wstring(nSize) + L")");
    if (!standIn.moduleFileName) {
        standIn.lastError = ERROR_ACCESS_DENIED;
        return 0;
    }
    const std::wstring& path = *standIn.moduleFileName;
    if (path.size() >= nSize) {
        // Truncated to the buffer, terminated, and the buffer's size returned.
        std::copy(path.begin(), path.begin() + nSize - 1, lpFilename);
        lpFilename[nSize - 1] = L'\0';
        standIn.lastError = ERROR_INSUFFICIENT_BUFFER;
        return nSize;
    }
    std::copy(path.begin(), path.end(), lpFilename);
    lpFilename[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    Log(L"LoadLibraryExW(" + Text(lpLibFileName) + L", " + HandleName(hFile) + L", " +
        Hex(dwFlags) + L")");
    if (std::wstring(lpLibFileName) == L"bcrypt.dll") {
        return kBcrypt;
    }
    return standIn.runtimeLoads ? kRuntime : nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    Log(L"FreeLibrary(" +
        std::wstring(hLibModule == kRuntime  ? L"runtime"
                     : hLibModule == kBcrypt ? L"bcrypt"
                                             : L"?") +
        L")");
    return TRUE;
}

HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    Log(L"FindResourceW(" + std::wstring(hModule == nullptr ? L"null" : L"module") + L", " +
        Text(lpName) + L", " + Text(lpType) + L")");
    const auto found = standIn.resources.find({lpType, lpName});
    return found == standIn.resources.end() ? nullptr : &found->second;
}

HGLOBAL WINAPI LoadResource(HMODULE /*hModule*/, HRSRC hResInfo) {
    return hResInfo;
}

DWORD WINAPI SizeofResource(HMODULE /*hModule*/, HRSRC hResInfo) {
    const auto* resource = static_cast<const Resource*>(hResInfo);
    return resource->nullData ? resource->nullDataSize : static_cast<DWORD>(resource->bytes.size());
}

LPVOID WINAPI LockResource(HGLOBAL hResData) {
    auto* resource = static_cast<Resource*>(hResData);
    if (resource == nullptr || resource->nullData) {
        return nullptr;
    }
    // An empty resource still has an address inside the image.
    static unsigned char empty = 0;
    return resource->bytes.empty() ? &empty : resource->bytes.data();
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
    if (Execution* execution = ExecutionOf(hHandle)) {
        execution->waitTimeout = dwMilliseconds;
    }
    return ScriptOf(hHandle).waitResult;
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

// Tokens and SIDs.

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle) {
    Log(L"OpenProcessToken(" + std::wstring(ProcessHandle == kCurrentProcess ? L"current" : L"?") +
        L", " + Hex(DesiredAccess) + L")");
    if (!standIn.openToken) {
        if (standIn.openTokenFailureLeavesHandle) {
            *TokenHandle = kToken;
        }
        return FALSE;
    }
    *TokenHandle = kToken;
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                DWORD* ReturnLength) {
    Log(L"GetTokenInformation(" + HandleName(TokenHandle) + L", " +
        std::wstring(TokenInformationClass == TokenElevationType ? L"TokenElevationType"
                     : TokenInformationClass == TokenUser        ? L"TokenUser"
                                                                 : L"?") +
        L", " + std::to_wstring(TokenInformationLength) + L")");
    if (TokenInformationClass == TokenElevationType) {
        if (!standIn.elevationTypeRead || TokenInformationLength < sizeof(TOKEN_ELEVATION_TYPE)) {
            return FALSE;
        }
        *static_cast<TOKEN_ELEVATION_TYPE*>(TokenInformation) = standIn.elevationType;
        *ReturnLength = sizeof(TOKEN_ELEVATION_TYPE);
        return TRUE;
    }
    if (TokenInformationClass == TokenUser) {
        static int userSid = 0;
        const DWORD needed = sizeof(TOKEN_USER) + 28;
        if (!standIn.userRead) {
            return FALSE;
        }
        *ReturnLength = needed;
        if (TokenInformationLength < needed) {
            standIn.lastError = ERROR_INSUFFICIENT_BUFFER;
            return FALSE;
        }
        TOKEN_USER user{};
        user.User.Sid = &userSid;
        std::memcpy(TokenInformation, &user, sizeof(user));
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI AllocateAndInitializeSid(SID_IDENTIFIER_AUTHORITY* pIdentifierAuthority,
                                     BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                                     DWORD nSubAuthority1, DWORD nSubAuthority2,
                                     DWORD nSubAuthority3, DWORD nSubAuthority4,
                                     DWORD nSubAuthority5, DWORD nSubAuthority6,
                                     DWORD nSubAuthority7, PSID* pSid) {
    std::wstring authority;
    for (const BYTE value : pIdentifierAuthority->Value) {
        authority += std::to_wstring(value);
    }
    Log(L"AllocateAndInitializeSid(" + authority + L", " + std::to_wstring(nSubAuthorityCount) +
        L", " + std::to_wstring(nSubAuthority0) + L", " + std::to_wstring(nSubAuthority1) + L", " +
        std::to_wstring(nSubAuthority2 | nSubAuthority3 | nSubAuthority4 | nSubAuthority5 |
                        nSubAuthority6 | nSubAuthority7) +
        L")");
    if (!standIn.allocateSid) {
        return FALSE;
    }
    *pSid = Allocate(L"administrators sid", L"S-1-5-32-544");
    return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, BOOL* IsMember) {
    const std::wstring sid = SidToCheck == nullptr ? L"null" : AllocationKind(SidToCheck);
    Log(L"CheckTokenMembership(" + HandleName(TokenHandle) + L", " + sid + L")");
    if (!standIn.checkMembership) {
        return FALSE;
    }
    *IsMember = standIn.administrator ? TRUE : FALSE;
    return TRUE;
}

LPVOID WINAPI FreeSid(PSID pSid) {
    Log(L"FreeSid(" + Free(pSid) + L")");
    return nullptr;
}

BOOL WINAPI ConvertSidToStringSidW(PSID /*Sid*/, LPWSTR* StringSid) {
    Log(L"ConvertSidToStringSidW()");
    if (!standIn.sidConverted) {
        return FALSE;
    }
    *StringSid = Allocate(L"sid string", standIn.userSid);
    return TRUE;
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
    PSECURITY_DESCRIPTOR* SecurityDescriptor, DWORD* /*SecurityDescriptorSize*/) {
    Log(L"ConvertStringSecurityDescriptorToSecurityDescriptorW(" + Text(StringSecurityDescriptor) +
        L", " + std::to_wstring(StringSDRevision) + L")");
    standIn.descriptorsAsked.push_back(StringSecurityDescriptor);
    if (!standIn.descriptorConverted) {
        return FALSE;
    }
    *SecurityDescriptor = Allocate(L"security descriptor", StringSecurityDescriptor);
    return TRUE;
}

NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, unsigned char* pbBuffer,
                                DWORD cbBuffer, DWORD dwFlags) {
    Log(L"BCryptGenRandom(" + std::wstring(hAlgorithm == nullptr ? L"null" : L"algorithm") + L", " +
        std::to_wstring(cbBuffer) + L", " + Hex(dwFlags) + L")");
    if (!BCRYPT_SUCCESS(standIn.randomStatus)) {
        return standIn.randomStatus;
    }
    // Distinct on every call, with every nibble in use.
    ++standIn.randomCounter;
    for (DWORD i = 0; i < cbBuffer; ++i) {
        pbBuffer[i] = static_cast<unsigned char>((standIn.randomCounter * 0x9Du) ^ (i * 0x3Bu));
    }
    return 0;
}

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) {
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
    const HANDLE process =
        Handle(reinterpret_cast<std::uintptr_t>(kProcessBase) + standIn.executions.size());
    const ProcessScript& script = ScriptOf(process);
    if (!script.started) {
        return FALSE;
    }
    pExecInfo->hProcess = script.returnsHandle ? process : nullptr;
    if (script.whileRunning) {
        script.whileRunning();
    }
    return TRUE;
}

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, DWORD uType) {
    Log(L"MessageBoxW(" + std::wstring(hWnd == nullptr ? L"null" : L"owner") + L")");
    standIn.messageBoxes.push_back(MessageBoxCall{Text(lpText), Text(lpCaption), uType});
    if (standIn.whileMessageBoxShown) {
        standIn.whileMessageBoxShown();
    }
    return 1;  // IDOK
}
