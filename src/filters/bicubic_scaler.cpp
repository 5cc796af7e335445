// The 4-tap cubic scaler: index and weight tables from the reduced ratio, and the row-by-row scale.
#include "filters/bicubic_scaler.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "vp6/common/brix_mem.h"

namespace {

// No constructor runs on this storage, so the caller must test the result for null and fill it
// before reading.
template <class T>
T* alloc(std::size_t count) {
    return static_cast<T*>(brix_memalign(32, count * sizeof(T)));
}

unsigned char clamp8(std::int32_t v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

// Weights of one direction: P entries, the phase of entry t being the fraction of t * E / P.
void fill_weights(std::int16_t* table, int period, int step) {
    // The reciprocal of period in units of 1/2^32, rounded down. A period of 1 gives exactly 2^32,
    // which does not fit 32 bits, hence the cap on the next line.
    const double inverse = 1.0 / double(float(period)) * 4294967296.0;
    const std::uint32_t inv = inverse >= 4294967296.0 ? 0xFFFFFFFFu : std::uint32_t(inverse);
    std::uint64_t m = 0;
    for (int t = 0; t < period; ++t) {
        // Whole parts that one subtraction leaves in m / period, as when step is several periods,
        // are dropped by the cut to 32 bits below. With period 3 and step 2, m runs 0, 2, 1 and x
        // is 0, 0xAAAA, 0x5555.
        if (m > std::uint64_t(period)) m -= std::uint64_t(period);
        const std::uint32_t x = std::uint32_t(m * inv) >> 16;
        pp_bicubic_weights(x, table + 4 * t);
        m += std::uint64_t(step);
    }
}

}  // namespace

extern "C" {

void pp_bicubic_weights(std::uint32_t x, std::int16_t w[4]) {
    // x must stay below 65536: then every product here fits 32 unsigned bits. a is 0.6 x and b is
    // 0.6 x squared, both in units of 1/65536.
    const std::uint32_t a = (x * 0x999Au) >> 16;
    const std::uint32_t b = (a * x) >> 16;
    const std::uint32_t d = (((x * 0x4CCDu) >> 16) * x) >> 16;
    const std::uint32_t e = (((((x * 0x2CCDu) >> 16) * x) >> 16) * x) >> 16;
    const std::uint32_t f = (((x * 0x399Au) >> 16) * x) >> 16;
    const std::uint32_t g = (x * b) >> 16;
    // The differences below can be negative; left unsigned, their right shifts would give huge
    // positive values.
    const auto s = [](std::uint32_t v) { return std::int32_t(v); };
    // Phase 0 gives 0, 4096, 0, 0, the source sample itself. Phase 0x8000, halfway, gives -308,
    // 2355, 2355, -307.
    w[0] = std::int16_t((s(b) - s(a >> 1) - s((b * x) >> 17)) >> 3);
    w[1] = std::int16_t((s(e) - s(d) + 8192) >> 1);
    w[2] = std::int16_t((s(f) + s(a >> 3) - s(e)) >> 1);
    w[3] = std::int16_t(-((s(b) - s(g)) >> 4));
}

void* pp_bicubic_scaler_init_c(int in_w, int in_h, int out_w, int out_h, int pixel_step) {
    auto* inst = alloc<ppbcs_inst>(1);
    if (!inst) return nullptr;
    *inst = ppbcs_inst{};
    inst->in_w = in_w;
    inst->in_h = in_h;
    inst->out_w = out_w;
    inst->out_h = out_h;
    inst->pixel_step = pixel_step;
    // Phases repeat after the reduced output size, so the weight tables need only that many
    // entries: 720 to 1280 has the divisor 80, so period 16 and step 9.
    const int gw = std::gcd(out_w, in_w), gh = std::gcd(out_h, in_h);
    inst->period_h = out_w / gw;
    inst->step_h = in_w / gw;
    inst->period_v = out_h / gh;
    inst->step_v = in_h / gh;
    inst->columns = alloc<std::int32_t>(std::size_t(out_w));
    inst->rows = alloc<std::int32_t>(std::size_t(out_h));
    inst->weights_h = alloc<std::int16_t>(4 * std::size_t(inst->period_h));
    inst->weights_v = alloc<std::int16_t>(4 * std::size_t(inst->period_v));
    inst->work = alloc<std::int32_t>(std::size_t(std::max(in_w, in_h)) * std::size_t(pixel_step));
    // The instance was cleared before its first member was set, so destroy finds null, not
    // garbage, in each pointer whose allocation failed.
    if (!inst->columns || !inst->rows || !inst->weights_h || !inst->weights_v || !inst->work) {
        pp_bicubic_scaler_destroy_c(inst);
        return nullptr;
    }
    // The product is formed in 64 bits because j * step_h can exceed 32 bits before the division
    // brings it back below in_w.
    for (int j = 0; j < out_w; ++j)
        inst->columns[j] = std::int32_t(std::int64_t(j) * inst->step_h / inst->period_h);
    for (int i = 0; i < out_h; ++i) inst->rows[i] = std::int32_t(std::int64_t(i) * inst->step_v / inst->period_v);
    fill_weights(inst->weights_h, inst->period_h, inst->step_h);
    fill_weights(inst->weights_v, inst->period_v, inst->step_v);
    return inst;
}

int pp_bicubic_scaler_scale_c(void* instance, const unsigned char* src, unsigned char* dst, int src_stride,
                              int dst_stride) {
    const auto& s = *static_cast<const ppbcs_inst*>(instance);
    const int ps = s.pixel_step;
    const std::ptrdiff_t samples = std::ptrdiff_t(s.in_w) * ps;
    int v = 0;
    // v stays equal to i modulo period_v without a division, which keeps it in step with the
    // entries of weights_v.
    for (int i = 0; i < s.out_h; ++i, v = v + 1 == s.period_v ? 0 : v + 1) {
        const int y = s.rows[i];
        const unsigned char* plain = src + std::ptrdiff_t(y) * src_stride;
        if (pp_bicubic_scaler_filters_row(s, i, v)) {
            const std::int16_t* w = s.weights_v + 4 * v;
            const unsigned char* r0 = plain - src_stride;
            const unsigned char* r2 = plain + src_stride;
            const unsigned char* r3 = r2 + src_stride;
            // Two of the weights can be negative, so the sum may leave 0 to 255. It is clamped
            // before it is stored, and the horizontal pass starts from byte values again.
            for (std::ptrdiff_t k = 0; k < samples; ++k)
                s.work[k] = clamp8((w[0] * r0[k] + w[1] * plain[k] + w[2] * r2[k] + w[3] * r3[k]) >> 12);
        } else {
            for (std::ptrdiff_t k = 0; k < samples; ++k) s.work[k] = plain[k];
        }
        // The horizontal pass reads only the work row, so that row must be complete first. Every
        // row begins at phase index 0.
        pp_bicubic_scaler_columns(s, 0, s.out_w, 0, dst + std::ptrdiff_t(i) * dst_stride);
    }
    return 0;
}

void pp_bicubic_scaler_destroy_c(void* instance) {
    auto* inst = static_cast<ppbcs_inst*>(instance);
    if (!inst) return;
    brix_free(inst->columns);
    brix_free(inst->rows);
    brix_free(inst->weights_h);
    brix_free(inst->weights_v);
    brix_free(inst->work);
    brix_free(inst);
}

void* (*const pp_bicubic_scaler_init)(int, int, int, int, int) = pp_bicubic_scaler_init_c;
int (*pp_bicubic_scaler_scale)(void*, const unsigned char*, unsigned char*, int, int) = pp_bicubic_scaler_scale_c;
void (*const pp_bicubic_scaler_destroy)(void*) = pp_bicubic_scaler_destroy_c;

}  // extern "C"

bool pp_bicubic_scaler_filters_row(const ppbcs_inst& s, int i, int v) {
    const int y = s.rows[i];
    // Phase 0 falls exactly on a source row. The other tests keep the rows y - 1 to y + 2 inside
    // the picture: with in_h 8, only y from 1 to 5 is filtered.
    return v != 0 && y != 0 && y < s.in_h - 2;
}
