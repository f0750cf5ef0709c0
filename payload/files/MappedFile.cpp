#include "files/MappedFile.h"

#include <algorithm>
#include <csignal>
#include <string>

#include "files/ToolError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace LumivanePayload {
namespace {

// The mappings of the MappedFile objects alive, so that ReleaseReadPages touches nothing else
// and the handler of SIGBUS knows which pages are an input's. A fixed table, which the handler
// reads without anything that allocates or locks; the tool runs in one thread, and a page fault
// never interrupts a change of the table, made only between reads of mapped files.
struct Mapping {
    const std::uint8_t* data = nullptr;  // nullptr: a free entry
    std::size_t size = 0;
    volatile std::sig_atomic_t cut = 0;  // the file became shorter while mapped
    std::string path;                    // the handler never touches it
};
constexpr std::size_t kMaxMappings = 64;
Mapping gMappings[kMaxMappings];

// The first file that was cut short and has been unmapped since, not yet reported.
std::string gCutPath;
std::size_t gCutSize = 0;

std::size_t PageSize();

// False when the table is full.
bool Register(const void* address, std::size_t size, const std::string& path) {
    for (Mapping& mapping : gMappings) {
        if (mapping.data == nullptr) {
            mapping.path = path;
            mapping.size = size;
            mapping.cut = 0;
            mapping.data = static_cast<const std::uint8_t*>(address);
            return true;
        }
    }
    return false;
}

const std::string kTableFull =
    "cannot be mapped into memory: " + std::to_string(kMaxMappings) + " files are mapped already";

void Unregister(const void* address) {
    for (Mapping& mapping : gMappings) {
        if (mapping.data != nullptr && mapping.data == address) {
            if (mapping.cut != 0 && gCutPath.empty()) {
                gCutPath = mapping.path;
                gCutSize = mapping.size;
            }
            mapping.data = nullptr;
            mapping.path.clear();
        }
    }
}

ToolError CutShort(const std::string& path, std::size_t size) {
    return ToolError(kExitBadInput, path +
                                        ": changed while it was read: it became shorter than the " +
                                        std::to_string(size) + " bytes it had when it was opened");
}

}  // namespace

void ReleaseReadPages(const std::uint8_t* data, std::size_t size) {
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    for (const Mapping& mapping : gMappings) {
        const auto begin = reinterpret_cast<std::uintptr_t>(mapping.data);
        if (mapping.data == nullptr || size == 0 || at < begin || at - begin > mapping.size ||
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
        // file when touched (pages of zeros put in for a file cut short: as zeros again).
        madvise(address, length, MADV_DONTNEED);
#endif
        return;
    }
}

void CheckMappedFilesUnchanged() {
    for (const Mapping& mapping : gMappings) {
        if (mapping.data != nullptr && mapping.cut != 0) {
            throw CutShort(mapping.path, mapping.size);
        }
    }
    if (!gCutPath.empty()) {
        // Told once: the next command of the same process starts afresh.
        const std::string path = gCutPath;
        gCutPath.clear();
        throw CutShort(path, gCutSize);
    }
}

void CheckMappedBytes(const std::uint8_t* data, std::size_t size) {
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    for (const Mapping& mapping : gMappings) {
        const auto begin = reinterpret_cast<std::uintptr_t>(mapping.data);
        if (mapping.data == nullptr || size == 0 || at < begin || at - begin >= mapping.size) {
            continue;
        }
        const std::size_t length = std::min<std::size_t>(size, mapping.size - (at - begin));
        const std::size_t page = PageSize();
        for (std::size_t offset = 0; offset < length; offset += page) {
            static_cast<void>(*static_cast<const volatile std::uint8_t*>(data + offset));
        }
        static_cast<void>(*static_cast<const volatile std::uint8_t*>(data + length - 1));
        CheckMappedFilesUnchanged();
        return;
    }
}

MappedFileTestHooks& TestHooksOfMappedFile() {
    static MappedFileTestHooks hooks;
    return hooks;
}

#ifdef _WIN32

namespace {

std::size_t PageSize() {
    SYSTEM_INFO information;
    GetSystemInfo(&information);
    return information.dwPageSize;
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) : path_(path.u8string()) {
    auto fail = [&](const std::string& what) {
        if (address_ != nullptr) {
            UnmapViewOfFile(address_);
        }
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
    if (!Register(address_, size_, path_)) {
        throw fail(kTableFull);
    }
    if (TestHooksOfMappedFile().mapped) {
        TestHooksOfMappedFile().mapped(path);
    }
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

struct sigaction gPreviousBusErrorAction;
std::uintptr_t gPageSize = 0;

// SIGBUS at an address of a mapped input, whose page lies past the file's end since it was cut
// short: pages of zeros take the place of the rest of the mapping (mmap is a plain system call,
// safe here, though POSIX does not list it), the file is marked, and the read is retried. Any
// other SIGBUS goes to the handler there was before, or ends the process as it would have.
void OnBusError(int signal, siginfo_t* information, void* /*context*/) {
    const auto at = reinterpret_cast<std::uintptr_t>(information->si_addr);
    // (A SIGBUS sent by a process, si_code SI_USER or SI_TKILL, has no address.)
    for (Mapping& mapping : gMappings) {
        if (information->si_code <= 0) {
            break;
        }
        const auto begin = reinterpret_cast<std::uintptr_t>(mapping.data);
        if (mapping.data == nullptr || at < begin || at - begin >= mapping.size) {
            continue;
        }
        const std::uintptr_t page = at & ~(gPageSize - 1);
        const std::uintptr_t end = (begin + mapping.size + gPageSize - 1) & ~(gPageSize - 1);
        if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            mapping.cut = 1;
            return;
        }
        break;
    }
    sigaction(signal, &gPreviousBusErrorAction, nullptr);
    raise(signal);
}

void HandleBusErrors() {
    static bool installed = false;
    if (installed) {
        return;
    }
    gPageSize = PageSize();
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &gPreviousBusErrorAction) == 0;
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) : path_(path.u8string()) {
    HandleBusErrors();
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
        if (!Register(address, size_, path_)) {
            munmap(address, size_);
            throw fail(kTableFull);
        }
        address_ = address;
    }
    close(descriptor);
    if (TestHooksOfMappedFile().mapped) {
        TestHooksOfMappedFile().mapped(path);
    }
}

MappedFile::~MappedFile() {
    if (address_ != nullptr) {
        Unregister(address_);
        munmap(address_, size_);
    }
}

#endif

}  // namespace LumivanePayload
