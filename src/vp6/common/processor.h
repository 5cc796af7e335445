// Processor feature detection, the "Brix_CPUID" override, tick counter and the routine level.
//
// Every family of codec routines is a table of function pointers filled by one init function that
// takes a BrixRoutineLevel: it stores the portable members first, then overrides them with the
// members of each higher level up to the one given. Library initialisation asks
// Brix_SelectRoutineLevel() once (it reads "Brix_CPUID" again at every call) and fills every
// table before any encoder or decoder runs; a test may fill a table at any lower level to compare
// members. Detection may run on any thread; the tables are written only during initialisation.
// Nothing here blocks.
#pragma once

#include <cstdint>

enum : unsigned char {
  BRIX_CPU_MMX = 1,
  BRIX_CPU_SSE = 2,
  BRIX_CPU_SSE2 = 4,
  BRIX_CPU_SSE3 = 8,
};

// Which member of a routine slot to bind: SSE2 present gives the SSE2 member, else MMX or SSE the
// MMX member, else the portable one. Above SSE2, the wider levels need features the flags byte
// cannot name: they are taken only from detection, never while "Brix_CPUID" or the force flag
// replaces the flags, so an override selects at most the SSE2 members. A level without a written
// member falls back to the next lower one.
enum BrixRoutineLevel : int {
  BRIX_LEVEL_PORTABLE = 0,
  BRIX_LEVEL_MMX = 1,
  BRIX_LEVEL_SSE2 = 2,
  BRIX_LEVEL_SSE41 = 3,  // SSSE3 and SSE4.1
  BRIX_LEVEL_AVX2 = 4,   // AVX2, with the operating system saving its registers
};

// Features above the flags byte, as detected (no override applies to them).
enum : unsigned {
  BRIX_CPU_SSSE3 = 1,
  BRIX_CPU_SSE41 = 2,
  BRIX_CPU_AVX2 = 4,
};

extern int32_t Brix_CPUID;       // last override value read from the environment
extern int32_t Brix_forceCPUID;  // 1: Brix_CPUID replaces the detected flags without the environment

// Detection plus override; bits 4..7 of *flags keep the caller's value.
void GetProcessorSIMDFlags(unsigned char* flags);
// Writes 0/1 for each feature; answers the SSE2 flag.
int Brix_GetProcessorFlags(int* mmx, int* sse, int* sse2);
// The selection rule applied to a flags byte (at most SSE2), and to the current detection: the
// flags after any override, then the wider features when no override is in force.
BrixRoutineLevel Brix_RoutineLevelForFlags(unsigned char flags);
unsigned Brix_GetWiderFeatures();
BrixRoutineLevel Brix_RoutineLevelForWider(BrixRoutineLevel flagsLevel, unsigned wider);
BrixRoutineLevel Brix_SelectRoutineLevel();
const char* Brix_RoutineLevelName(BrixRoutineLevel level);

int BRIX_GetProcCoreCount();
// Ticks come from the monotonic clock in nanoseconds, so the tick rate is known without a
// calibration loop.
uint64_t BRIX_ReadTSC();
void VP6_readTSC(uint32_t* out);
uint64_t BRIX_GetProcessorFreq();
uint64_t VP6_GetProcessorFrequency();
uint32_t timeGetTime();

// Leaves SIMD state; bound with the routine tables.
extern void (*ClearSysState)();
void ClearMmx_ASM();
void ClearSysState_ASM();
void VP6_SelectClearSysState(BrixRoutineLevel level);
