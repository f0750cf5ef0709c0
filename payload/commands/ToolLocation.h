// Where the installed tool finds the files installed with it: relative to its own executable,
// so that an installed kit can be moved to another prefix and still works.
#pragma once

#include <filesystem>

namespace LumivanePayload {

// The application manifest installed with the tool, "Bootstrap.manifest" in the kit's data
// folder, looked for relative to the folder of the running executable: first as installed
// (LUMIVANE_INSTALLED_DATA_DIR, the data folder seen from the bin folder,
// "../share/lumivane-bootstrap" by default), then with the data folder beside the executable
// (LUMIVANE_DATA_DIR, "share/lumivane-bootstrap": the build tree's layout, and an install whose
// bin folder is the prefix). Returns the first that exists, else the installed one's path;
// empty when the executable's own path cannot be found.
std::filesystem::path InstalledApplicationManifest();

}  // namespace LumivanePayload
