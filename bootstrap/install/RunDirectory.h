#pragma once

#include <memory>
#include <string>
#include <vector>

#include "services/RetryWhileInUse.h"
#include "services/UniqueHandle.h"

namespace MinimalDependency::Bootstrap {

// Frees a block that a Windows call allocated for its caller with LocalAlloc.
struct LocalFreeDeleter {
    void operator()(void* block) const noexcept {
        LocalFree(block);
    }
};

// A security descriptor made from its text by ConvertStringSecurityDescriptorToSecurityDescriptorW.
using UniqueSecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// The run's own directory inside the temporary directory: its path, `temporaryDirectory` + "/" +
// `name`, and the handle that holds it from its creation to its removal. The handle shares
// reading and writing but not deleting, and it was opened on the directory itself, never through
// a link: while it is open nobody can rename, remove or replace the directory (and on Windows no
// directory above it can be renamed either). It has no DELETE access of its own, so that the
// installer can still list its folder: a listing that does not share deleting (FindFirstFileW
// under Wine) is refused while any handle with DELETE access is open on the directory.
// `scheduled` names the run's own files in it that the clean-up left to the next restart.
// `restartRemovalsAllowed` is set only below a folder Windows owns, which nobody can rename or
// replace: a removal at the next restart runs as SYSTEM and follows the path as it then stands,
// and below an administrator's folder a user may by then have renamed that folder and put a link
// under the run directory's name. Without it, what is still in use at the end is left for the next
// run's sweep, and nothing is scheduled. `security` is the descriptor the directory was created
// with (see CreateRunDirectory), kept so that every file of the run is created with it too: given
// explicitly, a file's owner is Administrators, where what it inherits would leave the owner to the
// token's default (the creating user, under the "object creator" owner policy), and an owner may
// rewrite the access list.
struct RunDirectory {
    std::wstring path;
    std::wstring name;
    UniqueHandle handle;
    std::vector<std::wstring> scheduled;
    bool restartRemovalsAllowed = false;
    UniqueSecurityDescriptor security;
};

// The form of every run directory's name: "LumivaneSetup-" and 16 lowercase hexadecimal digits.
bool IsRunDirectoryName(const std::wstring& name);

// The file-system pattern that every name of that form matches: "LumivaneSetup-*".
std::wstring RunDirectoryNamePattern();

// A new name of that form: the prefix and 64 bits from the system's random number generator,
// two digits per byte in the order generated.
// Throws UnpackFailure naming `temporaryDirectory` + "/LumivaneSetup-" without randomness.
std::wstring MakeRunDirectoryName(const std::wstring& temporaryDirectory);

// Creates and opens the run directory in one step inside the directory `temporary`, which is open
// on `temporaryDirectory`, under `name` or, while a name is taken, under a new one (a bounded
// number of times). Its owner is Administrators, its access list is protected from inheritance and
// names SYSTEM and Administrators only, and the directory carries a high mandatory label when this
// process runs at high integrity; everything created inside inherits the list and the label, and
// the descriptor is kept in `security` for the files the run creates. Its path is
// `temporaryDirectory` + "/"
// + its name when that is what the file system resolves the held directory to, else the resolved
// path's folder + "/" + its name. Nothing else is created.
// Throws UnpackFailure naming the directory when it cannot be created, and when the held
// directory's final path cannot be read or is neither a drive's nor a network path (Wine may
// answer \\?\unix\...): a path the run cannot tell to be its own directory's might pass through a
// link that someone repoints meanwhile. The directory is removed again before the throw.
RunDirectory CreateRunDirectory(const std::wstring& temporaryDirectory, HANDLE temporary,
                                const std::wstring& name);

// Removes the run directory, which is held open inside the directory `temporary`, and closes its
// handle: the directory is opened once more for deletion, by its name and on the entry itself,
// and removed only when that is still the very directory the handle held (same volume and file
// index), so that nothing put in its place in the meantime is touched. A directory whose open for
// deletion is refused (held open elsewhere) is tried again while `budget` lasts. One still held
// then, or that is not empty, is scheduled for removal at the next restart only when
// `runDirectory.restartRemovalsAllowed` and everything left in it is a file of
// `runDirectory.scheduled`, which the restart removes before it: a directory that still holds
// anything else (a log the installer wrote beside itself) could not go at the restart either, and
// would only leave a restart pending; it stays for the next run's sweep, as does every directory
// left where restart removals are not allowed. Frees `security`; does nothing else when no
// directory is held. Ignores every error.
void RemoveRunDirectory(RunDirectory& runDirectory, HANDLE temporary, RetryBudget& budget) noexcept;

// Schedules `path` for removal at the next restart; errors are ignored.
void RemoveAtNextRestart(const std::wstring& path) noexcept;

}  // namespace MinimalDependency::Bootstrap
