#include "install/ExtractedFiles.h"

#include <windows.h>

#include "services/FileHandles.h"
#include "services/RetryWhileInUse.h"

namespace MinimalDependency::Bootstrap {
namespace {

enum class Removal {
    Done,    // deleted, or nothing of the run's is there any more
    InUse,   // open elsewhere for now: worth another attempt
    Refused  // there and not deletable now for another reason
};

// Deletes the file `name` inside the directory `directory`. A name that is gone, or that is not a
// regular file any more, is left as it is. In use: the open for deletion is refused (open
// elsewhere without delete sharing, or access refused), as a scanner's hold refuses it for a
// moment. A refused delete mark is not in use in that sense: it means a program still running
// from the file, which no short wait outlasts.
Removal DeleteCreatedFile(HANDLE directory, const std::wstring& name) {
    UniqueHandle file;
    const LONG status = OpenForDeletion(directory, name, FILE_NON_DIRECTORY_FILE, file);
    if (IsInUseStatus(status)) {
        return Removal::InUse;
    }
    if (status < 0) {
        return Removal::Done;
    }
    const std::optional<DWORD> attributes = ReadAttributes(file.Get());
    if (!attributes || !IsRegularFile(*attributes)) {
        return Removal::Done;
    }
    return MarkForDeletion(file.Get(), true) ? Removal::Done : Removal::Refused;
}

}  // namespace

void RemoveExtractedFiles(const ExtractedFiles& extractedFiles, RunDirectory& runDirectory,
                          RetryBudget& budget) noexcept {
    if (!runDirectory.handle.IsValid()) {
        return;
    }
    try {
        const std::wstring prefix = runDirectory.path + L"/";
        for (const std::wstring& path : extractedFiles) {
            if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
                path.find_first_of(L"/\\", prefix.size()) != std::wstring::npos) {
                continue;
            }
            const std::wstring name = path.substr(prefix.size());
            Removal removal = DeleteCreatedFile(runDirectory.handle.Get(), name);
            while (removal == Removal::InUse && PauseBeforeRetry(budget)) {
                removal = DeleteCreatedFile(runDirectory.handle.Get(), name);
            }
            if (removal != Removal::Done && runDirectory.restartRemovalsAllowed) {
                RemoveAtNextRestart(path);
                runDirectory.scheduled.push_back(name);
            }
        }
    } catch (...) {
        // Out of memory for a name: what is left stays, as for any other error.
    }
}

}  // namespace MinimalDependency::Bootstrap
