// The three refusals, their order, and which Windows versions the version test lets through.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "install/ProcessorFeatures.h"
#include "install/SystemRequirements.h"
#include "services/WideException.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::CallCount;
using WindowsStandIn::standIn;

const std::wstring k32Bit = ExpectedTexts::kThirtyTwoBitRefusal;
const std::wstring kOldWindows = ExpectedTexts::kWindowsVersionRefusal;
const std::wstring kNoSse41 = ExpectedTexts::kProcessorRefusal;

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
        EXPECT_EQ(standIn.versionAsked.has_value() ? 1 : 0, c.versionChecks);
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

// A Windows version: major, minor, service pack, build.
struct Version {
    DWORD major;
    DWORD minor;
    WORD servicePack;
    DWORD build;
};

constexpr unsigned kVerLess = 4;
constexpr unsigned kVerLessEqual = 5;

// Whether `condition` (VER_EQUAL ... VER_LESS_EQUAL) holds between the machine's value and the
// asked one.
bool Holds(unsigned condition, ULONGLONG machine, ULONGLONG asked) {
    switch (condition) {
        case VER_EQUAL:
            return machine == asked;
        case VER_GREATER:
            return machine > asked;
        case VER_GREATER_EQUAL:
            return machine >= asked;
        case kVerLess:
            return machine < asked;
        case kVerLessEqual:
            return machine <= asked;
        default:
            return false;
    }
}

// What VerifyVersionInfoW answers on a machine of `machine` to the question asked: a type in the
// type mask without a condition fails the call; the major version, minor version and service pack
// are compared as one ordered value, each level deciding by its own condition where the levels
// above it are equal; the build number on its own.
bool WindowsAccepts(const Version& machine, const OSVERSIONINFOEXW& asked, DWORD types,
                    ULONGLONG conditions) {
    if (asked.dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
        return false;
    }
    auto conditionOf = [conditions](DWORD type) {
        unsigned bit = 0;
        while ((type >> bit) != 1u) {
            ++bit;
        }
        return static_cast<unsigned>((conditions >> (bit * 3)) & 7u);
    };
    for (const DWORD type :
         {VER_MINORVERSION, VER_MAJORVERSION, VER_BUILDNUMBER, VER_PLATFORMID, VER_SERVICEPACKMINOR,
          VER_SERVICEPACKMAJOR, VER_SUITENAME, VER_PRODUCT_TYPE}) {
        if ((types & type) != 0 && conditionOf(type) == 0) {
            return false;
        }
    }
    if ((types & ~(VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_BUILDNUMBER)) !=
        0) {
        return false;  // asks for something no version of this table answers
    }
    if ((types & VER_BUILDNUMBER) != 0 &&
        !Holds(conditionOf(VER_BUILDNUMBER), machine.build, asked.dwBuildNumber)) {
        return false;
    }
    const std::vector<std::tuple<DWORD, ULONGLONG, ULONGLONG>> levels = {
        {VER_MAJORVERSION, machine.major, asked.dwMajorVersion},
        {VER_MINORVERSION, machine.minor, asked.dwMinorVersion},
        {VER_SERVICEPACKMAJOR, machine.servicePack, asked.wServicePackMajor}};
    std::optional<unsigned> last;
    for (const auto& [type, mine, wanted] : levels) {
        if ((types & type) == 0) {
            continue;
        }
        last = conditionOf(type);
        if (mine != wanted) {
            return Holds(*last, mine, wanted);
        }
    }
    return !last || Holds(*last, 0, 0);
}

// The version test lets Windows 8 and every later version through, and nothing older, whatever
// its service pack or build.
TEST_F(SystemRequirementsTest, VersionTestAdmitsWindows8AndNewer) {
    ASSERT_EQ(Refusal(), std::nullopt);
    ASSERT_TRUE(standIn.versionAsked.has_value());
    ASSERT_TRUE(standIn.typeMaskAsked.has_value());
    ASSERT_TRUE(standIn.conditionMaskAsked.has_value());
    struct Case {
        const char* name;
        Version version;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"Windows XP SP3", {5, 1, 3, 2600}, false},
        {"Windows Vista SP2", {6, 0, 2, 6002}, false},
        {"Windows 7", {6, 1, 0, 7600}, false},
        {"Windows 7 SP1", {6, 1, 1, 7601}, false},
        {"Windows 7 with a service pack 9", {6, 1, 9, 7601}, false},
        {"Windows 8", {6, 2, 0, 9200}, true},
        {"Windows 8.1", {6, 3, 0, 9600}, true},
        {"Windows 10", {10, 0, 0, 19045}, true},
        {"Windows 11", {10, 0, 0, 22631}, true},
        {"a later major version", {11, 0, 0, 30000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowsAccepts(c.version, *standIn.versionAsked, *standIn.typeMaskAsked,
                                 *standIn.conditionMaskAsked),
                  c.accepted);
    }
}

}  // namespace
