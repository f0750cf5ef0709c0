// The version block pack writes: byte for byte what windres makes of the same settings, the
// UTF-8 it accepts, and the options of pack that set it and the icons' language, as verify
// reads them back.
#include <gtest/gtest.h>

#include <sstream>

#include "TestImages.h"
#include "commands/Commands.h"
#include "files/MappedFile.h"
#include "files/ToolError.h"
#include "image/VersionResource.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(VersionResource, DefaultsAreTheBlockWindresGaveTheStub) {
    const MappedFile stub(PAYLOAD_TEST_STUB);
    const PeImage image = ReadPeImage(ByteView{stub.Data(), stub.Size()});
    const auto entries = ReadResourceDirectory(image);
    const auto found = FindResources(entries, ResourceKey::Id(kRtVersion), ResourceKey::Id(1));
    ASSERT_EQ(found.size(), 1u);
    const ByteView block = ResourceBytes(image, *found.front());
    EXPECT_EQ(Bytes(block.data, block.data + block.size), BuildVersionResource(VersionSettings{}));
}

// windres -O res of VERSIONINFO 1,2,0,10 with CompanyName "Soci€té 𝄞" (a character outside the
// BMP: a surrogate pair), an empty LegalCopyright and "1.2.10" twice, whose values end two
// bytes short of a 4-byte boundary: a node's length stops at its last byte.
TEST(VersionResource, LaidOutAsWindresLaysOutTheScript) {
    const Bytes windres = FromHex(
        "a00134000000560053005f00560045005200530049004f004e005f0049004e0046004f0000000000bd04effe"
        "00000100020001000a000000020001000a00000000000000000000000000000000000000000000000000000000"
        "000000fe000000010053007400720069006e006700460069006c00650049006e0066006f000000da0000000100"
        "30003400300039003000340042003000000036000b00010043006f006d00700061006e0079004e0061006d0065"
        "000000000053006f0063006900ac207400e900200034d81edd000000002600010001004c006500670061006c00"
        "43006f0070007900720069006700680074000000000000002e0007000100460069006c00650056006500720073"
        "0069006f006e000000000031002e0032002e00310030000000000032000700010050007200"
        "6f006400750063007400560065007200730069006f006e00000031002e0032002e003100300000000000440000"
        "000100560061007200460069006c00650049006e0066006f00000000002400040000005400720061006e007300"
        "6c006100740069006f006e00000000000904b004");
    VersionSettings settings;
    settings.major = 1;
    settings.minor = 2;
    settings.build = 10;
    settings.companyName = *Utf16FromUtf8("Soci\xE2\x82\xACt\xC3\xA9 \xF0\x9D\x84\x9E");
    settings.legalCopyright = u"";
    EXPECT_EQ(BuildVersionResource(settings), windres);
}

TEST(VersionResource, Utf8AndNumbers) {
    const struct {
        std::string text;
        std::optional<std::u16string> utf16;
    } texts[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xC3", std::nullopt},              // cut short
        {"\xC0\xA9", std::nullopt},          // overlong
        {"\xE0\x80\xA9", std::nullopt},      // overlong
        {"\xED\xA0\x80", std::nullopt},      // a surrogate
        {"\xED\xBF\xBF", std::nullopt},      // U+DFFF, the last surrogate
        {"\xEE\x80\x80", u"\uE000"},         // the first character after the surrogates
        {"\xFC\x80\x80\x80", std::nullopt},  // a lead byte of no UTF-8 sequence
        {"\xF8\x88\x80\x80", std::nullopt},
        {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
        {"\xFF", std::nullopt},
        {"a\xC3(", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& row : texts) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Utf16FromUtf8(row.text), row.utf16);
    }
    EXPECT_EQ(ParseWord("065535"), std::optional<std::uint16_t>(65535));
    EXPECT_EQ(ParseWord("65536"), std::nullopt);
    EXPECT_EQ(ParseWord("99999999999999999999"), std::nullopt);
    EXPECT_TRUE(ParseProductVersion("65535.0.1"));
    EXPECT_FALSE(ParseProductVersion("1.2"));
    EXPECT_FALSE(ParseProductVersion("1.2.3."));
}

TEST(VersionResource, PackSetsTheBlockAndTheIconLanguageVerifyReadsBack) {
    TemporaryFolder folder;
    const std::string packed = (folder.path / "packed.exe").string();
    const std::vector<std::string> settings = {
        "--product-version",        "7.8.65535",
        "--company-name",           "Soci\xC3\xA9t\xC3\xA9 \"Q\" \\ ; $x",
        "--legal-copyright",        "",
        "--file-version-string",    "7.8 (build 65535)",
        "--product-version-string", "7.8",
        "--icon-language",          "2057"};
    std::vector<std::string> pack = {"pack", "--quiet", PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST,
                                     packed};
    pack.insert(pack.end(), settings.begin(), settings.end());
    std::ostringstream out, err;
    ASSERT_EQ(RunTool(pack, out, err), kExitOk) << err.str();

    const std::vector<std::string> verify = {"verify",
                                             "--quiet",
                                             packed,
                                             PAYLOAD_TEST_MANIFEST,
                                             "--application-manifest",
                                             PAYLOAD_TEST_APPLICATION_MANIFEST};
    std::vector<std::string> same = verify;
    same.insert(same.end(), settings.begin(), settings.end());
    EXPECT_EQ(RunTool(same, out, err), kExitOk) << err.str();

    const struct {
        std::vector<std::string> options;
        std::string problem;
    } differences[] = {
        {{"--product-version", "7.8.65534"}, "the file version is not 7.8.65534"},
        {{"--company-name", "Societe"}, "the version string CompanyName is \"Soci\\u00E9t\\u00E9"},
        {{"--legal-copyright", " "}, "the version string LegalCopyright is \"\", expected \" \""},
        {{"--file-version-string", "7.8.65535"}, "the version string FileVersion is"},
        {{"--product-version-string", "7.8.65535"}, "the version string ProductVersion is"},
        {{"--icon-language", "1033"}, "has language 2057, expected 1033"},
    };
    for (const auto& row : differences) {
        SCOPED_TRACE(row.problem);
        std::vector<std::string> arguments = verify;
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        std::ostringstream differencesOut, differencesErr;
        EXPECT_EQ(RunTool(arguments, differencesOut, differencesErr), kExitDifferences);
        EXPECT_NE(differencesErr.str().find(row.problem), std::string::npos)
            << differencesErr.str();
    }
}

}  // namespace
}  // namespace PayloadTests
