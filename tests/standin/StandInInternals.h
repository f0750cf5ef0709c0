// What the stand-in's files share among themselves and tests do not see: its handles and access
// masks, the call log, the file system's model and the functions that GetProcAddress hands out.
// Tests include WindowsStandIn.h alone, so that a change here rebuilds only the stand-in.
#pragma once

#include "WindowsStandIn.h"

#include <winternl.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace WindowsStandIn {

inline const HANDLE kProcessBase = Handle(0x1000);
inline const HANDLE kFileBase = Handle(0x100000);
inline const HMODULE kKernel32 = Handle(0x31);
inline const HMODULE kRuntime = Handle(0x32);
inline const HMODULE kBcrypt = Handle(0x33);
inline const HMODULE kNtdll = Handle(0x34);
inline const HMODULE kUserenv = Handle(0x35);
inline const HMODULE kOwnImage = Handle(0x36);
inline const HKEY kMachineEnvironmentKey = Handle(0x41);
inline const HKEY kSessionManagerKey = Handle(0x42);
inline const HANDLE kObjectBase = Handle(0x200000);

constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA;

constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kStatusObjectPathSyntaxBad = static_cast<NTSTATUS>(0xC000003B);
constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);

// The call log (WindowsStandIn.cpp).
// `text`, or "<null>" for a null pointer.
std::wstring Text(LPCWSTR text);
// `value` in lower-case hexadecimal with "0x" in front.
std::wstring Hex(ULONGLONG value);
// Appends `call` to State::calls.
void Log(const std::wstring& call);
// What the log calls `handle`: "token", "stdout", "file", "directory", "process" and so on.
std::wstring HandleName(HANDLE handle);

// Files and folders (FileSystemStandIn.cpp).
// The folder of `path`: everything before its last "/"; empty for a root.
std::wstring Parent(const std::wstring& path);
// Whether the folder of `path` exists as a directory (a root always does).
bool ParentExists(const std::wstring& path);
// Where an open of `path` lands: a link's target when links are followed, else `path` itself.
std::wstring Resolve(const std::wstring& path, bool followLinks);
// Whether a new open of `path` with `access` and `shareMode` agrees with every handle open on it,
// and with the loader's own handle of a running program (reading, sharing reading and deleting).
bool ShareModesAllow(const std::wstring& path, DWORD access, DWORD shareMode);
// A file index for a new entry: a freed record one sequence on, or a record never used.
unsigned long long NewFileIndex();
// Erases the entry `path`, freeing its record for the next new entry.
void EraseEntry(std::map<std::wstring, Entry>::iterator entry);
// A handle on the entry `path`, recorded in State::openFiles.
HANDLE NewHandle(const std::wstring& path, DWORD access, DWORD shareMode, bool directory);
// NtCreateFile as the bootstrapper uses it: a name relative to an open directory, with any
// disposition; what it creates gets SecurityOfNewEntry of its descriptor, what it replaces keeps
// its own security.
NTSTATUS NTAPI NtCreateFileStandIn(HANDLE* FileHandle, ACCESS_MASK DesiredAccess,
                                   OBJECT_ATTRIBUTES* ObjectAttributes,
                                   IO_STATUS_BLOCK* IoStatusBlock, LARGE_INTEGER* AllocationSize,
                                   ULONG FileAttributes, ULONG ShareAccess, ULONG CreateDisposition,
                                   ULONG CreateOptions, void* EaBuffer, ULONG EaLength);
// NtQueryDirectoryFile of a synchronous directory handle, class FileDirectoryInformation.
NTSTATUS NTAPI NtQueryDirectoryFileStandIn(HANDLE FileHandle, HANDLE Event, void* Apc,
                                           void* ApcContext, IO_STATUS_BLOCK* IoStatusBlock,
                                           void* FileInformation, ULONG Length,
                                           ULONG FileInformationClass, BOOLEAN ReturnSingleEntry,
                                           UNICODE_STRING* FileName, BOOLEAN RestartScan);

// Tokens and security (SecurityStandIn.cpp).
// The user's own SID, S-1-5-21-1-2-3-1001, as the token tells it and access lists name it.
extern const std::wstring kUserSid;
// The descriptor, as SDDL, that a new entry gets in a folder with the descriptor `folderList`:
// the one it is created with (`descriptor`), with the token's default owner where it names none
// (Administrators, or the user under State::creatorOwnsWhatItCreates), and, unless its list is
// protected ("D:P"), the folder's entries that it inherits (OI for files, CI for folders;
// CREATOR OWNER as its owner) after its own; the folder's label where it has none. Empty when
// neither gives any (no restriction).
std::wstring SecurityOfNewEntry(const std::wstring& folderList,
                                const std::optional<std::wstring>& descriptor, bool directory);
// Whether the descriptor `sddl` lets an unelevated process of the user open with `access`.
bool AccessListAllowsTheUser(const std::wstring& sddl, DWORD access);

// The registry and the environment (RegistryStandIn.cpp).
DWORD WINAPI GetTempPath2WStandIn(DWORD BufferLength, LPWSTR Buffer);
// Replaces every %name% of `standIn.systemEnvironment`, ignoring case; other names stay as they
// are, as Windows leaves them.
BOOL WINAPI ExpandEnvironmentStringsForUserWStandIn(HANDLE hToken, LPCWSTR lpSrc, LPWSTR lpDest,
                                                    DWORD dwSize);

// The loader (LoaderStandIn.cpp).
BOOL WINAPI SetDefaultDllDirectoriesStandIn(DWORD directoryFlags);

}  // namespace WindowsStandIn
