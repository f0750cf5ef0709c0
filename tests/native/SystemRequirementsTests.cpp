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
using WindowsStandIn::kWindows10x64;
using WindowsStandIn::kWindows10x86;
using WindowsStandIn::kWindows7Sp1x64;
using WindowsStandIn::kWindows7Sp1x86;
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
        WindowsStandIn::Machine machine;
        BOOL wow64Call;
        bool sse41;
        std::optional<std::wstring> refusal;
        int versionChecks;
        int processorChecks;
    };
    const std::vector<Case> cases = {
        {"supported", kWindows10x64, TRUE, true, std::nullopt, 1, 1},
        {"32-bit Windows", kWindows10x86, TRUE, true, k32Bit, 0, 0},
        // A failed call leaves the flag FALSE and counts as 32-bit Windows.
        {"IsWow64Process fails", kWindows10x64, FALSE, true, k32Bit, 0, 0},
        {"32-bit Windows 7 without SSE4.1", kWindows7Sp1x86, TRUE, false, k32Bit, 0, 0},
        {"64-bit Windows 7", kWindows7Sp1x64, TRUE, true, kOldWindows, 1, 0},
        {"64-bit Windows 7 without SSE4.1", kWindows7Sp1x64, TRUE, false, kOldWindows, 1, 0},
        {"no SSE4.1", kWindows10x64, TRUE, false, kNoSse41, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsStandIn::Reset();
        standIn.machine = c.machine;
        standIn.isWow64Result = c.wow64Call;
        standIn.processorFeatureFlags = c.sse41 ? 1u << 19 : 0xFFFFFFFFu & ~(1u << 19);
        EXPECT_EQ(Refusal(), c.refusal);
        EXPECT_EQ(CallCount(L"IsWow64Process(current)"), 1);
        EXPECT_EQ(CallCount(L"VerifyVersionInfoW(0x23, 0x1801b)"), c.versionChecks);
        EXPECT_EQ(CallCount(L"ReadProcessorFeatureFlags()"), c.processorChecks);
    }
}

// The version test, asked of the machine: Windows 8 and every later one pass, whatever their
// service pack; anything before it is refused, whatever its service pack.
TEST_F(SystemRequirementsTest, Windows8AndLaterPass) {
    WindowsStandIn::Machine windows7Sp9 = WindowsStandIn::kWindows7Sp1x64;
    windows7Sp9.servicePackMajor = 9;
    WindowsStandIn::Machine windows8Sp1 = WindowsStandIn::kWindows8x64;
    windows8Sp1.servicePackMajor = 1;
    const std::vector<std::pair<WindowsStandIn::Machine, std::optional<std::wstring>>> cases = {
        {WindowsStandIn::kWindowsVistaSp2x64, kOldWindows},
        {kWindows7Sp1x64, kOldWindows},
        {windows7Sp9, kOldWindows},
        {WindowsStandIn::kWindows8x64, std::nullopt},
        {windows8Sp1, std::nullopt},
        {WindowsStandIn::kWindows81x64, std::nullopt},
        {kWindows10x64, std::nullopt},
        {WindowsStandIn::kWindows11x64, std::nullopt},
        {kWindows10x86, k32Bit},
    };
    for (const auto& [machine, refusal] : cases) {
        SCOPED_TRACE(std::to_string(machine.majorVersion) + "." +
                     std::to_string(machine.minorVersion) + " SP" +
                     std::to_string(machine.servicePackMajor) + (machine.x64 ? " x64" : " x86"));
        WindowsStandIn::Reset();
        standIn.machine = machine;
        EXPECT_EQ(Refusal(), refusal);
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
