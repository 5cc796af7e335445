// The 4-tap cubic plane scaler (handle type 1): a cubic convolution kernel with parameter -0.6 in
// 12-bit integer weights, one weight entry per phase of the reduced size ratio, on the calling
// thread.
//
// Contract: an instance is made by pp_bicubic_scaler_init (null when memory runs out), used by one
// scale call at a time and freed by pp_bicubic_scaler_destroy; its tables are only read after
// creation. The entry points are reached through the pointers below, which always hold the
// portable members.
#pragma once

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
extern int (*const pp_bicubic_scaler_scale)(void*, const unsigned char*, unsigned char*, int, int);
extern void (*const pp_bicubic_scaler_destroy)(void*);

}  // extern "C"
