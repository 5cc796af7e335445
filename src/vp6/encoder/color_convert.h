// Colour conversion of packed RGB and packed YUV 4:2:2 pictures into planar YUV 4:2:0 (YV12).
//
// Contract: the converters are process-wide routine slots. They hold DefaultFunction until
// InitCCLib binds them, once, at codec library load (before any thread converts); DeInitCCLib
// leaves them bound. A conversion works on caller-owned planes only and may then run on any
// thread; nothing blocks. Every converter takes (source, width, height, luma plane, U plane,
// V plane, source stride in bytes, luma stride); the chroma stride is half the luma stride and
// strides may be negative (bottom-up pictures). Width and height must be even: an odd size is
// reported on the standard error stream and converts nothing, so no plane is read or written
// past its rows and columns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using CCConvertFunc = void (*)(const unsigned char* source, int width, int height, unsigned char* y,
                               unsigned char* u, unsigned char* v, int source_stride, int luma_stride);

// Fixed-point coefficient tables: value(x) = c * x + offset, the sum of three shifted right by 15.
extern const std::array<int32_t, 256> YRMult;
extern const std::array<int32_t, 256> YGMult;
extern const std::array<int32_t, 256> YBMult;
extern const std::array<int32_t, 256> URMult;
extern const std::array<int32_t, 256> UGMult;
extern const std::array<int32_t, 256> UBVRMult;
extern const std::array<int32_t, 256> VGMult;
extern const std::array<int32_t, 256> VBMult;

// The routine slots (frame-wise entry points used inside the codec).
extern CCConvertFunc RGB32toYV12;
extern CCConvertFunc RGB24toYV12;
extern CCConvertFunc UYVYtoYV12;
extern CCConvertFunc YUY2toYV12;
extern CCConvertFunc YVYUtoYV12;
// Planes are Y, Cg, Co.
extern CCConvertFunc RGB24toYCgCo;

void InitCCLib();
void DeInitCCLib();
// Binds the slots for a routine level (BrixRoutineLevel); InitCCLib passes the detected one.
void CC_BindForLevel(int level);

// Placeholder held by every slot before InitCCLib: reports the misuse and converts nothing.
void DefaultFunction(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                     unsigned char* v, int source_stride, int luma_stride);

// Portable members. 24-bit pixels are blue, green, red; 32-bit pixels blue, green, red, alpha.
void CC_RGB32toYV12_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                      unsigned char* v, int source_stride, int luma_stride);
void CC_RGB24toYV12_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                      unsigned char* v, int source_stride, int luma_stride);
void CC_UYVYtoYV12_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                     unsigned char* v, int source_stride, int luma_stride);
void CC_YUY2toYV12_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                     unsigned char* v, int source_stride, int luma_stride);
void CC_YVYUtoYV12_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                     unsigned char* v, int source_stride, int luma_stride);
void CC_RGB24toYCgCo_C(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* cg,
                       unsigned char* co, int source_stride, int luma_stride);

// The rows one step of a converter reads and writes: source rows `row` and `row` + 1, the luma
// rows they give, and the chroma row of the pair. Shared by the portable and SIMD members.
struct CCRowPair {
  const unsigned char* source[2];
  unsigned char* luma[2];
  unsigned char* u;
  unsigned char* v;
};
inline CCRowPair CC_RowPair(const unsigned char* source, unsigned char* y, unsigned char* u, unsigned char* v,
                            int source_stride, int luma_stride, int row) {
  const unsigned char* s = source + static_cast<std::ptrdiff_t>(row) * source_stride;
  unsigned char* l = y + static_cast<std::ptrdiff_t>(row) * luma_stride;
  const std::ptrdiff_t chroma = static_cast<std::ptrdiff_t>(row / 2) * (luma_stride / 2);
  return {{s, s + source_stride}, {l, l + luma_stride}, u + chroma, v + chroma};
}

// Field-wise entry points of the media filters: the even rows (height / 2 of them) are converted as
// one picture, then the odd rows, so each field's chroma comes from its own rows. Each field must
// itself have an even height.
void RGB32toYV12F(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                  unsigned char* v, int source_stride, int luma_stride);
void RGB24toYV12F(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                  unsigned char* v, int source_stride, int luma_stride);
void UYVYtoYV12F(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                 unsigned char* v, int source_stride, int luma_stride);
void YUY2toYV12F(const unsigned char* source, int width, int height, unsigned char* y, unsigned char* u,
                 unsigned char* v, int source_stride, int luma_stride);
