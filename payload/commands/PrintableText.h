// Text the tool writes about what the user gave it (paths, manifest lines, option values), made
// safe to show: nothing that is not printable text reaches the terminal.
#pragma once

#include <cstddef>
#include <string>

namespace LumivanePayload {

// <text> with every byte that is not part of printable UTF-8 text written as \xNN: control
// characters (U+0000 to U+001F, U+007F to U+009F; a line break, a tab, an escape sequence's
// start), and bytes that are not UTF-8 at all (a stray byte, an overlong form, a surrogate, a
// value past U+10FFFF). Printable ASCII and other printable characters stay as they are.
std::string PrintableText(const std::string& text);

// The length of the printable character's UTF-8 sequence at byte <at> of <text>, or 0 when the
// byte there does not begin one (PrintableText writes it as \xNN).
std::size_t PrintableSequenceLength(const std::string& text, std::size_t at);

}  // namespace LumivanePayload
