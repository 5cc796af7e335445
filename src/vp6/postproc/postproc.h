// Decoder post-processing: the per-level filter chain, the automatic level choice from measured
// times, film-grain noise and the luma range clamp.
//
// Contract: one PostProcInstance per playback instance, created with it (VP6_CreatePostProcInstance),
// re-created when the coded size changes and deleted with it; used only on that instance's thread.
// VP6_InitPostProcessing runs once at library initialisation, before any instance is used.
#pragma once

#include <cstdint>
#include <random>

#include "vp6/common/yv12_buffer.h"

// Times in processor ticks / CPUFrequency, each smoothed as (new + 7 x old) >> 3 once it is set.
struct PostProcTiming {
    uint32_t decodeTime;
    uint32_t avgDecodeTime;
    uint32_t postProcTime[10];
    uint32_t blitTime;
};

struct PostProcInstance {
    int32_t level;
    int32_t quantiser;           // running quantiser average of the stream, 0..63
    uint32_t* blockActivity;     // one sum per 8x8 block: luma, then Cb, then Cr
    uint8_t* scratch;            // 2048 bytes
    int32_t* valueStorage;       // 512 entries: the deblocking value array
    int32_t* deblockValues;      // its centre, indexed -256..255
    int8_t noiseTable[256];
    int32_t noiseQuantiser;      // -1 until the table is built
    std::minstd_rand noiseRandom;  // one generator per instance: streams never share a sequence
    BrixYV12Buffer postProcFrame;
    BrixYV12Buffer secondFrame;
    BrixYV12Buffer displayFrame;  // the display size, when the coded picture is smaller
    PostProcTiming timing;        // kept until the coded size changes
};


int VP6_CreatePostProcInstance(PostProcInstance** out, int codedWidth, int codedHeight);
int VP6_AllocatePostProcBuffers(PostProcInstance* instance, int codedWidth, int codedHeight);
void VP6_DeletePostProcBuffers(PostProcInstance* instance);
void VP6_DeletePostProcInstance(PostProcInstance** instance);

void VP6_InitPostProcessing();
void VP6_DeInitPostProcessing();

// The instance, made first when it is missing (a failed rebuild after a size change leaves it
// so) for pictures of codedWidth x codedHeight; null when there is no memory for it.
PostProcInstance* VP6_EnsurePostProcInstance(PostProcInstance** instance, int codedWidth, int codedHeight);

// Runs the chain of `level` from `lastFrame` into the instance's post-processing frame, making a
// missing instance first. Answers 0, or -1 (nothing done) when it cannot be made.
int VP6_PostProcess(PostProcInstance** instance, const BrixYV12Buffer* lastFrame, int level, int quantiser);
int VP6_PickPostProcessingLevel(PostProcTiming* timing, int currentLevel, int cpuFreePercent);
uint32_t VP6_SmoothTime(uint32_t previous, uint32_t sample);

void VP6_ClampLevels(int low, int high, BrixYV12Buffer* frame);
void VP6_PlaneAddNoise(PostProcInstance* instance, uint8_t* luma, int width, int height, int pitch, int q);
void VP6_BuildNoiseTable(PostProcInstance* instance, int q);
