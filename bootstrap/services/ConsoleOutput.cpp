#include "services/ConsoleOutput.h"

#include <windows.h>

namespace MinimalDependency::Bootstrap {
namespace {

void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// `text` with every line feed written as carriage return and line feed, as a text-mode stream
// writes it to a file or a pipe: what a deployment tool reading the output of a silent run sees
// from Windows programs.
std::string WithCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char character : text) {
        if (character == '\n') {
            out += '\r';
        }
        out += character;
    }
    return out;
}

void WriteToStandardHandle(DWORD which, const std::wstring& text) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
        return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const wchar_t* nextCharacter = text.data();
        DWORD remainingCharacters = static_cast<DWORD>(text.size());
        while (remainingCharacters > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, nextCharacter, remainingCharacters, &written, nullptr) ||
                written == 0) {
                return;
            }
            nextCharacter += written;
            remainingCharacters -= written;
        }
        return;
    }
    const std::string bytes = WithCarriageReturns(EncodeUtf8(text));
    const char* next = bytes.data();
    DWORD remaining = static_cast<DWORD>(bytes.size());
    while (remaining > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, next, remaining, &written, nullptr) || written == 0) {
            return;
        }
        next += written;
        remaining -= written;
    }
}

}  // namespace

std::string EncodeUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char32_t>(text[i]);
        if (IsHighSurrogate(unit) && i + 1 < text.size() &&
            IsLowSurrogate(static_cast<char32_t>(text[i + 1]))) {
            const auto low = static_cast<char32_t>(text[++i]);
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit) || unit > 0x10FFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

void WriteToStandardOutput(const std::wstring& text) {
    WriteToStandardHandle(STD_OUTPUT_HANDLE, text);
}

void WriteToStandardError(const std::wstring& text) {
    WriteToStandardHandle(STD_ERROR_HANDLE, text);
}

}  // namespace MinimalDependency::Bootstrap
