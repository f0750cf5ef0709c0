#include "install/PayloadExtraction.h"

#include <windows.h>

#include <cwchar>

#include "resources/PayloadResources.h"

namespace MinimalDependency::Bootstrap {
namespace {

#define BOOTSTRAP_WIDE_PAYLOAD_ROW(dataName, nameName, extension) \
    {L"" #dataName, L"" #nameName, L"" extension},
#define BOOTSTRAP_WIDE_TEXT(row) BOOTSTRAP_WIDE_TEXT_OF(row)
#define BOOTSTRAP_WIDE_TEXT_OF(row) L"" #row

constexpr wchar_t kDataResourceType[] = L"" BOOTSTRAP_DATA_RESOURCE_TYPE;
constexpr wchar_t kNameResourceType[] = L"" BOOTSTRAP_NAME_RESOURCE_TYPE;

// Creates `path`, which must not exist yet, with the security descriptor `security`, lists it in
// `extractedFiles` once it has been created (so that nothing that stood there before is ever
// listed), and writes the resource into it.
// While it is written it is shared for reading only (a virus scanner may look at it meanwhile):
// nobody else can open it for writing or deleting, so nothing can write into it, or replace it,
// between the create and the close. Returns false when any step fails, the close included; the
// handle is closed on every path.
bool WriteNewFile(const std::wstring& path, PSECURITY_DESCRIPTOR security,
                  const EmbeddedResource& resource, ExtractedFiles& extractedFiles) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = security;
    attributes.bInheritHandle = FALSE;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    try {
        extractedFiles.push_back(path);
    } catch (...) {
        CloseHandle(file);
        throw;
    }
    bool written = true;
    const unsigned char* next = resource.data;
    std::uint32_t remaining = resource.size;
    while (written && remaining > 0) {
        DWORD accepted = 0;
        written = WriteFile(file, next, remaining, &accepted, nullptr) && accepted > 0;
        next += accepted;
        remaining -= accepted;
    }
    const bool closed = CloseHandle(file) != FALSE;
    return written && closed;
}

}  // namespace

const std::array<PayloadRow, kPayloadRowCount> PayloadTable = {
    {BOOTSTRAP_PAYLOAD_ROWS(BOOTSTRAP_WIDE_PAYLOAD_ROW)}};

namespace {

// The row whose data resource is `dataResource`, one the list names.
const PayloadRow& RowOf(const wchar_t* dataResource) {
    for (const PayloadRow& row : PayloadTable) {
        if (std::wcscmp(row.dataResource, dataResource) == 0) {
            return row;
        }
    }
    return PayloadTable.front();
}

}  // namespace

const PayloadRow& InstallerRow() {
    return RowOf(BOOTSTRAP_WIDE_TEXT(BOOTSTRAP_INSTALLER_ROW));
}

const PayloadRow& RedistributableRow() {
    return RowOf(BOOTSTRAP_WIDE_TEXT(BOOTSTRAP_REDISTRIBUTABLE_ROW));
}

std::wstring LoadEmbeddedFileName(const std::wstring& name) {
    const EmbeddedResource resource = LoadEmbeddedResource(name.c_str(), kNameResourceType);
    std::wstring fileName;
    if (resource.data == nullptr) {
        return fileName;
    }
    fileName.reserve(resource.size / 2);
    for (std::uint32_t i = 0; i + 1 < resource.size; i += 2) {
        fileName += static_cast<wchar_t>(resource.data[i] | (resource.data[i + 1] << 8));
    }
    return fileName;
}

WideException UnpackFailure(const std::wstring& path) {
    return WideException{
        L"Cannot unpack installer files into the temporary directory '" + path +
        L"'.\nThis might be caused by not enough disk space, or another Lumivane Renderer "
        L"installer running - check if HDD is full, and if there are no other installers running "
        L"in the background."};
}

void CheckPayloadPathsFit(const std::wstring& directory) {
    std::wstring longest;
    for (const PayloadRow& row : PayloadTable) {
        std::wstring fileName = LoadEmbeddedFileName(row.nameResource);
        if (fileName.size() > longest.size()) {
            longest = std::move(fileName);
        }
    }
    const std::wstring path = directory + L"/" + longest;
    // MAX_PATH counts the terminator.
    if (path.size() >= MAX_PATH) {
        throw UnpackFailure(path);
    }
}

void ExtractPayload(const std::wstring& directory, PSECURITY_DESCRIPTOR security,
                    ExtractedFiles& extractedFiles) {
    for (const PayloadRow& row : PayloadTable) {
        const std::wstring fileName = LoadEmbeddedFileName(row.nameResource);
        const std::wstring path = directory + L"/" + fileName;
        if (fileName.empty()) {
            // The path would name the directory itself, which must never reach the clean-up.
            throw UnpackFailure(path);
        }
        const EmbeddedResource resource = LoadEmbeddedResource(row.dataResource, kDataResourceType);
        if (resource.data == nullptr && resource.size != 0) {
            throw UnpackFailure(path);
        }
        if (!WriteNewFile(path, security, resource, extractedFiles)) {
            throw UnpackFailure(path);
        }
    }
}

}  // namespace MinimalDependency::Bootstrap
