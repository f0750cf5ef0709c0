// A whole file mapped read-only into memory (mmap, or a file mapping on Windows), so that a
// large executable is read page by page on demand and never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace LumivanePayload {

class MappedFile {
public:
    // Throws ToolError (exit code 3) naming <path> and saying what stands there instead of a
    // file that can be mapped: "does not exist", "is a folder, not a file", "is not a regular
    // file but a device, a FIFO or a socket", or what the system says of the open or the map.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The file's bytes, valid while the object lives; nullptr and 0 for an empty file.
    const std::uint8_t* Data() const {
        return static_cast<const std::uint8_t*>(address_);
    }
    std::size_t Size() const {
        return size_;
    }

private:
    void* address_ = nullptr;
    std::size_t size_ = 0;
#ifdef _WIN32
    void* file_ = nullptr;
    void* mapping_ = nullptr;
#endif
};

// Lets the memory that holds [data, data + size) go once it has been read, where those bytes lie
// in a file that a MappedFile maps: the pages leave the process (they stay in the system's file
// cache) and are read from the file again if touched, so reading a mapped file from start to
// end keeps only the current piece resident, whatever the file's size. Bytes anywhere else (a
// vector, a file mapped otherwise) are left alone.
void ReleaseReadPages(const std::uint8_t* data, std::size_t size);

}  // namespace LumivanePayload
