// An output file that appears under its name only when complete: written under a temporary name
// of its own beside the final one, created exclusively so that nothing planted there (a file, a
// link) is opened or written through, and renamed into place on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace LumivanePayload {

class OutputFile {
public:
    // Creates a new temporary file in <path>'s folder. Throws ToolError (exit code 4) naming
    // <path> when no such file can be created.
    explicit OutputFile(const std::filesystem::path& path);
    // Closes and removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends <size> bytes; throws ToolError (exit code 4).
    void Write(const std::uint8_t* data, std::size_t size);
    // Overwrites bytes written before, at <offset>; throws ToolError (exit code 4).
    void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    // Gives the file <permissions> (where the platform has them), closes it and renames it to
    // the final name, replacing what stands there (a link itself, never what it points to).
    // Throws ToolError (exit code 4); the temporary file is removed then.
    void Commit(std::filesystem::perms permissions);

    const std::filesystem::path& TemporaryPath() const {
        return temporary_;
    }

private:
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    bool committed_ = false;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
#endif
};

}  // namespace LumivanePayload
