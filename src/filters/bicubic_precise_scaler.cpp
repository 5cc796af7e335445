// The precise cubic scaler: kernel tables, column lookups, and the band that filters each output row
// vertically at the input width, then horizontally.
#include "filters/bicubic_precise_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/system/system.h"
#include "base/threads/thread_pool.h"
#include "vp6/common/brix_mem.h"

namespace {

// Turns a plane of 8-bit samples into one of another size. Creation works out weight tables for
// 256 sub-pixel phases and a lookup per output column, then hands the same pointers to every band,
// while each band gets a work row of its own. A scale call stores its source and destination in
// the bands; each band then filters one output row at a time into its work row, repeats the edge
// pixels around it and filters that row across into the destination. The tables must stay
// untouched during a call, because bands may read them concurrently.
constexpr int kMaxBands = 16;
// Output rows a band needs before it is worth waking a worker for: below that the wake-up and the
// wait cost more than the rows.
constexpr int kMinBandRows = 64;
constexpr int kOne = 1 << 15;  // weight of a whole sample
// More taps than this (a reduction beyond 16,384 to 1) would need tables of more than 64 MiB.
constexpr std::int64_t kMaxTaps = 1 << 16;

// Hands back raw memory aligned to 32 bytes, the width of an AVX2 register. No constructor runs,
// so the caller has to fill it before reading, and it is released with brix_free.
template <class T>
T* alloc(std::size_t count) {
    return static_cast<T*>(brix_memalign(32, count * sizeof(T)));
}

// The kernel's negative lobes can push a result outside a byte. Halfway between the middle two of
// samples 0, 255, 255, 0 the sum is 1.25 x 255, about 319, which becomes 255.
unsigned char clamp8(std::int32_t v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

// Cubic convolution in two pieces that meet at zero: 1 at x = 0, and 0 at 1, at 2 and beyond. At
// 0.5 it gives 0.625 and at 1.5 it gives -0.125.
double kernel(double x) {
    const double u = std::fabs(x);
    if (u < 1) return ((u - 2) * u) * u + 1;
    if (u < 2) return ((5 - u) * u - 8) * u + 4;
    return 0;
}

// The kernel reaches 2 samples each way, stretched by the reduction ratio, so half the count is
// twice the ratio rounded up. For 1920 to 1280, the 16.16 ratio is 98304, (98304 + 32767) / 32768
// is 3, and the answer is 6. The count is always even, which the count / 2 arithmetic elsewhere
// relies on.
std::int64_t taps(std::int64_t in, std::int64_t out) {
    if (out >= in) return 4;
    return 2 * (((in * 65536) / out + 32767) / 32768);
}

// 256 phases of `count` weights for kernel step `s`; phase j puts the output j/256 of a pixel past
// the source sample at tap count/2 - 1. Each phase is normalised to sum to exactly kOne: rounded
// weights, with what rounding left over given to the largest one.
void fill_table(std::int32_t* table, int count, double s) {
    for (int j = 0; j < 256; ++j) {
        // Kernel position of tap 0. With 4 taps, s = 1 and j = 128 the positions are -1.5, -0.5,
        // 0.5 and 1.5, which give weights -4096, 20480, 20480 and -4096, together 32768.
        const double first = (1 - count / 2) * s + (j * (-1.0 / 256)) * s;
        double sum = 0, x = first;
        for (int k = 0; k < count; ++k, x += s) sum += kernel(x);
        std::int32_t* w = table + std::ptrdiff_t(j) * count;
        std::int64_t total = 0;
        int largest = count / 2 - 1;
        x = first;
        for (int k = 0; k < count; ++k, x += s) {
            // A sum that is zero or not finite would make the division meaningless; the phase then
            // gets zeros here, and the correction after the loop gives one tap the whole of kOne.
            w[k] = sum != 0 && std::isfinite(sum) ? std::int32_t(std::llround(kernel(x) / sum * kOne)) : 0;
            total += w[k];
            if (w[k] > w[largest]) largest = k;
        }
        // An exact sum keeps flat areas unchanged: (32768 * v + 16384) >> 15 is v again, whereas a
        // sum a little off could shift the value by one.
        w[largest] += std::int32_t(kOne - total);
    }
}

// Rows of band b of n: from floor(b * h / n) up to the smaller of h and floor((b + 1) * h / n).
std::int64_t band_start(int b, int n, int h) { return std::int64_t(b) * h / n; }

// Each column's phase weights negated into 16 bits, padded with zero taps to a multiple of 8; false
// when a weight has no 16-bit negation.
bool fill_weights_h16(ppbcps_inst& s) {
    // A whole sample weighs 32768, one more than a signed 16-bit value holds, but its negation
    // -32768 fits. On false the array is left partly written, so the caller must discard it.
    for (int c = 0; c < s.out_w; ++c) {
        const std::int32_t* w = s.table_h + s.column_weights[c];
        std::int16_t* out = s.weights_h16 + std::ptrdiff_t(c) * s.taps_h16;
        for (int t = 0; t < s.taps_h16; ++t) {
            const std::int32_t negated = t < s.taps_h ? -w[t] : 0;
            if (negated < -32768 || negated > 32767) return false;
            out[t] = std::int16_t(negated);
        }
    }
    return true;
}

// Widened before multiplying, so a large output size cannot overflow int.
bool exact_reduction(int in, int out) { return std::int64_t(out) * 2 == in || std::int64_t(out) * 4 == in; }

// 2 or 4 when the table is that exact reduction's (phase 0 is the only one its outputs take), else 0.
int fixed_ratio(const std::int32_t* table, std::int64_t count, int in, int out) {
    static constexpr std::int32_t k2[8] = {-2048, 0, 10240, 16384, 10240, 0, -2048, 0};
    static constexpr std::int32_t k4[16] = {-384, -1024, -1152, 0,    2432,  5120,  7296,  8192,
                                            7296, 5120,  2432,  0, -1152, -1024, -384, 0};
    // At an exact ratio the 16.16 step is a whole number of samples, so every output lands on
    // phase 0 and comparing the table's first `count` weights is enough.
    if (!exact_reduction(in, out)) return 0;
    if (count == 8 && std::equal(k2, k2 + 8, table)) return 2;
    if (count == 16 && std::equal(k4, k4 + 16, table)) return 4;
    return 0;
}

void scale_band(const ppbcps_inst& s, const ppbcps_rows& rows) {
    const int ps = s.pixel_step;
    unsigned char* padded = s.work;
    unsigned char* line = padded + std::ptrdiff_t(s.pad_left) * ps;
    const std::ptrdiff_t right = std::ptrdiff_t(s.pad_left + s.in_w) * ps;
    const std::ptrdiff_t end = std::ptrdiff_t(s.padded_w) * ps;
    const std::int64_t r0 = band_start(s.band, s.bands, s.out_h);
    // Consecutive bands share their boundary formula, so no row is skipped or done twice: 100 rows
    // in 3 bands split at 0, 33, 66 and 100.
    const std::int64_t r1 = std::min<std::int64_t>(s.out_h, band_start(s.band + 1, s.bands, s.out_h));
    for (std::int64_t r = r0; r < r1; ++r) {
        // The vertical pass has to come first, since the padding below copies the edge pixels it
        // has just written. The modulo keeps each component of an interleaved pixel in its own
        // place.
        rows.vertical(s, int(r), line);
        // Taps before the first column and past the last read the edge pixel.
        for (std::ptrdiff_t i = 0; i < line - padded; ++i) padded[i] = line[i % ps];
        for (std::ptrdiff_t i = right; i < end; ++i) padded[i] = padded[right - ps + (i - right) % ps];
        rows.horizontal(s, padded, s.dst + std::ptrdiff_t(r) * s.dst_stride);
    }
}

}  // namespace

// Source positions are 16.16 fixed point: the integer part picks the rows, the top 8 fraction bits
// the phase. The added 8 makes up for the truncated step. From 480 to 720 rows the step is 43690,
// so row 3 lies at 131070, just short of source row 2; with 8 added it reaches row 2 at phase 0.
const std::int32_t* pp_bicubic_precise_vertical_taps(const ppbcps_inst& s, int row, std::int64_t* first) {
    const std::int64_t vstep = std::int64_t(s.in_h) * 65536 / s.out_h;
    const std::int64_t p = vstep * row + 8;
    *first = (p >> 16) - s.taps_v / 2 + 1;
    return s.table_v + ((p >> 8) & 255) * s.taps_v;
}

int pp_bicubic_precise_vertical_negated(const ppbcps_inst& s, int row, int most, const unsigned char** rows,
                                        std::int16_t* weights) {
    std::int64_t first = 0;
    const std::int32_t* w = pp_bicubic_precise_vertical_taps(s, row, &first);
    // The limit is held against the full tap count, before zero weights are dropped. A later
    // return of 0 may leave both arrays partly filled.
    if (s.taps_v > most) return 0;
    int n = 0;
    for (int t = 0; t < s.taps_v; ++t) {
        if (w[t] == 0) continue;
        if (w[t] < -32767 || w[t] > 32768) return 0;
        rows[n] = s.src + std::ptrdiff_t(std::clamp<std::int64_t>(first + t, 0, s.in_h - 1)) * s.src_stride;
        weights[n++] = std::int16_t(-w[t]);
    }
    // An even count lets taps be consumed in pairs. The filler repeats a valid row pointer, so
    // reading it is harmless and its weight of 0 adds nothing.
    if (n % 2) {
        rows[n] = rows[0];
        weights[n++] = 0;
    }
    return n;
}

int pp_bicubic_precise_fixed_rows(const ppbcps_inst& s, int row, const unsigned char** rows) {
    std::int64_t first = 0;
    pp_bicubic_precise_vertical_taps(s, row, &first);
    // Undoes the offset in `first` to get back the source row the output is centred on. At 2:1,
    // row 5 has first = 7 with 8 taps, so the centre is 7 + 4 - 1 = 10. Needs a nonzero fixed_v,
    // as anything but 2 is handled as 4:1.
    const std::int64_t centre = first + s.taps_v / 2 - 1;
    const int* offsets = s.fixed_v == 2 ? kPreciseFixed2Offsets : kPreciseFixed4Offsets;
    const int count = s.fixed_v == 2 ? 5 : 13;
    for (int k = 0; k < count; ++k)
        rows[k] = s.src + std::ptrdiff_t(std::clamp<std::int64_t>(centre + offsets[k], 0, s.in_h - 1)) * s.src_stride;
    return count;
}

// `from` and `to` count samples, not pixels, so interleaved components need no special care: each
// is combined only with the sample at the same offset in the other rows.
void pp_bicubic_precise_fixed_vertical_c(const unsigned char* const* rows, int ratio, std::ptrdiff_t from,
                                         std::ptrdiff_t to, unsigned char* line) {
    int v[13];
    const int count = ratio == 2 ? 5 : 13;
    for (std::ptrdiff_t x = from; x < to; ++x) {
        for (int k = 0; k < count; ++k) v[k] = rows[k][x];
        line[x] = ratio == 2 ? pp_bicubic_precise_fixed2(v) : pp_bicubic_precise_fixed4(v);
    }
}

void pp_bicubic_precise_fixed_horizontal_c(const ppbcps_inst& s, const unsigned char* padded, int from, int to,
                                           unsigned char* out) {
    const int ratio = s.fixed_h, count = ratio == 2 ? 5 : 13;
    const int* offsets = ratio == 2 ? kPreciseFixed2Offsets : kPreciseFixed4Offsets;
    // pad_left is taps / 2 - 1, here 3 or 7, exactly the furthest offset to the left, so column 0
    // still reads inside the padded row. The offset is in samples, hence one component per pixel
    // only.
    const unsigned char* line = padded + s.pad_left;
    int v[13];
    for (int c = from; c < to; ++c) {
        for (int k = 0; k < count; ++k) v[k] = line[std::ptrdiff_t(ratio) * c + offsets[k]];
        out[c] = ratio == 2 ? pp_bicubic_precise_fixed2(v) : pp_bicubic_precise_fixed4(v);
    }
}

void pp_bicubic_precise_vertical_c(const ppbcps_inst& s, int row, unsigned char* line) {
    // Working through the row in pieces keeps the 32-bit sums in a small fixed array, whatever the
    // width, while each source row is still read sequentially.
    constexpr int kChunk = 256;
    std::int64_t first = 0;
    const std::int32_t* w = pp_bicubic_precise_vertical_taps(s, row, &first);
    const std::ptrdiff_t samples = std::ptrdiff_t(s.in_w) * s.pixel_step;
    std::int32_t acc[kChunk];
    for (std::ptrdiff_t x0 = 0; x0 < samples; x0 += kChunk) {
        const int n = int(std::min<std::ptrdiff_t>(kChunk, samples - x0));
        // Half a unit put in up front makes the final shift round to nearest instead of down.
        for (int i = 0; i < n; ++i) acc[i] = kOne / 2;
        for (int t = 0; t < s.taps_v; ++t) {
            const std::int32_t weight = w[t];
            if (weight == 0) continue;
            // Taps above or below the plane reuse its first or last row, so the source needs no
            // vertical padding.
            const std::int64_t r = std::clamp<std::int64_t>(first + t, 0, s.in_h - 1);
            const unsigned char* src = s.src + std::ptrdiff_t(r) * s.src_stride + x0;
            for (int i = 0; i < n; ++i) acc[i] += weight * src[i];
        }
        for (int i = 0; i < n; ++i) line[x0 + i] = clamp8(acc[i] >> 15);
    }
}

void pp_bicubic_precise_columns_c(const ppbcps_inst& s, const unsigned char* padded, int from, int to,
                                  unsigned char* out) {
    for (int c = from; c < to; ++c) {
        const std::int32_t* w = s.table_h + s.column_weights[c];
        // column_first already includes the left padding, so it indexes `padded` directly and is
        // never negative.
        const unsigned char* src = padded + s.column_first[c];
        std::int32_t sum = kOne / 2;
        for (int t = 0; t < s.taps_h; ++t) sum += w[t] * src[t];
        out[c] = clamp8(sum >> 15);
    }
}

void pp_bicubic_precise_horizontal_c(const ppbcps_inst& s, const unsigned char* padded, unsigned char* out) {
    const int ps = s.pixel_step, count = s.taps_h;
    if (ps == 1) {
        pp_bicubic_precise_columns_c(s, padded, 0, s.out_w, out);
        return;
    }
    for (int c = 0; c < s.out_w; ++c) {
        const std::int32_t* w = s.table_h + s.column_weights[c];
        // column_first counts pixels, so it is scaled by the step, and each component then walks
        // its own samples `ps` apart.
        const unsigned char* src = padded + std::ptrdiff_t(s.column_first[c]) * ps;
        for (int k = 0; k < ps; ++k) {
            std::int32_t sum = kOne / 2;
            for (int t = 0; t < count; ++t) sum += w[t] * src[std::ptrdiff_t(t) * ps + k];
            out[std::ptrdiff_t(c) * ps + k] = clamp8(sum >> 15);
        }
    }
}

extern "C" {

int pp_bicubic_precise_taps(int in, int out) { return int(taps(in, out)); }

void* pp_bicubic_precise_scaler_init_bands(int in_w, int in_h, int out_w, int out_h, int pixel_step, int bands) {
    if (in_w <= 0 || in_h <= 0 || out_w <= 0 || out_h <= 0 || pixel_step <= 0 || bands < 1 || bands > kMaxBands)
        return nullptr;
    // Comes after the size checks, since the tap count divides by the output size.
    const std::int64_t th = taps(in_w, out_w), tv = taps(in_h, out_h);
    if (th > kMaxTaps || tv > kMaxTaps) return nullptr;
    const std::int64_t hstep = std::int64_t(in_w) * 65536 / out_w;
    const std::int64_t lastColumn = (hstep * (out_w - 1) + 128) >> 16;
    const int padLeft = int(th / 2 - 1);
    // Wide enough for the last column's final tap. From 4 to 8 pixels the last column sits on
    // source pixel 3 with one pixel of left padding: 1 + max(4, 3 + 2 + 1) = 7, and its taps read
    // indices 3 to 6.
    const std::int64_t paddedW = padLeft + std::max<std::int64_t>(in_w, lastColumn + th / 2 + 1);
    if (paddedW * pixel_step > 0x7FFFFFFF) return nullptr;

    auto* inst = alloc<ppbcps_inst>(std::size_t(bands));
    if (!inst) return nullptr;
    // Clears every pointer, so a destroy after a failed allocation finds null rather than garbage
    // in the fields not reached yet.
    for (int b = 0; b < bands; ++b) inst[b] = ppbcps_inst{};
    ppbcps_inst& first = inst[0];
    first.bands = bands;  // what destroy needs, should the tables below fail
    first.table_h = alloc<std::int32_t>(256 * std::size_t(th));
    first.table_v = alloc<std::int32_t>(256 * std::size_t(tv));
    first.column_first = alloc<std::int32_t>(std::size_t(out_w));
    first.column_weights = alloc<std::int32_t>(std::size_t(out_w));
    const int th16 = int((th + 7) & ~7);
    first.weights_h16 = alloc<std::int16_t>(std::size_t(out_w) * std::size_t(th16));
    bool ok = first.table_h && first.table_v && first.column_first && first.column_weights && first.weights_h16;
    // The padded row ends in zeros that the 16-bit weights' padding taps read.
    const std::size_t workBytes = std::size_t(paddedW) * std::size_t(pixel_step) + std::size_t(th16 - th) + 16;
    for (int b = 0; ok && b < bands; ++b) {
        inst[b].work = alloc<unsigned char>(workBytes);
        ok = inst[b].work != nullptr;
        // One clearing is enough for the instance's lifetime: scale_band writes only up to
        // padded_w pixels, so the bytes after them stay zero from row to row.
        if (ok) std::memset(inst[b].work, 0, workBytes);
    }
    if (!ok) {
        pp_bicubic_precise_scaler_destroy_c(inst);
        return nullptr;
    }

    first.step_h = out_w >= in_w ? 1.0 : double(out_w) / in_w;
    first.step_v = out_h >= in_h ? 1.0 : double(out_h) / in_h;
    fill_table(first.table_h, int(th), first.step_h);
    fill_table(first.table_v, int(tv), first.step_v);
    for (int c = 0; c < out_w; ++c) {
        // Adding 128, half a phase, rounds to the nearest of the 256 phases. From 4 to 8 pixels,
        // column 1 has p = 32768 + 128: source pixel 0, phase 128, so column_first is 0 - 2 + 1 +
        // 1 = 0 and column_weights is 128 * 4 = 512.
        const std::int64_t p = hstep * c + 128;
        first.column_first[c] = std::int32_t((p >> 16) - th / 2 + 1 + padLeft);
        first.column_weights[c] = std::int32_t(((p >> 8) & 255) * th);
    }
    // Tables are shared by pointer and released through band 0 alone; only `work` belongs to each
    // band.
    for (int b = 0; b < bands; ++b) {
        ppbcps_inst& s = inst[b];
        s.in_w = in_w;
        s.in_h = in_h;
        s.out_w = out_w;
        s.out_h = out_h;
        s.pixel_step = pixel_step;
        s.taps_h = int(th);
        s.taps_v = int(tv);
        s.step_h = first.step_h;
        s.step_v = first.step_v;
        s.table_h = first.table_h;
        s.table_v = first.table_v;
        s.column_first = first.column_first;
        s.column_weights = first.column_weights;
        s.weights_h16 = first.weights_h16;
        s.taps_h16 = th16;
        s.pad_left = padLeft;
        s.padded_w = int(paddedW);
        s.pool = nullptr;
        s.band = b;
        s.bands = bands;
    }
    const int fixedH = fixed_ratio(first.table_h, th, in_w, out_w);
    const int fixedV = fixed_ratio(first.table_v, tv, in_h, out_h);
    for (int b = 0; b < bands; ++b) {
        inst[b].fixed_h = fixedH;
        inst[b].fixed_v = fixedV;
    }
    // Some weight has no 16-bit form, so the array is dropped for all bands. Band 0's pointer must
    // be cleared too, or destroy would free it a second time.
    if (!fill_weights_h16(first)) {
        brix_free(first.weights_h16);
        for (int b = 0; b < bands; ++b) inst[b].weights_h16 = nullptr;
    }
    return inst;
}

void* pp_bicubic_precise_scaler_init_c(int in_w, int in_h, int out_w, int out_h, int pixel_step) {
    const int processors = PlatformSystem::GetSystemNoOfProcessor();
    // The fixed reductions cost less per plane than waking the workers and waiting for them.
    const bool fixed = exact_reduction(in_w, out_w) && exact_reduction(in_h, out_h);
    // With 8 processors, 1080 output rows allow 1080 / 64 = 16 bands and get 8; 40 rows give 0,
    // which the clamp raises to 1.
    const int bands = fixed ? 1 : std::clamp(std::min(processors, out_h / kMinBandRows), 1, kMaxBands);
    return pp_bicubic_precise_scaler_init_bands(in_w, in_h, out_w, out_h, pixel_step, bands);
}

// The pool is borrowed: destroy does not release it, and it has to outlive the scale calls that
// use it. Null goes back to running on the calling thread.
void pp_bicubic_precise_scaler_set_threadpool(void* instance, kaze::OS::ThreadPool* pool) {
    auto* inst = static_cast<ppbcps_inst*>(instance);
    if (!inst) return;
    for (int b = 0; b < inst[0].bands; ++b) inst[b].pool = pool;
}

int pp_bicubic_precise_scaler_scale_c(void* instance, const unsigned char* src, unsigned char* dst, int src_stride,
                                      int dst_stride) {
    static constexpr ppbcps_rows kRows{pp_bicubic_precise_vertical_c, pp_bicubic_precise_horizontal_c};
    return pp_bicubic_precise_scale_bands(instance, src, dst, src_stride, dst_stride, kRows);
}

// Also takes a half-built instance from a failed init, which is why `bands` is set before the
// tables are allocated. The band array goes last, because the other pointers are read from it.
void pp_bicubic_precise_scaler_destroy_c(void* instance) {
    auto* inst = static_cast<ppbcps_inst*>(instance);
    if (!inst) return;
    for (int b = 0; b < inst[0].bands; ++b) brix_free(inst[b].work);
    brix_free(inst[0].table_h);
    brix_free(inst[0].table_v);
    brix_free(inst[0].column_first);
    brix_free(inst[0].column_weights);
    brix_free(inst[0].weights_h16);
    brix_free(inst);
}

void* (*const pp_bicubic_precise_scaler_init)(int, int, int, int, int) = pp_bicubic_precise_scaler_init_c;
int (*pp_bicubic_precise_scaler_scale)(void*, const unsigned char*, unsigned char*, int, int) =
    pp_bicubic_precise_scaler_scale_c;
void (*const pp_bicubic_precise_scaler_destroy)(void*) = pp_bicubic_precise_scaler_destroy_c;

}  // extern "C"

// The instance must not be null, as band 0 is read at once. The result is always 0.
int pp_bicubic_precise_scale_bands(void* instance, const unsigned char* src, unsigned char* dst, int src_stride,
                                   int dst_stride, const ppbcps_rows& rows) {
    auto* inst = static_cast<ppbcps_inst*>(instance);
    // A single band runs on the calling thread: handing it over would only add a wake-up and a wait.
    kaze::OS::ThreadPool* pool = inst[0].bands > 1 ? inst[0].pool : nullptr;
    for (int b = 0; b < inst[0].bands; ++b) {
        // Each band's parameters are stored before its own task is scheduled, so the task sees
        // them complete. The task keeps a pointer to the band, which stays valid after this loop
        // variable is gone.
        ppbcps_inst& s = inst[b];
        s.src = src;
        s.dst = dst;
        s.src_stride = src_stride;
        s.dst_stride = dst_stride;
        if (pool)
            pool->schedule([band = &s, &rows] { scale_band(*band, rows); });
        else
            scale_band(s, rows);
    }
    // Tasks use the caller's planes, `rows` and the band's work row, so returning earlier would
    // let the caller release or reuse them while still in use.
    if (pool) pool->wait_idle();
    return 0;
}
