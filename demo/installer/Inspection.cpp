#include "Inspection.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <windows.h>

#include <algorithm>

namespace LumivaneDemo {

namespace {

std::wstring Canonical(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    while (path.size() > 1 && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

}  // namespace

bool IsSameDirectory(const std::wstring& first, const std::wstring& second) {
    const std::wstring a = Canonical(first);
    const std::wstring b = Canonical(second);
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
    std::vector<std::wstring> arguments;
    int count = 0;
    wchar_t** vector = CommandLineToArgvW(commandLine.c_str(), &count);
    if (vector == nullptr) {
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.emplace_back(vector[i]);
    }
    LocalFree(vector);
    return arguments;
}

std::wstring GetDirectorySddl(const std::wstring& directory) {
    const SECURITY_INFORMATION wanted =
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The object name parameter is not const in older SDK headers.
    std::wstring name = directory;
    if (GetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, wanted, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return L"unavailable";
    }
    wchar_t* text = nullptr;
    std::wstring result = L"unavailable";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, wanted,
                                                             &text, nullptr)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

std::vector<std::wstring> ListFiles(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.emplace_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace LumivaneDemo
