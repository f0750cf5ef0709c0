// A whole file mapped read-only into memory (mmap, or a file mapping on Windows), so that a
// large executable is read page by page on demand and never copied.
//
// A mapped file that another process cuts short while it is read would end the tool with SIGBUS
// at the first page past its new end. On POSIX systems a handler of SIGBUS puts a page of zeros
// in the place of the pages that are gone (so the read goes on) and records the file as changed;
// CheckMappedFilesUnchanged then stops the tool with a message naming it before any result is
// written or committed. Windows needs none of this: a file that is mapped cannot be cut short,
// and the tool's open lets no one else write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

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

    // The file's bytes, valid while the object lives; nullptr and 0 for an empty file. Bytes
    // that the file lost after it was mapped read as zeros.
    const std::uint8_t* Data() const {
        return static_cast<const std::uint8_t*>(address_);
    }
    std::size_t Size() const {
        return size_;
    }

private:
    std::string path_;  // as the messages show it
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

// Throws ToolError (exit code 3) naming the first file that was cut short while mapped ("...:
// changed while it was read: it became shorter than the N bytes it had when it was opened"),
// whether it is still mapped or not; does nothing when no file was. Called before a command's
// results are written out and before an output is committed, so that nothing read from a file
// in the middle of a change is ever taken for its content.
void CheckMappedFilesUnchanged();

// For a write() of <size> bytes at <data> that failed with EFAULT: where those bytes lie in a
// mapped file, reads one byte of each of their pages, so that a page lost since (which the
// kernel's copy meets without a signal) is noticed as a read of the tool's own would notice it,
// and then calls CheckMappedFilesUnchanged. Does nothing for bytes anywhere else.
void CheckMappedBytes(const std::uint8_t* data, std::size_t size);

// Seams for the tests; the tool itself never sets them.
struct MappedFileTestHooks {
    // Called with the path once a file is mapped, before anything of it is read: a test cuts the
    // file short there.
    std::function<void(const std::filesystem::path&)> mapped;
};
MappedFileTestHooks& TestHooksOfMappedFile();

}  // namespace LumivanePayload
