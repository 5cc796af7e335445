// The decoder's post-processing chain, level choice, noise and luma clamp.
#include "vp6/postproc/postproc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "vp6/common/brix_mem.h"
#include "vp6/postproc/postproc_filters.h"
#include "vp6/common/processor.h"
#include "vp6/common/quantizer.h"

namespace {

// Runs the filter chain of one post-processing level on a decoded frame and owns the buffers it
// needs. VP6_InitPostProcessing fills the shared quantiser table and binds the filter routines, so
// it has to come before the first frame. VP6_PostProcess makes a missing instance and filters into
// postProcFrame, leaving the decoded frame alone. The level picker works only on the timing
// record.
constexpr int kBorder = 48;

double gaussian(double sigma, double mean, double x) {
    return std::exp(-(x - mean) * (x - mean) / (2 * sigma * sigma)) / (sigma * 2.5066282731988805);
}

}  // namespace

int VP6_AllocatePostProcBuffers(PostProcInstance* pp, int width, int height) {
    // Frees first, so the pointers must be null or valid on entry. On failure the buffers made so
    // far stay with the caller, who has to release them.
    VP6_DeletePostProcBuffers(pp);
    if (BrixYV12_AllocFrameBuffer(&pp->postProcFrame, width, height, kBorder) != 0) return -1;
    if (BrixYV12_AllocFrameBuffer(&pp->secondFrame, width, height, kBorder) != 0) return -1;
    pp->scratch = static_cast<uint8_t*>(brix_memalign(32, 2048));
    pp->valueStorage = static_cast<int32_t*>(brix_memalign(32, 2048));
    // Luma blocks plus a quarter as many for each chroma plane: 176x144 gives 396 + 198. The extra
    // entry keeps the count above zero.
    const size_t blocks = static_cast<size_t>(width / 8) * (height / 8);
    pp->blockActivity = static_cast<uint32_t*>(brix_calloc(blocks + blocks / 2 + 1, sizeof(uint32_t)));
    if (!pp->scratch || !pp->valueStorage || !pp->blockActivity) return -1;
    pp->deblockValues = pp->valueStorage + 256;
    return 0;
}

void VP6_DeletePostProcBuffers(PostProcInstance* pp) {
    BrixYV12_DeAllocFrameBuffer(&pp->postProcFrame);
    BrixYV12_DeAllocFrameBuffer(&pp->secondFrame);
    BrixYV12_DeAllocFrameBuffer(&pp->displayFrame);
    brix_free(pp->scratch);
    brix_free(pp->valueStorage);
    brix_free(pp->blockActivity);
    pp->scratch = nullptr;
    pp->valueStorage = nullptr;
    pp->deblockValues = nullptr;
    pp->blockActivity = nullptr;
}

int VP6_CreatePostProcInstance(PostProcInstance** out, int width, int height) {
    void* memory = brix_memalign(32, sizeof(PostProcInstance));
    if (!memory) return -1;
    std::memset(memory, 0, sizeof(PostProcInstance));
    auto* pp = new (memory) PostProcInstance{};
    // No clamped quantiser is -1, so the first noise call builds the table.
    pp->noiseQuantiser = -1;
    if (VP6_AllocatePostProcBuffers(pp, width, height) != 0) {
        VP6_DeletePostProcInstance(&pp);
        return -2;
    }
    *out = pp;
    return 0;
}

void VP6_DeletePostProcInstance(PostProcInstance** pp) {
    if (!pp || !*pp) return;
    VP6_DeletePostProcBuffers(*pp);
    (*pp)->~PostProcInstance();
    brix_free(*pp);
    *pp = nullptr;
}

void VP6_InitPostProcessing() {
    for (int q = 0; q < 64; ++q) VP6_DCQuantScaleP[q] = VP6_DcQuant[q] / 2 + 2;
    int mmx = 0, sse = 0, sse2 = 0;
    Brix_GetProcessorFlags(&mmx, &sse, &sse2);
    VP6_SelectPostProcFilters(mmx || sse || sse2);
}

void VP6_DeInitPostProcessing() {}

PostProcInstance* VP6_EnsurePostProcInstance(PostProcInstance** instance, int width, int height) {
    if (!*instance && VP6_CreatePostProcInstance(instance, width, height) != 0) *instance = nullptr;
    return *instance;
}

int VP6_PostProcess(PostProcInstance** instance, const BrixYV12Buffer* last, int level, int quantiser) {
    PostProcInstance* pp = VP6_EnsurePostProcInstance(instance, last->lumaWidth, last->lumaHeight);
    if (!pp) return -1;
    pp->level = level;
    pp->quantiser = std::clamp(quantiser, 0, 63);
    BrixYV12Buffer* out = &pp->postProcFrame;
    auto deblock_and_dering = [&] {
        VP6_DeblockFrame(pp, last, out);
        // Deringing reads one pixel beyond each block, so the borders must hold deblocked pixels
        // before it starts. It also needs the block activities that deblocking has just measured.
        BrixYV12_ExtendFrameBorders(out);
        VP6_DeringFrame(pp, out, out);
    };
    auto noise = [&] { VP6_PlaneAddNoise(pp, out->lumaStart, out->lumaWidth, out->lumaHeight, out->lumaStride, pp->quantiser); };
    switch (level) {
        case 0:
        case 1: break;
        case 2:
        case 3: deblock_and_dering(); break;
        case 4: VP6_DeblockFrame(pp, last, out); break;
        // Levels 5 and 6 differ only inside VP6_DeringFrame, which tests pp->level.
        case 5:
        case 6:
            deblock_and_dering();
            noise();
            break;
        case 7:
            VP6_DeblockFrame(pp, last, out);
            noise();
            break;
        case 8: VP6_SimpleDeblockFrame(pp, last, out); break;
        default: deblock_and_dering(); break;
    }
    ClearSysState();
    return 0;
}

uint32_t VP6_SmoothTime(uint32_t previous, uint32_t sample) {
    // Zero means nothing measured yet, so the first sample is taken whole. Later, 80 and 160 give
    // (160 + 560) >> 3 = 90.
    if (previous == 0) return sample;
    return static_cast<uint32_t>((static_cast<uint64_t>(sample) + 7ull * previous) >> 3);
}

int VP6_PickPostProcessingLevel(PostProcTiming* t, int current, int cpuFree) {
    uint32_t* pt = t->postProcTime;
    const int64_t D = t->decodeTime, B = t->blitTime;
    const int64_t A = static_cast<int64_t>(pt[8]) + D + B;
    const uint32_t SB = t->avgDecodeTime + t->blitTime;
    // Candidate levels without a measurement get an estimate, or they would look free below.
    if (pt[6] == 0) pt[6] = SB / 2;
    if (pt[5] == 0) pt[5] = SB / 2;
    if (pt[4] == 0) pt[4] = SB / 4;
    if (pt[8] == 0) pt[8] = SB / 8;
    if (cpuFree == 0) return current;
    static const int kCandidates[] = {6, 5, 4, 8};
    const int64_t P = cpuFree;
    const int64_t cost = static_cast<int64_t>(pt[((current % 10) + 10) % 10]) + A;
    // With cpuFree 50 the limit is 15500. A cost above it resets the decode average and takes the
    // first candidate that fits, or level 0 when none does.
    if (cost > P * 31000 / 100) {
        t->avgDecodeTime = t->decodeTime;
        for (int k : kCandidates)
            if (pt[k] + A < P * 31000 / 100) return k;
        return 0;
    }
    // Between 14000 and 15000 (cpuFree 50) the level stays, so small changes in time do not flip
    // it. Other costs go on to a fresh choice from the average decode time.
    if (P * 28000 / 100 < cost && cost < P * 30000 / 100) return current;
    const int64_t S = t->avgDecodeTime;
    for (int k : kCandidates)
        if (pt[k] + S + B < P * 28000 / 100) return k;
    return 0;
}

void VP6_ClampLevels(int low, int high, BrixYV12Buffer* frame) {
    uint8_t map[256];
    // high counts down from 255: low 16 and high 20 keep 16..235. std::clamp requires that low
    // does not exceed 255 - high.
    for (int v = 0; v < 256; ++v) map[v] = static_cast<uint8_t>(std::clamp(v, low, 255 - high));
    for (int r = 0; r < frame->lumaHeight; ++r) {
        uint8_t* row = frame->lumaStart + r * frame->lumaStride;
        for (int x = 0; x < frame->lumaWidth; ++x) row[x] = map[row[x]];
    }
}

void VP6_BuildNoiseTable(PostProcInstance* pp, int q) {
    const double sigma = (63 - q) * 0.8 / 63 + 1.0;
    int n = 0;
    for (int v = -32; v <= 31 && n < 256; ++v) {
        // Values go in rising order, with equal counts for v and -v. Rounding can overfill the
        // table: for q 0 the counts add up to 257, and the last 5 is dropped.
        const int count = static_cast<int>(gaussian(sigma, 0, v) * 256 + 0.5);
        for (int i = 0; i < count && n < 256; ++i) pp->noiseTable[n++] = static_cast<int8_t>(v);
    }
    while (n < 256) pp->noiseTable[n++] = 0;
    pp->noiseQuantiser = q;
}

void VP6_PlaneAddNoise(PostProcInstance* pp, uint8_t* luma, int width, int height, int pitch, int q) {
    if (q != pp->noiseQuantiser) VP6_BuildNoiseTable(pp, q);
    std::vector<int8_t> line(static_cast<size_t>(width) + 256);
    for (auto& v : line) v = pp->noiseTable[pp->noiseRandom() & 255];
    // Entry 0 is the lowest noise value, -5 for q 0; limiting pixels to 5..250 first keeps the
    // sums within 0..255.
    const int n = pp->noiseTable[0];
    const int low = -n, high = 255 + n;
    for (int r = 0; r < height; ++r) {
        // Each row reads the one random line from its own offset, 0..255, hence the 256 extra
        // entries.
        const int start = static_cast<int>(pp->noiseRandom() & 255);
        uint8_t* row = luma + r * pitch;
        for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(std::clamp<int>(row[x], low, high) + line[start + x]);
    }
}
