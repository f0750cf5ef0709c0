// The command line: every form of it against its exit code and the start of what it prints, on
// standard output for --help and --version, on standard error for everything else.
#include <gtest/gtest.h>

#include <sstream>

#include "TestImages.h"
#include "commands/Commands.h"
#include "files/ToolError.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;

TEST(CommandLine, ExitCodesAndMessages) {
    TemporaryFolder folder;
    WriteFile(folder.path / "garbage.exe", Bytes{'M', 'Z', 1, 2});
    const std::string exe = PAYLOAD_TEST_EXECUTABLE;
    const std::string manifest = PAYLOAD_TEST_MANIFEST;
    const std::string none = (folder.path / "none.exe").string();
    const std::string garbage = (folder.path / "garbage.exe").string();
    const std::string version = PAYLOAD_TEST_PRODUCT_VERSION;
    const struct {
        std::vector<std::string> arguments;
        int code;
        bool onOutput;
        std::string start;
    } cases[] = {
        // Help and version, on standard output.
        {{"--help"}, kExitOk, true, "Lists, verifies, extracts and packs"},
        {{"-h"}, kExitOk, true, "Lists, verifies, extracts and packs"},
        {{"help"}, kExitOk, true, "Lists, verifies, extracts and packs"},
        {{"--version"}, kExitOk, true, "lumivane-payload " LUMIVANE_PAYLOAD_VERSION "\n"},
        {{"list", "--help"}, kExitOk, true, "the eight payload files"},
        {{"verify", "--help"}, kExitOk, true, "the image and resource layout"},
        {{"extract", "-h"}, kExitOk, true, "write the eight files"},
        {{"pack", "--help"}, kExitOk, true, "a bootstrapper from the payload-free stub"},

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
         "lumivane-payload: " + none + ": cannot open the file"},
        {{"list", garbage},
         kExitBadInput,
         false,
         "lumivane-payload: " + garbage + ": the offset of the PE header"},
        {{"list", PAYLOAD_TEST_STUB}, kExitBadInput, false, "lumivane-payload: "},
        {{"verify", exe, (folder.path / "none.manifest").string()},
         kExitBadInput,
         false,
         "lumivane-payload: " + (folder.path / "none.manifest").string() +
             ": cannot read the payload manifest"},
        {{"verify", exe, manifest, "--application-manifest", none},
         kExitBadInput,
         false,
         "lumivane-payload: " + none + ": cannot read the application manifest"},
        {{"pack", PAYLOAD_TEST_STUB, manifest, (folder.path / "no" / "such" / "x.exe").string()},
         kExitOutputFailed,
         false,
         "lumivane-payload: "},
    };
    for (const auto& testCase : cases) {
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
    }
}

}  // namespace
}  // namespace PayloadTests
