// lumivane-payload: list, verify, extract and pack the payload of a bootstrapper executable.
#include <iostream>
#include <string>
#include <vector>

#include "commands/Commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return LumivanePayload::RunTool(arguments, std::cout, std::cerr);
}
