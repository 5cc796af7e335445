// Tests of processor detection, the "Brix_CPUID" override and routine-level selection.
#include "vp6/common/processor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ProcessorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("Brix_CPUID");
    Brix_forceCPUID = 0;
  }
};

// Each row: override text, the flags it leaves in bits 0..3, and the routine level chosen.
TEST_F(ProcessorTest, OverrideReplacesLowBitsAndPicksLevel) {
  struct Case {
    const char* text;
    unsigned char flags;
    BrixRoutineLevel level;
  } cases[] = {
      {"0", 0, BRIX_LEVEL_PORTABLE},  {"1", 1, BRIX_LEVEL_MMX},  {"2", 2, BRIX_LEVEL_MMX},
      {"4", 4, BRIX_LEVEL_SSE2},      {"15", 15, BRIX_LEVEL_SSE2}, {"abc", 0, BRIX_LEVEL_PORTABLE},
      {"31", 15, BRIX_LEVEL_SSE2},    {"-1", 15, BRIX_LEVEL_SSE2},
  };
  for (const auto& c : cases) {
    setenv("Brix_CPUID", c.text, 1);
    unsigned char flags = 0xA0;
    GetProcessorSIMDFlags(&flags);
    EXPECT_EQ(flags, 0xA0 | c.flags) << c.text;
    EXPECT_EQ(Brix_SelectRoutineLevel(), c.level) << c.text;
  }
}

TEST_F(ProcessorTest, DetectionOnThisMachineAndForceFlag) {
  unsetenv("Brix_CPUID");
  int mmx, sse, sse2;
  int answer = Brix_GetProcessorFlags(&mmx, &sse, &sse2);
  EXPECT_EQ(answer, sse2);
#if defined(__x86_64__)
  EXPECT_EQ(mmx + sse + sse2, 3);  // every x86_64 processor has SSE2
  // The wider features as the compiler's own detection sees them pick the level above SSE2.
  const unsigned wider = Brix_GetWiderFeatures();
  EXPECT_EQ((wider & BRIX_CPU_SSSE3) != 0, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ((wider & BRIX_CPU_SSE41) != 0, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ((wider & BRIX_CPU_AVX2) != 0, __builtin_cpu_supports("avx2") != 0);
  const BrixRoutineLevel expected = !__builtin_cpu_supports("ssse3") || !__builtin_cpu_supports("sse4.1") ? BRIX_LEVEL_SSE2
                                    : __builtin_cpu_supports("avx2")                                      ? BRIX_LEVEL_AVX2
                                                                                                          : BRIX_LEVEL_SSE41;
  EXPECT_EQ(Brix_SelectRoutineLevel(), expected);
  // Any override, even one naming every feature of the flags byte, stops at the SSE2 members.
  setenv("Brix_CPUID", "15", 1);
  EXPECT_EQ(Brix_SelectRoutineLevel(), BRIX_LEVEL_SSE2);
  unsetenv("Brix_CPUID");
#endif
  Brix_forceCPUID = 1;
  Brix_CPUID = 0;
  setenv("Brix_CPUID", "4", 1);  // ignored while forced
  EXPECT_EQ(Brix_SelectRoutineLevel(), BRIX_LEVEL_PORTABLE);
}

// Each row: the level the flags byte gives, the wider features detected, the level chosen.
TEST_F(ProcessorTest, WiderFeaturesRaiseOnlyTheSse2Level) {
  struct Case {
    BrixRoutineLevel flags;
    unsigned wider;
    BrixRoutineLevel level;
  } cases[] = {
      {BRIX_LEVEL_PORTABLE, BRIX_CPU_SSSE3 | BRIX_CPU_SSE41 | BRIX_CPU_AVX2, BRIX_LEVEL_PORTABLE},
      {BRIX_LEVEL_MMX, BRIX_CPU_SSSE3 | BRIX_CPU_SSE41, BRIX_LEVEL_MMX},
      {BRIX_LEVEL_SSE2, 0, BRIX_LEVEL_SSE2},
      {BRIX_LEVEL_SSE2, BRIX_CPU_SSSE3, BRIX_LEVEL_SSE2},
      {BRIX_LEVEL_SSE2, BRIX_CPU_SSE41 | BRIX_CPU_AVX2, BRIX_LEVEL_SSE2},  // no SSSE3: neither wider level
      {BRIX_LEVEL_SSE2, BRIX_CPU_SSSE3 | BRIX_CPU_SSE41, BRIX_LEVEL_SSE41},
      {BRIX_LEVEL_SSE2, BRIX_CPU_SSSE3 | BRIX_CPU_SSE41 | BRIX_CPU_AVX2, BRIX_LEVEL_AVX2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Brix_RoutineLevelForWider(c.flags, c.wider), c.level) << c.flags << " " << c.wider;
}

TEST_F(ProcessorTest, ClocksAdvanceAndClearStateBinds) {
  uint64_t a = BRIX_ReadTSC();
  uint64_t b = BRIX_ReadTSC();
  EXPECT_LE(a, b);
  EXPECT_EQ(BRIX_GetProcessorFreq(), 1000000000u);
  EXPECT_GE(BRIX_GetProcCoreCount(), 1);
  VP6_SelectClearSysState(BRIX_LEVEL_PORTABLE);
  EXPECT_EQ(ClearSysState, &ClearSysState_ASM);
  VP6_SelectClearSysState(BRIX_LEVEL_SSE2);
  EXPECT_EQ(ClearSysState, &ClearMmx_ASM);
  ClearSysState();
}

}  // namespace
