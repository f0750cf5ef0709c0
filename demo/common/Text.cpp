#include "Text.h"

#include <windows.h>

namespace LumivaneDemo {

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const int wideLength = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return std::string();
    }
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, &result[0], length, nullptr, nullptr);
    return result;
}

std::string JsonString(const std::wstring& text) {
    static const char hexDigits[] = "0123456789abcdef";
    std::string result = "\"";
    for (const char c : ToUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                result += "\\\"";
                break;
            case '\\':
                result += "\\\\";
                break;
            case '\n':
                result += "\\n";
                break;
            case '\r':
                result += "\\r";
                break;
            case '\t':
                result += "\\t";
                break;
            case '\b':
                result += "\\b";
                break;
            case '\f':
                result += "\\f";
                break;
            default:
                if (byte < 0x20) {
                    result += "\\u00";
                    result += hexDigits[byte >> 4];
                    result += hexDigits[byte & 0x0F];
                } else {
                    result += c;
                }
        }
    }
    result += '"';
    return result;
}

std::string JsonStringList(const std::vector<std::wstring>& items) {
    std::string result = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            result += ", ";
        }
        result += JsonString(items[i]);
    }
    result += ']';
    return result;
}

namespace {

bool WriteFileWithDisposition(const std::wstring& path, const std::string& text, DWORD access,
                              DWORD disposition) {
    const HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    const BOOL closed = CloseHandle(file);
    return wrote && closed && written == text.size();
}

}  // namespace

bool AppendToFile(const std::wstring& path, const std::string& text) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file, also
    // when several processes append at the same time.
    return WriteFileWithDisposition(path, text, FILE_APPEND_DATA, OPEN_ALWAYS);
}

bool WriteWholeFile(const std::wstring& path, const std::string& text) {
    return WriteFileWithDisposition(path, text, GENERIC_WRITE, CREATE_ALWAYS);
}

}  // namespace LumivaneDemo
