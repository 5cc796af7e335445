// Rate-distortion mode decision: the candidates of the plain decision judged by trial encodings
// (rate in 1/64 bit from the token, mode and vector cost estimates; distortion in the transform
// domain) combined by a quantiser-dependent multiplier.
//
// Contract: run by PickModes on the encoder's thread when md->rdSwitch is on. Trial encodings use
// the instance's DC entropy context and restore it; the chosen mode's context is committed per
// macroblock. They write no tokens, no counts and no reconstruction, so nothing of a trial reaches
// the real bitstream (the frame encoding pass resets the contexts again). Nothing allocates or blocks.
#pragma once

#include <cstdint>

#include "vp6/encoder/encoder_recon.h"
#include "vp6/encoder/mode_decision.h"

extern const int32_t RateMult[64];
extern const int32_t RateDiv[64];
extern const int32_t RateMultCorrection[10];
extern const int32_t RdMvCostCorrection[10];

uint32_t RdFunction(const VP6ModeDecision* md, uint32_t rate, uint32_t distortion);

void PickMacroBlockMode_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, int row, int column, uint32_t* interScoreSum,
                           uint32_t* intraScoreSum);
void PickBetterMBMode_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MbChoice* best, int mode, VP6MotionVector mv);
void PickBetterMBModeAndMV_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MbChoice* best, int mode, int exhaustive);
void PickBetterBMode_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6BlockChoice* best, int block, int mode,
                        VP6MotionVector mv, uint32_t blockError);
void PickBetterBModeAndMV_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6BlockChoice* best, int block);

// Trial-encodes the current macroblock's six blocks with the mode and vectors of its record and
// caches what each left in the context (md->rdCache[mode]); the context is restored afterwards.
void EncodeMacroBlock_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, uint32_t* rate, uint32_t* distortion);
// Trial-encodes one block (descriptor from VP6_SetupBlockDescs); updates the live context.
void EncodeBlock_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, const VP6BlockDesc* block, uint32_t* rate,
                    uint32_t* distortion, int frameType);
void TokenizeFrag_RD(const CP_INSTANCE* cpi, const int16_t* levels, int plane, uint32_t* rate);

void RdSaveMbContext(CP_INSTANCE* cpi, VP6ModeDecision* md, int column);
void RdRestoresMbContext(CP_INSTANCE* cpi, VP6ModeDecision* md, int column);

// Quantisation and distortion of a trial (routine slots, bound to the portable members).
void VP6_quantize_RD_c(const QUANTIZER* q, const int16_t* coefficients, int16_t* levels, uint32_t block);
uint32_t GetQuantizedCoeffsMSE_RD_c(const int16_t* coefficients, const int16_t* levels, const int16_t* factors);
extern void (*VP6_quantize_RD)(const QUANTIZER* q, const int16_t* coefficients, int16_t* levels, uint32_t block);
extern uint32_t (*GetQuantizedCoeffsMSE_RD)(const int16_t* coefficients, const int16_t* levels, const int16_t* factors);
