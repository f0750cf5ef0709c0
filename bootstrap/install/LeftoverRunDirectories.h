#pragma once

#include <windows.h>

#include <cstddef>

namespace MinimalDependency::Bootstrap {

// How deep a leftover's subdirectories are followed; a deeper one is left whole.
constexpr int kDeepestLeftoverLevel = 32;

// How many leftovers one run examines at most. A run sweeps before it creates its own directory, so
// where runs end normally there is no leftover, and after a killed run or a redistributable that
// outlived its run there is one; as many leave room for several such runs in a row. A folder full
// of look-alikes that cannot be swept then costs a run at most that many times the bounds of one
// leftover.
constexpr std::size_t kMostLeftoversPerRun = 8;
// How many entries, files and directories at every level, a leftover may hold, and how long its
// examination may take, for it to be swept: a run's directory holds the payload files and
// what the installer wrote beside itself. One that holds more, or takes longer, is left whole.
constexpr std::size_t kMostEntriesPerLeftover = 1024;
constexpr ULONGLONG kMostMillisecondsPerLeftover = 125;

// Removes what earlier runs left behind in the temporary directory open as `temporary`, and
// touches nothing else: only directories directly inside it whose name has the run directory's
// form, that are not links, that no live run holds (a live run's handle refuses the delete
// access) and that no rename or removal scheduled for the next restart runs through (the path
// stays taken until the restart has followed it; nothing is swept when those cannot be read). A
// run's directory admits only administrators, so what is inside was made by the run or by its
// installation: a killed run's payload, or a log its installer wrote beside itself; a look-alike
// that a user made in a folder where users may create folders holds only that user's own files,
// which the sweep may delete as the user could. Each is removed whole, subdirectories included (at
// most kDeepestLeftoverLevel levels deep), every entry opened below the handle of the directory
// that holds it, on the entry itself, and held without delete sharing until the end, so that
// nothing in it can be renamed or replaced meanwhile. A leftover that holds a link anywhere, or a
// file that cannot be deleted now (a program of a killed run's installer still running from it), is
// left whole: every file is marked for deletion first, and the marks are taken back when one fails.
// What one run spends is bounded whatever the folder holds: the file system is asked only for
// names of the run directory's form ("LumivaneSetup-*"), and no other name is kept; at most
// kMostLeftoversPerRun of them are examined, chosen at random among all there are, so that
// look-alikes kept unsweepable never starve the rest; one with more than kMostEntriesPerLeftover
// entries, or whose examination takes longer than kMostMillisecondsPerLeftover, is left whole; the
// pending restart paths are read once; and no open waits for an opportunistic lock (an entry whose
// lock is being broken leaves its leftover for a later run). The listing of `temporary` keeps that
// name pattern (see VisitDirectory). Ignores every error; does nothing for an invalid handle.
void RemoveLeftoverRunDirectories(HANDLE temporary) noexcept;

}  // namespace MinimalDependency::Bootstrap
