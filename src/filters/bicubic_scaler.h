// The 4-tap cubic plane scaler (handle type 1): a cubic convolution kernel with parameter -0.6 in
// 12-bit integer weights, one weight entry per phase of the reduced size ratio, on the calling
// thread.
//
// Contract: an instance is made by pp_bicubic_scaler_init (null when memory runs out), used by one
// scale call at a time and freed by pp_bicubic_scaler_destroy; its tables are only read after
// creation. The entry points are reached through the pointers below: creation and destruction
// have one member each; the scale slot is bound before main (pp_bicubic_bind_for_level) to the
// portable member or, at the SSE2 level, its SSE2 member, which writes the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct ppbcs_inst {
    int in_w, in_h, out_w, out_h, pixel_step;
    int period_h, step_h;  // Ph, Eh: output width and input width over their greatest common divisor
    int period_v, step_v;  // Pv, Ev: the same with the heights
    std::int32_t* columns;    // source column of each output column
    std::int32_t* rows;       // source row of each output row
    std::int16_t* weights_h;  // Ph entries of four weights (units of 1/4096)
    std::int16_t* weights_v;  // Pv entries of four weights
    std::int32_t* work;       // one vertically filtered row
};

extern "C" {

void* pp_bicubic_scaler_init_c(int in_w, int in_h, int out_w, int out_h, int pixel_step);
int pp_bicubic_scaler_scale_c(void* instance, const unsigned char* src, unsigned char* dst, int src_stride,
                              int dst_stride);
void pp_bicubic_scaler_destroy_c(void* instance);

// The four weights of a 16-bit phase fraction, for the samples before, at, after and two after the
// source sample.
void pp_bicubic_weights(std::uint32_t phase, std::int16_t w[4]);

extern void* (*const pp_bicubic_scaler_init)(int, int, int, int, int);
extern int (*pp_bicubic_scaler_scale)(void*, const unsigned char*, unsigned char*, int, int);
extern void (*const pp_bicubic_scaler_destroy)(void*);

}  // extern "C"

// Pieces the scale members share. Whether output row i (vertical phase index v) is filtered from
// four source rows; otherwise it is source row rows[i] itself.
bool pp_bicubic_scaler_filters_row(const ppbcs_inst& s, int i, int v);
// Output columns `from` to `to` (the first with horizontal phase index h) from the work row, every
// component, into the row; answers the phase index of column `to`.
inline int pp_bicubic_scaler_columns(const ppbcs_inst& s, int from, int to, int h, unsigned char* out_row) {
    const int ps = s.pixel_step, in_w = s.in_w, period = s.period_h;
    const std::int32_t* work = s.work;
    const std::int32_t* columns = s.columns;
    const std::int16_t* weights = s.weights_h;
    for (int j = from; j < to; ++j, h = h + 1 == period ? 0 : h + 1) {
        const int x = columns[j];
        const std::int16_t* w = weights + 4 * h;
        for (int c = 0; c < ps; ++c) {
            const std::int32_t* at = work + std::ptrdiff_t(x) * ps + c;
            std::int32_t value;
            if (x + 2 >= in_w)
                value = *at;
            else if (x == 0)
                value = work[c];
            else
                value = std::clamp((w[0] * at[-ps] + w[1] * at[0] + w[2] * at[ps] + w[3] * at[2 * ps]) >> 12, 0, 255);
            out_row[std::ptrdiff_t(j) * ps + c] = static_cast<unsigned char>(value);
        }
    }
    return h;
}
