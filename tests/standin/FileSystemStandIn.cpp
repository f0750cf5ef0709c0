// Files and folders: the in-memory file system, its handles and share modes, the native file
// calls, and the drives of the logon session.
#include "StandInInternals.h"

#include <winnetwk.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <functional>

namespace WindowsStandIn {

namespace {

int OpenCount(const std::wstring& path) {
    return static_cast<int>(
        std::count_if(standIn.openFiles.begin(), standIn.openFiles.end(),
                      [&path](const auto& open) { return open.second.path == path; }));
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

HANDLE NewHandle(const std::wstring& path, DWORD access, DWORD shareMode, bool directory) {
    const HANDLE handle =
        Handle(reinterpret_cast<std::uintptr_t>(kObjectBase) + ++standIn.handlesOpened);
    standIn.openFiles[handle] = OpenFile{path, access, shareMode, directory, 0, {}};
    return handle;
}

// NtCreateFile as the bootstrapper uses it: a name relative to an open directory.
NTSTATUS NTAPI NtCreateFileStandIn(HANDLE* FileHandle, ACCESS_MASK DesiredAccess,
                                   OBJECT_ATTRIBUTES* ObjectAttributes,
                                   IO_STATUS_BLOCK* IoStatusBlock,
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
    // The dispositions: FILE_SUPERSEDE (0) and FILE_OVERWRITE_IF (5) replace or create,
    // FILE_OPEN (1) opens, FILE_CREATE (2) creates, FILE_OPEN_IF (3) opens or creates,
    // FILE_OVERWRITE (4) replaces. A folder can only be opened or created.
    if (CreateDisposition > FILE_OVERWRITE_IF ||
        (wantsDirectory && CreateDisposition != FILE_OPEN && CreateDisposition != FILE_CREATE &&
         CreateDisposition != FILE_OPEN_IF)) {
        return finish(kStatusInvalidParameter, nullptr);
    }
    // IO_STATUS_BLOCK::Information: what was done.
    const auto done = [IoStatusBlock](ULONG_PTR what) {
        if (IoStatusBlock != nullptr) {
            IoStatusBlock->Status = 0;
            IoStatusBlock->Information = what;
        }
    };
    constexpr ULONG_PTR kSuperseded = 0;
    constexpr ULONG_PTR kOpened = 1;
    constexpr ULONG_PTR kCreated = 2;
    constexpr ULONG_PTR kOverwritten = 3;
    const auto create = [&](const std::wstring& at) {
        if (standIn.createStatus != 0) {
            return finish(standIn.createStatus, nullptr);
        }
        if (!ParentExists(at)) {
            return finish(kStatusObjectPathNotFound, nullptr);
        }
        Plant(at, wantsDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
        if (call.descriptor) {
            Entry& created = standIn.entries[at];
            const auto folder = standIn.entries.find(Parent(at));
            created.accessList = SecurityOfNewEntry(
                folder == standIn.entries.end() ? std::wstring() : folder->second.accessList,
                call.descriptor, wantsDirectory);
            created.createdWith = *call.descriptor;
        }
        done(kCreated);
        return finish(0, NewHandle(at, DesiredAccess, ShareAccess, wantsDirectory));
    };
    if (CreateDisposition == FILE_CREATE) {
        if (standIn.collisionTimes > 0) {
            --standIn.collisionTimes;
            return finish(kStatusObjectNameCollision, nullptr);
        }
        if (Exists(call.path)) {
            return finish(kStatusObjectNameCollision, nullptr);
        }
        return create(call.path);
    }
    const std::wstring path = Resolve(call.path, (CreateOptions & FILE_OPEN_REPARSE_POINT) == 0);
    const auto entry = standIn.entries.find(path);
    if (entry == standIn.entries.end()) {
        if (CreateDisposition == FILE_OPEN || CreateDisposition == FILE_OVERWRITE) {
            return finish(kStatusObjectNameNotFound, nullptr);
        }
        return create(path);
    }
    if (entry->second.deletePending) {
        return finish(kStatusDeletePending, nullptr);
    }
    const bool isDirectory = (entry->second.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool replaces = CreateDisposition == FILE_SUPERSEDE ||
                          CreateDisposition == FILE_OVERWRITE ||
                          CreateDisposition == FILE_OVERWRITE_IF;
    if (wantsDirectory && !isDirectory) {
        return finish(kStatusNotADirectory, nullptr);
    }
    if (((CreateOptions & FILE_NON_DIRECTORY_FILE) != 0 || replaces) && isDirectory) {
        return finish(kStatusFileIsADirectory, nullptr);
    }
    if (replaces && (entry->second.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return finish(kStatusAccessDenied, nullptr);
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
    // A file replaced keeps its record and its security: only its data goes.
    if (replaces) {
        entry->second.bytes.clear();
        done(CreateDisposition == FILE_SUPERSEDE ? kSuperseded : kOverwritten);
    } else {
        done(kOpened);
    }
    return finish(0, NewHandle(path, DesiredAccess, ShareAccess, isDirectory));
}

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
        entry.accessList = SecurityOfNewEntry(parent->second.accessList, std::nullopt,
                                              (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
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

}  // namespace WindowsStandIn

using namespace WindowsStandIn;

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
    // The dispositions: CREATE_NEW (1) creates, CREATE_ALWAYS (2) replaces or creates,
    // OPEN_EXISTING (3) opens, OPEN_ALWAYS (4) opens or creates, TRUNCATE_EXISTING (5) replaces.
    constexpr DWORD kAlreadyExists = 183;  // ERROR_ALREADY_EXISTS, with a handle all the same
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
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
        (dwCreationDisposition == TRUNCATE_EXISTING && (dwDesiredAccess & GENERIC_WRITE) == 0)) {
        standIn.lastError = 87;  // ERROR_INVALID_PARAMETER
        return INVALID_HANDLE_VALUE;
    }
    const int number = ++standIn.filesCreated;
    if (number == standIn.createFailsOnFile) {
        standIn.lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = Handle(reinterpret_cast<std::uintptr_t>(kFileBase) + number);
    if (dwCreationDisposition != CREATE_NEW) {
        path = Resolve(path, (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) == 0);
    }
    const auto found = standIn.entries.find(path);
    if (found != standIn.entries.end()) {
        if (dwCreationDisposition == CREATE_NEW) {
            standIn.lastError = ERROR_FILE_EXISTS;
            return INVALID_HANDLE_VALUE;
        }
        const bool replaces = dwCreationDisposition != OPEN_ALWAYS;
        if ((found->second.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            found->second.deletePending ||
            (replaces && (found->second.attributes & FILE_ATTRIBUTE_READONLY) != 0)) {
            standIn.lastError = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
        if (!ShareModesAllow(path, dwDesiredAccess, dwShareMode)) {
            standIn.lastError = ERROR_SHARING_VIOLATION;
            return INVALID_HANDLE_VALUE;
        }
        // A file replaced keeps its record and its security (the attributes given are not
        // applied to it): only its data goes.
        if (replaces) {
            found->second.bytes.clear();
        }
        standIn.lastError = dwCreationDisposition == TRUNCATE_EXISTING ? 0 : kAlreadyExists;
        standIn.openFiles[handle] = OpenFile{path, dwDesiredAccess, dwShareMode, false, 0, {}};
        return handle;
    }
    if (dwCreationDisposition == TRUNCATE_EXISTING) {
        standIn.lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (!ParentExists(path)) {
        standIn.lastError = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    Plant(path, FILE_ATTRIBUTE_NORMAL);
    if (lpSecurityAttributes != nullptr && lpSecurityAttributes->lpSecurityDescriptor != nullptr) {
        Entry& created = standIn.entries[path];
        const std::wstring descriptor =
            static_cast<const wchar_t*>(lpSecurityAttributes->lpSecurityDescriptor);
        const auto folder = standIn.entries.find(Parent(path));
        created.accessList = SecurityOfNewEntry(
            folder == standIn.entries.end() ? std::wstring() : folder->second.accessList,
            descriptor, false);
        created.createdWith = descriptor;
    }
    standIn.lastError = 0;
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
