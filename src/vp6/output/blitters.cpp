// Output blitters from planar YUV 4:2:0, their colour tables and the output-format registry.
#include "vp6/output/blitters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vp6/common/processor.h"
#include "vp6/output/x86/blitters_avx2.h"
#include "vp6/output/x86/blitters_sse2.h"

// Turns planar 4:2:0 pictures into packed RGB, packed YUV or planar layouts, and finds the routine
// for an output format by its key. The RGB paths add per-sample colour terms from tables; the
// portable ones then clamp and position each channel by a second look-up, the others clamp with
// arithmetic. Those tables must be built before an RGB routine runs, which is why VPX_SetBlit
// builds them before it fills the registry. Packed YUV and planar output need no tables.
int32_t WK_YforY[256];
int32_t WK_UforBG[256][2];
int32_t WK_VforRG[256][2];

namespace {

constexpr int kClampEntries = 1024;
constexpr int kClampOrigin = 384;
// The bounds cover the extremes of the colour terms: blue reaches -19 - 258 = -277 at the bottom
// and 278 + 256 + 7 of dither = 541 at the top. With the origin at 384 that uses entries 104 to
// 926 of 1024.
constexpr int kClampLow = -280;
constexpr int kClampHigh = 542;

// Entries hold the channel already shifted to its place in the pixel, so three look-ups are simply
// ORed together.
uint32_t g_clampR[kClampEntries], g_clampG[kClampEntries], g_clampB[kClampEntries];
uint32_t g_clampR555[kClampEntries], g_clampG555[kClampEntries], g_clampB555[kClampEntries];
uint32_t g_clampR565[kClampEntries], g_clampG565[kClampEntries], g_clampB565[kClampEntries];

// Halves go away from zero.
int32_t round_away(double x) {
    // The cast truncates toward zero, so the half must carry the sign of x: -18.624 becomes
    // -19.124 and then -19.
    return static_cast<int32_t>(x >= 0 ? x + 0.5 : x - 0.5);
}

struct Entry {
    uint32_t key;
    VPX_Blitter routine;
};
constexpr int kRegistrySize = 32;
Entry g_blitTable[kRegistrySize];
int g_blitTableIndex = 0;
bool g_resetBlitTables = true;

// Clears the table only on the first call; later registrations add to what is there. The filler
// key is never compared, since searches stop at g_blitTableIndex.
void resetBlitters() {
    if (!g_resetBlitTables) return;
    g_resetBlitTables = false;
    g_blitTableIndex = 0;
    for (auto& e : g_blitTable) e = {0xFFFFFFFFu, nullptr};
}

// Offsets 0 to 7 span what is lost when a channel drops its low three bits; each two neighbouring
// rows hold all eight values once.
const int kDither[4][4] = {{0, 6, 1, 7}, {4, 2, 5, 3}, {1, 7, 0, 6}, {5, 3, 4, 2}};

inline int clamp255(int v) { return std::clamp(v, 0, 255); }

// Source rows of output row r: luma moves by -step every row, chroma every second row.
inline const uint8_t* luma_row(const BlitConfig* c, int r) {
    // A negative step moves forward in memory: step -640 puts row 2 at yBuffer + 1280. The product
    // is widened first so that it is formed at pointer width.
    return c->yBuffer - static_cast<intptr_t>(r) * c->lumaStep;
}
inline const uint8_t* chroma_row(const uint8_t* base, const BlitConfig* c, int k) {
    return base - static_cast<intptr_t>(k) * c->chromaStep;
}

struct Terms {
    int y, ub, ug, vr, vg;
};
inline Terms terms(uint8_t y, uint8_t u, uint8_t v) {
    return {WK_YforY[y], WK_UforBG[u][0], WK_UforBG[u][1], WK_VforRG[v][0], WK_VforRG[v][1]};
}

// Portable RGB: table look-ups only, groups of four pixels per row.
template <typename Store>
void rgb_portable(uint8_t* dest, int32_t pitch, const BlitConfig* c, const uint32_t* R, const uint32_t* G,
                  const uint32_t* B, bool dither, Store store) {
    // A width of 10 gives two groups, so pixels 8 and 9 are not written.
    const int groups = c->width / 4;
    for (int r = 0; r < c->height; ++r, dest += pitch) {
        const uint8_t* y = luma_row(c, r);
        const uint8_t* u = chroma_row(c->uBuffer, c, r / 2);
        const uint8_t* v = chroma_row(c->vBuffer, c, r / 2);
        for (int x = 0; x < groups * 4; ++x) {
            const Terms t = terms(y[x], u[x / 2], v[x / 2]);
            const int d = dither ? kDither[r & 3][x & 3] : 0;
            // Sums may be negative or above 255; the tables are addressed from their origin and do
            // the clamping. The green terms are stored as positive amounts and subtracted here.
            const uint32_t value = R[t.y + d + t.vr] | G[t.y + d - t.vg - t.ug] | B[t.y + d + t.ub];
            store(dest, x, value);
        }
    }
}

// Luma travels along because the 32-bit saturating output stores it in the fourth byte.
struct Rgb8 {
    int r, g, b, y;
};
// Saturating lanes of the processor-level members.
inline Rgb8 rgb_saturated(const Terms& t) {
    return {clamp255(t.y + t.vr), clamp255(t.y - t.ug - t.vg), clamp255(t.y + t.ub), clamp255(t.y)};
}

// Covers every pixel, so an odd width of 5 reads chroma sample 2 for its last pixel. The row
// number is passed to `store` because the 16-bit formats choose their dither by it.
template <typename Store>
void rgb_saturating(uint8_t* dest, int32_t pitch, const BlitConfig* c, Store store) {
    for (int r = 0; r < c->height; ++r, dest += pitch) {
        const uint8_t* y = luma_row(c, r);
        const uint8_t* u = chroma_row(c->uBuffer, c, r / 2);
        const uint8_t* v = chroma_row(c->vBuffer, c, r / 2);
        for (int x = 0; x < c->width; ++x) store(dest, r, x, rgb_saturated(terms(y[x], u[x / 2], v[x / 2])));
    }
}

inline void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Packed YUV: `order` gives the byte positions of Y0, U, Y1, V within a pixel pair.
struct PackedOrder {
    int y0, u, y1, v;
};
constexpr PackedOrder kUYVY{1, 0, 3, 2};
constexpr PackedOrder kYUY2{0, 1, 2, 3};

// When `second` is false, both orders defined here write just the first luma byte and U. The other
// two bytes of the group stay untouched, so an odd-width row ends at 2 * width bytes.
void write_pair(uint8_t* p, const PackedOrder& o, uint8_t y0, uint8_t y1, uint8_t u, uint8_t v, bool second) {
    p[o.y0] = y0;
    p[o.u] = u;
    if (second) {
        p[o.y1] = y1;
        p[o.v] = v;
    } else if (o.v < 2) {
        p[o.v] = v;  // a lone last pixel keeps both chroma bytes that fall inside it
    }
}

void packed_portable(uint8_t* dest, int32_t pitch, const BlitConfig* c, const PackedOrder& o) {
    const int pairs = c->width / 2;
    for (int r = 0; r < c->height; ++r, dest += pitch) {
        const uint8_t* y = luma_row(c, r);
        const uint8_t* u = chroma_row(c->uBuffer, c, r / 2);
        const uint8_t* v = chroma_row(c->vBuffer, c, r / 2);
        for (int k = 0; k < pairs; ++k) write_pair(dest + 4 * k, o, y[2 * k], y[2 * k + 1], u[k], v[k], true);
    }
}

// Vertical chroma interpolation: the first and last rows use their own chroma row, the others lean
// three to one toward their own row and away from the nearer neighbour.
void packed_interpolated(uint8_t* dest, int32_t pitch, const BlitConfig* c, const PackedOrder& o) {
    // The step comes from the luma step, not from chromaStep, so the chroma rows must lie at half
    // the luma distance.
    const int chroma_step = c->lumaStep / 2;
    const int rows = c->height;
    const int chroma_rows = (rows + 1) / 2;
    for (int r = 0; r < rows; ++r, dest += pitch) {
        const uint8_t* y = luma_row(c, r);
        const int k = r / 2;
        int other = k;
        // Odd rows blend with the next chroma row, even rows with the previous one. In a five-row
        // picture, rows 0 to 4 have own rows 0, 0, 1, 1, 2 and pair them with 0, 1, 0, 2, 2.
        if (r != 0 && r != rows - 1) other = (r & 1) ? k + 1 : k - 1;
        other = std::clamp(other, 0, chroma_rows - 1);
        const uint8_t* u0 = c->uBuffer - static_cast<intptr_t>(k) * chroma_step;
        const uint8_t* v0 = c->vBuffer - static_cast<intptr_t>(k) * chroma_step;
        const uint8_t* u1 = c->uBuffer - static_cast<intptr_t>(other) * chroma_step;
        const uint8_t* v1 = c->vBuffer - static_cast<intptr_t>(other) * chroma_step;
        for (int x = 0; x < c->width; x += 2) {
            const int i = x / 2;
            // Own sample 100 and neighbour 60 give (300 + 60 + 2) >> 2 = 90; the largest sum,
            // 1022, still shifts down to 255.
            const uint8_t u = other == k ? u0[i] : static_cast<uint8_t>((3 * u0[i] + u1[i] + 2) >> 2);
            const uint8_t v = other == k ? v0[i] : static_cast<uint8_t>((3 * v0[i] + v1[i] + 2) >> 2);
            const bool second = x + 1 < c->width;
            write_pair(dest + 2 * x, o, y[x], second ? y[x + 1] : 0, u, v, second);
        }
    }
}

// Luma goes to `dest`, chroma to chromaDest at half the pitch. The source plane sizes come from
// chromaWidth and chromaHeight, not from the luma size, so the caller must set them.
void planar_copy(uint8_t* dest, int32_t pitch, const BlitConfig* c, bool cr_first) {
    for (int r = 0; r < c->height; ++r) std::memcpy(dest + static_cast<intptr_t>(r) * pitch, luma_row(c, r), c->width);
    const int32_t chroma_pitch = pitch / 2;
    uint8_t* first = c->chromaDest;
    uint8_t* second = c->chromaDest + c->secondPlaneOffset;
    uint8_t* cb_dest = cr_first ? second : first;
    uint8_t* cr_dest = cr_first ? first : second;
    for (int r = 0; r < c->chromaHeight; ++r) {
        std::memcpy(cb_dest + static_cast<intptr_t>(r) * chroma_pitch, chroma_row(c->uBuffer, c, r), c->chromaWidth);
        std::memcpy(cr_dest + static_cast<intptr_t>(r) * chroma_pitch, chroma_row(c->vBuffer, c, r), c->chromaWidth);
    }
}

void rgb16_saturating(uint8_t* dest, int32_t pitch, const BlitConfig* c, bool is565) {
    const int h = c->height;
    rgb_saturating(dest, pitch, c, [h, is565](uint8_t* row, int r, int x, Rgb8 p) {
        // The dither row is counted from the bottom of the picture, unlike the portable path: with
        // a height of 6, row 0 uses matrix row 2 and row 5 uses row 1.
        const int d = kDither[((h - r) % 4 + 4) % 4][x & 3];
        // Channels are already within 0..255 and the dither is never negative, so only the upper
        // side needs a limit: 250 + 7 becomes 255.
        const int R = std::min(255, p.r + d), G = std::min(255, p.g + d), B = std::min(255, p.b + d);
        const uint32_t v = is565 ? ((R & 0xF8) << 8) | ((G & 0xFC) << 3) | (B >> 3)
                                 : ((R & 0xF8) << 7) | ((G & 0xF8) << 2) | (B >> 3);
        put16(row + 2 * x, v);
    });
}

}  // namespace

const uint32_t* const WK_ClampOriginR = g_clampR + kClampOrigin;
const uint32_t* const WK_ClampOriginG = g_clampG + kClampOrigin;
const uint32_t* const WK_ClampOriginB = g_clampB + kClampOrigin;
const uint32_t* const WK_ClampOriginR555 = g_clampR555 + kClampOrigin;
const uint32_t* const WK_ClampOriginG555 = g_clampG555 + kClampOrigin;
const uint32_t* const WK_ClampOriginB555 = g_clampB555 + kClampOrigin;
const uint32_t* const WK_ClampOriginR565 = g_clampR565 + kClampOrigin;
const uint32_t* const WK_ClampOriginG565 = g_clampG565 + kClampOrigin;
const uint32_t* const WK_ClampOriginB565 = g_clampB565 + kClampOrigin;

// The rows of kDither packed into words; the two must stay equal.
const uint32_t xditherPats[4] = {0x00060107, 0x04020503, 0x01070006, 0x05030402};

void BuildClampTables() {
    for (int i = kClampLow; i <= kClampHigh; ++i) {
        const uint32_t v = static_cast<uint32_t>(std::clamp(i, 0, 255));
        const int at = kClampOrigin + i;
        const bool zero = i < 0;
        g_clampR[at] = zero ? 0 : v << 16;
        g_clampG[at] = zero ? 0 : v << 8;
        g_clampB[at] = zero ? 0 : v;
        // Low bits are dropped before the shift so that channels cannot overlap: 200 gives 25 <<
        // 10 in 555, while green in 565 keeps six bits and gives 50 << 5.
        g_clampR555[at] = zero ? 0 : (v >> 3) << 10;
        g_clampG555[at] = zero ? 0 : (v >> 3) << 5;
        g_clampB555[at] = zero ? 0 : v >> 3;
        g_clampR565[at] = zero ? 0 : (v >> 3) << 11;
        g_clampG565[at] = zero ? 0 : (v >> 2) << 5;
        g_clampB565[at] = zero ? 0 : v >> 3;
    }
}

void BuildYUY2toRGB() {
    BuildClampTables();
    for (int i = 0; i < 256; ++i) {
        // Luma 16 maps to 0 and 235 to 255, and chroma 128 adds nothing, so Y = 235 with neutral
        // chroma comes out as full white. Luma outside 16..235 leaves the 0..255 range, hence the
        // later clamping.
        WK_YforY[i] = round_away(1.164 * (i - 16));
        WK_UforBG[i][0] = round_away(2.017 * (i - 128));
        WK_UforBG[i][1] = round_away(0.392 * (i - 128));
        WK_VforRG[i][0] = round_away(1.596 * (i - 128));
        WK_VforRG[i][1] = round_away(0.813 * (i - 128));
    }
}

void bct00_c(uint8_t* dest, int32_t pitch, const BlitConfig* c) {
    // The channel tables fill bits 0 to 23 only, so the fourth byte is 0 here, where bct00_MMX
    // stores luma.
    rgb_portable(dest, pitch, c, WK_ClampOriginR, WK_ClampOriginG, WK_ClampOriginB, false,
                 [](uint8_t* row, int x, uint32_t v) { put32(row + 4 * x, v); });
}
void bcf00_c(uint8_t* dest, int32_t pitch, const BlitConfig* c) {
    rgb_portable(dest, pitch, c, WK_ClampOriginR, WK_ClampOriginG, WK_ClampOriginB, false, [](uint8_t* row, int x, uint32_t v) {
        row[3 * x] = static_cast<uint8_t>(v);
        row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
    });
}
void bcs00_565_c(uint8_t* dest, int32_t pitch, const BlitConfig* c) {
    rgb_portable(dest, pitch, c, WK_ClampOriginR565, WK_ClampOriginG565, WK_ClampOriginB565, true,
                 [](uint8_t* row, int x, uint32_t v) { put16(row + 2 * x, v); });
}
void bcs00_555_c(uint8_t* dest, int32_t pitch, const BlitConfig* c) {
    rgb_portable(dest, pitch, c, WK_ClampOriginR555, WK_ClampOriginG555, WK_ClampOriginB555, true,
                 [](uint8_t* row, int x, uint32_t v) { put16(row + 2 * x, v); });
}
void bcu00_c(uint8_t* dest, int32_t pitch, const BlitConfig* c) { packed_portable(dest, pitch, c, kUYVY); }
void bcy00_c(uint8_t* dest, int32_t pitch, const BlitConfig* c) { packed_portable(dest, pitch, c, kYUY2); }

void bct00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* c) {
    rgb_saturating(dest, pitch, c, [](uint8_t* row, int, int x, Rgb8 p) {
        uint8_t* o = row + 4 * x;
        o[0] = static_cast<uint8_t>(p.b);
        o[1] = static_cast<uint8_t>(p.g);
        o[2] = static_cast<uint8_t>(p.r);
        o[3] = static_cast<uint8_t>(p.y);
    });
}
void bcf00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* c) {
    rgb_saturating(dest, pitch, c, [](uint8_t* row, int, int x, Rgb8 p) {
        uint8_t* o = row + 3 * x;
        o[0] = static_cast<uint8_t>(p.b);
        o[1] = static_cast<uint8_t>(p.g);
        o[2] = static_cast<uint8_t>(p.r);
    });
}
void bcs00_565_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* c) { rgb16_saturating(dest, pitch, c, true); }
void bcs00_555_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* c) { rgb16_saturating(dest, pitch, c, false); }
void bcu00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* c) { packed_interpolated(dest, pitch, c, kUYVY); }
void bcy00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* c) { packed_interpolated(dest, pitch, c, kYUY2); }
void bcc00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* c) { planar_copy(dest, pitch, c, true); }
void bcd00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* c) { planar_copy(dest, pitch, c, false); }

int VPX_RegisterBlitter(uint32_t key, VPX_Blitter routine) {
    resetBlitters();
    // A key registered again keeps its first routine: lookups always found that one, and repeated
    // initialisation must not use up the table.
    for (int i = 0; i < g_blitTableIndex; ++i)
        if (g_blitTable[i].key == key) return 0;
    // Tested after the search, so a known key still answers 0 when all 32 entries are taken; only
    // a new key gets -1.
    if (g_blitTableIndex >= kRegistrySize) return -1;
    g_blitTable[g_blitTableIndex++] = {key, routine};
    return 0;
}

VPX_Blitter VPX_GetBlitter(uint32_t key) {
    for (int i = 0; i < g_blitTableIndex; ++i)
        if (g_blitTable[i].key == key) return g_blitTable[i].routine;
    return nullptr;
}

int VPX_RegisteredBlitterCount() { return g_blitTableIndex; }

// For the planar formats this is the size of a luma sample, with chroma not counted. Unknown keys
// answer -1, so check before multiplying by a width.
int VPX_GetSizeOfPixel(uint32_t key) {
    switch (key) {
        case VPX_KEY_YV12:
        case VPX_KEY_I420: return 1;
        case VPX_KEY_UYVY:
        case VPX_KEY_YUY2:
        case VPX_KEY_YVYU:
        case VPX_KEY_RGB555:
        case VPX_KEY_RGB565: return 2;
        case VPX_KEY_RGB24: return 3;
        case VPX_KEY_RGB32: return 4;
        default: return -1;
    }
}

VPX_Blitter VPX_BlitterForLevel(uint32_t key, int level) {
    // Levels are compared by order, so a higher level also qualifies for the members of lower
    // ones. The planar formats have no portable member and answer null below MMX.
    const bool processor = level >= BRIX_LEVEL_MMX;
    switch (key) {
        case VPX_KEY_YV12: return processor ? bcc00_MMX : nullptr;
        case VPX_KEY_I420: return processor ? bcd00_MMX : nullptr;
        case VPX_KEY_UYVY: return processor ? bcu00_MMX : bcu00_c;
        case VPX_KEY_YUY2: return processor ? bcy00_MMX : bcy00_c;
        case VPX_KEY_RGB555: return processor ? bcs00_555_MMX : bcs00_555_c;
        case VPX_KEY_RGB565: return processor ? bcs00_565_MMX : bcs00_565_c;
        case VPX_KEY_RGB24: return processor ? bcf00_MMX : bcf00_c;
        case VPX_KEY_RGB32:
            return level >= BRIX_LEVEL_AVX2   ? bct00_avx2
                   : level >= BRIX_LEVEL_SSE2 ? bct00_sse2
                   : processor                ? bct00_MMX
                                              : bct00_c;
        default: return nullptr;
    }
}

void VPX_SetBlit() {
    BuildYUY2toRGB();
    const BrixRoutineLevel level = Brix_SelectRoutineLevel();
    // Keys without a routine at this level are skipped, so a lookup answers null for them. On a
    // repeated call the keys already present keep their first routine.
    for (uint32_t key : {VPX_KEY_YV12, VPX_KEY_I420, VPX_KEY_UYVY, VPX_KEY_YUY2, VPX_KEY_RGB555, VPX_KEY_RGB565,
                         VPX_KEY_RGB24, VPX_KEY_RGB32})
        if (const VPX_Blitter routine = VPX_BlitterForLevel(key, level)) VPX_RegisterBlitter(key, routine);
}

// Nothing to release: the registry and the tables are static storage.
void VPX_CleanupBlitter() {}

namespace {
// The registry is ready before main, as the planar-to-other-format filter expects.
const bool g_registered = (VPX_SetBlit(), true);
}  // namespace
