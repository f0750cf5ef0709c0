// The command line of lumivane-payload and its four commands.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace LumivanePayload {

// Runs the tool with <arguments> (without the program name), writing results to <out> and
// problems to <err>; returns the exit code (ExitCode). Never throws.
int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// The usage text, with the exit codes.
std::string UsageText();

}  // namespace LumivanePayload
