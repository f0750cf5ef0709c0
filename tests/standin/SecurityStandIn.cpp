// Tokens and security: the token's user, elevation and integrity, SIDs, security descriptors,
// what an unelevated process of the user may open, and randomness.
#include "StandInInternals.h"

#include <bcrypt.h>
#include <sddl.h>

#include <cstring>

namespace WindowsStandIn {

namespace {

// Who an access list's entry names, among those an unelevated process of the user is: everyone,
// authenticated users, users, interactive users, the user's own SID.
bool NamesTheUser(const std::wstring& trustee) {
    return trustee == L"WD" || trustee == L"AU" || trustee == L"BU" || trustee == L"IU" ||
           trustee == L"S-1-5-21-1-2-3-1001";
}

// A SID, a SID string or a security descriptor: a block holding `text`, recorded by kind until
// it is freed.
wchar_t* Allocate(const std::wstring& kind, const std::wstring& text) {
    auto* block = new wchar_t[text.size() + 1];
    std::copy(text.begin(), text.end(), block);
    block[text.size()] = L'\0';
    standIn.allocations[block] = kind;
    return block;
}

std::wstring AllocationKind(const void* block) {
    const auto found = standIn.allocations.find(block);
    return found == standIn.allocations.end() ? L"unknown" : found->second;
}

// Frees a block of Allocate() and names it; a block it did not hand out is left alone.
std::wstring Free(void* block) {
    const auto found = standIn.allocations.find(block);
    if (found == standIn.allocations.end()) {
        return L"unknown";
    }
    const std::wstring kind = found->second;
    standIn.allocations.erase(found);
    delete[] static_cast<wchar_t*>(block);
    return kind;
}

}  // namespace

// The owner an entry created without a descriptor of its own gets: the token's default owner.
const std::wstring kUserOwner = L"O:S-1-5-21-1-2-3-1001";

// What an entry created in a folder with the access list `folderList` gets without a descriptor
// of its own: the list and the label, with the token's default owner in place of the folder's.
std::wstring InheritedAccessList(const std::wstring& folderList) {
    if (!standIn.creatorOwnsWhatItCreates || folderList.rfind(L"O:", 0) != 0) {
        return folderList;
    }
    const std::size_t dacl = folderList.find(L"D:");
    return kUserOwner + (dacl == std::wstring::npos ? std::wstring() : folderList.substr(dacl));
}

// Whether the access list `sddl` lets an unelevated process of the user open with `access`: a
// label "NW" (no write up) above medium integrity forbids writing, deleting and rewriting the
// list, even to the owner; else an owner who is the user may do anything (it can rewrite the
// list); else only the rights of the allow entries naming the user count ("FA" all, "FR"/"GR"
// reading, "FW"/"GW" writing).
bool AccessListAllowsTheUser(const std::wstring& sddl, DWORD access) {
    if (sddl.empty()) {
        return true;
    }
    constexpr DWORD kWriting = kWriteAccess | DELETE | WRITE_DAC;
    const std::size_t label = sddl.find(L"S:(ML;");
    if (label != std::wstring::npos && sddl.find(L";NW;", label) != std::wstring::npos &&
        (access & kWriting) != 0) {
        return false;
    }
    if (sddl.rfind(kUserOwner, 0) == 0) {
        return true;
    }
    DWORD granted = 0;
    const std::size_t dacl = sddl.find(L"D:");
    for (std::size_t open = sddl.find(L'(', dacl);
         dacl != std::wstring::npos && open != std::wstring::npos &&
         (label == std::wstring::npos || open < label);
         open = sddl.find(L'(', open + 1)) {
        const std::size_t close = sddl.find(L')', open);
        std::vector<std::wstring> fields;
        std::size_t start = open + 1;
        for (std::size_t semicolon = sddl.find(L';', start);
             semicolon != std::wstring::npos && semicolon < close;
             semicolon = sddl.find(L';', start)) {
            fields.push_back(sddl.substr(start, semicolon - start));
            start = semicolon + 1;
        }
        fields.push_back(sddl.substr(start, close - start));
        if (fields.size() == 6 && fields[0] == L"A" && NamesTheUser(fields[5])) {
            const std::wstring& rights = fields[2];
            if (rights == L"FA" || rights == L"GA") {
                granted = ~DWORD{0};
            } else if (rights == L"FR" || rights == L"GR") {
                granted |= kReadAccess | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
            } else if (rights == L"FW" || rights == L"GW") {
                granted |= kWriteAccess | SYNCHRONIZE;
            }
        }
    }
    // Reading attributes and waiting are granted with any right at all.
    const DWORD needed = access & ~DWORD{FILE_READ_ATTRIBUTES | SYNCHRONIZE};
    return granted != 0 && (needed & ~granted) == 0;
}

HANDLE OpenAsTheUser(const std::wstring& path, DWORD access, DWORD shareMode) {
    if (!Exists(path) || !AccessListAllowsTheUser(standIn.entries[path].accessList, access)) {
        return nullptr;
    }
    return OpenAsAnotherProcess(path, access, shareMode);
}

}  // namespace WindowsStandIn

using namespace WindowsStandIn;

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    if (hMem == nullptr) {
        Log(L"LocalFree(null)");
        return nullptr;
    }
    Log(L"LocalFree(" + Free(hMem) + L")");
    return nullptr;
}

// Tokens and SIDs.

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle) {
    Log(L"OpenProcessToken(" + std::wstring(ProcessHandle == kCurrentProcess ? L"current" : L"?") +
        L", " + Hex(DesiredAccess) + L")");
    if (!standIn.openToken) {
        if (standIn.openTokenFailureLeavesHandle) {
            *TokenHandle = kToken;
        }
        return FALSE;
    }
    *TokenHandle = kToken;
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                DWORD* ReturnLength) {
    Log(L"GetTokenInformation(" + HandleName(TokenHandle) + L", " +
        std::wstring(TokenInformationClass == TokenElevationType    ? L"TokenElevationType"
                     : TokenInformationClass == TokenIntegrityLevel ? L"TokenIntegrityLevel"
                     : TokenInformationClass == TokenUser           ? L"TokenUser"
                                                                    : L"?") +
        L", " + std::to_wstring(TokenInformationLength) + L")");
    if (TokenInformationClass == TokenUser) {
        // TOKEN_USER, then the SID it points to: S-1-5-18, or a user's S-1-5-21-1-2-3-1001.
        const std::vector<unsigned char> sid =
            standIn.localSystem
                ? std::vector<unsigned char>{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}
                : std::vector<unsigned char>{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 0,
                                             0, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0xE9, 3, 0, 0};
        const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
        *ReturnLength = needed;
        if (TokenInformationLength < needed) {
            standIn.lastError = ERROR_INSUFFICIENT_BUFFER;
            return FALSE;
        }
        auto* bytes = static_cast<unsigned char*>(TokenInformation);
        std::memcpy(bytes + sizeof(TOKEN_USER), sid.data(), sid.size());
        TOKEN_USER user{};
        user.User.Sid = bytes + sizeof(TOKEN_USER);
        std::memcpy(bytes, &user, sizeof(user));
        return TRUE;
    }
    if (TokenInformationClass == TokenElevationType) {
        if (!standIn.elevationTypeRead || TokenInformationLength < sizeof(TOKEN_ELEVATION_TYPE)) {
            return FALSE;
        }
        *static_cast<TOKEN_ELEVATION_TYPE*>(TokenInformation) = standIn.elevationType;
        *ReturnLength = sizeof(TOKEN_ELEVATION_TYPE);
        return TRUE;
    }
    if (TokenInformationClass == TokenIntegrityLevel) {
        // TOKEN_MANDATORY_LABEL, then the SID it points to: S-1-16-<level>.
        const DWORD needed = sizeof(TOKEN_MANDATORY_LABEL) + 12;
        *ReturnLength = needed;
        if (!standIn.integrityRead) {
            return FALSE;
        }
        if (TokenInformationLength < needed) {
            standIn.lastError = ERROR_INSUFFICIENT_BUFFER;
            return FALSE;
        }
        auto* bytes = static_cast<unsigned char*>(TokenInformation);
        unsigned char* sid = bytes + sizeof(TOKEN_MANDATORY_LABEL);
        const unsigned char header[8] = {1, 1, 0, 0, 0, 0, 0, 16};
        std::memcpy(sid, header, sizeof(header));
        std::memcpy(sid + 8, &standIn.integrityLevel, 4);
        TOKEN_MANDATORY_LABEL label{};
        label.Label.Sid = sid;
        std::memcpy(bytes, &label, sizeof(label));
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI AllocateAndInitializeSid(SID_IDENTIFIER_AUTHORITY* pIdentifierAuthority,
                                     BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                                     DWORD nSubAuthority1, DWORD nSubAuthority2,
                                     DWORD nSubAuthority3, DWORD nSubAuthority4,
                                     DWORD nSubAuthority5, DWORD nSubAuthority6,
                                     DWORD nSubAuthority7, PSID* pSid) {
    std::wstring authority;
    for (const BYTE value : pIdentifierAuthority->Value) {
        authority += std::to_wstring(value);
    }
    Log(L"AllocateAndInitializeSid(" + authority + L", " + std::to_wstring(nSubAuthorityCount) +
        L", " + std::to_wstring(nSubAuthority0) + L", " + std::to_wstring(nSubAuthority1) + L", " +
        std::to_wstring(nSubAuthority2 | nSubAuthority3 | nSubAuthority4 | nSubAuthority5 |
                        nSubAuthority6 | nSubAuthority7) +
        L")");
    if (!standIn.allocateSid) {
        return FALSE;
    }
    *pSid = Allocate(L"administrators sid", L"S-1-5-32-544");
    return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, BOOL* IsMember) {
    const std::wstring sid = SidToCheck == nullptr ? L"null" : AllocationKind(SidToCheck);
    Log(L"CheckTokenMembership(" + HandleName(TokenHandle) + L", " + sid + L")");
    if (!standIn.checkMembership) {
        return FALSE;
    }
    *IsMember = standIn.administrator ? TRUE : FALSE;
    return TRUE;
}

LPVOID WINAPI FreeSid(PSID pSid) {
    Log(L"FreeSid(" + Free(pSid) + L")");
    return nullptr;
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
    PSECURITY_DESCRIPTOR* SecurityDescriptor, DWORD* /*SecurityDescriptorSize*/) {
    Log(L"ConvertStringSecurityDescriptorToSecurityDescriptorW(" + Text(StringSecurityDescriptor) +
        L", " + std::to_wstring(StringSDRevision) + L")");
    standIn.descriptorsAsked.push_back(StringSecurityDescriptor);
    if (!standIn.descriptorConverted) {
        return FALSE;
    }
    *SecurityDescriptor = Allocate(L"security descriptor", StringSecurityDescriptor);
    return TRUE;
}

NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, unsigned char* pbBuffer,
                                DWORD cbBuffer, DWORD dwFlags) {
    Log(L"BCryptGenRandom(" + std::wstring(hAlgorithm == nullptr ? L"null" : L"algorithm") + L", " +
        std::to_wstring(cbBuffer) + L", " + Hex(dwFlags) + L")");
    if (!BCRYPT_SUCCESS(standIn.randomStatus)) {
        return standIn.randomStatus;
    }
    // Distinct on every call, with every nibble in use.
    ++standIn.randomCounter;
    for (DWORD i = 0; i < cbBuffer; ++i) {
        pbBuffer[i] = static_cast<unsigned char>((standIn.randomCounter * 0x9Du) ^ (i * 0x3Bu));
    }
    standIn.randomBytesGiven.emplace_back(pbBuffer, pbBuffer + cbBuffer);
    return 0;
}
