#pragma once

#include <string>
#include <vector>

#include "services/UniqueHandle.h"

namespace MinimalDependency::Bootstrap {

// Who made the machine folder a run uses, and so what may still happen to it once the run is over.
// Windows owns SYSTEM's folder and the Windows directory's "Temp": no user can rename or remove
// either. A machine TMP or TEMP that names any other folder is one an administrator chose, whose
// access list is whatever they gave it: a folder made at a drive's root ("C:\Temp") inherits
// "Authenticated Users: Modify", so a user may rename it once nothing below it is held, and put a
// link in its place.
enum class MachineFolderKind { OwnedByWindows, ChosenByAnAdministrator };

// The folder below which an elevated run makes its own directory: one that only administrators
// can change, never the user's temporary folder. TMP and TEMP are the user's to set (in
// HKCU\Environment, for every process the user starts), and what a folder of the user's holds,
// and every path through it, the user's unelevated processes can rename, replace or link
// elsewhere, during the run and after it (the removals scheduled for the next restart run as
// SYSTEM). `path` is the folder's text as read, from which the run builds its paths; `handle`
// holds it for the whole run (see OpenMachineFolder); `kind` tells whose folder it is.
struct MachineTemporaryDirectory {
    std::wstring path;
    UniqueHandle handle;
    MachineFolderKind kind = MachineFolderKind::ChosenByAnAdministrator;
};

// The folders tried, in this order: the temporary folder Windows keeps for SYSTEM
// (GetTempPath2W, looked up at run time, since only newer systems have it) when this process runs
// as SYSTEM; the machine's TMP, then its TEMP (HKLM\SYSTEM\CurrentControlSet\Control\Session
// Manager\Environment), expanded with the system's variables only, never with this process's,
// which come from the user; last the Windows directory's "Temp". A value that is missing, empty,
// not a string, or that cannot be expanded is left out. Reads nothing else and reports nothing.
std::vector<std::wstring> ListMachineTemporaryDirectories();

// Opens the folder `path` for listing and for opening names inside it, on the entry itself (a
// link is not followed), sharing everything, and holds it only when it qualifies: it is a
// directory and not a link; its final path is `path` itself, so that no component of the path is
// a link or a short name; that path starts with a drive letter whose drive is fixed (a local disk
// or a RAM disk, not a network, removable or optical drive); and its volume keeps persistent
// access lists (FILE_PERSISTENT_ACLS; FAT and exFAT do not, and there the run directory's access
// list would protect nothing). Holds nothing otherwise.
UniqueHandle OpenMachineFolder(const std::wstring& path);

// Whether `path` is one of the folders Windows owns: the one GetTempPath2W gives SYSTEM, the
// Windows directory's "SystemTemp" or its "Temp" (compared as Windows compares paths); any other
// is an administrator's choice.
MachineFolderKind KindOfMachineFolder(const std::wstring& path);

// The first folder of ListMachineTemporaryDirectories() that OpenMachineFolder holds, and its
// kind. When none qualifies, `handle` holds nothing and `path` is the Windows directory's "Temp",
// the folder an unpack failure then names. Reports nothing.
MachineTemporaryDirectory OpenMachineTemporaryDirectory();

}  // namespace MinimalDependency::Bootstrap
