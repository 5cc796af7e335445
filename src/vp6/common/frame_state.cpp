// Frame geometry, common frame buffers and probability defaults shared by encoder and decoder.
#include "vp6/common/frame_state.h"

#include <cstring>

#include "vp6/common/brix_mem.h"

// Turns a coded picture size into block, macroblock and plane geometry, allocates the macroblock
// grid and three bordered frames, and loads default mode, vector and scan tables.
// VP6_InitFrameDetails has to run before VP6_MbAt, which depends on the grid and row length set
// there. It begins by releasing what the state holds, so a state with uninitialised pointers must
// not be passed in. A bad size is refused before the state is touched. VP6_BuildScanOrder also
// reads the header's version, which must be set by then.
int VP6_InitFrameDetails(VP6FrameState* s, int width, int height) {
  if (width <= 0 || height <= 0 || (width & 15) || (height & 15) || width > 255 * 16 || height > 255 * 16) return -1;
  VP6_DeleteFrameDetails(s);
  s->width = width;
  s->height = height;
  s->blockWidth = 8;
  s->blockHeight = 8;
  s->blockCols = width / 8;
  s->blockRows = height / 8;
  s->lumaBlocks = s->blockCols * s->blockRows;
  s->chromaBlocks = s->lumaBlocks / 4;
  s->blockCount = s->lumaBlocks * 3 / 2;
  s->lumaStride = width + 2 * kFrameBorder;
  s->chromaStride = s->lumaStride / 2;
  s->sourcePlaneOffset[0] = 0;
  s->sourcePlaneOffset[1] = width * height;
  s->sourcePlaneOffset[2] = width * height * 5 / 4;
  s->borderedPlaneOffset[0] = 0;
  s->borderedPlaneOffset[1] = (height + 96) * (width + 96);
  // Bordered luma plus one bordered quarter-size plane: for 320x240 this is 1680 * 416 / 4 =
  // 174720, the same as 336 * 416 * 5 / 4.
  s->borderedPlaneOffset[2] = (5 * height + 480) * (width + 96) / 4;
  s->mbRows = height / 16 + 2 * kMbMargin;
  s->mbCols = width / 16 + 2 * kMbMargin;
  s->mbGridSize = s->mbRows * s->mbCols;
  s->visibleMbs = (s->mbRows - 2 * kMbMargin) * (s->mbCols - 2 * kMbMargin);
  for (int i = 0; i < 12; ++i) s->nearOffsets[i] = s->mbCols * NearMacroBlocks[i][0] + NearMacroBlocks[i][1];

  s->mbInfo = static_cast<VP6MacroblockInfo*>(brix_calloc(s->mbGridSize, sizeof(VP6MacroblockInfo)));
  if (!s->mbInfo) return -1;
  // Zeroed records would carry mode 0, which refers to the previous frame; intra makes the
  // neighbour search pass over the border ring without bounds checks.
  for (int i = 0; i < s->mbGridSize; ++i) s->mbInfo[i].mode = MODE_INTRA;
  if (BrixYV12_AllocFrameBuffer(&s->lastFrame, width, height, kFrameBorder) != 0 ||
      BrixYV12_AllocFrameBuffer(&s->newFrame, width, height, kFrameBorder) != 0 ||
      BrixYV12_AllocFrameBuffer(&s->goldenFrame, width, height, kFrameBorder) != 0) {
    VP6_DeleteFrameDetails(s);
    return -1;
  }
  return 0;
}

void VP6_DeleteFrameDetails(VP6FrameState* s) {
  brix_free(s->mbInfo);
  s->mbInfo = nullptr;
  BrixYV12_DeAllocFrameBuffer(&s->lastFrame);
  BrixYV12_DeAllocFrameBuffer(&s->newFrame);
  BrixYV12_DeAllocFrameBuffer(&s->goldenFrame);
}

// The margin makes slightly negative coordinates valid: with 320 pixels of width mbCols is 26, so
// (0, 0) is entry 81 and (-3, -3) is entry 0. Nothing is range-checked.
VP6MacroblockInfo* VP6_MbAt(VP6FrameState* s, int row, int column) {
  return &s->mbInfo[(row + kMbMargin) * s->mbCols + column + kMbMargin];
}

void VP6_ResetModeAndMvProbs(VP6FrameState* s) {
  VP6EntropyProbs& p = s->probs;
  for (int c = 0; c < 3; ++c) {
    std::memcpy(p.modeDiff[c], VP6_BaselineXmittedProbs[c][0], MAX_MODES);
    std::memcpy(p.modeSame[c], VP6_BaselineXmittedProbs[c][1], MAX_MODES);
  }
  // Even odds only until VP6_BuildModeTree derives both tables from the statistics copied above.
  std::memset(p.modeSameProb, 128, sizeof p.modeSameProb);
  std::memset(p.modeTreeProbs, 128, sizeof p.modeTreeProbs);
  std::memcpy(p.isShortProb, DefaultIsShortProbs, 2);
  std::memcpy(p.signProb, DefaultSignProbs, 2);
  std::memcpy(p.shortProbs, DefaultMvShortProbs, sizeof p.shortProbs);
  std::memcpy(p.longProbs, DefaultMvLongProbs, sizeof p.longProbs);
}

void VP6_BuildScanOrder(VP6FrameState* s, const uint8_t bands[64]) {
  VP6EntropyProbs& p = s->probs;
  std::memcpy(p.scanBands, bands, 64);
  int n = 0;
  p.scanOrder[n++] = 0;
  for (int band = 0; band < 16; ++band)
    for (int i = 1; i < 64; ++i)
      if (bands[i] == band) p.scanOrder[n++] = static_cast<uint8_t>(i);
  // A band table with values above 15 leaves positions unlisted; fill them so the order stays a permutation.
  for (int i = 1; i < 64 && n < 64; ++i)
    if (bands[i] > 15) p.scanOrder[n++] = static_cast<uint8_t>(i);
  // A running maximum, because a later scan index can name a lower coefficient: an order starting
  // 0, 8, 1 gives 0, 8, 8, or 1, 9, 9 for versions above 6.
  int largest = 0;
  for (int i = 0; i < 64; ++i) {
    if (p.scanOrder[i] > largest) largest = p.scanOrder[i];
    p.lastPosition[i] = static_cast<uint8_t>(largest + (s->header.version > 6 ? 1 : 0));
  }
}
