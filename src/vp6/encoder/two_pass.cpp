// First-pass statistics records and files, and the second pass's sections and bit allocation.
#include "vp6/encoder/two_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "vp6/encoder/first_pass_files.h"
#include "vp6/encoder/frame_encoder.h"
#include "vp6/common/mode_coding.h"

namespace {

// Golden-frame boost by average quantiser index, and its correction by golden usage.
constexpr int32_t kGfuDataRateBoost[64] = {
    1150, 1150, 1150, 1150, 1200, 1200, 1200, 1200, 1250, 1250, 1250, 1250, 1350, 1350, 1350, 1350,
    1250, 1250, 1250, 1250, 1100, 1100, 1050, 1050, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
    950,  950,  950,  950,  950,  950,  950,  950,  900,  900,  900,  900,  900,  900,  850,  850,
    800,  800,  750,  600,  500,  400,  350,  300,  250,  200,  150,  125,  100,  75,   50,   0};

// The result is used in sixteenths by GoldenLookAhead, so the factor runs from 12/16 up to 62/16
// and then jumps to 80/16 at 63.
int32_t GfUsageCorrection(int32_t g) { return g >= 63 ? 80 : std::max(12, g); }

constexpr const char* kAveragesExtension = ".sst";

void WriteHeader(FILE* f) {
  std::fprintf(f, "%8s %8s %8s %8s %12s %12s %12s %12s %12s %12s %12s %12s %12s %12s \n", "", "#", "key", "golden",
               "bits/mb", "sq bits/mb", "Inter", "Intra", "Motion", "VarX", "VarY", "%Motion", "%NewMotion", "%Golden");
}

// Consumes the one header line so that the InputStats call that follows starts at a record. An
// empty file is not reported here; that next read fails instead.
void SkipHeader(FILE* f) {
  char line[1024];
  if (!std::fgets(line, sizeof(line), f)) return;
}

}  // namespace

void ZeroStats(FirstPassStats* record) { std::memset(record, 0, sizeof(*record)); }

// Adds one record to the totals. The count grows by one whatever the record's own count says, and
// the frame number is overwritten, so the totals end up with the last frame's number.
void AccumulateStats(FirstPassStats* total, const FirstPassStats* r) {
  total->avgMotion += r->avgMotion;
  total->varX += r->varX;
  total->varY += r->varY;
  total->goldenPct += r->goldenPct;
  total->spare += r->spare;
  total->nonIntraPct += r->nonIntraPct;
  total->movingPct += r->movingPct;
  total->qIndex += r->qIndex;
  total->interError += r->interError;
  total->intraError += r->intraError;
  total->bitsPerMb += r->bitsPerMb;
  total->sqBitsPerMb += r->sqBitsPerMb;
  total->constant += r->constant;
  total->golden += r->golden;
  total->key += r->key;
  total->frame = r->frame;
  total->count += 1;
}

// The index, golden and key sums are left undivided, and the count stays, because the second pass
// reads the number of frames from it. A second call on the same totals would divide again. The
// golden share is an integer division: 10, 10 and 12 over three records give 32 / 3 = 10.
void AvgStats(FirstPassStats* t) {
  if (t->count == 0) return;
  const double n = t->count;
  for (double* d : {&t->avgMotion, &t->varX, &t->varY, &t->spare, &t->nonIntraPct, &t->movingPct, &t->interError,
                    &t->intraError, &t->bitsPerMb, &t->sqBitsPerMb, &t->constant})
    *d /= n;
  t->goldenPct = static_cast<int32_t>(static_cast<uint32_t>(t->goldenPct) / static_cast<uint32_t>(t->count));
}

void OutputStatsHeader(FILE* file) { WriteHeader(file); }

// The column order must match the fscanf format in InputStats. The spare, constant and index
// fields are not written, and the golden share goes out as a double.
void OutputStats(FILE* file, const FirstPassStats* r) {
  std::fprintf(file,
               "%8d %8d %8d %8d %12.04f %12.04f %12.04f %12.04f %12.04f %12.04f %12.04f %12.04f %12.04f %12.04f \n",
               r->frame, r->count, r->key, r->golden, r->bitsPerMb, r->sqBitsPerMb, r->interError, r->intraError,
               r->avgMotion, r->varX, r->varY, r->nonIntraPct, r->movingPct, static_cast<double>(r->goldenPct));
}

int InputStats(FILE* file, FirstPassStats* r) {
  if (!file) return -1;
  // Parsing goes into a local record, so a failed read leaves the caller's record as it was.
  FirstPassStats in{};
  double golden = 0;
  // The white space that ends the format also swallows the line end, so the file position
  // afterwards is the start of the next record; Pass2Control relies on this when it saves and
  // restores the position.
  const int n = std::fscanf(file, "%d %d %d %d %lg %lg %lg %lg %lg %lg %lg %lg %lg %lg \n", &in.frame, &in.count,
                            &in.key, &in.golden, &in.bitsPerMb, &in.sqBitsPerMb, &in.interError, &in.intraError,
                            &in.avgMotion, &in.varX, &in.varY, &in.nonIntraPct, &in.movingPct, &golden);
  // A short or damaged line ends the statistics like the end of the file does.
  if (n != 14 || !std::isfinite(golden) || std::fabs(golden) > 1e9) return -1;
  in.goldenPct = static_cast<int32_t>(golden);
  // The line does not carry these three fields, so the caller's values are kept.
  in.constant = r->constant;
  in.spare = r->spare;
  in.qIndex = r->qIndex;
  *r = in;
  return n;
}

int Pass2Initialize(TwoPassState* s, int32_t pass, const char* name, const TwoPassSettings& settings,
                    const TwoPassStart& start) {
  s->pass = pass;
  s->sectionCountdown = 0;
  s->endedAtForcedInterval = 0;
  if (pass == 1) {
    ZeroStats(&s->totals);
    s->fpf = BrixCreateFirstPassFile(name, "");
    if (!s->fpf) return -3;
    WriteHeader(s->fpf);
    s->sst = BrixCreateFirstPassFile(name, kAveragesExtension);
    if (!s->sst) {
      // Closing and clearing the first file here keeps Pass2CloseFiles from closing it a second
      // time.
      std::fclose(s->fpf);
      s->fpf = nullptr;
      return -4;
    }
    WriteHeader(s->sst);
    return 0;
  }
  if (pass != 2) return 0;
  s->fpf = BrixOpenFirstPassFile(name, "");
  if (!s->fpf) return -1;
  s->sst = BrixOpenFirstPassFile(name, kAveragesExtension);
  if (!s->sst) {
    std::fclose(s->fpf);
    s->fpf = nullptr;
    return -2;
  }
  SkipHeader(s->fpf);
  SkipHeader(s->sst);
  ZeroStats(&s->totals);
  // The averages line replaces the totals; its count field is the number of first-pass frames. On
  // -99 both files stay open until Pass2CloseFiles.
  if (InputStats(s->sst, &s->totals) < 0) return -99;

  const double avg_inter = s->totals.interError;
  if (start.pixels < 345600 && start.bitRate > 0) {
    const double t = start.frameRate * (start.macroblocks * avg_inter / 59.4388) / start.bitRate;
    if (t > 0) {
      // A demand of t = 1 gives index 30.5, and each 4 percent more demand lowers it by one: t = 2
      // gives 30.5 - 17.7 = 12.8, stored as 12 if the bounds allow it.
      double q = 30.5 - std::log(t) / std::log(1.04);
      q = std::max(q, static_cast<double>(*start.worstQ));
      // The upper bounds are applied after the lower one, so they win if the two conflict.
      q = std::min({q, static_cast<double>(start.bestQ), 50.0});
      *start.previousWorstQ = *start.worstQ;
      *start.worstQ = *start.activeWorstQ = static_cast<int32_t>(q);
    }
  }
  const double count = s->totals.count;
  s->framesRemaining = count;
  // The average times the count restores the sum of the per-macroblock errors, from which
  // Pass2Control takes each frame's share.
  s->remainingInterError = count * avg_inter;
  const int64_t min_section = static_cast<int64_t>(start.bitRate) * settings.TwoPassVBRMinSection / 100;
  // Bits for the whole clip less the minimum set aside for its frames. With 300 frames, 300,000
  // bits/s, 30 frames/s and a 40 percent minimum: 3,000,000 - 1,200,000 = 1,800,000. Pass2Control
  // adds the minimum back to the rate.
  s->freeBits = start.frameRate > 0
                    ? count * start.bitRate / start.frameRate - count * static_cast<double>(min_section) / start.frameRate
                    : 0;
  return 0;
}

// Only the two errors and the bits are divided by the macroblock count; the percentages and motion
// figures arrive ready. Without an open file the frame is not added to the totals either.
void Pass1Output(TwoPassState* s, const FirstPassFrame& f) {
  if (f.macroblocks < 1 || !s->fpf) return;
  const double m = f.macroblocks;
  FirstPassStats r{};
  r.avgMotion = f.avgMotion;
  r.varX = f.varX;
  r.varY = f.varY;
  r.goldenPct = f.goldenPct;
  r.nonIntraPct = f.nonIntraPct;
  r.movingPct = f.movingPct;
  r.qIndex = f.qIndex;
  r.interError = f.interError / m;
  r.intraError = f.intraError / m;
  r.bitsPerMb = f.bits / m;
  r.sqBitsPerMb = r.bitsPerMb * r.bitsPerMb;
  r.constant = 60.0;
  r.golden = f.golden;
  r.key = f.key;
  r.count = 0;
  r.frame = f.frame;
  AccumulateStats(&s->totals, &r);
  OutputStats(s->fpf, &r);
}

namespace {

// The change is measured against the current value, so it is not symmetric: a fall from 100 to 50
// gives 1.0, a rise from 50 to 100 gives 0.5. The small constant avoids a division by zero.
double Rel(double previous, double current) { return std::fabs(previous - current) / (current + 0.00001); }

// Scans ahead from the section's first record `a` to find where the next key frame falls.
void CutSection(TwoPassState* s, const TwoPassSettings& cfg, const TwoPassRates& rates, const FirstPassStats& a) {
  // A window of three records moves along the file: `current` is the candidate key frame, and the
  // countdown is the number of frames from `a` up to but not including it.
  FirstPassStats previous = a, current = a, next = a;
  s->sectionCountdown = 1;
  bool at_end = InputStats(s->fpf, &current) < 0;
  if (!at_end) {
    for (;;) {
      if (InputStats(s->fpf, &next) < 0) {
        at_end = true;
        break;
      }
      // The minimum distance applies to these tests alone. The error jump of the following record,
      // tested below, can cut a section earlier, but both ways need a candidate that the first
      // pass coded as a key frame.
      const bool change = s->sectionCountdown > cfg.MinimumDistanceToKeyFrame &&
                          (Rel(previous.interError, current.interError) > 0.4 ||
                           Rel(previous.intraError, current.intraError) > 0.4 ||
                           6 * current.interError > 5 * current.intraError);
      if (cfg.AutoKeyFrameThreshold <= 100 && current.key && (change || next.intraError > next.interError + 2000))
        break;
      ++s->sectionCountdown;
      // A scan past twice the forced interval settles for one full interval. A length between one
      // and two intervals is halved further down, so that no short remainder follows: with an
      // interval of 120, 150 frames become 75, and 75 are left.
      if (s->sectionCountdown > 2 * rates.forcedInterval) {
        s->sectionCountdown = rates.forcedInterval;
        s->endedAtForcedInterval = 1;
        break;
      }
      previous = current;
      current = next;
    }
  }
  // At the end of the records the candidate belongs to this section too, so it is counted.
  if (at_end) ++s->sectionCountdown;
  if (s->sectionCountdown > rates.forcedInterval) {
    s->sectionCountdown /= 2;
    s->endedAtForcedInterval = 1;
  }
}

// How strongly the frames after the key frame keep predicting from it.
int32_t BoostWeight(TwoPassState* s) {
  // `v` is the running product of each frame's share of intra error saved by prediction, and `w`
  // sums the savings weighted by it. With intra 1000 and inter 200 throughout, v goes 0.8, 0.64
  // and so on, and the loop stops after 11 records below 0.1; w is about 2925, and the weight is
  // 16.
  double v = 1, w = 0;
  FirstPassStats r{};
  for (int i = 0; i < 16 && i < s->sectionCountdown; ++i) {
    if (InputStats(s->fpf, &r) < 0) break;
    const double d = r.intraError - r.interError;
    v = v * d / (r.intraError + 0.00001);
    w += d * v;
    if (v < 0.1 || r.intraError < 200) break;
  }
  return static_cast<int32_t>(std::floor(w)) / 180;
}

// Faster motion gives a shorter golden interval, from 4 up to the larger of 12 and half the frame
// rate. At height 240 an average motion of 6 gives 48 / 6 = 8; the base of 48 grows in proportion
// above 320 lines.
int32_t MotionInterval(double avg_motion, int32_t luma_height, double frame_rate) {
  const int32_t slow = std::max(12, static_cast<int32_t>(frame_rate / 2));
  if (avg_motion <= 0) return slow;
  const double scaled = (luma_height <= 320 ? 48.0 : luma_height * 48.0 / 320) / avg_motion;
  if (scaled < 4) return 4;
  return std::min(static_cast<int32_t>(scaled), slow);
}

// Averages the next four records (skipping one more after each golden frame) for the golden boost.
void GoldenLookAhead(TwoPassState* s, TwoPassRates* rates) {
  FirstPassStats sum{}, r{};
  for (int i = 0; i < 4; ++i) {
    if (InputStats(s->fpf, &r) < 0) break;
    AccumulateStats(&sum, &r);
    // The record after a golden frame is read and dropped, so it does not enter the average.
    if (r.golden && InputStats(s->fpf, &r) < 0) break;
  }
  if (sum.count == 0) return;
  AvgStats(&sum);
  // Worked through: intra 905 and inter 300 give ratio 301; 80 percent non-intra makes f 240; a
  // golden share of 20 makes it 240 * 20 / 16 = 300; a mean index of 24 has table value 1000, so
  // the boost is 300 percent.
  const int64_t ratio = static_cast<int64_t>(std::floor(sum.intraError * 100 / (sum.interError + 0.00001)));
  int64_t f = static_cast<int64_t>(std::floor(ratio * sum.nonIntraPct / 100));
  const int32_t g = sum.goldenPct;
  f = g >= 0 && g < 64 ? f * GfUsageCorrection(g) / 16 : f * 80 / 16;
  const int32_t mean_q = std::clamp(rates->runningMeanIndex, 0, 63);
  const double boost = static_cast<double>(f * kGfuDataRateBoost[mean_q] / 1000);
  if (sum.nonIntraPct > 25) {
    const double r100 = 100.0 * rates->refreshInterval;
    // The interval's budget is kept while this frame gets more of it. With a target of 8000, an
    // interval of 8 and a boost of 300, t is 8000 * 800 / 1100 = 5818 and this frame gets 5818 +
    // 17454 = 23272; eight frames at t plus the boost come to about 64,000 again. The old interval
    // is used here, so it must be replaced afterwards.
    const double t = std::floor(rates->interTarget * r100 / (r100 + boost + 0.00001));
    rates->frameTarget = t + boost * t / 100;
    if (s->sectionCountdown > 3) rates->goldenRefresh = 1;
    rates->refreshInterval = MotionInterval(sum.avgMotion, rates->lumaHeight, rates->frameRate);
  }
}

}  // namespace

void Pass2Control(TwoPassState* s, const TwoPassSettings& cfg, TwoPassRates* rates) {
  if (s->pass != 2 || !s->fpf) return;
  FirstPassStats a{};
  if (InputStats(s->fpf, &a) < 0) return;
  // Position just after this frame's record. Each look-ahead below reads on from here and the file
  // is put back before returning, so the next call gets the next frame's record. The seek also
  // clears an end-of-file state left by a scan.
  const long p = std::ftell(s->fpf);
  rates->keyFrameRequested = 0;
  const bool section_start = s->sectionCountdown <= 0;
  if (section_start) {
    // Takes over how the previous section ended; this must come before the flag is cleared and
    // CutSection sets it for the new section.
    s->periodicKey = s->endedAtForcedInterval;
    s->endedAtForcedInterval = 0;
    rates->keyFrameRequested = 1;
    CutSection(s, cfg, *rates, a);
    std::fseek(s->fpf, p, SEEK_SET);
    s->boostWeight = BoostWeight(s);
    std::fseek(s->fpf, p, SEEK_SET);
  }

  const double b = cfg.TargetBitRate * 1024.0;
  const double max_rate = cfg.TwoPassVBRMaxSection * b / 100, min_rate = cfg.TwoPassVBRMinSection * b / 100;
  // This frame's part of the free bits, by its share of the remaining error, as bits per second:
  // 30 frames/s * 1,800,000 * 600 / 150,000 = 216,000.
  const double proportional = rates->frameRate * s->freeBits * a.interError / (s->remainingInterError + 0.00001);
  double rate = proportional;
  // A bias of 70 mixes 70 percent of the error-proportional rate with 30 percent of the flat term.
  // A bias of 0 skips the mix and leaves the proportional rate whole, as 100 does.
  if (cfg.TwoPassVBRBias != 0) {
    const double flat = s->framesRemaining > 0 ? s->freeBits * rates->frameRate / s->framesRemaining : 0;
    rate = proportional * cfg.TwoPassVBRBias / 100 + (flat - min_rate) * (100 - cfg.TwoPassVBRBias) / 100;
  }
  FirstPassStats next{};
  if (!section_start && s->framesRemaining > 1 && InputStats(s->fpf, &next) >= 0) {
    const double ratio = a.interError / (next.interError + (next.interError < 0 ? -0.000001 : 0.000001));
    // A negative error (a damaged file) gives no adjustment rather than a NaN rate.
    if (ratio > 0) {
      // A frame with more error than its successor gets a higher rate, a simpler one a lower rate.
      // A ratio of 0.5 gives 0.5^0.25 = 0.84 of the rate; a ratio of 16 gives 8, which the clamp
      // limits to 1.75.
      const double pw = ratio >= 1 ? std::pow(ratio, 0.75) : std::pow(ratio, 0.25);
      rate *= 1 + std::clamp(pw - 1, -0.75, 0.75);
    }
  }
  std::fseek(s->fpf, p, SEEK_SET);
  // std::clamp needs its lower bound not to exceed the upper one, hence the inner max for settings
  // whose minimum is above their maximum.
  rate = std::clamp(rate + min_rate, min_rate, std::max(min_rate, max_rate));

  if (cfg.TwoPassVBREnabled) {
    rates->bitRate = rate;
  } else {
    const double count = s->sectionCountdown;
    // Bits at hand over the section: the buffer plus the allowed inflow, using the bits per frame
    // set before this call. The boost weight counts as extra frames in `j`, 16 to a frame.
    const double g = rates->bufferLevel + count * cfg.MaxAllowedDatarate * rates->bitsPerFrame / 100;
    const double j = s->boostWeight / 16.0 + count + 0.00001;
    // `k` is the rate that brings the buffer down to its maximum by the section's end and serves
    // as a floor; `l` would drain it to a quarter of the optimal level and serves as a ceiling.
    // Neither bound falls below a third of the previous rate, and the floor wins over the ceiling.
    const double k = rates->frameRate * (g - rates->maximumBuffer) / j;
    const double l = rates->frameRate * (g - rates->optimalLevel / 4) / j;
    const double h = rates->bitRate / 3;
    rates->bitRate = std::max(std::max(h, k), std::min(std::max(h, l), rate));
  }
  if (rates->frameRate > 0) {
    // Bits per second set aside for key frames: at 30 frames/s, one key frame in 120 and a budget
    // of 80,000, that is 20,000.
    const double key_share = cfg.KeyFrameFrequency > 0 ? rates->frameRate * rates->keyBudget / cfg.KeyFrameFrequency : 0;
    rates->interTarget = (rates->bitRate - key_share) / rates->frameRate;
    rates->bitsPerFrame = rates->bitRate / rates->frameRate;
  }

  // Must follow the rate step, since the boost is taken from the new interTarget. A section's
  // first frame gets no golden boost.
  if (rates->goldenCountdown <= 0 && !section_start) {
    GoldenLookAhead(s, rates);
  }
  std::fseek(s->fpf, p, SEEK_SET);
  s->framesRemaining -= 1;
  s->remainingInterError -= a.interError;
  s->sectionCountdown -= 1;
}

void CalcFirstPassStats(CP_INSTANCE* cpi, FirstPassShares* shares) {
  VP6FrameState& fs = cpi->fs;
  const VP6FrameHeader& h = fs.header;
  EncodeFrameMbs(cpi);
  const int rows = fs.mbRows - 2 * kMbMargin, cols = fs.mbCols - 2 * kMbMargin;
  int non_intra = 0, moving = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // On a key frame every macroblock counts as intra, whatever mode its record holds.
      const int mode = h.keyFrame ? static_cast<int>(MODE_INTRA) : VP6_MbAt(&fs, r, c)->mode;
      non_intra += mode != MODE_INTRA;
      moving += mode != MODE_INTRA && mode != MODE_PREV_ZERO && mode != MODE_GOLDEN_ZERO;
    }
  const double count = rows * cols > 0 ? rows * cols : 1;
  shares->nonIntraPct = 100.0 * non_intra / count;
  shares->movingPct = 100.0 * moving / count;
  if (!h.keyFrame) {
    // The updates go to a scratch coder: the first pass keeps the statistics, not the bits.
    static thread_local unsigned char scratch[16384];
    VP6BoolCoder bc;
    VP6_StartEncode(&bc, scratch, sizeof scratch);
    VP6_GatherModeStats(cpi);
    UpdateModeProbs(cpi, &bc);
    if (cpi->useAltMvBuilder || cpi->errorResilient)
      BuildandPackMvTree2(cpi, &bc);
    else
      BuildandPackMvTree(cpi, &bc);
  }
  // The swap makes the new reconstruction the reference without a copy; the golden copy below
  // reads lastFrame, so it has to come after.
  std::swap(fs.newFrame, fs.lastFrame);
  BrixYV12_ExtendFrameBorders(&fs.lastFrame);
  if (h.keyFrame || h.goldenRefresh) BrixYV12_CopyFrame(&fs.lastFrame, &fs.goldenFrame);
  // Rebuilt last, after the mode and vector updates above, for the next frame's decisions.
  BuildMVCostEstimates(cpi);
  BuildModeCostEstimates(cpi);
}

void Pass2CloseFiles(TwoPassState* s) {
  if (s->pass == 1 && s->sst) {
    AvgStats(&s->totals);
    // With no frames counted the averages file keeps just its header, and the second pass then
    // fails with -99.
    if (s->totals.count != 0) OutputStats(s->sst, &s->totals);
  }
  if (s->fpf) std::fclose(s->fpf);
  if (s->sst) std::fclose(s->sst);
  // Cleared pointers make a repeated call do nothing.
  s->fpf = s->sst = nullptr;
}

void removeFirstPassFiles(int32_t mode, int32_t delete_files, const char* name) {
  if ((mode != 4 && mode != 5) || !delete_files || !name || !*name) return;
  BrixRemoveFirstPassFile(name, kAveragesExtension);
  BrixRemoveFirstPassFile(name, "");
}
