// Motion search: integer-pel pattern and exhaustive searches, fractional refinement, final errors.
#include "vp6/encoder/motion_search.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "vp6/encoder/encoder_routines.h"
#include "vp6/encoder/error_kernels.h"
#include "vp6/common/processor.h"

namespace {

// Fractional sites: index 0 stays, 1..8 the eight neighbours in table order.
constexpr int kFractionalSites[9][2] = {{0, 0},  {0, -1}, {-1, 0}, {1, 0}, {0, 1},
                                        {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
// Site distances halve from 32 pixels to 1, so a search entered at step s moves at most (64 >> s)
// - 1 pixels along an axis: 63 from step 0, 15 from step 2, 7 from step 3.
constexpr int kSteps = 6;

// Size 16 takes the macroblock kernel and any other size the block kernel. A limit of UINT32_MAX
// asks for the full sum.
uint32_t Sad(int blockSize, const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
             uint32_t limit) {
  return blockSize == 16 ? VP6_ER.GetSAD16(src, srcStride, ref, refStride, 0, limit)
                         : VP6_ER.GetSAD(src, srcStride, ref, refStride, 0, limit);
}

// Vector costs and position scores with the instance's tables read once: a search calls the
// kernels through pointers, after which the tables would otherwise be read again.
struct Scorer {
  // These point at the tables' centre entries, so negative differences index below them; the clamp
  // to 255 either way keeps both lookups in range.
  const uint32_t* costX;
  const uint32_t* costY;
  int px, py;
  explicit Scorer(const CP_INSTANCE* cpi, int px, int py)
      : costX(cpi->mvCostXCentre), costY(cpi->mvCostYCentre), px(px), py(py) {}
  // Takes a vector in quarter-pels and charges for its distance from the predictor, not for its
  // own length. With a SAD of 1000 and a summed cost of 400, t is 1000 + 100 = 1100, and the score
  // is 1100 + 400 * 1100 / 16384 = 1126.
  uint32_t operator()(uint32_t sad, int x, int y) const {
    const int dx = std::clamp(x - px, -255, 255), dy = std::clamp(y - py, -255, 255);
    return VP6_PositionScore(sad, costX[dx] + costY[dy]);
  }
};

// Starts at the predictor cut to whole pixels and, at each step, moves to the best-scoring site
// around the current centre, then halves the distance. Vectors and limits are in quarter-pels,
// while the pattern, bx and by are in pixels, hence the factors of 4. stepIndex is both input and
// output: it tells the caller where a restart should begin.
template <int Sites>
uint32_t PatternSearch(const VP6SearchSite (*pattern)[Sites], VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize,
                       const unsigned char* src, int32_t srcStride, const unsigned char* ref, int32_t refStride,
                       VP6MotionVector* mv, const unsigned char** bestPosition, int* stepIndex, int px, int py) {
  const int minX = md->minX, maxX = md->maxX, minY = md->minY, maxY = md->maxY;
  auto inside = [&](int x, int y) { return x >= minX && x <= maxX && y >= minY && y <= maxY; };
  // With the predictor outside the limits there is no starting point. stepIndex stays as it was,
  // so the caller has to advance it itself or it would loop for ever.
  if (!inside(px, py)) {
    *mv = {0, 0};
    return kNeverError;
  }
  const Scorer score(cpi, px, py);
  const auto sadFour = blockSize == 16 ? VP6_ER.GetSAD16Four : VP6_ER.GetSADFour;
  const int sx = px / 4, sy = py / 4;
  const unsigned char* start = ref + sx + sy * refStride;
  // The start is held at its bare SAD, without a vector cost, and a site has to beat that with its
  // own cost included.
  uint32_t best = Sad(blockSize, src, srcStride, start, refStride, UINT32_MAX);
  const unsigned char* bestPos = start;
  int bx = sx, by = sy;
  for (int step = *stepIndex; step < kSteps; ++step) {
    // The centre is fixed for the whole step: bx and by may change while the sites are being
    // scored, but the positions were all laid out around cx and cy.
    const int cx = bx, cy = by;
    // The sites inside the limits, their SADs four at a time. A batch's limit is the best score
    // before it: the score only falls within the batch, and a SAD cut short above the limit
    // scores above the best either way, so the choices are those of one site at a time.
    int xs[Sites], ys[Sites], n = 0;
    const unsigned char* ps[Sites + 3];
    // Usually the whole pattern lies inside the limits: one test of its corners then serves all.
    // A step's sites all lie within its first site's distance (a square or a diamond of one size).
    const int reach = std::max(std::abs(pattern[step][0].x), std::abs(pattern[step][0].y));
    // For the diamond this square test is stricter than needed. When it fails, the sites are
    // simply tested one by one below.
    const bool whole = inside((cx - reach) * 4, (cy - reach) * 4) && inside((cx + reach) * 4, (cy + reach) * 4);
    for (int i = 0; i < Sites; ++i) {
      const int x = cx + pattern[step][i].x, y = cy + pattern[step][i].y;
      if (!whole && !inside(x * 4, y * 4)) continue;
      xs[n] = x, ys[n] = y;
      ps[n++] = ref + x + y * refStride;
    }
    // When no site is inside, n is 0 and this loop does not run, so the unset ps[0] is not read.
    for (int i = n; i % 4; ++i) ps[i] = ps[0];  // fill the last batch; its extra SADs are not used
    for (int i = 0; i < n; i += 4) {
      uint32_t sads[4];
      sadFour(src, srcStride, ps + i, refStride, best, sads);
      const int end = n < i + 4 ? n : i + 4;
      for (int k = i; k < end; ++k) {
        const uint32_t s = score(sads[k - i], xs[k] * 4, ys[k] * 4);
        // Strictly less, so on a tie the centre or the earlier site in the table stays; reordering
        // a pattern can therefore change the chosen vector.
        if (s < best) {
          best = s;
          bx = xs[k], by = ys[k];
          bestPos = ps[k];
        }
      }
    }
    // Counts the steps that left the search at its start. Entered at 3, with step 3 staying and
    // step 4 moving, the index ends at 4; the caller adds one and restarts from the predictor at
    // step 5, since the coarser steps there are already known.
    if (bx == sx && by == sy) ++*stepIndex;
  }
  *mv = {static_cast<int16_t>(bx * 4), static_cast<int16_t>(by * 4)};
  if (bestPosition) *bestPosition = bestPos;
  return best;
}

// Picks the first step from the predictor's size in quarter-pels: 48 is 12 pixels and 16 is 4
// pixels. Large motion in wide pictures begins 32 pixels out, moderate motion 8 pixels out, and
// small motion 4 pixels out.
int FirstStepIndex(const CP_INSTANCE* cpi, VP6MotionVector p) {
  const int ax = std::abs(p.x), ay = std::abs(p.y);
  if (cpi->fs.width >= 480 && (ax >= 48 || ay >= 48)) return 0;
  if (ax >= 16 || ay >= 16) return 2;
  return 3;
}

struct Target {
  const unsigned char* src;
  int32_t srcStride;
  const unsigned char* ref;
  int32_t refStride;
};

// Resolves the source and reference addresses for one search. The macroblock searches pass block
// -1, the block searches their block number. The reference stride must come from the same frame
// that the mode selects.
Target TargetOf(const CP_INSTANCE* cpi, const VP6ModeDecision* md, int mode, int block) {
  const BrixYV12Buffer& frame = VP6_Mode2Frame[mode] == 2 ? cpi->fs.goldenFrame : cpi->fs.lastFrame;
  return {VP6_MdSource(cpi, md, block), cpi->source->lumaStride, VP6_MdReference(cpi, md, mode, block),
          frame.lumaStride};
}

// Pattern search with restarts, then refinement: the score and vector before the final error.
uint32_t PatternThenRefine(CP_INSTANCE* cpi, VP6ModeDecision* md, int blockSize, const Target& t, VP6MotionVector pred,
                           VP6MotionVector* mv) {
  int index = FirstStepIndex(cpi, pred);
  uint32_t best = kNeverError;
  VP6MotionVector bestMv{0, 0};
  // Each pass starts again from the predictor, at a finer step than the one where the previous
  // pass first moved. The increment below guarantees progress, even when the search returns
  // kNeverError without touching the index.
  while (index < kSteps) {
    VP6MotionVector v;
    const unsigned char* pos = nullptr;
    const uint32_t s =
        md->integerSearch(md, cpi, blockSize, t.src, t.srcStride, t.ref, t.refStride, &v, &pos, &index, pred.x, pred.y);
    ++index;
    if (s < best) {
      best = s;
      bestMv = v;
    }
  }
  if (best >= kNeverError) return kNeverError;
  // Scores are unsigned, so 0 cannot be improved and refinement is skipped. Half-pel must precede
  // quarter-pel: the second step searches around the vector the first one leaves, and both update
  // bestMv and best together.
  if (best != 0) {
    md->halfPelStep(md, cpi, blockSize, t.src, t.srcStride, t.ref, t.refStride, &bestMv, &best, 1, pred.x, pred.y);
    if (best != 0)
      md->quarterPelStep(md, cpi, blockSize, t.src, t.srcStride, t.ref, t.refStride, &bestMv, &best, 0, pred.x, pred.y);
  }
  *mv = bestMv;
  return best;
}

// One pass over the window replaces the restarts; refinement and failure behave as in
// PatternThenRefine, with *mv written only on success.
uint32_t ExhaustThenRefine(CP_INSTANCE* cpi, VP6ModeDecision* md, int blockSize, const Target& t, VP6MotionVector pred,
                           VP6MotionVector* mv) {
  VP6MotionVector v;
  uint32_t best = FindMvViaExhaustSearch(md, cpi, blockSize, t.src, t.srcStride, t.ref, t.refStride, &v, nullptr,
                                         pred.x, pred.y);
  if (best >= kNeverError) return kNeverError;
  if (best != 0) {
    md->halfPelStep(md, cpi, blockSize, t.src, t.srcStride, t.ref, t.refStride, &v, &best, 1, pred.x, pred.y);
    if (best != 0)
      md->quarterPelStep(md, cpi, blockSize, t.src, t.srcStride, t.ref, t.refStride, &v, &best, 0, pred.x, pred.y);
  }
  *mv = v;
  return best;
}

// Block searches use the previous frame, so only nearPrev matters here.
VP6MotionVector BlockPredictor(const VP6ModeDecision* md) {
  return md->nearPrev.nearestIndex < 2 ? md->nearPrev.nearest : VP6MotionVector{0, 0};
}

}  // namespace

// Rebuilds both patterns and sets the three search pointers back to their defaults, so a different
// search or a skipped refinement has to be assigned after this call.
void InitMotionCompensation(VP6ModeDecision* md, int32_t stride) {
  int b = 32;
  for (int step = 0; step < kSteps; ++step, b /= 2) {
    // The first site must lie at the full distance b, because PatternSearch takes the step's reach
    // from entry 0.
    const int sites[8][2] = {{-b, -b}, {0, -b}, {b, -b}, {-b, 0}, {b, 0}, {-b, b}, {0, b}, {b, b}};
    for (int i = 0; i < 8; ++i)
      md->threeStep[step][i] = {sites[i][0], sites[i][1], sites[i][1] * stride + sites[i][0]};
  }
  InitDSMotionCompensation(md, stride);
  md->patternStride = stride;
  md->integerSearch = FindMvVia3StepSearch;
  md->halfPelStep = FindBestFractionalPixelStep;
  md->quarterPelStep = FindBestFractionalPixelStep;
}

// Leaves patternStride and the search pointers alone. Entry 0, straight up, carries the full
// distance b that PatternSearch reads as the reach.
void InitDSMotionCompensation(VP6ModeDecision* md, int32_t stride) {
  int b = 32;
  for (int step = 0; step < kSteps; ++step, b /= 2) {
    const int sites[4][2] = {{0, -b}, {-b, 0}, {b, 0}, {0, b}};
    for (int i = 0; i < 4; ++i) md->diamond[step][i] = {sites[i][0], sites[i][1], sites[i][1] * stride + sites[i][0]};
  }
}

VP6MotionVector GetMBOffset(const VP6ModeDecision* md, int mode) {
  const VP6NearVectors& n = VP6_Mode2Frame[mode] == 2 ? md->nearGolden : md->nearPrev;
  return n.nearestIndex < 2 ? n.nearest : VP6MotionVector{0, 0};
}

uint32_t FindMvVia3StepSearch(VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize, const unsigned char* src,
                              int32_t srcStride, const unsigned char* ref, int32_t refStride, VP6MotionVector* mv,
                              const unsigned char** bestPosition, int* stepIndex, int px, int py) {
  return PatternSearch<8>(md->threeStep, md, cpi, blockSize, src, srcStride, ref, refStride, mv, bestPosition,
                          stepIndex, px, py);
}

// Tries four sites per step, one SAD batch, against eight for the three-step search. The signature
// is the same, so it fits the md->integerSearch slot.
uint32_t FindMvViaDiamondSearch(VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize, const unsigned char* src,
                                int32_t srcStride, const unsigned char* ref, int32_t refStride, VP6MotionVector* mv,
                                const unsigned char** bestPosition, int* stepIndex, int px, int py) {
  return PatternSearch<4>(md->diamond, md, cpi, blockSize, src, srcStride, ref, refStride, mv, bestPosition,
                          stepIndex, px, py);
}

// Scores the whole-pixel positions of a window around the predictor in raster order. An empty
// window yields kNeverError, a zero vector and a null position. Unlike the pattern searches it
// does not reject a predictor outside the limits; it only clips the window.
uint32_t FindMvViaExhaustSearch(VP6ModeDecision* md, CP_INSTANCE* cpi, int blockSize, const unsigned char* src,
                                int32_t srcStride, const unsigned char* ref, int32_t refStride, VP6MotionVector* mv,
                                const unsigned char** bestPosition, int px, int py) {
  int r = 15;
  if (cpi->fs.width >= 480) {
    const int a = std::max(std::abs(px), std::abs(py));
    // The radius is in pixels but the thresholds are in quarter-pels: beyond 8 pixels of predicted
    // motion it is 62, beyond 4 it is 31.
    r = a > 32 ? 62 : a > 16 ? 31 : 15;
  }
  // Drops the fraction toward zero: 7 becomes 4 and -7 becomes -4.
  const int cx = px / 4 * 4, cy = py / 4 * 4;
  // x1 and y1 are exclusive in the loops below. An unclipped radius of 15 runs from cx - 60 to cx
  // + 56, which is 30 columns.
  const int x0 = std::max(md->minX, cx - 4 * r), x1 = std::min(md->maxX, cx + 4 * r);
  const int y0 = std::max(md->minY, cy - 4 * r), y1 = std::min(md->maxY, cy + 4 * r);
  uint32_t best = kNeverError;
  VP6MotionVector bestMv{0, 0};
  const unsigned char* bestPos = nullptr;
  // Every position pays its vector cost, the centre included. Ties keep the position met first, so
  // the batched and single paths must visit columns in the same order.
  auto consider = [&](int x, int y, const unsigned char* p, uint32_t sad) {
    const uint32_t score = VP6_PositionScore(sad, VP6_VectorCost(cpi, x - px, y - py));
    if (score < best) {
      best = score;
      bestMv = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
      bestPos = p;
    }
  };
  // Whole-pixel positions are a pixel apart when the columns are multiples of 4 (x / 4 rounds
  // toward zero); the SADs of eight of them then come from one call, in the same order.
  const auto multi = blockSize == 16 ? VP6_ER.GetSAD16Multi : VP6_ER.GetSADMulti;
  constexpr int kSpan = 4 * kMultiSadPositions;
  for (int y = y0; y < y1; y += 4) {
    const unsigned char* row = ref + (y / 4) * refStride;
    int x = x0;
    // From x0 = -6 the columns -6, -2, 2, 6 divide to -1, 0, 0, 1, which repeats a pixel, so a
    // batch of consecutive pixels would not match them.
    if (x0 % 4 == 0)
      for (; x + kSpan - 4 < x1; x += kSpan) {
        uint32_t sads[kMultiSadPositions];
        multi(src, srcStride, row + x / 4, refStride, sads);
        for (int k = 0; k < kMultiSadPositions; ++k) consider(x + 4 * k, y, row + x / 4 + k, sads[k]);
      }
    for (; x < x1; x += 4) {
      const unsigned char* p = row + x / 4;
      consider(x, y, p, Sad(blockSize, src, srcStride, p, refStride, UINT32_MAX));
    }
  }
  *mv = bestMv;
  if (bestPosition) *bestPosition = bestPos;
  return best;
}

// Tries the eight neighbours of *mv at a distance of 1 << shift quarter-pels: 2 for the half-pel
// step, 1 for the quarter-pel step. *bestScore must hold the score of the incoming vector, since
// that vector is not measured again.
void FindBestFractionalPixelStep(VP6ModeDecision*, CP_INSTANCE* cpi, int blockSize, const unsigned char* src,
                                 int32_t srcStride, const unsigned char* ref, int32_t refStride, VP6MotionVector* mv,
                                 uint32_t* bestScore, int shift, int px, int py) {
  const Scorer score(cpi, px, py);
  const auto whole = blockSize == 16 ? VP6_ER.GetSAD16 : VP6_ER.GetSAD;
  const auto filtered16 = VP6_ER.FiltBlockBilGetSad16;
  const auto filtered8 = VP6_ER.FiltBlockBilGetSad;
  const VP6MotionVector centre = *mv;
  uint32_t best = *bestScore;
  int bestSite = 0;
  // Around a whole pixel, the eight half-pixel sites of a macroblock share their filtering: their
  // SADs come from one call (sites out of range are measured too, but not scored).
  uint32_t halfPel[8];
  // The low two bits are the quarter-pel fraction, so both must be zero for a whole-pixel centre.
  // Otherwise halfPel stays unset and is not read.
  const bool shared = shift == 1 && blockSize == 16 && !(centre.x & 3) && !(centre.y & 3);
  if (shared) VP6_ER.GetHalfPelSads16(src, srcStride, ref + centre.x / 4 + (centre.y / 4) * refStride, refStride, halfPel);
  for (int site = 1; site <= 8; ++site) {
    const VP6MotionVector c{static_cast<int16_t>(centre.x + (kFractionalSites[site][0] << shift)),
                            static_cast<int16_t>(centre.y + (kFractionalSites[site][1] << shift))};
    const int16_t dx = static_cast<int16_t>(c.x - px), dy = static_cast<int16_t>(c.y - py);
    // Sites too far from the predictor are dropped here rather than given the clamped cost that
    // Scorer would charge.
    if (dx > 255 || dx < -255 || dy > 255 || dy < -255) continue;
    // The parts' reference points are the block's, moved with the part; a site can land on a
    // whole pixel, where the bilinear filter at fraction 0 is the pixel itself.
    uint32_t sad;
    if (shared) {
      // Relies on the kernel returning its SADs in the order of kFractionalSites entries 1 to 8; a
      // change to that table's order must be matched there.
      sad = halfPel[site - 1];
    } else {
      const unsigned char* first;
      const unsigned char* second;
      GetReconReferencePoints(ref, refStride, c, &first, &second);
      const int fx = (c.x & 3) * 2, fy = (c.y & 3) * 2;
      sad = first == second ? whole(src, srcStride, first, refStride, 0, UINT32_MAX)
            : blockSize == 16 ? filtered16(src, srcStride, first, second, refStride, fx, fy)
                              : filtered8(src, srcStride, first, second, refStride, fx, fy, UINT32_MAX);
    }
    const uint32_t s = score(sad, c.x, c.y);
    if (s < best) {
      best = s;
      bestSite = site;
    }
  }
  *bestScore = best;
  // Site 0 has a zero offset, so when nothing improved the vector comes back unchanged.
  mv->x = static_cast<int16_t>(centre.x + (kFractionalSites[bestSite][0] << shift));
  mv->y = static_cast<int16_t>(centre.y + (kFractionalSites[bestSite][1] << shift));
}

// Has the signature of the refinement step, so it can fill either slot; vector and score pass
// through untouched.
void SkipFractionalPixelStep(VP6ModeDecision*, CP_INSTANCE*, int, const unsigned char*, int32_t, const unsigned char*,
                             int32_t, VP6MotionVector*, uint32_t*, int, int, int) {}

// The search score only chooses the vector; the returned value is the error measured afterwards by
// GetMBInterError. When the search finds nothing, *mv, blockErrors and *sse are not written.
uint32_t GetMBMVInterError(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, VP6MotionVector* mv,
                           uint32_t blockErrors[4], uint32_t* sse) {
  const VP6MotionVector pred = GetMBOffset(md, mode);
  VP6MotionVector v;
  if (PatternThenRefine(cpi, md, 16, TargetOf(cpi, md, mode, -1), pred, &v) >= kNeverError) return kNeverError;
  *mv = v;
  ClearSysState();
  return GetMBInterError(cpi, md, mode, v, blockErrors, sse);
}

uint32_t GetMBMVExhaustiveSearch(CP_INSTANCE* cpi, VP6ModeDecision* md, int mode, VP6MotionVector* mv,
                                 uint32_t blockErrors[4], uint32_t* sse) {
  const VP6MotionVector pred = GetMBOffset(md, mode);
  VP6MotionVector v;
  if (ExhaustThenRefine(cpi, md, 16, TargetOf(cpi, md, mode, -1), pred, &v) >= kNeverError) return kNeverError;
  *mv = v;
  ClearSysState();
  return GetMBInterError(cpi, md, mode, v, blockErrors, sse);
}

// Same pattern as the macroblock search at block size 8, with the squared error discarded.
uint32_t GetBMVSearch(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MotionVector* mv, int block) {
  VP6MotionVector v;
  if (PatternThenRefine(cpi, md, 8, TargetOf(cpi, md, MODE_PREV_NEW, block), BlockPredictor(md), &v) >= kNeverError)
    return kNeverError;
  *mv = v;
  uint32_t sse = 0;
  return GetInterError2(cpi, md, MODE_PREV_NEW, block, v, &sse);
}

uint32_t GetBMVExhaustiveSearch(CP_INSTANCE* cpi, VP6ModeDecision* md, VP6MotionVector* mv, int block) {
  VP6MotionVector v;
  if (ExhaustThenRefine(cpi, md, 8, TargetOf(cpi, md, MODE_PREV_NEW, block), BlockPredictor(md), &v) >= kNeverError)
    return kNeverError;
  *mv = v;
  uint32_t sse = 0;
  return GetInterError2(cpi, md, MODE_PREV_NEW, block, v, &sse);
}
