#include "files/OutputFile.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "files/MappedFile.h"
#include "files/ToolError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace LumivanePayload {
namespace {

// A name that nobody can have guessed in advance; a planted one only costs another attempt.
constexpr int kCreateAttempts = 16;

// Of a fixed, short length whatever the final name is, so that a final name of the longest
// length a file system allows still has a temporary name.
std::string TemporaryName() {
    if (TestHooksOfOutputFile().temporaryName) {
        return TestHooksOfOutputFile().temporaryName();
    }
    static std::random_device source;
    char name[32];
    std::snprintf(name, sizeof name, ".partial-%08x%08x", static_cast<unsigned>(source()),
                  static_cast<unsigned>(source()));
    return name;
}

// The folder of the file <path>; throws when <path> names a folder ("out/", "out/.", "..").
std::filesystem::path FolderOf(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        throw ToolError(kExitOutputFailed,
                        path.string() + ": names a folder, not the file to be written");
    }
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The folder of the file <path>, open; its problems are the file's.
std::unique_ptr<OutputFolder> OpenFolderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder = FolderOf(path);
    try {
        return std::make_unique<OutputFolder>(folder, false, OutputFolder::Link::kFollow);
    } catch (const ToolError& error) {
        throw ToolError(error.code, path.string() + " cannot be written: " + error.what());
    }
}

}  // namespace

OutputFileTestHooks& TestHooksOfOutputFile() {
    static OutputFileTestHooks hooks;
    return hooks;
}

OutputFile::OutputFile(const std::filesystem::path& path)
    : ownFolder_(OpenFolderOf(path)), folder_(*ownFolder_), name_(path.filename().string()) {
    Create();
}

OutputFile::OutputFile(const OutputFolder& folder, const std::string& name)
    : folder_(folder), name_(name) {
    Create();
}

#ifdef _WIN32

namespace {

ToolError WindowsFailure(const std::filesystem::path& path, const char* what) {
    return ToolError(kExitOutputFailed, path.string() + ": " + what + " (Windows error " +
                                            std::to_string(GetLastError()) + ")");
}

// What stands in the way of the rename onto <path>, in words, or the Windows error.
ToolError RenameFailure(const std::filesystem::path& path, const std::wstring& target) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return ToolError(kExitOutputFailed, path.string() + ": is a folder, not a file");
        }
        return ToolError(kExitOutputFailed, path.string() + ": exists already; refused");
    }
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return ToolError(kExitOutputFailed, path.string() + ": is a folder, not a file");
        }
    }
    SetLastError(error);
    return WindowsFailure(path, "cannot be written");
}

}  // namespace

void OutputFile::Create() {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temporary_ = TemporaryName();
        // CREATE_NEW fails on any existing name, a link included, and never follows one. DELETE
        // lets the handle itself rename the file into place, or remove it.
        HANDLE handle = CreateFileW(folder_.Inside(temporary_).c_str(), GENERIC_WRITE | DELETE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            handle_ = handle;
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    throw WindowsFailure(folder_.Shown(name_), "cannot create a temporary file beside it");
}

OutputFile::~OutputFile() {
    if (handle_ != nullptr) {
        // The file this handle created, whatever its name is by now.
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(handle_, FileDispositionInfo, &disposition, sizeof disposition);
        CloseHandle(handle_);
    }
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
    while (size != 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_, data, piece, &written, nullptr) || written == 0) {
            throw WindowsFailure(folder_.Shown(temporary_), "cannot write the file");
        }
        data += written;
        size -= written;
    }
}

void OutputFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    LARGE_INTEGER end = {};
    LARGE_INTEGER target = {};
    target.QuadPart = static_cast<LONGLONG>(offset);
    const LARGE_INTEGER none = {};
    if (!SetFilePointerEx(handle_, none, &end, FILE_CURRENT) ||
        !SetFilePointerEx(handle_, target, nullptr, FILE_BEGIN)) {
        throw WindowsFailure(folder_.Shown(temporary_), "cannot write the file");
    }
    Write(data, size);
    if (!SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN)) {
        throw WindowsFailure(folder_.Shown(temporary_), "cannot write the file");
    }
}

void OutputFile::Commit(std::filesystem::perms, bool replace) {
    CheckMappedFilesUnchanged();
    // Renamed through the handle, so that it is this very file that takes the name; with
    // ReplaceIfExists a link standing there is replaced, not followed.
    const std::wstring target = folder_.Inside(name_);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    if (!SetFileInformationByHandle(handle_, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
        throw RenameFailure(folder_.Shown(name_), target);
    }
    const BOOL closed = CloseHandle(handle_);
    handle_ = nullptr;
    if (!closed) {
        throw WindowsFailure(folder_.Shown(name_), "cannot write the file");
    }
}

#else

namespace {

ToolError PosixFailure(const std::filesystem::path& path, const char* what) {
    return ToolError(kExitOutputFailed, path.string() + ": " + what + ": " + std::strerror(errno));
}

// Moves <from> to <to> inside the folder <folder> unless something stands at <to>: in one step
// where the file system can, otherwise as a hard link (which fails on any existing name) and
// the removal of the old name.
int RenameWithoutReplacing(int folder, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (!TestHooksOfOutputFile().linkAndUnlink) {
        if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return -1;
        }
    }
#endif
    if (linkat(folder, from, folder, to, 0) != 0) {
        return -1;
    }
    unlinkat(folder, from, 0);
    return 0;
}

}  // namespace

void OutputFile::Create() {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temporary_ = TemporaryName();
        // O_EXCL fails on any existing name, a link included, and never follows one.
        descriptor_ = openat(folder_.Descriptor(), temporary_.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    throw PosixFailure(folder_.Shown(name_), "cannot create a temporary file beside it");
}

OutputFile::~OutputFile() {
    if (descriptor_ < 0) {
        return;
    }
    // Removed only while the temporary name is still the file this object created.
    struct stat mine;
    struct stat named;
    if (fstat(descriptor_, &mine) == 0 &&
        fstatat(folder_.Descriptor(), temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
        unlinkat(folder_.Descriptor(), temporary_.c_str(), 0);
    }
    close(descriptor_);
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
    while (size != 0) {
        const ssize_t written = write(descriptor_, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EFAULT) {
            CheckMappedBytes(data, size);  // bytes of an input that was cut short
            errno = EFAULT;
        }
        if (written <= 0) {
            throw PosixFailure(folder_.Shown(temporary_), "cannot write the file");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    while (size != 0) {
        const ssize_t written = pwrite(descriptor_, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EFAULT) {
            CheckMappedBytes(data, size);
            errno = EFAULT;
        }
        if (written <= 0) {
            throw PosixFailure(folder_.Shown(temporary_), "cannot write the file");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
}

void OutputFile::Commit(std::filesystem::perms permissions, bool replace) {
    CheckMappedFilesUnchanged();
    // Within what the umask allows, as for a file made by open() with those permissions: a stub
    // that any user may write (on a file system that shows every file so) must not make an
    // output that any user may write. The tool runs in one thread, so reading the umask by
    // setting it back at once changes nothing for anyone else.
    const mode_t umaskBits = umask(0);
    umask(umaskBits);
    if (permissions != std::filesystem::perms::unknown &&
        fchmod(descriptor_, static_cast<mode_t>(permissions) & 0777 & ~umaskBits) != 0) {
        throw PosixFailure(folder_.Shown(temporary_), "cannot set the file's permissions");
    }
    const int folder = folder_.Descriptor();
    // A name that became a device node, a FIFO or a socket while the file was written is not
    // renamed over: only a regular file, or a link itself, is replaced.
    struct stat standing;
    if (replace && fstatat(folder, name_.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(standing.st_mode) && !S_ISLNK(standing.st_mode) && !S_ISDIR(standing.st_mode)) {
        throw ToolError(kExitOutputFailed, folder_.Shown(name_).string() +
                                               ": exists and is not a regular file; refused");
    }
    const int renamed = replace ? renameat(folder, temporary_.c_str(), folder, name_.c_str())
                                : RenameWithoutReplacing(folder, temporary_.c_str(), name_.c_str());
    if (renamed != 0) {
        const int error = errno;
        const std::filesystem::path shown = folder_.Shown(name_);
        struct stat status;
        if (fstatat(folder, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode)) {
            throw ToolError(kExitOutputFailed, shown.string() + ": is a folder, not a file");
        }
        if (error == EEXIST) {
            throw ToolError(kExitOutputFailed, shown.string() + ": exists already; refused");
        }
        errno = error;
        throw PosixFailure(shown, "cannot write the file");
    }
    const int closed = close(descriptor_);
    descriptor_ = -1;
    if (closed != 0) {
        throw PosixFailure(folder_.Shown(name_), "cannot write the file");
    }
}

#endif

}  // namespace LumivanePayload
