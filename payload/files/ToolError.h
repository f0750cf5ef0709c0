// The one error type of the payload tool: a finished message and the exit code it ends in.
#pragma once

#include <stdexcept>
#include <string>

namespace LumivanePayload {

// The process exit codes of lumivane-payload.
enum ExitCode : int {
    kExitOk = 0,
    kExitDifferences = 1,  // verify found differences
    kExitUsage = 2,        // bad command line
    kExitBadInput = 3,     // an input cannot be read or is malformed (executable, manifest, file)
    kExitOutputFailed = 4  // an output cannot be written, or extract refuses to overwrite
};

struct ToolError : std::runtime_error {
    ToolError(ExitCode exitCode, const std::string& message)
        : std::runtime_error(message), code(exitCode) {}
    ExitCode code;
};

// A malformed executable or one that breaks the rules a reader relies on.
inline ToolError MalformedImage(const std::string& message) {
    return ToolError(kExitBadInput, message);
}

}  // namespace LumivanePayload
