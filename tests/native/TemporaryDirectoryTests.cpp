// Where the temporary directory comes from, and how long an environment value may be.
#include <optional>
#include <string>
#include <vector>

#include "NativeTest.h"
#include "services/TemporaryDirectory.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::standIn;

// How many calls of the log start with `prefix`.
int CallsStartingWith(const std::wstring& prefix) {
    int count = 0;
    for (const std::wstring& call : standIn.calls) {
        count += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return count;
}

using TemporaryDirectoryTest = NativeTest;

TEST_F(TemporaryDirectoryTest, SourcesInTheirOrder) {
    struct Case {
        const char* name;
        std::optional<std::wstring> tempPath;
        std::optional<DWORD> tempPathReturns;
        std::optional<std::wstring> temp;
        std::optional<std::wstring> tmp;
        std::wstring expected;
    };
    const std::wstring longest(259, L'L');
    const std::wstring tooLong(261, L'X');
    const std::vector<Case> cases = {
        {"GetTempPathW", L"C:\\Users\\T\\Temp\\", std::nullopt, L"C:\\TEMP", L"C:\\TMP",
         L"C:\\Users\\T\\Temp\\"},
        {"GetTempPathW, 260 characters", longest + L"\\", std::nullopt, L"C:\\TEMP", std::nullopt,
         longest + L"\\"},
        // An answer that does not fit the buffer is the size it would need, not a path.
        {"GetTempPathW does not fit", tooLong + L"\\", std::nullopt, L"C:\\TEMP", std::nullopt,
         L"C:\\TEMP"},
        {"GetTempPathW returns the buffer size", L"C:\\T\\", 261u, L"C:\\TEMP", std::nullopt,
         L"C:\\TEMP"},
        {"TEMP as stored", std::nullopt, std::nullopt, L"D:\\scratch", L"C:\\TMP", L"D:\\scratch"},
        {"TEMP empty", std::nullopt, std::nullopt, L"", L"C:\\TMP\\", L"C:\\TMP\\"},
        {"TEMP unset", std::nullopt, std::nullopt, std::nullopt, L"C:\\TMP", L"C:\\TMP"},
        {"TEMP too long", std::nullopt, std::nullopt, std::wstring(32767, L't'), L"C:\\TMP",
         L"C:\\TMP"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        standIn.tempPath = c.tempPath;
        standIn.tempPathReturns = c.tempPathReturns;
        if (c.temp) {
            standIn.environment[L"TEMP"] = *c.temp;
        }
        if (c.tmp) {
            standIn.environment[L"TMP"] = *c.tmp;
        }
        // The answers of 260 and 262 characters show the buffer's size.
        EXPECT_EQ(GetTemporaryDirectory(), c.expected);
        EXPECT_EQ(CallsStartingWith(L"GetTempPathW("), 1);
    }
}

TEST_F(TemporaryDirectoryTest, ReportedDirectoryReadsNoVariable) {
    standIn.environment[L"TEMP"] = L"C:\\TEMP";
    standIn.environment[L"TMP"] = L"C:\\TMP";
    EXPECT_EQ(GetTemporaryDirectory(), *standIn.tempPath);
    EXPECT_EQ(CallsStartingWith(L"GetEnvironmentVariableW("), 0);
}

TEST_F(TemporaryDirectoryTest, EnvironmentValuesUpTo32766Characters) {
    struct Case {
        const char* name;
        std::optional<std::wstring> value;
        std::optional<std::wstring> grownTo;
        std::wstring expected;
    };
    const std::wstring longest(32766, L'v');
    const std::vector<Case> cases = {
        {"plain", L"value", std::nullopt, L"value"},
        {"non-ASCII",
         L"C:\\\u041f\u043e\u043b\u044c\u0437\u043e\u0432\u0430\u0442\u0435\u043b\u044c",
         std::nullopt,
         L"C:\\\u041f\u043e\u043b\u044c\u0437\u043e\u0432\u0430\u0442\u0435\u043b\u044c"},
        {"32766 characters", longest, std::nullopt, longest},
        {"32767 characters", std::wstring(32767, L'v'), std::nullopt, L""},
        {"empty", L"", std::nullopt, L""},
        {"unset", std::nullopt, std::nullopt, L""},
        {"grew between the two reads", L"short", L"much longer now", L""},
        {"shrank between the two reads", L"longer", L"short", L"short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        if (c.value) {
            standIn.environment[L"NAME"] = *c.value;
        }
        if (c.grownTo) {
            standIn.environmentGrowsTo[L"NAME"] = *c.grownTo;
        }
        EXPECT_EQ(GetEnvironmentVariableString(L"NAME"), c.expected);
    }
    // The size is asked first, then exactly that many characters are read.
    WindowsStandIn::Reset();
    standIn.environment[L"NAME"] = longest;
    GetEnvironmentVariableString(L"NAME");
    EXPECT_EQ(standIn.calls, (std::vector<std::wstring>{L"GetEnvironmentVariableW(NAME, 0)",
                                                        L"GetEnvironmentVariableW(NAME, 32767)"}));
}

}  // namespace
