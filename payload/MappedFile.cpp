#include "MappedFile.h"

#include <string>

#include "ToolError.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace LumivanePayload {

#ifdef _WIN32

MappedFile::MappedFile(const std::filesystem::path& path) {
    auto fail = [&](const char* what) {
        const DWORD error = GetLastError();
        if (mapping_ != nullptr) {
            CloseHandle(mapping_);
        }
        if (file_ != nullptr) {
            CloseHandle(file_);
        }
        return ToolError(kExitBadInput, path.string() + ": " + what + " (Windows error " +
                                            std::to_string(error) + ")");
    };
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw fail("cannot open the file");
    }
    file_ = file;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        throw fail("cannot read the file's size");
    }
    if (static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX) {
        throw fail("the file is too large to map");
    }
    size_ = static_cast<std::size_t>(size.QuadPart);
    if (size_ == 0) {
        return;
    }
    mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ == nullptr) {
        throw fail("cannot map the file");
    }
    address_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
    if (address_ == nullptr) {
        throw fail("cannot map the file");
    }
}

MappedFile::~MappedFile() {
    if (address_ != nullptr) {
        UnmapViewOfFile(address_);
    }
    if (mapping_ != nullptr) {
        CloseHandle(mapping_);
    }
    if (file_ != nullptr) {
        CloseHandle(file_);
    }
}

#else

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto fail = [&](const char* what) {
        const int error = errno;
        if (descriptor >= 0) {
            close(descriptor);
        }
        return ToolError(kExitBadInput,
                         path.string() + ": " + what + " (" + std::strerror(error) + ")");
    };
    if (descriptor < 0) {
        throw fail("cannot open the file");
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        throw fail("cannot read the file's size");
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        throw fail("is not a regular file");
    }
    size_ = static_cast<std::size_t>(status.st_size);
    if (size_ != 0) {
        void* address = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (address == MAP_FAILED) {
            throw fail("cannot map the file");
        }
        address_ = address;
    }
    close(descriptor);
}

MappedFile::~MappedFile() {
    if (address_ != nullptr) {
        munmap(address_, size_);
    }
}

#endif

}  // namespace LumivanePayload
