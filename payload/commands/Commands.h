// The command line of lumivane-payload and its commands.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace LumivanePayload {

// Runs the tool with <arguments> (without the program name), writing results to <out> and
// problems to <err>; returns the exit code (ExitCode). Never throws. --help (of the tool or of a
// command) and --version write to <out> and return 0; a bad command line, unknown options and
// option values of the wrong form included, writes one line naming what is wrong to <err> and
// returns 2.
int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace LumivanePayload
