// The scaler handle: creation by type, the tag check, and dispatch to each kind's functions.
#include "filters/pp_scaler.h"

#include <cstdint>

#include "filters/bicubic_precise_scaler.h"
#include "filters/bicubic_scaler.h"
#include "vp6/common/brix_mem.h"
#include "vp6/common/processor.h"

#if defined(__x86_64__)
#include "filters/x86/bicubic_precise_scaler_avx2.h"
#include "filters/x86/bicubic_precise_scaler_sse2.h"
#include "filters/x86/bicubic_precise_scaler_sse41.h"
#include "filters/x86/bicubic_scaler_sse2.h"
#endif

namespace {

// The tests run left to right, so the tag is read only through a non-null pointer aligned for a
// 32-bit load.
bool live(const brix_ppscaler* h) {
    return h && reinterpret_cast<std::uintptr_t>(h) % 4 == 0 && h->tag == BRIX_PPS_TAG;
}

}  // namespace

extern "C" {

// A bad size, a null out or a failed handle allocation returns with *out untouched; a bad type or
// a missing instance sets it to null.
int brix_ppscaler_init(brix_ppscaler** out, int type, int in_w, int in_h, int out_w, int out_h, int pixel_step) {
    if (in_w <= 0 || in_h <= 0 || out_w <= 0 || out_h <= 0 || pixel_step <= 0) return BRIX_PPS_BAD_SIZE;
    if (!out) return BRIX_PPS_BAD_HANDLE;
    auto* h = static_cast<brix_ppscaler*>(brix_memalign(32, sizeof(brix_ppscaler)));
    if (!h) return BRIX_PPS_NO_MEMORY;
    h->tag = BRIX_PPS_TAG;
    h->type = type;
    h->scale = nullptr;
    h->instance = nullptr;
    int result = BRIX_PPS_OK;
    if (type == 1) {
        h->instance = pp_bicubic_scaler_init(in_w, in_h, out_w, out_h, pixel_step);
        h->scale = pp_bicubic_scaler_scale;
    } else if (type == 2) {
        h->instance = pp_bicubic_precise_scaler_init(in_w, in_h, out_w, out_h, pixel_step);
        h->scale = pp_bicubic_precise_scaler_scale;
    } else {
        result = BRIX_PPS_BAD_TYPE;
    }
    // Any null instance is reported as BRIX_PPS_NO_MEMORY, while an unknown type keeps its own
    // code because it fails the first test.
    if (result == BRIX_PPS_OK && !h->instance) result = BRIX_PPS_NO_MEMORY;
    if (result != BRIX_PPS_OK) {
        h->tag = 0;
        brix_free(h);
        *out = nullptr;
        return result;
    }
    *out = h;
    return BRIX_PPS_OK;
}

int brix_ppscaler_resize(brix_ppscaler* h, const unsigned char* src, unsigned char* dst, int src_stride,
                         int dst_stride) {
    if (!live(h)) return BRIX_PPS_BAD_HANDLE;
    // No switch on type is needed, since init stored the function and the instance as a matching
    // pair; its result goes back unchanged.
    return h->scale(h->instance, src, dst, src_stride, dst_stride);
}

int brix_ppscaler_destroy(brix_ppscaler** p) {
    if (!p || !live(*p)) return BRIX_PPS_BAD_HANDLE;
    brix_ppscaler* h = *p;
    // Init hands out only types 1 and 2, so the else branch means type 2.
    if (h->type == 1)
        pp_bicubic_scaler_destroy(h->instance);
    else
        pp_bicubic_precise_scaler_destroy(h->instance);
    h->tag = 0;  // a stale copy of the pointer no longer passes for a live handle
    brix_free(h);
    *p = nullptr;
    return BRIX_PPS_OK;
}

int brix_ppscaler_set_threadpool(brix_ppscaler* h, kaze::OS::ThreadPool* pool) {
    // For a type 1 or dead handle the pool is ignored, and the call still returns BRIX_PPS_OK.
    if (live(h) && h->type == 2) pp_bicubic_precise_scaler_set_threadpool(h->instance, pool);
    return BRIX_PPS_OK;
}

}  // extern "C"

// Later assignments override earlier ones, so the tests must stay in ascending order. At
// BRIX_LEVEL_SSE41 type 1 ends on its SSE2 member, while type 2 goes from C through SSE2 to
// SSE4.1.
void pp_bicubic_bind_for_level(int level) {
    pp_bicubic_scaler_scale = pp_bicubic_scaler_scale_c;
    pp_bicubic_precise_scaler_scale = pp_bicubic_precise_scaler_scale_c;
#if defined(__x86_64__)
    if (level >= BRIX_LEVEL_SSE2) {
        pp_bicubic_scaler_scale = pp_bicubic_scaler_scale_sse2;
        pp_bicubic_precise_scaler_scale = pp_bicubic_precise_scaler_scale_sse2;
    }
    if (level >= BRIX_LEVEL_SSE41) pp_bicubic_precise_scaler_scale = pp_bicubic_precise_scaler_scale_sse41;
    if (level >= BRIX_LEVEL_AVX2) pp_bicubic_precise_scaler_scale = pp_bicubic_precise_scaler_scale_avx2;
#else
    (void)level;
#endif
}

namespace {
// The comma expression runs the binding during static initialization and yields true; the order
// against other files' initializers is unspecified, so handles should be made after that phase.
const bool g_bound = (pp_bicubic_bind_for_level(Brix_SelectRoutineLevel()), true);
}  // namespace
