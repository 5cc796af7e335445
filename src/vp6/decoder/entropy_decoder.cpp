// Reads a VP6 frame's header, probability updates, modes, vectors and block levels.
#include "vp6/decoder/entropy_decoder.h"

#include "vp6/common/block_context.h"
#include "vp6/common/mode_coding.h"

// Turns the bytes of one frame into header fields, probabilities, macroblock modes and vectors,
// and block levels. The header is loaded first, then a key frame resets the probabilities and
// marks the whole grid intra, while an inter frame reads updates to them; the macroblock loop
// comes last. State in fs changes before damage can be detected, so the caller saves it beforehand
// and restores it on failure.
void VP6_StartKeyFrameProbs(VP6FrameState* fs) {
  VP6_ResetModeAndMvProbs(fs);
  VP6_BuildScanOrder(fs, DefaultScanBands);
  for (int i = 0; i < fs->mbGridSize; ++i) {
    fs->mbInfo[i] = VP6MacroblockInfo{};
    fs->mbInfo[i].mode = MODE_INTRA;
  }
}

int VP6_ReadFrameEntropy(VP6FrameState* fs, const unsigned char* data, int32_t size, int16_t* levels,
                         uint8_t* lastPositions) {
  VP6BoolDecoder bd;
  VP6FrameLayout layout;
  int rc = VP6_LoadFrameHeader(fs, data, size, &bd, &layout);
  if (rc != 0) return rc;
  const VP6FrameHeader& h = fs->header;
  const int rows = fs->mbRows - 2 * kMbMargin, cols = fs->mbCols - 2 * kMbMargin;
  // Leaves before any level is written, with the new size still in fs->header, so the caller can
  // resize its buffers from it and call again.
  if (h.keyFrame && (h.mbRows != rows || h.mbCols != cols)) return -5;
  if (h.keyFrame) {
    VP6_StartKeyFrameProbs(fs);
  } else {
    VP6_DecodeModeProbs(fs, &bd);
    VP6_ConfigureMvEntropyDecoder(fs, &bd);
  }
  if (VP6_ConfigureEntropyDecoder(fs, &bd, h.keyFrame) != 0) return -6;

  // The reader outlives the call, so useHuffman and bd, which would otherwise point to an earlier
  // call's locals, are set anew for each frame.
  static thread_local VP6TokenReader reader;
  VP6BoolDecoder bd2;
  RawBitReader huff;
  // Without a second partition, tokens come from the same decoder as modes and vectors, and the
  // header's Huffman flag has no effect.
  const bool separate = layout.secondPartition != 0;
  reader.useHuffman = separate && h.useHuffman;
  reader.bd = &bd;
  if (separate) {
    const unsigned char* second = data + layout.secondPartition;
    int32_t secondSize = size - layout.secondPartition;
    if (reader.useHuffman) {
      InitHeaderBuffer(&huff, second, secondSize);
      reader.huff = &huff;
      VP6_ConvertDecodeBoolTrees(fs, &reader);
    } else {
      VP6_StartDecode(&bd2, second, secondSize);
      reader.bd = &bd2;
    }
  }

  VP6NonZeroContext nz;
  nz.ResetAbove();
  int lastMode = 0;
  int block = 0;
  for (int r = 0; r < rows; ++r) {
    nz.ResetLeft();
    for (int c = 0; c < cols; ++c) {
      // Must precede the block tokens, because both may come from the same decoder in this order.
      if (!h.keyFrame) VP6_decodeModeAndMotionVector(fs, &bd, r, c, &lastMode);
      for (int b = 0; b < 6; ++b, ++block) {
        int dcNonZero = 0;
        int context = nz.LeftFlag(b) + nz.AboveFlag(c, b);
        // Blocks are stored in decoding order: with 4 columns, block 3 of macroblock (1, 2) is
        // number (4 + 2) * 6 + 3 = 39, and its levels start at 2496.
        int last = VP6_ReadBlockTokens(fs, &reader, b < 4 ? 0 : 1, context, levels + block * 64, &dcNonZero);
        if (lastPositions) lastPositions[block] = static_cast<uint8_t>(last);
        nz.Set(c, b, dcNonZero);
      }
    }
  }
  // A partition that ran dry was read as zeros; the frame is damaged.
  if (bd.overrun > 4 || (separate && (reader.useHuffman ? huff.overrun > 4 : bd2.overrun > 4))) return -6;
  return 0;
}
