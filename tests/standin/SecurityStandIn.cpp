// Tokens and security: the token's user, elevation and integrity, SIDs, security descriptors,
// what an unelevated process of the user may open, and randomness.
#include "StandInInternals.h"

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace WindowsStandIn {

namespace {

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

// The user's own SID, as the token tells it.
const std::wstring kUserSid = L"S-1-5-21-1-2-3-1001";

namespace {

// One entry of an access list or of the label, as SDDL writes it: type;flags;rights;;;trustee.
struct Ace {
    std::wstring type;
    std::wstring flags;
    std::wstring rights;
    std::wstring trustee;
};

// A descriptor as SDDL writes it: O:owner, D:flags then the list, S: then the label.
struct Descriptor {
    std::wstring owner;
    bool hasList = false;
    bool protectedList = false;
    std::vector<Ace> list;
    std::vector<Ace> label;
};

std::vector<Ace> ParseAces(const std::wstring& text) {
    std::vector<Ace> aces;
    for (std::size_t open = text.find(L'('); open != std::wstring::npos;
         open = text.find(L'(', open + 1)) {
        const std::size_t close = text.find(L')', open);
        std::vector<std::wstring> fields;
        std::size_t begin = open + 1;
        for (std::size_t semicolon = text.find(L';', begin);
             semicolon != std::wstring::npos && semicolon < close;
             semicolon = text.find(L';', begin)) {
            fields.push_back(text.substr(begin, semicolon - begin));
            begin = semicolon + 1;
        }
        fields.push_back(text.substr(begin, close - begin));
        if (fields.size() == 6) {
            aces.push_back(Ace{fields[0], fields[1], fields[2], fields[5]});
        }
    }
    return aces;
}

Descriptor Parse(const std::wstring& sddl) {
    Descriptor descriptor;
    const std::size_t list = sddl.find(L"D:");
    const std::size_t label = sddl.find(L"S:");
    if (sddl.rfind(L"O:", 0) == 0) {
        // The owner, up to the group (G:, which nothing here looks at), the list or the label.
        descriptor.owner = sddl.substr(2, std::min({list, label, sddl.find(L"G:")}) - 2);
    }
    if (list != std::wstring::npos) {
        descriptor.hasList = true;
        const std::wstring text =
            sddl.substr(list + 2, label == std::wstring::npos || label < list ? std::wstring::npos
                                                                              : label - list - 2);
        descriptor.protectedList = text.rfind(L"P", 0) == 0;
        descriptor.list = ParseAces(text);
    }
    if (label != std::wstring::npos) {
        descriptor.label =
            ParseAces(sddl.substr(label + 2, list > label ? list - label - 2 : std::wstring::npos));
    }
    return descriptor;
}

std::wstring Write(const std::vector<Ace>& aces) {
    std::wstring text;
    for (const Ace& ace : aces) {
        text +=
            L"(" + ace.type + L";" + ace.flags + L";" + ace.rights + L";;;" + ace.trustee + L")";
    }
    return text;
}

std::wstring Write(const Descriptor& descriptor) {
    std::wstring sddl = L"O:" + descriptor.owner;
    if (descriptor.hasList) {
        sddl +=
            L"D:" + std::wstring(descriptor.protectedList ? L"P" : L"") + Write(descriptor.list);
    }
    if (!descriptor.label.empty()) {
        sddl += L"S:" + Write(descriptor.label);
    }
    return sddl;
}

bool HasFlag(const Ace& ace, const wchar_t* flag) {
    for (std::size_t i = 0; i + 1 < ace.flags.size(); i += 2) {
        if (ace.flags.compare(i, 2, flag) == 0) {
            return true;
        }
    }
    return false;
}

// The entries of a folder's list that a new file (OI) or folder (CI) inherits, marked inherited:
// a folder keeps the flags that pass them on, and one that reaches it only to pass it on (OI
// alone) is inherit-only there. CREATOR OWNER stands for the new entry's owner.
std::vector<Ace> Inherited(const std::vector<Ace>& aces, bool directory,
                           const std::wstring& owner) {
    std::vector<Ace> inherited;
    for (const Ace& ace : aces) {
        const bool toFiles = HasFlag(ace, L"OI");
        const bool toFolders = HasFlag(ace, L"CI");
        const bool passedOn = !HasFlag(ace, L"NP");
        if (directory ? !(toFolders || (toFiles && passedOn)) : !toFiles) {
            continue;
        }
        Ace copy = ace;
        if (copy.trustee == L"CO") {
            copy.trustee = owner;
        }
        if (directory && passedOn) {
            copy.flags = std::wstring(toFiles ? L"OI" : L"") + (toFolders ? L"CI" : L"") +
                         (toFolders ? L"" : L"IO") + L"ID";
        } else {
            copy.flags = L"ID";
        }
        inherited.push_back(copy);
    }
    return inherited;
}

// The rights an SDDL rights text stands for, as specific rights of a file or folder.
DWORD RightsOf(const std::wstring& rights) {
    constexpr DWORD kRead =
        FILE_READ_DATA | 0x8 /* FILE_READ_EA */ | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
    constexpr DWORD kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA | 0x10 /* FILE_WRITE_EA */ |
                             0x100 /* FILE_WRITE_ATTRIBUTES */ | READ_CONTROL | SYNCHRONIZE;
    constexpr DWORD kExecute = FILE_EXECUTE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
    constexpr DWORD kAll = 0x1F01FF;
    if (rights.rfind(L"0x", 0) == 0) {
        return static_cast<DWORD>(std::wcstoul(rights.c_str() + 2, nullptr, 16));
    }
    DWORD granted = 0;
    for (std::size_t i = 0; i + 1 < rights.size(); i += 2) {
        const std::wstring code = rights.substr(i, 2);
        granted |= code == L"FA" || code == L"GA"   ? kAll
                   : code == L"FR" || code == L"GR" ? kRead
                   : code == L"FW" || code == L"GW" ? kWrite
                   : code == L"FX" || code == L"GX" ? kExecute
                   : code == L"SD"                  ? DWORD{DELETE}
                   : code == L"RC"                  ? DWORD{READ_CONTROL}
                   : code == L"WD"                  ? DWORD{WRITE_DAC}
                   : code == L"WO"                  ? DWORD{0x80000} /* WRITE_OWNER */
                                                    : DWORD{0};
    }
    return granted;
}

// `access` with its generic rights as the specific rights of a file that they stand for.
DWORD SpecificRights(DWORD access) {
    DWORD specific = access & 0x0FFFFFFFu;
    if ((access & GENERIC_READ) != 0) {
        specific |= RightsOf(L"FR");
    }
    if ((access & GENERIC_WRITE) != 0) {
        specific |= RightsOf(L"FW");
    }
    if ((access & GENERIC_EXECUTE) != 0) {
        specific |= RightsOf(L"FX");
    }
    if ((access & 0x10000000u) != 0) {  // GENERIC_ALL
        specific |= RightsOf(L"FA");
    }
    return specific;
}

// Who an access list's entry names, among those an unelevated process of the user is: everyone,
// authenticated users, users, interactive users, the user's own SID.
bool NamesTheUser(const std::wstring& trustee) {
    return trustee == L"WD" || trustee == L"AU" || trustee == L"BU" || trustee == L"IU" ||
           trustee == kUserSid;
}

// The owner an elevated administrator's token gives what it creates without naming one:
// Administrators, or the user under the "object creator" owner policy.
std::wstring DefaultOwner() {
    return standIn.creatorOwnsWhatItCreates ? kUserSid : L"BA";
}

}  // namespace

std::wstring SecurityOfNewEntry(const std::wstring& folderList,
                                const std::optional<std::wstring>& descriptor, bool directory) {
    if (!descriptor && folderList.empty()) {
        return {};
    }
    const Descriptor folder = Parse(folderList);
    Descriptor created = descriptor ? Parse(*descriptor) : Descriptor{};
    if (descriptor && !created.owner.empty() && created.protectedList && !created.label.empty()) {
        return *descriptor;
    }
    if (created.owner.empty()) {
        created.owner = DefaultOwner();
    }
    if (!created.protectedList) {
        const std::vector<Ace> inherited = Inherited(folder.list, directory, created.owner);
        created.hasList = created.hasList || folder.hasList;
        created.list.insert(created.list.end(), inherited.begin(), inherited.end());
    }
    if (created.label.empty()) {
        created.label = Inherited(folder.label, directory, created.owner);
    }
    return Write(created);
}

// Whether the descriptor `sddl` lets an unelevated process of the user (medium integrity) open
// with `access`. Empty: no restriction. A label of high or system integrity with "NW" (no write
// up) forbids writing, deleting and rewriting the list or owner, even to the owner; else an
// owner who is the user may do anything (it may rewrite the list); else the entries of the list
// that apply to the entry itself (not inherit-only) and name the user decide: a deny entry with
// any of the rights asked refuses, and the allow entries together must grant them all. Reading
// attributes and waiting come with any right at all.
bool AccessListAllowsTheUser(const std::wstring& sddl, DWORD access) {
    if (sddl.empty()) {
        return true;
    }
    const Descriptor descriptor = Parse(sddl);
    const DWORD asked = SpecificRights(access);
    constexpr DWORD kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | 0x10 | 0x100 | DELETE |
                               WRITE_DAC | 0x80000 /* WRITE_OWNER */;
    bool noWriteUp = false;
    for (const Ace& ace : descriptor.label) {
        const bool aboveMedium = ace.trustee == L"HI" || ace.trustee == L"SI";
        noWriteUp = noWriteUp || (ace.type == L"ML" && !HasFlag(ace, L"IO") && aboveMedium &&
                                  ace.rights.find(L"NW") != std::wstring::npos);
    }
    if (noWriteUp && (asked & kWriting) != 0) {
        return false;
    }
    // The owner may read and rewrite the list, and so give itself anything, unless the label
    // forbids rewriting it: then reading the descriptor is all it has of its own.
    DWORD granted = 0;
    if (descriptor.owner == kUserSid) {
        if (!noWriteUp) {
            return true;
        }
        granted = READ_CONTROL;
    }
    if (!descriptor.hasList) {
        return true;  // no list at all: everyone may do anything
    }
    for (const Ace& ace : descriptor.list) {
        if (HasFlag(ace, L"IO") || !NamesTheUser(ace.trustee)) {
            continue;
        }
        const DWORD rights = RightsOf(ace.rights);
        if (ace.type == L"D" && (rights & asked) != 0) {
            return false;
        }
        if (ace.type == L"A") {
            granted |= rights;
        }
    }
    const DWORD needed = asked & ~DWORD{FILE_READ_ATTRIBUTES | SYNCHRONIZE};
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
