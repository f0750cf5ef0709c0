// The release texts SUPPORT_EMAIL and RUNTIME_HELP_URL: pack records those it is given as the
// bootstrapper reads them (UTF-8, language 1033), list shows them, verify checks them, and text
// the setup would not show is refused by pack and verify alike; list's version block and its
// JSON object.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "TestImages.h"
#include "commands/PayloadListing.h"
#include "commands/PayloadVerification.h"
#include "commands/PrintableText.h"
#include "commands/ReleaseTexts.h"
#include "files/MappedFile.h"
#include "files/ToolError.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;

const std::string kSupport =
    "hilfe@b\xC3\xBC"
    "cher.example";
const std::string kHelp = "https://release.example/runtime?a=1;b=\"2\"";

std::vector<std::string> Verify(const std::string& executable,
                                const std::vector<std::string>& options) {
    std::vector<std::string> command = {"verify",
                                        "--quiet",
                                        executable,
                                        PAYLOAD_TEST_MANIFEST,
                                        "--application-manifest",
                                        PAYLOAD_TEST_APPLICATION_MANIFEST};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

// The "SETTING" resources of <path>, by name: their bytes, each with its language.
std::map<std::string, std::pair<std::string, std::uint16_t>> Settings(
    const std::filesystem::path& path) {
    const MappedFile file(path);
    const PeImage image = ReadPeImage(ByteView{file.Data(), file.Size()});
    std::map<std::string, std::pair<std::string, std::uint16_t>> found;
    for (const ResourceEntry& entry : ReadResourceDirectory(image)) {
        if (entry.type == ResourceKey::String("SETTING")) {
            EXPECT_EQ(entry.codePage, 0u);
            const ByteView bytes = ResourceBytes(image, entry);
            found[KeyText(entry.name)] = {
                std::string(reinterpret_cast<const char*>(bytes.data), bytes.size), entry.language};
        }
    }
    return found;
}

TEST(ReleaseTexts, PackRecordsThemListShowsThemVerifyChecksThem) {
    TemporaryFolder folder;
    const std::string both = (folder.path / "both.exe").string();
    const std::string none = (folder.path / "none.exe").string();
    ASSERT_EQ(Tool({"pack", "--quiet", PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST, both,
                    "--support-email", kSupport, "--runtime-help-url=" + kHelp})
                  .code,
              kExitOk);
    ASSERT_EQ(Tool({"pack", "--quiet", PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST, none}).code,
              kExitOk);
    // UTF-8 without a terminator, in the payload's language; nothing for a text not given.
    const auto recorded = Settings(both);
    EXPECT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded.at("SUPPORT_EMAIL"), std::make_pair(kSupport, std::uint16_t{1033}));
    EXPECT_EQ(recorded.at("RUNTIME_HELP_URL"), std::make_pair(kHelp, std::uint16_t{1033}));
    EXPECT_EQ(Settings(none).count("SUPPORT_EMAIL") + Settings(none).count("RUNTIME_HELP_URL"), 0u);

    ToolRun run = Tool({"list", both});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_NE(run.out.find("\nsupport e-mail address: \"" + kSupport + "\"\nruntime help page: \"" +
                           kHelp +
                           "\"\nversion block: file version 0.0.0.0, product version "
                           "0.0.0.0\n  CompanyName: \"Example Company (placeholder)\"\n"),
              std::string::npos)
        << run.out;
    run = Tool({"list", none});
    EXPECT_NE(run.out.find("\nsupport e-mail address: none recorded (the setup names the one its "
                           "stub was built with)\nruntime help page: none recorded (the setup "
                           "names the one its stub was built with)\n"),
              std::string::npos)
        << run.out;

    const struct {
        std::string executable;
        std::vector<std::string> options;
        std::string differences;  // empty: none
    } cases[] = {
        {both, {}, ""},
        {none, {}, ""},
        {both, {"--support-email", kSupport, "--runtime-help-url", kHelp}, ""},
        {both,
         {"--support-email", "support@example.invalid"},
         both + ": the setting SUPPORT_EMAIL is \"" + kSupport +
             "\", expected \"support@example.invalid\"\n" + both + ": 1 difference\n"},
        {none,
         {"--runtime-help-url", kHelp},
         none + ": resource RUNTIME_HELP_URL of type \"SETTING\" is missing\n" + none +
             ": 1 difference\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.executable + " " + std::to_string(testCase.options.size()));
        run = Tool(Verify(testCase.executable, testCase.options));
        EXPECT_EQ(run.code, testCase.differences.empty() ? kExitOk : kExitDifferences);
        EXPECT_EQ(run.err, testCase.differences);
    }
}

// What the setup would not show is refused: by ReleaseTextProblem, on pack's and verify's command
// line, and as a recorded setting (list and verify say why, and that the stub's own is shown).
TEST(ReleaseTexts, TextTheSetupWouldNotShowIsRefused) {
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {"", "is empty"},
        {std::string(2049, 'a'), "is 2049 bytes long, more than the 2048 a setup shows"},
        {"help@x\n", "holds the control character U+000A at byte 7"},
        {"a\tb", "holds the control character U+0009 at byte 2"},
        {"a\x7F", "holds the control character U+007F at byte 2"},
        {"ab\xC2\x85", "holds the control character U+0085 at byte 3"},
        {"b\xFC"
         "cher@x",
         "is not UTF-8 text: the byte 0xFC at byte 2 does not begin a valid UTF-8 sequence"},
        {"a\xED\xA0\x80",
         "is not UTF-8 text: the byte 0xED at byte 2 does not begin a valid UTF-8 sequence"},
        {"ab\xE2\x82",
         "is not UTF-8 text: the byte 0xE2 at byte 3 does not begin a valid UTF-8 sequence"},
    };
    LayoutExpectations expectations;
    const Bytes manifest = ReadFile(PAYLOAD_TEST_APPLICATION_MANIFEST);
    expectations.applicationManifest = std::string(manifest.begin(), manifest.end());
    TemporaryFolder folder;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.problem);
        EXPECT_EQ(ReleaseTextProblem(testCase.text), testCase.problem);
        const std::string out = (folder.path / "out.exe").string();
        ToolRun run = Tool({"pack", PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST, out,
                            "--support-email", testCase.text});
        EXPECT_EQ(run.code, kExitUsage);
        EXPECT_NE(run.err.find("--support-email: must be printable UTF-8 text of 1 to 2048 bytes; "
                               "the text " +
                               testCase.problem),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        run = Tool(Verify(PAYLOAD_TEST_EXECUTABLE, {"--runtime-help-url", testCase.text}));
        EXPECT_EQ(run.code, kExitUsage) << run.err;

        // Recorded all the same (by another tool): verify names it, list says what the setup does.
        std::vector<TestResource> resources = StubResources();
        for (TestResource& payload : PayloadResources(
                 std::vector<Bytes>(kSetupPayloadRows.size(), Bytes{1}), DemoNames())) {
            resources.push_back(payload);
        }
        resources.push_back(InstallerExitCodeResource());
        resources.push_back({ResourceKey::String("SETTING"), ResourceKey::String("SUPPORT_EMAIL"),
                             1033, Bytes(testCase.text.begin(), testCase.text.end())});
        const Bytes bytes = BuildImage(resources);
        const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
        const std::vector<std::string> problems =
            VerifyLayout(image, ReadResourceDirectory(image), expectations);
        const std::string expected = "the setting SUPPORT_EMAIL holds \"" +
                                     PrintableText(testCase.text) +
                                     "\", which the setup cannot use: it " + testCase.problem;
        EXPECT_NE(std::find(problems.begin(), problems.end(), expected), problems.end())
            << ::testing::PrintToString(problems);
        EXPECT_EQ(DescribeReleaseTexts(RecordedSettings(image, ReadResourceDirectory(image))),
                  "support e-mail address: \"" + PrintableText(testCase.text) +
                      "\", which the setup cannot use: it " + testCase.problem +
                      " (the setup names the one its stub was built with)\n"
                      "runtime help page: none recorded (the setup names the one its stub was "
                      "built with)\n");
    }
    // A text that begins like an option is a text.
    const std::string out = (folder.path / "dash.exe").string();
    const ToolRun run = Tool({"pack", "--quiet", PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST, out,
                              "--support-email=-help@x", "--runtime-help-url", "https://x/"});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(Settings(out).at("SUPPORT_EMAIL").first, "-help@x");
}

// list shows the version block as pack wrote it and every setting, an unknown one as such; its
// JSON object holds the same, and --json stays the array of the files.
TEST(ReleaseTexts, ListShowsTheVersionBlockAndEverySetting) {
    TemporaryFolder folder;
    const std::string packed = (folder.path / "packed.exe").string();
    ASSERT_EQ(Tool({"pack", "--quiet", PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST, packed,
                    "--product-version", "3.14.159", "--company-name", "Caf\xC3\xA9 \"Q\"",
                    "--legal-copyright", "\xC2\xA9 2026", "--product-version-string", "3.14 beta",
                    "--installer-exit-code", "relay", "--support-email", kSupport,
                    "--runtime-help-url", kHelp})
                  .code,
              kExitOk);
    ToolRun run = Tool({"list", packed});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    const std::string tail =
        "installer exit code: relay (the setup exits with the installer's own exit code)\n"
        "support e-mail address: \"" +
        kSupport + "\"\nruntime help page: \"" + kHelp +
        "\"\n"
        "version block: file version 3.14.0.159, product version 3.14.0.159\n"
        "  CompanyName: \"Caf\xC3\xA9 \"Q\"\"\n"
        "  LegalCopyright: \"\xC2\xA9 2026\"\n"
        "  FileVersion: \"3.14.159\"\n"
        "  ProductVersion: \"3.14 beta\"\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);

    run = Tool({"list", packed, "--json-object"});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    const nlohmann::ordered_json listing = nlohmann::ordered_json::parse(run.out);
    const ToolRun array = Tool({"list", packed, "--json"});
    EXPECT_EQ(listing["files"], nlohmann::ordered_json::parse(array.out));
    EXPECT_TRUE(nlohmann::json::parse(array.out).is_array());
    EXPECT_EQ(listing["version"],
              nlohmann::ordered_json::parse(
                  "{\"fileVersion\": \"3.14.0.159\", \"productVersion\": \"3.14.0.159\", "
                  "\"strings\": {\"CompanyName\": \"Caf\xC3\xA9 \\\"Q\\\"\", \"LegalCopyright\": "
                  "\"\xC2\xA9 2026\", \"FileVersion\": \"3.14.159\", \"ProductVersion\": \"3.14 "
                  "beta\"}}"));
    EXPECT_EQ(listing["settings"], (nlohmann::ordered_json{{"INSTALLER_EXIT_CODE", "relay"},
                                                           {"RUNTIME_HELP_URL", kHelp},
                                                           {"SUPPORT_EMAIL", kSupport}}));
    // ASCII only, as --json.
    EXPECT_EQ(std::find_if(run.out.begin(), run.out.end(), [](char c) { return c < 0; }),
              run.out.end());

    // A setting the setup does not read, and an image without a version block.
    std::vector<TestResource> resources;
    for (TestResource& payload :
         PayloadResources(std::vector<Bytes>(kSetupPayloadRows.size(), Bytes{1}), DemoNames())) {
        resources.push_back(payload);
    }
    resources.push_back({ResourceKey::String("SETTING"), ResourceKey::String("RESTART"), 1033,
                         Bytes{'n', 'o', '\n'}});
    const std::string odd = (folder.path / "odd.exe").string();
    WriteFile(odd, BuildImage(resources));
    run = Tool({"list", odd});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_NE(run.out.find("\nsetting RESTART: \"no\\x0A\" (not one the setup reads)\n"
                           "version block: none\n"),
              std::string::npos)
        << run.out;
    run = Tool({"list", odd, "--json-object"});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_TRUE(nlohmann::json::parse(run.out)["version"].is_null());
    EXPECT_EQ(nlohmann::json::parse(run.out)["settings"]["RESTART"], "no\n");
}

}  // namespace
}  // namespace PayloadTests
