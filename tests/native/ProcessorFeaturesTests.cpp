// The processor test through the real CPUID instruction, on the machine that runs the tests; the
// other native tests replace the function that reads it with the stand-in's answer.
#include <gtest/gtest.h>

#include <cpuid.h>

#include "install/ProcessorFeatures.h"

namespace {

using namespace MinimalDependency::Bootstrap;

// What the compiler's own header reads as ECX of leaf 1; EDX, and the other leaves, differ on
// any real processor.
TEST(ProcessorFeaturesTest, FlagsAreEcxOfLeafOne) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_NE(__get_cpuid(1, &eax, &ebx, &ecx, &edx), 0);
    EXPECT_EQ(ReadProcessorFeatureFlags(), ecx);
}

// The answer is the one the compiler's run-time processor detection gives.
TEST(ProcessorFeaturesTest, Sse41AsTheCompilerSeesIt) {
    __builtin_cpu_init();
    EXPECT_EQ(ProcessorSupportsSse41(), __builtin_cpu_supports("sse4.1") != 0);
}

}  // namespace
