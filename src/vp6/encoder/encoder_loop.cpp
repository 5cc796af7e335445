// The VP6 encoder frame loop: configuration, skip/drop/key/inter decisions, resizing, quantiser
// choice through rate control, and the statistics the next frame's decisions use.
#include "vp6/encoder/encoder_loop.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "vp6/common/brix_mem.h"
#include "vp6/encoder/error_kernels.h"
#include "vp6/encoder/frame_encoder.h"
#include "vp6/common/frame_header.h"
#include "vp6/common/frame_scalers.h"
#include "vp6/common/mode_coding.h"
#include "vp6/encoder/motion_search.h"
#include "vp6/common/processor.h"
#include "vp6/common/quantizer.h"
#include "vp6/common/token_coding.h"

namespace {

// Both tables are indexed by the Sharpness setting once ChangeEncoderConfig has clamped it to
// 0..7. A higher setting gives a larger base strength and a lower base threshold; CompressFrame
// then adjusts both per frame.
constexpr int kBicAlphaTable[8] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr int kBicThreshTable[8] = {31, 31, 31, 16, 8, 4, 3, 2};

// Upper limit on the filter strength for a quantiser index. CompressFrame takes the smaller of the
// two, so at index 20 a strength of 6 becomes 4.
int BicubicMaxAlpha(int q) {
  return q < 16 ? 3 : q < 24 ? 4 : q < 32 ? 5 : q < 36 ? 6 : q < 40 ? 7 : q < 44 ? 8 : q < 48 ? 9 : q < 56 ? 10 : 11;
}
// Lower limit on the variance threshold for an index, the counterpart of BicubicMaxAlpha: at index
// 20 a threshold of 4 is raised to 8.
int BicubicMinThresh(int q) { return q < 8 ? 31 : q < 16 ? 16 : q < 24 ? 8 : q < 40 ? 4 : q < 48 ? 2 : 1; }

// Rounds up to whole macroblocks: 1080 becomes 1088, 320 stays 320 and 0 stays 0, so a caller
// still has to reject an empty size.
int Round16(int v) { return (v + 15) & ~15; }

// Saturates instead of wrapping, so a huge error sum still reads as huge in the 32-bit
// rate-control fields.
uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// Relative change in percent. A previous error of 0 (a black, static scene) counts as no change
// when the error is still 0 and as a full change otherwise, instead of dividing by it.
uint64_t ChangePct(uint64_t now, uint64_t before) {
  // The values are unsigned, so the smaller is taken from the larger to avoid wrapping. From 100
  // to 150 and from 100 to 50 both answer 50.
  const uint64_t diff = now > before ? now - before : before - now;
  if (before == 0) return diff == 0 ? 0 : 100;
  return diff * 100 / before;
}

// The re-encode loop's view of rate control.
void HookCorrection(void* c, uint32_t estimate) {
  // The void pointer in these hooks is the rate control that UpdateFrame stores as their context.
  // The estimate is capped before the cast because a value above INT32_MAX would turn negative.
  UpdateBpbCorrectionFactor(static_cast<VP6RateControl*>(c), static_cast<int32_t>(std::min<uint32_t>(estimate, INT32_MAX)));
}
int HookRegulate(void* c, int32_t target) { return RegulateQ(static_cast<VP6RateControl*>(c), target); }
void HookClamp(void* c, int index) { ClampAndUpdateQ(static_cast<VP6RateControl*>(c), index); }
int HookIndex(void* c) { return static_cast<VP6RateControl*>(c)->qIndex; }
void HookActiveWorst(void* c, int index) { static_cast<VP6RateControl*>(c)->activeWorstQ = index; }

int CopyOrResize(VP6Encoder* e, int reset);
int ResizeFrame(VP6Encoder* e);
}  // namespace

const char* VP60E_GetVersionNumber() { return "6.0.12.0"; }

namespace {

// Copies the encoder's last reconstructed frame into its playback view.
void RefreshView(VP6Encoder* e) {
  // Does nothing until VPGetPB has created a view, so callers that never ask for one pay for no
  // copy.
  PB_INSTANCE* v = e->view;
  const VP6FrameState& fs = e->cpi->fs;
  if (!v || !fs.lastFrame.allocation) return;
  // The copy needs equal geometry, so the view's buffers are rebuilt after an internal resize. If
  // that fails the function returns before touching the view's header fields.
  if (v->fs.width != fs.width || v->fs.height != fs.height) {
    if (VP6_InitFrameDetails(&v->fs, fs.width, fs.height) != 0) return;
  }
  BrixYV12_CopyFrame(&fs.lastFrame, &v->fs.lastFrame);
  v->avgQIndex = fs.header.qIndex;
  // The view shows the picture as a decoder of this stream would: scaled as its header says.
  VP6FrameHeader& h = v->fs.header;
  h.mbRows = fs.header.mbRows;
  h.mbCols = fs.header.mbCols;
  h.displayRows = fs.header.displayRows;
  h.displayCols = fs.header.displayCols;
  h.scalingMode = fs.header.scalingMode;
  VP6_SetDisplayScaling(&h);
}

}  // namespace

// The view is created on the first request; after that EncodeFrameYuv refreshes it following each
// coded frame. The encoder keeps ownership, so the pointer is valid until StopEncoder and the
// caller must not release it.
PB_INSTANCE* VPGetPB(VP6Encoder* e) {
  if (!e) return nullptr;
  if (!e->view) {
    const int w = e->sourceWidth > 0 ? e->sourceWidth : e->codedWidth;
    const int h = e->sourceHeight > 0 ? e->sourceHeight : e->codedHeight;
    if (VP6_StartDecoder(&e->view, w, h) != 0) {
      // Stopping after a failed start releases whatever was set up, so that the next call begins
      // again from an empty view.
      VP6_StopDecoder(&e->view);
      return nullptr;
    }
    // A null source means the frame memory is absent, so there is no picture to show yet.
    if (e->cpi->source) RefreshView(e);
  }
  return e->view;
}

// The value comes from the last inter mode decision in CompressFrame. First frames, forced keys
// and dropped frames leave the earlier value in place.
int VPGetSimilarity(VP6Encoder* encoder) { return encoder ? encoder->similarity : 0; }

// ---- Size ---------------------------------------------------------------------------------------

int ChangeEncoderSize(VP6Encoder* e, int width, int height) {
  // Rebuilds all that depends on the coded size. Answers 0 on success, -2 for a size that cannot
  // be coded (state untouched) and -1 when memory ran out (no source frame until a later call
  // succeeds).
  CP_INSTANCE* cpi = e->cpi;
  const int w = Round16(width), h = Round16(height);
  // 255 macroblocks is what the frame header can carry per axis; such a size changes nothing.
  if (w <= 0 || h <= 0 || w > 4080 || h > 4080) return -2;
  // Stored before the allocation, so that after a failure EncodeFrameYuv retries with this size
  // and not the previous one.
  e->codedWidth = w;
  e->codedHeight = h;
  if (VP6_InitFrameDetails(cpi, w, h) != 0) {
    // The old frame memory is gone; EncodeFrameYuv asks for it again at every frame.
    cpi->source = nullptr;
    e->allocFailed = 1;
    return -1;
  }
  e->allocFailed = 0;
  // The new buffers may have another stride, so motion compensation must be set up from it again
  // after every reallocation.
  InitMotionCompensation(&e->md, cpi->fs.lastFrame.lumaStride);
  e->rc.blockCount = cpi->fs.blockCount;
  e->rc.lumaHeight = h;
  // The source frame borrows frameInfo[0] and owns nothing. Its planes lie back to back without
  // borders: at 320x240, U starts at 76,800 and V at 96,000, and the whole is 115,200 bytes.
  // CopyOrResize depends on this when it denoises the three planes in one run.
  BrixYV12Buffer& f = e->sourceFrame;
  f = BrixYV12Buffer{};
  f.lumaWidth = w;
  f.lumaHeight = h;
  f.lumaStride = w;
  f.chromaWidth = w / 2;
  f.chromaHeight = h / 2;
  f.chromaStride = w / 2;
  f.lumaStart = cpi->frameInfo[0];
  f.uStart = f.lumaStart + w * h;
  f.vStart = f.lumaStart + w * h * 5 / 4;
  cpi->source = &e->sourceFrame;
  return 0;
}

// ---- Configuration ------------------------------------------------------------------------------

void pickSizeStep(VP6Encoder* e, VP6CompressorSettings* s) {
  // Picks frame skipping and a scaling step from the bits available per pixel. For 320x240 at 30
  // frames and a TargetBitRate of 100, f is 102,400 / 2,304,000 = 0.044: no frames are skipped,
  // and the same figure for g gives step 2. A zero rate is also written back to the caller's
  // settings as 30.
  int r = s->FrameRate;
  if (r == 0) {
    r = 30;
    s->FrameRate = 30;
  }
  int w = (s->FrameSize >> 16) & 0xFFFF, h = s->FrameSize & 0xFFFF;
  if (w == 0 || h == 0) w = 320, h = 240;
  const int64_t p = static_cast<int64_t>(w) * h;
  const double bits = static_cast<double>(s->TargetBitRate) * 1024.0;
  double f = bits / (static_cast<double>(r) * p);
  // A poor figure is recomputed as if the picture were scaled to 4/5 on both axes, so shrinking is
  // preferred to skipping. At a TargetBitRate of 50, f rises from 0.022 to 0.035 and no frame is
  // skipped.
  if (f < 0.03) f = bits / static_cast<double>(r * p * 4 / 5 * 4 / 5);
  e->sourceFrameRate = r;
  // The number of input frames passed over after each one taken; EncodeFrameYuv counts it down. It
  // stays 0 unless frame dropping is permitted.
  e->skipFactor = (!e->dropAllowed || f > 0.025) ? 0 : f > 0.015 ? 1 : 2;
  e->skipCountdown = 0;
  // Rate control works with the rate of frames really coded: 30 input frames with a factor of 1
  // become 15. The step below is judged at that rate, since each remaining frame has more bits to
  // spend.
  e->rc.frameRate = std::max(1, r / (e->skipFactor + 1));
  const double g = bits / (static_cast<double>(p) * e->rc.frameRate);
  // An index into the kSteps table of ResizeFrame; it takes effect at a key frame, and only when
  // spatial resampling is enabled.
  e->resampleStep = g > 0.09 ? 0 : g > 0.06 ? 1 : g > 0.04 ? 2 : g > 0.03 ? 3 : g > 0.015 ? 4 : 5;
}

namespace {

// Built afresh at configuration and for every second-pass frame. The section limits and bias come
// from the encoder, not the settings, so values changed through ChangeCompressorSetting reach the
// next frame.
TwoPassSettings TwoPassConfig(const VP6CompressorSettings* s, const VP6Encoder* e) {
  return TwoPassSettings{s->TargetBitRate,       e->twoPassEnabled,           e->twoPassBias,
                         e->twoPassMaxSection,   e->twoPassMinSection,        s->AutoKeyFrameThreshold,
                         s->MinimumDistanceToKeyFrame, e->rc.maxAllowedDatarate, e->keyFrameFrequency};
}

}  // namespace

// Applies a whole settings block. The order matters: plain copies come first, then the Mode and
// EndUsage overrides replace some of them, then the size is set, and per-frame budgets come last
// because pickSizeStep may lower the frame rate they divide by.
int ChangeEncoderConfig(VP6Encoder* e, VP6CompressorSettings* s) {
  if (!e || !s) return 0;
  // The pointer is kept, not a copy, and EncodeFrameYuv reads through it during a second pass. The
  // caller must keep the block alive as long as the encoder uses it.
  e->settings = s;
  CP_INSTANCE* cpi = e->cpi;
  VP6RateControl& rc = e->rc;
  // Without an optimal buffer level there is no buffer model, and that also turns off frame
  // dropping and spatial resampling below.
  rc.bufferModel = s->OptimalBufferLevel > 0;
  e->autoKey = s->AutoKeyFrameEnabled;
  e->minKeyDistance = s->MinimumDistanceToKeyFrame;
  rc.forcedInterval = e->autoKey ? s->ForceKeyFrameEvery : s->KeyFrameFrequency;
  e->denoiseLevel = s->NoiseSensitivity;
  e->sceneThreshold = s->AutoKeyFrameThreshold;
  e->speed = s->Speed;
  e->spatialResampling = rc.bufferModel && s->AllowSpatialResampling;

  rc.bitRate = s->TargetBitRate * 1024;
  // Buffer sizes are given in fractions of a second of data when BufferUnits is in range,
  // otherwise in whole seconds. At 102,400 bits per second and 1,000 units, one unit is 102 bits,
  // so a level of 4,000 means 408,000 bits.
  const int64_t unit = (s->BufferUnits >= 2 && s->BufferUnits <= 99999)
                           ? static_cast<int64_t>(static_cast<double>(rc.bitRate) / s->BufferUnits)
                           : rc.bitRate;
  rc.optimalLevel = s->OptimalBufferLevel * unit;
  rc.startingLevel = s->StartingBufferLevel * unit;
  rc.maximumLevel = s->MaximumBufferSize * unit;
  // The three water marks are percentages of the optimal level computed above. Dividing after the
  // 64-bit multiplication keeps small percentages exact.
  rc.dropWaterMark = rc.optimalLevel * s->DropFramesWaterMark / 100;
  rc.resampleDownWaterMark = rc.optimalLevel * s->ResampleDownWaterMark / 100;
  rc.resampleUpWaterMark = rc.optimalLevel * s->ResampleUpWaterMark / 100;

  rc.goldenBoostOff = s->GoldenBoostOff;
  rc.bestAllowedQSetting = s->BestAllowedQ;
  rc.underShootPct = s->UnderShootPct;
  rc.maxAllowedDatarate = s->MaxAllowedDatarate;
  e->twoPassEnabled = s->TwoPassVBREnabled;
  e->twoPassBias = s->TwoPassVBRBias;
  // -999 stands for an unset maximum and falls back to the general data-rate limit.
  e->twoPassMaxSection = s->TwoPassVBRMaxSection == -999 ? s->MaxAllowedDatarate : s->TwoPassVBRMaxSection;
  e->twoPassMinSection = s->TwoPassVBRMinSection;
  cpi->errorResilient = s->ErrorResilientMode;
  if (s->ErrorResilientMode) rc.goldenBoostOff = 1;
  e->dropAllowed = rc.bufferModel && s->AllowDF;
  e->dropStreakCap = 4;
  e->speedClass = s->QuickCompress;
  const int sharp = std::clamp(s->Sharpness, 0, 7);
  e->bicubicStrength = kBicAlphaTable[sharp];
  e->bicubicThreshold = kBicThreshTable[sharp];
  // Quality runs opposite to the quantiser index: 0 becomes 63 and 63 becomes 0, so Quality 20
  // fixes index 43. -1 means that rate control chooses.
  rc.fixedQ = s->FixedQ ? std::clamp(63 - s->Quality, 0, 63) : -1;

  e->mode = s->Mode;
  // The speed class that the mode implies; it is used further down if QuickCompress was left at
  // -999.
  int modeClass = 1;
  switch (s->Mode) {
    case 0:
      e->md.realTimeSpeed = 4;
      modeClass = 2;
      break;
    case 2:
    case 5:
      modeClass = 0;
      break;
    case 3:
      // Mode 3 runs as the first pass unless PassOverride says otherwise. A fixed index with no
      // denoising, dropping or resizing keeps the measurements of different frames comparable, and
      // these values replace what was copied from the settings above.
      rc.fixedQ = 32;
      e->denoiseLevel = 0;
      e->minKeyDistance = 0;
      rc.forcedInterval = 99999;
      e->spatialResampling = 0;
      e->dropAllowed = 0;
      e->sceneThreshold = 50;
      break;
    default:
      break;
  }
  // The mode's class is taken first and the range check follows, so any class outside 0..3, from
  // whichever source, ends up as 1.
  if (s->QuickCompress == -999) e->speedClass = modeClass;
  if (e->speedClass < 0 || e->speedClass > 3) e->speedClass = 1;
  // Without an override, Mode 3 is pass 1, Mode 4 and above pass 2, and the rest a single pass.
  // This is a request: rc.pass is settled below, once it is known whether the statistics file
  // opened.
  const int pass = s->PassOverride == -999 ? (s->Mode == 3 ? 1 : s->Mode >= 4 ? 2 : 0) : s->PassOverride;
  rc.bufferAdaptive = s->Mode < 4 && !(e->speedClass == 2 && e->md.realTimeSpeed != 0);

  rc.endUsage = s->EndUsage;
  // Replaces the TwoPassVBREnabled value copied earlier: two-pass operation needs both this end
  // usage and a second-pass mode.
  e->twoPassEnabled = s->EndUsage == 1 && s->Mode >= 4;
  if (s->EndUsage == 1) {
    if (s->Mode < 4) {
      rc.maxAllowedDatarate = 200;
      // The configured buffer is replaced by seconds of data. At 102,400 bits per second a single
      // pass starts at 409,600 bits with a ceiling of 512,000, while the two-pass modes use
      // 1,024,000 for all three levels. The LL constants make the products 64-bit.
      rc.startingLevel = rc.optimalLevel = 4LL * rc.bitRate;
      rc.maximumLevel = 5LL * rc.bitRate;
    } else {
      rc.maxAllowedDatarate = 400;
      rc.startingLevel = rc.optimalLevel = rc.maximumLevel = 10LL * rc.bitRate;
    }
  }

  // The rate is a divisor further down, so it must end up at least 1. Zero falls back to
  // OutputFrameRate, and both sources are capped at 1,000.
  int fr = std::min(s->FrameRate, 1000);
  if (fr == 0) fr = std::min(s->OutputFrameRate, 1000);
  if (fr <= 0) fr = 1;
  rc.frameRate = fr;
  e->sourceFrameRate = fr;
  e->skipFactor = 0;

  e->keyDataTarget = s->KeyFrameDataTarget * 1024;
  // A key frame may spend at most half a second's worth of bits, however large the requested
  // target. ResizeFrameTo reduces the budget further for a smaller coded size.
  e->keyBudget = std::min(rc.bitRate / 2, e->keyDataTarget);
  e->keyFrameFrequency = s->KeyFrameFrequency;
  // Every configuration restarts the buffer model at its starting level, including one made in the
  // middle of a stream.
  rc.bufferLevel = rc.unboundedLevel = rc.levelAtLastKey = rc.startingLevel;
  const int width = (s->FrameSize >> 16) & 0xFFFF, height = s->FrameSize & 0xFFFF;
  // While an internal size is in force its ratios stay: every frame is scaled into the coded
  // frame with them until the next resize, and the configured ratios would not fit it.
  const bool internalSize = width == e->sourceWidth && height == e->sourceHeight &&
                            (e->codedWidth != Round16(width) || e->codedHeight != Round16(height));
  if (!internalSize) {
    e->hScale = std::max(1, s->HScale);
    e->hRatio = std::max(1, s->HRatio);
    e->vScale = std::max(1, s->VScale);
    e->vRatio = std::max(1, s->VRatio);
  }
  e->scalingMode = s->ScalingMode;
  ConfigureQuality(&rc, std::clamp(s->Quality, 0, 63));

  // Frame memory is rebuilt only when the configured size differs, so changing other settings
  // keeps the reference frames. A new size has no usable references, hence the first-frame flag.
  // In StartEncoder the stored size is still zero, so the first configuration takes this path.
  if (width != e->sourceWidth || height != e->sourceHeight) {
    e->sourceWidth = width;
    e->sourceHeight = height;
    if (width > 0 && height > 0 && ChangeEncoderSize(e, width, height) == 0) e->firstFrame = 1;
    e->resampleStep = 0;
  }
  // Must follow the reset of resampleStep above, which would otherwise wipe out the chosen step.
  if (rc.bufferModel) pickSizeStep(e, s);

  // Computed after pickSizeStep so that skipped frames are accounted for: 102,400 bits at 30
  // frames give 3,413 per frame, at 15 frames 6,826.
  rc.bitsPerFrame = rc.interTarget = rc.bitRate / rc.frameRate;
  // A zero key-frame frequency becomes one key per second of coded frames. This also keeps later
  // divisions by the frequency meaningful.
  if (e->keyFrameFrequency == 0) e->keyFrameFrequency = rc.frameRate;
  // The statistics files are opened for the first configuration of a pass (or of a new name); a
  // later configuration (a state change while encoding) keeps them, so a first pass is never cut
  // short.
  if ((pass == 1 || pass == 2) &&
      (e->twoPass.pass != pass || !e->twoPass.fpf || std::strncmp(e->firstPassName, s->FirstPassFile, kVP6NameSize) != 0)) {
    Pass2CloseFiles(&e->twoPass);
    std::memcpy(e->firstPassName, s->FirstPassFile, kVP6NameSize);
    const TwoPassStart start{e->codedWidth * e->codedHeight, cpi->fs.visibleMbs, static_cast<double>(rc.frameRate),
                             static_cast<double>(rc.bitRate), &rc.worstQ, &rc.activeWorstQ, rc.bestQ,
                             &e->previousWorstQ};
    // A missing statistics file leaves the encoder without them; the configuration goes on.
    if (Pass2Initialize(&e->twoPass, pass, s->FirstPassFile, TwoPassConfig(s, e), start) != 0) {
      Pass2CloseFiles(&e->twoPass);
      e->twoPass.pass = 0;
    }
  }
  // A pass without an open statistics file is run as a single pass, so later code can take a
  // nonzero pass to mean that the file is there, apart from override values other than 1 and 2.
  rc.pass = (pass == 1 || pass == 2) && !e->twoPass.fpf ? 0 : pass;
  VP6ModeDecision& md = e->md;
  md.speedClass = e->speedClass;
  md.cpuShare = std::clamp(e->speed, 0, 16);
  md.frameRate = rc.frameRate;
  md.firstPass = rc.pass == 1;
  VP6_ResetModeGates(&md);  // every mode is tried again after a configuration
  return 0;
}

// Answers 1 on success and 0 when memory is short. The handle stays null until the encoder is
// complete, so a failed start leaves nothing for the caller to stop.
int StartEncoder(VP6Encoder** handle, VP6CompressorSettings* settings) {
  *handle = nullptr;
  void* mem = brix_memalign(32, sizeof(VP6Encoder));
  if (!mem) return 0;
  std::memset(mem, 0, sizeof(VP6Encoder));
  auto* e = new (mem) VP6Encoder{};
  e->cpi = CreateCPInstance();
  if (!e->cpi) {
    brix_free(e);
    return 0;
  }
  // Rate control borrows the instance's quantizer. It must be connected before
  // ChangeEncoderConfig, which already works on the rate-control state.
  e->rc.quantizer = e->cpi->quantizer;
  const int v = settings->CodecVersion;
  // Codec version 4 maps to profile 3 with filter byte 8, and 5 to profile 0 with filter byte 6.
  // Any other number is used directly as the profile, also with filter byte 6.
  e->profile = v == 4 ? 3 : v == 5 ? 0 : v;
  e->filterByte = v == 4 ? 8 : 6;
  e->cpi->fs.header.version = static_cast<uint8_t>(e->filterByte);
  e->cpi->fs.header.profile = static_cast<uint8_t>(e->profile);
  // Runs before the configuration because ChangeEncoderConfig writes speed, pass and frame-rate
  // values into the same structure.
  VP6_InitModeDecision(&e->md);
  ChangeEncoderConfig(e, settings);
  e->rc.frameCounter = 1;
  e->rc.interFactor = 1.0;
  e->rc.keyFactor = 0.4;
  e->rc.goldenFactor = 2.0;
  // Read after the configuration, when the worst index is in place. CompressKeyFrame uses this
  // average as its starting point until inter frames have supplied a real one.
  e->rc.avgInterQ = e->rc.worstQ;
  e->firstFrame = 1;
  e->dropNext = 0;
  e->dropStreakCap = 4;
  *handle = e;
  return 1;
}

// Answers 1 even for a null handle or an encoder already stopped, so it can be called twice. The
// parts hanging off the encoder are released before the encoder that holds their pointers.
int StopEncoder(VP6Encoder** handle) {
  if (!handle || !*handle) return 1;
  VP6Encoder* e = *handle;
  Pass2CloseFiles(&e->twoPass);
  DeletePreProc(&e->preProc);
  VP6_StopDecoder(&e->view);
  DeleteCPInstance(&e->cpi);
  brix_free(e);
  *handle = nullptr;
  return 1;
}

// ---- Settings while running ---------------------------------------------------------------------

void ChangeCompressorSetting(VP6Encoder* e, int32_t code, intptr_t value) {
  if (!e) return;
  VP6RateControl& rc = e->rc;
  // Most codes carry a number in value, but 261 and 263 carry an address and so use the full-width
  // value instead of this 32-bit copy.
  const int32_t v = static_cast<int32_t>(value);
  switch (code) {
    case 0:
      // Takes effect at the next frame not passed over by skipping: EncodeFrameYuv clears the flag
      // and codes a key frame.
      e->forceKey = 1;
      break;
    case 1:
      // Takes a quality, flipped to an index as in ChangeEncoderConfig. Values outside 0..63 are
      // ignored, so this code cannot return to automatic choice.
      if (v >= 0 && v <= 63) rc.fixedQ = 63 - v;
      break;
    case 3:
      rc.goldenBoostOff = v;
      break;
    case 5:
      rc.bestAllowedQSetting = v;
      break;
    case 6:
      rc.underShootPct = v;
      break;
    case 7:
      rc.maxAllowedDatarate = v;
      break;
    case 8:
      // The extra room above the optimal level, as a percentage of one second of data: 150 at
      // 102,400 bits per second adds 153,600 bits.
      rc.maximumLevel = rc.optimalLevel + static_cast<int64_t>(rc.bitRate) * v / 100;
      break;
    case 253:
      e->twoPassEnabled = v;
      break;
    case 254:
      e->twoPassBias = v;
      break;
    case 255:
      e->twoPassMaxSection = v;
      break;
    case 256:
      e->twoPassMinSection = v;
      break;
    case 258:
      // Only a pass whose statistics files are open can run; others code as a single pass.
      rc.pass = (v == 1 || v == 2) && (e->twoPass.pass != v || !e->twoPass.fpf) ? 0 : v;
      break;
    case 261: {
      int a = 0, b = 0, c = 0, d = 0;
      const char* text = reinterpret_cast<const char*>(value);
      // The text holds ratio before scale for each axis, so "4 5 4 5" asks for 4/5 of the width
      // and height. All four numbers must be present and positive. A key frame is forced because
      // resizing happens on the key-frame path.
      if (text && std::sscanf(text, "%d %d %d %d", &a, &b, &c, &d) == 4 && a > 0 && b > 0 && c > 0 && d > 0) {
        e->pendingHR = a;
        e->pendingH = b;
        e->pendingVR = c;
        e->pendingV = d;
        e->pendingSize = 1;
        e->forceKey = 1;
      }
      break;
    }
    case 262:
      e->recoveryFrame = 1;
      break;
    case 263: {
      const auto* p = reinterpret_cast<const VP6Picture*>(value);
      // Rows are copied without scaling, so a picture that differs from the coded size is ignored,
      // as is one arriving while frame memory is absent.
      if (!p || !p->y || e->allocFailed || p->lumaWidth != e->codedWidth || p->lumaHeight != e->codedHeight) break;
      VP6FrameState& fs = e->cpi->fs;
      // Both references are overwritten, so the next inter frame predicts from this picture
      // whichever one it picks. The borders must be extended again because motion vectors may
      // point outside the picture.
      for (BrixYV12Buffer* dst : {&fs.lastFrame, &fs.goldenFrame}) {
        for (int y = 0; y < p->lumaHeight; ++y)
          std::memcpy(dst->lumaStart + y * dst->lumaStride, p->y + static_cast<ptrdiff_t>(y) * p->lumaStride, p->lumaWidth);
        for (int y = 0; y < p->chromaHeight; ++y) {
          std::memcpy(dst->uStart + y * dst->chromaStride, p->u + static_cast<ptrdiff_t>(y) * p->chromaStride, p->chromaWidth);
          std::memcpy(dst->vStart + y * dst->chromaStride, p->v + static_cast<ptrdiff_t>(y) * p->chromaStride, p->chromaWidth);
        }
        BrixYV12_ExtendFrameBorders(dst);
      }
      break;
    }
    case 264:
      e->goldenRefreshNext = 1;
      break;
    default:
      break;
  }
}

// ---- Per-frame steps ----------------------------------------------------------------------------

namespace {

// Copies or scales the caller's picture into the encoder's contiguous source frame, then
// denoises it (a set `reset` restarts the denoiser's history).
int CopyOrResize(VP6Encoder* e, int reset) {
  const VP6Picture& p = e->sourcePicture;
  BrixYV12Buffer& d = e->sourceFrame;
  if (!d.lumaStart) return -1;
  // With equal sizes the planes are copied row by row, since the caller's stride may be wider than
  // the picture while the destination is packed.
  if (e->codedWidth == p.lumaWidth && e->codedHeight == p.lumaHeight) {
    for (int y = 0; y < p.lumaHeight; ++y)
      std::memcpy(d.lumaStart + y * d.lumaStride, p.y + static_cast<ptrdiff_t>(y) * p.lumaStride, p.lumaWidth);
    for (int y = 0; y < p.chromaHeight; ++y) {
      std::memcpy(d.uStart + y * d.chromaStride, p.u + static_cast<ptrdiff_t>(y) * p.chromaStride, p.chromaWidth);
      std::memcpy(d.vStart + y * d.chromaStride, p.v + static_cast<ptrdiff_t>(y) * p.chromaStride, p.chromaWidth);
    }
  } else {
    // Wraps the caller's planes without copying them; nothing here is owned or must be released.
    BrixYV12Buffer s{};
    s.lumaWidth = p.lumaWidth;
    s.lumaHeight = p.lumaHeight;
    s.lumaStride = p.lumaStride;
    s.chromaWidth = p.chromaWidth;
    s.chromaHeight = p.chromaHeight;
    s.chromaStride = p.chromaStride;
    s.lumaStart = p.y;
    s.uStart = p.u;
    s.vStart = p.v;
    // Type 9 is chosen when the input is exactly twice as high as the coded frame, such as 480
    // lines to 240; other scalings use 11. The ratios must match the coded size, which is why
    // ChangeEncoderConfig preserves them during an internal resize.
    const int type = p.lumaHeight == 2 * e->codedHeight ? 9 : 11;
    if (BrixScaleFrame(&s, &d, nullptr, type, e->hScale, e->hRatio, e->vScale, e->vRatio, 0) != 0) return -1;
  }
  if (e->denoiseLevel > 0 && e->preProc.tempFilter) {
    // Restarting the count keeps the filter from blending earlier pictures into a key frame or a
    // resized one.
    if (reset) e->preProc.frame = 0;
    const int length = e->codedWidth * e->codedHeight * 3 / 2;
    // Filters in place over Y, U and V together, which works because the source frame is
    // contiguous.
    e->preProc.tempFilter(&e->preProc, d.lumaStart, d.lumaStart, length, e->denoiseLevel);
  }
  return 0;
}

int ResizeFrame(VP6Encoder* e) {
  // Each row is horizontal scale and ratio, then vertical scale and ratio. Step 2 keeps 4/5 of
  // each axis, 320x240 to 256x192. Step 5 halves both, giving 160x120, which is rounded up to
  // 160x128.
  static const int kSteps[6][4] = {{1, 1, 1, 1}, {5, 4, 1, 1}, {5, 4, 5, 4}, {5, 3, 5, 4}, {5, 3, 5, 3}, {2, 1, 2, 1}};
  // A size requested by the caller wins over the automatic step and is used once. explicitScale
  // remembers the choice so that SetDisplaySize keeps showing the configured size.
  if (e->pendingSize) {
    e->pendingSize = 0;
    e->explicitScale = 1;
    return ResizeFrameTo(e, e->pendingH, e->pendingHR, e->pendingV, e->pendingVR);
  }
  e->explicitScale = 0;
  const int* s = kSteps[std::clamp(e->resampleStep, 0, 5)];
  return ResizeFrameTo(e, s[0], s[1], s[2], s[3]);
}

// The displayed size a key frame carries, in macroblocks: the configured size, so that a decoder
// scales an internally down-scaled picture back up. Only a scale pair that no resampling or
// requested size stands behind asks for a display scaled from the configured size.
void SetDisplaySize(VP6Encoder* e) {
  const int w = e->sourceWidth > 0 ? e->sourceWidth : e->sourcePicture.lumaWidth;
  const int h = e->sourceHeight > 0 ? e->sourceHeight : e->sourcePicture.lumaHeight;
  // Counted in whole macroblocks, rounding down: 320x240 gives 20 by 15. With a bare 5/4
  // horizontal pair the width becomes 400 and the column count 25.
  int64_t cols = w, rows = h;
  if ((e->hScale > 1 || e->vScale > 1) && !e->spatialResampling && !e->explicitScale) {
    cols = static_cast<int64_t>(e->hScale) * w / std::max(1, e->hRatio);
    rows = static_cast<int64_t>(e->vScale) * h / std::max(1, e->vRatio);
  }
  // The header holds 8 bits per axis, and a reader refuses 0.
  VP6FrameHeader& hd = e->cpi->fs.header;
  hd.displayCols = static_cast<uint8_t>(std::clamp<int64_t>(cols >> 4, 1, 255));
  hd.displayRows = static_cast<uint8_t>(std::clamp<int64_t>(rows >> 4, 1, 255));
}

// The prediction-filter fields of the frame header, from the codec version and Sharpness.
void SetFilterHeader(VP6Encoder* e) {
  // Sets starting values for each frame before the frame type is known. For filter bytes above 7,
  // CompressFrame replaces the threshold and strength of inter frames with values fitted to the
  // content.
  VP6FrameHeader& h = e->cpi->fs.header;
  h.version = static_cast<uint8_t>(e->filterByte);
  h.profile = static_cast<uint8_t>(e->profile);
  h.multiStream = e->profile == 0;
  h.scalingMode = static_cast<uint8_t>(e->scalingMode & 3);
  if (e->profile == 0) {
    h.predictionFilterMode = 0;
  } else {
    h.predictionFilterMode = 2;
    if (e->filterByte > 7) {
      h.varianceThreshold = 31;
      h.filterSelection = static_cast<uint8_t>(e->bicubicStrength);
    } else {
      h.varianceThreshold = 64;
      h.filterSelection = 16;
    }
  }
  h.mvLengthThreshold = e->codedWidth >= 480 ? 4 : 3;
}

// The key-frame history after a key frame of b bits, and the inter target it leaves.
void AdjustKeyFrameContext(VP6Encoder* e, int b) {
  // The long-term averages over all key frames are taken first, then joined below by a weighted
  // history of the last five.
  VP6RateControl& rc = e->rc;
  const int64_t keys = std::max<int64_t>(1, rc.keyCount);
  int64_t n = rc.frameCounter / keys;
  int64_t s = rc.keyBits / 8 / keys;
  // Added after the average above was taken, so this frame's size counts through the history table
  // and not twice.
  rc.keyBits += b;
  // The history is ordered from oldest at 0 to newest at 4; the oldest entry drops out.
  for (int i = 0; i < 4; ++i) {
    rc.keySizes[i] = rc.keySizes[i + 1];
    rc.keyDistances[i] = rc.keyDistances[i + 1];
  }
  rc.keySizes[4] = b;
  rc.keyDistances[4] = rc.framesSinceKey;
  for (int i = 0; i < 5; ++i) {
    s += PriorKeyFrameWeight[i] * static_cast<int64_t>(rc.keySizes[i]) / 8;
    n += PriorKeyFrameWeight[i] * static_cast<int64_t>(rc.keyDistances[i]);
  }
  n = std::max<int64_t>(1, n / 15);
  // Key frames per second in hundredths: 30 frames per second with a key every 60 frames gives 50.
  const int64_t k = static_cast<int64_t>(rc.frameRate) * 100 / n;
  const int64_t br = static_cast<int64_t>(rc.bitRate) * 100;
  int64_t v;
  // Covers two cases without a usable quotient: key frames take the entire rate, or every frame is
  // a key and the divisor below would be zero.
  if ((s / 15) * k >= br || rc.frameRate * 100 == k)
    v = 1;
  else
    v = (br - (s / 15) * k) / (static_cast<int64_t>(rc.frameRate) * 100 - k);
  rc.framesSinceKey = 1;
  rc.lastKeySize = b;
  // Inter frames keep at least a third of the plain per-frame budget however costly the keys are:
  // at 3,413 bits per frame the floor is 1,137.
  rc.interTarget = static_cast<int32_t>(std::max<int64_t>(rc.bitsPerFrame / 3, v));
}

// Codes the decided frame at the index rate control chose, re-encoding within the size window,
// then learns from it and updates the buffer model. Answers the frame's bits (0 when it did not fit).
void UpdateFrame(VP6Encoder* e) {
  CP_INSTANCE* cpi = e->cpi;
  VP6RateControl& rc = e->rc;
  VP6FrameHeader& h = cpi->fs.header;
  h.keyFrame = static_cast<uint8_t>(rc.keyFrame);
  // The header bit is for inter frames. EncodeFrameYuv also sets rc.goldenRefresh for key frames,
  // where it drives the golden countdown instead.
  h.goldenRefresh = static_cast<uint8_t>(!rc.keyFrame && rc.goldenRefresh);
  h.qIndex = static_cast<uint8_t>(rc.qIndex);
  if (rc.keyFrame) SetDisplaySize(e);
  ++cpi->frameNumber;
  // Set early for both passes and withdrawn below if the frame does not fit its output.
  e->coded = 1;
  if (rc.pass == 1) {
    // The first pass keeps statistics, not a bitstream: nothing goes out.
    FirstPassShares shares{};
    CalcFirstPassStats(cpi, &shares);
    e->firstPassBits = static_cast<int32_t>(VP6_ShannonCost(cpi) + (cpi->frameModeCost >> 6));
    e->bits = 0;
    // The first pass leaves before AdjustKeyFrameContext, which does this in the other passes, so
    // the distance to the last key is restarted here.
    if (rc.keyFrame) rc.framesSinceKey = 1;
    // Smoothed with a weight of one quarter for the new index and rounded: a mean of 40 followed
    // by 44 gives 41. A key frame starts the mean afresh.
    e->runningMeanQ = rc.keyFrame ? rc.qIndex : (3 * e->runningMeanQ + rc.qIndex + 2) / 4;
    return;
  }

  VP6WindowInputs in{};
  in.keyFrame = rc.keyFrame;
  in.target = rc.frameTarget;
  in.bufferModel = rc.bufferModel;
  in.secondPass = rc.pass == 2;
  in.bufferLevel = rc.bufferLevel;
  in.optimalLevel = rc.optimalLevel;
  in.bitsPerFrame = rc.bitsPerFrame;
  in.endUsage = rc.endUsage;
  in.maxAllowedDatarate = rc.maxAllowedDatarate;
  in.activeWorstQ = rc.activeWorstQ;
  in.worstAllowedQ = rc.worstQ;
  in.bestAllowedQ = rc.bestQ;
  VP6FrameWindow window = VP6_ComputeSizeWindow(in);
  // In real-time operation with a buffer model the first encoding is accepted whatever its size,
  // to avoid the time of further passes.
  window.acceptFirst = e->speedClass == 2 && rc.bufferModel && e->md.realTimeSpeed != 0;
  const VP6RegulateHooks hooks{&rc, HookCorrection, HookRegulate, HookClamp, HookIndex, HookActiveWorst};
  // A fixed index goes through the same loop: its index cannot move, but an estimate outside the
  // window still teaches the correction factor and lowers the active worst index.
  const int coded = EncodeData(cpi, window, hooks);
  if (coded != 0) {
    // The frame did not fit the output: nothing goes out, and the next frame restarts the
    // reference chain so that a decoder never predicts from a frame it did not get.
    e->bits = 0;
    e->coded = 0;
    e->forceKey = 1;
    return;
  }
  // Re-encoding may have settled on another index than the one set above, so the index actually
  // used is read back from the header.
  rc.qIndex = h.qIndex;
  e->bits = static_cast<int32_t>(cpi->frameSizeBits);
  // A key frame updates the key history and the inter target, while an inter frame trains the
  // bits-per-block correction with its real size.
  if (rc.keyFrame)
    AdjustKeyFrameContext(e, e->bits);
  else
    UpdateBpbCorrectionFactor(&rc, e->bits);
  rc.totalBytes += e->bits / 8;
  if (rc.bufferModel) {
    // A frame more than four times over target while the buffer is below optimal makes the next
    // inter frame a dropped one. The test needs the level before this frame is charged, so it must
    // precede UpdateBufferModel.
    if (e->dropAllowed && rc.bufferLevel < rc.optimalLevel && rc.frameTarget > 0 &&
        static_cast<int64_t>(e->bits) > 4LL * rc.frameTarget)
      e->dropNext = 1;
    // The number of consecutive drops allowed later grows with the overshoot: 9,000 bits against a
    // target of 3,413 permits 2, and dropStreakCap is the limit.
    if (rc.frameTarget > 0) e->dropLimit = std::min(e->dropStreakCap, e->bits / rc.frameTarget);
  }
  UpdateBufferModel(&rc, e->bits);
  e->runningMeanQ = rc.keyFrame ? rc.qIndex : (3 * e->runningMeanQ + rc.qIndex + 2) / 4;
}

bool Prepare(VP6Encoder* e, bool resize, int reset) {
  // Here rc is a result code, not the rate control. Resizing also fills the source frame, so
  // exactly one of the two runs.
  const int rc = resize ? ResizeFrame(e) : CopyOrResize(e, reset);
  if (rc != 0 || e->allocFailed) {
    e->bits = -1;  // working memory short: reported, and nothing was coded
    return false;
  }
  return true;
}

void CompressKeyFrame(VP6Encoder* e) {
  VP6RateControl& rc = e->rc;
  rc.activeWorstQ = rc.worstQ;
  // The scaling step moves by at most one per key frame. It shrinks the picture when the buffer is
  // below the lower mark and no fuller than at the last key; it enlarges it above 110% of optimal,
  // or above the upper mark when the level has not fallen since. The second pass leaves the step
  // alone.
  if (rc.bufferModel && rc.pass != 2) {
    const int64_t L = rc.bufferLevel;
    if (L < rc.resampleDownWaterMark && L <= rc.levelAtLastKey)
      e->resampleStep = std::min(5, e->resampleStep + 1);
    else if (L > rc.optimalLevel * 110 / 100 || (L > rc.resampleUpWaterMark && L >= rc.levelAtLastKey))
      e->resampleStep = std::max(0, e->resampleStep - 1);
  }
  ++rc.keyCount;
  e->consecutiveDrops = 0;
  e->dropLimit = 0;
  // The frame is resized when the step differs from that of the previous key or the caller
  // requested a size. On failure bits is -1 and nothing below runs.
  if (!Prepare(e, (e->spatialResampling && e->resampleStep != e->keyResampleStep) || e->pendingSize, 1)) return;
  rc.keyFrame = 1;
  // Read after Prepare, because a resize recalculates the key budget for the new coded size.
  rc.frameTarget = e->keyBudget;
  e->current = VP6ModeStats{};
  e->current.intraError = PickIntra(e->cpi, &e->md);
  rc.complexity = rc.intraError = Clamp32(e->current.intraError);
  rc.keyFactor = 1.0;
  const int boost = FixedQKfBoostTable[std::clamp(rc.avgInterQ, 0, 63)];
  // q0 is the index an ordinary inter frame would get, q1 the index for a slightly larger target:
  // with a weight of 4, 3,200 bits become 3,400. The gain over q0 is the smaller of their
  // difference and the table entry.
  if (rc.pass == 2 && !e->periodicKey) {
    const int32_t t = rc.interTarget;
    const int q0 = RegulateQ(&rc, t);
    const int q1 = RegulateQ(&rc, t + e->twoPass.boostWeight * t / 64);
    rc.frameTarget = e->keyBudget;
    ClampAndUpdateQ(&rc, q0 + std::min<int>(FixedQKfBoostTable[std::clamp(q0, 0, 63)], q1 - q0));
  } else {
    // Keys are coded at a better index than the recent inter average because later frames predict
    // from them. A key due merely to the interval gets half the boost.
    ClampAndUpdateQ(&rc, rc.avgInterQ + (e->periodicKey ? boost / 2 : boost));
  }
  UpdateFrame(e);
  // Remembered once the frame is through, so the next key resizes only if the step has moved
  // since.
  e->keyResampleStep = e->resampleStep;
}

void CompressFirstFrame(VP6Encoder* e) {
  VP6RateControl& rc = e->rc;
  // With automatic keys off, the interval comes from the configured frequency, which
  // ChangeEncoderConfig has already made nonzero.
  if (!e->autoKey) rc.forcedInterval = e->keyFrameFrequency;
  // The history is seeded with the expected size and distance, so that the first calls of
  // AdjustKeyFrameContext average plausible entries instead of zeros.
  for (int i = 0; i < 5; ++i) {
    rc.keySizes[i] = e->keyBudget;
    rc.keyDistances[i] = rc.forcedInterval;
  }
  e->md.newVectorCount = e->md.vectorUnitCount = 0;
  e->md.errorPerBit = 80;
  rc.keyCount = 1;
  rc.framesSinceKey = 1;
  rc.keyBits = 0;
  const int64_t kf = std::max(1, e->keyFrameFrequency);
  // Takes the keys' share out of each second before dividing by the rate. With 102,400 bits, a key
  // budget of 51,200 and a key every 30 of 30 frames, 51,200 bits remain, or 1,706 per inter
  // frame.
  const int64_t rest = rc.bitRate - static_cast<int64_t>(e->keyBudget) * rc.frameRate / kf;
  rc.interTarget = rest > 0 ? static_cast<int32_t>(rest / rc.frameRate) : 1;
  e->consecutiveDrops = 0;
  e->dropLimit = 0;
  if (!Prepare(e, (e->spatialResampling && e->resampleStep != 0) || e->pendingSize, 1)) return;
  rc.keyFrame = 1;
  e->current = VP6ModeStats{};
  e->current.intraError = PickIntra(e->cpi, &e->md);
  rc.complexity = rc.intraError = Clamp32(e->current.intraError);
  rc.frameTarget = e->keyBudget;
  // There is no inter average to boost yet, so the index comes directly from the key budget,
  // unlike in CompressKeyFrame.
  RegulateQ(&rc, rc.frameTarget);
  UpdateFrame(e);
  e->keyResampleStep = e->resampleStep;
}

void CompressFrame(VP6Encoder* e) {
  VP6RateControl& rc = e->rc;
  e->periodicKey = 0;
  if (!Prepare(e, false, 0)) return;
  // A target from the second pass holds for one frame and is cleared at once, so it cannot leak
  // into the next.
  rc.frameTarget = e->secondPassTarget > 0 ? e->secondPassTarget : rc.interTarget;
  e->secondPassTarget = 0;
  if (rc.pass != 1) SetInterFrameTarget(&rc);
  bool drop = e->dropNext != 0;
  // A buffer holding less than one frame's bits forces a drop. Below the water mark, drops
  // continue only until dropLimit, so that the picture does not freeze for long.
  if (rc.pass != 1 && e->dropAllowed && rc.bufferModel &&
      (rc.bufferLevel < rc.bitsPerFrame || (rc.bufferLevel < rc.dropWaterMark && e->consecutiveDrops < e->dropLimit)))
    drop = true;
  rc.keyFrame = 0;
  if (drop) {
    // A dropped frame spends nothing, so the buffer gains a frame's worth of bits, scaled by the
    // data-rate limit and capped at the maximum when a limit is set. coded stays 0, so the caller
    // gets 0 bytes.
    const int64_t perFrame = rc.bitsPerFrame;
    rc.unboundedLevel += perFrame;
    if (rc.maxAllowedDatarate)
      rc.bufferLevel = std::min(rc.maximumLevel, rc.bufferLevel + perFrame * rc.maxAllowedDatarate / 100);
    else
      rc.bufferLevel = rc.unboundedLevel;
    e->dropNext = 0;
    ++e->consecutiveDrops;
    rc.framesSinceDrop = 0;
    e->bits = 0;
    return;
  }
  ++rc.framesSinceDrop;
  // The interval has run out, so this becomes a key frame. CompressKeyFrame copies the picture
  // again, which gives the restarted denoiser unfiltered input.
  if (e->autoKey && rc.framesSinceKey >= rc.forcedInterval) {
    e->periodicKey = 1;
    CompressKeyFrame(e);
    return;
  }

  // The golden rules read the previous decision's errors; mode decision then replaces them.
  rc.complexity = Clamp32(e->previous.interError);
  rc.intraError = Clamp32(e->previous.intraError);
  GoldenFrameRules(&rc);
  VP6ModeDecision& md = e->md;
  if (e->speedClass == 0 || e->speedClass == 3 || (e->speedClass == 2 && md.realTimeSpeed == 0)) md.rdSwitch = 1;
  md.frameRate = rc.frameRate;
  // Cleared before PickModes because the filter choice further down reads the sums of this frame
  // alone.
  md.vectorModeIntraSum = md.vectorModeChosenSum = 0;

  // The previous frame's mode cost stands in for this one's, since modes are not decided yet. The
  // call is repeated below with the real cost.
  RegulateQ(&rc, rc.frameTarget - rc.modeCost / 64);
  e->cpi->fs.header.qIndex = static_cast<uint8_t>(rc.qIndex);
  // A recovery frame predicts from nothing the decoder may have lost: the golden frame or intra.
  md.previousDisallowed = e->recoveryFrame;
  uint32_t inter = 0, intra = 0;
  PickModes(e->cpi, &md, &inter, &intra);
  e->current.interError = inter;
  e->current.intraError = intra;
  e->current.changedMbs = md.centralBusy;
  std::copy(std::begin(md.modeCounts), std::end(md.modeCounts), std::begin(rc.modeCounts));
  rc.mv = md.mv;
  rc.modeCost = static_cast<int32_t>(std::min<uint32_t>(md.costSum, INT32_MAX));
  rc.complexity = inter;
  rc.intraError = intra;
  const int M = e->cpi->fs.visibleMbs;
  const int c = e->current.changedMbs;
  // The changed count is measured against two thirds of the macroblocks: 50 of 300 gives 25% and a
  // similarity of 75. Beyond two thirds it passes 100 and similarity goes negative. A single
  // macroblock is handled apart because 2 * 1 / 3 is zero.
  const int cPct = M > 1 ? c * 100 / (2 * M / 3) : c * 100;
  e->similarity = 100 - cPct;

  // Looks for a scene change. Intra coding must not be far worse than inter, and either an error
  // must have moved by more than 40% since the last coded frame or intra must cost less than 1.2
  // times inter. minKeyDistance keeps such keys apart.
  if (e->autoKey && rc.pass < 2 && cPct > e->sceneThreshold && rc.framesSinceKey > e->minKeyDistance) {
    // These 64-bit copies hide the outer 32-bit ones so that the multiplications below cannot
    // overflow.
    const uint64_t intra = e->current.intraError, inter = e->current.interError;
    if (intra < 2 * inter && intra < inter + 2000ull * M) {
      if (ChangePct(inter, e->previous.interError) > 40 || ChangePct(intra, e->previous.intraError) > 40 ||
          5 * intra < 6 * inter) {
        CompressKeyFrame(e);
        return;
      }
    }
  }
  ++rc.framesSinceKey;
  const int goldenMbs = rc.modeCounts[MODE_GOLDEN_ZERO] + rc.modeCounts[MODE_GOLDEN_NEW] +
                        rc.modeCounts[MODE_GOLDEN_NEAREST] + rc.modeCounts[MODE_GOLDEN_NEAR];
  const int share = M > 0 ? goldenMbs * 100 / M : 0;
  e->goldenShare = share;
  // A decaying sum that keeps 7/8 of its past: a steady share of 10 settles at 80, eight times the
  // share.
  rc.goldenUsage = share + (7 * rc.goldenUsage + 4) / 8;
  RegulateQ(&rc, rc.frameTarget - rc.modeCost / 64);
  e->consecutiveDrops = 0;

  // The bicubic filter follows the quality of the frame being predicted from.
  if (e->filterByte > 7) {
    VP6FrameHeader& h = e->cpi->fs.header;
    // While the golden countdown runs, the index stored at the last golden refresh is used instead
    // of the current one.
    const int q = std::clamp(rc.goldenCountdown > 0 ? rc.goldenIndex : rc.qIndex, 0, 63);
    // v: ten times how much better than intra coding the vector-coded macroblocks predicted (their
    // intra scores over their chosen scores); well-predicted motion gets the stronger filter.
    const uint64_t chosen = md.vectorModeChosenSum, intraSum = md.vectorModeIntraSum;
    // Intra scores of 5,000 against chosen scores of 1,000 give 50. Without vector-coded
    // macroblocks the ratio is taken as 10, which selects the highest threshold; the cap of 1,000
    // keeps the cast in range.
    const int v = chosen == 0 ? 10 : static_cast<int>(std::min<uint64_t>(10 * intraSum / chosen, 1000));
    int strength = e->bicubicStrength;
    const int t0 = e->bicubicThreshold;
    int t = v < 15 ? 31 : v < 20 ? t0 + 16 : v < 40 ? t0 + 8 : v < 60 ? t0 + 4 : v < 80 ? t0 + 2 : v < 100 ? t0 + 1 : t0;
    if (v >= 80) ++strength;
    // The limits for the index apply last. With Sharpness 3 (strength 3, threshold 16), v at 50
    // and index 30, the threshold is 20 and the strength 3, both within bounds.
    strength = std::min(strength, BicubicMaxAlpha(q));
    t = t > 31 ? 31 : std::max(t, BicubicMinThresh(q));
    h.varianceThreshold = static_cast<uint8_t>(t);
    h.filterSelection = static_cast<uint8_t>(strength);
    h.predictionFilterMode = 2;
  }
  UpdateFrame(e);
}

}  // namespace

int ResizeFrameTo(VP6Encoder* e, int h_scale, int h_ratio, int v_scale, int v_ratio) {
  // Rounds the scaled size up, then to whole macroblocks: 640 at 4/5 gives 512. The divisor is
  // guarded because the arguments are not checked until below.
  const int w = Round16((h_ratio * e->sourcePicture.lumaWidth + h_scale - 1) / std::max(h_scale, 1));
  const int h = Round16((v_ratio * e->sourcePicture.lumaHeight + v_scale - 1) / std::max(v_scale, 1));
  // Only down-scaling is possible, and only to a size the header can carry; anything else keeps
  // the current size.
  const bool usable = h_scale > 0 && h_ratio > 0 && v_scale > 0 && v_ratio > 0 && h_ratio <= h_scale &&
                      v_ratio <= v_scale && w > 0 && h > 0 && w <= 4080 && h <= 4080;
  if (usable) {
    e->hScale = h_scale;
    e->hRatio = h_ratio;
    e->vScale = v_scale;
    e->vRatio = v_ratio;
    // Memory is rebuilt only for a different size or after a failed allocation; otherwise the new
    // ratios are simply recorded.
    if (w != e->codedWidth || h != e->codedHeight || e->allocFailed) {
      if (ChangeEncoderSize(e, w, h) != 0) return -1;
    }
  }
  if (CopyOrResize(e, 1) != 0) return -1;
  const int srcSum = std::max(1, e->sourcePicture.lumaWidth + e->sourcePicture.lumaHeight);
  // The key budget shrinks with width plus height. From 640x480 to 512x384 it is 896 / 1,120 of
  // the target, so 51,200 becomes 40,960, still limited to half a second of bits.
  e->keyBudget = static_cast<int32_t>(std::min<int64_t>(
      e->rc.bitRate / 2, static_cast<int64_t>(e->codedWidth + e->codedHeight) * e->keyDataTarget / srcSum));
  return 0;
}

int EncodeFrameYuv2(VP6Encoder* e, const VP6Picture* picture, unsigned char* output, int* key, int32_t low,
                    int32_t high) {
  if (!e) return 0;
  VP6RateControl& rc = e->rc;
  // Both halves pass through unsigned types, so a set top bit in low does not spread into the
  // upper half.
  const int64_t ts = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                          static_cast<uint32_t>(low));
  const int64_t d = ts - e->lastTimestamp;
  // Timestamps count 100 ns units, so the gap must be positive and under two seconds. The first
  // call, a first frame or an odd gap starts the average again from the configured rate.
  if (e->measuredRate > 0.00001 && !e->firstFrame && d > 0 && d < 20000000) {
    // The new reading has a weight of one eighth: an average of 30 and a gap of 400,000 units, 25
    // frames per second, give 29.4 and a source rate of 29.
    const double m = (10000000.0 / static_cast<double>(d) + 7 * e->measuredRate) / 8;
    e->sourceFrameRate = static_cast<int32_t>(std::lround(m));
    const int rate = e->sourceFrameRate / (e->skipFactor + 1);
    if (rate != 0) {
      e->measuredRate = m;
      rc.frameRate = rate;
      // Every budget that depends on the rate is recomputed with it. The inter target is what the
      // keys leave over, or 1 when they take everything.
      rc.bitsPerFrame = rc.bitRate / rate;
      const int64_t kf = std::max(1, e->keyFrameFrequency);
      const int64_t share = static_cast<int64_t>(e->keyBudget) * rate / kf;
      rc.interTarget = share < rc.bitRate ? static_cast<int32_t>((rc.bitRate - share) / rate) : 1;
    } else {
      e->measuredRate = e->sourceFrameRate;
    }
  } else {
    e->measuredRate = e->sourceFrameRate;
  }
  e->lastTimestamp = ts;
  return EncodeFrameYuv(e, picture, output, key);
}

int EncodeFrameYuv(VP6Encoder* e, const VP6Picture* picture, unsigned char* output, int* key) {
  // Answers the coded size in bytes, -1 when working memory is short, and 0 for invalid arguments,
  // skipped or dropped frames, first-pass frames and output that did not fit.
  if (key) *key = 0;
  if (!e || !picture || !output || !picture->y || !picture->u || !picture->v) return 0;
  if (e->skipCountdown > 0) {
    --e->skipCountdown;
    return 0;
  }
  e->skipCountdown = e->skipFactor;
  CP_INSTANCE* cpi = e->cpi;
  VP6RateControl& rc = e->rc;
  // Frame memory that a failed resize left missing is asked for again at every frame rather than
  // giving up for good; until it comes, frames answer 0 bytes and the stream restarts with a key.
  if (e->allocFailed || !cpi->source) {
    const int w = e->codedWidth > 0 ? e->codedWidth : picture->lumaWidth;
    const int h = e->codedHeight > 0 ? e->codedHeight : picture->lumaHeight;
    if (ChangeEncoderSize(e, w, h) != 0) return -1;
    e->firstFrame = 1;
  }

  // The denoiser's memory must cover both the caller's picture and the coded frame. Its recorded
  // size is zeroed before the new setup, so a failure is retried at the next frame.
  const int size = picture->lumaWidth * picture->lumaHeight * 3 / 2;
  if (e->denoiseLevel > 0 && size != e->preProcSize) {
    DeletePreProc(&e->preProc);
    e->preProcSize = 0;
    if (!InitPreProc(&e->preProc, std::max(size, e->codedWidth * e->codedHeight * 3 / 2))) return -1;
    e->preProcSize = size;
  }

  // Copies the description, not the pixels. The caller's planes must stay valid during the call,
  // since a periodic or scene-change key reads them a second time.
  e->sourcePicture = *picture;
  e->bits = 0;
  cpi->output = output;
  // Without a stated capacity the caller's buffer is taken to hold two bytes per pixel plus 4,096:
  // 157,696 bytes at 320x240.
  cpi->outputSize = e->outputCapacity > 0 ? e->outputCapacity : picture->lumaWidth * picture->lumaHeight * 2 + 4096;
  ClearSysState();
  SetFilterHeader(e);
  rc.goldenRefresh = 0;
  e->coded = 0;
  e->goldenShare = 0;
  e->twoPass.boostWeight = 4;  // in 1/64; a second-pass section start may raise it
  if (rc.pass == 2 && e->settings) {
    TwoPassRates r{};
    r.frameRate = rc.frameRate;
    r.bitRate = rc.bitRate;
    r.bitsPerFrame = rc.bitsPerFrame;
    r.interTarget = rc.interTarget;
    r.frameTarget = 0;
    r.bufferLevel = static_cast<double>(rc.bufferLevel);
    r.maximumBuffer = static_cast<double>(rc.maximumLevel);
    r.optimalLevel = static_cast<double>(rc.optimalLevel);
    r.keyBudget = e->keyBudget;
    r.forcedInterval = rc.forcedInterval;
    r.goldenCountdown = rc.goldenCountdown;
    r.refreshInterval = rc.goldenInterval;
    r.runningMeanIndex = e->runningMeanQ;
    r.lumaHeight = e->codedHeight;
    Pass2Control(&e->twoPass, TwoPassConfig(e->settings, e), &r);
    // Pass2Control's answers are limited before they return to integer fields, because the rates
    // and targets serve as divisors and the cast must not overflow.
    rc.bitRate = static_cast<int32_t>(std::clamp(r.bitRate, 1.0, 2.0e9));
    rc.bitsPerFrame = static_cast<int32_t>(r.bitsPerFrame);
    rc.interTarget = std::max(1, static_cast<int32_t>(r.interTarget));
    rc.goldenInterval = std::max(1, r.refreshInterval);
    if (r.goldenRefresh) rc.goldenRefresh = 1;
    if (r.frameTarget > 0) e->secondPassTarget = static_cast<int32_t>(r.frameTarget);
    if (r.keyFrameRequested && !e->firstFrame) e->forceKey = 1;
    e->periodicKey = e->twoPass.periodicKey;
  }

  // A first frame takes precedence over a forced key and absorbs it, so the two never produce two
  // keys in a row.
  if (e->firstFrame) {
    rc.goldenRefresh = 1;
    rc.avgInterQ = rc.worstQ;
    CompressFirstFrame(e);
    e->firstFrame = 0;
    e->forceKey = 0;
  } else if (e->forceKey) {
    rc.goldenRefresh = 1;
    e->forceKey = 0;
    CompressKeyFrame(e);
  } else {
    if (e->goldenRefreshNext) rc.goldenRefresh = 1;
    CompressFrame(e);
  }
  e->goldenRefreshNext = 0;
  // A resize that lost the frame memory also lost the references, so the stream must begin again
  // once the memory is back.
  if (e->allocFailed) {
    e->firstFrame = 1;
    return -1;
  }
  if (e->bits < 0) return -1;

  const int q = rc.qIndex;
  // Golden and key frames are left out since their index is raised on purpose. The first 150
  // frames are blended with the worst index: 32 and 44 count as 38. The cap of q + 1 lets the
  // average follow a falling index quickly.
  if (e->coded && !rc.keyFrame && !rc.goldenRefresh) {
    ++rc.avgInterCount;
    e->interQSum += rc.avgInterCount <= 150 ? (rc.worstQ + q + 1) / 2 : q;
    rc.avgInterQ = std::min(e->interQSum / rc.avgInterCount, q + 1);
  }
  ++rc.frameCounter;
  e->previousBits = e->bits;
  // A refreshed golden frame restarts the countdown and records its index, which the bicubic
  // filter choice uses later. Any other frame, dropped ones included, counts down.
  if (e->coded && (rc.goldenRefresh || rc.keyFrame)) {
    rc.goldenCountdown = rc.goldenInterval;
    rc.goldenIndex = q;
    rc.goldenRefresh = 0;
  } else if (rc.goldenCountdown > 0) {
    --rc.goldenCountdown;
  }
  if (key) *key = e->coded && rc.keyFrame ? 1 : 0;
  if (e->coded) RefreshView(e);
  ClearSysState();
  if (rc.pass == 1 && e->coded) {
    const VP6MvSums& m = e->md.mv;
    FirstPassFrame r{};
    r.macroblocks = cpi->fs.visibleMbs;
    if (m.count > 0) {
      const double n = static_cast<double>(m.count);
      r.avgMotion = static_cast<double>(std::max(m.sumAbsX, m.sumAbsY)) / n;
      // Variance from running sums: for the two values 2 and 4, (2 * 20 - 36) / 4 = 1. Without any
      // vectors the fields keep their zeros.
      r.varX = (n * static_cast<double>(m.sumX2) - static_cast<double>(m.sumX) * m.sumX) / (n * n);
      r.varY = (n * static_cast<double>(m.sumY2) - static_cast<double>(m.sumY) * m.sumY) / (n * n);
    }
    int64_t all = 0;
    for (int32_t c : rc.modeCounts) all += c;
    const int64_t nonIntra = all - rc.modeCounts[MODE_INTRA];
    // Macroblocks that are neither intra nor use one of the two zero-vector modes count as moving.
    const int64_t moving = nonIntra - rc.modeCounts[MODE_PREV_ZERO] - rc.modeCounts[MODE_GOLDEN_ZERO];
    r.goldenPct = e->goldenShare;
    r.nonIntraPct = rc.keyFrame || all == 0 ? 0 : 100.0 * static_cast<double>(nonIntra) / static_cast<double>(all);
    r.movingPct = rc.keyFrame || all == 0 ? 0 : 100.0 * static_cast<double>(moving) / static_cast<double>(all);
    r.qIndex = q;
    r.interError = static_cast<double>(rc.keyFrame ? e->current.intraError : e->current.interError);
    r.intraError = static_cast<double>(e->current.intraError);
    r.bits = e->firstPassBits;
    r.golden = rc.goldenRefresh;
    r.key = rc.keyFrame;
    // The counter has already advanced past this frame, hence the step back.
    r.frame = static_cast<int32_t>(rc.frameCounter - 1);
    Pass1Output(&e->twoPass, r);
  }
  e->recoveryFrame = 0;
  if (rc.pass != 0 && e->rc.frameRate > 0) {
    // Bits spent leave the second-pass reserve, and each frame returns its guaranteed minimum: at
    // 102,400 bits per second, 40% and 30 frames, about 1,365 bits.
    e->twoPass.freeBits -= e->bits;
    if (rc.pass == 2) e->twoPass.freeBits += (static_cast<double>(rc.bitRate) * e->twoPassMinSection / 100) / rc.frameRate;
  }
  // Dropped or failed frames do not move the baseline, so the next scene-change test compares with
  // the last frame that was really coded.
  if (e->coded) e->previous = e->current;
  return e->bits / 8;
}
