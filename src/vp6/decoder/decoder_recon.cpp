// Decoder reconstruction of intra, zero-vector and motion-compensated macroblocks.
#include "vp6/decoder/decoder_recon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vp6/common/bitstream_tables.h"
#include "vp6/decoder/decoder.h"
#include "vp6/encoder/error_kernels.h"
#include "vp6/common/loop_filter.h"
#include "vp6/common/mode_coding.h"
#include "vp6/common/subpixel_filters.h"

namespace {

// Rebuilds one macroblock at a time into newFrame from the residuals the decode loop has just
// placed in pbi->residual. The loop picks a routine from reconFunc by coding mode: intra adds a
// constant, zero-vector modes add the co-located reference block, and the others build a
// motion-compensated prediction first. References are the last or golden frame, whose borders must
// already be extended because vectors may reach into them. The window and prediction buffers in
// the instance are scratch space, overwritten block by block.
inline unsigned char Clamp255(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Where block b (0..3 luma, 4 U, 5 V) of macroblock (row, column) sits in every frame of the
// instance (they share one layout), with its plane's size and border.
struct BlockPlace {
  // Counted from the plane's first visible pixel, so one value addresses the block in the last,
  // golden and new frames alike.
  int32_t offset;
  int32_t pitch;
  int32_t x, y;           // plane coordinates of the block's first pixel
  int32_t width, height;  // plane size
  int32_t border;
  int plane;
};

// Luma blocks are numbered left to right, then down: block 3 of macroblock (1, 2) starts at x = 32
// + 8 = 40, y = 16 + 8 = 24. Both chroma blocks of that macroblock start at (16, 8) in their own
// planes.
BlockPlace Place(const PB_INSTANCE* pbi, int row, int column, int b) {
  const VP6FrameState& fs = pbi->fs;
  BlockPlace p{};
  if (b < 4) {
    p.plane = 0;
    p.pitch = fs.lastFrame.lumaStride;
    p.x = 16 * column + 8 * (b & 1);
    p.y = 16 * row + 8 * (b >> 1);
    p.width = fs.width;
    p.height = fs.height;
    p.border = fs.lastFrame.border;
  } else {
    p.plane = b - 3;
    p.pitch = fs.lastFrame.chromaStride;
    p.x = 8 * column;
    p.y = 8 * row;
    p.width = fs.width / 2;
    p.height = fs.height / 2;
    p.border = fs.lastFrame.border / 2;
  }
  p.offset = p.y * p.pitch + p.x;
  return p;
}

unsigned char* PlaneStart(const BrixYV12Buffer& f, int plane) {
  return plane == 0 ? f.lumaStart : (plane == 1 ? f.uStart : f.vStart);
}

// Whole-pixel displacement toward zero and the fraction, per component.
inline int Whole(int v, int shift) { return v < 0 ? -((-v) >> shift) : v >> shift; }

}  // namespace

void ReconBlock_Ref8(const unsigned char* prediction, int32_t prediction_pitch, const int16_t* residual,
                     unsigned char* destination, int32_t destination_pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      destination[r * destination_pitch + c] = Clamp255(prediction[r * prediction_pitch + c] + residual[8 * r + c]);
}

void ReconBlock_Ref16(const int16_t* prediction, const int16_t* residual, unsigned char* destination,
                      int32_t destination_pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) destination[r * destination_pitch + c] = Clamp255(prediction[8 * r + c] + residual[8 * r + c]);
}

void ReconBlock_Intra(const int16_t* residual, unsigned char* destination, int32_t destination_pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) destination[r * destination_pitch + c] = Clamp255(residual[8 * r + c] + 128);
}

void Copy12x12_C_32bit(const unsigned char* source, unsigned char* destination, int32_t source_pitch,
                       int32_t destination_pitch) {
  for (int r = 0; r < 12; ++r) std::memcpy(destination + r * destination_pitch, source + r * source_pitch, 12);
}

// The 12x12 copy holds the 8x8 block with two pixels on each side. Smoothing happens in this copy,
// so the reference frame itself stays unchanged for later blocks.
unsigned char* VP6_PredictFiltered_old(const unsigned char* block, int32_t pitch, int ix, int iy, int q_index,
                                       unsigned char* window) {
  Copy12x12_C_32bit(block + (iy - 2) * pitch + ix - 2, window, pitch, 16);
  // Distance from the block's first pixel to the next multiple of 8 in the reference. With ix = 3
  // it is 5, since 3 + 5 = 8, so the grid line falls on window column 7. At 0 the line coincides
  // with the block's own edge and that direction is not filtered.
  const int ex = (-ix) & 7, ey = (-iy) & 7;
  if (ex) VP6_FilteringHoriz_12(q_index, window + 2 + ex, 16);
  if (ey) VP6_FilteringVert_12(q_index, window + (2 + ey) * 16, 16);
  return window + 2 * 16 + 2;
}

void ReconIntra_MB(PB_INSTANCE* pbi, int row, int column) {
  for (int b = 0; b < 6; ++b) {
    const BlockPlace p = Place(pbi, row, column, b);
    ReconBlock_Intra(pbi->residual[b], PlaneStart(pbi->fs.newFrame, p.plane) + p.offset, p.pitch);
  }
}

// Ignores the macroblock's vector: the prediction is the block at the same place in the reference
// frame.
void ReconInter_MB(PB_INSTANCE* pbi, int row, int column) {
  const VP6MacroblockInfo* mb = VP6_MbAt(&pbi->fs, row, column);
  const BrixYV12Buffer& ref = VP6_Mode2Frame[mb->mode] == 2 ? pbi->fs.goldenFrame : pbi->fs.lastFrame;
  for (int b = 0; b < 6; ++b) {
    const BlockPlace p = Place(pbi, row, column, b);
    ReconBlock_Ref8(PlaneStart(ref, p.plane) + p.offset, p.pitch, pbi->residual[b],
                    PlaneStart(pbi->fs.newFrame, p.plane) + p.offset, p.pitch);
  }
}

// For each block this splits the vector into whole pixels and a fraction, limits it, optionally
// smooths the reference in the window, then interpolates and adds the residual.
void VP6_PredictFiltered_MB(PB_INSTANCE* pbi, int row, int column) {
  VP6FrameState& fs = pbi->fs;
  const VP6FrameHeader& h = fs.header;
  VP6MacroblockInfo* mb = VP6_MbAt(&fs, row, column);
  const BrixYV12Buffer& ref = VP6_Mode2Frame[mb->mode] == 2 ? fs.goldenFrame : fs.lastFrame;
  const bool filtered_window = h.profile != 0 && h.loopFilter != 0;
  for (int b = 0; b < 6; ++b) {
    const BlockPlace p = Place(pbi, row, column, b);
    VP6MotionVector v = mb->mv;
    if (mb->mode == MODE_PREV_SPLIT) v = b < 4 ? mb->blockMv[b] : VP6_SplitChromaVector(mb->blockMv);
    // The same vector counts quarter pixels in luma and eighths in the half-size chroma planes. A
    // value of 13 is 3 and 1/4 luma pixels, or 1 and 5/8 chroma pixels.
    const int shift = b < 4 ? 2 : 3, mask = b < 4 ? 3 : 7;
    int ix = Whole(v.x, shift), iy = Whole(v.y, shift);
    // Whole parts round toward zero, but masking counts the fraction up from the lower sample.
    // Luma -5 gives whole -1 and fraction 3, because -5/4 = -2 + 3/4.
    int fx = v.x & mask, fy = v.y & mask;
    // A crafted vector may point past the border: keep every read (two pixels before the block,
    // nine after, as the filters need) inside the plane's allocation.
    const int lo_x = -p.border + 2 - p.x, hi_x = p.width + p.border - 10 - p.x;
    // With width 64, border 32 and p.x = 0 the range is -30 to 86, so reads span columns -32 to
    // 95, exactly the bordered row.
    const int lo_y = -p.border + 2 - p.y, hi_y = p.height + p.border - 10 - p.y;
    // A limited component loses its fraction, so no neighbour beyond the limit is addressed in
    // that direction.
    if (ix < lo_x || ix > hi_x) { ix = std::clamp(ix, lo_x, hi_x); fx = 0; }
    if (iy < lo_y || iy > hi_y) { iy = std::clamp(iy, lo_y, hi_y); fy = 0; }

    const unsigned char* at = PlaneStart(ref, p.plane) + p.offset;
    const unsigned char* first;
    int32_t pitch;
    if (filtered_window) {
      first = VP6_PredictFiltered_old(at, p.pitch, ix, iy, h.qIndex, pbi->window);
      pitch = 16;
    } else {
      first = at + iy * p.pitch + ix;
      pitch = p.pitch;
    }
    unsigned char* dst = PlaneStart(fs.newFrame, p.plane) + p.offset;
    if (fx == 0 && fy == 0) {
      ReconBlock_Ref8(first, pitch, pbi->residual[b], dst, p.pitch);
      continue;
    }
    // The second sample lies one step further along the vector's sign, diagonally when both
    // fractions are set. For luma -5 it is at -2 while first is at -1. The step uses the pitch of
    // whichever buffer first points into.
    const unsigned char* second = first + (fx ? (v.x <= 0 ? -1 : 1) : 0) + (fy ? (v.y <= 0 ? -pitch : pitch) : 0);
    int bicubic = 0;
    int fx8 = fx, fy8 = fy;
    if (b < 4) {
      // The filter call takes eighths for every plane, so quarter-pixel luma fractions are
      // doubled.
      fx8 = 2 * fx;
      fy8 = 2 * fy;
      if (h.profile != 0) {
        if (h.predictionFilterMode == 1) {
          bicubic = 1;
        } else if (h.predictionFilterMode == 2) {
          // The limit is in quarter pixels: a threshold of 3 gives 16, or 4 pixels, and a longer
          // component in either direction turns bicubic off. A threshold of 0 skips this test.
          const int limit = 1 << (h.mvLengthThreshold + 1);
          if (h.mvLengthThreshold > 0 && (std::abs(v.x) > limit || std::abs(v.y) > limit))
            bicubic = 0;
          else if (h.varianceThreshold != 0)
            bicubic = Var16Point(first, pitch) >= h.varianceThreshold;
          else
            bicubic = 1;
        }
      }
    }
    FiltPredictedBlock(first, second, pbi->prediction, pitch, fx8, fy8, bicubic, h.profile != 0 ? h.filterSelection : 14);
    ReconBlock_Ref16(pbi->prediction, pbi->residual[b], dst, p.pitch);
  }
}

// The index is the coding mode, so the order here must agree with the choice made by name in
// VP6_SetupReconstruction.
ReconMbFunc reconFunc[10] = {ReconInter_MB,          ReconIntra_MB,          VP6_PredictFiltered_MB,
                             VP6_PredictFiltered_MB, VP6_PredictFiltered_MB, ReconInter_MB,
                             VP6_PredictFiltered_MB, VP6_PredictFiltered_MB, VP6_PredictFiltered_MB,
                             VP6_PredictFiltered_MB};

// The table is shared by all instances and written without a lock, so this must not run while
// another thread decodes.
void VP6_SetupReconstruction([[maybe_unused]] BrixRoutineLevel level) {
  // Only the portable members are written; every level binds them.
  for (int m = 0; m < 10; ++m)
    reconFunc[m] = m == MODE_INTRA ? ReconIntra_MB
                   : (m == MODE_PREV_ZERO || m == MODE_GOLDEN_ZERO) ? ReconInter_MB
                                                                     : VP6_PredictFiltered_MB;
}
