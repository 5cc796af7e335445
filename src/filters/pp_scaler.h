// The plane scalers behind one handle: brix_ppscaler_init / resize / destroy / set_threadpool, with
// C linkage. A handle scales 8-bit planes (rows one caller-given stride apart, pixel_step
// interleaved components filtered apart) from one fixed size to another. Type 1 is the 4-tap cubic
// scaler of bicubic_scaler.h; type 2 the precise cubic scaler of bicubic_precise_scaler.h, whose
// bands run as tasks of a worker pool.
//
// Contract
// - The caller creates a handle with brix_ppscaler_init, scales any number of planes through it and
//   frees it with brix_ppscaler_destroy, which empties the caller's pointer. The tag tells a live
//   handle from a stale or foreign pointer (-4).
// - One scale call at a time per handle; a type 2 call blocks until its bands are done. The pool is
//   the caller's, given with brix_ppscaler_set_threadpool before the first call and kept alive
//   until the last: a call waits until the whole pool is idle, so scalers that share a pool are
//   used one call at a time. A type 2 handle without a pool runs its bands on the calling thread.
// - Results: BRIX_PPS_OK, or the negative codes below; nothing is logged.
#pragma once

#include <cstdint>

namespace kaze::OS {
class ThreadPool;
}

inline constexpr int BRIX_PPS_OK = 0;
inline constexpr int BRIX_PPS_BAD_SIZE = -1;
inline constexpr int BRIX_PPS_NO_MEMORY = -2;
inline constexpr int BRIX_PPS_BAD_TYPE = -3;
inline constexpr int BRIX_PPS_BAD_HANDLE = -4;

inline constexpr std::uint32_t BRIX_PPS_TAG = 0x535F5050;  // "PP_S" in memory order

using brix_ppscaler_scale_fn = int (*)(void* instance, const unsigned char* src, unsigned char* dst, int src_stride,
                                       int dst_stride);

struct brix_ppscaler {
    std::uint32_t tag;
    std::int32_t type;  // 1 or 2
    brix_ppscaler_scale_fn scale;
    void* instance;  // ppbcs_inst (type 1) or the array of ppbcps_inst (type 2)
};

extern "C" {

int brix_ppscaler_init(brix_ppscaler** out, int type, int in_w, int in_h, int out_w, int out_h, int pixel_step);
int brix_ppscaler_resize(brix_ppscaler* h, const unsigned char* src, unsigned char* dst, int src_stride,
                         int dst_stride);
int brix_ppscaler_destroy(brix_ppscaler** h);
int brix_ppscaler_set_threadpool(brix_ppscaler* h, kaze::OS::ThreadPool* pool);

}  // extern "C"

// Binds both kinds' scale slots for a routine level (BrixRoutineLevel): the portable members, then
// the member of each level up to the one given (SSE2; the precise kind also SSE4.1 and AVX2). Done once before main at the detected level; a handle
// keeps the member bound when it was made. Tests rebind while no scaler is in use.
void pp_bicubic_bind_for_level(int level);
