// The release setting INSTALLER_EXIT_CODE: pack records it (ignore by default, relay when asked)
// as the bootstrapper reads it, list shows it, and verify checks it against the one expected
// (ignore unless --installer-exit-code says otherwise); packing a packed setup again replaces it.
#include <gtest/gtest.h>

#include "TestImages.h"
#include "commands/InstallerExitCode.h"
#include "files/MappedFile.h"
#include "files/ToolError.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;

// The INSTALLER_EXIT_CODE resources of <path>: their bytes, each with its language.
std::vector<std::pair<std::string, std::uint16_t>> RecordedSettings(
    const std::filesystem::path& path) {
    const MappedFile file(path);
    const PeImage image = ReadPeImage(ByteView{file.Data(), file.Size()});
    const auto entries = ReadResourceDirectory(image);
    std::vector<std::pair<std::string, std::uint16_t>> found;
    for (const ResourceEntry& entry : entries) {
        if (entry.type == ResourceKey::String("SETTING")) {
            EXPECT_EQ(KeyText(entry.name), "INSTALLER_EXIT_CODE");
            EXPECT_EQ(entry.codePage, 0u);
            const ByteView bytes = ResourceBytes(image, entry);
            found.emplace_back(std::string(reinterpret_cast<const char*>(bytes.data), bytes.size),
                               entry.language);
        }
    }
    return found;
}

TEST(InstallerExitCode, PackRecordsItListShowsItVerifyChecksIt) {
    const struct {
        std::vector<std::string> option;
        std::string word;
        std::string listed;
    } cases[] = {
        {{},
         "ignore",
         "installer exit code: ignore (the setup exits with 0 once the installer has run, "
         "whatever its exit code)\n"},
        {{"--installer-exit-code", "ignore"}, "ignore", "installer exit code: ignore ("},
        {{"--installer-exit-code", "relay"},
         "relay",
         "installer exit code: relay (the setup exits with the installer's own exit code)\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.word);
        TemporaryFolder folder;
        const std::string packed = (folder.path / "packed.exe").string();
        std::vector<std::string> pack = {"pack", "--quiet", PAYLOAD_TEST_STUB,
                                         PAYLOAD_TEST_MANIFEST, packed};
        pack.insert(pack.end(), testCase.option.begin(), testCase.option.end());
        ToolRun run = Tool(pack);
        ASSERT_EQ(run.code, kExitOk) << run.err;
        // One ASCII word without a terminator, in the payload's language.
        EXPECT_EQ(RecordedSettings(packed),
                  (std::vector<std::pair<std::string, std::uint16_t>>{{testCase.word, 1033}}));

        run = Tool({"list", packed});
        EXPECT_EQ(run.code, kExitOk) << run.err;
        const std::size_t at = run.out.find("installer exit code: ");
        ASSERT_NE(at, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(at, testCase.listed.size()), testCase.listed);
        EXPECT_EQ(run.out.back(), '\n');
        // One line, followed by the release texts.
        EXPECT_EQ(run.out.find('\n', at) + 1, run.out.find("support e-mail address: ", at));

        // verify expects ignore unless told otherwise; the other word is one difference.
        for (const std::string expected : {"", "ignore", "relay"}) {
            SCOPED_TRACE("expected " + expected);
            std::vector<std::string> verify = {"verify", packed, PAYLOAD_TEST_MANIFEST,
                                               "--application-manifest",
                                               PAYLOAD_TEST_APPLICATION_MANIFEST};
            if (!expected.empty()) {
                verify.insert(verify.end(), {"--installer-exit-code", expected});
            }
            run = Tool(verify);
            const std::string wanted = expected.empty() ? "ignore" : expected;
            if (wanted == testCase.word) {
                EXPECT_EQ(run.code, kExitOk) << run.err;
                EXPECT_NE(run.out.find(" says; installer exit code: " + wanted + "\n"),
                          std::string::npos)
                    << run.out;
            } else {
                EXPECT_EQ(run.code, kExitDifferences);
                EXPECT_EQ(run.err, packed + ": the setting INSTALLER_EXIT_CODE is \"" +
                                       testCase.word + "\", expected \"" + wanted + "\"\n" +
                                       packed + ": 1 difference\n");
            }
        }
    }
}

TEST(InstallerExitCode, APackedSetupPackedAgainCarriesTheNewSettingAlone) {
    TemporaryFolder folder;
    const std::string relaying = (folder.path / "relaying.exe").string();
    const std::string again = (folder.path / "again.exe").string();
    ASSERT_EQ(Tool({"pack", "--quiet", PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST, relaying,
                    "--installer-exit-code", "relay"})
                  .code,
              kExitOk);
    const ToolRun run = Tool({"pack", "--quiet", relaying, PAYLOAD_TEST_MANIFEST, again});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(RecordedSettings(again),
              (std::vector<std::pair<std::string, std::uint16_t>>{{"ignore", 1033}}));
    EXPECT_TRUE(ReadFile(again) == ReadFile(PackedDemoBootstrapper()));
}

// What list makes of settings that pack never writes but an image may hold: each shown as the
// setup takes it (anything but "relay" is ignore), and one in two languages refused as malformed.
TEST(InstallerExitCode, ListShowsWhatTheSetupMakesOfAnyRecordedSetting) {
    EXPECT_EQ(DescribeInstallerExitCode(std::nullopt),
              "installer exit code: none recorded (the setup exits with 0 once the installer has "
              "run)\n");
    EXPECT_EQ(DescribeInstallerExitCode(std::string("relay\n\x1B")),
              "installer exit code: \"relay\\x0A\\x1B\", a word the setup does not know (the setup "
              "exits with 0 once the installer has run)\n");

    TemporaryFolder folder;
    std::vector<TestResource> resources =
        PayloadResources(std::vector<Bytes>(kSetupPayloadRows.size(), Bytes{1}), DemoNames());
    resources.push_back(InstallerExitCodeResource("relay"));
    resources.push_back(InstallerExitCodeResource("ignore"));
    resources.back().language = 1031;
    WriteFile(folder.path / "two.exe", BuildImage(resources));
    const ToolRun run = Tool({"list", (folder.path / "two.exe").string()});
    EXPECT_EQ(run.code, kExitBadInput);
    EXPECT_EQ(run.err,
              "lumivane-payload: " + (folder.path / "two.exe").string() +
                  ": the \"SETTING\" resource INSTALLER_EXIT_CODE exists in 2 languages\n");
}

}  // namespace
}  // namespace PayloadTests
