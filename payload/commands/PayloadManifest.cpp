#include "commands/PayloadManifest.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "commands/PayloadFileCheck.h"
#include "files/InputFile.h"
#include "files/ToolError.h"

namespace LumivanePayload {

std::string AsciiUpper(std::string text) {
    for (char& character : text) {
        if (character >= 'a' && character <= 'z') {
            character = static_cast<char>(character - 'a' + 'A');
        }
    }
    return text;
}

std::string FileNameProblem(const std::string& name, const std::string& extension) {
    if (name.empty()) {
        return "the file name is empty";
    }
    if (name.size() > 255) {
        return "the file name is longer than 255 characters, which a Windows file name cannot be";
    }
    for (char character : name) {
        const unsigned char code = static_cast<unsigned char>(character);
        if (code < 0x20 || code > 0x7E) {
            return "the file name is not printable ASCII";
        }
        if (std::string("/\\:<>\"|?*").find(character) != std::string::npos) {
            return std::string("the file name contains '") + character +
                   "', which a Windows file name cannot hold";
        }
    }
    if (name == "." || name == "..") {
        return "the file name is \"" + name + "\"";
    }
    if (name.back() == '.' || name.back() == ' ') {
        return "the file name ends in a dot or a blank, which Windows drops";
    }
    const std::string upper = AsciiUpper(name);
    const std::string stem = upper.substr(0, upper.find('.'));
    static const char* const devices[] = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2",   "COM3",   "COM4",
        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT0", "LPT1",   "LPT2",   "LPT3",
        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$"};
    std::string trimmed = stem;
    while (!trimmed.empty() && trimmed.back() == ' ') {
        trimmed.pop_back();
    }
    for (const char* device : devices) {
        if (trimmed == device) {
            return "the file name \"" + name + "\" is a device name";
        }
    }
    // Windows gives a long name a short alias of this form (LUMIVA~1.DLL) and finds the file by
    // it: such a name could open, replace or collide with a file of another name.
    const std::size_t dot = upper.find('.');
    const std::size_t stemLength = std::min(dot, upper.size());
    const std::size_t extensionLength = dot == std::string::npos ? 0 : upper.size() - dot - 1;
    if (upper.find('~') != std::string::npos && stemLength <= 8 && extensionLength <= 3 &&
        upper.find('.', stemLength + 1) == std::string::npos) {
        return "the file name \"" + name +
               "\" has the form of a Windows short name (8.3 with a '~'), which can stand for "
               "another file";
    }
    const std::string wanted = AsciiUpper(extension);
    if (upper.size() <= wanted.size() ||
        upper.compare(upper.size() - wanted.size(), wanted.size(), wanted) != 0) {
        return "the file name \"" + name + "\" does not end in " + extension;
    }
    return "";
}

std::vector<ManifestFile> ReadPayloadManifest(const std::filesystem::path& manifest) {
    const std::string text = ReadWholeFile(manifest, "payload manifest");
    // What else is given in its place, said in words rather than shown as a line of its bytes.
    if (text.size() >= 2 && text[0] == 'M' && text[1] == 'Z') {
        throw ToolError(kExitBadInput,
                        manifest.string() + ": is an executable, not a payload manifest");
    }
    if (text.find('\0') != std::string::npos) {
        throw ToolError(kExitBadInput, manifest.string() +
                                           ": is not text (it holds a zero byte), not a payload "
                                           "manifest");
    }
    const std::filesystem::path folder = std::filesystem::absolute(manifest).parent_path();
    std::map<std::string, ManifestFile> rows;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& message) {
        return ToolError(kExitBadInput,
                         manifest.string() + ":" + std::to_string(number) + ": " + message);
    };
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            // At most a screen line of it: the rest says nothing more.
            const std::string shown = line.size() > 60 ? line.substr(0, 60) + "..." : line;
            throw fail("expected RESOURCE_NAME=PATH, found \"" + shown + "\"");
        }
        const std::string name = line.substr(0, equals);
        const std::string pathText = line.substr(equals + 1);
        const SetupPayloadRow* row = nullptr;
        for (const SetupPayloadRow& candidate : kSetupPayloadRows) {
            if (name == candidate.dataResource) {
                row = &candidate;
            }
        }
        if (row == nullptr) {
            throw fail("unknown resource name \"" + name + "\"");
        }
        if (rows.count(name) != 0) {
            throw fail(name + " is given twice (first on line " + std::to_string(rows[name].line) +
                       ")");
        }
        if (pathText.empty()) {
            throw fail(name + ": the path is empty");
        }
        // The path is UTF-8, whatever the platform's narrow encoding is.
        std::filesystem::path path = std::filesystem::u8path(pathText.begin(), pathText.end());
        if (path.is_relative()) {
            path = folder / path;
        }
        ManifestFile file;
        file.path = path;
        file.fileName = path.filename().u8string();
        file.line = number;
        const std::string problem = FileNameProblem(file.fileName, row->extension);
        if (!problem.empty()) {
            throw fail(name + ": " + problem);
        }
        std::string unreadable = UnreadableFileProblem(file.path);
        if (unreadable.empty()) {
            unreadable = PayloadFileProblem(file.path, *row);
        }
        if (!unreadable.empty()) {
            throw fail(name + ": " + file.path.string() + " " + unreadable);
        }
        for (const auto& [otherName, other] : rows) {
            if (AsciiUpper(other.fileName) == AsciiUpper(file.fileName)) {
                throw fail(name + ": the file name \"" + file.fileName +
                           "\" is the same as that of " + otherName + " (line " +
                           std::to_string(other.line) + ") without regard to case");
            }
        }
        rows[name] = file;
    }
    std::vector<ManifestFile> files;
    for (const SetupPayloadRow& row : kSetupPayloadRows) {
        const auto found = rows.find(row.dataResource);
        if (found == rows.end()) {
            throw ToolError(kExitBadInput, manifest.string() + ": the row " +
                                               std::string(row.dataResource) + " is missing");
        }
        files.push_back(found->second);
    }
    return files;
}

}  // namespace LumivanePayload
