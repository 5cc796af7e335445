// Motion search of the mode decision: three-step, diamond and exhaustive integer-pel searches,
// half- and quarter-pel refinement, and the scoring of positions by SAD plus weighted vector cost.
//
// Contract: functions on the encoder instance and its VP6ModeDecision, called by the mode
// decision on the instance's thread for the current macroblock (md->row, md->column, the vector
// limits and the neighbour vectors set). Patterns are rebuilt by InitMotionCompensation whenever
// the reference stride changes. Nothing allocates or blocks.
#pragma once

#include <cstdint>

#include "vp6/encoder/mode_decision.h"

// Position score: t = sad + cost / 4, then t + cost x t / 16384 (unsigned, modulo 2^32). Inline,
// like the two below: the searches score every position they try.
inline uint32_t VP6_PositionScore(uint32_t sad, uint32_t vectorCost) {
  const uint32_t t = sad + vectorCost / 4;
  return t + (vectorCost * t) / 16384;
}
// Estimated bits of a vector difference (components clamped into the tables' range).
inline uint32_t VP6_VectorCost(const CP_INSTANCE* cpi, int dx, int dy) {
  dx = dx < -255 ? -255 : dx > 255 ? 255 : dx;
  dy = dy < -255 ? -255 : dy > 255 ? 255 : dy;
  return cpi->mvCostXCentre[dx] + cpi->mvCostYCentre[dy];
}

void InitMotionCompensation(VP6ModeDecision* md, int32_t referenceStride);
void InitDSMotionCompensation(VP6ModeDecision* md, int32_t referenceStride);

// Predictor of a macroblock search: the frame's nearest vector when its neighbour position is
// below 2, else zero (mode 2 previous frame, mode 6 golden frame).
VP6MotionVector GetMBOffset(const VP6ModeDecision* md, int mode);

uint32_t FindMvVia3StepSearch(VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize, const unsigned char* src,
                              int32_t srcStride, const unsigned char* ref, int32_t refStride, VP6MotionVector* mv,
                              const unsigned char** bestPosition, int* stepIndex, int px, int py);
uint32_t FindMvViaDiamondSearch(VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize, const unsigned char* src,
                                int32_t srcStride, const unsigned char* ref, int32_t refStride, VP6MotionVector* mv,
                                const unsigned char** bestPosition, int* stepIndex, int px, int py);
uint32_t FindMvViaExhaustSearch(VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize, const unsigned char* src,
                                int32_t srcStride, const unsigned char* ref, int32_t refStride, VP6MotionVector* mv,
                                const unsigned char** bestPosition, int px, int py);
void FindBestFractionalPixelStep(VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize, const unsigned char* src,
                                 int32_t srcStride, const unsigned char* ref, int32_t refStride, VP6MotionVector* mv,
                                 uint32_t* bestScore, int shift, int px, int py);
void SkipFractionalPixelStep(VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize, const unsigned char* src,
                             int32_t srcStride, const unsigned char* ref, int32_t refStride, VP6MotionVector* mv,
                             uint32_t* bestScore, int shift, int px, int py);

// The two reference points of a quarter-pel vector (divisions toward zero; the second point one
// pixel and/or row toward the fraction's sign).
inline void GetReconReferencePoints(const unsigned char* reference, int32_t stride, VP6MotionVector mv,
                                    const unsigned char** first, const unsigned char** second) {
  const unsigned char* f = reference + mv.x / 4 + (mv.y / 4) * stride;
  const unsigned char* s = f;
  if (mv.x & 3) s += mv.x > 0 ? 1 : -1;
  if (mv.y & 3) s += mv.y > 0 ? stride : -stride;
  *first = f;
  *second = s;
}

// Macroblock searches (mode 2 previous frame, 6 golden frame): the final inter error or kNeverError.
uint32_t GetMBMVInterError(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, VP6MotionVector* mv,
                           uint32_t blockErrors[4], uint32_t* sse);
uint32_t GetMBMVExhaustiveSearch(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, VP6MotionVector* mv,
                                 uint32_t blockErrors[4], uint32_t* sse);
// Block searches (block 0..3 of the current macroblock, previous frame).
uint32_t GetBMVSearch(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MotionVector* mv, int block);
uint32_t GetBMVExhaustiveSearch(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MotionVector* mv, int block);
