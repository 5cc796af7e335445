// The precise cubic plane scaler (handle type 2): a cubic convolution kernel with parameter -1 that
// widens when it reduces, weights from floating point in 15-bit integers, the plane cut into
// horizontal bands (one per processor, at most 16, each of at least 64 output rows; one for an exact
// 2:1 or 4:1 reduction both ways) that run as tasks of a worker pool.
//
// Contract
// - pp_bicubic_precise_scaler_init makes the array of band instances (null when memory runs out);
//   pp_bicubic_precise_scaler_destroy frees it. The tables are made once and only read afterwards.
// - A scale call stores its parameters in the bands, schedules one task per band on the pool given
//   by pp_bicubic_precise_scaler_set_threadpool and blocks until the pool is idle; without a pool
//   the bands run one after another on the calling thread, and so does a single band. One call at
//   a time per instance.
// - Each output sample is rounded: the weights of every phase sum to exactly 1 << 15 and half of it
//   is added before the shift, so a flat plane stays flat through any size change.
// - The scale slot is bound before main (pp_bicubic_bind_for_level): the portable member, or the
//   SSE2, SSE4.1 or AVX2 member of the detected level, each writing the same bytes. They share the
//   tables made by init and the band driver; creation and destruction have one member each.
// - An exact 2:1 or 4:1 reduction has one set of weights, small multiples of 1/16 and 1/256 of a
//   sample; the SIMD members filter those directions with them in 16-bit lanes. Such a plane is one
//   band, as its whole cost is below a worker's wake-up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kaze::OS {
class ThreadPool;
}

// One band. Every band of an instance holds the same sizes and the same tables (owned by band 0);
// the work rows and the call parameters are each band's own.
struct ppbcps_inst {
    int in_w, in_h, out_w, out_h, pixel_step;
    int taps_h, taps_v;             // Th, Tv: 4 when enlarging, more when reducing
    double step_h, step_v;          // kernel step: output size / input size when reducing, else 1
    std::int32_t* table_h;          // 256 phases x Th weights
    std::int32_t* table_v;          // 256 phases x Tv weights
    std::int32_t* column_first;     // per output column: first tap's index in the padded row
    std::int32_t* column_weights;   // per output column: offset of its phase in table_h
    // Per output column: its phase's weights negated, so that a whole sample's 1 << 15 fits in 16
    // bits, zero-padded to taps_h16 (a multiple of 8) for multiply-adds; null should a weight not
    // fit. The work row has zeroed room past the padded row for the padding taps' reads.
    std::int16_t* weights_h16;
    int taps_h16;
    int pad_left, padded_w;         // pixels of edge repeated before the row; pixels in the padded row
    // The exact 2:1 or 4:1 reduction of a direction (else 0): every output then takes the same
    // weights (pp_bicubic_precise_fixed2 / fixed4), centred on source sample ratio x output.
    int fixed_h, fixed_v;
    unsigned char* work;            // one vertically filtered, padded row
    kaze::OS::ThreadPool* pool;
    int band, bands;
    const unsigned char* src;
    unsigned char* dst;
    int src_stride, dst_stride;
};

extern "C" {

void* pp_bicubic_precise_scaler_init_c(int in_w, int in_h, int out_w, int out_h, int pixel_step);
int pp_bicubic_precise_scaler_scale_c(void* instance, const unsigned char* src, unsigned char* dst, int src_stride,
                                      int dst_stride);
void pp_bicubic_precise_scaler_destroy_c(void* instance);

// As pp_bicubic_precise_scaler_init_c with a chosen number of bands (1 to 16).
void* pp_bicubic_precise_scaler_init_bands(int in_w, int in_h, int out_w, int out_h, int pixel_step, int bands);
void pp_bicubic_precise_scaler_set_threadpool(void* instance, kaze::OS::ThreadPool* pool);

// Taps for one direction: 4 when not reducing, else 2 x floor((floor(in x 65536 / out) + 32767) / 32768).
int pp_bicubic_precise_taps(int in, int out);

extern void* (*const pp_bicubic_precise_scaler_init)(int, int, int, int, int);
extern int (*pp_bicubic_precise_scaler_scale)(void*, const unsigned char*, unsigned char*, int, int);
extern void (*const pp_bicubic_precise_scaler_destroy)(void*);

}  // extern "C"

// What a scale member brings to the band driver: the vertical pass of one output row into the
// padded row's pixels, and the horizontal pass of the padded row into one output row.
struct ppbcps_rows {
    void (*vertical)(const ppbcps_inst& band, int row, unsigned char* line);
    void (*horizontal)(const ppbcps_inst& band, const unsigned char* padded, unsigned char* out);
};

// The band driver every scale member runs: stores the call in the bands, runs them on the pool (or
// the calling thread) and waits.
int pp_bicubic_precise_scale_bands(void* instance, const unsigned char* src, unsigned char* dst, int src_stride,
                                   int dst_stride, const ppbcps_rows& rows);
// The portable passes; SIMD members fall back on them where their own do not apply.
void pp_bicubic_precise_vertical_c(const ppbcps_inst& band, int row, unsigned char* line);
void pp_bicubic_precise_horizontal_c(const ppbcps_inst& band, const unsigned char* padded, unsigned char* out);
// Output columns [from, to) of the horizontal pass, one component per pixel, one at a time.
void pp_bicubic_precise_columns_c(const ppbcps_inst& band, const unsigned char* padded, int from, int to,
                                  unsigned char* out);
// Output row `row`'s first source row (before clamping to the plane) and its phase's weights.
const std::int32_t* pp_bicubic_precise_vertical_taps(const ppbcps_inst& band, int row, std::int64_t* first);
// The taps of output row `row` that weigh anything, for the SIMD members: their source rows
// (clamped to the plane) and their weights negated into 16 bits (a whole sample's 1 << 15 fits only
// negated), padded with a tap of weight 0 to an even count. Answers the count, or 0 when there are
// more than `most` or a weight has no 16-bit negation. Both arrays hold most + 1.
int pp_bicubic_precise_vertical_negated(const ppbcps_inst& band, int row, int most, const unsigned char** rows,
                                        std::int16_t* weights);

// The fixed reductions' source offsets around the centre sample that weigh anything, in the order
// the sums below take them, and the sums themselves on one output sample: an exact 2:1 reduction
// gives (8 c + 5 (s-1 + s+1) - (s-3 + s+3) + 8) >> 4, an exact 4:1 one (64 c + 57 (s-1 + s+1) +
// 40 (s-2 + s+2) + 19 (s-3 + s+3) - 9 (s-5 + s+5) - 8 (s-6 + s+6) - 3 (s-7 + s+7) + 128) >> 8, both
// clamped to a byte; the very results of the tables' 15-bit weights.
inline constexpr int kPreciseFixed2Offsets[5] = {0, -1, 1, -3, 3};
inline constexpr int kPreciseFixed4Offsets[13] = {0, -1, 1, -2, 2, -3, 3, -5, 5, -6, 6, -7, 7};
// The source rows of output row `row` of a fixed vertical reduction, at the offsets above, clamped
// to the plane; answers their count (5 or 13).
int pp_bicubic_precise_fixed_rows(const ppbcps_inst& band, int row, const unsigned char** rows);
// Samples [from, to) of a fixed vertical reduction's row from its source rows, one at a time.
void pp_bicubic_precise_fixed_vertical_c(const unsigned char* const* rows, int ratio, std::ptrdiff_t from,
                                         std::ptrdiff_t to, unsigned char* line);
// Output columns [from, to) of a fixed horizontal reduction (one component per pixel) from the
// padded row, one at a time.
void pp_bicubic_precise_fixed_horizontal_c(const ppbcps_inst& band, const unsigned char* padded, int from, int to,
                                           unsigned char* out);
// `s` holds the samples at the offsets above, in that order.
inline unsigned char pp_bicubic_precise_fixed2(const int* s) {
    const int sum = (8 * s[0] + 5 * (s[1] + s[2]) - (s[3] + s[4]) + 8) >> 4;
    return static_cast<unsigned char>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}
inline unsigned char pp_bicubic_precise_fixed4(const int* s) {
    const int sum = (64 * s[0] + 57 * (s[1] + s[2]) + 40 * (s[3] + s[4]) + 19 * (s[5] + s[6]) - 9 * (s[7] + s[8]) -
                     8 * (s[9] + s[10]) - 3 * (s[11] + s[12]) + 128) >>
                    8;
    return static_cast<unsigned char>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}
