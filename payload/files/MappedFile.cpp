#include "files/MappedFile.h"

#include <algorithm>
#include <string>
#include <vector>

#include "files/ToolError.h"

#ifdef _WIN32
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
namespace {

struct Mapping {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The mappings of the MappedFile objects alive, so that ReleaseReadPages touches nothing else.
std::vector<Mapping>& LiveMappings() {
    static std::vector<Mapping> mappings;
    return mappings;
}

void Register(const void* address, std::size_t size) {
    if (address != nullptr) {
        LiveMappings().push_back(Mapping{static_cast<const std::uint8_t*>(address), size});
    }
}

void Unregister(const void* address) {
    std::vector<Mapping>& mappings = LiveMappings();
    mappings.erase(std::remove_if(mappings.begin(), mappings.end(),
                                  [&](const Mapping& mapping) { return mapping.data == address; }),
                   mappings.end());
}

std::size_t PageSize();

}  // namespace

void ReleaseReadPages(const std::uint8_t* data, std::size_t size) {
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    for (const Mapping& mapping : LiveMappings()) {
        const auto begin = reinterpret_cast<std::uintptr_t>(mapping.data);
        if (size == 0 || at < begin || at - begin > mapping.size ||
            size > mapping.size - (at - begin)) {
            continue;
        }
        // The whole pages that hold the bytes (a page only partly read is read again later),
        // and those just before them: a page fault maps the pages around it that are in the
        // file cache, at most 2 MiB (Linux's fault-around), behind the bytes as well as ahead.
        const std::uintptr_t page = PageSize();
        const std::uintptr_t behind = std::uintptr_t{2} << 20;
        const std::uintptr_t first = std::max(begin, (at - std::min(at, behind)) & ~(page - 1));
        const std::uintptr_t end = std::min((at + size + page - 1) & ~(page - 1),
                                            (begin + mapping.size + page - 1) & ~(page - 1));
        void* const address = reinterpret_cast<void*>(first);
        const std::size_t length = end - first;
#ifdef _WIN32
        // Unlocking pages that are not locked takes them out of the working set.
        VirtualUnlock(address, length);
#else
        // The mapping is private and read-only: nothing is lost, the pages come back from the
        // file when touched.
        madvise(address, length, MADV_DONTNEED);
#endif
        return;
    }
}

#ifdef _WIN32

namespace {

std::size_t PageSize() {
    SYSTEM_INFO information;
    GetSystemInfo(&information);
    return information.dwPageSize;
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    auto fail = [&](const std::string& what) {
        if (mapping_ != nullptr) {
            CloseHandle(mapping_);
        }
        if (file_ != nullptr) {
            CloseHandle(file_);
        }
        return ToolError(kExitBadInput, path.string() + ": " + what);
    };
    auto failWithCode = [&](const char* what) {
        return fail(std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")");
    };
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            throw fail("does not exist");
        }
        if (error == ERROR_INVALID_NAME) {
            throw fail("does not exist (Windows allows no file of that name)");
        }
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw fail("is a folder, not a file");
        }
        SetLastError(error);
        throw failWithCode("cannot be opened");
    }
    file_ = file;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        throw fail("is not a regular file but a device or a pipe");
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        throw failWithCode("cannot be opened");
    }
    if (static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX) {
        throw fail("is too large to map into memory");
    }
    size_ = static_cast<std::size_t>(size.QuadPart);
    if (size_ == 0) {
        return;
    }
    mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ == nullptr) {
        throw failWithCode("cannot be mapped into memory");
    }
    address_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
    if (address_ == nullptr) {
        throw failWithCode("cannot be mapped into memory");
    }
    Register(address_, size_);
}

MappedFile::~MappedFile() {
    if (address_ != nullptr) {
        Unregister(address_);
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

namespace {

std::size_t PageSize() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO or a device put at the path is refused below rather than waited on;
    // for a regular file it changes nothing.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    auto fail = [&](const std::string& what) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return ToolError(kExitBadInput, path.string() + ": " + what);
    };
    auto failWithCode = [&](const char* what) {
        return fail(std::string(what) + ": " + std::strerror(errno));
    };
    if (descriptor < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            throw fail("does not exist");
        }
        throw failWithCode("cannot be opened");
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        throw failWithCode("cannot be opened");
    }
    if (S_ISDIR(status.st_mode)) {
        throw fail("is a folder, not a file");
    }
    if (!S_ISREG(status.st_mode)) {
        throw fail("is not a regular file but a device, a FIFO or a socket");
    }
    size_ = static_cast<std::size_t>(status.st_size);
    if (size_ != 0) {
        void* address = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (address == MAP_FAILED) {
            throw failWithCode("cannot be mapped into memory");
        }
        address_ = address;
        Register(address_, size_);
    }
    close(descriptor);
}

MappedFile::~MappedFile() {
    if (address_ != nullptr) {
        Unregister(address_);
        munmap(address_, size_);
    }
}

#endif

}  // namespace LumivanePayload
