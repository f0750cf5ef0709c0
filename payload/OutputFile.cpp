#include "OutputFile.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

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
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace LumivanePayload {
namespace {

// A name that nobody can have guessed in advance; a planted one only costs another attempt.
constexpr int kCreateAttempts = 16;

std::filesystem::path TemporaryName(const std::filesystem::path& path) {
    static std::random_device source;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".partial-%08x", static_cast<unsigned>(source()));
    std::filesystem::path name = path;
    name += suffix;
    return name;
}

}  // namespace

#ifdef _WIN32

namespace {

ToolError WindowsFailure(const std::filesystem::path& path, const char* what) {
    return ToolError(kExitOutputFailed, path.string() + ": " + what + " (Windows error " +
                                            std::to_string(GetLastError()) + ")");
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temporary_ = TemporaryName(path);
        // CREATE_NEW fails on any existing name, a link included, and never follows one.
        HANDLE handle = CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            handle_ = handle;
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    throw WindowsFailure(path, "cannot create a temporary file beside it");
}

OutputFile::~OutputFile() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
    if (!committed_) {
        DeleteFileW(temporary_.c_str());
    }
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
    while (size != 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_, data, piece, &written, nullptr) || written == 0) {
            throw WindowsFailure(temporary_, "cannot write the file");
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
        throw WindowsFailure(temporary_, "cannot write the file");
    }
    Write(data, size);
    if (!SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN)) {
        throw WindowsFailure(temporary_, "cannot write the file");
    }
}

void OutputFile::Commit(std::filesystem::perms) {
    const BOOL closed = CloseHandle(handle_);
    handle_ = nullptr;
    if (!closed) {
        throw WindowsFailure(temporary_, "cannot write the file");
    }
    if (!MoveFileExW(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw WindowsFailure(path_, "cannot write the file");
    }
    committed_ = true;
}

#else

namespace {

ToolError PosixFailure(const std::filesystem::path& path, const char* what) {
    return ToolError(kExitOutputFailed,
                     path.string() + ": " + what + " (" + std::strerror(errno) + ")");
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temporary_ = TemporaryName(path);
        // O_EXCL fails on any existing name, a link included, and never follows one.
        descriptor_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    throw PosixFailure(path, "cannot create a temporary file beside it");
}

OutputFile::~OutputFile() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
    if (!committed_) {
        unlink(temporary_.c_str());
    }
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
    while (size != 0) {
        const ssize_t written = write(descriptor_, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw PosixFailure(temporary_, "cannot write the file");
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
        if (written <= 0) {
            throw PosixFailure(temporary_, "cannot write the file");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
}

void OutputFile::Commit(std::filesystem::perms permissions) {
    if (fchmod(descriptor_, static_cast<mode_t>(permissions) & 0777) != 0) {
        throw PosixFailure(temporary_, "cannot set the file's permissions");
    }
    const int closed = close(descriptor_);
    descriptor_ = -1;
    if (closed != 0) {
        throw PosixFailure(temporary_, "cannot write the file");
    }
    if (rename(temporary_.c_str(), path_.c_str()) != 0) {
        throw PosixFailure(path_, "cannot write the file");
    }
    committed_ = true;
}

#endif

}  // namespace LumivanePayload
