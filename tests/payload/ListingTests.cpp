// Stored names: the layout allows printable ASCII only, so any other name makes list, verify and
// extract report a malformed image; list --json gives each name back as stored.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "TestImages.h"
#include "commands/Commands.h"
#include "commands/PayloadListing.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;

std::vector<Bytes> SmallContents() {
    std::vector<Bytes> contents;
    for (std::size_t row = 0; row < kSetupPayloadRows.size(); ++row) {
        contents.push_back(Bytes(row, 'x'));
    }
    return contents;
}

// The stub's resources and the payload under the demo names, the first library's name resource
// holding <libName> as it is.
Bytes ImageWithLibName(const Bytes& libName) {
    std::vector<TestResource> resources = StubResources();
    const char* libNameResource = kSetupPayloadRows[LibraryRowIndices().front()].nameResource;
    for (TestResource& resource : PayloadResources(SmallContents(), DemoNames())) {
        if (resource.name == ResourceKey::String(libNameResource)) {
            resource.bytes = libName;
        }
        resources.push_back(resource);
    }
    return BuildImage(resources);
}

Bytes Utf16Le(const std::u16string& text) {
    Bytes bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

TEST(StoredNames, AnyNameButPrintableAsciiMakesTheImageMalformed) {
    const struct {
        const char* label;
        Bytes name;
        const char* message;
    } cases[] = {
        {"an accented letter", Utf16Le(u"caf\u00E9.dll"), "the code unit 0x00E9 at character 4"},
        {"a lone high surrogate", Utf16Le(std::u16string(u"a") + char16_t(0xD800) + u".dll"),
         "the code unit 0xD800 at character 2"},
        {"a lone low surrogate", Utf16Le(std::u16string(1, char16_t(0xDC00)) + u".dll"),
         "the code unit 0xDC00 at character 1"},
        {"a surrogate pair", Utf16Le(u"\U0001F600.dll"), "the code unit 0xD83D at character 1"},
        {"a CJK character", Utf16Le(u"\u4E2D.dll"), "the code unit 0x4E2D at character 1"},
        {"a superscript digit", Utf16Le(u"COM\u00B9.dll"), "the code unit 0x00B9 at character 4"},
        {"DEL, one above '~'", Utf16Le(u"a\u007F.dll"), "the code unit 0x007F at character 2"},
        {"a unit sharing its low byte with 'A'", Utf16Le(u"\u0141.dll"),
         "the code unit 0x0141 at character 1"},
        {"a control character, one below the blank", Utf16Le(u"a\u001F.dll"),
         "the code unit 0x001F at character 2"},
        {"a terminating zero", Utf16Le(std::u16string(u"Core.dll") + char16_t(0)),
         "the code unit 0x0000 at character 9"},
        {"an odd size", Bytes{'C', 0, 'o', 0, 'r', 0, 'e', 0, '.', 0, 'd', 0, 'l', 0, 'l', 0, 'x'},
         "holds 17 bytes, an odd number"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TemporaryFolder folder;
        const std::string executable = (folder.path / "named.exe").string();
        WriteFile(executable, ImageWithLibName(testCase.name));
        const std::vector<std::vector<std::string>> commands = {
            {"list", executable},
            {"list", executable, "--json"},
            {"verify", executable, PAYLOAD_TEST_MANIFEST, "--quiet"},
            {"extract", executable, (folder.path / "out").string(), "--quiet"}};
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0] + (command.back() == "--json" ? " --json" : ""));
            const ToolRun run = Tool(command);
            EXPECT_EQ(run.code, kExitBadInput) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(executable + ": IDR_INSTALLER_LIB_NAME "), std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find(testCase.message), std::string::npos) << run.err;
        }
        EXPECT_FALSE(std::filesystem::exists(folder.path / "out"));
    }
}

TEST(StoredNames, PrintableAsciiFromBlankToTildeIsListedAsStored) {
    TemporaryFolder folder;
    const std::string executable = (folder.path / "named.exe").string();
    WriteFile(executable, ImageWithLibName(Utf16Le(u" a~b\\u00E9\".dll")));
    const ToolRun table = Tool({"list", executable});
    EXPECT_EQ(table.code, kExitOk) << table.err;
    EXPECT_NE(table.out.find("   a~b\\u00E9\".dll  "), std::string::npos) << table.out;
    const ToolRun json = Tool({"list", executable, "--json"});
    ASSERT_EQ(json.code, kExitOk) << json.err;
    const nlohmann::json listed = nlohmann::json::parse(json.out);
    ASSERT_EQ(listed.size(), kSetupPayloadRows.size());
    // The six characters \u00E9 come back as six characters, never as the letter they spell.
    EXPECT_EQ(listed[LibraryRowIndices().front()]["fileName"], " a~b\\u00E9\".dll");
    const std::size_t installer = InstallerRowIndex();
    const std::size_t redistributable = RedistributableRowIndex();
    EXPECT_EQ(listed[installer]["resource"], kInstallerRow);
    EXPECT_EQ(listed[redistributable]["resource"], kRedistributableRow);
    EXPECT_EQ(listed[redistributable]["size"], redistributable);
    // The installer's program comes first, of no bytes (SmallContents): the SHA-256 of nothing.
    EXPECT_EQ(listed[installer]["size"], installer);
    EXPECT_EQ(listed[installer]["sha256"],
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A payload file or its name in a second language, with other bytes: list and extract cannot
// tell which one the bootstrapper would take, and refuse the image; verify names the rule.
TEST(StoredNames, AResourceOfTheRowInTwoLanguagesMakesTheImageMalformed) {
    for (const char* type : {"FILE", "FILENAME"}) {
        SCOPED_TRACE(type);
        const std::string name =
            std::string("IDR_INSTALLER_LIB") + (std::string(type) == "FILE" ? "" : "_NAME");
        std::vector<TestResource> resources = StubResources();
        for (TestResource& resource : PayloadResources(SmallContents(), DemoNames())) {
            resources.push_back(resource);
            if (resource.name == ResourceKey::String(name)) {
                resource.language = 1031;
                resource.bytes = Utf16Le(u"Other.dll");
                resources.push_back(resource);
            }
        }
        TemporaryFolder folder;
        const std::string executable = (folder.path / "languages.exe").string();
        WriteFile(executable, BuildImage(resources));
        const std::string malformed =
            executable + ": the \"" + type + "\" resource " + name + " exists in 2 languages";
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"list", executable, "--json"},
              {"extract", executable, (folder.path / "out").string(), "--quiet"}}) {
            SCOPED_TRACE(command[0]);
            const ToolRun run = Tool(command);
            EXPECT_EQ(run.code, kExitBadInput) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(malformed), std::string::npos) << run.err;
        }
        EXPECT_FALSE(std::filesystem::exists(folder.path / "out"));
        const ToolRun verified =
            Tool({"verify", executable, PAYLOAD_TEST_MANIFEST, "--quiet", "--application-manifest",
                  PAYLOAD_TEST_APPLICATION_MANIFEST});
        EXPECT_EQ(verified.code, kExitDifferences) << verified.err;
        EXPECT_NE(verified.err.find("resource " + name + " of type \"" + type +
                                    "\" exists in the languages 1031, 1033"),
                  std::string::npos)
            << verified.err;
    }
}

TEST(ListJson, KeepsItsLayout) {
    EXPECT_EQ(FormatListingJson({{"IDR_A", "a.dll", 3, "ab"}, {"IDR_B", "b\"\\.dll", 0, "cd"}}),
              "[\n  {\"resource\": \"IDR_A\", \"fileName\": \"a.dll\", \"size\": 3, \"sha256\": "
              "\"ab\"},\n  {\"resource\": \"IDR_B\", \"fileName\": \"b\\\"\\\\.dll\", \"size\": 0, "
              "\"sha256\": \"cd\"}\n]\n");
}

}  // namespace
}  // namespace PayloadTests
