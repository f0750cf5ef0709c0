#include "startup/CommandLine.h"

namespace MinimalDependency::Bootstrap {

bool IsSilentModeSwitch(const std::wstring& argument) {
    return argument == L"--acceptEulaAndAutoInstall";
}

void AppendForwardedArgument(std::wstring& forwardedArguments, const std::wstring& argument) {
    forwardedArguments += L'"';
    std::size_t pendingBackslashes = 0;
    for (const wchar_t character : argument) {
        if (character == L'\\') {
            ++pendingBackslashes;
            continue;
        }
        if (character == L'"') {
            forwardedArguments.append(pendingBackslashes * 2 + 1, L'\\');
        } else {
            forwardedArguments.append(pendingBackslashes, L'\\');
        }
        pendingBackslashes = 0;
        forwardedArguments += character;
    }
    forwardedArguments.append(pendingBackslashes * 2, L'\\');
    forwardedArguments += L"\" ";
}

}  // namespace MinimalDependency::Bootstrap
