#include "commands/StoredFileExtraction.h"

#include <algorithm>

#include "commands/PayloadManifest.h"
#include "files/MappedFile.h"
#include "files/OutputFile.h"

namespace LumivanePayload {
namespace {

constexpr std::size_t kChunk = 1 << 20;

}  // namespace

std::vector<std::string> ExtractedNames(const std::vector<StoredFile>& files) {
    std::vector<std::string> names;
    std::vector<std::string> upperNames;
    for (const StoredFile& file : files) {
        // Stored names are printable ASCII (ReadStoredFiles); FileNameProblem checks it again.
        const std::string name(file.name.begin(), file.name.end());
        const std::string problem = FileNameProblem(name, "");
        if (!problem.empty() || std::any_of(file.name.begin(), file.name.end(), [](char16_t unit) {
                return unit < 0x20 || unit > 0x7E;
            })) {
            throw ToolError(
                kExitBadInput,
                std::string(file.row->nameResource) + ": " +
                    (problem.empty() ? "the file name is not printable ASCII" : problem) +
                    "; refused");
        }
        const std::string upper = AsciiUpper(name);
        if (std::find(upperNames.begin(), upperNames.end(), upper) != upperNames.end()) {
            throw ToolError(kExitBadInput, std::string(file.row->nameResource) + " holds \"" +
                                               name +
                                               "\", the name of another file without regard "
                                               "to case; refused");
        }
        upperNames.push_back(upper);
        names.push_back(name);
    }
    return names;
}

void ExtractStoredFiles(const std::vector<StoredFile>& files,
                        const std::filesystem::path& directory, bool force, Progress& progress) {
    ExtractedNames(files);
    const OutputFolder folder(directory, true, OutputFolder::Link::kRefuse);
    ExtractStoredFiles(files, folder, force, progress);
}

void ExtractStoredFiles(const std::vector<StoredFile>& files, const OutputFolder& folder,
                        bool force, Progress& progress) {
    const std::vector<std::string> names = ExtractedNames(files);
    for (const std::string& name : names) {
        const OutputFolder::Entry entry = folder.Find(name);
        if (entry == OutputFolder::Entry::kOther) {
            throw ToolError(kExitOutputFailed, folder.Shown(name).string() +
                                                   ": exists and is not a regular file; refused");
        }
        if (entry == OutputFolder::Entry::kRegularFile && !force) {
            throw ToolError(kExitOutputFailed, folder.Shown(name).string() +
                                                   ": exists already; nothing was written (--force "
                                                   "overwrites)");
        }
    }
    for (std::size_t index = 0; index < files.size(); ++index) {
        const StoredFile& file = files[index];
        OutputFile output(folder, names[index]);
        for (std::size_t done = 0; done < file.data.size; done += kChunk) {
            const std::size_t length = std::min(kChunk, file.data.size - done);
            output.Write(file.data.data + done, length);
            ReleaseReadPages(file.data.data + done, length);
            progress.Advance(length);
        }
        // Whatever stands under the name by now is replaced (a link itself, never what it
        // points to) with --force, and refused without it.
        output.Commit(std::filesystem::perms::unknown, force);
    }
}

}  // namespace LumivanePayload
