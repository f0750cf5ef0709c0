#include "WindowsStandIn.h"

#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>
#include <winnetwk.h>

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>

#include "install/ProcessorFeatures.h"

namespace WindowsStandIn {

State standIn;

namespace {

const HANDLE kProcessBase = Handle(0x1000);
const HANDLE kFileBase = Handle(0x100000);
const HMODULE kKernel32 = Handle(0x31);
const HMODULE kRuntime = Handle(0x32);
const HMODULE kBcrypt = Handle(0x33);
const HMODULE kNtdll = Handle(0x34);
const HMODULE kUserenv = Handle(0x35);
const HMODULE kOwnImage = Handle(0x36);
const HKEY kMachineEnvironmentKey = Handle(0x41);
const HKEY kSessionManagerKey = Handle(0x42);
const HANDLE kObjectBase = Handle(0x200000);

constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA;

constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusObjectPathSyntaxBad = static_cast<NTSTATUS>(0xC000003B);
constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);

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

// Where an open of `path` lands: a link's target when links are followed, else `path` itself.
std::wstring Resolve(const std::wstring& path, bool followLinks) {
    const auto found = standIn.entries.find(path);
    if (followLinks && found != standIn.entries.end() &&
        (found->second.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        !found->second.linkTarget.empty()) {
        return found->second.linkTarget;
    }
    return path;
}

int OpenCount(const std::wstring& path) {
    return static_cast<int>(
        std::count_if(standIn.openFiles.begin(), standIn.openFiles.end(),
                      [&path](const auto& open) { return open.second.path == path; }));
}

// Whether a new open of `path` with `access` and `shareMode` agrees with every handle open on it,
// and with the loader's own handle of a running program (reading, sharing reading and deleting).
bool ShareModesAllow(const std::wstring& path, DWORD access, DWORD shareMode) {
    const auto conflicts = [](DWORD accessOfOne, DWORD shareModeOfOther) {
        return ((accessOfOne & kReadAccess) != 0 && (shareModeOfOther & FILE_SHARE_READ) == 0) ||
               ((accessOfOne & kWriteAccess) != 0 && (shareModeOfOther & FILE_SHARE_WRITE) == 0) ||
               ((accessOfOne & DELETE) != 0 && (shareModeOfOther & FILE_SHARE_DELETE) == 0);
    };
    std::vector<std::pair<DWORD, DWORD>> held;
    for (const auto& [handle, open] : standIn.openFiles) {
        if (open.path == path) {
            held.emplace_back(open.access, open.shareMode);
        }
    }
    const auto entry = standIn.entries.find(path);
    if (entry != standIn.entries.end() && entry->second.runningImage) {
        held.emplace_back(GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE);
    }
    for (const auto& [heldAccess, heldShareMode] : held) {
        if (conflicts(access, heldShareMode) || conflicts(heldAccess, shareMode)) {
            return false;
        }
    }
    return true;
}

// A file index for a new entry: a freed record one sequence on, or a record never used.
unsigned long long NewFileIndex() {
    constexpr unsigned long long kRecordBits = (1ull << 48) - 1;
    if (!standIn.freedFileIndexes.empty()) {
        const unsigned long long freed = standIn.freedFileIndexes.back();
        standIn.freedFileIndexes.pop_back();
        return ((((freed >> 48) + 1) & 0xFFFF) << 48) | (freed & kRecordBits);
    }
    return standIn.nextFileRecord++;
}

// Erases the entry `path`, freeing its record for the next new entry.
void EraseEntry(std::map<std::wstring, Entry>::iterator entry) {
    standIn.freedFileIndexes.push_back(entry->second.fileIndex);
    standIn.entries.erase(entry);
}

// Who an access list's entry names, among those an unelevated process of the user is: everyone,
// authenticated users, users, interactive users, the user's own SID.
bool NamesTheUser(const std::wstring& trustee) {
    return trustee == L"WD" || trustee == L"AU" || trustee == L"BU" || trustee == L"IU" ||
           trustee == L"S-1-5-21-1-2-3-1001";
}

// The owner an entry created without a descriptor of its own gets: the token's default owner.
const std::wstring kUserOwner = L"O:S-1-5-21-1-2-3-1001";

// What an entry created in a folder with the access list `folderList` gets without a descriptor
// of its own: the list and the label, with the token's default owner in place of the folder's.
std::wstring InheritedAccessList(const std::wstring& folderList) {
    if (!standIn.creatorOwnsWhatItCreates || folderList.rfind(L"O:", 0) != 0) {
        return folderList;
    }
    const std::size_t dacl = folderList.find(L"D:");
    return kUserOwner + (dacl == std::wstring::npos ? std::wstring() : folderList.substr(dacl));
}

// Whether the access list `sddl` lets an unelevated process of the user open with `access`: a
// label "NW" (no write up) above medium integrity forbids writing, deleting and rewriting the
// list, even to the owner; else an owner who is the user may do anything (it can rewrite the
// list); else only the rights of the allow entries naming the user count ("FA" all, "FR"/"GR"
// reading, "FW"/"GW" writing).
bool AccessListAllowsTheUser(const std::wstring& sddl, DWORD access) {
    if (sddl.empty()) {
        return true;
    }
    constexpr DWORD kWriting = kWriteAccess | DELETE | WRITE_DAC;
    const std::size_t label = sddl.find(L"S:(ML;");
    if (label != std::wstring::npos && sddl.find(L";NW;", label) != std::wstring::npos &&
        (access & kWriting) != 0) {
        return false;
    }
    if (sddl.rfind(kUserOwner, 0) == 0) {
        return true;
    }
    DWORD granted = 0;
    const std::size_t dacl = sddl.find(L"D:");
    for (std::size_t open = sddl.find(L'(', dacl);
         dacl != std::wstring::npos && open != std::wstring::npos &&
         (label == std::wstring::npos || open < label);
         open = sddl.find(L'(', open + 1)) {
        const std::size_t close = sddl.find(L')', open);
        std::vector<std::wstring> fields;
        std::size_t start = open + 1;
        for (std::size_t semicolon = sddl.find(L';', start);
             semicolon != std::wstring::npos && semicolon < close;
             semicolon = sddl.find(L';', start)) {
            fields.push_back(sddl.substr(start, semicolon - start));
            start = semicolon + 1;
        }
        fields.push_back(sddl.substr(start, close - start));
        if (fields.size() == 6 && fields[0] == L"A" && NamesTheUser(fields[5])) {
            const std::wstring& rights = fields[2];
            if (rights == L"FA" || rights == L"GA") {
                granted = ~DWORD{0};
            } else if (rights == L"FR" || rights == L"GR") {
                granted |= kReadAccess | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
            } else if (rights == L"FW" || rights == L"GW") {
                granted |= kWriteAccess | SYNCHRONIZE;
            }
        }
    }
    // Reading attributes and waiting are granted with any right at all.
    const DWORD needed = access & ~DWORD{FILE_READ_ATTRIBUTES | SYNCHRONIZE};
    return granted != 0 && (needed & ~granted) == 0;
}

HANDLE NewHandle(const std::wstring& path, DWORD access, DWORD shareMode, bool directory) {
    const HANDLE handle =
        Handle(reinterpret_cast<std::uintptr_t>(kObjectBase) + ++standIn.handlesOpened);
    standIn.openFiles[handle] = OpenFile{path, access, shareMode, directory, 0, {}};
    return handle;
}

// NtCreateFile as the bootstrapper uses it: a name relative to an open directory.
NTSTATUS NTAPI NtCreateFileStandIn(HANDLE* FileHandle, ACCESS_MASK DesiredAccess,
                                   OBJECT_ATTRIBUTES* ObjectAttributes,
                                   IO_STATUS_BLOCK* /*IoStatusBlock*/,
                                   LARGE_INTEGER* /*AllocationSize*/, ULONG /*FileAttributes*/,
                                   ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions,
                                   void* /*EaBuffer*/, ULONG /*EaLength*/) {
    const UNICODE_STRING* objectName = ObjectAttributes->ObjectName;
    const std::wstring name(objectName->Buffer, objectName->Length / sizeof(wchar_t));
    const auto root = standIn.openFiles.find(ObjectAttributes->RootDirectory);
    NativeOpen call;
    call.path =
        (root == standIn.openFiles.end() ? std::wstring(L"<no directory>") : root->second.path) +
        L"/" + name;
    call.access = DesiredAccess;
    call.shareMode = ShareAccess;
    call.disposition = CreateDisposition;
    call.options = CreateOptions;
    if (ObjectAttributes->SecurityDescriptor != nullptr) {
        call.descriptor = static_cast<const wchar_t*>(ObjectAttributes->SecurityDescriptor);
    }
    Log(L"NtCreateFile(" + call.path + L", " + Hex(DesiredAccess) + L", " + Hex(ShareAccess) +
        L", " + Hex(CreateDisposition) + L", " + Hex(CreateOptions) + L")");
    standIn.tickCount += standIn.openTakes;
    if (standIn.beforeNativeOpen) {
        standIn.beforeNativeOpen(call.path);
    }
    const bool wantsDirectory = (CreateOptions & FILE_DIRECTORY_FILE) != 0;
    const auto finish = [&call, FileHandle](NTSTATUS status, HANDLE handle) {
        call.status = status;
        standIn.nativeOpens.push_back(call);
        if (status >= 0) {
            *FileHandle = handle;
        }
        return status;
    };
    // Synchronous I/O needs the right to wait on the handle.
    if ((CreateOptions & FILE_SYNCHRONOUS_IO_NONALERT) != 0 && (DesiredAccess & SYNCHRONIZE) == 0) {
        return finish(kStatusInvalidParameter, nullptr);
    }
    if (root == standIn.openFiles.end() || !root->second.directory) {
        return finish(kStatusObjectPathSyntaxBad, nullptr);
    }
    if (name.empty() || name.find_first_of(L"/\\") != std::wstring::npos) {
        return finish(kStatusObjectNameInvalid, nullptr);
    }
    const auto failure = standIn.openFailures.find(call.path);
    if (failure != standIn.openFailures.end()) {
        return finish(failure->second, nullptr);
    }
    if (CreateDisposition == FILE_CREATE) {
        if (standIn.collisionTimes > 0) {
            --standIn.collisionTimes;
            return finish(kStatusObjectNameCollision, nullptr);
        }
        if (standIn.createStatus != 0) {
            return finish(standIn.createStatus, nullptr);
        }
        if (Exists(call.path)) {
            return finish(kStatusObjectNameCollision, nullptr);
        }
        Plant(call.path, wantsDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
        if (call.descriptor) {
            standIn.entries[call.path].accessList = *call.descriptor;
            standIn.entries[call.path].createdWith = *call.descriptor;
        }
        return finish(0, NewHandle(call.path, DesiredAccess, ShareAccess, wantsDirectory));
    }
    if (CreateDisposition != FILE_OPEN) {
        return finish(kStatusObjectNameInvalid, nullptr);
    }
    const std::wstring path = Resolve(call.path, (CreateOptions & FILE_OPEN_REPARSE_POINT) == 0);
    const auto entry = standIn.entries.find(path);
    if (entry == standIn.entries.end()) {
        return finish(kStatusObjectNameNotFound, nullptr);
    }
    if (entry->second.deletePending) {
        return finish(kStatusDeletePending, nullptr);
    }
    const bool isDirectory = (entry->second.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (wantsDirectory && !isDirectory) {
        return finish(kStatusNotADirectory, nullptr);
    }
    if ((CreateOptions & FILE_NON_DIRECTORY_FILE) != 0 && isDirectory) {
        return finish(kStatusFileIsADirectory, nullptr);
    }
    if (!ShareModesAllow(path, DesiredAccess, ShareAccess)) {
        return finish(kStatusSharingViolation, nullptr);
    }
    if (standIn.oplocked.count(path) != 0) {
        constexpr ULONG kCompleteIfOplocked = 0x100;
        if ((CreateOptions & kCompleteIfOplocked) != 0) {
            constexpr NTSTATUS kOplockBreakInProgress = 0x108;
            return finish(kOplockBreakInProgress,
                          NewHandle(path, DesiredAccess, ShareAccess, isDirectory));
        }
        ++standIn.oplockWaits;
        standIn.tickCount += 35000;
    }
    return finish(0, NewHandle(path, DesiredAccess, ShareAccess, isDirectory));
}

// Whether `name` matches `pattern` ("*" any run of characters, "?" any one), without regard to
// case; an empty pattern matches every name.
bool MatchesPattern(const std::wstring& name, const std::wstring& pattern) {
    if (pattern.empty()) {
        return true;
    }
    std::function<bool(std::size_t, std::size_t)> match = [&](std::size_t n, std::size_t p) {
        if (p == pattern.size()) {
            return n == name.size();
        }
        if (pattern[p] == L'*') {
            for (std::size_t rest = n; rest <= name.size(); ++rest) {
                if (match(rest, p + 1)) {
                    return true;
                }
            }
            return false;
        }
        return n < name.size() &&
               (pattern[p] == L'?' || std::towupper(pattern[p]) == std::towupper(name[n])) &&
               match(n + 1, p + 1);
    };
    return match(0, 0);
}

// FILE_DIRECTORY_INFORMATION as NtQueryDirectoryFile returns it for class 1.
struct DirectoryInformation {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    WCHAR FileName[1];
};

// NtQueryDirectoryFile of a synchronous directory handle, class FileDirectoryInformation.
NTSTATUS NTAPI NtQueryDirectoryFileStandIn(HANDLE FileHandle, HANDLE /*Event*/, void* /*Apc*/,
                                           void* /*ApcContext*/, IO_STATUS_BLOCK* IoStatusBlock,
                                           void* FileInformation, ULONG Length,
                                           ULONG FileInformationClass, BOOLEAN ReturnSingleEntry,
                                           UNICODE_STRING* FileName, BOOLEAN RestartScan) {
    constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
    constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
    constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
    const auto file = standIn.openFiles.find(FileHandle);
    const bool first =
        file != standIn.openFiles.end() && file->second.listed == 0 && file->second.pattern.empty();
    const std::wstring pattern =
        FileName == nullptr ? std::wstring()
                            : std::wstring(FileName->Buffer, FileName->Length / sizeof(wchar_t));
    Log(L"NtQueryDirectoryFile(" +
        (file == standIn.openFiles.end() ? std::wstring(L"?") : file->second.path) + L", " +
        (FileName == nullptr ? std::wstring(L"null") : pattern) + L", " +
        std::to_wstring(RestartScan) + L")");
    if (file == standIn.openFiles.end() || !file->second.directory ||
        (file->second.access & FILE_LIST_DIRECTORY) == 0 || FileInformationClass != 1 ||
        ReturnSingleEntry != FALSE || standIn.listingFails) {
        return kAccessDenied;
    }
    OpenFile& directory = file->second;
    if (first && FileName != nullptr) {
        directory.pattern = pattern;
    }
    if (RestartScan != FALSE) {
        directory.listed = 0;
    }
    std::vector<std::pair<std::wstring, DWORD>> listing;
    for (const wchar_t* dot : {L".", L".."}) {
        if (MatchesPattern(dot, directory.pattern)) {
            listing.emplace_back(dot, FILE_ATTRIBUTE_DIRECTORY);
        }
    }
    for (const auto& [path, entry] : standIn.entries) {
        const std::wstring name = path.substr(std::min(path.size(), directory.path.size() + 1));
        if (Parent(path) == directory.path && !entry.deletePending &&
            MatchesPattern(name, directory.pattern)) {
            listing.emplace_back(name, entry.attributes);
        }
    }
    if (directory.listed >= listing.size()) {
        return directory.listed == 0 && !directory.pattern.empty() ? kNoSuchFile : kNoMoreFiles;
    }
    auto* buffer = static_cast<unsigned char*>(FileInformation);
    std::size_t offset = 0;
    DirectoryInformation* previous = nullptr;
    for (int records = 0; records < 3 && directory.listed < listing.size(); ++records) {
        const auto& [name, attributes] = listing[directory.listed];
        const std::size_t size =
            offsetof(DirectoryInformation, FileName) + name.size() * sizeof(wchar_t);
        if (offset + size > Length) {
            break;
        }
        auto* record = reinterpret_cast<DirectoryInformation*>(buffer + offset);
        std::memset(record, 0, size);
        record->FileAttributes = attributes;
        record->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
        std::memcpy(record->FileName, name.data(), name.size() * sizeof(wchar_t));
        if (previous != nullptr) {
            previous->NextEntryOffset =
                static_cast<ULONG>(reinterpret_cast<unsigned char*>(record) -
                                   reinterpret_cast<unsigned char*>(previous));
        }
        standIn.namesListed.emplace_back(directory.path, name);
        previous = record;
        offset += (size + 7) & ~std::size_t{7};
        ++directory.listed;
    }
    IoStatusBlock->Status = 0;
    IoStatusBlock->Information = offset;
    return previous == nullptr ? static_cast<NTSTATUS>(0x80000005) : 0;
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

DWORD WINAPI GetTempPath2WStandIn(DWORD BufferLength, LPWSTR Buffer) {
    Log(L"GetTempPath2W(" + std::to_wstring(BufferLength) + L")");
    const std::wstring path = standIn.localSystem ? standIn.systemTempPath : *standIn.tempPath;
    if (path.size() + 1 > BufferLength) {
        return static_cast<DWORD>(path.size() + 1);
    }
    std::copy(path.begin(), path.end(), Buffer);
    Buffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

// Replaces every %name% of `standIn.systemEnvironment`, ignoring case; other names stay as they
// are, as Windows leaves them.
BOOL WINAPI ExpandEnvironmentStringsForUserWStandIn(HANDLE hToken, LPCWSTR lpSrc, LPWSTR lpDest,
                                                    DWORD dwSize) {
    const std::wstring source = lpSrc;
    Log(L"ExpandEnvironmentStringsForUserW(" +
        std::wstring(hToken == nullptr ? L"null" : L"token") + L", " + source + L", " +
        std::to_wstring(dwSize) + L")");
    std::wstring expanded;
    std::size_t position = 0;
    while (position < source.size()) {
        const std::size_t start = source.find(L'%', position);
        const std::size_t end =
            start == std::wstring::npos ? std::wstring::npos : source.find(L'%', start + 1);
        if (end == std::wstring::npos) {
            expanded += source.substr(position);
            break;
        }
        expanded += source.substr(position, start - position);
        std::wstring name = source.substr(start + 1, end - start - 1);
        std::wstring value = L"%" + name + L"%";
        for (const auto& [variable, text] : standIn.systemEnvironment) {
            if (CompareStringOrdinal(variable.c_str(), static_cast<int>(variable.size()),
                                     name.c_str(), static_cast<int>(name.size()),
                                     TRUE) == CSTR_EQUAL) {
                value = text;
            }
        }
        expanded += value;
        position = end + 1;
    }
    if (expanded.size() + 1 > dwSize) {
        standIn.lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    std::copy(expanded.begin(), expanded.end(), lpDest);
    lpDest[expanded.size()] = L'\0';
    return TRUE;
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
    standIn.drives[L'C'] =
        Drive{DRIVE_FIXED, L"\\Device\\HarddiskVolume3", L"", ERROR_NOT_CONNECTED};
    standIn.machineEnvironment[L"TMP"] = RegistryValue{REG_EXPAND_SZ, L"%SystemRoot%\\Temp"};
    standIn.machineEnvironment[L"TEMP"] = RegistryValue{REG_EXPAND_SZ, L"%SystemRoot%\\Temp"};
    standIn.systemEnvironment[L"SystemRoot"] = L"C:\\Windows";
    standIn.systemEnvironment[L"windir"] = L"C:\\Windows";
}

void MapNetworkDrive(wchar_t letter, const std::wstring& share) {
    // What the SMB redirector names the connection of one logon session.
    standIn.drives[letter] = Drive{DRIVE_REMOTE,
                                   L"\\Device\\LanmanRedirector\\;" + std::wstring(1, letter) +
                                       L":000000000001a2b3" + share.substr(1),
                                   share, ERROR_NOT_CONNECTED};
}

void Subst(wchar_t letter, const std::wstring& folder) {
    const bool unc = folder.compare(0, 2, L"\\\\") == 0;
    const auto target = unc ? standIn.drives.end() : standIn.drives.find(folder[0]);
    const UINT type = unc                              ? DRIVE_REMOTE
                      : target != standIn.drives.end() ? target->second.type
                                                       : DRIVE_NO_ROOT_DIR;
    standIn.drives[letter] = Drive{type, L"\\??\\" + (unc ? L"UNC" + folder.substr(1) : folder),
                                   L"", ERROR_NOT_CONNECTED};
}

void Plant(const std::wstring& path, DWORD attributes, const std::string& bytes) {
    // What stood under the name is gone: its record may be what the new entry gets.
    const auto replaced = standIn.entries.find(path);
    if (replaced != standIn.entries.end()) {
        EraseEntry(replaced);
    }
    Entry entry;
    entry.attributes = attributes;
    entry.bytes = bytes;
    entry.fileIndex = NewFileIndex();
    // Created inside a folder with an access list, it inherits that list.
    const auto parent = standIn.entries.find(Parent(path));
    if (parent != standIn.entries.end()) {
        entry.accessList = InheritedAccessList(parent->second.accessList);
    }
    standIn.entries[path] = entry;
}

void Remove(const std::wstring& path) {
    for (auto entry = standIn.entries.begin(); entry != standIn.entries.end();) {
        if (entry->first == path || entry->first.rfind(path + L"/", 0) == 0) {
            standIn.freedFileIndexes.push_back(entry->second.fileIndex);
            entry = standIn.entries.erase(entry);
        } else {
            ++entry;
        }
    }
}

bool RenameAsAnotherProcess(const std::wstring& from, const std::wstring& to) {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (!Exists(from) || Exists(to) || !ShareModesAllow(from, DELETE, kShareAll)) {
        return false;
    }
    for (const auto& [handle, open] : standIn.openFiles) {
        if (open.path.rfind(from + L"/", 0) == 0) {
            return false;
        }
    }
    std::map<std::wstring, Entry> moved;
    for (auto entry = standIn.entries.begin(); entry != standIn.entries.end();) {
        if (entry->first == from || entry->first.rfind(from + L"/", 0) == 0) {
            moved[to + entry->first.substr(from.size())] = entry->second;
            entry = standIn.entries.erase(entry);
        } else {
            ++entry;
        }
    }
    standIn.entries.insert(moved.begin(), moved.end());
    // Handles open on it (sharing deleting) stay on it under its new name.
    for (auto& [handle, open] : standIn.openFiles) {
        if (open.path == from) {
            open.path = to;
        }
    }
    return true;
}

bool Exists(const std::wstring& path) {
    return standIn.entries.count(path) != 0;
}

void PlantLink(const std::wstring& path, const std::wstring& target, bool directory) {
    const auto replaced = standIn.entries.find(path);
    if (replaced != standIn.entries.end()) {
        EraseEntry(replaced);
    }
    Entry link;
    link.attributes = FILE_ATTRIBUTE_REPARSE_POINT | (directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    link.linkTarget = target;
    link.fileIndex = NewFileIndex();
    standIn.entries[path] = link;
}

HANDLE OpenAsTheUser(const std::wstring& path, DWORD access, DWORD shareMode) {
    if (!Exists(path) || !AccessListAllowsTheUser(standIn.entries[path].accessList, access)) {
        return nullptr;
    }
    return OpenAsAnotherProcess(path, access, shareMode);
}

HANDLE OpenAsAnotherProcess(const std::wstring& path, DWORD access, DWORD shareMode) {
    if (!Exists(path) || !ShareModesAllow(path, access, shareMode)) {
        return nullptr;
    }
    const bool directory = (standIn.entries[path].attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return NewHandle(path, access, shareMode, directory);
}

std::vector<NativeOpen> NativeCreates() {
    std::vector<NativeOpen> creates;
    for (const NativeOpen& open : standIn.nativeOpens) {
        if (open.disposition == FILE_CREATE) {
            creates.push_back(open);
        }
    }
    return creates;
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
std::uint32_t MinimalDependency::Bootstrap::ReadProcessorFeatureFlags() {
    Log(L"ReadProcessorFeatureFlags()");
    return standIn.processorFeatureFlags;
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
    std::wstring path = lpFileName;
    Log(L"CreateFileW(" + path + L", " + Hex(dwDesiredAccess) + L", " + Hex(dwShareMode) + L", " +
        (lpSecurityAttributes == nullptr ? L"null"
         : lpSecurityAttributes->nLength != sizeof(SECURITY_ATTRIBUTES) ||
                 lpSecurityAttributes->bInheritHandle
             ? L"inheritable or malformed attributes"
             : L"attributes") +
        L", " + Hex(dwCreationDisposition) + L", " + Hex(dwFlagsAndAttributes) + L")");
    standIn.tickCount += standIn.openTakes;
    if (path == L"CONOUT$") {
        return standIn.attachConsole || standIn.allocConsole ? kConsoleOutput
                                                             : INVALID_HANDLE_VALUE;
    }
    if (dwCreationDisposition == OPEN_EXISTING) {
        path = Resolve(path, (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) == 0);
        const auto found = standIn.entries.find(path);
        if (found == standIn.entries.end()) {
            standIn.lastError = ERROR_FILE_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        const bool directory = (found->second.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if ((directory && (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) ||
            found->second.deletePending) {
            standIn.lastError = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
        if (!ShareModesAllow(path, dwDesiredAccess, dwShareMode)) {
            standIn.lastError = ERROR_SHARING_VIOLATION;
            return INVALID_HANDLE_VALUE;
        }
        return NewHandle(path, dwDesiredAccess, dwShareMode, directory);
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
    Plant(path, FILE_ATTRIBUTE_NORMAL);
    if (lpSecurityAttributes != nullptr && lpSecurityAttributes->lpSecurityDescriptor != nullptr) {
        Entry& created = standIn.entries[path];
        created.accessList =
            static_cast<const wchar_t*>(lpSecurityAttributes->lpSecurityDescriptor);
        created.createdWith = created.accessList;
    }
    const HANDLE handle = Handle(reinterpret_cast<std::uintptr_t>(kFileBase) + number);
    standIn.openFiles[handle] = OpenFile{path, dwDesiredAccess, dwShareMode, false, 0, {}};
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
    if (file == standIn.openFiles.end() || (file->second.access & kWriteAccess) == 0) {
        standIn.lastError = 6;
        return FALSE;
    }
    const auto number = static_cast<int>(reinterpret_cast<std::uintptr_t>(hFile) -
                                         reinterpret_cast<std::uintptr_t>(kFileBase));
    if (standIn.whileWriting) {
        standIn.whileWriting(file->second.path);
    }
    std::string& content = standIn.entries[file->second.path].bytes;
    if (number == standIn.writeFailsOnFile) {
        if (standIn.writeFailAcceptsZero) {
            // Success without a byte written, once; the next write would work again.
            standIn.writeFailsOnFile = 0;
            return TRUE;
        }
        // Half of the bytes reach the disk before the failure.
        const DWORD accepted = nNumberOfBytesToWrite / 2;
        content.append(bytes, accepted);
        *lpNumberOfBytesWritten = accepted;
        standIn.lastError = 112;  // ERROR_DISK_FULL
        return FALSE;
    }
    const DWORD accepted = standIn.writeChunk == 0
                               ? nNumberOfBytesToWrite
                               : std::min(nNumberOfBytesToWrite, standIn.writeChunk);
    content.append(bytes, accepted);
    *lpNumberOfBytesWritten = accepted;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    Log(L"CloseHandle(" + HandleName(hObject) + L")");
    const auto file = standIn.openFiles.find(hObject);
    if (file == standIn.openFiles.end()) {
        return TRUE;
    }
    const std::wstring path = file->second.path;
    const auto number = static_cast<int>(reinterpret_cast<std::uintptr_t>(hObject) -
                                         reinterpret_cast<std::uintptr_t>(kFileBase));
    standIn.openFiles.erase(file);
    // The last handle of an entry marked for deletion takes it away.
    const auto entry = standIn.entries.find(path);
    if (entry != standIn.entries.end() && entry->second.deletePending && OpenCount(path) == 0) {
        EraseEntry(entry);
    }
    if (standIn.afterClose) {
        standIn.afterClose(path);
    }
    if (number == standIn.closeFailsOnFile) {
        standIn.lastError = 112;
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile,
                                       BY_HANDLE_FILE_INFORMATION* lpFileInformation) {
    const auto file = standIn.openFiles.find(hFile);
    const auto entry = file == standIn.openFiles.end() ? standIn.entries.end()
                                                       : standIn.entries.find(file->second.path);
    if (entry == standIn.entries.end()) {
        standIn.lastError = 6;
        return FALSE;
    }
    *lpFileInformation = BY_HANDLE_FILE_INFORMATION{};
    lpFileInformation->dwFileAttributes = entry->second.attributes;
    lpFileInformation->dwVolumeSerialNumber = 0x1234ABCD;
    lpFileInformation->nFileIndexHigh = static_cast<DWORD>(entry->second.fileIndex >> 32);
    lpFileInformation->nFileIndexLow = static_cast<DWORD>(entry->second.fileIndex);
    lpFileInformation->nNumberOfLinks = 1;
    return TRUE;
}

BOOL WINAPI GetFileInformationByHandleEx(HANDLE hFile,
                                         FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                         LPVOID lpFileInformation, DWORD dwBufferSize) {
    const auto file = standIn.openFiles.find(hFile);
    if (file == standIn.openFiles.end() || !file->second.directory ||
        (file->second.access & FILE_LIST_DIRECTORY) == 0 ||
        (FileInformationClass != FileFullDirectoryInfo &&
         FileInformationClass != FileFullDirectoryRestartInfo) ||
        standIn.listingFails) {
        standIn.lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    OpenFile& directory = file->second;
    if (FileInformationClass == FileFullDirectoryRestartInfo) {
        directory.listed = 0;
    }
    // ".", ".." and the children, in name order; at most three records per call, so that callers
    // must ask again.
    std::vector<std::pair<std::wstring, DWORD>> listing = {{L".", FILE_ATTRIBUTE_DIRECTORY},
                                                           {L"..", FILE_ATTRIBUTE_DIRECTORY}};
    for (const auto& [path, entry] : standIn.entries) {
        if (Parent(path) == directory.path && !entry.deletePending) {
            listing.emplace_back(path.substr(directory.path.size() + 1), entry.attributes);
        }
    }
    if (directory.listed >= listing.size()) {
        standIn.lastError = ERROR_NO_MORE_FILES;
        return FALSE;
    }
    auto* buffer = static_cast<unsigned char*>(lpFileInformation);
    std::size_t offset = 0;
    FILE_FULL_DIR_INFO* previous = nullptr;
    for (int records = 0; records < 3 && directory.listed < listing.size(); ++records) {
        const auto& [name, attributes] = listing[directory.listed];
        const std::size_t size =
            offsetof(FILE_FULL_DIR_INFO, FileName) + name.size() * sizeof(wchar_t);
        const std::size_t aligned = (size + 7) & ~std::size_t{7};
        if (offset + size > dwBufferSize) {
            break;
        }
        auto* record = reinterpret_cast<FILE_FULL_DIR_INFO*>(buffer + offset);
        std::memset(record, 0, size);
        record->FileAttributes = attributes;
        record->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
        std::memcpy(record->FileName, name.data(), name.size() * sizeof(wchar_t));
        if (previous != nullptr) {
            previous->NextEntryOffset =
                static_cast<ULONG>(reinterpret_cast<unsigned char*>(record) -
                                   reinterpret_cast<unsigned char*>(previous));
        }
        previous = record;
        offset += aligned;
        ++directory.listed;
    }
    if (previous == nullptr) {
        standIn.lastError = 234;  // ERROR_MORE_DATA
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                       LPVOID lpFileInformation, DWORD dwBufferSize) {
    // FileDispositionInfoEx: a DWORD of flags; delete (0x1), ignore the read-only attribute (0x10).
    constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    const auto file = standIn.openFiles.find(hFile);
    const bool plain = FileInformationClass == FileDispositionInfo &&
                       dwBufferSize >= sizeof(FILE_DISPOSITION_INFO);
    const bool extended = FileInformationClass == kDispositionEx && standIn.hasDispositionEx &&
                          dwBufferSize >= sizeof(DWORD);
    if (file == standIn.openFiles.end() || (!plain && !extended)) {
        standIn.lastError = 87;  // ERROR_INVALID_PARAMETER
        return FALSE;
    }
    const std::wstring& path = file->second.path;
    const DWORD flags = extended ? *static_cast<DWORD*>(lpFileInformation) : 0;
    const bool deleteIt =
        extended ? (flags & 0x1) != 0
                 : static_cast<FILE_DISPOSITION_INFO*>(lpFileInformation)->DeleteFile != FALSE;
    Log(L"SetFileInformationByHandle(" + path + L", " + (deleteIt ? L"delete" : L"keep") + L")");
    Entry& entry = standIn.entries[path];
    const bool readOnlyRefuses =
        (entry.attributes & FILE_ATTRIBUTE_READONLY) != 0 && (flags & 0x10) == 0;
    if ((file->second.access & DELETE) == 0 ||
        (deleteIt && (entry.runningImage || readOnlyRefuses))) {
        standIn.lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (deleteIt && (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        for (const auto& [other, unused] : standIn.entries) {
            if (Parent(other) == path) {
                standIn.lastError = ERROR_DIR_NOT_EMPTY;
                return FALSE;
            }
        }
    }
    entry.deletePending = deleteIt;
    return TRUE;
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD /*dwFlags*/) {
    const auto file = standIn.openFiles.find(hFile);
    if (file == standIn.openFiles.end()) {
        standIn.lastError = 6;
        return 0;
    }
    const std::optional<std::wstring> answer =
        standIn.finalPathOf ? standIn.finalPathOf(file->second.path) : std::nullopt;
    if (answer && answer->empty()) {
        standIn.lastError = ERROR_PATH_NOT_FOUND;
        return 0;
    }
    // The entry's path with "\\" for every separator, one each: links were resolved at the open.
    // A network path in the form Windows gives it: \\?\UNC\server\share\...
    const std::wstring& own = file->second.path;
    const bool network = own.size() > 2 && own[0] == L'\\' && own[1] == L'\\';
    std::wstring path = answer    ? *answer
                        : network ? std::wstring(L"\\\\?\\UNC")
                                  : std::wstring(L"\\\\?\\");
    for (const wchar_t character : answer ? std::wstring() : network ? own.substr(1) : own) {
        const wchar_t separator = character == L'/' ? L'\\' : character;
        if (separator != L'\\' || path.back() != L'\\') {
            path += separator;
        }
    }
    if (path.size() + 1 > cchFilePath) {
        return static_cast<DWORD>(path.size() + 1);
    }
    std::copy(path.begin(), path.end(), lpszFilePath);
    lpszFilePath[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

int WINAPI CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2,
                                BOOL bIgnoreCase) {
    const auto fold = [bIgnoreCase](wchar_t character) {
        return bIgnoreCase ? static_cast<wchar_t>(std::towupper(character)) : character;
    };
    const std::wstring a(lpString1, static_cast<std::size_t>(cchCount1));
    const std::wstring b(lpString2, static_cast<std::size_t>(cchCount2));
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return fold(a[i]) < fold(b[i]) ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
        }
    }
    return a.size() == b.size()  ? CSTR_EQUAL
           : a.size() < b.size() ? CSTR_LESS_THAN
                                 : CSTR_GREATER_THAN;
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    Log(L"MoveFileExW(" + Text(lpExistingFileName) + L", " + Text(lpNewFileName) + L", " +
        Hex(dwFlags) + L")");
    if (lpNewFileName != nullptr || dwFlags != MOVEFILE_DELAY_UNTIL_REBOOT) {
        standIn.lastError = 87;
        return FALSE;
    }
    standIn.restartRemovals.push_back(lpExistingFileName);
    return TRUE;
}

namespace {

// The drive whose letter `path` begins with, or null.
const Drive* DriveOf(LPCWSTR path) {
    if (path == nullptr || path[0] == L'\0') {
        return nullptr;
    }
    const auto found = standIn.drives.find(static_cast<wchar_t>(std::towupper(path[0])));
    return found == standIn.drives.end() ? nullptr : &found->second;
}

// Copies `text` and its terminator as GetCurrentDirectoryW does: the length without the
// terminator when it fits, else the size it needs.
DWORD CopyString(const std::wstring& text, LPWSTR buffer, DWORD size) {
    if (text.size() + 1 > size) {
        return static_cast<DWORD>(text.size() + 1);
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

}  // namespace

UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName) {
    Log(L"GetDriveTypeW(" + Text(lpRootPathName) + L")");
    const Drive* drive = DriveOf(lpRootPathName);
    return drive == nullptr ? DRIVE_NO_ROOT_DIR : drive->type;
}

DWORD WINAPI QueryDosDeviceW(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax) {
    Log(L"QueryDosDeviceW(" + Text(lpDeviceName) + L", " + std::to_wstring(ucchMax) + L")");
    const Drive* drive = DriveOf(lpDeviceName);
    if (drive == nullptr || drive->dosDevice.empty()) {
        standIn.lastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    // A list of strings, each terminated, and one more terminator at its end.
    const std::wstring& target = drive->dosDevice;
    if (target.size() + 2 > ucchMax) {
        standIn.lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::copy(target.begin(), target.end(), lpTargetPath);
    lpTargetPath[target.size()] = L'\0';
    lpTargetPath[target.size() + 1] = L'\0';
    return static_cast<DWORD>(target.size() + 2);
}

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    Log(L"GetCurrentDirectoryW(" + std::to_wstring(nBufferLength) + L")");
    if (!standIn.currentDirectory) {
        standIn.lastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    return CopyString(*standIn.currentDirectory, lpBuffer, nBufferLength);
}

UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    Log(L"GetSystemWindowsDirectoryW(" + std::to_wstring(uSize) + L")");
    return CopyString(standIn.windowsDirectory, lpBuffer, uSize);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    Log(L"GetFileAttributesW(" + Text(lpFileName) + L")");
    const auto found = standIn.entries.find(Resolve(lpFileName, true));
    if (found == standIn.entries.end()) {
        standIn.lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    return found->second.attributes;
}

BOOL WINAPI GetVolumeInformationByHandleW(HANDLE hFile, LPWSTR /*lpVolumeNameBuffer*/,
                                          DWORD /*nVolumeNameSize*/, DWORD* lpVolumeSerialNumber,
                                          DWORD* lpMaximumComponentLength, DWORD* lpFileSystemFlags,
                                          LPWSTR /*lpFileSystemNameBuffer*/,
                                          DWORD /*nFileSystemNameSize*/) {
    const auto file = standIn.openFiles.find(hFile);
    Log(L"GetVolumeInformationByHandleW(" +
        (file == standIn.openFiles.end() ? std::wstring(L"?") : file->second.path) + L")");
    const Drive* drive =
        file == standIn.openFiles.end() ? nullptr : DriveOf(file->second.path.c_str());
    if (drive == nullptr) {
        standIn.lastError = 6;
        return FALSE;
    }
    if (lpVolumeSerialNumber != nullptr) {
        *lpVolumeSerialNumber = 0x1234ABCD;
    }
    if (lpMaximumComponentLength != nullptr) {
        *lpMaximumComponentLength = 255;
    }
    if (lpFileSystemFlags != nullptr) {
        *lpFileSystemFlags = drive->fileSystemFlags;
    }
    return TRUE;
}

// The registry: the one key of the machine's environment.

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, DWORD samDesired,
                             HKEY* phkResult) {
    const std::wstring subKey = Text(lpSubKey);
    Log(L"RegOpenKeyExW(" + std::wstring(hKey == HKEY_LOCAL_MACHINE ? L"HKLM" : L"?") + L", " +
        subKey + L", " + std::to_wstring(ulOptions) + L", " + Hex(samDesired) + L")");
    if (hKey == HKEY_LOCAL_MACHINE &&
        subKey == L"SYSTEM\\CurrentControlSet\\Control\\Session Manager") {
        *phkResult = kSessionManagerKey;
        return ERROR_SUCCESS;
    }
    if (hKey != HKEY_LOCAL_MACHINE ||
        subKey != L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment" ||
        !standIn.machineEnvironmentOpens) {
        return ERROR_FILE_NOT_FOUND;
    }
    *phkResult = kMachineEnvironmentKey;
    return ERROR_SUCCESS;
}

namespace {

// The Session Manager's PendingFileRenameOperations as MoveFileExW keeps it: for every removal
// scheduled, its path as an NT path (\??\ and the full path with backslashes), then an empty
// destination; every string with its terminator.
std::wstring PendingRenameOperations() {
    std::wstring value;
    for (const std::wstring& path : standIn.restartRemovals) {
        std::wstring source = L"\\??\\" + path;
        std::replace(source.begin(), source.end(), L'/', L'\\');
        value += source + L'\0' + L'\0';
    }
    return value;
}

}  // namespace

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* /*lpReserved*/,
                                DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
    Log(L"RegQueryValueExW(" + Text(lpValueName) + L", " +
        std::wstring(lpData == nullptr ? L"null" : L"buffer") + L")");
    RegistryValue value;
    if (hKey == kSessionManagerKey) {
        if (!standIn.pendingRenamesReadable) {
            return ERROR_ACCESS_DENIED;
        }
        if (Text(lpValueName) != L"PendingFileRenameOperations" ||
            standIn.restartRemovals.empty()) {
            return ERROR_FILE_NOT_FOUND;
        }
        // The list ends with one more terminator, as a REG_MULTI_SZ does.
        value = RegistryValue{REG_MULTI_SZ, PendingRenameOperations()};
    } else {
        const auto found = standIn.machineEnvironment.find(Text(lpValueName));
        if (hKey != kMachineEnvironmentKey || found == standIn.machineEnvironment.end()) {
            return ERROR_FILE_NOT_FOUND;
        }
        value = found->second;
    }
    // Stored with its terminator, as the registry editor stores strings, in this platform's wide
    // characters (the code reads them as wchar_t).
    const std::wstring stored = value.text + L'\0';
    const auto* first = reinterpret_cast<const unsigned char*>(stored.data());
    const std::vector<unsigned char> bytes(first, first + stored.size() * sizeof(wchar_t));
    if (lpType != nullptr) {
        *lpType = value.type;
    }
    const auto size = static_cast<DWORD>(bytes.size());
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::copy(bytes.begin(), bytes.end(), lpData);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    Log(L"RegCloseKey(" +
        std::wstring(hKey == kMachineEnvironmentKey ? L"environment"
                     : hKey == kSessionManagerKey   ? L"session manager"
                                                    : L"?") +
        L")");
    return ERROR_SUCCESS;
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    Log(L"GetSystemDirectoryW(" + std::to_wstring(uSize) + L")");
    return CopyString(standIn.systemDirectory, lpBuffer, uSize);
}

DWORD WINAPI WNetGetUniversalNameW(LPCWSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer,
                                   DWORD* lpBufferSize) {
    Log(L"WNetGetUniversalNameW(" + Text(lpLocalPath) + L", " + std::to_wstring(dwInfoLevel) +
        L", " + std::to_wstring(*lpBufferSize) + L")");
    const Drive* drive = DriveOf(lpLocalPath);
    if (drive == nullptr || drive->share.empty()) {
        return drive == nullptr ? ERROR_NOT_CONNECTED : drive->networkError;
    }
    if (dwInfoLevel != UNIVERSAL_NAME_INFO_LEVEL) {
        return ERROR_INVALID_PARAMETER;
    }
    // The share, then what follows the drive's letter and colon.
    const std::wstring name = drive->share + std::wstring(lpLocalPath).substr(2);
    const DWORD needed =
        static_cast<DWORD>(sizeof(UNIVERSAL_NAME_INFOW) + (name.size() + 1) * sizeof(wchar_t));
    if (*lpBufferSize < needed) {
        *lpBufferSize = needed;
        return ERROR_MORE_DATA;
    }
    auto* info = static_cast<UNIVERSAL_NAME_INFOW*>(lpBuffer);
    auto* text = reinterpret_cast<wchar_t*>(info + 1);
    std::copy(name.begin(), name.end(), text);
    text[name.size()] = L'\0';
    info->lpUniversalName = text;
    return NO_ERROR;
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
    if (lpModuleName == nullptr) {
        return kOwnImage;
    }
    return std::wstring(Text(lpModuleName)) == L"ntdll.dll" ? kNtdll : kKernel32;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    Log(L"GetProcAddress(" +
        std::wstring(hModule == kKernel32  ? L"kernel32"
                     : hModule == kBcrypt  ? L"bcrypt"
                     : hModule == kNtdll   ? L"ntdll"
                     : hModule == kUserenv ? L"userenv"
                                           : L"?") +
        L", " + Narrow2Wide(lpProcName) + L")");
    if (hModule == kNtdll && std::strcmp(lpProcName, "RtlGetVersion") == 0) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&RtlGetVersionStandIn));
    }
    if (hModule == kNtdll && std::strcmp(lpProcName, "ApiSetQueryApiSetPresence") == 0) {
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)()>(&ApiSetQueryApiSetPresenceStandIn));
    }
    if (hModule == kNtdll && std::strcmp(lpProcName, "NtCreateFile") == 0) {
        return standIn.hasNtCreateFile
                   ? reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&NtCreateFileStandIn))
                   : nullptr;
    }
    if (hModule == kNtdll && std::strcmp(lpProcName, "NtQueryDirectoryFile") == 0) {
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)()>(&NtQueryDirectoryFileStandIn));
    }
    if (hModule == kKernel32 && std::strcmp(lpProcName, "GetTempPath2W") == 0) {
        return standIn.hasGetTempPath2
                   ? reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetTempPath2WStandIn))
                   : nullptr;
    }
    if (hModule == kUserenv && std::strcmp(lpProcName, "ExpandEnvironmentStringsForUserW") == 0) {
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)()>(&ExpandEnvironmentStringsForUserWStandIn));
    }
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
    if (std::wstring(lpLibFileName) == L"userenv.dll") {
        return standIn.hasUserenv ? kUserenv : nullptr;
    }
    return standIn.runtimeLoads ? kRuntime : nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    Log(L"FreeLibrary(" +
        std::wstring(hLibModule == kRuntime   ? L"runtime"
                     : hLibModule == kBcrypt  ? L"bcrypt"
                     : hLibModule == kUserenv ? L"userenv"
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
        std::wstring(TokenInformationClass == TokenElevationType    ? L"TokenElevationType"
                     : TokenInformationClass == TokenIntegrityLevel ? L"TokenIntegrityLevel"
                     : TokenInformationClass == TokenUser           ? L"TokenUser"
                                                                    : L"?") +
        L", " + std::to_wstring(TokenInformationLength) + L")");
    if (TokenInformationClass == TokenUser) {
        // TOKEN_USER, then the SID it points to: S-1-5-18, or a user's S-1-5-21-1-2-3-1001.
        const std::vector<unsigned char> sid =
            standIn.localSystem
                ? std::vector<unsigned char>{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}
                : std::vector<unsigned char>{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 0,
                                             0, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0xE9, 3, 0, 0};
        const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
        *ReturnLength = needed;
        if (TokenInformationLength < needed) {
            standIn.lastError = ERROR_INSUFFICIENT_BUFFER;
            return FALSE;
        }
        auto* bytes = static_cast<unsigned char*>(TokenInformation);
        std::memcpy(bytes + sizeof(TOKEN_USER), sid.data(), sid.size());
        TOKEN_USER user{};
        user.User.Sid = bytes + sizeof(TOKEN_USER);
        std::memcpy(bytes, &user, sizeof(user));
        return TRUE;
    }
    if (TokenInformationClass == TokenElevationType) {
        if (!standIn.elevationTypeRead || TokenInformationLength < sizeof(TOKEN_ELEVATION_TYPE)) {
            return FALSE;
        }
        *static_cast<TOKEN_ELEVATION_TYPE*>(TokenInformation) = standIn.elevationType;
        *ReturnLength = sizeof(TOKEN_ELEVATION_TYPE);
        return TRUE;
    }
    if (TokenInformationClass == TokenIntegrityLevel) {
        // TOKEN_MANDATORY_LABEL, then the SID it points to: S-1-16-<level>.
        const DWORD needed = sizeof(TOKEN_MANDATORY_LABEL) + 12;
        *ReturnLength = needed;
        if (!standIn.integrityRead) {
            return FALSE;
        }
        if (TokenInformationLength < needed) {
            standIn.lastError = ERROR_INSUFFICIENT_BUFFER;
            return FALSE;
        }
        auto* bytes = static_cast<unsigned char*>(TokenInformation);
        unsigned char* sid = bytes + sizeof(TOKEN_MANDATORY_LABEL);
        const unsigned char header[8] = {1, 1, 0, 0, 0, 0, 0, 16};
        std::memcpy(sid, header, sizeof(header));
        std::memcpy(sid + 8, &standIn.integrityLevel, 4);
        TOKEN_MANDATORY_LABEL label{};
        label.Label.Sid = sid;
        std::memcpy(bytes, &label, sizeof(label));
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
    standIn.randomBytesGiven.emplace_back(pbBuffer, pbBuffer + cbBuffer);
    return 0;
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

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, DWORD uType) {
    CallDelayLoaded("user32.dll", "MessageBoxW");
    Log(L"MessageBoxW(" + std::wstring(hWnd == nullptr ? L"null" : L"owner") + L")");
    standIn.messageBoxes.push_back(MessageBoxCall{Text(lpText), Text(lpCaption), uType});
    if (standIn.whileMessageBoxShown) {
        standIn.whileMessageBoxShown();
    }
    return standIn.messageBoxResult;
}
