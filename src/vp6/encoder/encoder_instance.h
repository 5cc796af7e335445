// The VP6 encoder instance: frame state shared with the decoder, plus everything only the
// encoder keeps (token list and counts, coders, output buffers, rate settings).
//
// CreateCPInstance allocates and zeroes one instance (aligned to 32) with its defaults;
// DeleteCPInstance releases it and every buffer it owns and nulls the handle. One thread drives an
// instance at a time (the codec takes no locks). Nothing here blocks.
#pragma once

#include <cstdint>

#include "vp6/common/bool_coder.h"
#include "vp6/common/frame_state.h"
#include "vp6/common/quantizer.h"
#include "vp6/common/raw_bits.h"

// DC prediction record of a neighbouring block.
struct VP6DcContext {
  uint8_t nonZero;
  uint8_t frame;  // reference class of the block stored here; 4 none
  int16_t level;  // reconstructed DC level, quantised units
};

struct VP6TokenEntry {
  uint32_t token;
  uint32_t value;           // (extra << 1) | sign; run - 1 for an AC ZERO; a block-run count
  uint32_t leftDcNonZero;   // DC entries only: the DC context of the block
  uint32_t aboveDcNonZero;
};

struct VP6TokenCounts {
  uint32_t dc[2][MAX_ENTROPY_TOKENS];                       // [plane type][token]
  uint32_t ac[2][3][kAcBands][MAX_ENTROPY_TOKENS];          // [plane type][context][band][token]
  uint32_t zeroRuns[2][64];                                 // [set][run length]
  uint32_t zeroRunTotal[2];
  // The same token counts as the Huffman coder writes them: a block inside a zero-DC or
  // position-1 EOB run sends no symbol for that token.
  uint32_t huffDc[2][MAX_ENTROPY_TOKENS];
  uint32_t huffAc[2][3][kAcBands][MAX_ENTROPY_TOKENS];
};

// A Huffman code table of one tree.
struct VP6HuffCode {
  uint16_t code[MAX_ENTROPY_TOKENS];
  uint8_t length[MAX_ENTROPY_TOKENS];
};

struct CP_INSTANCE {
  VP6FrameState fs;

  // Rate and decision settings with their creation defaults.
  int32_t worstAllowedQ;   // 32
  int32_t activeWorstQ;    // 8
  int32_t bestAllowedQ;    // 60
  double frameRate;        // 30
  int32_t bitRate;         // 102,400
  double interCorrection;  // 1.0
  double keyCorrection;    // 1.0
  int32_t speedClass;      // 1
  int32_t rdModeDecision;  // 0
  int32_t denoiseLevel;    // 4
  int32_t fixedQ;          // -1
  int32_t rateHistoryCount;  // 5
  uint32_t tickDivisor;      // ticks per microsecond
  int32_t errorResilient;
  int32_t frameNumber;       // 1 at the first frame
  int32_t scaledSourceWidth, scaledSourceHeight;  // 0: no separate source size
  BrixYV12Buffer scaledSource;                    // owns a buffer only with a separate size

  // Encoder frame buffers (EAllocateFrameInfo): three of a bordered frame's size, one 16 times that.
  unsigned char* frameInfo[4];
  int32_t frameInfoSize;

  // Motion-vector cost tables, centred (index -255..255 through the centre pointers).
  uint32_t mvCostX[511];
  uint32_t mvCostY[511];
  uint32_t* mvCostXCentre;
  uint32_t* mvCostYCentre;

  // Token list of the frame and its counts, as the tokenizer fills them.
  VP6TokenEntry* tokens;
  int32_t tokenCapacity;
  int32_t tokenCount;
  VP6TokenCounts counts;
  int32_t zeroDcRun[2], zeroDcRunStart[2];
  int32_t eobRun[2], eobRunStart[2];
  uint8_t scanMap[64];       // coded position -> coefficient index
  uint8_t scanPosition[64];  // coefficient index -> coded position; set with scanMap (VP6_SetScanMap)

  // Frame encoding pass.
  QUANTIZER* quantizer;
  const BrixYV12Buffer* source;  // the picture being coded (any strides)
  VP6DcContext aboveDc[3][520];  // per plane and block column
  VP6DcContext leftDc[4];        // two luma rows, U, V
  int16_t lastDc[3][3];          // [plane][reference class]
  int32_t fullResidual;
  int32_t firstPass;             // first pass of a two-pass encode: blocks are measured, not tokenised
  uint32_t frameModeCost;        // mode and vector cost of the frame, 1/256 bit
  int32_t reencodeCount;         // passes of the last EncodeData
  uint64_t encodeTicks;          // running average of EncodeFrameMbs time
  unsigned char neighbourhood[12 * 16];

  // Packing.
  unsigned char* output;  // the frame loop's buffer for this frame
  int32_t outputSize;
  unsigned char* partition2;  // scratch for the second partition
  int32_t partition2Size;
  VP6BoolCoder bc;
  VP6BoolCoder bc2;
  RawBitWriter headerWriter;
  RawBitWriter huffWriter;
  uint32_t frameSizeBits;
  int32_t overflowed;  // the last packed frame did not fit its buffer
  int32_t useAltMvBuilder;
  uint64_t packTicks;  // running average of packing time
  // First-frame copies kept for error-resilient key frames.
  uint8_t savedDcProbs[2][kDcNodes];
  uint8_t savedAcProbs[2][3][kAcBands][kDcNodes];
  VP6HuffCode dcHuff[2];
  VP6HuffCode acHuff[3][2][4];
  VP6HuffCode zrlHuff[2];
  // Coded vector differences of the frame, per component.
  struct {
    uint32_t total[2], nonZero[2], positive[2], shortCount[2], longCount[2];
    uint32_t shortHist[2][8];
    uint32_t longBitZero[2][8];
  } mvStats;
  // Mode statistics of the frame for the mode-probability update: [context][mode].
  uint32_t modeSameCount[3][MAX_MODES];
  uint32_t modeDiffCount[3][MAX_MODES];
  // Per-token costs of the frame's distributions (quarter units of VP6_ProbCost), from VP6_ShannonCost.
  uint32_t dcTokenCost[2][MAX_ENTROPY_TOKENS];
  uint32_t acTokenCost[2][3][kAcBands][MAX_ENTROPY_TOKENS];
  uint32_t zeroRunCost[2][64];
  // Cost tables for the next frame's decisions.
  uint32_t modeCostSame[MAX_MODES];
  uint32_t modeCostOther[MAX_MODES];
};

CP_INSTANCE* CreateCPInstance();
void DeleteCPInstance(CP_INSTANCE** handle);

int VP6_AllocateTmpBuffers(CP_INSTANCE* cpi);
void VP6_DeleteTmpBuffers(CP_INSTANCE* cpi);
// Geometry, common and encoder buffers for a coded size; 0 or -1 (nothing left half-allocated).
int VP6_InitFrameDetails(CP_INSTANCE* cpi, int width, int height);
int EAllocateFrameInfo(CP_INSTANCE* cpi);
void EDeleteFrameInfo(CP_INSTANCE* cpi);
int EAllocateFragmentInfo(CP_INSTANCE* cpi);
void EDeleteFragmentInfo(CP_INSTANCE* cpi);

void VPEInitLibrary();
void VPEDeInitLibrary();
