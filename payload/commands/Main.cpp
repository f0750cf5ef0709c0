// lumivane-payload: list, verify, extract and pack the payload of a bootstrapper executable.
#include <iostream>
#include <string>
#include <vector>

#include "commands/Commands.h"

#ifdef _WIN32
#include <windows.h>

// Windows hands a program its arguments as UTF-16; the tool takes them as UTF-8, as it does on
// every other system, so that any file name reaches it whatever the code page (a lone surrogate
// becomes U+FFFD).
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, argv[index], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 1 ? static_cast<std::size_t>(size) : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[index], -1, text.data(), size, nullptr, nullptr);
        text.resize(text.size() - 1);
        arguments.push_back(text);
    }
    return LumivanePayload::RunTool(arguments, std::cout, std::cerr);
}

#else

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return LumivanePayload::RunTool(arguments, std::cout, std::cerr);
}

#endif
