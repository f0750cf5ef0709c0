// An output file that appears under its name only when complete: written under a random name of
// its own in the held folder it is to appear in, created exclusively and without following a
// link so that nothing planted there is opened or written through, and renamed into place
// inside that folder on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "files/OutputFolder.h"

namespace LumivanePayload {

// Seams for the tests of what others may plant around an output; the tool itself never sets
// them.
struct OutputFileTestHooks {
    // The name of each next temporary file (empty: a random one), so that a test can plant
    // something under it first.
    std::function<std::string()> temporaryName;
    // POSIX: a rename that must not replace always takes the way of a file system without
    // RENAME_NOREPLACE (a hard link under the final name, then the removal of the temporary
    // one).
    bool linkAndUnlink = false;
};
OutputFileTestHooks& TestHooksOfOutputFile();

class OutputFile {
public:
    // Creates a new temporary file in <folder> (which must outlive it), to become <name> there.
    // Throws ToolError (exit code 4) naming the file when no such file can be created.
    OutputFile(const OutputFolder& folder, const std::string& name);
    // The same in <path>'s folder, which it opens and holds itself (following a link at the
    // folder's own path, as for any folder the user names).
    explicit OutputFile(const std::filesystem::path& path);
    // Closes and removes the temporary file unless Commit succeeded: only while it is still the
    // file this object created.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends <size> bytes; throws ToolError (exit code 4), or CheckMappedBytes's (exit code
    // 3) when the bytes are those of a mapped input that was cut short.
    void Write(const std::uint8_t* data, std::size_t size);
    // Overwrites bytes written before, at <offset>; throws ToolError (exit code 4).
    void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    // Gives the file <permissions> less the umask's bits (where the platform has them;
    // perms::unknown keeps those it was created with, read and write as the umask allows),
    // closes it and renames it to the
    // final name. With <replace> the rename replaces a regular file or a link standing there (the
    // link itself, never what it points to) and refuses anything else (a folder, a device, a
    // FIFO, a socket); without, it fails when anything stands there, even a name that appeared
    // after the caller looked. Throws ToolError (exit code 4); the temporary file is
    // removed then. Throws CheckMappedFilesUnchanged's ToolError (exit code 3) first, renaming
    // nothing, when an input was cut short while it was read.
    void Commit(std::filesystem::perms permissions, bool replace = true);

private:
    void Create();

    std::unique_ptr<OutputFolder> ownFolder_;  // the folder of a path given alone
    const OutputFolder& folder_;
    std::string name_;
    std::string temporary_;  // a name inside folder_
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
#endif
};

}  // namespace LumivanePayload
