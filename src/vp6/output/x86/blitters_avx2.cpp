// AVX2 planar 4:2:0 to RGB32: thirty-two pixels per step in 16-bit lanes, the same fixed-point terms
// as the SSE2 member; the rest of each row through that member.
#include "vp6/output/x86/blitters_avx2.h"

#include <immintrin.h>

#include <cstddef>

#include "vp6/output/blitters.h"
#include "vp6/output/x86/blit_terms.h"
#include "vp6/output/x86/blitters_sse2.h"

namespace {

using vpxblit::Term;

// Converts the widest part of a picture that is a multiple of 32 pixels, row by row, then hands
// the remaining columns of all rows to the SSE2 routine in one call. Within a step, luma and
// chroma bytes are widened to 16 bits, scaled to colour terms, added or subtracted, and packed
// with saturation to bytes. AVX2 unpack and pack instructions work inside each 128-bit half, so
// the order of the permutes decides where each pixel lands.
inline __m256i term(__m256i d, Term t) {
    // The high half of the product is twice the wanted term, rounded down; adding 1 and halving
    // then rounds it. For luma 235, d is 219: 219 << 3 = 1752, times 19071 and divided by 65536
    // gives 509, and (509 + 1) >> 1 = 255.
    const __m256i scaled = _mm256_mulhi_epi16(_mm256_slli_epi16(d, t.shift), _mm256_set1_epi16(t.c));
    return _mm256_srai_epi16(_mm256_add_epi16(scaled, _mm256_set1_epi16(1)), 1);
}

}  // namespace

void bct00_avx2(uint8_t* dest, int32_t pitch, const BlitConfig* c) {
    const int vector_width = c->width & ~31;
    const __m256i luma_base = _mm256_set1_epi16(16), chroma_base = _mm256_set1_epi16(128);
    uint8_t* row = dest;
    for (int r = 0; r < c->height; ++r, row += pitch) {
        // Source rows are reached by subtracting the step while the destination adds its pitch, so
        // a positive step walks the source towards lower addresses. Two luma rows share one chroma
        // row through r / 2.
        const uint8_t* y = c->yBuffer - static_cast<std::ptrdiff_t>(r) * c->lumaStep;
        const uint8_t* u = c->uBuffer - static_cast<std::ptrdiff_t>(r / 2) * c->chromaStep;
        const uint8_t* v = c->vBuffer - static_cast<std::ptrdiff_t>(r / 2) * c->chromaStep;
        for (int x = 0; x < vector_width; x += 32) {
            auto words = [](const uint8_t* p) {
                return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            };
            // Pixels 0-15 and 16-31, each register's lanes holding eight in order.
            const __m256i y_lo = term(_mm256_sub_epi16(words(y + x), luma_base), vpxblit::kLuma);
            const __m256i y_hi = term(_mm256_sub_epi16(words(y + x + 16), luma_base), vpxblit::kLuma);
            // Chroma quarters reordered 0, 2, 1, 3, so that doubling each lane's low half serves
            // pixels 0-15 and its high half pixels 16-31.
            auto chroma = [&](const uint8_t* p) {
                return _mm256_permute4x64_epi64(_mm256_sub_epi16(words(p), chroma_base), _MM_SHUFFLE(3, 1, 2, 0));
            };
            const __m256i d = chroma(u + x / 2), e = chroma(v + x / 2);
            const __m256i blue = term(d, vpxblit::kBlue), red = term(e, vpxblit::kRed);
            const __m256i green = _mm256_add_epi16(term(d, vpxblit::kGreenU), term(e, vpxblit::kGreenV));
            auto channel = [&](__m256i t, bool subtract) {
                // Doubling each chroma term gives it to two neighbouring pixels; the low halves
                // hold quarters 0 and 1, the high halves quarters 2 and 3.
                const __m256i lo = _mm256_unpacklo_epi16(t, t), hi = _mm256_unpackhi_epi16(t, t);
                return subtract ? _mm256_packus_epi16(_mm256_sub_epi16(y_lo, lo), _mm256_sub_epi16(y_hi, hi))
                                : _mm256_packus_epi16(_mm256_add_epi16(y_lo, lo), _mm256_add_epi16(y_hi, hi));
            };
            // Bytes of pixels 0-7 and 16-23 in the low lanes, 8-15 and 24-31 in the high ones.
            const __m256i b = channel(blue, false), g = channel(green, true), rr = channel(red, false);
            // The fourth byte is the scaled luma itself, not a constant alpha.
            const __m256i a = _mm256_packus_epi16(y_lo, y_hi);
            const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);
            const __m256i ra_lo = _mm256_unpacklo_epi8(rr, a), ra_hi = _mm256_unpackhi_epi8(rr, a);
            const __m256i p0 = _mm256_unpacklo_epi16(bg_lo, ra_lo), p1 = _mm256_unpackhi_epi16(bg_lo, ra_lo);
            const __m256i p2 = _mm256_unpacklo_epi16(bg_hi, ra_hi), p3 = _mm256_unpackhi_epi16(bg_hi, ra_hi);
            __m256i* out = reinterpret_cast<__m256i*>(row + 4 * x);
            // p0 holds pixels 0-3 and 8-11, p1 holds 4-7 and 12-15. Selector 0x20 joins the low
            // halves into 0-7 and 0x31 the high halves into 8-15; p2 and p3 do the same for 16-31.
            _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0, p1, 0x20));
            _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p0, p1, 0x31));
            _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p2, p3, 0x20));
            _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
        }
    }
    if (vector_width == c->width) return;
    // With a width of 50, 32 columns are done here and 18 go on; the SSE2 routine takes 16 of them
    // and passes on the last 2. A width below 32 goes there entirely.
    const BlitConfig rest = vpxblit::rest_of(*c, vector_width);
    bct00_sse2(dest + 4 * vector_width, pitch, &rest);
}
