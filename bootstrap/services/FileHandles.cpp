#include "services/FileHandles.h"

#include <cstddef>

namespace MinimalDependency::Bootstrap {
namespace {

using NtCreateFileFunction = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*,
                                          IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG, ULONG, ULONG,
                                          ULONG, void*, ULONG);

NtCreateFileFunction FindNtCreateFile() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<NtCreateFileFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtCreateFile")));
}

// Large enough for a few hundred names per call; the listing asks again until the end.
constexpr DWORD kListingBufferSize = 64 * 1024;

using NtQueryDirectoryFileFunction = LONG(NTAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*,
                                                  void*, ULONG, ULONG, BOOLEAN, UNICODE_STRING*,
                                                  BOOLEAN);

NtQueryDirectoryFileFunction FindNtQueryDirectoryFile() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<NtQueryDirectoryFileFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
}

// FILE_DIRECTORY_INFORMATION, the smallest record that has the attributes: the names and what
// the directory itself knows of each entry, without extended attributes or short names.
struct DirectoryRecord {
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
constexpr ULONG kFileDirectoryInformation = 1;
constexpr LONG kStatusNoMoreFiles = static_cast<LONG>(0x80000006);
constexpr LONG kStatusNoSuchFile = static_cast<LONG>(0xC000000F);

// FileDispositionInfoEx and its flags, which not every SDK declares.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// "/" and "\" alike, a run of separators as one (but the two of a network path's start), no
// trailing separator.
std::wstring NormalizeSeparators(const std::wstring& path) {
    std::wstring normal;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const wchar_t character = path[i] == L'/' ? L'\\' : path[i];
        if (character == L'\\' && i > 1 && !normal.empty() && normal.back() == L'\\') {
            continue;
        }
        normal += character;
    }
    while (normal.size() > 1 && normal.back() == L'\\') {
        normal.pop_back();
    }
    return normal;
}

}  // namespace

LONG OpenRelative(const RelativeOpen& request, UniqueHandle& opened) {
    opened = UniqueHandle();
    const NtCreateFileFunction ntCreateFile = FindNtCreateFile();
    if (ntCreateFile == nullptr) {
        return kStatusProcedureNotFound;
    }
    const std::size_t nameBytes = request.name.size() * sizeof(wchar_t);
    if (nameBytes > 0xFFFE) {
        return kStatusObjectNameNotFound;
    }
    UNICODE_STRING name{};
    name.Buffer = const_cast<wchar_t*>(request.name.c_str());
    name.Length = static_cast<USHORT>(nameBytes);
    name.MaximumLength = static_cast<USHORT>(nameBytes);
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof(attributes);
    attributes.RootDirectory = request.directory;
    attributes.ObjectName = &name;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    attributes.SecurityDescriptor = request.descriptor;
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const LONG result =
        ntCreateFile(&handle, request.access | SYNCHRONIZE, &attributes, &status, nullptr,
                     FILE_ATTRIBUTE_NORMAL, request.shareMode, request.disposition,
                     request.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result >= 0) {
        opened = UniqueHandle(handle);
    }
    return result;
}

LONG OpenForDeletion(HANDLE directory, const std::wstring& name, DWORD options,
                     UniqueHandle& opened) {
    RelativeOpen request;
    request.directory = directory;
    request.name = name;
    request.access = DELETE | FILE_READ_ATTRIBUTES |
                     ((options & FILE_DIRECTORY_FILE) != 0 ? FILE_LIST_DIRECTORY : 0);
    request.shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
    request.disposition = FILE_OPEN;
    request.options = options | FILE_OPEN_REPARSE_POINT;
    return OpenRelative(request, opened);
}

UniqueHandle OpenDirectoryForListing(const std::wstring& path) {
    return UniqueHandle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<DWORD> ReadAttributes(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        return std::nullopt;
    }
    return information.dwFileAttributes;
}

std::optional<FileIdentity> ReadIdentity(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        return std::nullopt;
    }
    return FileIdentity{
        information.dwVolumeSerialNumber,
        (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

std::optional<std::wstring> ReadFinalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // Too small: the answer is the size needed, terminator included.
        path.assign(length, L'\0');
    }
    constexpr wchar_t kNetworkPrefix[] = L"\\\\?\\UNC\\";
    constexpr wchar_t kLocalPrefix[] = L"\\\\?\\";
    if (path.rfind(kNetworkPrefix, 0) == 0) {
        return L"\\\\" + path.substr(std::wstring(kNetworkPrefix).size());
    }
    if (path.rfind(kLocalPrefix, 0) == 0) {
        return path.substr(std::wstring(kLocalPrefix).size());
    }
    return path;
}

bool IsSamePath(const std::wstring& a, const std::wstring& b) {
    const std::wstring normalA = NormalizeSeparators(a);
    const std::wstring normalB = NormalizeSeparators(b);
    return CompareStringOrdinal(normalA.c_str(), static_cast<int>(normalA.size()), normalB.c_str(),
                                static_cast<int>(normalB.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::vector<DirectoryEntry>> ListDirectory(HANDLE handle) {
    std::vector<DirectoryEntry> entries;
    std::vector<unsigned char> buffer(kListingBufferSize);
    // FILE_FULL_DIR_INFO is DWORD- and LARGE_INTEGER-aligned; so is every record in the buffer.
    static_assert(alignof(FILE_FULL_DIR_INFO) <= alignof(std::max_align_t));
    FILE_INFO_BY_HANDLE_CLASS informationClass = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(handle, informationClass, buffer.data(),
                                          static_cast<DWORD>(buffer.size()))) {
            if (GetLastError() == ERROR_NO_MORE_FILES) {
                return entries;
            }
            return std::nullopt;
        }
        informationClass = FileFullDirectoryInfo;
        std::size_t offset = 0;
        for (;;) {
            const auto* record =
                reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + offset);
            std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                entries.push_back(DirectoryEntry{std::move(name), record->FileAttributes});
            }
            if (record->NextEntryOffset == 0) {
                break;
            }
            offset += record->NextEntryOffset;
        }
    }
}

bool VisitDirectory(HANDLE handle, const std::wstring& pattern,
                    const std::function<bool(const DirectoryEntry&)>& visit) {
    const NtQueryDirectoryFileFunction query = FindNtQueryDirectoryFile();
    const std::size_t patternBytes = pattern.size() * sizeof(wchar_t);
    if (query == nullptr || patternBytes > 0xFFFE) {
        return false;
    }
    UNICODE_STRING mask{};
    mask.Buffer = const_cast<wchar_t*>(pattern.c_str());
    mask.Length = static_cast<USHORT>(patternBytes);
    mask.MaximumLength = static_cast<USHORT>(patternBytes);
    // Records are 8-byte aligned within the buffer; so is the buffer.
    static_assert(alignof(DirectoryRecord) <= alignof(std::max_align_t));
    std::vector<unsigned char> buffer(kListingBufferSize);
    for (bool first = true;; first = false) {
        IO_STATUS_BLOCK status{};
        const LONG result = query(handle, nullptr, nullptr, nullptr, &status, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), kFileDirectoryInformation,
                                  FALSE, first && !pattern.empty() ? &mask : nullptr, first);
        if (result == kStatusNoMoreFiles || (first && result == kStatusNoSuchFile)) {
            return true;
        }
        if (result < 0) {
            return false;
        }
        std::size_t offset = 0;
        for (;;) {
            if (offset + offsetof(DirectoryRecord, FileName) > buffer.size()) {
                return false;
            }
            const auto* record = reinterpret_cast<const DirectoryRecord*>(buffer.data() + offset);
            if (offset + offsetof(DirectoryRecord, FileName) + record->FileNameLength >
                buffer.size()) {
                return false;
            }
            DirectoryEntry entry{
                std::wstring(record->FileName, record->FileNameLength / sizeof(wchar_t)),
                record->FileAttributes};
            if (entry.name != L"." && entry.name != L".." && !visit(entry)) {
                return true;
            }
            if (record->NextEntryOffset == 0) {
                break;
            }
            offset += record->NextEntryOffset;
        }
    }
}

bool MarkForDeletion(HANDLE handle, bool deleteIt) {
    if (deleteIt) {
        DWORD flags = kDispositionDelete | kDispositionIgnoreReadOnly;
        if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &flags, sizeof(flags))) {
            return true;
        }
        // Older systems (and Wine) know only the plain mark, which a read-only file refuses.
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleteIt ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof(disposition)) != FALSE;
}

}  // namespace MinimalDependency::Bootstrap
