#include "install/InstallerImports.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cwchar>
#include <optional>
#include <vector>

#include "install/ImportTable.h"
#include "install/PayloadExtraction.h"
#include "resources/PayloadResources.h"
#include "services/SystemFolders.h"

namespace MinimalDependency::Bootstrap {
namespace {

constexpr wchar_t kDataResourceType[] = L"" BOOTSTRAP_DATA_RESOURCE_TYPE;

// Whether `row` holds an image the installer runs: its program or one of its libraries (the
// redistributable runs on its own, the archive is no image).
bool IsInstallerImage(const PayloadRow& row) {
    return &row != &RedistributableRow() &&
           (std::wcscmp(row.extension, L".exe") == 0 || std::wcscmp(row.extension, L".dll") == 0);
}

// Names that begin so belong to the Visual C++ runtime (vcruntime140_1.dll, msvcp140_2.dll,
// concrt140.dll...) or to the Universal CRT, both of which the redistributable installs.
constexpr const wchar_t* kRuntimeLibraryPrefixes[] = {
    L"msvcp140", L"vcruntime140", L"concrt140", L"vccorlib140", L"vcomp140",
    L"vcamp140", L"mfc140",       L"mfcm140",   L"ucrtbase.",   L"api-ms-win-crt-"};
constexpr wchar_t kUniversalCrtApiSetPrefix[] = L"api-ms-win-crt-";
constexpr const wchar_t* kApiSetPrefixes[] = {L"api-ms-", L"ext-ms-"};

wchar_t FoldAsciiCase(wchar_t character) {
    return character >= L'A' && character <= L'Z' ? static_cast<wchar_t>(character - L'A' + L'a')
                                                  : character;
}

// Equal as Windows compares file names, as far as ASCII letters go; names that differ only in
// other letters' case count as different, which can only make a library missing, never found.
bool EqualIgnoringAsciiCase(const std::wstring& left, const std::wstring& right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (FoldAsciiCase(left[i]) != FoldAsciiCase(right[i])) {
            return false;
        }
    }
    return true;
}

bool StartsWithIgnoringAsciiCase(const std::wstring& name, const std::wstring& prefix) {
    return name.size() >= prefix.size() &&
           EqualIgnoringAsciiCase(name.substr(0, prefix.size()), prefix);
}

bool IsRuntimeLibrary(const std::wstring& library) {
    for (const wchar_t* prefix : kRuntimeLibraryPrefixes) {
        if (StartsWithIgnoringAsciiCase(library, prefix)) {
            return true;
        }
    }
    return false;
}

bool IsApiSetName(const std::wstring& library) {
    for (const wchar_t* prefix : kApiSetPrefixes) {
        if (StartsWithIgnoringAsciiCase(library, prefix)) {
            return true;
        }
    }
    return false;
}

// The version as Windows itself tells it: VerifyVersionInfoW tells a program without a
// compatibility manifest for Windows 10 that it runs on Windows 8.
bool IsWindows10OrNewer() {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto getVersion =
        ntdll == nullptr ? nullptr
                         : reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void (*)()>(
                               GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    return getVersion != nullptr && getVersion(&version) == 0 && version.dwMajorVersion >= 10;
}

// Whether the running Windows' API set schema maps `library` to a library of its own, as ntdll's
// ApiSetQueryApiSetPresence tells (an error, or a function the system does not have, counts as
// no). The loader looks for a name with an API set's form that its schema does not map as for any
// other library: beside the program, in the system folder, then in the working directory and
// along PATH.
bool IsApiSetInSchema(const std::wstring& library) {
    using PresenceFunction = LONG(WINAPI*)(const UNICODE_STRING*, BOOLEAN*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto queryPresence =
        ntdll == nullptr ? nullptr
                         : reinterpret_cast<PresenceFunction>(reinterpret_cast<void (*)()>(
                               GetProcAddress(ntdll, "ApiSetQueryApiSetPresence")));
    if (queryPresence == nullptr) {
        return false;
    }
    // The contract's name, as Windows' own callers give it: without the extension.
    std::wstring contract = library;
    if (contract.size() > 4 &&
        EqualIgnoringAsciiCase(contract.substr(contract.size() - 4), L".dll")) {
        contract.resize(contract.size() - 4);
    }
    UNICODE_STRING name{};
    name.Buffer = contract.data();
    name.Length = static_cast<USHORT>(contract.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    BOOLEAN present = FALSE;
    return queryPresence(&name, &present) >= 0 && present != FALSE;
}

bool IsFileIn(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW((folder + L"\\" + name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether the loader finds `library`, which is none of the payload's files, where only Windows
// puts libraries.
bool IsFoundInWindows(const std::wstring& library, const std::wstring& systemDirectory,
                      bool windows10) {
    if (IsApiSetName(library) &&
        (windows10 || !StartsWithIgnoringAsciiCase(library, kUniversalCrtApiSetPrefix)) &&
        IsApiSetInSchema(library)) {
        return true;
    }
    return IsFileIn(systemDirectory, library);
}

std::optional<std::size_t> FindPayloadFile(const std::vector<std::wstring>& names,
                                           const std::wstring& library) {
    for (std::size_t row = 0; row < names.size(); ++row) {
        if (EqualIgnoringAsciiCase(names[row], library)) {
            return row;
        }
    }
    return std::nullopt;
}

}  // namespace

MissingImport FindMissingInstallerImport() {
    std::vector<std::wstring> names;
    for (const PayloadRow& row : PayloadTable) {
        names.push_back(LoadEmbeddedFileName(row.nameResource));
    }
    const std::wstring systemDirectory = GetNativeSystemDirectoryPath();
    const bool windows10 = IsWindows10OrNewer();
    // Each payload file is read once, however many import it: a cycle ends there.
    std::vector<bool> queued(names.size(), false);
    std::vector<std::size_t> pending;
    for (std::size_t row = 0; row < PayloadTable.size(); ++row) {
        if (IsInstallerImage(PayloadTable[row])) {
            queued[row] = true;
            pending.push_back(row);
        }
    }
    for (std::size_t next = 0; next < pending.size(); ++next) {
        const std::size_t row = pending[next];
        const EmbeddedResource image =
            LoadEmbeddedResource(PayloadTable[row].dataResource, kDataResourceType);
        std::optional<std::vector<std::wstring>> libraries =
            ReadImportedLibraries(image.data, image.size);
        // A library that an export forwards to is loaded when the export is imported: it is
        // needed as if the image imported it (whether or not anything imports that export).
        const std::optional<std::vector<std::wstring>> forwarded =
            ReadForwardedLibraries(image.data, image.size);
        if (!libraries || !forwarded) {
            return MissingImport{MissingImport::Kind::kUnreadable, {}, names[row]};
        }
        libraries->insert(libraries->end(), forwarded->begin(), forwarded->end());
        for (const std::wstring& library : *libraries) {
            const std::optional<std::size_t> payloadRow = FindPayloadFile(names, library);
            if (payloadRow) {
                if (!queued[*payloadRow]) {
                    queued[*payloadRow] = true;
                    pending.push_back(*payloadRow);
                }
                continue;
            }
            if (!IsFoundInWindows(library, systemDirectory, windows10)) {
                return MissingImport{IsRuntimeLibrary(library) ? MissingImport::Kind::kRuntime
                                                               : MissingImport::Kind::kLibrary,
                                     library, names[row]};
            }
        }
    }
    return {};
}

WideException MissingImportFailure(const MissingImport& missing) {
    if (missing.kind == MissingImport::Kind::kUnreadable) {
        return WideException{
            L"The Tesqar Lumivane installer cannot start, because the import "
            L"table of '" +
            missing.image + L"' cannot be read."};
    }
    return WideException{L"The Tesqar Lumivane installer cannot start, because '" + missing.image +
                         L"' needs the library '" + missing.library +
                         L"', which is neither one of the installer's files nor installed in the "
                         L"Windows system folder."};
}

}  // namespace MinimalDependency::Bootstrap
