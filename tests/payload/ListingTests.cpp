// list --json: every stored name comes back as stored, so that no two names print alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Commands.h"
#include "PayloadListing.h"
#include "TestImages.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;

nlohmann::json ListJson(const std::vector<std::string>& names) {
    std::vector<Bytes> contents;
    for (int row = 0; row < 8; ++row) {
        contents.push_back(Bytes(static_cast<std::size_t>(row), 'x'));
    }
    TemporaryFolder folder;
    WriteFile(folder.path / "named.exe", BuildImage(PayloadResources(contents, names)));
    std::ostringstream out, err;
    EXPECT_EQ(RunTool({"list", (folder.path / "named.exe").string(), "--json"}, out, err), kExitOk)
        << err.str();
    return nlohmann::json::parse(out.str());
}

TEST(ListJson, AnAccentedNameAndItsEscapeTextStayApart) {
    std::vector<std::string> names = DemoNames();
    names[1] = "caf\xE9.dll";     // one UTF-16 unit, U+00E9
    names[2] = "caf\\u00E9.dll";  // the six characters \u00E9
    names[3] = "a\"b\x01.dll";
    const nlohmann::json listed = ListJson(names);
    ASSERT_EQ(listed.size(), 8u);
    EXPECT_EQ(listed[1]["fileName"], "caf\xC3\xA9.dll");
    EXPECT_EQ(listed[2]["fileName"], "caf\\u00E9.dll");
    EXPECT_EQ(listed[3]["fileName"], "a\"b\x01.dll");
    EXPECT_EQ(listed[0]["resource"], "IDR_INSTALLER_EXE");
    EXPECT_EQ(listed[7]["size"], 7);
    EXPECT_EQ(listed[0]["sha256"],
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ListJson, KeepsItsLayoutAndCarriesAnyUtf16) {
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"plain.dll", "plain.dll"},
        {u"\u00E9\u4E2D.dll", "\xC3\xA9\xE4\xB8\xAD.dll"},
        {u"\U0001F600.dll", "\xF0\x9F\x98\x80.dll"},                         // a surrogate pair
        {std::u16string(u"x") + char16_t(0xD800) + u"y", "x\xEF\xBF\xBDy"},  // lone: U+FFFD
        {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
    };
    for (const auto& [stored, utf8] : cases) {
        const std::vector<ListedFile> files = {{"IDR_A", "shown", stored, 3, "ab"},
                                               {"IDR_B", "b", u"b", 0, "cd"}};
        const std::string text = FormatListingJson(files);
        const nlohmann::json parsed = nlohmann::json::parse(text);
        EXPECT_EQ(parsed[0]["fileName"], utf8);
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char character) {
            return static_cast<unsigned char>(character) < 0x80;
        })) << text;
    }
    EXPECT_EQ(FormatListingJson({{"IDR_A", "a.dll", u"a.dll", 3, "ab"}}),
              "[\n  {\"resource\": \"IDR_A\", \"fileName\": \"a.dll\", \"size\": 3, \"sha256\": "
              "\"ab\"}\n]\n");
}

}  // namespace
}  // namespace PayloadTests
