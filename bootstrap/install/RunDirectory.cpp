#include "install/RunDirectory.h"

#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>

#include <vector>

#include "install/PayloadExtraction.h"
#include "services/ScopeExit.h"

namespace MinimalDependency::Bootstrap {
namespace {

constexpr int kNameAttempts = 16;
constexpr wchar_t kNamePrefix[] = L"LumivaneSetup-";

// The string form of the process user's SID, or the empty string when it cannot be read.
std::wstring GetProcessUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    const ScopeExit closeToken([token] { CloseHandle(token); });
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    wchar_t* sidText = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText)) {
        return {};
    }
    const ScopeExit freeSidText([sidText] { LocalFree(sidText); });
    return sidText;
}

// Fills `buffer` from the system's preferred random number generator. bcrypt.dll is not one of
// the libraries Windows always takes from the system directory, so it is loaded from there by
// hand rather than imported: an import would be looked for beside the executable first.
bool FillWithRandomBytes(unsigned char* buffer, DWORD size) {
    const HMODULE bcrypt = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (bcrypt == nullptr) {
        return false;
    }
    const ScopeExit releaseBcrypt([bcrypt] { FreeLibrary(bcrypt); });
    const auto generateRandom = reinterpret_cast<decltype(&BCryptGenRandom)>(
        reinterpret_cast<void (*)()>(GetProcAddress(bcrypt, "BCryptGenRandom")));
    return generateRandom != nullptr &&
           BCRYPT_SUCCESS(generateRandom(nullptr, buffer, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// A name no other process can guess: the prefix and 64 random bits in hexadecimal.
std::wstring MakeUnpredictableName() {
    unsigned char random[8] = {};
    if (!FillWithRandomBytes(random, sizeof(random))) {
        return {};
    }
    constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring name = kNamePrefix;
    for (const unsigned char byte : random) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0x0F];
    }
    return name;
}

}  // namespace

std::wstring CreateRunDirectory(const std::wstring& temporaryDirectory) {
    const std::wstring userSid = GetProcessUserSid();
    // Protected (P): nothing is inherited from the temporary directory. Full access for SYSTEM,
    // Administrators and the user, on the directory and everything created in it (OICI).
    const std::wstring accessList =
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + userSid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (userSid.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                               accessList.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        throw UnpackFailure(temporaryDirectory + L"/" + kNamePrefix);
    }
    const ScopeExit freeDescriptor([descriptor] { LocalFree(descriptor); });
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;

    std::wstring path = temporaryDirectory + L"/" + kNamePrefix;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::wstring name = MakeUnpredictableName();
        if (name.empty()) {
            break;
        }
        path = temporaryDirectory + L"/" + name;
        if (CreateDirectoryW(path.c_str(), &attributes)) {
            return path;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    throw UnpackFailure(path);
}

void RemoveRunDirectory(const std::wstring& runDirectory) noexcept {
    if (!runDirectory.empty()) {
        RemoveDirectoryW(runDirectory.c_str());
    }
}

}  // namespace MinimalDependency::Bootstrap
