#include "commands/ReleaseTexts.h"

#include <cstdio>

#include "commands/PrintableText.h"
#include "commands/SetupResources.h"
#include "files/ToolError.h"

namespace LumivanePayload {

const ReleaseTextSetting kReleaseTextSettings[2] = {
    {kSupportEmailSetting, "--support-email", "support e-mail address",
     &ReleaseTexts::supportEmail},
    {kRuntimeHelpUrlSetting, "--runtime-help-url", "runtime help page",
     &ReleaseTexts::runtimeHelpUrl},
};

std::string ReleaseTextProblem(const std::string& text) {
    if (text.empty()) {
        return "is empty";
    }
    if (text.size() > kReleaseTextMaxBytes) {
        return "is " + std::to_string(text.size()) + " bytes long, more than the " +
               std::to_string(kReleaseTextMaxBytes) + " a setup shows";
    }
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = PrintableSequenceLength(text, at);
        if (length != 0) {
            at += length;
            continue;
        }
        const auto lead = static_cast<unsigned char>(text[at]);
        const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
        char code[16];
        if (lead < 0x20 || lead == 0x7F) {
            std::snprintf(code, sizeof code, "U+%04X", lead);
        } else if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(code, sizeof code, "U+%04X", next);
        } else {
            std::snprintf(code, sizeof code, "0x%02X", lead);
            return std::string("is not UTF-8 text: the byte ") + code + " at byte " +
                   std::to_string(at + 1) + " does not begin a valid UTF-8 sequence";
        }
        return std::string("holds the control character ") + code + " at byte " +
               std::to_string(at + 1);
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> RecordedSettings(
    const PeImage& image, const std::vector<ResourceEntry>& entries) {
    const ResourceKey type = ResourceKey::String(kSettingType);
    std::vector<std::pair<std::string, std::string>> recorded;
    for (const ResourceEntry& entry : entries) {
        if (entry.type != type) {
            continue;
        }
        const auto found = FindResources(entries, type, entry.name);
        if (found.size() > 1) {
            throw MalformedImage(std::string("the \"") + kSettingType + "\" resource " +
                                 KeyText(entry.name) + " exists in " +
                                 std::to_string(found.size()) + " languages");
        }
        const ByteView bytes = ResourceBytes(image, entry);
        recorded.emplace_back(KeyText(entry.name),
                              std::string(reinterpret_cast<const char*>(bytes.data), bytes.size));
    }
    return recorded;
}

std::string DescribeReleaseTexts(const std::vector<std::pair<std::string, std::string>>& recorded) {
    const std::string fallback = "the setup names the one its stub was built with";
    std::string text;
    for (const ReleaseTextSetting& setting : kReleaseTextSettings) {
        const std::string* value = nullptr;
        for (const auto& [name, bytes] : recorded) {
            if (name == setting.name) {
                value = &bytes;
            }
        }
        text += std::string(setting.label) + ": ";
        if (value == nullptr) {
            text += "none recorded (" + fallback + ")\n";
            continue;
        }
        const std::string problem = ReleaseTextProblem(*value);
        text += "\"" + PrintableText(*value) + "\"" +
                (problem.empty()
                     ? ""
                     : ", which the setup cannot use: it " + problem + " (" + fallback + ")") +
                "\n";
    }
    return text;
}

}  // namespace LumivanePayload
