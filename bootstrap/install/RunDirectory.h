#pragma once

#include <string>

#include "services/RetryWhileInUse.h"
#include "services/UniqueHandle.h"

namespace MinimalDependency::Bootstrap {

// The run's own directory inside the temporary directory: its path, `temporaryDirectory` + "/" +
// `name`, and the handle that holds it from its creation to its removal. The handle shares
// reading and writing but not deleting, and it was opened on the directory itself, never through
// a link: while it is open nobody can rename, remove or replace the directory (and on Windows no
// directory above it can be renamed either). It has no DELETE access of its own, so that the
// installer can still list its folder: a listing that does not share deleting (FindFirstFileW
// under Wine) is refused while any handle with DELETE access is open on the directory.
struct RunDirectory {
    std::wstring path;
    std::wstring name;
    UniqueHandle handle;
};

// The form of every run directory's name: "LumivaneSetup-" and 16 lowercase hexadecimal digits.
bool IsRunDirectoryName(const std::wstring& name);

// A new name of that form: the prefix and 64 bits from the system's random number generator,
// two digits per byte in the order generated.
// Throws UnpackFailure naming `temporaryDirectory` + "/LumivaneSetup-" without randomness.
std::wstring MakeRunDirectoryName(const std::wstring& temporaryDirectory);

// Creates and opens the run directory in one step inside the directory `temporary`, which is open
// on `temporaryDirectory`, under `name` or, while a name is taken, under a new one (a bounded
// number of times). Its access list is protected from inheritance and names SYSTEM and
// Administrators only, and the directory carries a high mandatory label when this process runs at
// high integrity; everything created inside inherits both. Nothing else is created.
// Throws UnpackFailure naming the directory when it cannot be created.
RunDirectory CreateRunDirectory(const std::wstring& temporaryDirectory, HANDLE temporary,
                                const std::wstring& name);

// Removes the run directory, which is held open inside the directory `temporary`, and closes its
// handle: the directory is opened once more for deletion, by its name and on the entry itself,
// and removed only when that is still the very directory the handle held (same volume and file
// index), so that nothing put in its place in the meantime is touched. A directory whose open for
// deletion is refused (held open elsewhere) is tried again while `budget` lasts; one still held
// then, or that is not empty (a file inside is still in use), is scheduled for removal at the
// next restart. Does nothing when no directory is held. Ignores every error.
void RemoveRunDirectory(RunDirectory& runDirectory, HANDLE temporary, RetryBudget& budget) noexcept;

// Schedules `path` for removal at the next restart; errors are ignored.
void RemoveAtNextRestart(const std::wstring& path) noexcept;

}  // namespace MinimalDependency::Bootstrap
