#include "PayloadExtraction.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "PayloadManifest.h"

namespace LumivanePayload {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// The stored name, or a refusal when it is not a plain file name inside the folder.
std::string SafeName(const StoredFile& file) {
    std::string name;
    for (char16_t unit : file.name) {
        if (unit < 0x20 || unit > 0x7E) {
            throw ToolError(kExitBadInput, std::string(file.row->nameResource) + " holds \"" +
                                               DisplayName(file.name) +
                                               "\", which is not printable ASCII; refused");
        }
        name += static_cast<char>(unit);
    }
    const std::string problem = FileNameProblem(name, "");
    if (!problem.empty()) {
        throw ToolError(kExitBadInput,
                        std::string(file.row->nameResource) + ": " + problem + "; refused");
    }
    return name;
}

}  // namespace

void ExtractPayload(const std::vector<StoredFile>& files, const std::filesystem::path& directory,
                    bool force, Progress& progress) {
    std::vector<std::filesystem::path> targets;
    std::vector<std::string> upperNames;
    for (const StoredFile& file : files) {
        const std::string name = SafeName(file);
        const std::string upper = AsciiUpper(name);
        if (std::find(upperNames.begin(), upperNames.end(), upper) != upperNames.end()) {
            throw ToolError(kExitBadInput, std::string(file.row->nameResource) + " holds \"" +
                                               name +
                                               "\", the name of another file without regard "
                                               "to case; refused");
        }
        upperNames.push_back(upper);
        targets.push_back(directory / name);
    }

    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error || !std::filesystem::is_directory(directory)) {
        throw ToolError(kExitOutputFailed,
                        directory.string() + ": cannot create the folder" +
                            (error ? " (" + error.message() + ")" : std::string()));
    }
    for (const std::filesystem::path& target : targets) {
        const auto status = std::filesystem::symlink_status(target, error);
        if (!std::filesystem::exists(status)) {
            continue;
        }
        if (!std::filesystem::is_regular_file(status)) {
            throw ToolError(kExitOutputFailed,
                            target.string() + ": exists and is not a regular file; refused");
        }
        if (!force) {
            throw ToolError(kExitOutputFailed, target.string() +
                                                   ": exists already; nothing was written (--force "
                                                   "overwrites)");
        }
    }

    for (std::size_t index = 0; index < files.size(); ++index) {
        const StoredFile& file = files[index];
        const std::filesystem::path& target = targets[index];
        std::ofstream stream(target, std::ios::binary | std::ios::trunc);
        for (std::size_t done = 0; stream && done < file.data.size; done += kChunk) {
            const std::size_t length = std::min(kChunk, file.data.size - done);
            stream.write(reinterpret_cast<const char*>(file.data.data + done),
                         static_cast<std::streamsize>(length));
            progress.Advance(length);
        }
        stream.close();
        if (!stream) {
            throw ToolError(kExitOutputFailed, target.string() + ": cannot write the file");
        }
    }
}

}  // namespace LumivanePayload
