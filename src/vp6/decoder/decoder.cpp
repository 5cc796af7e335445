// Playback instance, frame decode loop and DC prediction of the decoder.
#include "vp6/decoder/decoder.h"

#include <cmath>
#include <cstring>

#include "vp6/common/bitstream_tables.h"
#include "vp6/common/brix_mem.h"
#include "vp6/decoder/decoder_recon.h"
#include "vp6/decoder/entropy_decoder.h"
#include "vp6/common/inverse_transform.h"
#include "vp6/common/processor.h"

uint32_t CurrentFrame = 0;

namespace {

constexpr int kNoFrame = 4;

// Frame state the entropy reader may change before it finds a frame damaged.
struct Snapshot {
  VP6EntropyProbs probs;
  VP6FrameHeader header;
  uint8_t filterMode, varianceThreshold, mvLengthThreshold, filterSelection;
};

Snapshot Save(const VP6FrameState& fs) {
  return {fs.probs,         fs.header, fs.lastFilterMode, fs.lastVarianceThreshold, fs.lastMvLengthThreshold,
          fs.lastFilterSelection};
}

void Restore(VP6FrameState& fs, const Snapshot& s) {
  fs.probs = s.probs;
  fs.header = s.header;
  fs.lastFilterMode = s.filterMode;
  fs.lastVarianceThreshold = s.varianceThreshold;
  fs.lastMvLengthThreshold = s.mvLengthThreshold;
  fs.lastFilterSelection = s.filterSelection;
}

// Level buffers and post-processing for the coded size in pbi->fs.
int SizeBuffers(PB_INSTANCE* pbi) {
  const int32_t blocks = pbi->fs.visibleMbs * 6;
  if (blocks != pbi->levelBlocks) {
    brix_free(pbi->levels);
    brix_free(pbi->lastPositions);
    pbi->levels = static_cast<int16_t*>(brix_memalign(32, static_cast<size_t>(blocks) * 64 * sizeof(int16_t)));
    pbi->lastPositions = static_cast<uint8_t*>(brix_malloc(static_cast<size_t>(blocks)));
    pbi->levelBlocks = pbi->levels && pbi->lastPositions ? blocks : 0;
    if (!pbi->levelBlocks) return -1;
  }
  return 0;
}

int RecreatePostProc(PB_INSTANCE* pbi) {
  VP6_DeletePostProcInstance(&pbi->postProc);
  return VP6_CreatePostProcInstance(&pbi->postProc, pbi->fs.width, pbi->fs.height) == 0 && pbi->postProc ? 0 : -1;
}

// A key frame of another coded size sets the instance up for it: 0, -1 (frame memory) or -3 (the
// post-processing instance; it is left missing, and made again when it is next needed).
int Resize(PB_INSTANCE* pbi, int width, int height) {
  // Inter frames have nothing to predict from until a key frame of the new size decodes.
  pbi->haveKeyFrame = 0;
  if (VP6_InitFrameDetails(&pbi->fs, width, height) != 0) return -1;
  if (SizeBuffers(pbi) != 0) return -1;
  if (RecreatePostProc(pbi) != 0) return -3;
  return 0;
}

uint32_t Ticks(const PB_INSTANCE* pbi, uint64_t elapsed) {
  return static_cast<uint32_t>(pbi->CPUFrequency ? elapsed / pbi->CPUFrequency : elapsed);
}

}  // namespace

PB_INSTANCE* VP6_CreatePBInstance() {
  auto* pbi = static_cast<PB_INSTANCE*>(brix_memalign(32, sizeof(PB_INSTANCE)));
  if (!pbi) return nullptr;
  std::memset(static_cast<void*>(pbi), 0, sizeof(PB_INSTANCE));
  pbi->fs.blockWidth = 8;
  pbi->fs.blockHeight = 8;
  pbi->cpuFreePercent = 70;
  std::memset(pbi->fs.probs.dcProbs, 0, sizeof pbi->fs.probs.dcProbs);
  std::memset(pbi->fs.probs.acProbs, 0, sizeof pbi->fs.probs.acProbs);
  return pbi;
}

void VP6_DeletePBInstance(PB_INSTANCE** instance) {
  if (!instance || !*instance) return;
  PB_INSTANCE* pbi = *instance;
  VP6_DeleteQuantizer(&pbi->quantizer);
  VP6_DeletePostProcInstance(&pbi->postProc);
  VP6_DeleteFrameDetails(&pbi->fs);
  brix_free(pbi->levels);
  brix_free(pbi->lastPositions);
  brix_free(pbi);
  *instance = nullptr;
}

int VP6_StartDecoder(PB_INSTANCE** out, int width, int height) {
  PB_INSTANCE* pbi = VP6_CreatePBInstance();
  *out = pbi;
  if (!pbi) return -1;
  pbi->displayWidth = width;
  pbi->displayHeight = height;
  pbi->quantizer = VP6_CreateQuantizer();
  pbi->CPUFrequency = BRIX_GetProcessorFreq() / 1000000;
  // The coded size is a whole number of macroblocks; the first key frame confirms it.
  const int coded_w = (width + 15) & ~15, coded_h = (height + 15) & ~15;
  if (!pbi->quantizer || VP6_InitFrameDetails(&pbi->fs, coded_w, coded_h) != 0 || SizeBuffers(pbi) != 0) {
    VP6_DeletePBInstance(out);
    return -2;
  }
  if (pbi->cpuFreePercent) VP6_SetPbParam(pbi, 1, pbi->cpuFreePercent);
  if (RecreatePostProc(pbi) != 0) return -3;
  pbi->quantizer->LastFrameQIndex = -1;
  return 0;
}

int VP6_StopDecoder(PB_INSTANCE** instance) {
  if (instance && *instance) VP6_DeletePBInstance(instance);
  return 0;
}

int VP6_SetPbParam(PB_INSTANCE* pbi, int parameter, intptr_t value) {
  switch (parameter) {
    case 0:
      if (value == 9) return VP6_SetPbParam(pbi, 1, 70);
      pbi->autoPostProc = 0;
      pbi->postProcLevel = static_cast<int32_t>(value);
      return 0;
    case 1: {
      pbi->cpuFreePercent = static_cast<int32_t>(value);
      pbi->autoPostProc = 1;
      const int64_t free_ticks = static_cast<int64_t>(value) * static_cast<int64_t>(pbi->CPUFrequency) / 100;
      // No free time at all leaves no room for post-processing.
      if (free_ticks <= 0) {
        pbi->postProcLevel = 0;
        return 0;
      }
      const double l = std::sqrt(static_cast<double>(pbi->fs.width) * pbi->fs.height) * 100 / static_cast<double>(free_ticks);
      pbi->postProcLevel = l > 150 ? 0 : l > 100 ? 8 : l > 90 ? 4 : l > 80 ? 5 : 6;
      return 0;
    }
    case 5:
    case 6:
    case 9:
      pbi->pbParams[parameter] = value;
      return 0;
    case 7: {
      const auto* picture = reinterpret_cast<const BrixYV12Buffer*>(value);
      VP6FrameState& fs = pbi->fs;
      if (!picture || !picture->lumaStart || !fs.mbInfo || picture->lumaWidth != fs.width ||
          picture->lumaHeight != fs.height)
        return -1;
      BrixYV12_CopyFrame(picture, &fs.lastFrame);
      BrixYV12_CopyFrame(picture, &fs.goldenFrame);
      return 0;
    }
    default:
      return 0;
  }
}

void VP6_ResetDcAboveContext(PB_INSTANCE* pbi) {
  for (auto& plane : pbi->aboveDc)
    for (auto& r : plane) r = {kNoFrame, 0};
  std::memset(pbi->lastDc, 0, sizeof pbi->lastDc);
  pbi->lastDc[1][0] = 128;
  pbi->lastDc[2][0] = 128;
}

void VP6_ResetDcLeftContext(PB_INSTANCE* pbi) {
  for (auto& r : pbi->leftDc) r = {kNoFrame, 0};
}

void VP6_PredictDC_MB(PB_INSTANCE* pbi, int mbColumn, int mode, int16_t* levels) {
  const int frame = VP6_Mode2Frame[mode];
  for (int b = 0; b < 6; ++b) {
    const int plane = b < 4 ? 0 : b - 3;
    const int column = b < 4 ? 2 * mbColumn + (b & 1) : mbColumn;
    VP6DcRecord& above = pbi->aboveDc[plane][column];
    VP6DcRecord& left = pbi->leftDc[b < 4 ? (b >> 1) : b - 2];
    int prediction = pbi->lastDc[plane][frame];
    if (above.frame == frame) prediction = above.level;
    if (left.frame == frame) prediction = left.level;
    if (above.frame == frame && left.frame == frame) prediction = (above.level + left.level) / 2;
    int16_t& dc = levels[64 * b];
    dc = static_cast<int16_t>(dc + prediction);
    above = left = {static_cast<uint8_t>(frame), dc};
    pbi->lastDc[plane][frame] = dc;
  }
}

int VP6_DecodeFrameToYUV(PB_INSTANCE* pbi, const unsigned char* data, int32_t size) {
  if (!pbi || !data || size <= 0) return -1;
  const uint64_t start = BRIX_ReadTSC();
  VP6FrameState& fs = pbi->fs;
  if (!fs.mbInfo && Resize(pbi, fs.width, fs.height) != 0) return -1;
  // Interlaced key frames (bit 0 of the second byte) are never written by this codec and carry a
  // header the frame reader does not finish: refuse them here.
  if (!(data[0] & 0x80) && size >= 2 && (data[1] & 1)) return -1;

  const Snapshot saved = Save(fs);
  int rc = VP6_ReadFrameEntropy(&fs, data, size, pbi->levels, pbi->lastPositions);
  if (rc == -5) {
    // A key frame of a new coded size: set the instance up for it and read the frame again.
    if (Resize(pbi, fs.header.mbCols * 16, fs.header.mbRows * 16) != 0) {
      Restore(fs, saved);
      return -1;
    }
    rc = VP6_ReadFrameEntropy(&fs, data, size, pbi->levels, pbi->lastPositions);
  }
  // Before the first key frame an inter frame has nothing to predict from.
  if (rc != 0 || (!fs.header.keyFrame && !pbi->haveKeyFrame)) {
    Restore(fs, saved);
    return -1;
  }

  QUANTIZER* q = pbi->quantizer;
  q->FrameQIndex = fs.header.qIndex;
  VP6_UpdateQ(q);

  const int rows = fs.mbRows - 2 * kMbMargin, cols = fs.mbCols - 2 * kMbMargin;
  VP6_ResetDcAboveContext(pbi);
  int16_t natural[64];
  int block = 0;
  for (int r = 0; r < rows; ++r) {
    VP6_ResetDcLeftContext(pbi);
    for (int c = 0; c < cols; ++c, block += 6) {
      const VP6MacroblockInfo* mb = VP6_MbAt(&fs, r, c);
      const int mode = fs.header.keyFrame ? static_cast<int>(MODE_INTRA) : mb->mode;
      int16_t* levels = pbi->levels + 64 * block;
      VP6_PredictDC_MB(pbi, c, mode, levels);
      for (int b = 0; b < 6; ++b) {
        // Levels arrive by coefficient index; the bound inverse transforms take their own layout.
        for (int i = 0; i < 64; ++i) natural[q->transIndex[i]] = levels[64 * b + i];
        const int last = pbi->lastPositions[block + b];
        idct_dx[last > 64 ? 64 : last](natural, q->DequantCoeffs, pbi->residual[b]);
      }
      reconFunc[mode](pbi, r, c);
    }
  }

  std::swap(fs.lastFrame, fs.newFrame);
  BrixYV12_ExtendFrameBorders(&fs.lastFrame);
  if (fs.header.keyFrame || fs.header.goldenRefresh) BrixYV12_CopyFrame(&fs.lastFrame, &fs.goldenFrame);
  ClearSysState();
  pbi->haveKeyFrame = 1;
  pbi->avgQIndex = fs.header.keyFrame ? fs.header.qIndex : (3 * pbi->avgQIndex + fs.header.qIndex + 2) >> 2;
  pbi->decodeTime = Ticks(pbi, BRIX_ReadTSC() - start);
  pbi->avgDecodeTime = pbi->avgDecodeTime == 0 ? pbi->decodeTime : (pbi->decodeTime + 7 * pbi->avgDecodeTime) >> 3;
  ++CurrentFrame;
  return 0;
}

void VP6_VPInitLibrary() {
  const BrixRoutineLevel level = Brix_SelectRoutineLevel();
  setupIDCT(level);
  VP6_SetupReconstruction(level);
  VP6_InitPostProcessing();
}

void VP6_VPDeInitLibrary() { VP6_DeInitPostProcessing(); }

const char* VP60D_GetVersionNumber() { return "6.0.12.0"; }
void VP6_GetPbParam() {}
void VP6_ErrorTrap() {}
