// The release settings SUPPORT_EMAIL and RUNTIME_HELP_URL: the support e-mail address that every
// fatal report names and the help page that the runtime failure names. pack records each one it
// is given as a "SETTING" resource of its own (language 1033, code page 0) holding the text as
// UTF-8 without a terminator; the bootstrapper shows it in place of the text its stub was built
// with, and shows the stub's own text when there is no such resource or it holds text that
// ReleaseTextProblem refuses. The in-tree build and lumivane_add_setup() always give both.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/ResourceDirectory.h"

namespace LumivanePayload {

// The two texts of a release; nothing: not recorded.
struct ReleaseTexts {
    std::optional<std::string> supportEmail;    // SUPPORT_EMAIL
    std::optional<std::string> runtimeHelpUrl;  // RUNTIME_HELP_URL
};

// One of the two settings: its resource name, pack's and verify's option, what list calls it,
// and where ReleaseTexts keeps it.
struct ReleaseTextSetting {
    const char* name;
    const char* option;
    const char* label;
    std::optional<std::string> ReleaseTexts::*text;
};
extern const ReleaseTextSetting kReleaseTextSettings[2];

// What keeps <text> from being shown by the setup, or "" when nothing does: empty ("is empty"),
// longer than kReleaseTextMaxBytes bytes, a control character (U+0000 to U+001F, U+007F to
// U+009F; named with its byte), or bytes that are not UTF-8 (an overlong form, a surrogate, a
// value past U+10FFFF, a sequence cut short; the byte named).
std::string ReleaseTextProblem(const std::string& text);

// Every "SETTING" resource of <entries>, in the directory's order: its name (printable ASCII,
// other code units as \uXXXX) and its bytes. Throws ToolError (exit code 3) when one exists in
// more than one language (which one the setup reads would depend on the user's language) or
// lies outside the file.
std::vector<std::pair<std::string, std::string>> RecordedSettings(
    const PeImage& image, const std::vector<ResourceEntry>& entries);

// What list shows of the two texts among <recorded> (RecordedSettings), one line each: the text,
// or that none is recorded, or why the setup cannot use it; either of the last two says that
// the setup shows the one its stub was built with.
std::string DescribeReleaseTexts(const std::vector<std::pair<std::string, std::string>>& recorded);

}  // namespace LumivanePayload
