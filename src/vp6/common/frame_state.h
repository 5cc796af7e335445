// Frame state shared by the encoder instance and the decoder's playback instance: geometry,
// reference frames, per-macroblock records, probability state and the frame header fields.
//
// Owned by the instance that embeds it; VP6_InitFrameDetails allocates what it points to and
// VP6_DeleteFrameDetails releases it (through brix_free). One thread drives an instance at a time.
// Nothing here blocks.
#pragma once

#include <cstdint>

#include "vp6/common/bitstream_tables.h"
#include "vp6/common/yv12_buffer.h"

inline constexpr int kFrameBorder = 48;
inline constexpr int kMbMargin = 3;  // macroblocks of border around the visible grid

struct VP6MotionVector {
  int16_t x;
  int16_t y;
  bool operator==(const VP6MotionVector&) const = default;
};

struct VP6MacroblockInfo {
  uint8_t mode;           // VP6CodingMode; the border ring stays MODE_INTRA (refers to no frame)
  uint8_t blockModes[4];  // MODE_PREV_SPLIT: each luma block's own mode (0, 2, 3 or 4)
  VP6MotionVector mv;     // the vector the neighbour search sees
  VP6MotionVector blockMv[4];
  uint8_t skip;  // encoder: code without residual (inter frames)
};

// Probability state; persists from frame to frame, reset in parts by key frames.
struct VP6EntropyProbs {
  uint8_t dcProbs[2][kDcNodes];                     // [plane type][node]
  uint8_t dcContextProbs[2][3][5];                  // [plane type][context][node 0..4]
  uint8_t acProbs[2][3][kAcBands][kDcNodes];        // [plane type][prev-token context][band][node]
  uint8_t zeroRunProbs[2][kZrlNodes];               // [set][node]
  uint8_t modeSame[3][MAX_MODES];                   // statistics S[context][mode]
  uint8_t modeDiff[3][MAX_MODES];                   // statistics D[context][mode]
  uint8_t modeSameProb[3][MAX_MODES];               // [context][previous mode]
  uint8_t modeTreeProbs[3][MAX_MODES][9];           // [context][previous mode][node]
  uint8_t isShortProb[2];                           // [component]
  uint8_t signProb[2];
  uint8_t shortProbs[2][7];
  uint8_t longProbs[2][8];
  uint8_t scanBands[64];
  uint8_t scanOrder[64];     // scan index -> coefficient index (zigzag order)
  uint8_t lastPosition[64];  // scan index -> coefficients the inverse transform must consider
};

// Fields of one frame's header, as written and read.
struct VP6FrameHeader {
  uint8_t keyFrame;        // 1 key frame, 0 inter frame
  uint8_t qIndex;          // 0..63
  uint8_t multiStream;     // two partitions
  uint8_t version;         // 6 or 8
  uint8_t profile;         // 0 simple, 3 advanced
  uint8_t interlaced;
  uint8_t mbRows;          // coded
  uint8_t mbCols;
  uint8_t displayRows;
  uint8_t displayCols;
  uint8_t scalingMode;
  // Display scaling pairs (scale, ratio) per axis that the displayed size asks for: (1, 1), (5, 4),
  // (5, 3) or (2, 1). Derived when a key frame header is read (VP6_SetDisplayScaling).
  uint8_t hScale, hRatio, vScale, vRatio;
  uint8_t useHuffman;
  uint8_t goldenRefresh;
  uint8_t loopFilter;           // 0, 2 or 3
  uint8_t predictionFilterMode;  // 0, 1 or 2
  uint8_t varianceThreshold;     // as used (older versions: a multiple of 32)
  uint8_t mvLengthThreshold;
  uint8_t filterSelection;
  uint16_t secondPartitionOffset;
};

struct VP6FrameState {
  // Geometry (VP6_InitFrameDetails).
  int32_t width;   // coded, multiple of 16
  int32_t height;
  int32_t blockWidth;   // 8
  int32_t blockHeight;  // 8
  int32_t blockCols;
  int32_t blockRows;
  int32_t blockCount;  // all three planes
  int32_t lumaBlocks;
  int32_t chromaBlocks;  // per plane
  int32_t lumaStride;
  int32_t chromaStride;
  int32_t sourcePlaneOffset[3];
  int32_t borderedPlaneOffset[3];
  int32_t mbRows;  // with the margin of three on each side
  int32_t mbCols;
  int32_t mbGridSize;
  int32_t visibleMbs;
  int32_t nearOffsets[12];

  BrixYV12Buffer lastFrame;
  BrixYV12Buffer newFrame;
  BrixYV12Buffer goldenFrame;

  VP6MacroblockInfo* mbInfo;  // mbRows x mbCols

  VP6EntropyProbs probs;
  VP6FrameHeader header;
  // Last prediction-filter settings written (encoder) or read (decoder).
  uint8_t lastFilterMode, lastVarianceThreshold, lastMvLengthThreshold, lastFilterSelection;
};

// Geometry and common buffers for a coded width x height (multiples of 16); 0 or -1.
int VP6_InitFrameDetails(VP6FrameState* state, int width, int height);
void VP6_DeleteFrameDetails(VP6FrameState* state);
VP6MacroblockInfo* VP6_MbAt(VP6FrameState* state, int row, int column);  // visible coordinates

// Key-frame defaults of the mode and motion-vector probabilities and the scan order.
void VP6_ResetModeAndMvProbs(VP6FrameState* state);
void VP6_BuildScanOrder(VP6FrameState* state, const uint8_t bands[64]);
