// Encoder block prediction (sub-pixel filters, loop-filtered neighbourhood) and reconstruction.
#include "vp6/encoder/encoder_recon.h"

#include <cstring>

#include "vp6/encoder/encoder_routines.h"
#include "vp6/encoder/error_kernels.h"
#include "vp6/common/mode_coding.h"
#include "vp6/common/subpixel_filters.h"

// Any plane number other than 0 and 1 answers V, so callers must pass 0 to 2.
unsigned char* VP6_PlaneStart(const BrixYV12Buffer* f, int plane) {
  return plane == 0 ? f->lumaStart : plane == 1 ? f->uStart : f->vStart;
}

int32_t VP6_PlaneStride(const BrixYV12Buffer* f, int plane) { return plane == 0 ? f->lumaStride : f->chromaStride; }

void VP6_SetupBlockDescs(const CP_INSTANCE* cpi, int row, int column, VP6BlockDesc d[6]) {
  const VP6FrameState& fs = cpi->fs;
  // The macroblock table has a margin of kMbMargin entries before the first visible row and
  // column, so both indexes are shifted, and mbCols serves as the table's row pitch.
  const VP6MacroblockInfo& mb = fs.mbInfo[(row + kMbMargin) * fs.mbCols + column + kMbMargin];
  for (int b = 0; b < 6; ++b) {
    VP6BlockDesc& x = d[b];
    x.block = b;
    x.mode = mb.mode;
    if (b < 4) {
      x.plane = 0;
      x.stride = fs.lumaStride;
      // Block 3 of macroblock row 1, column 2 starts at (16 + 8) * stride + 32 + 8, which is
      // sample row 24, column 40.
      x.offset = (row * 16 + (b >> 1) * 8) * x.stride + column * 16 + (b & 1) * 8;
      x.shift = 2;
      x.mask = 3;
      x.mv = mb.mode == MODE_PREV_SPLIT ? mb.blockMv[b] : mb.mv;
    } else {
      x.plane = b - 3;
      x.stride = fs.chromaStride;
      x.offset = row * 8 * x.stride + column * 8;
      x.shift = 3;
      x.mask = 7;
      // Both chroma blocks share one vector, derived from the four luma vectors when the
      // macroblock is split. An unsplit vector is used unchanged: chroma has half the resolution,
      // so the same number counts eighths of a sample instead of quarters.
      x.mv = mb.mode == MODE_PREV_SPLIT ? VP6_SplitChromaVector(mb.blockMv) : mb.mv;
    }
    // These modes carry no motion, so a vector left in the table is ignored.
    if (mb.mode == MODE_PREV_ZERO || mb.mode == MODE_INTRA || mb.mode == MODE_GOLDEN_ZERO) x.mv = {0, 0};
  }
}

namespace {

const BrixYV12Buffer* Reference(const CP_INSTANCE* cpi, int mode) {
  return VP6_Mode2Frame[mode] == 2 ? &cpi->fs.goldenFrame : &cpi->fs.lastFrame;
}

}  // namespace

// One path for every profile: the loop-filtered neighbourhood whenever the advanced profile has the
// loop filter on, and the filter choice of the header; the decoder rebuilds blocks the same way.
void VP6_PredictFilteredBlock_c(CP_INSTANCE* cpi, int16_t* prediction, const VP6BlockDesc* b) {
  const VP6FrameHeader& h = cpi->fs.header;
  const BrixYV12Buffer* ref = Reference(cpi, b->mode);
  const unsigned char* block = VP6_PlaneStart(ref, b->plane) + b->offset;
  const int vx = b->mv.x, vy = b->mv.y;
  // The fraction counts up from the lower sample even for negative vectors. A luma vx of -5 gives
  // fx 3 and ix -1; the second sample, chosen below, lies at -2, and -2 + 3/4 is the intended
  // -1.25.
  int fx = vx & b->mask, fy = vy & b->mask;
  int ix = vx / (1 << b->shift), iy = vy / (1 << b->shift);  // toward zero
  // A vector past the border reads from the nearest place that keeps every filter tap inside the
  // plane, whole pixels only on that axis: the decoder limits its reads the same way.
  const int border = b->plane == 0 ? ref->border : ref->border / 2;
  const int width = b->plane == 0 ? ref->lumaWidth : ref->lumaWidth / 2;
  const int height = b->plane == 0 ? ref->lumaHeight : ref->lumaHeight / 2;
  const int x = b->offset % b->stride, y = b->offset / b->stride;
  // The limits keep two samples free on each side of the 8-sample block. With width 320, border 48
  // and x 0, ix runs from -46 to 358; at 358 the block ends at 365 and the plane at 367.
  const int loX = -border + 2 - x, hiX = width + border - 10 - x;
  const int loY = -border + 2 - y, hiY = height + border - 10 - y;
  if (ix < loX || ix > hiX) {
    ix = ix < loX ? loX : hiX;
    fx = 0;
  }
  if (iy < loY || iy > hiY) {
    iy = iy < loY ? loY : hiY;
    fy = 0;
  }
  const unsigned char* first;
  int32_t stride;
  // The neighbourhood buffer belongs to the instance, so the next filtered prediction reuses it.
  // Its rows are 16 apart, which is why stride stops being the frame's from here on.
  if (h.profile != 0 && h.loopFilter != 0) {
    first = VP6_PredictFilteredWhole(block, b->stride, ix, iy, h.qIndex, cpi->neighbourhood);
    stride = 16;
  } else {
    stride = b->stride;
    first = block + ix + iy * stride;
  }
  // The second sample lies one step in the vector's direction on each axis that has a fraction, so
  // it equals the first only when both fractions are zero and a plain copy is enough.
  const unsigned char* second = first + (fx ? (vx <= 0 ? -1 : 1) : 0) + (fy ? (vy <= 0 ? -stride : stride) : 0);
  if (second == first) {
    UnpackBlock(first, prediction, stride);
    return;
  }
  if (b->plane != 0) {
    FiltPredictedBlock(first, second, prediction, stride, fx, fy, 0, 0);
    return;
  }
  int bicubic = 0;
  if (h.profile != 0) {
    if (h.predictionFilterMode == 1) {
      bicubic = 1;
    } else if (h.predictionFilterMode == 2) {
      // The limit is in quarter samples and tested per axis against the unclamped vector: a
      // threshold of 3 gives 16, or four whole samples. Longer vectors use the bilinear filter,
      // and a threshold of 0 turns this test off.
      const int limit = 1 << (h.mvLengthThreshold + 1);
      const int ax = vx < 0 ? -vx : vx, ay = vy < 0 ? -vy : vy;
      if (h.mvLengthThreshold != 0 && (ax > limit || ay > limit)) {
        bicubic = 0;
      } else if (h.varianceThreshold == 0) {
        bicubic = 1;
      } else {
        bicubic = VP6_ER.Var16Point(first, stride) >= h.varianceThreshold;
      }
    }
  }
  // Luma fractions are doubled from quarters to the eighths that chroma already uses, so 3 becomes
  // 6.
  FiltPredictedBlock(first, second, prediction, stride, 2 * fx, 2 * fy, bicubic, h.filterSelection);
}

bool VP6_PredictBlockResidual(CP_INSTANCE* cpi, const VP6BlockDesc* b, int16_t* residual, int16_t* kept) {
  const BrixYV12Buffer* src = cpi->source;
  const int32_t srcStride = VP6_PlaneStride(src, b->plane);
  // The offset was built with the bordered frame's stride, so it is split into row and column
  // before the source's own stride is applied.
  const int32_t blockRow = b->offset / b->stride, blockCol = b->offset % b->stride;
  const unsigned char* s = VP6_PlaneStart(src, b->plane) + blockRow * srcStride + blockCol;
  int16_t own[64];
  int16_t* prediction = kept ? kept : own;
  switch (b->mode) {
    case MODE_PREV_ZERO:
    case MODE_GOLDEN_ZERO: {
      const unsigned char* r = VP6_PlaneStart(Reference(cpi, b->mode), b->plane) + b->offset;
      if (cpi->fullResidual) {
        VP6_ER.Sub8(s, r, residual, srcStride, b->stride);
      } else {
        // Without full residual only element 0 is written; the other 63 keep whatever the caller
        // had there.
        residual[0] = static_cast<int16_t>(s[0] - r[0]);
      }
      return false;
    }
    case MODE_INTRA:
      if (cpi->fullResidual) {
        VP6_ER.Sub8_128(s, residual, srcStride);
      } else {
        residual[0] = static_cast<int16_t>(s[0] - 128);
      }
      return false;
    default:
      VP6_PredictFilteredBlock_c(cpi, prediction, b);
      if (cpi->fullResidual) {
        VP6_ER.SubtractBlock(s, prediction, residual, srcStride);
      } else {
        residual[0] = static_cast<int16_t>(s[0] - prediction[0]);
      }
      // True tells the caller that kept now holds the prediction and can be handed to
      // VP6_eReconstructBlock. The zero-vector and intra modes answer false and leave kept
      // untouched.
      return kept != nullptr;
  }
}

namespace {

inline unsigned char Clamp(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void VP6_eReconstructBlock(CP_INSTANCE* cpi, const VP6BlockDesc* b, const int16_t* residual,
                           const int16_t* prediction) {
  unsigned char* dst = VP6_PlaneStart(&cpi->fs.newFrame, b->plane) + b->offset;
  const int32_t stride = b->stride;
  if (b->mode == MODE_PREV_ZERO || b->mode == MODE_GOLDEN_ZERO) {
    const unsigned char* ref = VP6_PlaneStart(Reference(cpi, b->mode), b->plane) + b->offset;
    VP6_ER.ReconBlock(ref, stride, residual, dst, stride);
  } else if (b->mode == MODE_INTRA) {
    static constexpr unsigned char kMidGrey[8] = {128, 128, 128, 128, 128, 128, 128, 128};
    // A stride of 0 makes the routine read the same eight grey samples for every row, matching the
    // 128 subtracted from intra blocks.
    VP6_ER.ReconBlock(kMidGrey, 0, residual, dst, stride);
  } else {
    int16_t own[64];
    // Predicting again gives the same values only while the reference frame, the header's filter
    // fields and the block's vector are unchanged since the residual was taken.
    if (!prediction) {
      VP6_PredictFilteredBlock_c(cpi, own, b);
      prediction = own;
    }
    VP6_ER.ReconPredictedBlock(prediction, residual, dst, stride);
  }
}

void VP6_ReconstructBlock(CP_INSTANCE* cpi, const VP6BlockDesc* b) {
  unsigned char* dst = VP6_PlaneStart(&cpi->fs.newFrame, b->plane) + b->offset;
  const int32_t stride = b->stride;
  if (b->mode == MODE_PREV_ZERO || b->mode == MODE_GOLDEN_ZERO) {
    const unsigned char* ref = VP6_PlaneStart(Reference(cpi, b->mode), b->plane) + b->offset;
    for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, ref + r * stride, 8);
  } else if (b->mode == MODE_INTRA) {
    for (int r = 0; r < 8; ++r) std::memset(dst + r * stride, 128, 8);
  } else {
    int16_t prediction[64];
    VP6_PredictFilteredBlock_c(cpi, prediction, b);
    // Predictions are 16-bit and must be limited before narrowing: 260 would otherwise wrap to 4
    // instead of becoming 255.
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) dst[r * stride + c] = Clamp(prediction[r * 8 + c]);
  }
}
