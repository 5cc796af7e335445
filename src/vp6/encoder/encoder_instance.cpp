// Creation, sizing and release of the VP6 encoder instance and its frame memory.
#include "vp6/encoder/encoder_instance.h"

#include <cstring>
#include <mutex>

#include "vp6/common/brix_mem.h"
#include "vp6/encoder/encoder_routines.h"
#include "vp6/encoder/error_kernels.h"
#include "vp6/common/processor.h"
#include "vp6/encoder/tokenizer.h"

// Creates, sizes and releases the encoder instance with the buffers it owns. CreateCPInstance
// gives a zeroed instance with default rates and limits but no picture memory;
// VP6_InitFrameDetails adds that for a given size. The delete functions clear the pointers they
// free, so the same ones serve for failed allocation, resizing and final release. VPEInitLibrary
// separately fills tables and binds routines for the processor level.
CP_INSTANCE* CreateCPInstance() {
  auto* cpi = static_cast<CP_INSTANCE*>(brix_memalign(32, sizeof(CP_INSTANCE)));
  if (!cpi) return nullptr;
  // Zeroing comes first because DeleteCPInstance, used on the failure path below, looks at every
  // buffer pointer.
  std::memset(static_cast<void*>(cpi), 0, sizeof(CP_INSTANCE));
  cpi->quantizer = VP6_CreateQuantizer();
  if (!cpi->quantizer || VP6_AllocateTmpBuffers(cpi) != 0) {
    DeleteCPInstance(&cpi);
    return nullptr;
  }
  cpi->worstAllowedQ = 32;
  cpi->activeWorstQ = 8;
  cpi->bestAllowedQ = 60;
  cpi->frameRate = 30;
  cpi->bitRate = 102400;
  cpi->interCorrection = 1.0;
  cpi->keyCorrection = 1.0;
  cpi->speedClass = 1;
  cpi->rdModeDecision = 0;
  cpi->denoiseLevel = 4;
  cpi->fixedQ = -1;
  cpi->rateHistoryCount = 5;
  cpi->tickDivisor = static_cast<uint32_t>(VP6_GetProcessorFrequency() / 1000000);
  // The centre pointers allow negative indexes: centre[-3] is mvCostX[252]. They point into the
  // instance itself, so a byte copy of it would still refer to the old one.
  cpi->mvCostXCentre = &cpi->mvCostX[255];
  cpi->mvCostYCentre = &cpi->mvCostY[255];
  cpi->fs.blockWidth = 8;
  cpi->fs.blockHeight = 8;
  return cpi;
}

void DeleteCPInstance(CP_INSTANCE** handle) {
  if (!handle || !*handle) return;
  CP_INSTANCE* cpi = *handle;
  EDeleteFrameInfo(cpi);
  EDeleteFragmentInfo(cpi);
  VP6_DeleteFrameDetails(&cpi->fs);
  BrixYV12_DeAllocFrameBuffer(&cpi->scaledSource);
  VP6_DeleteTmpBuffers(cpi);
  VP6_DeleteQuantizer(&cpi->quantizer);
  brix_free(cpi);
  *handle = nullptr;
}

int VP6_AllocateTmpBuffers(CP_INSTANCE*) { return 0; }
void VP6_DeleteTmpBuffers(CP_INSTANCE*) {}

// Answers 1 for success and 0 for failure, unlike VP6_InitFrameDetails with 0 and -1.
int EAllocateFrameInfo(CP_INSTANCE* cpi) {
  EDeleteFrameInfo(cpi);
  const VP6FrameState& fs = cpi->fs;
  // One and a half times the picture enlarged by 96 each way: 320 by 240 gives 1008 * 416 / 2 =
  // 209,664 bytes.
  cpi->frameInfoSize = ((3 * fs.height + 288) * (fs.width + 96)) / 2;
  for (int i = 0; i < 4; ++i) {
    size_t size = static_cast<size_t>(cpi->frameInfoSize) * (i == 3 ? 16 : 1);
    cpi->frameInfo[i] = static_cast<unsigned char*>(brix_memalign(32, size));
    if (!cpi->frameInfo[i]) {
      EDeleteFrameInfo(cpi);
      return 0;
    }
  }
  // The second partition never outgrows a frame buffer.
  cpi->partition2Size = cpi->frameInfoSize;
  cpi->partition2 = static_cast<unsigned char*>(brix_memalign(32, cpi->partition2Size));
  if (!cpi->partition2) {
    EDeleteFrameInfo(cpi);
    return 0;
  }
  return 1;
}

void EDeleteFrameInfo(CP_INSTANCE* cpi) {
  for (auto& p : cpi->frameInfo) {
    brix_free(p);
    p = nullptr;
  }
  brix_free(cpi->partition2);
  cpi->partition2 = nullptr;
  cpi->partition2Size = 0;
}

int EAllocateFragmentInfo(CP_INSTANCE* cpi) {
  EDeleteFragmentInfo(cpi);
  // Every block has at most one DC entry, 63 AC entries and an EOB.
  cpi->tokenCapacity = cpi->fs.visibleMbs * 6 * 65;
  // With visibleMbs at 300 there is room for 300 * 6 * 65 = 117,000 entries.
  cpi->tokens = static_cast<VP6TokenEntry*>(brix_memalign(32, sizeof(VP6TokenEntry) * cpi->tokenCapacity));
  if (!cpi->tokens) {
    cpi->tokenCapacity = 0;
    return 0;
  }
  cpi->tokenCount = 0;
  return 1;
}

void EDeleteFragmentInfo(CP_INSTANCE* cpi) {
  brix_free(cpi->tokens);
  cpi->tokens = nullptr;
  cpi->tokenCapacity = 0;
}

int VP6_InitFrameDetails(CP_INSTANCE* cpi, int width, int height) {
  if (cpi->fs.mbInfo && cpi->tokens && cpi->frameInfo[0] && cpi->fs.width == width && cpi->fs.height == height)
    return 0;
  // The frame state must be sized first: the token and frame buffers below are computed from its
  // fields. Each failure releases what was built before it.
  if (VP6_InitFrameDetails(&cpi->fs, width, height) != 0) return -1;
  if (!EAllocateFragmentInfo(cpi)) {
    VP6_DeleteFrameDetails(&cpi->fs);
    return -1;
  }
  if (!EAllocateFrameInfo(cpi)) {
    EDeleteFragmentInfo(cpi);
    VP6_DeleteFrameDetails(&cpi->fs);
    return -1;
  }
  // A scaled source is allocated only when its size is set and differs from the coded one.
  if (cpi->scaledSourceWidth > 0 && (cpi->scaledSourceWidth != width || cpi->scaledSourceHeight != height)) {
    if (BrixYV12_AllocFrameBuffer(&cpi->scaledSource, cpi->scaledSourceWidth, cpi->scaledSourceHeight, 16) != 0) {
      EDeleteFrameInfo(cpi);
      EDeleteFragmentInfo(cpi);
      VP6_DeleteFrameDetails(&cpi->fs);
      return -1;
    }
  }
  uint8_t identity[64];
  // A newly sized instance starts with each position mapped to itself.
  for (int i = 0; i < 64; ++i) identity[i] = static_cast<uint8_t>(i);
  VP6_SetScanMap(cpi, identity);
  return 0;
}

void VPEInitLibrary() {
  // Two drivers loading at once bind the same members; one at a time keeps the writes apart.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  FillValueTokens();
  VP6_InitErrorTables();
  // The level has to be known before the two calls that take it.
  BrixRoutineLevel level = Brix_SelectRoutineLevel();
  CMachineSpecificConfig(level);
  VP6_SelectClearSysState(level);
}

void VPEDeInitLibrary() {}
