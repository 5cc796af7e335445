// SSE2 planar 4:2:0 to RGB32: sixteen pixels per step in 16-bit lanes, the rest of each row through
// the processor-level member.
#include "vp6/output/x86/blitters_sse2.h"

#include <emmintrin.h>

#include <cstddef>

#include "vp6/output/blitters.h"
#include "vp6/output/x86/blit_terms.h"

namespace {

using vpxblit::Term;

// Converts the columns up to the last multiple of 16 for every row, then passes the columns left
// over to bct00_MMX as a narrower picture of the same height. Each step widens 16 luma and 8 + 8
// chroma bytes to 16-bit lanes and turns them into colour terms. These are combined per channel,
// saturated to bytes and interleaved as blue, green, red and scaled luma.
inline __m128i term(__m128i d, Term t) {
    // Signed high multiply and arithmetic shift are both needed because chroma differences can be
    // negative. For blue with d = -128: -2048 x 16523 / 65536 rounds down to -517, and (-517 + 1)
    // >> 1 = -258.
    const __m128i scaled = _mm_mulhi_epi16(_mm_slli_epi16(d, t.shift), _mm_set1_epi16(t.c));
    return _mm_srai_epi16(_mm_add_epi16(scaled, _mm_set1_epi16(1)), 1);
}

}  // namespace

void bct00_sse2(uint8_t* dest, int32_t pitch, const BlitConfig* c) {
    const int vector_width = c->width & ~15;
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma_base = _mm_set1_epi16(16), chroma_base = _mm_set1_epi16(128);
    uint8_t* row = dest;
    for (int r = 0; r < c->height; ++r, row += pitch) {
        // The row offset is computed in pointer width, so a tall picture with a large step does
        // not overflow a 32-bit product.
        const uint8_t* y = c->yBuffer - static_cast<std::ptrdiff_t>(r) * c->lumaStep;
        const uint8_t* u = c->uBuffer - static_cast<std::ptrdiff_t>(r / 2) * c->chromaStep;
        const uint8_t* v = c->vBuffer - static_cast<std::ptrdiff_t>(r / 2) * c->chromaStep;
        for (int x = 0; x < vector_width; x += 16) {
            const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
            // Only 8 chroma bytes belong to 16 pixels; a full 16-byte load could read past the
            // row's end in the last step.
            const __m128i cb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), zero);
            const __m128i cr = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), zero);
            const __m128i y_lo = term(_mm_sub_epi16(_mm_unpacklo_epi8(luma, zero), luma_base), vpxblit::kLuma);
            const __m128i y_hi = term(_mm_sub_epi16(_mm_unpackhi_epi8(luma, zero), luma_base), vpxblit::kLuma);
            const __m128i d = _mm_sub_epi16(cb, chroma_base), e = _mm_sub_epi16(cr, chroma_base);
            const __m128i blue = term(d, vpxblit::kBlue), red = term(e, vpxblit::kRed);
            const __m128i green = _mm_add_epi16(term(d, vpxblit::kGreenU), term(e, vpxblit::kGreenV));
            // Each chroma term serves two neighbouring pixels.
            auto channel = [&](__m128i t, bool subtract) {
                const __m128i lo = _mm_unpacklo_epi16(t, t), hi = _mm_unpackhi_epi16(t, t);
                // Sums can leave the byte range, and the pack clamps them. With luma 16, U 255 and
                // V 128, blue is 0 + 256 and becomes 255, while green is 0 - 50 and becomes 0.
                return subtract ? _mm_packus_epi16(_mm_sub_epi16(y_lo, lo), _mm_sub_epi16(y_hi, hi))
                                : _mm_packus_epi16(_mm_add_epi16(y_lo, lo), _mm_add_epi16(y_hi, hi));
            };
            const __m128i b = channel(blue, false), g = channel(green, true), rr = channel(red, false);
            const __m128i a = _mm_packus_epi16(y_lo, y_hi);
            const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
            const __m128i ra_lo = _mm_unpacklo_epi8(rr, a), ra_hi = _mm_unpackhi_epi8(rr, a);
            __m128i* out = reinterpret_cast<__m128i*>(row + 4 * x);
            // Joining blue-green pairs with red-luma pairs as 16-bit units completes four 4-byte
            // pixels per register, already in order 0-3, 4-7, 8-11, 12-15.
            _mm_storeu_si128(out, _mm_unpacklo_epi16(bg_lo, ra_lo));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(bg_lo, ra_lo));
            _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(bg_hi, ra_hi));
            _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(bg_hi, ra_hi));
        }
    }
    if (vector_width == c->width) return;
    const BlitConfig rest = vpxblit::rest_of(*c, vector_width);
    // Each pixel takes 4 destination bytes, hence the factor; rest_of moves the source pointers by
    // the same number of columns.
    bct00_MMX(dest + 4 * vector_width, pitch, &rest);
}
