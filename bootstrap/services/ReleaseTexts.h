#pragma once

#include <string>

namespace MinimalDependency::Bootstrap {

// The release's two texts that the setup shows, each appended to `text`: the "SETTING" resource
// that pack recorded when it holds usable text (UTF-8 of 1 to BOOTSTRAP_RELEASE_TEXT_MAX_BYTES
// bytes, well-formed, without a control character: see resources/PayloadResources.h), converted
// to UTF-16; otherwise the text the executable was built with. Looking the setting up and
// converting it allocate nothing and cannot fail; only the append to `text` allocates (and may
// throw std::bad_alloc, as any other append to it would).

// The support e-mail address of every fatal report: SUPPORT_EMAIL, or BOOTSTRAP_SUPPORT_EMAIL.
void AppendSupportEmailAddress(std::wstring& text);

// The help page for installing the Visual C++ runtime by hand: RUNTIME_HELP_URL, or
// BOOTSTRAP_RUNTIME_HELP_URL.
void AppendRuntimeHelpPageAddress(std::wstring& text);

}  // namespace MinimalDependency::Bootstrap
