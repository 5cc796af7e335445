// What the SIMD members of the RGB32 blitter share: the colour tables' terms in their fixed point,
// and the part of a picture left to a narrower member past the last full step.
//
// Header-only with internal linkage (each member's file keeps its own copy, built for its own
// instruction set); constants and a plain record copy. Any thread.
#pragma once

#include <cstdint>

#include "vp6/output/blitters.h"

namespace vpxblit {
namespace {

// Each colour-table term n(k x d) as ((d << shift) x c / 65536 + 1) >> 1 in 16-bit lanes: these
// pairs give every one of the tables' 256 entries exactly (the routine checker feeds all of them).
struct Term {
    int shift;
    int16_t c;
};
inline constexpr Term kLuma{3, 19071};    // 1.164 (i - 16)
inline constexpr Term kBlue{4, 16523};    // 2.017 (i - 128)
inline constexpr Term kGreenU{1, 25684};  // 0.392 (i - 128)
inline constexpr Term kRed{3, 26149};     // 1.596 (i - 128)
inline constexpr Term kGreenV{2, 26625};  // 0.813 (i - 128)

// The columns from `done` on (an even count), as a picture of their own.
inline BlitConfig rest_of(const BlitConfig& c, int done) {
    BlitConfig rest = c;
    rest.width = c.width - done;
    rest.yBuffer += done;
    rest.uBuffer += done / 2;
    rest.vBuffer += done / 2;
    return rest;
}

}  // namespace
}  // namespace vpxblit
