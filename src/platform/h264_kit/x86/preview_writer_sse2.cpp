// SSE2 4:2:0 to BGR: sixteen pixels per step with the portable member's 32-bit sums, the rest of
// each row through the portable row.
#include "platform/h264_kit/x86/preview_writer_sse2.h"

#include <emmintrin.h>

#include <cstring>

namespace h264kit {
namespace {

// Multiply-adds of 16-bit pairs (x, k x) give x times a factor beyond 16 bits: a + k b. The
// factors are those of yuv_to_bgr: 76309 for luma, 132201 and -25675 for Cb, 104597 and -53279
// for Cr.
inline __m128i pairs(__m128i a, __m128i b, int16_t wa, int16_t wb, bool high) {
    const __m128i weights = _mm_set1_epi32(int32_t(uint16_t(wa)) | int32_t(uint32_t(uint16_t(wb)) << 16));
    return _mm_madd_epi16(high ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b), weights);
}

// Four 32-bit sums of luma and chroma terms, shifted and saturated to bytes, for sixteen pixels.
inline __m128i channel(const __m128i luma[4], __m128i chroma_lo, __m128i chroma_hi) {
    const __m128i dup[4] = {_mm_unpacklo_epi32(chroma_lo, chroma_lo), _mm_unpackhi_epi32(chroma_lo, chroma_lo),
                            _mm_unpacklo_epi32(chroma_hi, chroma_hi), _mm_unpackhi_epi32(chroma_hi, chroma_hi)};
    __m128i s[4];
    for (int k = 0; k < 4; ++k) s[k] = _mm_srai_epi32(_mm_add_epi32(luma[k], dup[k]), 16);
    return _mm_packus_epi16(_mm_packs_epi32(s[0], s[1]), _mm_packs_epi32(s[2], s[3]));
}

// Eight chroma samples as 16-bit lanes, one byte every `step` bytes (1 or 2).
inline __m128i chroma8(const uint8_t* c, int step) {
    if (step == 1) return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)), _mm_setzero_si128());
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), _mm_set1_epi16(0x00FF));
}

}  // namespace

void write_bgr_sse2(const Yuv420View& p, uint8_t* out, int out_stride, int bytes) {
    // Interleaved chroma is read sixteen bytes at a time, one past the block's last sample: a
    // block is taken only while another pixel pair follows it in the row.
    int vector_width = 0;
    if (p.chroma_step == 1) vector_width = p.width & ~15;
    else if (p.chroma_step == 2 && p.width > 0) vector_width = (p.width - 1) & ~15;
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(32768);
    const __m128i opaque = _mm_set1_epi8(char(0xFF));
    for (int row = 0; row < p.height; ++row) {
        const uint8_t* y = p.y + row * p.y_stride;
        const uint8_t* u = p.u + (row / 2) * p.chroma_stride;
        const uint8_t* v = p.v + (row / 2) * p.chroma_stride;
        uint8_t* out_row = out + row * out_stride;
        for (int x = 0; x < vector_width; x += 16) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
            const __m128i base = _mm_set1_epi16(16), middle = _mm_set1_epi16(128);
            const __m128i y_lo = _mm_sub_epi16(_mm_unpacklo_epi8(pixels, zero), base);
            const __m128i y_hi = _mm_sub_epi16(_mm_unpackhi_epi8(pixels, zero), base);
            const __m128i luma[4] = {pairs(y_lo, _mm_add_epi16(y_lo, y_lo), 10775, 32767, false),
                                     pairs(y_lo, _mm_add_epi16(y_lo, y_lo), 10775, 32767, true),
                                     pairs(y_hi, _mm_add_epi16(y_hi, y_hi), 10775, 32767, false),
                                     pairs(y_hi, _mm_add_epi16(y_hi, y_hi), 10775, 32767, true)};
            const __m128i d = _mm_sub_epi16(chroma8(u + (x / 2) * p.chroma_step, p.chroma_step), middle);
            const __m128i e = _mm_sub_epi16(chroma8(v + (x / 2) * p.chroma_step, p.chroma_step), middle);
            const __m128i d4 = _mm_slli_epi16(d, 2), e2 = _mm_add_epi16(e, e), e4 = _mm_slli_epi16(e, 2);
            __m128i blue[2], green[2], red[2];
            for (int h = 0; h < 2; ++h) {
                blue[h] = _mm_add_epi32(pairs(d, d4, 1133, 32767, h), round);
                red[h] = _mm_add_epi32(pairs(e, e4, -26471, 32767, h), round);
                // -53279 e is -26640 (2 e) plus e, sign-extended to 32 bits.
                const __m128i e32 = _mm_srai_epi32(h ? _mm_unpackhi_epi16(e, e) : _mm_unpacklo_epi16(e, e), 16);
                green[h] = _mm_add_epi32(_mm_add_epi32(pairs(d, e2, -25675, -26640, h), e32), round);
            }
            const __m128i b = channel(luma, blue[0], blue[1]);
            const __m128i g = channel(luma, green[0], green[1]);
            const __m128i r = channel(luma, red[0], red[1]);
            const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
            const __m128i ra_lo = _mm_unpacklo_epi8(r, opaque), ra_hi = _mm_unpackhi_epi8(r, opaque);
            const __m128i bgra[4] = {_mm_unpacklo_epi16(bg_lo, ra_lo), _mm_unpackhi_epi16(bg_lo, ra_lo),
                                     _mm_unpacklo_epi16(bg_hi, ra_hi), _mm_unpackhi_epi16(bg_hi, ra_hi)};
            uint8_t* d_out = out_row + x * bytes;
            if (bytes == 4) {
                for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(d_out + 16 * k), bgra[k]);
            } else {
                alignas(16) uint8_t block[64];
                for (int k = 0; k < 4; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(block + 16 * k), bgra[k]);
                for (int k = 0; k < 16; ++k) std::memcpy(d_out + 3 * k, block + 4 * k, 3);
            }
        }
        write_bgr_row_c(p, row, vector_width, out_row, bytes);
    }
}

}  // namespace h264kit
