#include "services/ReleaseTexts.h"

#include <cstddef>
#include <cstdint>

#include "BuildSettings.h"
#include "resources/PayloadResources.h"
#include "services/EmbeddedResource.h"

namespace MinimalDependency::Bootstrap {
namespace {

constexpr std::size_t kMaxBytes = BOOTSTRAP_RELEASE_TEXT_MAX_BYTES;

// No UTF-8 sequence gives more UTF-16 code units than it has bytes.
struct DecodedText {
    wchar_t units[kMaxBytes];
    std::size_t length = 0;
};

bool IsControlCharacter(std::uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// Decodes `size` bytes at `bytes` into `decoded`; false, with `decoded` left unusable, for an
// empty or too long text, a byte sequence that is not well-formed UTF-8 (an overlong form, a
// surrogate, a value past U+10FFFF, a sequence cut short) and a control character.
bool DecodeReleaseText(const unsigned char* bytes, std::uint32_t size,
                       DecodedText& decoded) noexcept {
    if (bytes == nullptr || size == 0 || size > kMaxBytes) {
        return false;
    }
    std::size_t at = 0;
    while (at < size) {
        const unsigned char lead = bytes[at];
        std::uint32_t codePoint = 0;
        std::size_t continuations = 0;
        // The range of the first continuation byte rules out overlong forms, surrogates and
        // values past U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            codePoint = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            codePoint = lead & 0x1Fu;
            continuations = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            codePoint = lead & 0x0Fu;
            continuations = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            codePoint = lead & 0x07u;
            continuations = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (size - at - 1 < continuations) {
            return false;
        }
        for (std::size_t index = 1; index <= continuations; ++index) {
            const unsigned char next = bytes[at + index];
            if (next < low || next > high) {
                return false;
            }
            low = 0x80;
            high = 0xBF;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        at += continuations + 1;
        if (IsControlCharacter(codePoint)) {
            return false;
        }
        if (codePoint < 0x10000) {
            decoded.units[decoded.length++] = static_cast<wchar_t>(codePoint);
        } else {
            codePoint -= 0x10000;
            decoded.units[decoded.length++] = static_cast<wchar_t>(0xD800 + (codePoint >> 10));
            decoded.units[decoded.length++] = static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
        }
    }
    return true;
}

void AppendReleaseText(std::wstring& text, const wchar_t* setting, const wchar_t* compiled) {
    DecodedText decoded;
    const EmbeddedResource resource =
        LoadEmbeddedResource(setting, L"" BOOTSTRAP_SETTING_RESOURCE_TYPE);
    if (DecodeReleaseText(resource.data, resource.size, decoded)) {
        text.append(decoded.units, decoded.length);
    } else {
        text += compiled;
    }
}

}  // namespace

void AppendSupportEmailAddress(std::wstring& text) {
    AppendReleaseText(text, L"" BOOTSTRAP_SUPPORT_EMAIL_SETTING, BOOTSTRAP_SUPPORT_EMAIL);
}

void AppendRuntimeHelpPageAddress(std::wstring& text) {
    AppendReleaseText(text, L"" BOOTSTRAP_RUNTIME_HELP_URL_SETTING, BOOTSTRAP_RUNTIME_HELP_URL);
}

}  // namespace MinimalDependency::Bootstrap
