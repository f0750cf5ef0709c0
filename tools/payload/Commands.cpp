#include "Commands.h"

#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "MappedFile.h"
#include "PayloadExtraction.h"
#include "PayloadListing.h"
#include "PayloadPacking.h"
#include "PayloadVerification.h"
#include "Progress.h"
#include "ToolError.h"

namespace LumivanePayload {
namespace {

struct CommandLine {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // --name VALUE
    bool json = false;
    bool force = false;
    bool quiet = false;
};

const char* const kValueOptions[] = {
    "--application-manifest", "--product-version",        "--company-name", "--legal-copyright",
    "--file-version-string",  "--product-version-string", "--icon-language"};

CommandLine Parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        bool valueOption = false;
        for (const char* option : kValueOptions) {
            valueOption = valueOption || argument == option;
        }
        if (valueOption) {
            if (index + 1 == arguments.size()) {
                throw ToolError(kExitUsage, argument + " needs a value");
            }
            line.values[argument] = arguments[++index];
        } else if (argument == "--json") {
            line.json = true;
        } else if (argument == "--force") {
            line.force = true;
        } else if (argument == "--quiet" || argument == "-q") {
            line.quiet = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw ToolError(kExitUsage, "unknown option " + argument);
        } else if (line.command.empty()) {
            line.command = argument;
        } else {
            line.positional.push_back(argument);
        }
    }
    return line;
}

void ExpectPositional(const CommandLine& line, std::size_t count, const char* form) {
    if (line.positional.size() != count) {
        throw ToolError(kExitUsage, std::string("usage: lumivane-payload ") + form);
    }
}

// The executable, mapped and read; errors name it.
struct OpenedImage {
    explicit OpenedImage(const std::string& path) : file(path) {
        try {
            image = ReadPeImage(file.View());
            entries = ReadResourceDirectory(image);
        } catch (const ToolError& error) {
            throw ToolError(error.code, path + ": " + error.what());
        }
    }
    MappedFile file;
    PeImage image;
    std::vector<ResourceEntry> entries;
};

std::vector<StoredFile> StoredFilesOf(const OpenedImage& opened, const std::string& path) {
    try {
        return ReadStoredFiles(opened.image, opened.entries);
    } catch (const ToolError& error) {
        throw ToolError(error.code, path + ": " + error.what());
    }
}

std::uint64_t TotalSize(const std::vector<StoredFile>& files) {
    std::uint64_t total = 0;
    for (const StoredFile& file : files) {
        total += file.data.size;
    }
    return total;
}

std::string ReadWholeFile(const std::string& path, const char* what) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw ToolError(kExitBadInput, path + ": cannot read the " + what);
    }
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

int List(const CommandLine& line, std::ostream& out) {
    ExpectPositional(line, 1, "list EXE [--json]");
    const OpenedImage opened(line.positional[0]);
    const std::vector<StoredFile> files = StoredFilesOf(opened, line.positional[0]);
    Progress progress("list", TotalSize(files), false);
    const std::vector<ListedFile> listed = ListPayload(files, progress);
    out << (line.json ? FormatListingJson(listed) : FormatListing(listed));
    return kExitOk;
}

int Verify(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ExpectPositional(line, 2, "verify EXE MANIFEST [options]");
    const std::string& executable = line.positional[0];
    LayoutExpectations expected;
    auto value = [&](const char* option) -> std::optional<std::string> {
        const auto found = line.values.find(option);
        return found == line.values.end() ? std::nullopt
                                          : std::optional<std::string>(found->second);
    };
    std::string manifestPath = value("--application-manifest").value_or("");
#ifdef LUMIVANE_DEFAULT_APPLICATION_MANIFEST
    if (manifestPath.empty()) {
        manifestPath = LUMIVANE_DEFAULT_APPLICATION_MANIFEST;
    }
#endif
    if (manifestPath.empty()) {
        throw ToolError(kExitUsage, "verify needs --application-manifest FILE");
    }
    expected.applicationManifest = ReadWholeFile(manifestPath, "application manifest");
    expected.productVersion = value("--product-version");
    expected.companyName = value("--company-name");
    expected.legalCopyright = value("--legal-copyright");
    expected.fileVersionString = value("--file-version-string");
    expected.productVersionString = value("--product-version-string");
    if (const auto language = value("--icon-language")) {
        const unsigned long number = std::stoul(*language);
        if (number > 0xFFFF) {
            throw ToolError(kExitUsage, "--icon-language must be a 16-bit language identifier");
        }
        expected.iconLanguage = static_cast<std::uint16_t>(number);
    }
    const std::vector<ManifestFile> files = ReadPayloadManifest(line.positional[1]);
    const OpenedImage opened(executable);
    std::vector<std::string> problems = VerifyLayout(opened.image, opened.entries, expected);
    std::uint64_t total = 0;
    for (const ResourceEntry& entry : opened.entries) {
        if (entry.type == ResourceKey::String(kDataType)) {
            total += entry.size;
        }
    }
    {
        Progress progress("verify", total, ProgressWanted(line.quiet));
        for (std::string& problem :
             VerifyPayloadFiles(opened.image, opened.entries, files, progress)) {
            problems.push_back(std::move(problem));
        }
    }
    for (const std::string& problem : problems) {
        err << executable << ": " << problem << "\n";
    }
    if (!problems.empty()) {
        err << executable << ": " << problems.size()
            << (problems.size() == 1 ? " difference" : " differences") << "\n";
        return kExitDifferences;
    }
    if (!line.quiet) {
        out << executable << ": the resource layout and the eight payload files are as "
            << line.positional[1] << " says\n";
    }
    return kExitOk;
}

int Extract(const CommandLine& line, std::ostream& out) {
    ExpectPositional(line, 2, "extract EXE DIR [--force]");
    const OpenedImage opened(line.positional[0]);
    const std::vector<StoredFile> files = StoredFilesOf(opened, line.positional[0]);
    {
        Progress progress("extract", TotalSize(files), ProgressWanted(line.quiet));
        try {
            ExtractPayload(files, line.positional[1], line.force, progress);
        } catch (const ToolError& error) {
            if (error.code == kExitBadInput) {
                throw ToolError(error.code, line.positional[0] + ": " + error.what());
            }
            throw;
        }
    }
    if (!line.quiet) {
        out << "wrote " << files.size() << " files into " << line.positional[1] << "\n";
    }
    return kExitOk;
}

int Pack(const CommandLine& line, std::ostream& out) {
    ExpectPositional(line, 3, "pack STUB MANIFEST OUT");
    PackBootstrapper(line.positional[0], line.positional[1], line.positional[2],
                     ProgressWanted(line.quiet));
    if (!line.quiet) {
        out << "wrote " << line.positional[2] << "\n";
    }
    return kExitOk;
}

}  // namespace

std::string UsageText() {
    return "usage: lumivane-payload COMMAND ...\n"
           "  list EXE [--json]            the eight payload files: resource, name, size, SHA-256\n"
           "  verify EXE MANIFEST          the resource layout and every file against MANIFEST\n"
           "      [--application-manifest FILE] [--product-version X.Y.Z]\n"
           "      [--company-name TEXT] [--legal-copyright TEXT] [--file-version-string TEXT]\n"
           "      [--product-version-string TEXT] [--icon-language ID]\n"
           "  extract EXE DIR [--force]    write the eight files into DIR, run nothing\n"
           "  pack STUB MANIFEST OUT       a bootstrapper from the payload-free stub\n"
           "  --quiet                      no progress and no summary line\n"
           "exit codes: 0 ok, 1 verify found differences, 2 usage, 3 an input cannot be read\n"
           "or is malformed, 4 an output cannot be written (or extract would overwrite)\n";
}

int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    try {
        const CommandLine line = Parse(arguments);
        if (line.command == "list") {
            return List(line, out);
        }
        if (line.command == "verify") {
            return Verify(line, out, err);
        }
        if (line.command == "extract") {
            return Extract(line, out);
        }
        if (line.command == "pack") {
            return Pack(line, out);
        }
        if (line.command == "help" || line.command.empty()) {
            (line.command.empty() ? err : out) << UsageText();
            return line.command.empty() ? kExitUsage : kExitOk;
        }
        throw ToolError(kExitUsage, "unknown command \"" + line.command + "\"");
    } catch (const ToolError& error) {
        err << "lumivane-payload: " << error.what() << "\n";
        if (error.code == kExitUsage) {
            err << UsageText();
        }
        return error.code;
    } catch (const std::exception& error) {
        err << "lumivane-payload: " << error.what() << "\n";
        return kExitBadInput;
    }
}

}  // namespace LumivanePayload
