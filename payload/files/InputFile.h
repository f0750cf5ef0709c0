// What stands at a path the user named (an input; for pack's OUT, what the output would
// replace), and the whole of a small input read into memory (a payload manifest, an application
// manifest), with messages that say in words what stands there instead of the file wanted.
#pragma once

#include <filesystem>
#include <string>

namespace LumivanePayload {

// What a path holds, links followed, looked at without reading more than its first two bytes.
enum class InputKind {
    kMissing,     // nothing, or a link to nothing
    kFolder,      // a folder
    kExecutable,  // a regular file that begins with "MZ", as every Windows executable does
    kFile,        // any other regular file, one that cannot be read included
    kOther        // a device, a FIFO, a socket
};
InputKind KindOf(const std::filesystem::path& path);

// What stands at <path> itself, a link not followed, when it is neither nothing nor a regular
// file: "a link", "a folder", "a device", "a FIFO", "a socket" or "something other than a file";
// "" for nothing or a regular file (and for a path that cannot be looked at, whose writer says
// why).
std::string NotARegularFile(const std::filesystem::path& path);

// Why <path> is not a regular file that can be opened for reading, in words ("does not exist",
// "is a folder, not a file", "is not a regular file but a device, a FIFO or a socket", "cannot
// be read: Permission denied"), or "" when it is one.
std::string UnreadableFileProblem(const std::filesystem::path& path);

// The bytes of the regular file <path>, the <what> the user named ("payload manifest"). Throws
// ToolError (exit code 3) naming <path>, in the words of UnreadableFileProblem ("is a folder,
// not a payload manifest"), when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path, const std::string& what);

}  // namespace LumivanePayload
