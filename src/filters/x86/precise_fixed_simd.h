// The precise scaler's exact 2:1 and 4:1 reductions in 16-bit lanes, written once over a lane width:
// the vertical pass of both and the horizontal pass of 2:1 (the 4:1 one wants byte multiply-adds,
// which its members write themselves). The sums of pp_bicubic_precise_fixed2 / fixed4 are kept
// unsigned by an offset taken off after the shift, so no lane ever wraps: 2:1 adds 512 (at most
// 5,118), 4:1 splits its sum in two halves of at most 45,517 and 40,330 and takes their rounded
// average, then adds back what the offsets and the halving moved.
//
// `Words` describes the lanes (a file per instruction set provides one):
//   U                      unsigned 16-bit vector (GCC vector extension) of kLanes lanes;
//   load(p)                kLanes bytes at p, widened;
//   load_pairs(p)          2 x kLanes bytes at p, as kLanes little-endian words;
//   store(p, v)            kLanes lanes, read as signed, saturated to bytes at p;
//   avg(a, b)              (a + b + 1) >> 1 per lane, without wrapping.
// Header-only with internal linkage: each file's copy is built for its own instruction set.
#pragma once

#include <cstddef>

#include "filters/bicubic_precise_scaler.h"

namespace ppsimd {

// The 4:1 weights in 1/256 of a sample over the sixteen bytes from seven samples before a column's
// centre: small enough for byte multiply-adds, whose pair sums (at most 255 x 121) fit 16 bits.
inline constexpr signed char kFixed4Bytes[16] = {-3, -8, -9, 0, 19, 40, 57, 64, 57, 40, 19, 0, -9, -8, -3, 0};

namespace {

template <class Words>
inline typename Words::U fixed2(typename Words::U c, typename Words::U near, typename Words::U far) {
    using U = typename Words::U;
    const U sum = (c << 3) + near * 5 + (512 + 8) - far;
    return (sum >> 4) - 32;
}

// `v`: the centre sample, then the sums of the sample pairs at 1, 2, 3, 5, 6 and 7 from it.
template <class Words>
inline typename Words::U fixed4(typename Words::U c, const typename Words::U* v) {
    using U = typename Words::U;
    const U first = (c << 6) + v[0] * 57 + 127;
    const U second = v[1] * 40 + v[2] * 19 + 10240 - (v[3] * 9 + (v[4] << 3) + v[5] * 3);
    return (Words::avg(first, second) >> 7) - 40;
}

// Output row `row` of a fixed vertical reduction, kLanes samples per step, the rest one at a time.
template <class Words>
void vertical_fixed(const ppbcps_inst& s, int row, unsigned char* line) {
    using U = typename Words::U;
    const unsigned char* rows[13];
    pp_bicubic_precise_fixed_rows(s, row, rows);
    const std::ptrdiff_t samples = std::ptrdiff_t(s.in_w) * s.pixel_step;
    std::ptrdiff_t x = 0;
    if (s.fixed_v == 2) {
        for (; x + Words::kLanes <= samples; x += Words::kLanes) {
            const U near = Words::load(rows[1] + x) + Words::load(rows[2] + x);
            const U far = Words::load(rows[3] + x) + Words::load(rows[4] + x);
            Words::store(line + x, fixed2<Words>(Words::load(rows[0] + x), near, far));
        }
    } else {
        for (; x + Words::kLanes <= samples; x += Words::kLanes) {
            U pairs[6];
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) pairs[k] = Words::load(rows[2 * k + 1] + x) + Words::load(rows[2 * k + 2] + x);
            Words::store(line + x, fixed4<Words>(Words::load(rows[0] + x), pairs));
        }
    }
    pp_bicubic_precise_fixed_vertical_c(rows, s.fixed_v, x, samples, line);
}

// A fixed 2:1 horizontal reduction (one component per pixel), kLanes columns per step, the rest one
// at a time: column c is centred on sample 2c, whose words at 2c hold it and sample 2c + 1 above
// it. Reads from three samples before the row (the padding) to the last one a column weighs.
template <class Words>
void horizontal_fixed2(const ppbcps_inst& s, const unsigned char* padded, unsigned char* out) {
    using U = typename Words::U;
    const unsigned char* line = padded + s.pad_left;
    int c = 0;
    for (; c + Words::kLanes <= s.out_w; c += Words::kLanes) {
        const unsigned char* at = line + 2 * std::ptrdiff_t(c);
        const U here = Words::load_pairs(at);
        const U near = (Words::load_pairs(at - 1) & 0xFF) + (here >> 8);
        const U far = (Words::load_pairs(at - 3) & 0xFF) + (Words::load_pairs(at + 2) >> 8);
        Words::store(out + c, fixed2<Words>(here & 0xFF, near, far));
    }
    pp_bicubic_precise_fixed_horizontal_c(s, padded, c, s.out_w, out);
}

}  // namespace
}  // namespace ppsimd
