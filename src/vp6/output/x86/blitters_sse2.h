// SSE2 member of the RGB32 blitter: writes exactly what the processor-level member bct00_MMX writes
// (every pixel of every row, the fourth byte Y' saturated to 0..255).
//
// Plain function, any thread, nothing blocks; reads the colour tables' numbers in its own fixed
// point, so it needs no table to be built. Bound by VPX_BlitterForLevel at the SSE2 level.
#pragma once

#include <cstdint>

struct BlitConfig;

void bct00_sse2(uint8_t* dest, int32_t pitch, const BlitConfig* config);
