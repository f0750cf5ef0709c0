// A scripted stand-in for the Windows functions the bootstrapper calls. A test sets the results
// and out-values in `standIn` before the call under test and reads back the calls made from
// `standIn.calls` afterwards. Reset() puts everything back to a plain, working machine: an
// elevated administrator on 64-bit Windows 10 with SSE4.1, no console, no resources, an empty
// file system and pipes as standard output and error.
#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <shellapi.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace WindowsStandIn {

// Handles the stand-in hands out; the names appear in the call log.
HANDLE Handle(std::uintptr_t value);
inline const HANDLE kStandardOutput = Handle(0x11);
inline const HANDLE kStandardError = Handle(0x12);
inline const HANDLE kConsoleOutput = Handle(0x13);
inline const HANDLE kToken = Handle(0x21);
inline const HANDLE kCurrentProcess = Handle(static_cast<std::uintptr_t>(-1));

// One standard handle's far end: a console (WriteConsoleW) or a pipe (WriteFile).
struct Stream {
    bool console = false;
    std::wstring consoleText;  // what WriteConsoleW received
    std::string bytes;         // what WriteFile received
};

struct Entry {
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    std::string bytes;
};

// A resource of the image: its bytes, or a null data pointer with a size of its own.
struct Resource {
    std::vector<unsigned char> bytes;
    bool nullData = false;
    DWORD nullDataSize = 0;
};

// What one ShellExecuteExW call is to do, taken in order; the last one repeats.
struct ProcessScript {
    BOOL started = TRUE;
    bool returnsHandle = true;
    DWORD waitResult = WAIT_OBJECT_0;
    BOOL exitCodeRead = TRUE;
    DWORD exitCode = 0;
    std::function<void()> whileRunning;  // runs inside ShellExecuteExW, after a start
};

// The SHELLEXECUTEINFOW a call received, as values.
struct Execution {
    DWORD cbSize = 0;
    DWORD fMask = 0;
    bool hwndNull = false;
    std::optional<std::wstring> verb;
    std::wstring file;
    std::wstring parameters;
    std::optional<std::wstring> directory;
    int nShow = 0;
    std::optional<DWORD> waitTimeout;  // what WaitForSingleObject was given for it
};

struct MessageBoxCall {
    std::wstring text;
    std::wstring caption;
    DWORD style = 0;
};

struct State {
    std::vector<std::wstring> calls;
    DWORD lastError = 0;

    // Standard handles and consoles.
    std::map<DWORD, HANDLE> standardHandles;
    std::map<HANDLE, Stream> streams;
    DWORD writeChunk = 0;  // most bytes one WriteFile on a stream accepts; 0 = all
    BOOL attachConsole = FALSE;
    BOOL allocConsole = FALSE;

    // Libraries and the own module.
    bool hasSetDefaultDllDirectories = true;
    std::optional<std::wstring> moduleFileName = L"C:\\Downloads\\TesqarLumivaneSetup.exe";
    bool runtimeLoads = true;

    // Machine.
    BOOL isWow64Result = TRUE;
    BOOL isWow64Flag = TRUE;
    BOOL versionVerified = TRUE;
    std::optional<OSVERSIONINFOEXW> versionAsked;
    std::optional<DWORD> typeMaskAsked;
    std::optional<ULONGLONG> conditionMaskAsked;
    bool sse41 = true;

    // Tokens and SIDs.
    bool administrator = true;
    BOOL allocateSid = TRUE;
    BOOL checkMembership = TRUE;
    BOOL openToken = TRUE;
    bool openTokenFailureLeavesHandle = false;
    BOOL elevationTypeRead = TRUE;
    TOKEN_ELEVATION_TYPE elevationType = TokenElevationTypeFull;
    BOOL userRead = TRUE;
    std::wstring userSid = L"S-1-5-21-1004336348-1177238915-682003330-1001";
    BOOL sidConverted = TRUE;
    BOOL descriptorConverted = TRUE;
    std::vector<std::wstring> descriptorsAsked;
    std::map<const void*, std::wstring> allocations;  // SIDs, strings, descriptors not freed yet

    // Randomness.
    NTSTATUS randomStatus = 0;
    unsigned randomCounter = 0;

    // File system.
    std::map<std::wstring, Entry> entries;
    int createFailsOnFile = 0;          // the n-th CreateFileW of a new file fails (1-based)
    int writeFailsOnFile = 0;           // WriteFile on the n-th new file fails
    bool writeFailAcceptsZero = false;  // ... by accepting 0 bytes once instead of returning FALSE
    int closeFailsOnFile = 0;           // CloseHandle of the n-th new file fails
    int filesCreated = 0;
    std::map<HANDLE, std::wstring> openFiles;
    int directoryExistsTimes = 0;  // CreateDirectoryW reports ERROR_ALREADY_EXISTS so often
    DWORD directoryError = 0;      // then fails with this error when non-zero
    std::vector<std::wstring> directoriesAsked;
    std::vector<PSECURITY_DESCRIPTOR> directoryDescriptors;

    // Temporary directory and environment.
    std::optional<std::wstring> tempPath = L"C:\\Users\\Tester\\AppData\\Local\\Temp\\";
    std::optional<DWORD> tempPathReturns;  // a return value that overrides the answer
    std::map<std::wstring, std::wstring> environment;
    std::map<std::wstring, std::wstring> environmentGrowsTo;  // value on the second read

    // Resources: (type, name) -> resource.
    std::map<std::pair<std::wstring, std::wstring>, Resource> resources;

    // Processes.
    std::deque<ProcessScript> processes;
    std::vector<Execution> executions;

    // Message boxes.
    std::vector<MessageBoxCall> messageBoxes;
    std::function<void()> whileMessageBoxShown;
};

extern State standIn;

// Back to the plain machine described above.
void Reset();

// Helpers for tests.
void Plant(const std::wstring& path, DWORD attributes, const std::string& bytes = {});
bool Exists(const std::wstring& path);
Stream& StandardOutput();
Stream& StandardError();
// The index of the first call-log entry equal to `call`, or -1.
int CallIndex(const std::wstring& call);
int CallCount(const std::wstring& call);
// Installs the resource pair of one payload row: its data bytes and its name as UTF-16LE.
void InstallNamedFile(const std::wstring& dataName, const std::wstring& nameName,
                      const std::wstring& fileName, const std::string& bytes);
void InstallResource(const std::wstring& type, const std::wstring& name, const Resource& resource);
std::vector<unsigned char> Utf16Le(const std::wstring& text);
std::wstring Narrow2Wide(const std::string& ascii);

}  // namespace WindowsStandIn
