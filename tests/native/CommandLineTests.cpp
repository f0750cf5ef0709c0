// The forwarded parameter text: its exact form, and that both Windows command-line parsers give
// back exactly the original argument vector.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "startup/CommandLine.h"

namespace {

using MinimalDependency::Bootstrap::AppendForwardedArgument;
using MinimalDependency::Bootstrap::IsSilentModeSwitch;
using Arguments = std::vector<std::wstring>;

std::wstring Forward(const Arguments& arguments) {
    std::wstring text;
    for (const std::wstring& argument : arguments) {
        AppendForwardedArgument(text, argument);
    }
    return text;
}

// The two documented parsers of the text behind the program name. They differ only in a pair of
// double quotes inside a quoted part: CommandLineToArgvW gives one quote and ends the quoted
// part, the C runtime gives one quote and stays inside it.
enum class Parser { CommandLineToArgvW, CRuntime };

Arguments Parse(const std::wstring& text, Parser parser) {
    Arguments arguments;
    std::wstring current;
    bool inArgument = false;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const wchar_t character = text[i];
        if (!quoted && (character == L' ' || character == L'\t')) {
            if (inArgument) {
                arguments.push_back(current);
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        if (character == L'\\') {
            std::size_t count = 0;
            while (i < text.size() && text[i] == L'\\') {
                ++count;
                ++i;
            }
            if (i < text.size() && text[i] == L'"') {
                // 2n backslashes: n of them, and the quote is a quote mark; 2n+1: n and a
                // literal quote.
                current.append(count / 2, L'\\');
                if (count % 2 == 1) {
                    current += L'"';
                    ++i;
                }
            } else {
                current.append(count, L'\\');
            }
            continue;
        }
        if (character == L'"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
                current += L'"';
                i += 2;
                quoted = parser == Parser::CRuntime;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += character;
        ++i;
    }
    if (inArgument) {
        arguments.push_back(current);
    }
    return arguments;
}

// The reference parsers themselves, on the examples of Microsoft's documentation.
TEST(ReferenceParsers, FollowTheDocumentedExamples) {
    struct Case {
        std::wstring text;
        Arguments shell;
        Arguments runtime;
    };
    const std::vector<Case> cases = {
        {LR"("a b c" d e)", {L"a b c", L"d", L"e"}, {L"a b c", L"d", L"e"}},
        {LR"("ab\"c" "\\" d)", {L"ab\"c", L"\\", L"d"}, {L"ab\"c", L"\\", L"d"}},
        {LR"(a\\\b d"e f"g h)", {L"a\\\\\\b", L"de fg", L"h"}, {L"a\\\\\\b", L"de fg", L"h"}},
        {LR"(a\\\"b c d)", {L"a\\\"b", L"c", L"d"}, {L"a\\\"b", L"c", L"d"}},
        {LR"(a\\\\"b c" d e)", {L"a\\\\b c", L"d", L"e"}, {L"a\\\\b c", L"d", L"e"}},
        {LR"(a"b"" c d)", {L"ab\"", L"c", L"d"}, {L"ab\" c d"}},
        {L"\"\" \t x", {L"", L"x"}, {L"", L"x"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.text, Parser::CommandLineToArgvW), c.shell) << c.text;
        EXPECT_EQ(Parse(c.text, Parser::CRuntime), c.runtime) << c.text;
    }
}

TEST(ForwardedArguments, HaveTheirExactForm) {
    struct Case {
        std::wstring argument;
        std::wstring forwarded;
    };
    const std::vector<Case> cases = {
        {L"plain", L"\"plain\" "},
        {L"", L"\"\" "},
        {L"with blank", L"\"with blank\" "},
        {L"tab\there", L"\"tab\there\" "},
        {L"--acceptEulaAndAutoInstall", L"\"--acceptEulaAndAutoInstall\" "},
        {L"C:\\a\\\\b", L"\"C:\\a\\\\b\" "},  // backslashes before no quote stay as they are
        {L"\u00dcn\u00efc\u00f6d\u00e9 \u4e2d\u6587",
         L"\"\u00dcn\u00efc\u00f6d\u00e9 \u4e2d\u6587\" "},
        {L"C:\\dir\\", L"\"C:\\dir\\\\\" "},      // the trailing backslash is doubled
        {L"\\\\", L"\"\\\\\\\\\" "},              // two trailing backslashes become four
        {L"say \"hi\"", L"\"say \\\"hi\\\"\" "},  // inner quotes are escaped
        {L"\"", L"\"\\\"\" "},
        {L"a\\\"b", L"\"a\\\\\\\"b\" "},  // a backslash before a quote is doubled
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Forward({c.argument}), c.forwarded) << c.argument;
    }
    EXPECT_EQ(Forward({L"a", L"b"}), L"\"a\" \"b\" ");
    EXPECT_EQ(Forward({}), L"");
}

TEST(ForwardedArguments, AppendToWhatIsThere) {
    std::wstring text = L"\"first\" ";
    AppendForwardedArgument(text, L"second");
    EXPECT_EQ(text, L"\"first\" \"second\" ");
}

// An argument that ends in a backslash must not swallow the next one, and one with a quote
// must neither split nor inject arguments.
TEST(ForwardedArguments, SurviveBothParsersForTrickyVectors) {
    const std::vector<Arguments> vectors = {
        {L"C:\\target dir\\", L"--acceptEulaAndAutoInstall"},
        {L"a\" \"--acceptEulaAndAutoInstall", L"b"},
        {L"", L"", L""},
        {L"\\", L"\\\\\"", L"\"\\"},
        {L"\"\"", L"x\"\"y"},
        {L" leading", L"trailing ", L"\t"},
        {L"\\\\server\\share\\", L"\\\\\\\"\\"},
    };
    for (const Arguments& arguments : vectors) {
        const std::wstring text = Forward(arguments);
        EXPECT_EQ(Parse(text, Parser::CommandLineToArgvW), arguments) << text;
        EXPECT_EQ(Parse(text, Parser::CRuntime), arguments) << text;
    }
}

TEST(ForwardedArguments, SurviveBothParsersForGeneratedVectors) {
    const std::vector<std::wstring> pieces = {L"a",          L"Z9",
                                              L" ",          L"\t",
                                              L"\"",         L"\\",
                                              L"\\\\",       L"\\\\\\",
                                              L"\u00e9",     L"\u4e2d",
                                              L"\U0001F600", L"=",
                                              L"/",          L"--acceptEulaAndAutoInstall"};
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> argumentCount(0, 6);
    std::uniform_int_distribution<int> pieceCount(0, 7);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    for (int round = 0; round < 5000; ++round) {
        Arguments arguments(static_cast<std::size_t>(argumentCount(random)));
        for (std::wstring& argument : arguments) {
            for (int n = pieceCount(random); n > 0; --n) {
                argument += pieces[piece(random)];
            }
        }
        const std::wstring text = Forward(arguments);
        ASSERT_EQ(Parse(text, Parser::CommandLineToArgvW), arguments) << text;
        ASSERT_EQ(Parse(text, Parser::CRuntime), arguments) << text;
    }
}

TEST(SilentModeSwitch, MatchesOnlyTheExactText) {
    struct Case {
        std::wstring argument;
        bool isSwitch;
    };
    const std::vector<Case> cases = {
        {L"--acceptEulaAndAutoInstall", true},
        {L"--accepteulaandautoinstall", false},
        {L"--ACCEPTEULAANDAUTOINSTALL", false},
        {L"-acceptEulaAndAutoInstall", false},
        {L"/acceptEulaAndAutoInstall", false},
        {L"--acceptEulaAndAutoInstall=1", false},
        {L"--acceptEulaAndAutoInstal", false},
        {L"--acceptEulaAndAutoInstall ", false},
        {L" --acceptEulaAndAutoInstall", false},
        {L"\"--acceptEulaAndAutoInstall\"", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSilentModeSwitch(c.argument), c.isSwitch) << c.argument;
    }
}

}  // namespace
