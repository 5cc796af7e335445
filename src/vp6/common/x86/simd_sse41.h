// Small SSSE3 and SSE4.1 building blocks shared by the codec's members of those levels and above:
// how two reference points are filtered, and the two kinds of bilinear pass on byte pairs.
//
// Include only in files built with -msse4.1 or wider. Header-only helpers with internal linkage
// (one translation unit's copy must never stand in for another's); no state. Any thread.
#pragma once

#include <smmintrin.h>

#include <cstdint>

#include "vp6/common/subpixel_filters.h"

namespace vp6simd {
namespace {

// How two reference points are filtered: the point nearer the frame start (the one left of it for
// a pair across the slope), the distance, and the eighths of the pass across and of the pass down
// (0: the pass does not run). The byte-pair filter needs taps that fit a signed byte, so a pass
// at a whole fraction, and points that are not neighbours, are not `usable`: the SSE2 members
// take those.
struct SubPixelPasses {
  const unsigned char* base;
  intptr_t d;
  int across, down;
  bool usable;
};

inline SubPixelPasses SubPixelPassesFor(const unsigned char* first, const unsigned char* second, int32_t refStride,
                                        int xEighths, int yEighths) {
  SubPixelPasses p{first < second ? first : second, first < second ? second - first : first - second, 0, 0, false};
  if (p.d == 1) {
    p.across = xEighths;
  } else if (p.d == refStride) {
    p.down = yEighths;
  } else if (p.d == refStride + 1 || p.d == refStride - 1) {
    p.across = xEighths;
    p.down = yEighths;
    if (p.d == refStride - 1) --p.base;
  } else {
    return p;
  }
  p.usable = (p.across != 0 || p.d == refStride) && (p.down != 0 || p.d == 1);
  return p;
}

// A pair of taps as the signed bytes pmaddubsw multiplies unsigned pixel pairs by.
inline __m128i TapPair(int t0, int t1) { return _mm_set1_epi16(static_cast<int16_t>(((t1 & 0xFF) << 8) | (t0 & 0xFF))); }

// (v + 64) >> 7 for any 16-bit v: pmulhrsw by 256 rounds exactly so.
inline __m128i Round7(__m128i v) { return _mm_mulhrs_epi16(v, _mm_set1_epi16(256)); }

// One bilinear pass over sixteen byte pairs (a, b): the byte average at 4 eighths, else
// (a t0 + b t1 + 64) >> 7, each sum at most 255 x 128, so pmaddubsw cannot saturate.
struct Average {
  __m128i operator()(__m128i a, __m128i b) const { return _mm_avg_epu8(a, b); }
};
struct BytePairs {
  __m128i taps;
  __m128i operator()(__m128i a, __m128i b) const {
    return _mm_packus_epi16(Round7(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), taps)),
                            Round7(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), taps)));
  }
};

// Calls `run` with the pass for `eighths` (1..7).
template <typename Run>
auto WithPass(int eighths, Run run) {
  if (eighths == 4) return run(Average{});
  return run(BytePairs{TapPair(BilinearFilters[eighths][0], BilinearFilters[eighths][1])});
}

// Calls `run(across, down, both)` with the passes of `p`; with one pass, it comes as `across`.
template <typename Run>
auto WithPasses(const SubPixelPasses& p, Run run) {
  if (!p.across || !p.down) return WithPass(p.across ? p.across : p.down, [&](auto pass) { return run(pass, pass, false); });
  return WithPass(p.across, [&](auto across) { return WithPass(p.down, [&](auto down) { return run(across, down, true); }); });
}

}  // namespace
}  // namespace vp6simd
