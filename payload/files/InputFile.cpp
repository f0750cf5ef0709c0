#include "files/InputFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "files/ToolError.h"

namespace LumivanePayload {
namespace {

// The problem of <path> as the <wanted> thing ("a file", "a payload manifest"), or "".
std::string Problem(const std::filesystem::path& path, const std::string& wanted) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return "does not exist";
    }
    if (error) {
        return "cannot be looked at: " + error.message();
    }
    if (status.type() == std::filesystem::file_type::directory) {
        return "is a folder, not " + wanted;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        return "is not a regular file but a device, a FIFO or a socket";
    }
    errno = 0;
    const std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        const int code = errno;
        return code != 0 ? "cannot be read: " + std::string(std::strerror(code))
                         : std::string("cannot be read");
    }
    return "";
}

}  // namespace

InputKind KindOf(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    (void)error;  // a path that cannot be looked at is kOther: its reader says why
    switch (status.type()) {
        case std::filesystem::file_type::not_found:
            return InputKind::kMissing;
        case std::filesystem::file_type::directory:
            return InputKind::kFolder;
        case std::filesystem::file_type::regular:
            break;
        default:
            return InputKind::kOther;
    }
    std::ifstream stream(path, std::ios::binary);
    char start[2] = {};
    stream.read(start, sizeof start);
    return stream && start[0] == 'M' && start[1] == 'Z' ? InputKind::kExecutable : InputKind::kFile;
}

std::string NotARegularFile(const std::filesystem::path& path) {
    std::error_code error;
    switch (std::filesystem::symlink_status(path, error).type()) {
        case std::filesystem::file_type::none:
        case std::filesystem::file_type::not_found:
        case std::filesystem::file_type::regular:
            return "";
        case std::filesystem::file_type::symlink:
            return "a link";
        case std::filesystem::file_type::directory:
            return "a folder";
        case std::filesystem::file_type::block:
        case std::filesystem::file_type::character:
            return "a device";
        case std::filesystem::file_type::fifo:
            return "a FIFO";
        case std::filesystem::file_type::socket:
            return "a socket";
        default:
            return "something other than a file";
    }
}

std::string UnreadableFileProblem(const std::filesystem::path& path) {
    return Problem(path, "a file");
}

std::string ReadWholeFile(const std::filesystem::path& path, const std::string& what) {
    const bool vowel = !what.empty() && std::string("aeiou").find(what[0]) != std::string::npos;
    const std::string problem = Problem(path, (vowel ? "an " : "a ") + what);
    if (!problem.empty()) {
        throw ToolError(kExitBadInput, path.string() + ": " + problem);
    }
    try {
        std::ifstream stream(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(stream)),
                         std::istreambuf_iterator<char>());
        if (stream.bad()) {
            throw ToolError(kExitBadInput, path.string() + ": the " + what + " cannot be read");
        }
        return text;
    } catch (const std::ios_base::failure&) {
        // The library's own stream buffer reports a failed read by throwing, whatever the
        // stream's exception mask says.
        throw ToolError(kExitBadInput, path.string() + ": the " + what + " cannot be read");
    }
}

}  // namespace LumivanePayload
