// VP6_GetYUVConfig: post-processing, clamp and display scaling of the last decoded frame.
#include "vp6/postproc/yuv_config.h"

#include <algorithm>

#include "vp6/common/frame_scalers.h"
#include "vp6/common/processor.h"

namespace {

uint32_t elapsed_ticks(const PB_INSTANCE* pbi, uint64_t start, uint64_t end) {
    const uint64_t ticks = end - start;
    return static_cast<uint32_t>(pbi->CPUFrequency ? ticks / pbi->CPUFrequency : ticks);
}

// The picture as the blitters see it, cut to the display height.
void DescribeFrame(const PB_INSTANCE* pbi, const BrixYV12Buffer& picture, BlitConfig* config) {
    config->width = picture.lumaWidth;
    config->height = picture.lumaHeight;
    config->lumaStep = picture.lumaStride;
    config->chromaWidth = picture.chromaWidth;
    config->chromaHeight = picture.chromaHeight;
    config->chromaStep = picture.chromaStride;
    config->yBuffer = picture.lumaStart;
    config->uBuffer = picture.uStart;
    config->vBuffer = picture.vStart;
    if (pbi->displayHeight < config->height) {
        config->height = pbi->displayHeight;
        config->chromaHeight = config->height / 2;
    }
}

}  // namespace

void VP6_GetYUVConfig(PB_INSTANCE* pbi, BlitConfig* config) {
    const uint64_t start = BRIX_ReadTSC();
    uint64_t end = start;
    VP6FrameState& fs = pbi->fs;
    PostProcInstance* pp = VP6_EnsurePostProcInstance(&pbi->postProc, fs.width, fs.height);
    if (!pp) {
        // No memory for post-processing: the decoded frame as it is.
        DescribeFrame(pbi, fs.lastFrame, config);
        return;
    }

    PostProcTiming& t = pp->timing;
    t.decodeTime = pbi->decodeTime;
    t.avgDecodeTime = pbi->avgDecodeTime;
    if (pbi->autoPostProc) pbi->postProcLevel = VP6_PickPostProcessingLevel(&t, pbi->postProcLevel, pbi->cpuFreePercent);
    pbi->avgDecodeTime = t.avgDecodeTime;
    const int level = pbi->postProcLevel;
    pp->level = level;

    BrixYV12Buffer* picture = &fs.lastFrame;
    if (level != 0 && VP6_PostProcess(&pbi->postProc, &fs.lastFrame, level, pbi->avgQIndex) == 0) {
        end = BRIX_ReadTSC();
        picture = &pp->postProcFrame;
    }
    if (pbi->pbParams[5] != 0 && picture == &pp->postProcFrame)
        VP6_ClampLevels(static_cast<int>(pbi->pbParams[5]), static_cast<int>(pbi->pbParams[6]), picture);

    if (fs.width < pbi->displayWidth || fs.height < pbi->displayHeight) {
        BrixYV12Buffer& out = pp->displayFrame;
        const int dw = (pbi->displayWidth + 1) & ~1, dh = (pbi->displayHeight + 1) & ~1;
        if (!out.allocation || out.lumaWidth != dw || out.lumaHeight != dh) BrixYV12_AllocFrameBuffer(&out, dw, dh, 16);
        if (out.allocation) {
            // The stream's own header says how it is scaled back up; a picture without scaling
            // pairs (no key frame read yet) or with a mode no scaler serves is shown centred.
            const VP6FrameHeader& hd = fs.header;
            const int w = picture->lumaWidth, h = picture->lumaHeight;
            const bool scaled = hd.hScale > 1 || hd.vScale > 1;
            const int mode = scaled ? hd.scalingMode : 2;
            if (BrixYV12_ScaleOrCenter(picture, &out, w, h, mode, std::max<unsigned>(hd.hScale, 1), std::max<unsigned>(hd.hRatio, 1),
                                       std::max<unsigned>(hd.vScale, 1), std::max<unsigned>(hd.vRatio, 1)) != 0)
                BrixYV12_ScaleOrCenter(picture, &out, w, h, 2, 1, 1, 1, 1);
            picture = &out;
        }
    }

    DescribeFrame(pbi, *picture, config);
    uint32_t& level_time = t.postProcTime[((level % 10) + 10) % 10];
    level_time = VP6_SmoothTime(level_time, elapsed_ticks(pbi, start, end));
}
