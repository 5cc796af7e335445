// SSE2 members of the colour-conversion slots; each writes exactly what its portable member writes
// (same size rule, same sums: the RGB member's multiply-adds are exact in 32 bits, the packed 4:2:2
// members keep the unrounded vertical chroma average).
//
// Plain functions, any thread, nothing blocks. Bound only by CC_BindForLevel at the SSE2 level.
#pragma once

void CC_RGB32toYV12_sse2(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                         unsigned char* v, int source_stride, int luma_stride);

void CC_UYVYtoYV12_sse2(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                        unsigned char* v, int source_stride, int luma_stride);
void CC_YUY2toYV12_sse2(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                        unsigned char* v, int source_stride, int luma_stride);
void CC_YVYUtoYV12_sse2(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                        unsigned char* v, int source_stride, int luma_stride);
