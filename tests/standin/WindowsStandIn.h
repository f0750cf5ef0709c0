// A scripted stand-in for the Windows functions the bootstrapper calls. A test sets the results
// and out-values in `standIn` before the call under test and reads back the calls made from
// `standIn.calls` afterwards. Reset() puts everything back to a plain, working machine: an
// elevated administrator on 64-bit Windows 10 with SSE4.1, no console, no resources, an empty
// file system and pipes as standard output and error.
#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <shellapi.h>
#include <winternl.h>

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

// One entry of the in-memory file system, by its full path (the parent is everything before the
// last "/"). A link (FILE_ATTRIBUTE_REPARSE_POINT with a target) is followed by every open that
// does not ask for the link itself.
struct Entry {
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    std::string bytes;
    std::wstring linkTarget;
    bool runningImage = false;  // a running program's file: it cannot be deleted
    bool deletePending = false;
    // The file record as NTFS numbers it: the record in the low 48 bits, its sequence number in
    // the high 16. A record freed by a removal is given to the next new entry, one sequence on.
    unsigned long long fileIndex = 0;
    // The access list it was created with, or inherited from its folder, as SDDL; empty: no
    // restriction (what tests plant). What it inherits has the creator's default owner (see
    // State::creatorOwnsWhatItCreates) in place of its folder's.
    std::wstring accessList;
    // The descriptor its create call gave it (CreateFileW's SECURITY_ATTRIBUTES, NtCreateFile's
    // object attributes), as SDDL; nothing when it was created without one or planted.
    std::optional<std::wstring> createdWith;
};

// One open handle on an entry: what it may do and what it lets others do.
struct OpenFile {
    std::wstring path;
    DWORD access = 0;
    DWORD shareMode = 0;
    bool directory = false;
    std::size_t listed = 0;  // entries the directory listing has returned
    std::wstring pattern;    // the names NtQueryDirectoryFile lists, kept from its first call
};

// What one NtCreateFile call asked for.
struct NativeOpen {
    std::wstring path;
    DWORD access = 0;
    DWORD shareMode = 0;
    DWORD disposition = 0;
    DWORD options = 0;
    std::optional<std::wstring> descriptor;  // the SDDL it was made from
    NTSTATUS status = 0;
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
    DWORD startError = ERROR_FILE_NOT_FOUND;  // the last error when `started` is FALSE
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

// One drive letter of the logon session.
struct Drive {
    UINT type = DRIVE_FIXED;  // what GetDriveTypeW answers for its root
    std::wstring dosDevice;   // the target QueryDosDeviceW answers; empty: it fails
    std::wstring share;       // a network drive's UNC path, for WNetGetUniversalNameW
    DWORD networkError = ERROR_NOT_CONNECTED;  // what that returns when `share` is empty
    // What GetVolumeInformationByHandleW answers for a handle on the drive (NTFS: persistent
    // access lists and more; FAT and exFAT: none of them).
    DWORD fileSystemFlags = 0x3E7FFFFu;
};

// A value of the machine's environment in the registry.
struct RegistryValue {
    DWORD type = REG_EXPAND_SZ;
    std::wstring text;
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
    std::uint32_t processorFeatureFlags = 1u << 19;  // ECX of CPUID leaf 1: SSE4.1

    // Tokens and SIDs.
    // The "object creator" owner policy: what an administrator creates without naming an owner is
    // owned by the user (S-1-5-21-1-2-3-1001), not by Administrators.
    bool creatorOwnsWhatItCreates = false;
    bool administrator = true;
    bool localSystem = false;  // the token's user is SYSTEM (S-1-5-18), else a user
    BOOL allocateSid = TRUE;
    BOOL checkMembership = TRUE;
    BOOL openToken = TRUE;
    bool openTokenFailureLeavesHandle = false;
    BOOL elevationTypeRead = TRUE;
    TOKEN_ELEVATION_TYPE elevationType = TokenElevationTypeFull;
    BOOL integrityRead = TRUE;
    DWORD integrityLevel = SECURITY_MANDATORY_HIGH_RID;
    BOOL descriptorConverted = TRUE;
    std::vector<std::wstring> descriptorsAsked;
    std::map<const void*, std::wstring> allocations;  // SIDs, strings, descriptors not freed yet

    // Randomness.
    NTSTATUS randomStatus = 0;
    unsigned randomCounter = 0;
    std::vector<std::vector<unsigned char>> randomBytesGiven;

    // File system.
    std::map<std::wstring, Entry> entries;
    int createFailsOnFile = 0;          // the n-th CreateFileW of a new file fails (1-based)
    int writeFailsOnFile = 0;           // WriteFile on the n-th new file fails
    bool writeFailAcceptsZero = false;  // ... by accepting 0 bytes once instead of returning FALSE
    int closeFailsOnFile = 0;           // CloseHandle of the n-th new file fails
    int filesCreated = 0;
    std::map<HANDLE, OpenFile> openFiles;
    int handlesOpened = 0;
    bool hasNtCreateFile = true;
    int collisionTimes = 0;     // NtCreateFile(FILE_CREATE) reports a collision so often
    NTSTATUS createStatus = 0;  // then fails with this status when non-zero
    std::map<std::wstring, NTSTATUS> openFailures;  // NtCreateFile of a path fails so
    std::vector<NativeOpen> nativeOpens;
    // MoveFileExW(path, null, DELAY_UNTIL_REBOOT), in order; RegQueryValueExW answers them as
    // the Session Manager's PendingFileRenameOperations (refused when not readable).
    std::vector<std::wstring> restartRemovals;
    bool pendingRenamesReadable = true;
    bool listingFails = false;
    unsigned long long nextFileRecord = 1;
    std::vector<unsigned long long> freedFileIndexes;  // of removed entries, to be reused
    // How long each ShellExecuteExW call and each open (CreateFileW, NtCreateFile) takes on the
    // stand-in's clock, so that time spent in refused starts and opens counts as it does on a
    // real machine.
    DWORD startTakes = 0;
    DWORD openTakes = 0;
    std::function<void(const std::wstring& path)> afterClose;  // after a handle on `path` closed
    std::function<void(const std::wstring& path)> beforeNativeOpen;  // as NtCreateFile starts
    std::function<void(const std::wstring& path)> whileWriting;      // in WriteFile, for a file
    bool hasDispositionEx = true;  // FileDispositionInfoEx (Windows 10 1809 and later)
    // Listings by name pattern and opportunistic locks. NtQueryDirectoryFile lists a directory's
    // entries whose names match the handle's pattern (from its first call; "*" and "?", without
    // regard to case), three records a call; every record returned is logged in `namesListed` as
    // (directory, name). An entry of `oplocked` carries another process's opportunistic lock: an
    // open with FILE_COMPLETE_IF_OPLOCKED answers STATUS_OPLOCK_BREAK_IN_PROGRESS (with a handle),
    // any other open waits for the break (counted in `oplockWaits`, 35 s on the clock).
    std::vector<std::pair<std::wstring, std::wstring>> namesListed;
    std::set<std::wstring> oplocked;
    int oplockWaits = 0;

    // Temporary directory and environment.
    std::optional<std::wstring> tempPath = L"C:\\Users\\Tester\\AppData\\Local\\Temp\\";
    // GetTempPath2W (Windows 11, and 10 with the updates of 2022): SYSTEM's folder for SYSTEM.
    bool hasGetTempPath2 = true;
    std::wstring systemTempPath = L"C:\\Windows\\SystemTemp\\";
    // The machine's environment under HKLM\...\Session Manager\Environment, and the system's
    // variables that ExpandEnvironmentStringsForUserW without a token expands with.
    bool machineEnvironmentOpens = true;
    std::map<std::wstring, RegistryValue> machineEnvironment;
    std::map<std::wstring, std::wstring> systemEnvironment;
    bool hasUserenv = true;
    std::wstring windowsDirectory = L"C:\\Windows";
    // What GetFinalPathNameByHandleW answers for a handle on the entry `path` instead of
    // "\\?\" and its own path: nothing for that, an empty text for a failure.
    std::function<std::optional<std::wstring>(const std::wstring& path)> finalPathOf;
    std::optional<DWORD> tempPathReturns;  // a return value that overrides the answer
    std::map<std::wstring, std::wstring> environment;
    std::map<std::wstring, std::wstring> environmentGrowsTo;  // value on the second read

    // Resources: (type, name) -> resource.
    std::map<std::pair<std::wstring, std::wstring>, Resource> resources;

    // Drives, by upper-case letter, and directories. GetCurrentDirectoryW answers
    // `currentDirectory` (failing when it is empty); std::filesystem::current_path() still reads
    // the test process's own.
    std::map<wchar_t, Drive> drives;  // C: a fixed disk
    std::optional<std::wstring> currentDirectory = L"C:\\Users\\Tester\\Downloads";
    std::wstring systemDirectory = L"C:\\Windows\\system32";

    // Processes. A start whose file is open elsewhere in a way that the loader's open of the
    // image (reading and executing, sharing reading and deleting) conflicts with is refused with
    // `inUseStartError`, before any script is taken: Windows says ERROR_SHARING_VIOLATION, Wine's
    // shell a bad format and then the error of its failed message box (1400).
    std::deque<ProcessScript> processes;
    std::vector<Execution> executions;
    DWORD inUseStartError = ERROR_SHARING_VIOLATION;

    // The clock: GetTickCount64 reads `tickCount`, which only Sleep advances (and tests); each
    // Sleep is recorded, then `afterSleep` runs with the new tick count.
    ULONGLONG tickCount = 1000000;
    std::vector<DWORD> sleeps;
    std::function<void(ULONGLONG now)> afterSleep;

    // Message boxes.
    std::vector<MessageBoxCall> messageBoxes;
    std::function<void()> whileMessageBoxShown;
    int messageBoxResult = 1;  // IDOK; 0: the box could not be shown

    // The Windows version as RtlGetVersion tells it (VerifyVersionInfoW answers
    // `versionVerified` alone), and delay loading: a delay-loaded function (ShellExecuteExW,
    // MessageBoxW) whose library is listed in `unloadableLibraries` or whose name is listed in
    // `missingFunctions` is bound as the delay-load helper binds it (CallDelayLoaded), through
    // the failure hook, before it does anything of its own.
    DWORD windowsMajorVersion = 10;
    DWORD windowsMinorVersion = 0;
    // API set names (as given, without ".dll", in lower case) that the API set schema does not
    // map, so that ApiSetQueryApiSetPresence tells them not present; it tells every other name
    // present.
    std::set<std::wstring> apiSetsNotInSchema;
    std::set<std::string> unloadableLibraries;
    std::set<std::string> missingFunctions;
};

extern State standIn;

// Back to the plain machine described above.
void Reset();

// Helpers for tests.
void Plant(const std::wstring& path, DWORD attributes, const std::string& bytes = {});
// A link at `path` to `target` (a directory link when `directory`).
void PlantLink(const std::wstring& path, const std::wstring& target, bool directory);
// Opens `path` as another process would, with `access` and `shareMode`; the handle stays open
// until CloseHandle. Returns null when the share modes of the handles open on it refuse.
HANDLE OpenAsAnotherProcess(const std::wstring& path, DWORD access, DWORD shareMode);
// The same for an unelevated process of the user (medium integrity): also refused when the
// entry's label forbids writing up (writing, deleting, rewriting the access list), or when it is
// not the entry's owner (who may rewrite the list, and so do anything) and the list grants the
// user nothing of `access` (only SYSTEM and Administrators, say).
HANDLE OpenAsTheUser(const std::wstring& path, DWORD access, DWORD shareMode);
// Renames `from` (and everything below it) to `to` as another process may, whatever its rights:
// refused, as Windows refuses it, while a handle open on `from` does not share deleting or while
// anything below `from` is open; refused too when `to` exists. Returns whether it was renamed.
bool RenameAsAnotherProcess(const std::wstring& from, const std::wstring& to);
// Removes `path` (and everything below it) as a test's deletion, freeing its file records.
void Remove(const std::wstring& path);
// `letter` as a drive mapped to the network share `share` (\\server\share), whose UNC path
// WNetGetUniversalNameW gives.
void MapNetworkDrive(wchar_t letter, const std::wstring& share);
// `letter` as one given to `folder` with subst (C:\dir or \\server\share\dir).
void Subst(wchar_t letter, const std::wstring& folder);
// The NtCreateFile calls that created something (FILE_CREATE).
std::vector<NativeOpen> NativeCreates();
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

// The loader's part (LoaderStandIn.cpp). RtlGetVersion, as GetProcAddress gives it from ntdll:
// State::windowsMajorVersion and windowsMinorVersion, build 0, status 0.
LONG WINAPI RtlGetVersionStandIn(OSVERSIONINFOEXW* versionInformation);
// ApiSetQueryApiSetPresence, as GetProcAddress gives it from ntdll: status 0, and `present` false
// for a name in State::apiSetsNotInSchema, true for any other.
LONG WINAPI ApiSetQueryApiSetPresenceStandIn(const UNICODE_STRING* name, BOOLEAN* present);
// Binds the delay-loaded `function` of `library` as the
// delay-load helper does: when it cannot be bound (State::unloadableLibraries,
// State::missingFunctions) asks the failure hook, as for a library that cannot be loaded and
// then for a function that cannot be found, and enters what the hook gives in the function's
// place, as the helper's thunk jumps to it; ends the process, as the helper's structured
// exception would, when the hook gives nothing or what it gives returns. Returns when the
// function can be bound.
void CallDelayLoaded(const char* library, const char* function);

}  // namespace WindowsStandIn
