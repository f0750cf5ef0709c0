// The command line: every form of it against its exit code and the start of what it prints, on
// standard output for --help and --version, on standard error for everything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "TestImages.h"
#include "commands/Commands.h"
#include "commands/PayloadManifest.h"
#include "files/ToolError.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;
namespace fs = std::filesystem;

// One command line of a table: its exit code and how what it prints begins.
struct Run {
    std::vector<std::string> arguments;
    int code;
    bool onOutput;
    std::string start;
};

// Runs each case; nothing but printable text and line ends may be written.
void ExpectRuns(const std::vector<Run>& cases) {
    for (const Run& testCase : cases) {
        std::string line;
        for (const std::string& argument : testCase.arguments) {
            line += " [" + argument + "]";
        }
        SCOPED_TRACE(line);
        std::ostringstream out, err;
        EXPECT_EQ(RunTool(testCase.arguments, out, err), testCase.code) << err.str();
        const std::string printed = testCase.onOutput ? out.str() : err.str();
        EXPECT_EQ(printed.substr(0, testCase.start.size()), testCase.start) << printed;
        if (testCase.onOutput) {
            EXPECT_EQ(err.str(), "");
        } else if (testCase.code != kExitOk) {
            EXPECT_EQ(out.str(), "");
        }
        for (const std::string& text : {out.str(), err.str()}) {
            EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char character) {
                return (character >= 0 && character < 0x20 && character != '\n') ||
                       character == 0x7F;
            })) << text;
            // Nor a C1 control character (U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F in UTF-8).
            for (std::size_t at = 0; at + 1 < text.size(); ++at) {
                const auto next = static_cast<unsigned char>(text[at + 1]);
                EXPECT_FALSE(static_cast<unsigned char>(text[at]) == 0xC2 && next <= 0x9F &&
                             next >= 0x80)
                    << text;
            }
        }
    }
}

TEST(CommandLine, ExitCodesAndMessages) {
    TemporaryFolder folder;
    WriteFile(folder.path / "garbage.exe", Bytes{'M', 'Z', 1, 2});
    const std::string exe = PAYLOAD_TEST_EXECUTABLE;
    const std::string manifest = PAYLOAD_TEST_MANIFEST;
    const std::string none = (folder.path / "none.exe").string();
    const std::string garbage = (folder.path / "garbage.exe").string();
    const std::string version = PAYLOAD_TEST_PRODUCT_VERSION;
    const std::string packed = PackedDemoBootstrapper().string();
    ExpectRuns({
        // Help and version, on standard output.
        {{"--help"}, kExitOk, true, "Lists, verifies, extracts and packs"},
        {{"-h"}, kExitOk, true, "Lists, verifies, extracts and packs"},
        {{"help"}, kExitOk, true, "Lists, verifies, extracts and packs"},
        {{"--version"}, kExitOk, true, "lumivane-payload " LUMIVANE_PAYLOAD_VERSION "\n"},
        {{"list", "--help"}, kExitOk, true, "the payload files: resource"},
        {{"verify", "--help"}, kExitOk, true, "the image and resource layout"},
        {{"extract", "-h"}, kExitOk, true, "write the payload files"},
        {{"pack", "--help"}, kExitOk, true, "a bootstrapper from the payload-free stub"},
        {{"check-manifest", "--help"}, kExitOk, true, "check a payload manifest as pack reads it"},
        {{"check-manifest"}, kExitUsage, false, "lumivane-payload: MANIFEST is required"},

        // A bad command line: 2, whatever CLI11's own code.
        {{}, kExitUsage, false, "Lists, verifies, extracts and packs"},
        {{"frobnicate"}, kExitUsage, false, "lumivane-payload: unknown command \"frobnicate\""},
        {{"--bogus", "list", exe},
         kExitUsage,
         false,
         "lumivane-payload: The following argument was not expected: --bogus"},
        {{"--quiet"}, kExitUsage, false, "lumivane-payload: A subcommand is required"},
        {{"list"}, kExitUsage, false, "lumivane-payload: EXE is required"},
        {{"pack", exe, manifest}, kExitUsage, false, "lumivane-payload: OUT is required"},
        {{"list", exe, "--bogus"},
         kExitUsage,
         false,
         "lumivane-payload: The following argument was not expected: --bogus"},
        {{"list", exe, exe}, kExitUsage, false, "lumivane-payload: The following argument"},
        {{"extract", exe, "out", "--json"},
         kExitUsage,
         false,
         "lumivane-payload: The following argument was not expected: --json"},
        {{"verify", exe, manifest, "--product-version", "garbage"},
         kExitUsage,
         false,
         "lumivane-payload: --product-version: must be major.minor.build, each a number from 0 "
         "to 65535, not \"garbage\""},
        {{"verify", exe, manifest, "--product-version", "1.2"},
         kExitUsage,
         false,
         "lumivane-payload: --product-version: must be major.minor.build"},
        {{"verify", exe, manifest, "--product-version", "1.2.3.4"},
         kExitUsage,
         false,
         "lumivane-payload: --product-version: must be major.minor.build"},
        {{"verify", exe, manifest, "--product-version", "1.65536.0"},
         kExitUsage,
         false,
         "lumivane-payload: --product-version: must be major.minor.build"},
        {{"verify", exe, manifest, "--product-version", "1.-2.3"},
         kExitUsage,
         false,
         "lumivane-payload: --product-version: must be major.minor.build"},
        {{"verify", exe, manifest, "--product-version", "1..3"},
         kExitUsage,
         false,
         "lumivane-payload: --product-version: must be major.minor.build"},
        {{"verify", exe, manifest, "--product-version"},
         kExitUsage,
         false,
         "lumivane-payload: --product-version: "},
        {{"verify", exe, manifest, "--icon-language", "abc"},
         kExitUsage,
         false,
         "lumivane-payload: --icon-language: must be a language identifier from 0 to 65535 such "
         "as 1033, not \"abc\""},
        {{"verify", exe, manifest, "--icon-language", "65536"},
         kExitUsage,
         false,
         "lumivane-payload: --icon-language: must be a language identifier"},
        {{"verify", exe, manifest, "--icon-language", "0x409"},
         kExitUsage,
         false,
         "lumivane-payload: --icon-language: must be a language identifier"},
        {{"verify", exe, manifest, "--icon-language", "-1"},
         kExitUsage,
         false,
         "lumivane-payload: --icon-language: "},
        {{"verify", exe, manifest, "--icon-language", ""},
         kExitUsage,
         false,
         "lumivane-payload: --icon-language: must be a language identifier"},
        {{"verify", exe, manifest, "--icon-language", "99999999999999999999"},
         kExitUsage,
         false,
         "lumivane-payload: --icon-language: must be a language identifier"},
        {{"pack", PAYLOAD_TEST_STUB, manifest, "out.exe", "--product-version", "1.2"},
         kExitUsage,
         false,
         "lumivane-payload: --product-version: must be major.minor.build"},
        {{"pack", PAYLOAD_TEST_STUB, manifest, "out.exe", "--icon-language", "1033x"},
         kExitUsage,
         false,
         "lumivane-payload: --icon-language: must be a language identifier"},
        {{"pack", PAYLOAD_TEST_STUB, manifest, "out.exe", "--installer-exit-code", "RELAY"},
         kExitUsage,
         false,
         "lumivane-payload: --installer-exit-code: must be ignore or relay, not \"RELAY\""},
        {{"verify", exe, manifest, "--installer-exit-code", ""},
         kExitUsage,
         false,
         "lumivane-payload: --installer-exit-code: must be ignore or relay, not \"\""},
        {{"pack", PAYLOAD_TEST_STUB, manifest, "out.exe", "--time-stamp", "4294967296"},
         kExitUsage,
         false,
         "lumivane-payload: --time-stamp: must be a number of seconds since 1970 from 0 to "
         "4294967295, not \"4294967296\""},
        {{"pack", PAYLOAD_TEST_STUB, manifest, "out.exe", "--time-stamp", "-1"},
         kExitUsage,
         false,
         "lumivane-payload: --time-stamp: "},
        {{"pack", PAYLOAD_TEST_STUB, manifest, "out.exe", "--time-stamp", "17e8"},
         kExitUsage,
         false,
         "lumivane-payload: --time-stamp: must be a number of seconds since 1970"},
        {{"verify", exe, manifest, "--time-stamp", "0"},
         kExitUsage,
         false,
         "lumivane-payload: The following arguments were not expected: 0 --time-stamp"},
        {{"pack", PAYLOAD_TEST_STUB, manifest, "out.exe", "--company-name", "\xC3("},
         kExitUsage,
         false,
         "lumivane-payload: --company-name: must be UTF-8 text without a zero byte"},
        {{"verify", exe, manifest, "--legal-copyright", "\xFF"},
         kExitUsage,
         false,
         "lumivane-payload: --legal-copyright: must be UTF-8 text"},
        {{"verify", exe, manifest, "--company-name"},
         kExitUsage,
         false,
         "lumivane-payload: --company-name: "},
        {{"verify", exe, manifest, "--icon-language", "1033", "--icon-language", "1033"},
         kExitUsage,
         false,
         "lumivane-payload: --icon-language: "},

        // Values the build accepts pass; the inputs decide the rest.
        {{"verify", exe, manifest, "--quiet", "--product-version", version, "--icon-language",
          "01033"},
         kExitOk,
         false,
         ""},
        {{"verify", exe, manifest, "--quiet", "--product-version", "65535.0.1"},
         kExitDifferences,
         false,
         exe + ": the file version is not 65535.0.1"},
    // A packed setup is unsigned; the Windows build reads no signature at all.
#ifdef _WIN32
        {{"verify", packed, manifest, "--quiet", "--signed-by", "CN=Release"},
         kExitUsage,
         false,
         "lumivane-payload: --signed-by needs a build of the tool that reads signatures"},
#else
        {{"verify", packed, manifest, "--quiet", "--signed-by", "CN=Release"},
         kExitDifferences,
         false,
         packed + ": the setup is unsigned; expected a signature by \"CN=Release\"\n"},
#endif
        {{"verify", exe, manifest, "--quiet", "--icon-language", "000000000000000000000000001"},
         kExitDifferences,
         false,
         exe + ": "},
        {{"verify", exe, manifest, "--quiet", "--icon-language", "0"},
         kExitDifferences,
         false,
         exe + ": "},
        {{"--quiet", "list", none},
         kExitBadInput,
         false,
         "lumivane-payload: " + none + ": does not exist"},
        {{"list", garbage},
         kExitBadInput,
         false,
         "lumivane-payload: " + garbage + ": the offset of the PE header"},
        {{"list", PAYLOAD_TEST_STUB}, kExitBadInput, false, "lumivane-payload: "},
        {{"verify", exe, (folder.path / "none.manifest").string()},
         kExitBadInput,
         false,
         "lumivane-payload: " + (folder.path / "none.manifest").string() + ": does not exist"},
        {{"verify", exe, manifest, "--application-manifest", none},
         kExitBadInput,
         false,
         "lumivane-payload: " + none + ": does not exist"},
        {{"pack", PAYLOAD_TEST_STUB, manifest, (folder.path / "no" / "such" / "x.exe").string()},
         kExitOutputFailed,
         false,
         "lumivane-payload: "},
    });
}

// A manifest of the demo payload's rows, row <row> naming <path> instead.
std::string ManifestWith(const std::string& row, const std::string& path) {
    const std::vector<ManifestFile> files = ReadPayloadManifest(PAYLOAD_TEST_MANIFEST);
    std::string text = "# the demo payload but for one row\n";
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string name = kSetupPayloadRows[index].dataResource;
        text += name + "=" + (name == row ? path : files[index].path.string()) + "\n";
    }
    return text;
}

// The line of ManifestWith's text that holds <row>.
std::string LineOf(const std::string& row) {
    return std::to_string(PayloadRowIndex(row) + 2);
}

// The demo payload's file of <row> (ReadPayloadManifest gives them in the table's order).
ManifestFile DemoFileOf(const std::string& row) {
    return ReadPayloadManifest(PAYLOAD_TEST_MANIFEST).at(PayloadRowIndex(row));
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char character) {
        return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                                    : character;
    });
    return text;
}

// The mistakes a user makes: arguments the wrong way round, a folder where a file belongs and
// the other way round, a manifest row naming what cannot be read, bytes that are not text. Each
// message names the file it is about and says in words what is wrong.
TEST(CommandLine, MistakesAreNamedInWords) {
    TemporaryFolder folder;
    const std::string exe = PAYLOAD_TEST_EXECUTABLE;
    const std::string stub = PAYLOAD_TEST_STUB;
    const std::string manifest = PAYLOAD_TEST_MANIFEST;
    const std::string dir = (folder.path / "dir").string();
    std::filesystem::create_directory(dir);
    std::filesystem::create_directory(folder.path / "Folder.dll");
    const std::string out = (folder.path / "out.exe").string();
    auto write = [&](const std::string& name, const std::string& text) {
        WriteFile(folder.path / name, Bytes(text.begin(), text.end()));
        return (folder.path / name).string();
    };
    const std::string missing = (folder.path / "Missing.dll").string();
    const std::string missingRow =
        write("missing.manifest", ManifestWith("IDR_INSTALLER_LIB", missing));
    const std::string folderRow =
        write("folder.manifest",
              ManifestWith("IDR_INSTALLER_LIB", (folder.path / "Folder.dll").string()));
    const std::string control = write("control.manifest", "# rows\nIDR_\x1B[31m\x07 x\n");
    // Rows that name one file twice, by the same row or by a name that only differs in case.
    const ManifestFile lib = DemoFileOf("IDR_INSTALLER_LIB");
    auto copyOfLib = [&](const std::string& name) {
        std::filesystem::create_directories(folder.path / "copies" / name);
        std::filesystem::copy_file(lib.path, folder.path / "copies" / name / name);
        return (folder.path / "copies" / name / name).string();
    };
    const std::string twice =
        write("twice.manifest",
              ManifestWith("", "") + "IDR_INSTALLER_LIB=" + copyOfLib("Other.dll") + "\n");
    const std::string lowerLib = copyOfLib(Lower(lib.fileName));
    const std::string caseRow = write("case.manifest", ManifestWith("IDR_INSTALLER_WX", lowerLib));
    std::string lowerRowText = ManifestWith("", "");
    lowerRowText.replace(lowerRowText.find("IDR_INSTALLER_LIB="), 17, "idr_installer_lib");
    const std::string lowerRow = write("lower-row.manifest", lowerRowText);
    const std::string onlyExtension = copyOfLib(".dll");
    const std::string extensionRow =
        write("extension.manifest", ManifestWith("IDR_INSTALLER_LIB", onlyExtension));
    const std::string zero = write("zero.manifest", std::string("PK\x03\x04\0\0", 6));
    ExpectRuns({
        // Arguments the wrong way round: what was expected where.
        {{"verify", manifest, exe},
         kExitBadInput,
         false,
         "lumivane-payload: " + exe +
             ": is an executable; the payload manifest comes second, after the executable "
             "(lumivane-payload verify EXE MANIFEST)"},
        {{"extract", dir, exe},
         kExitBadInput,
         false,
         "lumivane-payload: " + exe +
             ": is an executable; the folder to write into comes second, after the executable"},
        {{"extract", manifest, dir},
         kExitBadInput,
         false,
         "lumivane-payload: " + manifest +
             ": is not a Windows executable: it does not begin with \"MZ\""},
        {{"pack", manifest, stub, out},
         kExitBadInput,
         false,
         "lumivane-payload: " + stub +
             ": is an executable; the payload manifest comes second, after the stub"},
        {{"verify", exe, exe},
         kExitBadInput,
         false,
         "lumivane-payload: " + exe + ": is an executable, not a payload manifest"},
        {{"pack", stub, exe, out},
         kExitBadInput,
         false,
         "lumivane-payload: " + exe + ": is an executable, not a payload manifest"},
        {{"list", manifest},
         kExitBadInput,
         false,
         "lumivane-payload: " + manifest +
             ": is not a Windows executable: it does not begin with \"MZ\""},

        // A folder where a file belongs, and a file where a folder belongs.
        {{"list", dir},
         kExitBadInput,
         false,
         "lumivane-payload: " + dir + ": is a folder, not an executable"},
        {{"verify", dir, manifest},
         kExitBadInput,
         false,
         "lumivane-payload: " + dir + ": is a folder, not an executable"},
        {{"verify", exe, dir},
         kExitBadInput,
         false,
         "lumivane-payload: " + dir + ": is a folder, not a payload manifest"},
        {{"verify", exe, manifest, "--application-manifest", dir},
         kExitBadInput,
         false,
         "lumivane-payload: " + dir + ": is a folder, not an application manifest"},
        {{"extract", exe, manifest},
         kExitOutputFailed,
         false,
         "lumivane-payload: " + manifest + ": is a file, not a folder"},
        {{"extract", exe, exe + "/sub"},
         kExitOutputFailed,
         false,
         "lumivane-payload: " + exe + "/sub: cannot be a folder: " + exe +
             " is a file, not a folder"},
        {{"pack", stub, manifest, dir},
         kExitOutputFailed,
         false,
         "lumivane-payload: " + dir + ": is a folder; OUT is the file that pack writes, such as " +
             (fs::path(dir) / "TesqarLumivaneSetup.exe").lexically_normal().string()},
        {{"pack", stub, manifest, dir + "/"},
         kExitOutputFailed,
         false,
         "lumivane-payload: " + dir + "/: is a folder; OUT is the file that pack writes"},
        {{"pack", stub, manifest, (folder.path / "new").string() + "/"},
         kExitOutputFailed,
         false,
         "lumivane-payload: " + (folder.path / "new").string() +
             "/: names a folder; OUT is the file"},
        {{"pack", stub, manifest, (folder.path / "none" / "x.exe").string()},
         kExitOutputFailed,
         false,
         "lumivane-payload: " + (folder.path / "none" / "x.exe").string() +
             " cannot be written: " + (folder.path / "none").string() + ": does not exist"},
        {{"pack", stub, manifest, exe + "/x.exe"},
         kExitOutputFailed,
         false,
         "lumivane-payload: " + exe + "/x.exe cannot be written: " + exe +
             ": is a file, not a folder"},

        // A payload file that cannot be read is an input that cannot be read: 3, before anything
        // is compared or written, naming the line, the row and the file.
        {{"verify", exe, missingRow},
         kExitBadInput,
         false,
         "lumivane-payload: " + missingRow + ":" + LineOf("IDR_INSTALLER_LIB") +
             ": IDR_INSTALLER_LIB: " + missing + " does not exist"},
        {{"pack", stub, missingRow, out},
         kExitBadInput,
         false,
         "lumivane-payload: " + missingRow + ":" + LineOf("IDR_INSTALLER_LIB") +
             ": IDR_INSTALLER_LIB: " + missing + " does not exist"},
        {{"verify", exe, folderRow},
         kExitBadInput,
         false,
         "lumivane-payload: " + folderRow + ":" + LineOf("IDR_INSTALLER_LIB") +
             ": IDR_INSTALLER_LIB: " + (folder.path / "Folder.dll").string() +
             " is a folder, not a file"},

        // A row given twice, two names alike without regard to case, a row name in lower case,
        // a name that is only its extension: refused by verify and by pack alike.
        {{"verify", exe, twice},
         kExitBadInput,
         false,
         "lumivane-payload: " + twice + ":" + std::to_string(kSetupPayloadRows.size() + 2) +
             ": IDR_INSTALLER_LIB is given twice (first on line " + LineOf("IDR_INSTALLER_LIB") +
             ")"},
        {{"pack", stub, twice, out},
         kExitBadInput,
         false,
         "lumivane-payload: " + twice + ":" + std::to_string(kSetupPayloadRows.size() + 2) +
             ": IDR_INSTALLER_LIB is given twice"},
        {{"verify", exe, caseRow},
         kExitBadInput,
         false,
         "lumivane-payload: " + caseRow + ":" + LineOf("IDR_INSTALLER_WX") +
             ": IDR_INSTALLER_WX: the file name \"" + Lower(lib.fileName) +
             "\" is the same as that of IDR_INSTALLER_LIB (line " + LineOf("IDR_INSTALLER_LIB") +
             ") without regard to case"},
        {{"pack", stub, caseRow, out},
         kExitBadInput,
         false,
         "lumivane-payload: " + caseRow + ":" + LineOf("IDR_INSTALLER_WX") +
             ": IDR_INSTALLER_WX: the file name \"" + Lower(lib.fileName) + "\" is the same"},
        {{"verify", exe, lowerRow},
         kExitBadInput,
         false,
         "lumivane-payload: " + lowerRow + ":" + LineOf("IDR_INSTALLER_LIB") +
             ": unknown resource name \"idr_installer_lib\""},
        {{"verify", exe, extensionRow},
         kExitBadInput,
         false,
         "lumivane-payload: " + extensionRow + ":" + LineOf("IDR_INSTALLER_LIB") +
             ": IDR_INSTALLER_LIB: the file name \".dll\" does not end in .dll"},
        {{"pack", stub, extensionRow, out},
         kExitBadInput,
         false,
         "lumivane-payload: " + extensionRow + ":" + LineOf("IDR_INSTALLER_LIB") +
             ": IDR_INSTALLER_LIB: the file name \".dll\" does not end in .dll"},

        // Bytes that are not printable text are never echoed.
        {{"verify", exe, zero},
         kExitBadInput,
         false,
         "lumivane-payload: " + zero +
             ": is not text (it holds a zero byte), not a payload manifest"},
        {{"verify", exe, control},
         kExitBadInput,
         false,
         "lumivane-payload: " + control +
             ":2: expected RESOURCE_NAME=PATH, found \"IDR_\\x1B[31m\\x07 x\""},
        {{"list", "a\nb\x1B"},
         kExitBadInput,
         false,
         "lumivane-payload: a\\x0Ab\\x1B: does not exist"},
#ifndef _WIN32
        // (The Windows tool's arguments come as UTF-16: no byte that is not UTF-8 reaches it.)
        {{"list", "caf\xC3"}, kExitBadInput, false, "lumivane-payload: caf\\xC3: does not exist"},
#endif
        {{"list", "caf\xC3\xA9"},
         kExitBadInput,
         false,
         "lumivane-payload: caf\xC3\xA9: does not exist"},
        // A path that begins with "/" is a path, on Windows too (from the root of the current
        // drive), never an option written the Windows way.
        {{"list", "/no-such-folder/setup.exe"},
         kExitBadInput,
         false,
         "lumivane-payload: /no-such-folder/setup.exe: does not exist"},
        {{"extract", "/no-such-folder/setup.exe", "/q"},
         kExitBadInput,
         false,
         "lumivane-payload: /no-such-folder/setup.exe: does not exist"},
        {{"frobnicate\x1B"},
         kExitUsage,
         false,
         "lumivane-payload: unknown command \"frobnicate\\x1B\""},
        // C1 controls (U+0080 to U+009F; U+009B starts an escape sequence as ESC [ does) and
        // the surrogates up to U+DFFF are escaped byte by byte; their printable neighbours
        // U+00A0, U+D7FF and U+E000 are shown as they are.
        {{"x\xC2\x80\xC2\x9B"
          "31m\xC2\xA0"},
         kExitUsage,
         false,
         "lumivane-payload: unknown command \"x\\xC2\\x80\\xC2\\x9B31m\xC2\xA0\""},
        {{"x\xED\xBF\xBF\xED\xA0\x80\xED\x9F\xBF\xEE\x80\x80"},
         kExitUsage,
         false,
         "lumivane-payload: unknown command "
         "\"x\\xED\\xBF\\xBF\\xED\\xA0\\x80\xED\x9F\xBF\xEE\x80\x80\""},
    });
}

}  // namespace
}  // namespace PayloadTests
