// AVX2 member of the RGB32 to YV12 slot: writes exactly what the portable member writes (same size
// rule, same sums; every multiply-add is exact in 32 bits, as the portable member's table sums are).
//
// A plain function, any thread, nothing blocks. Bound only by CC_BindForLevel at the AVX2 level, so
// only on processors that have it.
#pragma once

void CC_RGB32toYV12_avx2(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                         unsigned char* v, int source_stride, int luma_stride);
