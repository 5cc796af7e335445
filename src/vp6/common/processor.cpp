// Processor feature detection with the "Brix_CPUID" override, and the codec's clocks.
#include "vp6/common/processor.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <mmintrin.h>
#endif

// Reads the CPUID feature bits into a four-bit flags byte and a second set of wider features, then
// turns both into one routine level. GetProcessorSIMDFlags is where a forced or environment value
// replaces the detected low bits, and Brix_SelectRoutineLevel then leaves the wider set out. The
// clock functions count nanoseconds at a fixed rate of 1000000000 per second, apart from
// timeGetTime, which gives wall-clock milliseconds.
int32_t Brix_CPUID = 0;
int32_t Brix_forceCPUID = 0;
void (*ClearSysState)() = ClearSysState_ASM;

namespace {

// The tests are nested, so a flag is set only when the ones below it are: an SSE2 bit without the
// SSE bit leaves MMX alone.
unsigned char DetectFlags() {
  unsigned char flags = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) == 0) return 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if (d & (1u << 23)) {
    flags |= BRIX_CPU_MMX;
    if (d & (1u << 25)) {
      flags |= BRIX_CPU_SSE;
      if (d & (1u << 26)) {
        flags |= BRIX_CPU_SSE2;
        if (c & 1u) flags |= BRIX_CPU_SSE3;
      }
    }
  }
#endif
  return flags;
}

unsigned DetectWider() {
  unsigned wider = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) < 1 || !__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if (c & (1u << 9)) wider |= BRIX_CPU_SSSE3;
  if (c & (1u << 19)) wider |= BRIX_CPU_SSE41;
  // AVX2 registers are usable only when the system saves them (OSXSAVE, then XCR0 bits 1 and 2).
  const bool avx = (c & (1u << 27)) && (c & (1u << 28));
  // XGETBV faults unless OSXSAVE is set, so avx must be tested first. The leaf 7 query overwrites
  // a to d, so the leaf 1 bits of c have to be used before it.
  if (avx && __get_cpuid_max(0, nullptr) >= 7) {
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    __cpuid_count(7, 0, a, b, c, d);
    if ((low & 6u) == 6u && (b & (1u << 5))) wider |= BRIX_CPU_AVX2;
  }
#endif
  return wider;
}

// The variable counts by being present, whatever its text, matching the branch in
// GetProcessorSIMDFlags.
bool OverrideInForce() { return Brix_forceCPUID == 1 || std::getenv("Brix_CPUID") != nullptr; }

}  // namespace

void GetProcessorSIMDFlags(unsigned char* flags) {
  unsigned char detected = DetectFlags();
  int32_t replace;
  if (Brix_forceCPUID == 1) {
    replace = Brix_CPUID;
  } else if (const char* text = std::getenv("Brix_CPUID")) {
    // Text that is not a number gives 0, which selects the portable level; 7 sets MMX, SSE and
    // SSE2.
    Brix_CPUID = std::atoi(text);
    replace = Brix_CPUID;
  } else {
    *flags = (*flags & 0xF0) | (detected & 0x0F);
    return;
  }
  *flags = (*flags & 0xF0) | (replace & 0x0F);
}

int Brix_GetProcessorFlags(int* mmx, int* sse, int* sse2) {
  unsigned char flags = 0;
  GetProcessorSIMDFlags(&flags);
  *mmx = (flags & BRIX_CPU_MMX) ? 1 : 0;
  *sse = (flags & BRIX_CPU_SSE) ? 1 : 0;
  *sse2 = (flags & BRIX_CPU_SSE2) ? 1 : 0;
  return *sse2;
}

BrixRoutineLevel Brix_RoutineLevelForFlags(unsigned char flags) {
  if (flags & BRIX_CPU_SSE2) return BRIX_LEVEL_SSE2;
  // SSE without SSE2 still lands on the MMX level.
  if (flags & (BRIX_CPU_MMX | BRIX_CPU_SSE)) return BRIX_LEVEL_MMX;
  return BRIX_LEVEL_PORTABLE;
}

unsigned Brix_GetWiderFeatures() { return DetectWider(); }

BrixRoutineLevel Brix_RoutineLevelForWider(BrixRoutineLevel flagsLevel, unsigned wider) {
  if (flagsLevel < BRIX_LEVEL_SSE2) return flagsLevel;
  const unsigned sse41 = BRIX_CPU_SSSE3 | BRIX_CPU_SSE41;
  // Both bits are required, so AVX2 with SSSE3 but no SSE4.1 (wider = 5) stays at SSE2.
  if ((wider & sse41) != sse41) return BRIX_LEVEL_SSE2;
  return (wider & BRIX_CPU_AVX2) ? BRIX_LEVEL_AVX2 : BRIX_LEVEL_SSE41;
}

BrixRoutineLevel Brix_SelectRoutineLevel() {
  unsigned char flags = 0;
  GetProcessorSIMDFlags(&flags);
  const BrixRoutineLevel level = Brix_RoutineLevelForFlags(flags);
  return OverrideInForce() ? level : Brix_RoutineLevelForWider(level, DetectWider());
}

const char* Brix_RoutineLevelName(BrixRoutineLevel level) {
  switch (level) {
    case BRIX_LEVEL_PORTABLE: return "portable";
    case BRIX_LEVEL_MMX: return "MMX";
    case BRIX_LEVEL_SSE2: return "SSE2";
    case BRIX_LEVEL_SSE41: return "SSE4.1";
    case BRIX_LEVEL_AVX2: return "AVX2";
  }
  return "unknown";
}

int BRIX_GetProcCoreCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure, which becomes one core.
  return n > 0 ? static_cast<int>(n) : 1;
}

uint64_t BRIX_ReadTSC() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The low 32 bits wrap about every 4.29 seconds, so only shorter intervals can be measured, by
// unsigned subtraction.
void VP6_readTSC(uint32_t* out) { *out = static_cast<uint32_t>(BRIX_ReadTSC()); }

uint64_t BRIX_GetProcessorFreq() { return 1000000000ull; }

uint64_t VP6_GetProcessorFrequency() { return BRIX_GetProcessorFreq(); }

uint32_t timeGetTime() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // Wraps after about 49.7 days and jumps when the system time is set.
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + tv.tv_usec / 1000);
}

void ClearMmx_ASM() {
#if defined(__x86_64__) || defined(__i386__)
  // MMX registers alias the x87 stack; without EMMS, later x87 arithmetic can go wrong.
  _mm_empty();
#endif
}

void ClearSysState_ASM() {}

void VP6_SelectClearSysState(BrixRoutineLevel level) {
  ClearSysState = level == BRIX_LEVEL_PORTABLE ? ClearSysState_ASM : ClearMmx_ASM;
}
