// Frame header writer and reader, and the packer that lays out the partitions of a frame.
#include "vp6/common/frame_header.h"

#include <cstring>

#include "vp6/common/mode_coding.h"
#include "vp6/common/processor.h"
#include "vp6/common/token_coding.h"

namespace {

// Lays out a frame and parses its header again. PackCodedVideo fixes the partition layout, has
// WriteFrameHeader put raw bits in front and coded bits at the start of the first partition, adds
// modes, vectors and tokens, and fills in the second partition's offset last. VP6_LoadFrameHeader
// takes the same fields in the same order and leaves the bool decoder just behind them. A field
// changed on one side must change on the other. Both sides keep state between frames, as inter
// frames omit the version, the dimensions and unchanged filter settings.
void WriteFilterSettings(CP_INSTANCE* cpi) {
  VP6FrameHeader& h = cpi->fs.header;
  VP6BoolCoder* bc = &cpi->bc;
  AddBitsToBuffer(bc, h.predictionFilterMode == 2, 1);
  if (h.predictionFilterMode == 2) {
    // Before version 8 only the top three bits are sent: 96 goes out as 3, and the reader shifts
    // it back to 96.
    AddBitsToBuffer(bc, h.version >= 8 ? h.varianceThreshold : h.varianceThreshold >> 5, 5);
    AddBitsToBuffer(bc, h.mvLengthThreshold, 3);
  } else {
    AddBitsToBuffer(bc, h.predictionFilterMode == 1, 1);
  }
  if (h.version >= 8) AddBitsToBuffer(bc, h.filterSelection, 4);
  VP6FrameState& fs = cpi->fs;
  // Remembers what was sent, so that later inter frames repeat the settings only after a change.
  fs.lastFilterMode = h.predictionFilterMode;
  fs.lastVarianceThreshold = h.varianceThreshold;
  fs.lastMvLengthThreshold = h.mvLengthThreshold;
  fs.lastFilterSelection = h.filterSelection;
}

bool FilterSettingsChanged(const VP6FrameState& fs) {
  const VP6FrameHeader& h = fs.header;
  return h.predictionFilterMode != fs.lastFilterMode || h.varianceThreshold != fs.lastVarianceThreshold ||
         h.mvLengthThreshold != fs.lastMvLengthThreshold || h.filterSelection != fs.lastFilterSelection;
}

}  // namespace

void WriteFrameHeader(CP_INSTANCE* cpi) {
  VP6FrameHeader& h = cpi->fs.header;
  RawBitWriter* raw = &cpi->headerWriter;
  VP6BoolCoder* bc = &cpi->bc;
  // These three fields fill one byte, and the key frame's next three fill a second; PackCodedVideo
  // counts on those sizes when it places the first partition.
  AddRawBitsToBuffer(raw, h.keyFrame ? 0 : 1, 1);
  AddRawBitsToBuffer(raw, h.qIndex, 6);
  AddRawBitsToBuffer(raw, h.multiStream, 1);
  if (h.keyFrame) {
    AddRawBitsToBuffer(raw, h.version, 5);
    AddRawBitsToBuffer(raw, h.profile, 2);
    AddRawBitsToBuffer(raw, 0, 1);  // never interlaced
    AddBitsToBuffer(bc, h.mbRows, 8);
    AddBitsToBuffer(bc, h.mbCols, 8);
    AddBitsToBuffer(bc, h.displayRows, 8);
    AddBitsToBuffer(bc, h.displayCols, 8);
    AddBitsToBuffer(bc, h.scalingMode, 2);
    if (h.profile != 0) WriteFilterSettings(cpi);
  } else {
    AddBitsToBuffer(bc, h.goldenRefresh, 1);
    if (h.profile != 0) {
      if (h.loopFilter == 0) {
        AddBitsToBuffer(bc, 0, 1);
      } else {
        AddBitsToBuffer(bc, 1, 1);
        // After the leading 1, a 0 stands for filter 2 and a 1 for filter 3, as the reader maps
        // them.
        AddBitsToBuffer(bc, h.loopFilter == 2 ? 0 : 1, 1);
      }
      if (h.version >= 8) {
        bool update = FilterSettingsChanged(cpi->fs);
        AddBitsToBuffer(bc, update, 1);
        if (update) WriteFilterSettings(cpi);
      }
    }
  }
  AddBitsToBuffer(bc, h.useHuffman, 1);
}

int PackCodedVideo(CP_INSTANCE* cpi) {
  uint64_t start = BRIX_ReadTSC();
  VP6FrameState& fs = cpi->fs;
  VP6FrameHeader& h = fs.header;
  // The stored counts include a margin on both sides, while the header carries only the
  // macroblocks of the picture.
  h.mbRows = static_cast<uint8_t>(fs.mbRows - 2 * kMbMargin);
  h.mbCols = static_cast<uint8_t>(fs.mbCols - 2 * kMbMargin);
  if (h.displayRows == 0) h.displayRows = h.mbRows;
  if (h.displayCols == 0) h.displayCols = h.mbCols;
  // The simple profile always has two partitions; the flag in the raw header says the same.
  const bool two = h.profile == 0 || h.multiStream != 0;
  h.multiStream = two ? 1 : 0;
  // Huffman tokens need the second partition, because their raw bit writer cannot share a buffer
  // with the arithmetic coder.
  const bool huffman = two && h.useHuffman;
  h.useHuffman = huffman ? 1 : 0;
  cpi->overflowed = 0;

  InitAddRawBitsToBuffer(&cpi->headerWriter, cpi->output, cpi->outputSize);
  // One or two raw bytes plus two for the offset, if there is one: 4 for a key frame with two
  // partitions, 1 for an inter frame with one.
  int32_t first = (h.keyFrame ? 2 : 1) + (two ? 2 : 0);
  if (cpi->outputSize < first + 2) {
    cpi->overflowed = 1;
    return -1;
  }
  VP6_StartEncode(&cpi->bc, cpi->output + first, cpi->outputSize - first);
  VP6BoolCoder* tokenCoder = &cpi->bc;
  if (two) {
    if (huffman) {
      InitAddRawBitsToBuffer(&cpi->huffWriter, cpi->partition2, cpi->partition2Size);
    } else {
      // Built in a separate buffer, because its place in the output is known only once the first
      // partition has ended.
      VP6_StartEncode(&cpi->bc2, cpi->partition2, cpi->partition2Size);
      tokenCoder = &cpi->bc2;
    }
  }
  // VP6_StartEncode does not reset the cost.
  cpi->bc.cost = 0;
  if (huffman) {
    // The probability updates then fit the symbols the Huffman partition really carries.
    std::memcpy(cpi->counts.dc, cpi->counts.huffDc, sizeof cpi->counts.dc);
    std::memcpy(cpi->counts.ac, cpi->counts.huffAc, sizeof cpi->counts.ac);
  }

  WriteFrameHeader(cpi);
  // Modes and vectors exist only in inter frames and go ahead of the tokens, which may follow in
  // the same coder.
  if (!h.keyFrame) {
    VP6_GatherModeStats(cpi);
    UpdateModeProbs(cpi, &cpi->bc);
    if (cpi->useAltMvBuilder || cpi->errorResilient) {
      BuildandPackMvTree2(cpi, &cpi->bc);
    } else {
      BuildandPackMvTree(cpi, &cpi->bc);
    }
  }
  const int packed = huffman ? PackHuffmanCoeffs(cpi) : PackArithmeticCoeffs(cpi, tokenCoder);
  if (packed != 0) {
    cpi->overflowed = 1;
    return -1;
  }

  VP6_StopEncode(&cpi->bc);
  int32_t l1 = cpi->bc.position;
  int32_t total;
  bool overflow = cpi->bc.overflow != 0;
  if (!two) {
    total = l1 + first;
  } else {
    // The 4 holds for both frame kinds. With a first partition of 100 bytes the offset is 104: a
    // key frame fills bytes 4 to 103, an inter frame 3 to 102, leaving byte 103 between the
    // partitions.
    int32_t offset = l1 + 4;
    AddRawBitsToBuffer(&cpi->headerWriter, static_cast<uint32_t>(offset), 16);
    int32_t l2;
    if (huffman) {
      EndAddRawBitsToBuffer(&cpi->huffWriter);
      l2 = cpi->huffWriter.position;
      overflow |= cpi->huffWriter.overflow != 0;
    } else {
      VP6_StopEncode(&cpi->bc2);
      l2 = cpi->bc2.position;
      overflow |= cpi->bc2.overflow != 0;
    }
    total = l1 + l2 + 4;
    // The offset has to fit its 16-bit field, and the total is tested before the copy so that
    // memcpy cannot run past the output.
    overflow |= offset > 0xFFFF || total > cpi->outputSize;
    if (!overflow) {
      // The byte between the partitions of an inter frame is never read; keep it from leaking old data.
      if (!h.keyFrame) cpi->output[first + l1] = 0;
      std::memcpy(cpi->output + offset, cpi->partition2, l2);
    }
  }
  overflow |= total > cpi->outputSize;
  EndAddRawBitsToBuffer(&cpi->headerWriter);
  // Also set for an oversize frame that reaches this point, before the failure is returned.
  cpi->frameSizeBits = static_cast<uint32_t>(total) * 8;
  uint64_t elapsed = BRIX_ReadTSC() - start;
  // A running average in which the new frame weighs one eighth: 800 followed by 1600 gives 900.
  // Zero means no measurement yet.
  cpi->packTicks = cpi->packTicks == 0 ? elapsed : (cpi->packTicks * 7 + elapsed) / 8;
  if (overflow) {
    cpi->overflowed = 1;
    return -1;
  }
  return 0;
}

namespace {

int ReadFilterSettings(VP6FrameHeader& h, VP6BoolDecoder* bd) {
  if (VP6_DecodeBits(bd, 1)) {
    h.predictionFilterMode = 2;
    uint32_t v = VP6_DecodeBits(bd, 5);
    h.varianceThreshold = static_cast<uint8_t>(h.version >= 8 ? v : v << 5);
    h.mvLengthThreshold = static_cast<uint8_t>(VP6_DecodeBits(bd, 3));
  } else {
    h.predictionFilterMode = static_cast<uint8_t>(VP6_DecodeBits(bd, 1));
  }
  // The coded field only reaches 15, so 16 marks a stream older than version 8.
  h.filterSelection = static_cast<uint8_t>(h.version >= 8 ? VP6_DecodeBits(bd, 4) : 16);
  // Mode 1 is reported only after all its bits are read; VP6_LoadFrameHeader then stops and passes
  // the code on.
  return h.predictionFilterMode == 1 ? kHeaderFilterMode1 : 0;
}

}  // namespace

void VP6_SetDisplayScaling(VP6FrameHeader* h) {
  // Chooses the first of 1/1, 5/4, 5/3 and 2/1 that covers the displayed size, comparing by
  // cross-multiplication to stay in integers. From 40 coded units, 50 displayed give 5/4, 60 give
  // 5/3, and anything above that gives 2/1.
  auto pair = [](int coded, int displayed, uint8_t* scale, uint8_t* ratio) {
    if (displayed <= coded) {
      *scale = 1, *ratio = 1;
    } else if (5 * coded >= 4 * displayed) {
      *scale = 5, *ratio = 4;
    } else if (5 * coded >= 3 * displayed) {
      *scale = 5, *ratio = 3;
    } else {
      *scale = 2, *ratio = 1;
    }
  };
  pair(h->mbCols, h->displayCols, &h->hScale, &h->hRatio);
  pair(h->mbRows, h->displayRows, &h->vScale, &h->vRatio);
}

int VP6_LoadFrameHeader(VP6FrameState* fs, const unsigned char* data, int32_t size, VP6BoolDecoder* bd,
                        VP6FrameLayout* layout) {
  VP6FrameHeader& h = fs->header;
  if (size < 1) return kHeaderTruncated;
  RawBitReader raw;
  InitHeaderBuffer(&raw, data, size);
  int keyFrame = ReadHeaderBits(&raw, 1) == 0;
  uint8_t q = static_cast<uint8_t>(ReadHeaderBits(&raw, 6));
  uint8_t multi = static_cast<uint8_t>(ReadHeaderBits(&raw, 1));
  if (keyFrame) {
    if (size < 2) return kHeaderTruncated;
    uint8_t version = static_cast<uint8_t>(ReadHeaderBits(&raw, 5));
    uint8_t profile = static_cast<uint8_t>(ReadHeaderBits(&raw, 2));
    uint8_t interlaced = static_cast<uint8_t>(ReadHeaderBits(&raw, 1));
    // Checked while the values are still in locals, so an unsupported version leaves the stored
    // header as it was.
    if (version > 8) return kHeaderBadVersion;
    h.version = version;
    h.profile = profile;
    h.interlaced = interlaced;
    if (interlaced) return 0;
  } else if (h.version == 0) {
    return kHeaderNoKeyFrame;
  }
  h.keyFrame = static_cast<uint8_t>(keyFrame);
  h.qIndex = q;
  h.multiStream = multi;
  int32_t first = (keyFrame ? 2 : 1) + (multi ? 2 : 0);
  if (size < first) return kHeaderTruncated;
  layout->firstPartition = first;
  layout->secondPartition = 0;
  layout->size = size;
  if (multi) h.secondPartitionOffset = static_cast<uint16_t>(ReadHeaderBits(&raw, 16));
  // Simple-profile tokens always have a partition of their own; without the flag it starts at the
  // offset read last.
  const bool separate = multi || h.profile == 0;
  if (separate) {
    // The second partition must lie inside the frame and after the first one starts.
    if (h.secondPartitionOffset < first || h.secondPartitionOffset >= size) return kHeaderTruncated;
    layout->secondPartition = h.secondPartitionOffset;
  }
  // Ends the first partition where the second begins, so header reads past that point count as
  // overrun instead of consuming token data.
  int32_t firstSize = (separate ? h.secondPartitionOffset : size) - first;
  VP6_StartDecode(bd, data + first, firstSize);
  if (keyFrame) {
    h.mbRows = static_cast<uint8_t>(VP6_DecodeBits(bd, 8));
    h.mbCols = static_cast<uint8_t>(VP6_DecodeBits(bd, 8));
    h.displayRows = static_cast<uint8_t>(VP6_DecodeBits(bd, 8));
    h.displayCols = static_cast<uint8_t>(VP6_DecodeBits(bd, 8));
    h.scalingMode = static_cast<uint8_t>(VP6_DecodeBits(bd, 2));
    if (h.mbRows == 0 || h.mbCols == 0 || h.displayRows == 0 || h.displayCols == 0) return kHeaderTruncated;
    VP6_SetDisplayScaling(&h);
    if (h.profile != 0) {
      int rc = ReadFilterSettings(h, bd);
      if (rc) return rc;
    } else {
      // Profile 0 carries no filter settings, so fixed values replace whatever an earlier stream
      // left.
      h.predictionFilterMode = 0;
      h.filterSelection = 14;
    }
  } else {
    h.goldenRefresh = static_cast<uint8_t>(VP6_DecodeBits(bd, 1));
    if (h.profile != 0) {
      // Cleared first because a single 0 bit means no loop filter; otherwise the previous frame's
      // value would remain.
      h.loopFilter = 0;
      if (VP6_DecodeBits(bd, 1)) h.loopFilter = VP6_DecodeBits(bd, 1) ? 3 : 2;
      // Without an update bit, the settings of the earlier frame stay in force.
      if (h.version >= 8 && VP6_DecodeBits(bd, 1)) {
        int rc = ReadFilterSettings(h, bd);
        if (rc) return rc;
      }
    }
  }
  h.useHuffman = static_cast<uint8_t>(VP6_DecodeBits(bd, 1));
  // Catches a header that ran out of data, and also a first partition shorter than the four bytes
  // loaded at the start.
  if (bd->overrun > 0) return kHeaderTruncated;
  return 0;
}
