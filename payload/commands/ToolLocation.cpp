#include "commands/ToolLocation.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

#ifndef LUMIVANE_INSTALLED_DATA_DIR
#define LUMIVANE_INSTALLED_DATA_DIR "../share/lumivane-bootstrap"
#endif
#ifndef LUMIVANE_DATA_DIR
#define LUMIVANE_DATA_DIR "share/lumivane-bootstrap"
#endif

namespace LumivanePayload {
namespace {

// The running executable's own path, links resolved; empty when it cannot be found.
std::filesystem::path OwnExecutable() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(260);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
#endif
}

}  // namespace

std::filesystem::path InstalledApplicationManifest() {
    const std::filesystem::path executable = OwnExecutable();
    if (executable.empty()) {
        return {};
    }
    const std::filesystem::path folder = executable.parent_path();
    const std::filesystem::path installed =
        (folder / LUMIVANE_INSTALLED_DATA_DIR / "Bootstrap.manifest").lexically_normal();
    const std::filesystem::path beside =
        (folder / LUMIVANE_DATA_DIR / "Bootstrap.manifest").lexically_normal();
    std::error_code error;
    if (!std::filesystem::exists(installed, error) && std::filesystem::exists(beside, error)) {
        return beside;
    }
    return installed;
}

}  // namespace LumivanePayload
