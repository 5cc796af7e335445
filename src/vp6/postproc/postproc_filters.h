// Decoder post-processing filters: adaptive deblocking (which also measures each 8x8 block's edge
// activity), deringing driven by that activity, and the simple deblocking of level 8.
//
// Contract: all filters work on frames of the post-processing instance that belongs to one playback
// instance, on that instance's one thread; no locks, no allocation. Strengths come from the
// instance's quantiser (0..63).
#pragma once

#include <cstdint>

#include "vp6/common/yv12_buffer.h"

struct PostProcInstance;

extern const int32_t VP6_DeblockLimitValues[64];
extern const int32_t DeringModifierV3[64];
extern const int32_t VP6_SharpenModifier[64];
extern int32_t VP6_DCQuantScaleP[64];  // built by VP6_InitPostProcessing

// Value array of the edge-step filter, addressed -256..255 through instance->deblockValues.
void VP6_SetupDeblockValueArray_Generic(PostProcInstance* instance, int limit);
extern void (*VP6_SetupDeblockValueArray)(PostProcInstance* instance, int limit);
void SetupDeblocker(PostProcInstance* instance, int q);

void VP6_DeblockFrame(PostProcInstance* instance, const BrixYV12Buffer* source, BrixYV12Buffer* destination);
void DeblockPlaneNew(PostProcInstance* instance, int pitch, int firstActivity, int blocksAcross, int blocksDown,
                     const uint8_t* source, uint8_t* destination, int stepLimit);

using DeringBlockFn = void (*)(const PostProcInstance* instance, const uint8_t* source, uint8_t* destination,
                               int pitch, int q, const int32_t* modifiers);
void VP6_DeringBlockWeak_C(const PostProcInstance*, const uint8_t*, uint8_t*, int, int, const int32_t*);
void VP6_DeringBlockWeak_WMT(const PostProcInstance*, const uint8_t*, uint8_t*, int, int, const int32_t*);
void VP6_DeringBlockStrong_C(const PostProcInstance*, const uint8_t*, uint8_t*, int, int, const int32_t*);
extern DeringBlockFn VP6_DeringBlockWeak;
extern DeringBlockFn VP6_DeringBlockStrong;
void CopyBlock(const uint8_t* source, uint8_t* destination, int pitch);
void VP6_DeringFrame(PostProcInstance* instance, const BrixYV12Buffer* source, BrixYV12Buffer* destination);

void VP6_SimpleDeblockFrame(PostProcInstance* instance, const BrixYV12Buffer* source, BrixYV12Buffer* destination);
// One simple edge of 8 pixels: `step` moves across the edge, `along` along it.
void VP6_FilterSimple(PostProcInstance* instance, uint8_t* q0, int step, int along);

// Binds the routine pointers for a processor level (portable when no SIMD feature is present).
void VP6_SelectPostProcFilters(bool simd);
