#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// Write `text` to the process's standard output or standard error handle: as UTF-16 through
// WriteConsoleW when the handle is a console, as UTF-8 when it is a file or a pipe, every line
// feed then written as CR LF (as a text-mode stream writes it), so that any character reaches the
// reader whole and ASCII stays byte for byte. Without a standard handle the text is dropped.
// Never throws for an output failure.
void WriteToStandardOutput(const std::wstring& text);
void WriteToStandardError(const std::wstring& text);

// The UTF-8 form of `text`; an unpaired surrogate becomes U+FFFD.
std::string EncodeUtf8(const std::wstring& text);

}  // namespace MinimalDependency::Bootstrap
