// Coefficient token coding: probability updates, the bool-coded token tree, the Huffman
// alternative, and the decoder-side readers that mirror them.
//
// Encoder functions work on an encoder instance; decoder functions on a frame state and a
// VP6TokenReader. All run on the instance's thread; nothing blocks. Tables are process-wide.
#pragma once

#include <cstdint>

#include "vp6/common/bool_coder.h"
#include "vp6/encoder/encoder_instance.h"
#include "vp6/common/frame_state.h"
#include "vp6/common/raw_bits.h"

// Derives the DC context probabilities (nodes 0..4) from the DC probabilities.
void VP6_ConfigureContexts(VP6EntropyProbs* probs);
void ConvertDistribution(const uint32_t counts[MAX_ENTROPY_TOKENS], uint8_t probs[kDcNodes],
                         uint32_t nodeCounts[kDcNodes][2]);
// Candidates only where a node has counts; the others keep what `probs` held.
void GetOptimalFrameZrlProbs(const CP_INSTANCE* cpi, uint8_t probs[2][kZrlNodes], uint32_t nodeCounts[2][kZrlNodes][2]);
// Cost in 1/256 bit saved by switching a node from `oldProb` to `newProb`.
int32_t VP6_UpdateSavings(int oldProb, int newProb, const uint32_t counts[2]);

void UpdateContextProbs(CP_INSTANCE* cpi, VP6BoolCoder* bc);
void UpdateContextProbs2(CP_INSTANCE* cpi, VP6BoolCoder* bc);
void UpdateContextProbs3(CP_INSTANCE* cpi, VP6BoolCoder* bc);
// Chooses the update protocol for the frame (error resilience, first frame) and writes it.
void VP6_WriteCoefficientUpdates(CP_INSTANCE* cpi, VP6BoolCoder* bc);

// The update section into the first partition, then per macroblock its mode and vectors (inter
// frames) and its six blocks' tokens: into `tokenCoder` (the second partition's coder or the first),
// or as Huffman codes into the instance's second-partition bit writer. 0, or -1 for a token list
// that ends before the frame does.
int PackArithmeticCoeffs(CP_INSTANCE* cpi, VP6BoolCoder* tokenCoder);
int PackHuffmanCoeffs(CP_INSTANCE* cpi);

// Codes one block's entries starting at *index; advances *index past the block.
void VP6_PackBlockTokens(const VP6EntropyProbs* probs, VP6BoolCoder* bc, const VP6TokenEntry* entries,
                         int32_t* index, int planeType);
void VP6_PackBlockHuffman(const CP_INSTANCE* cpi, RawBitWriter* w, const VP6TokenEntry* entries, int32_t* index,
                          int planeType);

// Huffman codes from the probabilities.
struct VP6HuffTree {
  uint16_t entries[MAX_ENTROPY_TOKENS - 1][2];  // leaf: symbol * 2 + 1; inner: entry * 2
};
void BoolTreeToHuffCodes(const uint8_t probs[kDcNodes], uint32_t weights[MAX_ENTROPY_TOKENS]);
void ZerosBoolTreeToHuffCodes(const uint8_t probs[kZrlNodes], uint32_t weights[9]);
void VP6_BuildHuffTree(VP6HuffTree* tree, const uint32_t* weights, int n);
void VP6_CreateCodeArray(const VP6HuffTree* tree, VP6HuffCode* codes);
void VP6_ConvertEncodeBoolTrees(CP_INSTANCE* cpi);
// Estimated token cost of the frame in bits; fills the instance's per-token cost tables.
uint32_t VP6_ShannonCost(CP_INSTANCE* cpi);

// ---- Decoder side ----

struct VP6HuffLookup {
  uint8_t value[64];  // node value reached
  uint8_t bits[64];   // bits used
};

struct VP6TokenReader {
  VP6BoolDecoder* bd;   // token partition in bool mode
  RawBitReader* huff;   // token partition in Huffman mode
  int useHuffman;
  VP6HuffTree dcTree[2];
  VP6HuffLookup dcLookup[2];
  VP6HuffTree acTree[3][2][4];
  VP6HuffLookup acLookup[3][2][4];
  VP6HuffTree zrlTree[2];
  VP6HuffLookup zrlLookup[2];
  int32_t dcRun[2];
  int32_t eobRun[2];
};

// Reads the coefficient-probability updates; 0, or -1 for a scan-order change (not supported).
int VP6_ConfigureEntropyDecoder(VP6FrameState* fs, VP6BoolDecoder* bd, int keyFrame);
void VP6_BuildHuffLookupTable(const VP6HuffTree* tree, VP6HuffLookup* table);
// Huffman tables of the current probabilities; clears the block-run counters.
void VP6_ConvertDecodeBoolTrees(const VP6FrameState* fs, VP6TokenReader* reader);
// Reads one block into `levels` (indexed by coefficient index, cleared first). `dcContext` is the
// number of the block's left and above neighbours whose DC was non-zero. Answers the last-position
// entry; *dcNonZero receives whether the DC was non-zero.
int VP6_ReadBlockTokens(const VP6FrameState* fs, VP6TokenReader* reader, int planeType, int dcContext,
                        int16_t* levels, int* dcNonZero);
