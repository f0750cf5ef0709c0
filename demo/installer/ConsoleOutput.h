#pragma once

#include <string>

namespace LumivaneDemo {

// Writes `text` to the console or stream that started this GUI program, if it can find one:
// first the standard output handle the process was given (a console, a pipe or a file), else the
// console of the parent process (AttachConsole). A console gets the text through WriteConsoleW,
// anything else as UTF-8. Returns false, having written nothing, when there is neither.
bool WriteToStartingConsole(const std::wstring& text);

}  // namespace LumivaneDemo
