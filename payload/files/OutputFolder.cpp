#include "files/OutputFolder.h"

#include <system_error>
#include <vector>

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

// Makes <path> and its missing parents; the system's word on what went wrong, or "" (the open
// that follows decides whether a folder stands there).
std::string Create(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return error ? error.message() : std::string();
}

// Why the folder <path> cannot be opened when something stands in the way, in words: it, or a
// folder above it, is a file; "" when neither is.
std::string NotAFolder(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error)) {
        return "is a file, not a folder";
    }
    for (std::filesystem::path above = path.parent_path();
         !above.empty() && above != above.parent_path(); above = above.parent_path()) {
        if (std::filesystem::exists(above, error) && !std::filesystem::is_directory(above, error)) {
            return "cannot be a folder: " + above.string() + " is a file, not a folder";
        }
    }
    return "";
}

// <path> without the trailing separators and "." components that still name the same folder:
// "out/" and "out/." are the folder "out", but opened as written the system resolves "out" as a
// folder on the way and follows a link standing there, whatever the open's flags say of the
// last component.
std::filesystem::path FolderItself(const std::filesystem::path& path) {
    std::filesystem::path folder = path;
    while (folder.filename().empty() || folder.filename() == ".") {
        const std::filesystem::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) {
            break;
        }
        folder = parent;
    }
    return folder;
}

}  // namespace

#ifdef _WIN32

OutputFolder::OutputFolder(const std::filesystem::path& path, bool create, Link link)
    : path_(path) {
    const std::string created = create ? Create(path) : std::string();
    auto failInWords = [&](const std::string& what) {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
        return ToolError(kExitOutputFailed, path.string() + ": " + what);
    };
    auto fail = [&](const std::string& what) {
        const DWORD code = GetLastError();
        const std::string inWords = NotAFolder(path);
        if (!inWords.empty()) {
            return failInWords(inWords);
        }
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return failInWords(created.empty() ? "does not exist"
                                               : "cannot be created: " + created);
        }
        return failInWords(what + " (Windows error " + std::to_string(code) + ")");
    };
    // Without FILE_SHARE_DELETE nobody can rename or remove the folder while it is held, and
    // Windows renames no folder above an open one either.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (link == Link::kRefuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle =
        CreateFileW(FolderItself(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw fail("cannot open the folder");
    }
    handle_ = handle;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) {
        throw fail("cannot open the folder");
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        throw failInWords("is a link or junction, not a folder; refused");
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        throw failInWords("is a file, not a folder");
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            throw fail("cannot read the folder's path");
        }
        if (length < buffer.size()) {
            finalPath_.assign(buffer.data(), length);
            break;
        }
        buffer.resize(length + 1);
    }
}

OutputFolder::~OutputFolder() {
    CloseHandle(handle_);
}

std::wstring OutputFolder::Inside(const std::string& name) const {
    return finalPath_ + L"\\" + std::wstring(name.begin(), name.end());
}

OutputFolder::Entry OutputFolder::Find(const std::string& name) const {
    const DWORD attributes = GetFileAttributesW(Inside(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Entry::kNone
                                                                            : Entry::kOther;
    }
    const DWORD special =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (attributes & special) == 0 ? Entry::kRegularFile : Entry::kOther;
}

#else

OutputFolder::OutputFolder(const std::filesystem::path& path, bool create, Link link)
    : path_(path) {
    const std::string created = create ? Create(path) : std::string();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == Link::kRefuse ? O_NOFOLLOW : 0);
    const std::filesystem::path folder = FolderItself(path);
    descriptor_ = open(folder.c_str(), flags);
    if (descriptor_ < 0) {
        const int error = errno;
        // O_NOFOLLOW gives ELOOP for a link to a folder and ENOTDIR for a link to a file.
        struct stat status;
        const bool isLink =
            link == Link::kRefuse && lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
        std::string problem = isLink ? "is a link, not a folder; refused" : NotAFolder(folder);
        if (problem.empty()) {
            if (error == ENOENT) {
                problem = created.empty() ? "does not exist" : "cannot be created: " + created;
            } else {
                problem = "cannot be opened as a folder: " + std::string(std::strerror(error));
            }
        }
        throw ToolError(kExitOutputFailed, path.string() + ": " + problem);
    }
}

OutputFolder::~OutputFolder() {
    close(descriptor_);
}

OutputFolder::Entry OutputFolder::Find(const std::string& name) const {
    struct stat status;
    if (fstatat(descriptor_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Entry::kNone : Entry::kOther;
    }
    return S_ISREG(status.st_mode) ? Entry::kRegularFile : Entry::kOther;
}

#endif

}  // namespace LumivanePayload
