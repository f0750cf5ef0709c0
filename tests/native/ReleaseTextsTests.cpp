// The release's support address and runtime help page: the recorded setting when it is usable
// text, the build's own text otherwise.
#include <optional>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "install/RuntimeRedistributable.h"
#include "services/FatalError.h"
#include "services/ReleaseTexts.h"
#include "services/WideException.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::standIn;

using Bytes = std::vector<unsigned char>;

Bytes Utf8(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

void Record(const wchar_t* setting, const Bytes& bytes) {
    WindowsStandIn::InstallResource(L"SETTING", setting, WindowsStandIn::Resource{bytes, false, 0});
}

std::wstring SupportEmailAddress() {
    std::wstring text = L"before ";
    AppendSupportEmailAddress(text);
    return text.substr(7);
}

std::wstring RuntimeHelpPageAddress() {
    std::wstring text;
    AppendRuntimeHelpPageAddress(text);
    return text;
}

using ReleaseTextsTest = NativeTest;

// What a setting must hold to be shown; anything else shows the build's text, and nothing about
// one setting changes the other.
TEST_F(ReleaseTextsTest, RecordedTextOrTheBuildsOwn) {
    struct Case {
        const char* name;
        std::optional<Bytes> recorded;
        std::optional<std::wstring> shown;  // nothing: the build's own text
    };
    const Bytes longest(2048, 'a');
    const std::vector<Case> cases = {
        {"none recorded", std::nullopt, std::nullopt},
        {"ASCII", Utf8("help@release.example"), L"help@release.example"},
        {"UTF-8",
         Utf8("hilfe@b\xC3\xBC"
              "cher.example \xE2\x82\xAC"),
         L"hilfe@b\u00FCcher.example \u20AC"},
        {"outside the BMP, as a surrogate pair", Utf8("x\xF0\x9F\x98\x80y"),
         std::wstring{L'x', wchar_t(0xD83D), wchar_t(0xDE00), L'y'}},
        {"a no-break space is printable",
         Utf8("a\xC2\xA0"
              "b"),
         L"a\u00A0b"},
        {"the longest", longest, std::wstring(2048, L'a')},
        {"one byte too long", Bytes(2049, 'a'), std::nullopt},
        {"empty", Bytes{}, std::nullopt},
        {"with a terminator", Bytes{'a', '@', 'b', 0}, std::nullopt},
        {"a line feed", Utf8("a@b\nc"), std::nullopt},
        {"a tab", Utf8("a@b\tc"), std::nullopt},
        {"DEL", Utf8("a@b\x7F"), std::nullopt},
        {"a C1 control character (NEL)", Utf8("a@b\xC2\x85"), std::nullopt},
        {"the last C1 control character", Utf8("a@b\xC2\x9F"), std::nullopt},
        {"a stray continuation byte", Utf8("a@b\x80"), std::nullopt},
        {"Latin-1, not UTF-8",
         Utf8("b\xFC"
              "cher@x"),
         std::nullopt},
        {"an overlong slash",
         Utf8("a\xC0\xAF"
              "b"),
         std::nullopt},
        {"an overlong three-byte form", Utf8("a\xE0\x80\xAF"), std::nullopt},
        {"a surrogate", Utf8("a\xED\xA0\x80"), std::nullopt},
        {"past U+10FFFF", Utf8("a\xF4\x90\x80\x80"), std::nullopt},
        {"a sequence cut short", Utf8("ab\xE2\x82"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool support : {true, false}) {
            SetUp();
            if (c.recorded) {
                Record(support ? L"SUPPORT_EMAIL" : L"RUNTIME_HELP_URL", *c.recorded);
            }
            const std::wstring supportShown =
                c.shown && support ? *c.shown : NATIVE_TEST_SUPPORT_EMAIL;
            const std::wstring helpShown =
                c.shown && !support ? *c.shown : NATIVE_TEST_RUNTIME_HELP_URL;
            EXPECT_EQ(SupportEmailAddress(), supportShown);
            EXPECT_EQ(RuntimeHelpPageAddress(), helpShown);
        }
    }
    // A resource whose data cannot be locked.
    SetUp();
    WindowsStandIn::InstallResource(L"SETTING", L"SUPPORT_EMAIL",
                                    WindowsStandIn::Resource{{}, true, 12});
    EXPECT_EQ(SupportEmailAddress(), NATIVE_TEST_SUPPORT_EMAIL);
}

// The texts around the two addresses stay as they are.
TEST_F(ReleaseTextsTest, TheTwoReportsNameTheReleasesAddresses) {
    Record(L"SUPPORT_EMAIL", Utf8("help@release.example"));
    Record(L"RUNTIME_HELP_URL", Utf8("https://release.example/runtime?lang=de&x=%20"));
    EXPECT_EQ(
        ComposeFatalReport(L"Broken."),
        ExpectedTexts::Filled(ExpectedTexts::kFatalReport,
                              {{L"problem", L"Broken."}, {L"support", L"help@release.example"}}));
    // No runtime at all: the probe fails.
    standIn.runtimeLoads = false;
    try {
        InstallRuntimeRedistributable(L"C:/Windows/Temp/run");
        ADD_FAILURE() << "the missing runtime was not reported";
    } catch (const WideException& failure) {
        EXPECT_EQ(
            failure.message,
            ExpectedTexts::Filled(ExpectedTexts::kRuntimeFailure,
                                  {{L"url", L"https://release.example/runtime?lang=de&x=%20"}}));
    }
}

}  // namespace
