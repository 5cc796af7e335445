// Deblocking, deringing and simple deblocking of the decoder's post-processing chain.
#include "vp6/postproc/postproc_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vp6/postproc/postproc.h"

// Smooths block edges and ringing in a decoded picture, with strengths that fall as the quantiser
// index rises. VP6_DeblockFrame filters source into destination and adds up how rough each 8x8
// block is near its edges. VP6_DeringFrame then picks no, weak or strong filtering per block from
// those sums, so it must follow on the same frame. VP6_SimpleDeblockFrame stands apart and
// measures nothing. The edge filters share the correction table behind deblockValues, and the
// routine pointers are shared by all instances.
const int32_t VP6_DeblockLimitValues[64] = {
    15, 15, 15, 15, 10, 10, 10, 10, 10, 10, 10, 10, 10, 9, 8, 8,  //
    8,  8,  8,  8,  8,  8,  8,  8,  8,  7,  7,  7,  7,  7, 7, 7,  //
    6,  6,  6,  6,  5,  5,  5,  5,  5,  4,  4,  4,  4,  4, 4, 3,  //
    3,  3,  3,  3,  3,  2,  2,  2,  2,  2,  1,  1,  1,  0, 0, 0};

// Supplies s in weight(). From index 59 on it is 0, as is the sharpening value, so deringing
// leaves pixels unchanged there.
const int32_t DeringModifierV3[64] = {
    9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7, 7,  //
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  //
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5,  //
    4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 0, 0, 0, 0, 0};

// Weight of a neighbour that differs very much. A negative weight pushes the pixel away from that
// neighbour; from index 40 on the neighbour is merely ignored.
const int32_t VP6_SharpenModifier[64] = {
    -12, -11, -10, -10, -9, -9, -9, -9, -6, -6, -6, -6, -6, -6, -6, -6,  //
    -4,  -4,  -4,  -4,  -4, -4, -4, -4, -2, -2, -2, -2, -2, -2, -2, -2,  //
    -2,  -2,  -2,  -2,  -2, -2, -2, -2, 0,  0,  0,  0,  0,  0,  0,  0,   //
    0,   0,   0,   0,   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};

int32_t VP6_DCQuantScaleP[64];

void (*VP6_SetupDeblockValueArray)(PostProcInstance*, int) = VP6_SetupDeblockValueArray_Generic;
DeringBlockFn VP6_DeringBlockWeak = VP6_DeringBlockWeak_WMT;
DeringBlockFn VP6_DeringBlockStrong = VP6_DeringBlockStrong_C;

namespace {

inline uint8_t clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Ten pixels across an edge between x4 and x5. Returns the activities of the two sides.
struct Activity {
    int a, b;
};
// All ten pixels are read before any is written, so source and destination may be the same. x0 and
// x9 are never changed.
Activity filter_edge(const uint8_t* src, uint8_t* dst, int step, int limit, int threshold, const int32_t* values) {
    int x[10];
    for (int i = 0; i < 10; ++i) x[i] = src[(i - 5) * step];
    int a = 0, b = 0;
    for (int i = 1; i <= 4; ++i) a += std::abs(x[i] - x[i - 1]);
    for (int i = 6; i <= 9; ++i) b += std::abs(x[i] - x[i - 1]);
    if (a < threshold && b < threshold && std::abs(x[5] - x[4]) < limit) {
        // Weight 2 on the centre and 1 on three pixels each side, with x0 and x9 repeated past the
        // ends. Five 10s against five 18s become 10 10 11 12 13 | 15 16 17 18 18.
        for (int i = 1; i <= 8; ++i) {
            int sum = 4 + 2 * x[i];
            for (int k = 1; k <= 3; ++k) sum += x[std::max(i - k, 0)] + x[std::min(i + k, 9)];
            dst[(i - 5) * step] = static_cast<uint8_t>(sum >> 3);
        }
    } else {
        // Only x4 and x5 change here. For 10 10 | 18 18 the index is (24 - 8 + 4) >> 3 = 2, and a
        // table limit above 2 gives 12 | 16. The index stays within -127..128.
        const int v = values[(3 * (x[5] - x[4]) + (x[3] - x[6]) + 4) >> 3];
        for (int i = 1; i <= 8; ++i) dst[(i - 5) * step] = static_cast<uint8_t>(x[i]);
        dst[-step] = clamp8(x[4] + v);
        dst[0] = clamp8(x[5] - v);
    }
    return {a, b};
}

// The cap limits what one sharp line can add. A block with four measured edges gets 32 sums, at
// most 8160 together.
void add_activity(uint32_t* activity, int index, int value) { activity[index] += static_cast<uint32_t>(std::min(value, 255)); }

// One band: the horizontal edge above block row m, read from the source, all eight rows around it
// written to the destination; then the vertical edges of block row m-1, in place.
void deblock_band(PostProcInstance* pp, int pitch, int first, int across, int m, const uint8_t* src, uint8_t* dst,
                  int limit) {
    const int threshold = (3 * limit) >> 2;
    uint32_t* act = pp->blockActivity;
    const int edge_row = 8 * m;
    for (int col = 0; col < across * 8; ++col) {
        const Activity s = filter_edge(src + edge_row * pitch + col, dst + edge_row * pitch + col, pitch, limit, threshold,
                                       pp->deblockValues);
        add_activity(act, first + (m - 1) * across + col / 8, s.a);
        add_activity(act, first + m * across + col / 8, s.b);
    }
    // Block row m-1 is complete in the destination only now: its lower four rows were written just
    // above, its upper four by the previous band or the initial copy. So this pass runs one block
    // row behind.
    for (int row = 8 * (m - 1); row < 8 * m; ++row) {
        for (int j = 1; j < across; ++j) {
            uint8_t* p = dst + row * pitch + 8 * j;
            const Activity s = filter_edge(p, p, 1, limit, threshold, pp->deblockValues);
            add_activity(act, first + (m - 1) * across + j - 1, s.a);
            add_activity(act, first + (m - 1) * across + j, s.b);
        }
    }
}

void deblock_last_row_vertical(PostProcInstance* pp, int pitch, int across, int down, const uint8_t* src, uint8_t* dst,
                               int limit) {
    const int threshold = (3 * limit * limit) >> 5;
    for (int row = 8 * (down - 1); row < 8 * down; ++row)
        for (int j = 1; j < across; ++j)
            filter_edge(src + row * pitch + 8 * j, dst + row * pitch + 8 * j, 1, limit, threshold, pp->deblockValues);
}

// Similar neighbours weigh more, up to 3 * s. For s 6 and a difference of 20, strong gives 38 - 20
// = 18, while weak gives 38 - 40 = -2 and so 0. The sharpening value z applies only below -64, in
// the weak form from a difference of 52.
int weight(int d, bool strong, int s, int z) {
    int w = strong ? s + 32 - std::abs(d) : s + 32 - 2 * std::abs(d);
    w = std::min(w, std::min(3 * s, strong ? 32 : 24));
    if (w < -64) return z;
    if (w < 0) return 0;
    return w;
}

// One deringing pass. Weights come from the source before anything is written; `immediate` writes
// each pixel as soon as it is computed (the portable weak routine), otherwise a row at a time.
void dering_block(const uint8_t* src, uint8_t* dst, int pitch, int q, const int32_t* modifiers, bool strong,
                  bool immediate) {
    const int s = modifiers[q];
    const int z = VP6_SharpenModifier[q];
    // Each entry pairs a pixel with the one before it, so nine entries cover both sides of eight
    // pixels. One pixel around the block must be readable, for outer blocks in the frame border.
    int wv[9][8], wh[8][9];
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 8; ++c)
            wv[r][c] = weight(src[r * pitch + c] - src[(r - 1) * pitch + c], strong, s, z);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 9; ++c) wh[r][c] = weight(src[r * pitch + c] - src[r * pitch + c - 1], strong, s, z);
    for (int r = 0; r < 8; ++r) {
        uint8_t row[8];
        for (int c = 0; c < 8; ++c) {
            // In place, as the chain runs it, the row above is already filtered, and for the
            // immediate form the left neighbour too; the weights stay those of the source.
            const uint8_t* here = src + r * pitch + c;
            const int up = here[-pitch], left = here[-1], down = here[pitch], right = here[1];
            const int wu = wv[r][c], wd = wv[r + 1][c], wl = wh[r][c], wr = wh[r][c + 1];
            // The weights add up to 128, so flat areas keep their value. A pixel of 100 among four
            // 104s at weight 18 gives (7488 + 5600 + 64) >> 7 = 102.
            const int v = (up * wu + left * wl + down * wd + right * wr + here[0] * (128 - wu - wd - wl - wr) + 64) >> 7;
            row[c] = clamp8(v);
            if (immediate) dst[r * pitch + c] = row[c];
        }
        if (!immediate) std::memcpy(dst + r * pitch, row, 8);
    }
}

// Works in place in raster order, so later blocks see the filtered pixels above and to the left,
// while the activities stay as deblocking left them.
void dering_plane(PostProcInstance* pp, uint8_t* plane, int pitch, int across, int down, int first, bool luma) {
    const uint32_t* act = pp->blockActivity + first;
    const int q = pp->quantiser;
    for (int by = 0; by < down; ++by)
        for (int bx = 0; bx < across; ++bx) {
            const uint32_t a = act[by * across + bx];
            uint8_t* block = plane + 8 * by * pitch + 8 * bx;
            int strong_passes = 0;
            // From level 6 on, a luma block of 3000 beside one of 6000 gets three strong passes,
            // and without such a neighbour one. At level 5 it gets one through the 2304 test
            // below.
            if (luma && pp->level >= 6 && a > 2880) {
                strong_passes = 1;
                const bool busy_neighbour = (bx > 0 && act[by * across + bx - 1] > 5760) ||
                                            (bx + 1 < across && act[by * across + bx + 1] > 5760) ||
                                            (by + 1 < down && act[(by + 1) * across + bx] > 5760) ||
                                            (by > 0 && act[(by - 1) * across + bx] > 5760);
                if (busy_neighbour) strong_passes = 3;
            } else if (!luma && pp->level >= 6 && a > 5760) {
                strong_passes = 3;
            } else if (a > 2304) {
                strong_passes = 1;
            } else if (a <= 384) {
                continue;  // a copy onto itself
            } else {
                VP6_DeringBlockWeak(pp, block, block, pitch, q, DeringModifierV3);
                continue;
            }
            for (int i = 0; i < strong_passes; ++i) VP6_DeringBlockStrong(pp, block, block, pitch, q, DeringModifierV3);
        }
}

}  // namespace

void VP6_SetupDeblockValueArray_Generic(PostProcInstance* pp, int limit) {
    // The correction rises to the limit and is back at zero at twice the limit, so large steps are
    // left alone as picture detail. Limit 4 gives 1 2 3 4 3 2 1 0 for steps 1 to 8.
    for (int d = -256; d < 256; ++d) {
        const int m = std::abs(d);
        int v = 0;
        if (m < limit) v = d;
        else if (m < 2 * limit) v = (d < 0 ? -1 : 1) * (2 * limit - m);
        pp->deblockValues[d] = v;
    }
}

void SetupDeblocker(PostProcInstance* pp, int q) { VP6_SetupDeblockValueArray(pp, VP6_DeblockLimitValues[q]); }

void DeblockPlaneNew(PostProcInstance* pp, int pitch, int first, int across, int down, const uint8_t* src,
                     uint8_t* dst, int limit) {
    const int width = across * 8;
    // Edge filters write four rows either side of a block edge, so they never reach the first and
    // last four rows of the plane; those are copied.
    for (int r = 0; r < 4; ++r) std::memcpy(dst + r * pitch, src + r * pitch, width);
    for (int m = 1; m < down; ++m) deblock_band(pp, pitch, first, across, m, src, dst, limit);
    for (int r = 8 * down - 4; r < 8 * down; ++r) std::memcpy(dst + r * pitch, src + r * pitch, width);
    deblock_last_row_vertical(pp, pitch, across, down, src, dst, limit);
}

void VP6_DeblockFrame(PostProcInstance* pp, const BrixYV12Buffer* src, BrixYV12Buffer* dst) {
    const int across = src->lumaWidth / 8, down = src->lumaHeight / 8;
    const int luma_blocks = across * down;
    // The filters add to these sums, so those of the previous frame must go first.
    std::memset(pp->blockActivity, 0, sizeof(uint32_t) * (luma_blocks + luma_blocks / 2));
    SetupDeblocker(pp, pp->quantiser);
    // This limit decides what counts as flat; the size of the correction comes from the separate
    // limit in SetupDeblocker.
    const int limit = VP6_DCQuantScaleP[pp->quantiser];
    // The source strides address both frames, so the two must share one layout.
    DeblockPlaneNew(pp, src->lumaStride, 0, across, down, src->lumaStart, dst->lumaStart, limit);
    DeblockPlaneNew(pp, src->chromaStride, luma_blocks, across / 2, down / 2, src->uStart, dst->uStart, limit);
    // With 22 x 18 luma blocks Cb starts at entry 396 and Cr at 495; VP6_DeringFrame relies on the
    // same offsets.
    DeblockPlaneNew(pp, src->chromaStride, luma_blocks + luma_blocks / 4, across / 2, down / 2, src->vStart,
                    dst->vStart, limit);
}

void VP6_DeringBlockWeak_C(const PostProcInstance*, const uint8_t* src, uint8_t* dst, int pitch, int q,
                           const int32_t* modifiers) {
    dering_block(src, dst, pitch, q, modifiers, false, true);
}
void VP6_DeringBlockWeak_WMT(const PostProcInstance*, const uint8_t* src, uint8_t* dst, int pitch, int q,
                             const int32_t* modifiers) {
    dering_block(src, dst, pitch, q, modifiers, false, false);
}
void VP6_DeringBlockStrong_C(const PostProcInstance*, const uint8_t* src, uint8_t* dst, int pitch, int q,
                             const int32_t* modifiers) {
    dering_block(src, dst, pitch, q, modifiers, true, false);
}

void CopyBlock(const uint8_t* src, uint8_t* dst, int pitch) {
    for (int r = 0; r < 8; ++r) std::memmove(dst + r * pitch, src + r * pitch, 8);
}

void VP6_DeringFrame(PostProcInstance* pp, const BrixYV12Buffer* src, BrixYV12Buffer* dst) {
    (void)src;  // the chain always deringes the post-processing frame in place
    const int across = dst->lumaWidth / 8, down = dst->lumaHeight / 8;
    const int luma_blocks = across * down;
    dering_plane(pp, dst->lumaStart, dst->lumaStride, across, down, 0, true);
    dering_plane(pp, dst->uStart, dst->chromaStride, across / 2, down / 2, luma_blocks, false);
    dering_plane(pp, dst->vStart, dst->chromaStride, across / 2, down / 2, luma_blocks + luma_blocks / 4, false);
}

void VP6_FilterSimple(PostProcInstance* pp, uint8_t* q0p, int step, int along) {
    for (int i = 0; i < 8; ++i) {
        uint8_t* q0 = q0p + i * along;
        const int p1 = q0[-2 * step], p0 = q0[-step], q0v = q0[0], q1 = q0[step];
        // When both sides are flat the correction spreads over four pixels: 10 10 | 18 18 gives
        // (24 + 4) >> 3 = 3, and with a limit above 3 the result is 11 13 | 15 17.
        const bool flat = std::abs(p1 - p0) < 2 && std::abs(q0v - q1) < 2;
        int a = 3 * (q0v - p0);
        if (!flat) a += p1 - q1;
        const int v = pp->deblockValues[(a + 4) >> 3];
        q0[-step] = clamp8(p0 + v);
        q0[0] = clamp8(q0v - v);
        if (flat) {
            q0[-2 * step] = clamp8(p1 + (v >> 1));
            q0[step] = clamp8(q1 - (v >> 1));
        }
    }
}

void VP6_SimpleDeblockFrame(PostProcInstance* pp, const BrixYV12Buffer* src, BrixYV12Buffer* dst) {
    struct Plane {
        const uint8_t* s;
        uint8_t* d;
        int w, h, pitch;
    } planes[3] = {{src->lumaStart, dst->lumaStart, src->lumaWidth, src->lumaHeight, src->lumaStride},
                   {src->uStart, dst->uStart, src->chromaWidth, src->chromaHeight, src->chromaStride},
                   {src->vStart, dst->vStart, src->chromaWidth, src->chromaHeight, src->chromaStride}};
    for (const Plane& p : planes) {
        VP6_SetupDeblockValueArray(pp, VP6_DeblockLimitValues[pp->quantiser]);
        const int across = p.w / 8, bands = p.h / 8;
        for (int band = 0; band < bands; ++band) {
            // The band is copied before its top edge is filtered, because that filter changes two
            // rows here and two in the band above.
            for (int r = 0; r < 8; ++r)
                std::memcpy(p.d + (8 * band + r) * p.pitch, p.s + (8 * band + r) * p.pitch, p.w);
            uint8_t* top = p.d + 8 * band * p.pitch;
            if (band > 0) VP6_FilterSimple(pp, top, p.pitch, 1);
            for (int j = 1; j < across; ++j) {
                VP6_FilterSimple(pp, top + 8 * j, 1, p.pitch);
                if (band > 0) VP6_FilterSimple(pp, top + 8 * j, p.pitch, 1);
            }
        }
    }
}

void VP6_SelectPostProcFilters(bool simd) {
    VP6_SetupDeblockValueArray = VP6_SetupDeblockValueArray_Generic;
    // In place the two weak forms give different pixels: the portable one feeds each result into
    // its right-hand neighbour.
    VP6_DeringBlockWeak = simd ? VP6_DeringBlockWeak_WMT : VP6_DeringBlockWeak_C;
    VP6_DeringBlockStrong = VP6_DeringBlockStrong_C;
}
