#pragma once

#include <string>
#include <vector>

#include "install/RunDirectory.h"
#include "services/RetryWhileInUse.h"

namespace MinimalDependency::Bootstrap {

// The full path of every payload file the run created, in the order they were created: a path is
// listed once its file has been created anew, never before, so nothing that stood under that
// name is ever listed.
using ExtractedFiles = std::vector<std::wstring>;

// Deletes every listed file, in list order, through the run directory's handle: each is opened
// by its name inside `runDirectory`, without following a link, and deleted only when it is a
// regular file. A file held open by another process (a scanner, above all) is tried again while
// `budget` lasts, and then scheduled for removal at the next restart; a file that cannot be
// deleted for another reason (a program still running from it) is scheduled at once; the name of
// every file scheduled is added to `runDirectory.scheduled`. Where
// `runDirectory.restartRemovalsAllowed` is not set, such a file is left for the next run's sweep
// and nothing is scheduled. A listed path outside
// `runDirectory`, a directory or a link is left alone, and so is anything not listed. Ignores
// every error.
void RemoveExtractedFiles(const ExtractedFiles& extractedFiles, RunDirectory& runDirectory,
                          RetryBudget& budget) noexcept;

}  // namespace MinimalDependency::Bootstrap
