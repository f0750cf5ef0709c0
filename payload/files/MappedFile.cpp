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
