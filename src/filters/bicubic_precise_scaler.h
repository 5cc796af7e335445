// The precise cubic plane scaler (handle type 2): a cubic convolution kernel with parameter -1 that
// widens when it reduces, weights from floating point in 15-bit integers, the plane cut into
// horizontal bands (one per processor, at most 16) that run as tasks of a worker pool.
//
// Contract
// - pp_bicubic_precise_scaler_init makes the array of band instances (null when memory runs out);
//   pp_bicubic_precise_scaler_destroy frees it. The tables are made once and only read afterwards.
// - A scale call stores its parameters in the bands, schedules one task per band on the pool given
//   by pp_bicubic_precise_scaler_set_threadpool and blocks until the pool is idle; without a pool
//   the bands run one after another on the calling thread. One call at a time per instance.
// - Each output sample is rounded: the weights of every phase sum to exactly 1 << 15 and half of it
//   is added before the shift, so a flat plane stays flat through any size change.
#pragma once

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
    int pad_left, padded_w;         // pixels of edge repeated before the row; pixels in the padded row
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
extern int (*const pp_bicubic_precise_scaler_scale)(void*, const unsigned char*, unsigned char*, int, int);
extern void (*const pp_bicubic_precise_scaler_destroy)(void*);

}  // extern "C"
