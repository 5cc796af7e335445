// AVX2 member of the RGB32 blitter: writes exactly what the processor-level member bct00_MMX writes
// (every pixel of every row, the fourth byte Y' saturated to 0..255), as the SSE2 member does.
//
// Plain function, any thread, nothing blocks; needs no table. Bound by VPX_BlitterForLevel at the
// AVX2 level, so only on processors that have it.
#pragma once

#include <cstdint>

struct BlitConfig;

void bct00_avx2(uint8_t* dest, int32_t pitch, const BlitConfig* config);
