// Quantiser tables, the quantiser record and the encoder's quantisers.
//
// Contract: one QUANTIZER per encoder or decoder instance, created by VP6_CreateQuantizer and
// released by VP6_DeleteQuantizer (through the codec memory layer); used by the one thread that
// drives that instance. The tables are process-wide constants. `VP6_quantize` is a routine slot
// that starts bound to the portable member; the encoder's routine selection may rebind it once at
// library initialisation. Nothing here blocks.
#pragma once

#include <cstdint>

inline constexpr int kQIndexCount = 64;

extern const int32_t VP6_QThreshTable[kQIndexCount];  // AC step
extern const int16_t VP6_DcQuant[kQIndexCount];       // DC step
extern const int32_t VP6_ZBinTable[kQIndexCount];
extern const int32_t VP6_RTable[kQIndexCount];
extern const int32_t VP6_DcZBinTable[kQIndexCount];
extern const int32_t VP6_DcRTable[kQIndexCount];
extern const int32_t VP6_UvDcRTable[kQIndexCount];
extern const int32_t VP6_ZlrZbinCorrection[64];  // percent of four AC steps, by zero-run length

// Natural position of each scan index (the zigzag); also the portable decoder layout.
extern const uint8_t dequant_index[64];
extern const uint8_t transIndexC[64];
extern const uint8_t transIndexWMT[64];
extern const uint8_t transIndexMMX[64];

struct QUANTIZER {
  int32_t FrameQIndex;      // current index, 0..63 (higher is finer)
  int32_t LastFrameQIndex;  // index the fields below were built for; -1 before the first build
  const uint8_t* transIndex;  // coefficient layout of the bound decoder inverse transforms
  int32_t DcMultiplier;
  int32_t AcMultiplier;
  int32_t DcBias;
  int32_t AcBias;
  int32_t UvDcBias;  // kept for the record; the quantisers use DcBias for every plane
  int32_t AcBias2;
  int32_t DcZeroBin;
  int32_t AcZeroBin;
  int32_t ZlrCorrection[64];
  int32_t ZlrZeroBin[64];
  int32_t ZlrZeroBinMin;     // the smallest of ZlrZeroBin: no AC coefficient below it is ever coded
  int16_t AcBias8[8];        // for the SIMD quantisers
  int16_t AcMultiplier8[8];  // for the SIMD quantisers
  int16_t DequantCoeffs[64];  // DC factor first, then the AC factor in every other entry
};

// Allocates a zeroed record whose factors are not yet built (LastFrameQIndex -1); null on failure.
QUANTIZER* VP6_CreateQuantizer();
void VP6_DeleteQuantizer(QUANTIZER** quantizer);

// Builds the quantiser fields for FrameQIndex.
void VP6_init_quantizer(QUANTIZER* q);
// Builds the dequantisation factors for FrameQIndex and picks the layout of the bound decoder members.
void VP6_init_dequantizer(QUANTIZER* q);
// Encoder: rebuilds quantiser fields and factors when FrameQIndex changed since the last build.
void VP6_UpdateQC(QUANTIZER* q);
// Decoder: rebuilds the factors when FrameQIndex changed since the last build.
void VP6_UpdateQ(QUANTIZER* q);

// Quantises 64 natural-order coefficients into levels in scan order; counts, per natural position,
// the AC coefficients that quantised to 0 (zero_counts may be null).
void VP6_quantize_c(const QUANTIZER* q, const int16_t* coefficients, int16_t* levels,
                    uint32_t block_index, int32_t* zero_counts);
// The DC quantiser alone; answers the level.
int32_t VP6_quantize_mod(const QUANTIZER* q, int32_t coefficient);

using QuantizeFunc = void (*)(const QUANTIZER* q, const int16_t* coefficients, int16_t* levels,
                              uint32_t block_index, int32_t* zero_counts);
extern QuantizeFunc VP6_quantize;
