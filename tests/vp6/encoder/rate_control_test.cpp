// Rate control: the bits-per-block table, index choice and clamps, factor learning, key-frame and
// golden rules, the buffer model and the history record.
#include <gtest/gtest.h>

#include <cmath>

#include "vp6/common/bitstream_tables.h"
#include "vp6/encoder/rate_control.h"

namespace {

struct Rc {
  VP6RateControl rc;
  QUANTIZER* q = VP6_CreateQuantizer();
  Rc() {
    rc.quantizer = q;
    rc.blockCount = 1200;  // 320x240: 300 macroblocks of 4 + 2 blocks... rounded to a simple count
    rc.complexity = 2000000;
    ConfigureQuality(&rc, 56);
  }
  ~Rc() { VP6_DeleteQuantizer(&q); }
};

// The given end rows stay exact and every coefficient rises with the index in between, so the
// index choice is a monotone search.
TEST(RateControl, BitsPerBlockTable) {
  struct Given {
    const char* name;
    const VP6BpbEquation* t;
    VP6BpbEquation rows[4];
  };
  const Given tables[] = {
      {"inter", InterBpBEquations(), {{0.00115, 445.9889}, {0.00132, 406.83041}, {0.11547, 124265.9764}, {0.1338, 210301.81305}}},
      {"intra", IntraBpBEquations(), {{0.00106, 2288.83435}, {0.00111, 2381.24321}, {0.0215, 123873.67566}, {0.02488, 208511.43171}}},
  };
  for (const Given& g : tables) {
    const int at[4] = {0, 1, 62, 63};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(g.t[at[k]].slope, g.rows[k].slope) << g.name << " row " << at[k];
      EXPECT_EQ(g.t[at[k]].intercept, g.rows[k].intercept) << g.name << " row " << at[k];
    }
    for (int i = 2; i < 64; ++i) {
      EXPECT_GT(g.t[i].slope, g.t[i - 1].slope) << g.name << " row " << i;
      EXPECT_GT(g.t[i].intercept, g.t[i - 1].intercept) << g.name << " row " << i;
    }
  }
}

// The chosen index stays within [active worst, best allowed], follows the target upwards, and a
// target that exactly meets an estimate picks that index.
TEST(RateControl, RegulateQBounds) {
  Rc r;
  EXPECT_EQ(r.rc.worstQ, 7);
  EXPECT_EQ(RegulateQ(&r.rc, 0), 7);
  int previous = 0;
  for (int target = 0; target < 4000000; target += 20000) {
    const int q = RegulateQ(&r.rc, target);
    EXPECT_GE(q, r.rc.activeWorstQ);
    EXPECT_LE(q, r.rc.bestQ);
    EXPECT_GE(q, previous) << "target " << target;
    previous = q;
  }
  EXPECT_EQ(previous, 60);
  for (int i : {10, 30, 45}) {
    const int target = static_cast<int>(std::ceil(GetEstimatedBpb(&r.rc, i) * r.rc.blockCount));
    EXPECT_EQ(RegulateQ(&r.rc, target), i);
    EXPECT_EQ(r.q->FrameQIndex, i) << "quantiser follows";
  }
  // A picture so complex that even index 0 overshoots by more than 10,000 bits per block gives
  // index -1, which the clamp compares unsigned: the best allowed index, not the coarsest.
  r.rc.complexity = 4000000000u;
  r.rc.blockCount = 1;
  ConfigureQuality(&r.rc, 63);
  EXPECT_EQ(RegulateQ(&r.rc, 0), r.rc.bestQ);
  ClampAndUpdateQ(&r.rc, -1);
  EXPECT_EQ(r.rc.qIndex, r.rc.bestQ);
  EXPECT_EQ(r.q->FrameQIndex, r.rc.bestQ);
}

// Learning from an inter frame's size: a 50% frame lowers the factor to 0.85 times, a 150% frame
// raises it 1.15 times, each only when the index has room to move; the golden factor learns from
// golden frames.
TEST(RateControl, CorrectionFactor) {
  struct Case {
    const char* name;
    int bitsPct, qIndex, activeWorst, golden;
    double inter, goldenFactor;
  };
  const Case cases[] = {
      {"undershoot", 50, 30, 10, 0, 0.85, 2.0},   {"overshoot", 150, 30, 10, 0, 1.15, 2.0},
      {"on target", 100, 30, 10, 0, 1.0, 2.0},    {"overshoot at worst", 150, 10, 10, 0, 1.0, 2.0},
      {"undershoot at best", 50, 60, 10, 0, 1.0, 2.0}, {"golden overshoot", 150, 30, 10, 1, 1.0, 2.3},
  };
  for (const Case& c : cases) {
    VP6RateControl rc;
    rc.frameTarget = 10000;
    rc.qIndex = c.qIndex;
    rc.activeWorstQ = c.activeWorst;
    rc.goldenRefresh = c.golden;
    UpdateBpbCorrectionFactor(&rc, c.bitsPct * 100);
    EXPECT_NEAR(rc.interFactor, c.inter, 1e-12) << c.name;
    EXPECT_NEAR(rc.goldenFactor, c.goldenFactor, 1e-12) << c.name;
  }
  VP6RateControl rc;
  rc.frameTarget = 100;
  rc.qIndex = 30;
  rc.activeWorstQ = 0;
  for (int i = 0; i < 100; ++i) UpdateBpbCorrectionFactor(&rc, 100000);
  EXPECT_EQ(rc.interFactor, 10.0);
  for (int i = 0; i < 100; ++i) UpdateBpbCorrectionFactor(&rc, 0);
  EXPECT_EQ(rc.interFactor, 0.1);
  rc.frameTarget = 0;
  UpdateBpbCorrectionFactor(&rc, 500);
  EXPECT_EQ(rc.interFactor, 0.1) << "no learning without a target";
}

// Key frames: fixed quality 40 (index 23) codes at 23 + 20 before the forced interval and 23 + 10
// at it; without a fixed index the index is held in 20..60 and the golden state restarts.
TEST(RateControl, KeyFrameIndex) {
  Rc r;
  r.rc.keyFrame = 1;
  r.rc.fixedQ = 63 - 40;
  r.rc.forcedInterval = 360;
  r.rc.framesSinceKey = 100;
  ClampAndUpdateQ(&r.rc, 30);
  EXPECT_EQ(r.rc.qIndex, 43);
  r.rc.framesSinceKey = 360;
  ClampAndUpdateQ(&r.rc, 30);
  EXPECT_EQ(r.rc.qIndex, 33);
  r.rc.fixedQ = -1;
  r.rc.goldenBoost = 50;
  r.rc.lumaHeight = 480;
  ClampAndUpdateQ(&r.rc, 7);
  EXPECT_EQ(r.rc.qIndex, 20);
  EXPECT_EQ(r.rc.goldenInterval, 8);
  EXPECT_EQ(r.rc.goldenCountdown, 8);
  EXPECT_EQ(r.rc.averageMotion, 72 / 8);
  EXPECT_EQ(r.rc.goldenBoost, 0);
  r.rc.pass = 2;
  ClampAndUpdateQ(&r.rc, 7);
  EXPECT_EQ(r.rc.qIndex, 7) << "pass 2 keeps its index";
}

// Fixed-quality inter frames get the golden boost on steady, coherent motion, not while the
// golden countdown runs, and not on scattered vectors.
TEST(RateControl, FixedQualityGoldenBoost) {
  struct Case {
    const char* name;
    int countdown;
    int64_t sumX2;  // over 100 vectors of x = 4 (sum 400): 1600 is no spread
    int expectQ, expectRefresh;
  };
  const Case cases[] = {{"steady pan", 0, 1600, 20 + 26, 1},
                        {"countdown running", 3, 1600, 20, 0},
                        {"scattered vectors", 0, 1600 + 100 * 40, 20, 0}};
  for (const Case& c : cases) {
    VP6RateControl rc;
    rc.fixedQ = 20;
    rc.goldenCountdown = c.countdown;
    rc.modeCounts[MODE_PREV_NEAREST] = 80;
    rc.modeCounts[MODE_INTRA] = 20;
    rc.mv = {100, 400, 0, 400, 0, c.sumX2, 0};
    ClampAndUpdateQ(&rc, 30);
    EXPECT_EQ(rc.qIndex, c.expectQ) << c.name;
    EXPECT_EQ(rc.goldenRefresh, c.expectRefresh) << c.name;
  }
}

// The buffer rules before an inter frame, one row per situation (target 10000, optimal level 100000).
TEST(RateControl, InterFrameTarget) {
  struct Case {
    const char* name;
    int endUsage;
    int64_t level, unbounded;
    int underShoot;
    int expectTarget;
  };
  const Case cases[] = {
      {"at the optimal level", 0, 100000, 100000, 90, 10000},
      {"over it by 20% of the bits so far", 0, 100000, 100000 + 16000, 90, 11000},
      {"half empty", 0, 50000, 50000, 100, 10000 * (100 - 49 / 2) / 100},
      {"half empty with undershoot", 0, 50000, 50000, 90, 10000 * (100 - 49 / 2) / 100 * 90 / 100},
      {"local file, low but positive", 1, 50000, 50000, 100, 10000},
      {"local file, unbounded negative", 1, 50000, -40000, 100, 7500},
  };
  for (const Case& c : cases) {
    VP6RateControl rc;
    rc.bufferModel = 1;
    rc.endUsage = c.endUsage;
    rc.optimalLevel = 100000;
    rc.bufferLevel = c.level;
    rc.unboundedLevel = c.unbounded;
    rc.totalBytes = 10000;  // 80,000 bits so far
    rc.underShootPct = c.underShoot;
    rc.frameTarget = 10000;
    rc.worstQ = 7;
    SetInterFrameTarget(&rc);
    EXPECT_EQ(rc.frameTarget, c.expectTarget) << c.name;
    EXPECT_EQ(rc.activeWorstQ, 7) << c.name;
    EXPECT_EQ(rc.bestQ, 60) << c.name;
  }
  // Buffer-adaptive quality walks the active worst index from the worst towards the average
  // inter index as the level rises from a quarter to the whole optimal level.
  VP6RateControl rc;
  rc.bufferModel = rc.bufferAdaptive = 1;
  rc.optimalLevel = 100000;
  rc.worstQ = 10;
  rc.avgInterQ = 40;
  const int64_t levels[] = {20000, 25000, 62500, 99999, 100000};
  const int expect[] = {10, 10, 25, 39, 40};
  for (int i = 0; i < 5; ++i) {
    rc.bufferLevel = rc.unboundedLevel = levels[i];
    rc.frameTarget = 10000;
    SetInterFrameTarget(&rc);
    EXPECT_EQ(rc.activeWorstQ, expect[i]) << "level " << levels[i];
  }
}

// Buffer update after a coded frame: the bounded level is capped and credited at the allowed
// rate; with no allowed rate it follows the unbounded level.
TEST(RateControl, BufferUpdate) {
  VP6RateControl rc;
  rc.bitRate = 300000;
  rc.frameRate = 30;
  rc.maximumLevel = 60000;
  rc.bufferLevel = rc.unboundedLevel = 50000;
  rc.maxAllowedDatarate = 100;
  UpdateBufferModel(&rc, 2000);
  EXPECT_EQ(rc.unboundedLevel, 58000);
  EXPECT_EQ(rc.bufferLevel, 58000);
  UpdateBufferModel(&rc, 2000);
  EXPECT_EQ(rc.unboundedLevel, 66000);
  EXPECT_EQ(rc.bufferLevel, 60000);
  rc.maxAllowedDatarate = 0;
  rc.keyFrame = 1;
  UpdateBufferModel(&rc, 30000);
  EXPECT_EQ(rc.bufferLevel, 46000);
  EXPECT_EQ(rc.levelAtLastKey, 46000);
}

// Golden-frame rules in a normal pass: a moving scene refreshes the golden frame with a boosted
// target and picks the interval from the motion; a black static scene (no inter error) gets no boost.
TEST(RateControl, GoldenRules) {
  VP6RateControl rc;
  rc.bufferModel = 1;
  rc.qIndex = 30;
  rc.framesSinceKey = 10;
  rc.goldenCountdown = 0;
  rc.frameRate = 30;
  rc.lumaHeight = 240;
  rc.avgInterQ = 30;
  rc.modeCounts[MODE_PREV_NEAREST] = 60;
  rc.modeCounts[MODE_PREV_ZERO] = 40;
  rc.complexity = 1000;
  rc.intraError = 4000;
  rc.mv = {60, 600, 300, 0, 0, 0, 0};  // average motion 10
  rc.frameTarget = 10000;
  GoldenFrameRules(&rc);
  // F = 60 x 400 / 100 = 240, x 12 / 16 = 180, boost = 180 x 1000 / 1000 = 180 percent.
  EXPECT_EQ(rc.goldenBoost, 180);
  EXPECT_EQ(rc.goldenRefresh, 1);
  const int64_t t = 10000LL * 800 / (800 + 180);
  EXPECT_EQ(rc.frameTarget, t + 180 * t / 100);
  EXPECT_EQ(rc.goldenInterval, 4);  // 48 / 10 = 4

  VP6RateControl black = rc;
  black.goldenRefresh = 0;
  black.goldenInterval = 8;
  black.complexity = 0;
  black.intraError = 0;
  black.frameTarget = 10000;
  GoldenFrameRules(&black);
  EXPECT_EQ(black.goldenBoost, 0);
  EXPECT_EQ(black.frameTarget, 10000);
}

// The history record carries its fields both ways; the size is answered without a record.
TEST(RateControl, HistoryRecord) {
  VP6RateControl a;
  for (int i = 0; i < 5; ++i) a.keySizes[i] = 1000 * (i + 1), a.keyDistances[i] = 30 + i;
  a.frameCounter = 5000000000LL;
  a.keyCount = 7;
  a.keyBits = 123456789012LL;
  a.totalBytes = 1000000;
  a.activeWorstQ = 17;
  a.interFactor = 1.25;
  a.framesSinceKey = 12;
  EXPECT_EQ(VPGetState(&a, nullptr), 100);
  VP6RateHistory h;
  EXPECT_EQ(VPGetState(&a, &h), 100);
  VP6RateControl b;
  VPSetState(&b, &h);
  EXPECT_EQ(b.keySizes[4], 5000);
  EXPECT_EQ(b.keyDistances[0], 30);
  EXPECT_EQ(b.frameCounter, a.frameCounter);
  EXPECT_EQ(b.keyBits, a.keyBits);
  EXPECT_EQ(b.totalBytes, a.totalBytes);
  EXPECT_EQ(b.activeWorstQ, 17);
  EXPECT_EQ(b.interFactor, 1.25);
  EXPECT_EQ(b.framesSinceKey, 12);
}

}  // namespace
