// The three refusals, their order, and what the version test asks for.
#include <optional>
#include <string>
#include <vector>

#include "NativeTest.h"
#include "install/ProcessorFeatures.h"
#include "install/SystemRequirements.h"
#include "services/WideException.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::CallCount;
using WindowsStandIn::standIn;

const std::wstring k32Bit =
    L"Attempting to install Tesqar Lumivane on 32-bit operating system. Only 64-bit systems are "
    L"supported.";
const std::wstring kOldWindows =
    L"Attempting to install Tesqar Lumivane on unsupported Windows version. Only Windows 8 and "
    L"newer are supported.";
const std::wstring kNoSse41 =
    L"Attempting to install Tesqar Lumivane on unsupported CPU. CPU supporting at least SSE4.1 is "
    L"required.";

std::optional<std::wstring> Refusal() {
    try {
        CheckSystemRequirements();
        return std::nullopt;
    } catch (const WideException& e) {
        return e.message;
    }
}

using SystemRequirementsTest = NativeTest;

TEST_F(SystemRequirementsTest, FirstFailingTestIsTheOneReported) {
    struct Case {
        const char* name;
        BOOL wow64Call;
        BOOL wow64;
        BOOL windows8;
        bool sse41;
        std::optional<std::wstring> refusal;
        int versionChecks;
        int processorChecks;
    };
    const std::vector<Case> cases = {
        {"supported", TRUE, TRUE, TRUE, true, std::nullopt, 1, 1},
        {"32-bit Windows", TRUE, FALSE, TRUE, true, k32Bit, 0, 0},
        // A failed call leaves the flag FALSE and counts as 32-bit Windows.
        {"IsWow64Process fails", FALSE, TRUE, TRUE, true, k32Bit, 0, 0},
        {"32-bit Windows 7 without SSE4.1", TRUE, FALSE, FALSE, false, k32Bit, 0, 0},
        {"64-bit Windows 7", TRUE, TRUE, FALSE, true, kOldWindows, 1, 0},
        {"64-bit Windows 7 without SSE4.1", TRUE, TRUE, FALSE, false, kOldWindows, 1, 0},
        {"no SSE4.1", TRUE, TRUE, TRUE, false, kNoSse41, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        standIn.isWow64Result = c.wow64Call;
        standIn.isWow64Flag = c.wow64;
        standIn.versionVerified = c.windows8;
        standIn.processorFeatureFlags = c.sse41 ? 1u << 19 : 0xFFFFFFFFu & ~(1u << 19);
        EXPECT_EQ(Refusal(), c.refusal);
        EXPECT_EQ(CallCount(L"IsWow64Process(current)"), 1);
        EXPECT_EQ(CallCount(L"VerifyVersionInfoW(0x23, 0x1801b)"), c.versionChecks);
        EXPECT_EQ(CallCount(L"ReadProcessorFeatureFlags()"), c.processorChecks);
    }
}

// SSE4.1 is bit 19 of ECX in CPUID leaf 1, and no other bit decides it.
TEST_F(SystemRequirementsTest, Sse41IsBit19OfEcx) {
    const std::vector<std::pair<std::uint32_t, bool>> cases = {
        {1u << 19, true},
        {0xFFFFFFFFu, true},
        {0u, false},
        {1u << 20, false},  // SSE4.2
        {1u << 18, false},
        {1u << 0, false},  // SSE3
        {1u << 9, false},  // SSSE3
        {0xFFFFFFFFu & ~(1u << 19), false},
    };
    for (const auto& [ecx, expected] : cases) {
        EXPECT_EQ(HasSse41(ecx), expected) << std::hex << ecx;
        standIn.processorFeatureFlags = ecx;
        EXPECT_EQ(Refusal(), expected ? std::nullopt : std::optional<std::wstring>(kNoSse41))
            << std::hex << ecx;
    }
}

TEST_F(SystemRequirementsTest, VersionTestAsksForWindows8WithItsMasks) {
    ASSERT_EQ(Refusal(), std::nullopt);
    // Three chained conditions, each on the previous mask, the first on 0.
    EXPECT_EQ(CallCount(L"VerSetConditionMask(0x0, 0x2, 3)"), 1);
    EXPECT_EQ(CallCount(L"VerSetConditionMask(0x18, 0x1, 3)"), 1);
    EXPECT_EQ(CallCount(L"VerSetConditionMask(0x1b, 0x20, 3)"), 1);
    EXPECT_EQ(standIn.typeMaskAsked, std::optional<DWORD>(0x23));
    EXPECT_EQ(standIn.conditionMaskAsked, std::optional<ULONGLONG>(0x1801B));
    ASSERT_TRUE(standIn.versionAsked.has_value());
    const OSVERSIONINFOEXW& asked = *standIn.versionAsked;
    EXPECT_EQ(asked.dwOSVersionInfoSize, sizeof(OSVERSIONINFOEXW));
    EXPECT_EQ(asked.dwMajorVersion, 6u);
    EXPECT_EQ(asked.dwMinorVersion, 2u);
    EXPECT_EQ(asked.dwBuildNumber, 0u);
    EXPECT_EQ(asked.dwPlatformId, 0u);
    EXPECT_EQ(asked.wServicePackMajor, 0u);
    EXPECT_EQ(asked.wServicePackMinor, 0u);
    EXPECT_EQ(asked.wSuiteMask, 0u);
    EXPECT_EQ(asked.wProductType, 0u);
    EXPECT_EQ(asked.wReserved, 0u);
    for (const WCHAR character : asked.szCSDVersion) {
        EXPECT_EQ(character, L'\0');
    }
}

}  // namespace
