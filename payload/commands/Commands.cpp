#include "commands/Commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "commands/InstallerExitCode.h"
#include "commands/PayloadListing.h"
#include "commands/PayloadManifest.h"
#include "commands/PayloadPacking.h"
#include "commands/PayloadVerification.h"
#include "commands/PrintableText.h"
#include "commands/Progress.h"
#include "commands/ReleaseTexts.h"
#include "commands/SignatureReport.h"
#include "commands/StoredFileExtraction.h"
#include "commands/ToolLocation.h"
#include "files/InputFile.h"
#include "files/MappedFile.h"
#include "files/ToolError.h"
#include "image/VersionResource.h"

namespace LumivanePayload {
namespace {

// What the command line asked for, as CLI11 filled it in.
struct CommandLine {
    std::string executable;                     // list, verify, extract; pack: the stub
    std::string manifest;                       // verify, pack, check-manifest
    std::string target;                         // extract: the folder; pack: the output
    std::map<std::string, std::string> values;  // verify's --name VALUE, only those given
    bool json = false;
    bool jsonObject = false;
    bool force = false;
    bool quiet = false;
};

// The forms the build accepts for BOOTSTRAP_PRODUCT_VERSION and BOOTSTRAP_ICON_LANGUAGE; CLI11
// prefixes the message with the option's name.
const CLI::Validator kProductVersion(
    [](std::string& value) -> std::string {
        if (ParseProductVersion(value)) {
            return {};
        }
        return "must be major.minor.build, each a number from 0 to 65535, not \"" + value + "\"";
    },
    "");

const CLI::Validator kLanguage(
    [](std::string& value) -> std::string {
        if (ParseWord(value)) {
            return {};
        }
        return "must be a language identifier from 0 to 65535 such as 1033, not \"" + value + "\"";
    },
    "");

// The version block holds UTF-16: a text must be UTF-8 to be converted.
const CLI::Validator kText(
    [](std::string& value) -> std::string {
        if (Utf16FromUtf8(value)) {
            return {};
        }
        return "must be UTF-8 text without a zero byte";
    },
    "");

// A PE time stamp: seconds since 1970, as SOURCE_DATE_EPOCH gives them, in 32 bits.
std::optional<std::uint32_t> ParseTimeStamp(const std::string& text) {
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

const CLI::Validator kTimeStamp(
    [](std::string& value) -> std::string {
        if (ParseTimeStamp(value)) {
            return {};
        }
        return "must be a number of seconds since 1970 from 0 to 4294967295, not \"" + value + "\"";
    },
    "");

const CLI::Validator kInstallerExitCodeWord(
    [](std::string& value) -> std::string {
        if (ParseInstallerExitCode(value)) {
            return {};
        }
        return "must be ignore or relay, not \"" + value + "\"";
    },
    "");

const CLI::Validator kReleaseText(
    [](std::string& value) -> std::string {
        const std::string problem = ReleaseTextProblem(value);
        if (problem.empty()) {
            return {};
        }
        return "must be printable UTF-8 text of 1 to " + std::to_string(kReleaseTextMaxBytes) +
               " bytes; the text " + problem;
    },
    "");

void AddValueOption(CLI::App& command, CommandLine& line, const std::string& name,
                    const std::string& description, const CLI::Validator* validator = nullptr) {
    CLI::Option* option = command.add_option_function<std::string>(
        name, [&line, name](const std::string& value) { line.values[name] = value; }, description);
    if (validator) {
        option->check(*validator);
    }
}

// The version block's options, the same for pack (which writes them, <packing>: each has a
// default) and verify (which compares those given).
void AddVersionOptions(CLI::App& command, CommandLine& line, bool packing) {
    const std::string group = packing ? "Version block (what pack writes)"
                                      : "Version block (each compared only when given)";
    auto add = [&](const std::string& name, const std::string& type, const std::string& description,
                   const std::string& fallback, const CLI::Validator& validator) {
        AddValueOption(command, line, name,
                       description + (packing ? " (default: " + fallback + ")" : ""), &validator);
        command.get_option(name)->group(group)->type_name(type);
    };
    add("--product-version", "MAJOR.MINOR.BUILD",
        "FILEVERSION and PRODUCTVERSION are major,minor,0,build", "0.0.0", kProductVersion);
    add("--company-name", "TEXT", "CompanyName", "\"Example Company (placeholder)\"", kText);
    add("--legal-copyright", "TEXT", "LegalCopyright",
        "\"Copyright (C) Example Company (placeholder)\"", kText);
    add("--file-version-string", "TEXT", "FileVersion", "the product version", kText);
    add("--product-version-string", "TEXT", "ProductVersion", "the product version", kText);
    add("--icon-language", "ID", "language identifier of the icons and the icon group", "1033",
        kLanguage);
}

// The release setting INSTALLER_EXIT_CODE: what pack records, what verify expects.
void AddInstallerExitCodeOption(CLI::App& command, CommandLine& line, bool packing) {
    AddValueOption(command, line, "--installer-exit-code",
                   packing ? "the setup's exit code once the installer has run: ignore (0, "
                             "whatever the installer's) or relay (the installer's own, for "
                             "deployment tools) (default: ignore)"
                           : "the setting the setup must have recorded: ignore or relay "
                             "(default: ignore)",
                   &kInstallerExitCodeWord);
    command.get_option("--installer-exit-code")->group("Release setting")->type_name("WORD");
}

// The INSTALLER_EXIT_CODE of the command line (validated); ignore when not given.
InstallerExitCode InstallerExitCodeOf(const CommandLine& line) {
    const auto found = line.values.find("--installer-exit-code");
    return found == line.values.end() ? InstallerExitCode::kIgnore
                                      : *ParseInstallerExitCode(found->second);
}

// The release settings SUPPORT_EMAIL and RUNTIME_HELP_URL: what pack records, what verify expects.
void AddReleaseTextOptions(CLI::App& command, CommandLine& line, bool packing) {
    for (const ReleaseTextSetting& setting : kReleaseTextSettings) {
        AddValueOption(command, line, setting.option,
                       packing ? std::string("the ") + setting.label +
                                     " the setup names, recorded as " + setting.name +
                                     " (UTF-8, no control character; default: none recorded, "
                                     "the setup names the one its stub was built with)"
                               : std::string("the ") + setting.label +
                                     " the setup must have recorded as " + setting.name,
                       &kReleaseText);
        command.get_option(setting.option)->group("Release setting")->type_name("TEXT");
    }
}

// The release texts of the command line (validated); those not given are not recorded.
ReleaseTexts ReleaseTextsOf(const CommandLine& line) {
    ReleaseTexts texts;
    for (const ReleaseTextSetting& setting : kReleaseTextSettings) {
        const auto found = line.values.find(setting.option);
        if (found != line.values.end()) {
            texts.*setting.text = found->second;
        }
    }
    return texts;
}

// A path the command line names: its text is UTF-8 on every system (on Windows, wmain's UTF-16
// converted), whatever the system's own narrow encoding is.
std::filesystem::path PathOf(const std::string& text) {
    return std::filesystem::u8path(text);
}

// The executable, mapped and read; errors name it.
struct OpenedImage {
    explicit OpenedImage(const std::string& path) : file(PathOf(path)) {
        try {
            image = ReadPeImage(ByteView{file.Data(), file.Size()});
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

// The executable (the stub for pack) named first on the command line, looked at before it is
// read: a folder is refused in words, and so is an input that is not an executable while the
// one named <second> is, the two given the wrong way round. <usage> is the command line's form,
// <secondName> what belongs second ("the payload manifest").
void CheckFirstArgument(const std::string& first, const std::string& second, const char* firstName,
                        const char* secondName, const char* usage) {
    const InputKind kind = KindOf(PathOf(first));
    if ((kind == InputKind::kFolder || kind == InputKind::kFile) &&
        KindOf(PathOf(second)) == InputKind::kExecutable) {
        throw ToolError(kExitBadInput, second + ": is an executable; " + secondName +
                                           " comes second, after " + firstName + " (" + usage +
                                           ")");
    }
    if (kind == InputKind::kFolder) {
        throw ToolError(kExitBadInput, first + ": is a folder, not an executable");
    }
}

int List(const CommandLine& line, std::ostream& out) {
    if (KindOf(PathOf(line.executable)) == InputKind::kFolder) {
        throw ToolError(kExitBadInput, line.executable + ": is a folder, not an executable");
    }
    const OpenedImage opened(line.executable);
    const std::vector<StoredFile> files = StoredFilesOf(opened, line.executable);
    std::optional<std::string> exitCode;
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<VersionBlock> version;
    try {
        exitCode = RecordedInstallerExitCode(opened.image, opened.entries);
        settings = RecordedSettings(opened.image, opened.entries);
        version = RecordedVersionBlock(opened.image, opened.entries);
    } catch (const ToolError& error) {
        throw ToolError(error.code, line.executable + ": " + error.what());
    }
    Progress progress("list", TotalSize(files), false);
    const std::vector<ListedFile> listed = ListPayload(files, progress);
    // --json keeps its form, the array of the payload files, for the scripts that read it;
    // --json-object is the whole listing.
    if (line.jsonObject) {
        out << FormatListingJsonObject(listed, version, settings);
    } else if (line.json) {
        out << FormatListingJson(listed);
    } else {
        out << FormatListing(listed) + DescribeInstallerExitCode(exitCode) +
                   DescribeReleaseTexts(settings) + DescribeOtherSettings(settings) +
                   DescribeVersionBlock(version);
    }
    return kExitOk;
}

int Verify(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const std::string& executable = line.executable;
    CheckFirstArgument(executable, line.manifest, "the executable", "the payload manifest",
                       "lumivane-payload verify EXE MANIFEST");
    LayoutExpectations expected;
    auto value = [&](const char* option) -> std::optional<std::string> {
        const auto found = line.values.find(option);
        return found == line.values.end() ? std::nullopt
                                          : std::optional<std::string>(found->second);
    };
    if (value("--signed-by") && !ToolReadsSignatures()) {
        throw ToolError(kExitUsage,
                        "--signed-by needs a build of the tool that reads signatures, which this "
                        "one does not (lumivane-payload on Linux, osslsigncode verify or "
                        "signtool verify /pa do)");
    }
    std::string manifestPath = value("--application-manifest").value_or("");
    if (manifestPath.empty()) {
        // The installed tool compares with the copy installed beside the stub.
        const std::filesystem::path installed = InstalledApplicationManifest();
        std::error_code error;
        if (installed.empty() || !std::filesystem::is_regular_file(installed, error)) {
            throw ToolError(
                kExitUsage,
                "verify needs --application-manifest FILE: there is no installed "
                "copy" +
                    (installed.empty() ? std::string() : " at " + installed.u8string()));
        }
        manifestPath = installed.u8string();
    }
    expected.applicationManifest = ReadWholeFile(PathOf(manifestPath), "application manifest");
    expected.productVersion = value("--product-version");
    expected.companyName = value("--company-name");
    expected.legalCopyright = value("--legal-copyright");
    expected.fileVersionString = value("--file-version-string");
    expected.productVersionString = value("--product-version-string");
    if (const auto language = value("--icon-language")) {
        expected.iconLanguage = ParseWord(*language);  // validated
    }
    expected.installerExitCode = InstallerExitCodeOf(line);
    expected.releaseTexts = ReleaseTextsOf(line);
    const std::vector<ManifestFile> files = ReadPayloadManifest(PathOf(line.manifest));
    const OpenedImage opened(executable);
    std::vector<std::string> problems;
    try {
        problems = VerifyLayout(opened.image, opened.entries, expected);
    } catch (const ToolError& error) {
        throw ToolError(error.code, executable + ": " + error.what());
    }
    const SignatureReport signature = ReadSignature(opened.image);
    problems.insert(problems.end(), signature.problems.begin(), signature.problems.end());
    if (const auto signer = value("--signed-by")) {
        for (std::string& problem : SignerProblems(signature, *signer)) {
            problems.push_back(std::move(problem));
        }
    }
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
        err << PrintableText(executable + ": " + problem) << "\n";
    }
    if (!problems.empty()) {
        err << PrintableText(executable) << ": " << problems.size()
            << (problems.size() == 1 ? " difference" : " differences") << "\n";
        return kExitDifferences;
    }
    if (!line.quiet) {
        out << PrintableText(executable) << ": the resource layout and all payload files are as "
            << PrintableText(line.manifest)
            << " says; installer exit code: " << InstallerExitCodeWord(*expected.installerExitCode)
            << "\n";
        out << PrintableText(executable) << ": " << PrintableText(DescribeSignature(signature))
            << "\n";
    }
    return kExitOk;
}

int Extract(const CommandLine& line, std::ostream& out) {
    CheckFirstArgument(line.executable, line.target, "the executable", "the folder to write into",
                       "lumivane-payload extract EXE DIR");
    const OpenedImage opened(line.executable);
    const std::vector<StoredFile> files = StoredFilesOf(opened, line.executable);
    {
        Progress progress("extract", TotalSize(files), ProgressWanted(line.quiet));
        try {
            ExtractStoredFiles(files, PathOf(line.target), line.force, progress);
        } catch (const ToolError& error) {
            if (error.code == kExitBadInput) {
                throw ToolError(error.code, line.executable + ": " + error.what());
            }
            throw;
        }
    }
    if (!line.quiet) {
        out << "wrote " << files.size() << " files into " << PrintableText(line.target) << "\n";
    }
    return kExitOk;
}

// check-manifest: the manifest read as pack reads it, every file checked for its row's kind,
// nothing written; the build runs it before every pack.
int CheckManifest(const CommandLine& line, std::ostream& out) {
    const std::vector<ManifestFile> files = ReadPayloadManifest(PathOf(line.manifest));
    if (!line.quiet) {
        out << PrintableText(line.manifest) << ": every row names a file of the kind it needs ("
            << files.size() << " files)\n";
    }
    return kExitOk;
}

// The version block and icon language of pack's options (validated); VersionSettings'
// defaults for those not given.
VersionSettings PackVersion(const CommandLine& line) {
    VersionSettings version;
    auto value = [&](const char* option) -> const std::string* {
        const auto found = line.values.find(option);
        return found == line.values.end() ? nullptr : &found->second;
    };
    if (const std::string* text = value("--product-version")) {
        const ProductVersion parsed = *ParseProductVersion(*text);
        version.major = parsed.major;
        version.minor = parsed.minor;
        version.build = parsed.build;
    }
    if (const std::string* text = value("--company-name")) {
        version.companyName = *Utf16FromUtf8(*text);
    }
    if (const std::string* text = value("--legal-copyright")) {
        version.legalCopyright = *Utf16FromUtf8(*text);
    }
    if (const std::string* text = value("--file-version-string")) {
        version.fileVersionString = *Utf16FromUtf8(*text);
    }
    if (const std::string* text = value("--product-version-string")) {
        version.productVersionString = *Utf16FromUtf8(*text);
    }
    if (const std::string* text = value("--icon-language")) {
        version.iconLanguage = *ParseWord(*text);
    }
    return version;
}

// pack's --time-stamp (validated); none when not given.
std::optional<std::uint32_t> PackTimeStamp(const CommandLine& line) {
    const auto found = line.values.find("--time-stamp");
    return found == line.values.end() ? std::nullopt : ParseTimeStamp(found->second);
}

int Pack(const CommandLine& line, std::ostream& out) {
    CheckFirstArgument(line.executable, line.manifest, "the stub", "the payload manifest",
                       "lumivane-payload pack STUB MANIFEST OUT");
    // OUT is the file to be written: a folder there, or a path that names one, is a mistake of
    // the command line, told before anything is read.
    const std::filesystem::path output = PathOf(line.target);
    const std::filesystem::path name = output.filename();
    const bool folder = KindOf(output) == InputKind::kFolder;
    if (folder || name.empty() || name == "." || name == "..") {
        throw ToolError(kExitOutputFailed,
                        line.target + (folder ? ": is a folder" : ": names a folder") +
                            "; OUT is the file that pack writes, such as " +
                            (output / "TesqarLumivaneSetup.exe").lexically_normal().u8string());
    }
    // Only a regular file at OUT is replaced: the rename would put the setup in the place of a
    // device node, a FIFO or a socket (as root, of /dev/null too), or of a link the user may
    // have meant to write through.
    const std::string existing = NotARegularFile(output);
    if (!existing.empty()) {
        throw ToolError(kExitOutputFailed,
                        line.target + ": exists and is " + existing +
                            ", not a regular file; refused (OUT is the file that pack writes, "
                            "and only a regular file there is replaced)");
    }
    PackBootstrapper(PathOf(line.executable), PathOf(line.manifest), output,
                     ProgressWanted(line.quiet), PackVersion(line), InstallerExitCodeOf(line),
                     ReleaseTextsOf(line), PackTimeStamp(line));
    if (!line.quiet) {
        out << "wrote " << PrintableText(line.target) << "\n";
    }
    return kExitOk;
}

}  // namespace

int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    CommandLine line;
    CLI::App app(
        "Lists, verifies, extracts and packs the payload of a Tesqar Lumivane "
        "bootstrapper.",
        "lumivane-payload");
    app.set_version_flag("--version", "lumivane-payload " LUMIVANE_PAYLOAD_VERSION,
                         "print the version and exit");
    app.add_flag("-q,--quiet", line.quiet, "no progress and no summary line");
    // On Windows too, an argument that begins with "/" is a path (from the root of the current
    // drive), never an option: CLI11 would take "/tmp/setup.exe" for one there.
    app.allow_windows_style_options(false);
    app.fallthrough();
    app.require_subcommand(1);
    app.footer(
        "exit codes: 0 done (verify: no difference), 1 verify found differences, 2 bad "
        "command line,\n3 an input cannot be read or is malformed, 4 an output cannot be "
        "written (or extract would overwrite)");

    CLI::App* list = app.add_subcommand("list",
                                        "the payload files: resource, stored "
                                        "name, size, SHA-256");
    list->add_option("EXE", line.executable, "the bootstrapper")->required();
    list->add_flag("--json", line.json, "one JSON object a file, in an array");
    list->add_flag("--json-object", line.jsonObject,
                   "one JSON object: the files, the version block and the settings");

    CLI::App* verify = app.add_subcommand(
        "verify", "the image and resource layout, and every payload file against MANIFEST");
    verify->add_option("EXE", line.executable, "the bootstrapper")->required();
    verify->add_option("MANIFEST", line.manifest, "its payload manifest")->required();
    AddValueOption(*verify, line, "--application-manifest",
                   "the application manifest it must hold (default: the installed "
                   "share/lumivane-bootstrap/Bootstrap.manifest)");
    AddVersionOptions(*verify, line, false);
    AddInstallerExitCodeOption(*verify, line, false);
    AddReleaseTextOptions(*verify, line, false);
    AddValueOption(*verify, line, "--signed-by",
                   "the signer's certificate subject, as verify reports it (\"CN=...,O=...\"): "
                   "an unsigned setup or another signer is a difference");
    verify->get_option("--signed-by")->type_name("SUBJECT");

    CLI::App* extract =
        app.add_subcommand("extract", "write the payload files into DIR, running nothing");
    extract->add_option("EXE", line.executable, "the bootstrapper")->required();
    extract->add_option("DIR", line.target, "the folder")->required();
    extract->add_flag("--force", line.force, "overwrite files that exist");

    CLI::App* pack = app.add_subcommand("pack",
                                        "a bootstrapper from the payload-free stub, a payload "
                                        "manifest and the release's version block");
    pack->add_option("STUB", line.executable, "TesqarLumivaneSetupStub.exe")->required();
    pack->add_option("MANIFEST", line.manifest, "the payload manifest")->required();
    pack->add_option("OUT", line.target, "the bootstrapper to write")->required();
    AddVersionOptions(*pack, line, true);
    AddInstallerExitCodeOption(*pack, line, true);
    AddValueOption(*pack, line, "--time-stamp",
                   "the PE time stamp, seconds since 1970 (the build passes SOURCE_DATE_EPOCH) "
                   "(default: the stub's)",
                   &kTimeStamp);
    pack->get_option("--time-stamp")->type_name("SECONDS");
    AddReleaseTextOptions(*pack, line, true);

    CLI::App* checkManifest = app.add_subcommand(
        "check-manifest",
        "check a payload manifest as pack reads it: every row once, each file of its row's kind");
    checkManifest->add_option("MANIFEST", line.manifest, "the payload manifest")->required();

    try {
        if (arguments.empty()) {
            err << app.help();
            return kExitUsage;
        }
        if (arguments.size() == 1 && arguments[0] == "help") {
            out << app.help();
            return kExitOk;
        }
        if (arguments[0].empty() || arguments[0][0] != '-') {
            bool known = false;
            for (const CLI::App* command : app.get_subcommands({})) {
                known = known || command->get_name() == arguments[0];
            }
            if (!known) {
                err << "lumivane-payload: unknown command \"" << PrintableText(arguments[0])
                    << "\" (see lumivane-payload --help)\n";
                return kExitUsage;
            }
        }
        // CLI11 takes the arguments last first.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app.exit(error, out, err);  // --help, --version
            return kExitOk;
        }
        // Whatever CLI11's own code, a bad command line ends in 2.
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        err << "lumivane-payload: " << PrintableText(error.what()) << " (see lumivane-payload "
            << (chosen.empty() ? "" : chosen.front()->get_name() + " ") << "--help)\n";
        return kExitUsage;
    }

    // A command's results are held back until it is known that no input was cut short while
    // it was read (its bytes then read as zeros): that, not what the zeros made of it, is told.
    std::ostringstream results;
    std::ostringstream problems;
    auto run = [&]() -> int {
        if (list->parsed()) {
            return List(line, results);
        }
        if (verify->parsed()) {
            return Verify(line, results, problems);
        }
        if (extract->parsed()) {
            return Extract(line, results);
        }
        if (pack->parsed()) {
            return Pack(line, results);
        }
        if (checkManifest->parsed()) {
            return CheckManifest(line, results);
        }
        return kExitUsage;  // require_subcommand(1) leaves no other case
    };
    auto report = [&](const char* message, int code) {
        try {
            CheckMappedFilesUnchanged();
        } catch (const ToolError& cut) {
            err << "lumivane-payload: " << PrintableText(cut.what()) << "\n";
            return static_cast<int>(cut.code);
        }
        err << "lumivane-payload: " << PrintableText(message) << "\n";
        return code;
    };
    try {
        const int code = run();
        CheckMappedFilesUnchanged();
        out << results.str();
        err << problems.str();
        return code;
    } catch (const ToolError& error) {
        return report(error.what(), error.code);
    } catch (const std::exception& error) {
        return report(error.what(), kExitBadInput);
    }
}

}  // namespace LumivanePayload
