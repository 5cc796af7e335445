// Coefficient token coding: update protocol, token tree and zero runs, Huffman alternative, readers.
#include "vp6/common/token_coding.h"

#include <cstring>

#include "vp6/common/bitstream_tables.h"
#include "vp6/common/mode_coding.h"

namespace {

// Turns coefficient tokens into bits and back, in a bool-coded form and a Huffman form that share
// one set of node probabilities. The encoder derives candidate probabilities from the frame's
// token counts, writes the updates, refreshes the DC context table and then packs the blocks. The
// decoder reads the updates in the same order, refreshes the same table and, for Huffman, rebuilds
// the same trees by the same integer arithmetic. Changing an order, a rounding step or a tie rule
// on one side alone therefore makes the two sides disagree on the bits that follow.
uint32_t Cost(int p) { return VP6_ProbCost[p & 255]; }

// A probability of 0 is never produced: zero and negative inputs become 1.
uint8_t ClampProb(int v) { return static_cast<uint8_t>(v >= 255 ? 255 : v <= 0 ? 1 : v); }

}  // namespace

// Each of the first five DC nodes gets a linear function of its base probability for each of three
// contexts, the context being the sum of the left and above DC flags. It must run after any change
// to dcProbs, because block packing and reading take nodes 0 to 4 from this table and not from
// dcProbs.
void VP6_ConfigureContexts(VP6EntropyProbs* p) {
  for (int t = 0; t < 2; ++t)
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < 5; ++j)
        p->dcContextProbs[t][c][j] =
            ClampProb(((p->dcProbs[t][j] * VP6_DcNodeEqs[j][c][0] + 128) >> 8) + VP6_DcNodeEqs[j][c][1]);
}

// A node's probability is the share of its 0 branch, scaled to 255, and nodeCounts keeps both
// branch totals for the savings estimate. A node that was never reached keeps 128 with zero
// counts, so it shows no saving. For example, 30 of 40 gives (7650 + 20) / 40 = 191, which the
// final loop makes 190.
void ConvertDistribution(const uint32_t counts[MAX_ENTROPY_TOKENS], uint8_t probs[kDcNodes],
                         uint32_t nodeCounts[kDcNodes][2]) {
  for (int i = 0; i < kDcNodes; ++i) {
    probs[i] = 128;
    nodeCounts[i][0] = nodeCounts[i][1] = 0;
  }
  uint32_t total = 0;
  for (int i = 0; i < MAX_ENTROPY_TOKENS; ++i) total += counts[i];
  if (total == 0) return;
  const uint32_t* c = counts;
  auto set = [&](int node, uint32_t c0, uint32_t n) {
    nodeCounts[node][0] = c0;
    nodeCounts[node][1] = n - c0;
    if (n == 0) return;
    uint32_t r = (c0 * 255 + n / 2) / n;
    probs[node] = static_cast<uint8_t>(r == 0 ? 1 : r > 254 ? 254 : r);
  };
  uint32_t zeroEob = c[ZERO_TOKEN] + c[DCT_EOB_TOKEN];
  // Node 0 rounds down while the other nodes round to nearest: 1 of 2 gives 127 here but 128
  // through the helper.
  uint32_t p0 = (zeroEob * 255) / total;
  probs[0] = static_cast<uint8_t>(p0 == 0 ? 1 : p0 > 254 ? 254 : p0);
  nodeCounts[0][0] = zeroEob;
  nodeCounts[0][1] = total - zeroEob;
  set(1, c[DCT_EOB_TOKEN], zeroEob);
  uint32_t nonZero = total - zeroEob;
  set(2, c[ONE_TOKEN], nonZero);
  uint32_t twoToFour = c[TWO_TOKEN] + c[THREE_TOKEN] + c[FOUR_TOKEN];
  set(3, twoToFour, nonZero - c[ONE_TOKEN]);
  set(4, c[TWO_TOKEN], twoToFour);
  set(5, c[THREE_TOKEN], c[THREE_TOKEN] + c[FOUR_TOKEN]);
  uint32_t cats = 0;
  for (int t = DCT_VAL_CATEGORY1; t <= DCT_VAL_CATEGORY6; ++t) cats += c[t];
  set(6, c[DCT_VAL_CATEGORY1] + c[DCT_VAL_CATEGORY2], cats);
  set(7, c[DCT_VAL_CATEGORY1], c[DCT_VAL_CATEGORY1] + c[DCT_VAL_CATEGORY2]);
  uint32_t cat3to6 = cats - c[DCT_VAL_CATEGORY1] - c[DCT_VAL_CATEGORY2];
  set(8, c[DCT_VAL_CATEGORY3] + c[DCT_VAL_CATEGORY4], cat3to6);
  set(9, c[DCT_VAL_CATEGORY3], c[DCT_VAL_CATEGORY3] + c[DCT_VAL_CATEGORY4]);
  set(10, c[DCT_VAL_CATEGORY5], c[DCT_VAL_CATEGORY5] + c[DCT_VAL_CATEGORY6]);
  // An update carries only the upper seven bits, and the reader turns a zero value into 1. Forcing
  // the same form here keeps the encoder's table equal to the decoder's.
  for (int i = 0; i < kDcNodes; ++i) {
    probs[i] &= 254;
    if (probs[i] == 0) probs[i] = 1;
  }
}

// Unlike ConvertDistribution, this leaves the probability of an unreached node as it was, so the
// caller must fill probs beforehand. The results may be 0, 255 or odd; WriteZeroRunUpdates brings
// them to the form that is sent.
void GetOptimalFrameZrlProbs(const CP_INSTANCE* cpi, uint8_t probs[2][kZrlNodes], uint32_t nodeCounts[2][kZrlNodes][2]) {
  for (int s = 0; s < 2; ++s) {
    const uint32_t* h = cpi->counts.zeroRuns[s];
    uint32_t total = 0;
    for (int r = 1; r < 64; ++r) total += h[r];
    auto set = [&](int node, uint32_t c0, uint32_t n) {
      nodeCounts[s][node][0] = c0;
      nodeCounts[s][node][1] = n - c0;
      if (n > 0) probs[s][node] = static_cast<uint8_t>((c0 * 255) / n);
    };
    uint32_t h14 = h[1] + h[2] + h[3] + h[4];
    uint32_t h58 = h[5] + h[6] + h[7] + h[8];
    set(0, h14, total);
    set(1, h[1] + h[2], h14);
    set(2, h[1], h[1] + h[2]);
    set(3, h[3], h[3] + h[4]);
    set(4, h58, total - h14);
    set(5, h[5] + h[6], h58);
    set(6, h[5], h[5] + h[6]);
    set(7, h[7], h[7] + h[8]);
    uint32_t longRuns = 0;
    for (int r = 9; r < 64; ++r) longRuns += h[r];
    // Runs of 9 or more are coded as six separate bits of run - 9, lowest bit first. Node 8 + k
    // therefore counts how often bit k is 0: a run of 14 gives 5, adding to the 0 side of nodes 9,
    // 11, 12 and 13.
    for (int k = 0; k < 6; ++k) {
      uint32_t c0 = 0;
      for (int r = 9; r < 64; ++r)
        if (!(((r - 9) >> k) & 1)) c0 += h[r];
      set(8 + k, c0, longRuns);
    }
  }
}

// Positive when the new probability would code these counts more cheaply. Each branch cost is
// shifted down by 8, the scaling that VP6_ShannonCost also applies before adding plain bit counts,
// so the result is in whole bits.
int32_t VP6_UpdateSavings(int oldProb, int newProb, const uint32_t counts[2]) {
  uint32_t oldCost = ((Cost(oldProb) * counts[0]) >> 8) + ((Cost(255 - oldProb) * counts[1]) >> 8);
  uint32_t newCost = ((Cost(newProb) * counts[0]) >> 8) + ((Cost(255 - newProb) * counts[1]) >> 8);
  return static_cast<int32_t>(oldCost) - static_cast<int32_t>(newCost);
}

namespace {

// One flag and, when worth it, a 7-bit value; answers whether the node was sent.
bool SendIfWorth(VP6BoolCoder* bc, uint8_t* prob, int candidate, const uint32_t counts[2], int updateProb, int margin) {
  // The table entry is only read here. When the answer is true, the caller must store the
  // candidate itself, or later blocks would be coded with a probability the decoder no longer has.
  int32_t savings = VP6_UpdateSavings(*prob, candidate, counts);
  // The saving must beat the cost of the raised flag plus the margin that stands for the seven
  // value bits; callers pass 6 or 7. An equal saving is not enough.
  if (savings > static_cast<int32_t>(Cost(255 - updateProb) >> 8) + margin) {
    VP6_EncodeBool(bc, 1, updateProb);
    AddBitsToBuffer(bc, static_cast<uint32_t>(candidate) >> 1, 7);
    return true;
  }
  VP6_EncodeBool(bc, 0, updateProb);
  return false;
}

// With allZero set, each node gets a cleared flag and the probabilities stay as they are. In
// error-resilient mode the candidates equal the current values and the counts are zero, so no node
// shows a saving and only cleared flags go out as well.
void WriteZeroRunUpdates(CP_INSTANCE* cpi, VP6BoolCoder* bc, bool allZero) {
  VP6EntropyProbs& p = cpi->fs.probs;
  uint8_t candidates[2][kZrlNodes];
  uint32_t nodeCounts[2][kZrlNodes][2] = {};
  std::memcpy(candidates, p.zeroRunProbs, sizeof candidates);
  if (!cpi->errorResilient && !allZero) GetOptimalFrameZrlProbs(cpi, candidates, nodeCounts);
  for (int s = 0; s < 2; ++s)
    for (int n = 0; n < kZrlNodes; ++n) {
      if (allZero) {
        VP6_EncodeBool(bc, 0, ZrlUpdateProbs[s][n]);
        continue;
      }
      if (SendIfWorth(bc, &p.zeroRunProbs[s][n], candidates[s][n], nodeCounts[s][n], ZrlUpdateProbs[s][n], 7)) {
        // The decoder sees only the upper seven bits, so the stored value drops its lowest bit,
        // with 0 replaced by 1.
        uint8_t v = candidates[s][n] & 254;
        p.zeroRunProbs[s][n] = v ? v : 1;
      }
    }
}

}  // namespace

void UpdateContextProbs(CP_INSTANCE* cpi, VP6BoolCoder* bc) {
  VP6EntropyProbs& p = cpi->fs.probs;
  const bool key = cpi->fs.header.keyFrame != 0;
  uint8_t d[kDcNodes];
  // Holds the value last sent for each node number, 128 until one is sent. On a key frame every
  // probability set starts from it, as the decoder's carried array does: if node 3 is sent as 90
  // for the first set, the next set also starts with 90 there.
  std::memset(d, 128, sizeof d);
  uint8_t cand[kDcNodes];
  uint32_t nodeCounts[kDcNodes][2];
  for (int t = 0; t < 2; ++t) {
    if (key) std::memcpy(p.dcProbs[t], d, kDcNodes);
    ConvertDistribution(cpi->counts.dc[t], cand, nodeCounts);
    for (int n = 0; n < kDcNodes; ++n)
      if (SendIfWorth(bc, &p.dcProbs[t][n], cand[n], nodeCounts[n], VP6_DcUpdateProbs[t][n], 6))
        p.dcProbs[t][n] = d[n] = cand[n];
  }
  // This snapshot, together with the AC one below, is what UpdateContextProbs3 restores on later
  // key frames in error-resilient mode.
  if (cpi->errorResilient && cpi->frameNumber <= 1) std::memcpy(cpi->savedDcProbs, p.dcProbs, sizeof p.dcProbs);
  VP6_EncodeBool(bc, 0, 128);  // the scan order never changes
  // The reset must come before the zero-run updates, because the decoder also loads the defaults
  // first and then applies the updates to them.
  if (key) std::memcpy(p.zeroRunProbs, ZeroRunProbDefaults, sizeof p.zeroRunProbs);
  WriteZeroRunUpdates(cpi, bc, false);
  // The loops run context, plane type, band, and this is the bitstream order. The probability and
  // count tables are indexed with plane type first, while the update table has context first.
  for (int c = 0; c < 3; ++c)
    for (int t = 0; t < 2; ++t)
      for (int b = 0; b < kAcBands; ++b) {
        if (key) std::memcpy(p.acProbs[t][c][b], d, kDcNodes);
        ConvertDistribution(cpi->counts.ac[t][c][b], cand, nodeCounts);
        for (int n = 0; n < kDcNodes; ++n)
          if (SendIfWorth(bc, &p.acProbs[t][c][b][n], cand[n], nodeCounts[n], VP6_AcUpdateProbs[c][t][b][n], 6))
            p.acProbs[t][c][b][n] = d[n] = cand[n];
      }
  if (cpi->errorResilient && cpi->frameNumber <= 1) std::memcpy(cpi->savedAcProbs, p.acProbs, sizeof p.acProbs);
}

// Sends a fixed choice of nodes whatever the saving, and keeps the stored value of the rest: five
// DC nodes and five AC nodes, the latter all in band 0. Since nothing is reset here, it suits only
// frames whose decoder does not reset either, that is non-key frames.
void UpdateContextProbs2(CP_INSTANCE* cpi, VP6BoolCoder* bc) {
  VP6EntropyProbs& p = cpi->fs.probs;
  uint8_t cand[kDcNodes];
  uint32_t nodeCounts[kDcNodes][2];
  // Writes the update and stores it in one step. The candidates come from ConvertDistribution,
  // already in the even-or-1 form the decoder rebuilds.
  auto send = [&](uint8_t* prob, int candidate, int u) {
    VP6_EncodeBool(bc, 1, u);
    AddBitsToBuffer(bc, static_cast<uint32_t>(candidate) >> 1, 7);
    *prob = static_cast<uint8_t>(candidate);
  };
  for (int t = 0; t < 2; ++t) {
    ConvertDistribution(cpi->counts.dc[t], cand, nodeCounts);
    // Plane type 0 sends DC nodes 0 to 2, plane type 1 only nodes 0 and 1.
    int sent = t == 0 ? 3 : 2;
    for (int n = 0; n < kDcNodes; ++n) {
      if (n < sent) {
        send(&p.dcProbs[t][n], cand[n], VP6_DcUpdateProbs[t][n]);
      } else {
        VP6_EncodeBool(bc, 0, VP6_DcUpdateProbs[t][n]);
      }
    }
  }
  VP6_EncodeBool(bc, 0, 128);
  WriteZeroRunUpdates(cpi, bc, true);
  // Nodes sent in band 0 for (context, plane type).
  static const int kAcNodesSent[3][2] = {{1, 1}, {2, 0}, {1, 0}};
  for (int c = 0; c < 3; ++c)
    for (int t = 0; t < 2; ++t)
      for (int b = 0; b < kAcBands; ++b) {
        ConvertDistribution(cpi->counts.ac[t][c][b], cand, nodeCounts);
        for (int n = 0; n < kDcNodes; ++n) {
          if (b == 0 && n < kAcNodesSent[c][t]) {
            send(&p.acProbs[t][c][b][n], cand[n], VP6_AcUpdateProbs[c][t][b][n]);
          } else {
            VP6_EncodeBool(bc, 0, VP6_AcUpdateProbs[c][t][b][n]);
          }
        }
      }
}

// Restores the saved probabilities and writes them in full using the key-frame carry rule, so the
// decoder rebuilds the tables without depending on its earlier state. This frame's token counts
// are not consulted.
void UpdateContextProbs3(CP_INSTANCE* cpi, VP6BoolCoder* bc) {
  VP6EntropyProbs& p = cpi->fs.probs;
  std::memcpy(p.dcProbs, cpi->savedDcProbs, sizeof p.dcProbs);
  std::memcpy(p.acProbs, cpi->savedAcProbs, sizeof p.acProbs);
  std::memcpy(p.zeroRunProbs, ZeroRunProbDefaults, sizeof p.zeroRunProbs);
  uint8_t d[kDcNodes];
  std::memset(d, 128, sizeof d);
  // A value is sent only where it differs from the last one sent for that node number. If two sets
  // in a row hold 90 at a node, the first sends 90 and the second just clears the flag, which a
  // key-frame decoder reads as 90 again.
  auto node = [&](uint8_t prob, int u, int n) {
    if (prob != d[n]) {
      VP6_EncodeBool(bc, 1, u);
      AddBitsToBuffer(bc, prob >> 1, 7);
      d[n] = prob;
    } else {
      VP6_EncodeBool(bc, 0, u);
    }
  };
  for (int t = 0; t < 2; ++t)
    for (int n = 0; n < kDcNodes; ++n) node(p.dcProbs[t][n], VP6_DcUpdateProbs[t][n], n);
  VP6_EncodeBool(bc, 0, 128);
  WriteZeroRunUpdates(cpi, bc, true);
  for (int c = 0; c < 3; ++c)
    for (int t = 0; t < 2; ++t)
      for (int b = 0; b < kAcBands; ++b)
        for (int n = 0; n < kDcNodes; ++n) node(p.acProbs[t][c][b][n], VP6_AcUpdateProbs[c][t][b][n], n);
}

void VP6_WriteCoefficientUpdates(CP_INSTANCE* cpi, VP6BoolCoder* bc) {
  // In error-resilient mode the ordinary, count-driven update serves only frames numbered up to 1,
  // which also take the snapshots. Later key frames replay those snapshots and later inter frames
  // use the fixed node choice.
  if (cpi->errorResilient && cpi->frameNumber > 1) {
    if (cpi->fs.header.keyFrame) {
      UpdateContextProbs3(cpi, bc);
    } else {
      UpdateContextProbs2(cpi, bc);
    }
  } else {
    UpdateContextProbs(cpi, bc);
  }
  // All three writers may change the DC probabilities, so the context table is rebuilt before any
  // block is packed.
  VP6_ConfigureContexts(&cpi->fs.probs);
}

// ---- Bool-coded tokens ----

namespace {

// Tree bits of a non-zero token below node 2 (node 2 included).
__attribute__((always_inline)) inline void CodeNonZeroTree(VP6BoolRun& bc, int token, const uint8_t* p) {
  if (token == ONE_TOKEN) {
    bc.Encode(0, p[2]);
    return;
  }
  bc.Encode(1, p[2]);
  // The comparisons rely on the token numbers rising from ONE_TOKEN through FOUR_TOKEN to the six
  // categories in order.
  if (token <= FOUR_TOKEN) {
    bc.Encode(0, p[3]);
    if (token == TWO_TOKEN) {
      bc.Encode(0, p[4]);
    } else {
      bc.Encode(1, p[4]);
      bc.Encode(token == FOUR_TOKEN, p[5]);
    }
    return;
  }
  // Category 3, for instance, is coded as 1, 1, 1, 0, 0 at nodes 2, 3, 6, 8 and 9; DecodeTree asks
  // the same nodes in the same order.
  bc.Encode(1, p[3]);
  if (token <= DCT_VAL_CATEGORY2) {
    bc.Encode(0, p[6]);
    bc.Encode(token == DCT_VAL_CATEGORY2, p[7]);
    return;
  }
  bc.Encode(1, p[6]);
  if (token <= DCT_VAL_CATEGORY4) {
    bc.Encode(0, p[8]);
    bc.Encode(token == DCT_VAL_CATEGORY4, p[9]);
  } else {
    bc.Encode(1, p[8]);
    bc.Encode(token == DCT_VAL_CATEGORY6, p[10]);
  }
}

// Bit 0 of the value is the sign and the bits above it are the offset within the category. The
// offset goes out highest bit first, each bit with its own probability, and the sign follows at
// even odds.
__attribute__((always_inline)) inline void CodeExtraAndSign(VP6BoolRun& bc, int token, uint32_t value) {
  if (token >= DCT_VAL_CATEGORY1) {
    int cat = token - DCT_VAL_CATEGORY1;
    int bits = VP6_TokenExtraBitCount[cat];
    uint32_t extra = value >> 1;
    for (int i = 0; i < bits; ++i) bc.Encode((extra >> (bits - 1 - i)) & 1, VP6_TokenExtraBitProbs[cat][i]);
  }
  bc.Encode(value & 1, 128);
}

// Runs 1 to 8 walk a small tree and longer ones use six bits. A run of 7 is coded 1, 0, 1, 0 at
// nodes 0, 4, 5 and 7.
__attribute__((always_inline)) inline void CodeZeroRun(VP6BoolRun& bc, int run, const uint8_t* s) {
  if (run <= 4) {
    bc.Encode(0, s[0]);
    if (run <= 2) {
      bc.Encode(0, s[1]);
      bc.Encode(run == 2, s[2]);
    } else {
      bc.Encode(1, s[1]);
      bc.Encode(run == 4, s[3]);
    }
    return;
  }
  bc.Encode(1, s[0]);
  if (run <= 8) {
    bc.Encode(0, s[4]);
    if (run <= 6) {
      bc.Encode(0, s[5]);
      bc.Encode(run == 6, s[6]);
    } else {
      bc.Encode(1, s[5]);
      bc.Encode(run == 8, s[7]);
    }
    return;
  }
  bc.Encode(1, s[4]);
  // Lowest bit first: a run of 14 sends 5 as 1, 0, 1, 0, 0, 0.
  for (int k = 0; k < 6; ++k) bc.Encode(((run - 9) >> k) & 1, s[8 + k]);
}

}  // namespace

// Packs one block and moves the index past the entries it used. A block that fills position 63 has
// no end token, so the entry list must not hold one for it.
void VP6_PackBlockTokens(const VP6EntropyProbs* probs, VP6BoolCoder* bc, const VP6TokenEntry* entries,
                         int32_t* index, int planeType) {
  VP6BoolRun coder(bc);
  int32_t i = *index;
  const VP6TokenEntry& dc = entries[i++];
  const uint8_t* contextProbs = probs->dcContextProbs[planeType][dc.leftDcNonZero + dc.aboveDcNonZero];
  // A zero DC is a single 0 at node 0. Node 1 is not coded for DC, as an end token has no place
  // there.
  if (dc.token == ZERO_TOKEN) {
    coder.Encode(0, contextProbs[0]);
  } else {
    // Nodes 0..4 from the context table, the rest from the plane's DC probabilities.
    uint8_t p[kDcNodes];
    std::memcpy(p, probs->dcProbs[planeType], kDcNodes);
    std::memcpy(p, contextProbs, 5);
    coder.Encode(1, p[0]);
    CodeNonZeroTree(coder, static_cast<int>(dc.token), p);
    CodeExtraAndSign(coder, static_cast<int>(dc.token), dc.value);
  }
  int context = VP6_PrevTokenIndex[dc.token];
  int pos = 1;
  while (pos <= 63) {
    const VP6TokenEntry& e = entries[i++];
    const uint8_t* ap = probs->acProbs[planeType][context][VP6_CoeffToBand[pos]];
    // A zero run is coded at its full length, so what follows it must be a non-zero token and node
    // 0 carries no information. At position 1, context 0 can come from a zero DC instead, where a
    // run or an end is still possible. The entry list must therefore not place an end token or a
    // second run directly after a run.
    bool skipNode0 = pos >= 2 && context == 0;
    if (e.token == DCT_EOB_TOKEN) {
      coder.Encode(0, ap[0]);
      coder.Encode(0, ap[1]);
      break;
    }
    if (e.token == ZERO_TOKEN) {
      // The entry stores the run length minus one.
      int run = static_cast<int>(e.value) + 1;
      coder.Encode(0, ap[0]);
      coder.Encode(1, ap[1]);
      // The starting position of the run picks the probability set: 0 for positions 1 to 5, 1 from
      // position 6 on. The reader must choose before it adds the run too.
      CodeZeroRun(coder, run, probs->zeroRunProbs[pos >= 6 ? 1 : 0]);
      pos += run;
      context = 0;
      continue;
    }
    if (!skipNode0) coder.Encode(1, ap[0]);
    CodeNonZeroTree(coder, static_cast<int>(e.token), ap);
    CodeExtraAndSign(coder, static_cast<int>(e.token), e.value);
    context = VP6_PrevTokenIndex[e.token];
    ++pos;
  }
  *index = i;
}

namespace {

// Probability updates and, on inter frames, modes and vectors go to the frame's own bool coder,
// while block tokens go to the given coder or the Huffman writer. Answers -1 when the token list
// ends before the last block, by which time part of the output has been written.
int PackFrameTokens(CP_INSTANCE* cpi, VP6BoolCoder* tokenCoder, bool huffman) {
  VP6FrameState& fs = cpi->fs;
  VP6_WriteCoefficientUpdates(cpi, &cpi->bc);
  // The codes derive from the probabilities just updated, so they cannot be built any earlier.
  if (huffman) VP6_ConvertEncodeBoolTrees(cpi);
  int32_t index = 0;
  int lastMode = 0;
  const int rows = fs.mbRows - 2 * kMbMargin, cols = fs.mbCols - 2 * kMbMargin;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if (!fs.header.keyFrame) encodeModeAndMotionVector(cpi, &cpi->bc, r, c, &lastMode);
      for (int b = 0; b < 6; ++b) {
        if (index >= cpi->tokenCount) return -1;
        // The first four blocks of a macroblock use plane type 0 and the last two plane type 1.
        const int plane = b < 4 ? 0 : 1;
        if (huffman) {
          VP6_PackBlockHuffman(cpi, &cpi->huffWriter, cpi->tokens, &index, plane);
        } else {
          VP6_PackBlockTokens(&fs.probs, tokenCoder, cpi->tokens, &index, plane);
        }
      }
    }
  return 0;
}

}  // namespace

int PackArithmeticCoeffs(CP_INSTANCE* cpi, VP6BoolCoder* tokenCoder) { return PackFrameTokens(cpi, tokenCoder, false); }

// The null coder is never touched, since the Huffman path writes to the raw-bit writer.
int PackHuffmanCoeffs(CP_INSTANCE* cpi) { return PackFrameTokens(cpi, nullptr, true); }

// ---- Huffman ----

void BoolTreeToHuffCodes(const uint8_t probs[kDcNodes], uint32_t w[MAX_ENTROPY_TOKENS]) {
  // A token's weight is the product of the branch probabilities on its path, shifted down by 8
  // after each multiplication. With every probability at 128, the end token gets 16384 >> 8 = 64
  // and the zero token 16256 >> 8 = 63. Merging or reordering the shifts would alter weights and
  // hence codes.
  auto p = [&](int n) { return static_cast<uint32_t>(probs[n]); };
  auto q = [&](int n) { return 255u - probs[n]; };
  w[DCT_EOB_TOKEN] = (p(0) * p(1)) >> 8;
  w[ZERO_TOKEN] = (p(0) * q(1)) >> 8;
  w[ONE_TOKEN] = (p(2) * q(0)) >> 8;
  // From here on v is the weight of the part of the tree not yet split up.
  uint32_t v = (q(2) * q(0)) >> 8;
  uint32_t b = (p(3) * v) >> 8;
  w[TWO_TOKEN] = (p(4) * b) >> 8;
  uint32_t b2 = (q(4) * b) >> 8;
  w[THREE_TOKEN] = (p(5) * b2) >> 8;
  w[FOUR_TOKEN] = (q(5) * b2) >> 8;
  v = (v * q(3)) >> 8;
  uint32_t c = (p(6) * v) >> 8;
  w[DCT_VAL_CATEGORY1] = (p(7) * c) >> 8;
  w[DCT_VAL_CATEGORY2] = (q(7) * c) >> 8;
  v = (v * q(6)) >> 8;
  uint32_t e = (p(8) * v) >> 8;
  w[DCT_VAL_CATEGORY3] = (p(9) * e) >> 8;
  w[DCT_VAL_CATEGORY4] = (q(9) * e) >> 8;
  v = (v * q(8)) >> 8;
  w[DCT_VAL_CATEGORY5] = (p(10) * v) >> 8;
  w[DCT_VAL_CATEGORY6] = (q(10) * v) >> 8;
}

// Nine symbols come out: 0 to 7 stand for runs of 1 to 8, and 8 for every longer run. The bit
// probabilities of nodes 8 to 13 are unused, because the Huffman form writes those six bits raw.
void ZerosBoolTreeToHuffCodes(const uint8_t s[kZrlNodes], uint32_t w[9]) {
  auto m = [](uint32_t a, uint32_t b) { return (a * b) >> 8; };
  uint32_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4], s5 = s[5], s6 = s[6], s7 = s[7];
  w[0] = m(s2, m(s0, s1));
  w[1] = m(255 - s2, m(s0, s1));
  w[2] = m(s3, m(s0, 255 - s1));
  w[3] = m(255 - s3, m(s0, 255 - s1));
  uint32_t f = m(255 - s0, s4);
  w[4] = m(s6, m(s5, f));
  w[5] = m(255 - s6, m(s5, f));
  w[6] = m(s7, m(255 - s5, f));
  w[7] = m(255 - s7, m(255 - s5, f));
  w[8] = m(255 - s0, 255 - s4);
}

namespace {

// An entry of a singly linked list kept in ascending weight; next is an index into the node array,
// -1 at the end.
struct HuffNode {
  uint32_t weight;
  uint16_t value;  // leaf: symbol * 2 + 1; inner: entry * 2
  int next;
};

// A new node goes before the first node whose weight is not smaller, so it precedes equal weights.
int InsertSorted(HuffNode* nodes, int head, int node) {
  // Taking the place in front of equal weights is part of the code definition, since another tie
  // rule could give other codes.
  if (head < 0 || nodes[head].weight >= nodes[node].weight) {
    nodes[node].next = head;
    return node;
  }
  int prev = head;
  while (nodes[prev].next >= 0 && nodes[nodes[prev].next].weight < nodes[node].weight) prev = nodes[prev].next;
  nodes[node].next = nodes[prev].next;
  nodes[prev].next = node;
  return head;
}

}  // namespace

// Repeatedly joins the two lightest nodes, filling entries from n - 2 down, so entry 0 is always
// the root. With weights 5, 2, 2, symbols 2 and 1 are joined first as entry 1; the root then holds
// entry 1 and symbol 0, giving symbol 0 the code 1, symbol 2 the code 00 and symbol 1 the code 01.
void VP6_BuildHuffTree(VP6HuffTree* tree, const uint32_t* weights, int n) {
  // Room for n leaves and n - 1 inner nodes.
  HuffNode nodes[2 * MAX_ENTROPY_TOKENS];
  // A weight that was shifted down to 0 counts as 1. The leaf value is odd, which is how the tree
  // walkers tell it from an entry reference.
  for (int i = 0; i < n; ++i) nodes[i] = {weights[i] ? weights[i] : 1u, static_cast<uint16_t>(i * 2 + 1), -1};
  int head = 0;
  for (int i = 1; i < n; ++i) head = InsertSorted(nodes, head, i);
  int used = n;
  for (int k = n - 2; k >= 0; --k) {
    int a = head, b = nodes[a].next;
    head = nodes[b].next;
    tree->entries[k][0] = nodes[a].value;
    tree->entries[k][1] = nodes[b].value;
    nodes[used] = {nodes[a].weight + nodes[b].weight, static_cast<uint16_t>(k * 2), -1};
    head = InsertSorted(nodes, head, used);
    ++used;
  }
}

namespace {

// Each left branch appends a 0 and each right branch a 1, so the code is right-aligned and its
// length is the depth of the leaf.
void Walk(const VP6HuffTree* tree, uint16_t value, uint16_t code, uint8_t depth, VP6HuffCode* codes) {
  if (value & 1) {
    codes->code[value >> 1] = code;
    codes->length[value >> 1] = depth;
    return;
  }
  int entry = value >> 1;
  Walk(tree, tree->entries[entry][0], static_cast<uint16_t>(code << 1), depth + 1, codes);
  Walk(tree, tree->entries[entry][1], static_cast<uint16_t>((code << 1) | 1), depth + 1, codes);
}

}  // namespace

void VP6_CreateCodeArray(const VP6HuffTree* tree, VP6HuffCode* codes) {
  std::memset(codes, 0, sizeof *codes);
  Walk(tree, 0, 0, 0, codes);
}

void VP6_ConvertEncodeBoolTrees(CP_INSTANCE* cpi) {
  const VP6EntropyProbs& p = cpi->fs.probs;
  uint32_t w[MAX_ENTROPY_TOKENS];
  VP6HuffTree tree;
  for (int t = 0; t < 2; ++t) {
    BoolTreeToHuffCodes(p.dcProbs[t], w);
    VP6_BuildHuffTree(&tree, w, MAX_ENTROPY_TOKENS);
    VP6_CreateCodeArray(&tree, &cpi->dcHuff[t]);
    // Here t selects the zero-run set by starting position, not the plane type; the loop merely
    // serves both.
    ZerosBoolTreeToHuffCodes(p.zeroRunProbs[t], w);
    VP6_BuildHuffTree(&tree, w, 9);
    VP6_CreateCodeArray(&tree, &cpi->zrlHuff[t]);
  }
  for (int c = 0; c < 3; ++c)
    for (int t = 0; t < 2; ++t)
      for (int b = 0; b < 4; ++b) {
        BoolTreeToHuffCodes(p.acProbs[t][c][b], w);
        VP6_BuildHuffTree(&tree, w, MAX_ENTROPY_TOKENS);
        VP6_CreateCodeArray(&tree, &cpi->acHuff[c][t][b]);
      }
}

namespace {

void PutCode(RawBitWriter* w, const VP6HuffCode& codes, int symbol) {
  AddRawBitsToBuffer(w, codes.code[symbol], codes.length[symbol]);
}

// Finds the first band whose limit is at least n, writes its prefix and then the distance from the
// band's start. ReadBlockRun reverses both steps.
void PutBlockRun(RawBitWriter* w, uint32_t n) {
  int band = 0;
  while (n > DcZrlHuffBandLimit[band]) ++band;
  AddRawBitsToBuffer(w, DcZrlHuffCode[band], DcZrlHuffLength[band]);
  AddRawBitsToBuffer(w, n - DcZrlExtraOffset[band], DcZrlExtraLength[band]);
}

}  // namespace

void VP6_PackBlockHuffman(const CP_INSTANCE* cpi, RawBitWriter* w, const VP6TokenEntry* entries, int32_t* index,
                          int planeType) {
  int32_t i = *index;
  const VP6TokenEntry& dc = entries[i++];
  if (dc.token == ZERO_TOKEN) {
    // A non-zero value is the length of a run of blocks with zero DC, starting with this one. A
    // value of 0 marks a block already covered by such a run, so no bits are written for it.
    if (dc.value != 0) {
      PutCode(w, cpi->dcHuff[planeType], ZERO_TOKEN);
      PutBlockRun(w, dc.value);
    }
  } else {
    PutCode(w, cpi->dcHuff[planeType], static_cast<int>(dc.token));
    // The value holds the category offset with the sign as its lowest bit, and the table length
    // includes that sign bit.
    AddRawBitsToBuffer(w, dc.value, ExtraBitLengths_VP6[dc.token]);
  }
  int context = VP6_PrevTokenIndex[dc.token];
  int pos = 1;
  while (pos <= 63) {
    const VP6TokenEntry& e = entries[i++];
    const VP6HuffCode& codes = cpi->acHuff[context][planeType][VP6_HuffBand[pos]];
    if (e.token == DCT_EOB_TOKEN) {
      // An end at position 1 means a block without AC, and such blocks are run-coded: the first
      // one carries the run length and the others write nothing. Later ends are written on their
      // own.
      if (pos == 1) {
        if (e.value != 0) {
          PutCode(w, codes, DCT_EOB_TOKEN);
          PutBlockRun(w, e.value);
        }
      } else {
        PutCode(w, codes, DCT_EOB_TOKEN);
      }
      break;
    }
    if (e.token == ZERO_TOKEN) {
      int run = static_cast<int>(e.value) + 1;
      PutCode(w, codes, ZERO_TOKEN);
      const VP6HuffCode& runs = cpi->zrlHuff[pos >= 6 ? 1 : 0];
      if (run <= 8) {
        PutCode(w, runs, run - 1);
      } else {
        PutCode(w, runs, 8);
        // A run of 14 is symbol 8 followed by 5 as 000101, highest bit first, the reverse of the
        // bit order in the bool form.
        AddRawBitsToBuffer(w, static_cast<uint32_t>(run - 9), 6);
      }
      pos += run;
      context = 0;
      continue;
    }
    PutCode(w, codes, static_cast<int>(e.token));
    AddRawBitsToBuffer(w, e.value, ExtraBitLengths_VP6[e.token]);
    context = VP6_PrevTokenIndex[e.token];
    ++pos;
  }
  *index = i;
}

// Answers an estimate of the frame's coefficient bits and, on the way, fills the cost tables for
// tokens and zero runs. The tables hold a quarter of the probability cost, at least 1, so 64 units
// make one bit.
uint32_t VP6_ShannonCost(CP_INSTANCE* cpi) {
  uint64_t estimate = 0;
  auto distribution = [&](const uint32_t* counts, int tokens, bool extra, int cap, uint32_t* table, uint32_t empty) {
    uint64_t total = 0;
    for (int i = 0; i < tokens; ++i) total += counts[i];
    for (int i = 0; i < tokens; ++i) {
      // Without any counts there is nothing to estimate, so the table gets a flat cost: 256 for
      // tokens and 192 for runs.
      if (total == 0) {
        table[i] = empty;
        continue;
      }
      uint64_t p = (counts[i] * 255ull) / total;
      if (p > static_cast<uint64_t>(cap)) p = cap;
      // A symbol that did not occur, or whose share rounds down to 0, is priced at probability 1,
      // giving it a finite cost.
      if (p < 1) p = 1;
      uint32_t cost = VP6_ProbCost[p];
      table[i] = cost / 4 ? cost / 4 : 1;
      estimate += (counts[i] * static_cast<uint64_t>(cost)) >> 8;
      // Extra and sign bits enter the estimate only; the cost table does not include them.
      if (extra) estimate += static_cast<uint64_t>(counts[i]) * ExtraBitLengths_VP6[i];
    }
  };
  for (int t = 0; t < 2; ++t) {
    distribution(cpi->counts.dc[t], MAX_ENTROPY_TOKENS, true, 254, cpi->dcTokenCost[t], 256);
    for (int c = 0; c < 3; ++c)
      for (int b = 0; b < kAcBands; ++b)
        distribution(cpi->counts.ac[t][c][b], MAX_ENTROPY_TOKENS, true, 254, cpi->acTokenCost[t][c][b], 256);
    distribution(cpi->counts.zeroRuns[t], 64, false, 255, cpi->zeroRunCost[t], 192);
  }
  return static_cast<uint32_t>(estimate);
}

// ---- Decoder side ----

int VP6_ConfigureEntropyDecoder(VP6FrameState* fs, VP6BoolDecoder* bd, int keyFrame) {
  VP6EntropyProbs& p = fs->probs;
  // The counterpart of the encoder's array of last sent values. On a key frame a node without an
  // update takes the value last received for the same node number in any earlier set, or 128.
  uint8_t carried[kDcNodes];
  std::memset(carried, 128, sizeof carried);
  auto read = [&](uint8_t* prob, int u, int n) {
    if (VP6_DecodeBool(bd, u)) {
      // Seven bits give the even values 2 to 254, and 0 stands for 1, so a probability of 0 cannot
      // arise.
      uint32_t v = VP6_DecodeBits(bd, 7);
      *prob = static_cast<uint8_t>(v ? v << 1 : 1);
      carried[n] = *prob;
    } else if (keyFrame) {
      *prob = carried[n];
    }
  };
  for (int t = 0; t < 2; ++t)
    for (int n = 0; n < kDcNodes; ++n) read(&p.dcProbs[t][n], VP6_DcUpdateProbs[t][n], n);
  if (keyFrame) std::memcpy(p.zeroRunProbs, ZeroRunProbDefaults, sizeof p.zeroRunProbs);
  // On this exit the DC probabilities, and on a key frame the zero-run ones, have already been
  // changed while the context table has not been rebuilt.
  if (VP6_DecodeBool(bd, 128)) return -1;  // scan-band updates are never sent by this codec
  for (int s = 0; s < 2; ++s)
    for (int n = 0; n < kZrlNodes; ++n)
      if (VP6_DecodeBool(bd, ZrlUpdateProbs[s][n])) {
        uint32_t v = VP6_DecodeBits(bd, 7);
        p.zeroRunProbs[s][n] = static_cast<uint8_t>(v ? v << 1 : 1);
      }
  for (int c = 0; c < 3; ++c)
    for (int t = 0; t < 2; ++t)
      for (int b = 0; b < kAcBands; ++b)
        for (int n = 0; n < kDcNodes; ++n) read(&p.acProbs[t][c][b][n], VP6_AcUpdateProbs[c][t][b][n], n);
  VP6_ConfigureContexts(&p);
  return 0;
}

// Resolves each possible 6-bit prefix in advance. Codes of up to 6 bits end in a leaf, and a 2-bit
// code fills 16 slots; longer codes leave an inner entry from which ReadHuffSymbol goes on bit by
// bit.
void VP6_BuildHuffLookupTable(const VP6HuffTree* tree, VP6HuffLookup* table) {
  for (int j = 0; j < 64; ++j) {
    uint16_t value = 0;  // the root
    int used = 0;
    while (!(value & 1) && used < 6) {
      // The bits of j are used from the highest down, the order in which they leave the stream.
      value = tree->entries[value >> 1][(j >> (5 - used)) & 1];
      ++used;
    }
    table->value[j] = static_cast<uint8_t>(value);
    table->bits[j] = static_cast<uint8_t>(used);
  }
}

// Must run after the frame's probability updates have been read. It also clears the block runs, so
// none carries over from an earlier frame.
void VP6_ConvertDecodeBoolTrees(const VP6FrameState* fs, VP6TokenReader* r) {
  const VP6EntropyProbs& p = fs->probs;
  uint32_t w[MAX_ENTROPY_TOKENS];
  for (int t = 0; t < 2; ++t) {
    BoolTreeToHuffCodes(p.dcProbs[t], w);
    VP6_BuildHuffTree(&r->dcTree[t], w, MAX_ENTROPY_TOKENS);
    VP6_BuildHuffLookupTable(&r->dcTree[t], &r->dcLookup[t]);
    ZerosBoolTreeToHuffCodes(p.zeroRunProbs[t], w);
    VP6_BuildHuffTree(&r->zrlTree[t], w, 9);
    VP6_BuildHuffLookupTable(&r->zrlTree[t], &r->zrlLookup[t]);
    r->dcRun[t] = r->eobRun[t] = 0;
  }
  for (int c = 0; c < 3; ++c)
    for (int t = 0; t < 2; ++t)
      for (int b = 0; b < 4; ++b) {
        BoolTreeToHuffCodes(p.acProbs[t][c][b], w);
        VP6_BuildHuffTree(&r->acTree[c][t][b], w, MAX_ENTROPY_TOKENS);
        VP6_BuildHuffLookupTable(&r->acTree[c][t][b], &r->acLookup[c][t][b]);
      }
}

namespace {

int ReadHuffSymbol(RawBitReader* in, const VP6HuffTree& tree, const VP6HuffLookup& lookup) {
  // Peeks six bits but skips only those the code used. Near the end of the data the peek can load
  // bytes past the end, which read as zero and raise the overrun count even if they are never
  // consumed.
  uint32_t j = bitreadonly(in, 6);
  uint16_t value = lookup.value[j];
  bitShift(in, lookup.bits[j]);
  while (!(value & 1)) value = tree.entries[value >> 1][bitread1(in)];
  return value >> 1;
}

// Band codes 00, 01, 10, 110, 111 (bands 0..4), then the band's extra bits.
uint32_t ReadBlockRun(RawBitReader* in) {
  int band = static_cast<int>(bitread(in, 2));
  if (band == 3) band += static_cast<int>(bitread1(in));
  return DcZrlExtraOffset[band] + bitread(in, DcZrlExtraLength[band]);
}

// The caller has already settled nodes 0 and 1, so a non-zero token is certain here.
int DecodeTree(VP6BoolDecoder* bd, const uint8_t* p) {
  if (!VP6_DecodeBool(bd, p[2])) return ONE_TOKEN;
  if (!VP6_DecodeBool(bd, p[3])) {
    if (!VP6_DecodeBool(bd, p[4])) return TWO_TOKEN;
    return VP6_DecodeBool(bd, p[5]) ? FOUR_TOKEN : THREE_TOKEN;
  }
  if (!VP6_DecodeBool(bd, p[6])) return VP6_DecodeBool(bd, p[7]) ? DCT_VAL_CATEGORY2 : DCT_VAL_CATEGORY1;
  if (!VP6_DecodeBool(bd, p[8])) return VP6_DecodeBool(bd, p[9]) ? DCT_VAL_CATEGORY4 : DCT_VAL_CATEGORY3;
  return VP6_DecodeBool(bd, p[10]) ? DCT_VAL_CATEGORY6 : DCT_VAL_CATEGORY5;
}

// Tokens below the categories are their own magnitude. A category adds its offset, read highest
// bit first, to the smallest value of its range.
int DecodeValue(VP6BoolDecoder* bd, int token) {
  int magnitude = token;
  if (token >= DCT_VAL_CATEGORY1) {
    int cat = token - DCT_VAL_CATEGORY1;
    int bits = VP6_TokenExtraBitCount[cat];
    int extra = 0;
    for (int i = 0; i < bits; ++i) extra = (extra << 1) | VP6_DecodeBool(bd, VP6_TokenExtraBitProbs[cat][i]);
    magnitude = VP6_DctRangeMinVals[token] + extra;
  }
  return VP6_DecodeBool128(bd) ? -magnitude : magnitude;
}

int HuffValue(RawBitReader* in, int token) {
  int magnitude = token;
  if (token >= DCT_VAL_CATEGORY1) {
    // The table length includes the sign bit, which is read separately below.
    int bits = ExtraBitLengths_VP6[token] - 1;
    magnitude = VP6_DctRangeMinVals[token] + static_cast<int>(bitread(in, bits));
  }
  return bitread1(in) ? -magnitude : magnitude;
}

int DecodeRun(VP6BoolDecoder* bd, const uint8_t* s) {
  if (!VP6_DecodeBool(bd, s[0])) {
    if (!VP6_DecodeBool(bd, s[1])) return 1 + VP6_DecodeBool(bd, s[2]);
    return 3 + VP6_DecodeBool(bd, s[3]);
  }
  if (!VP6_DecodeBool(bd, s[4])) {
    if (!VP6_DecodeBool(bd, s[5])) return 5 + VP6_DecodeBool(bd, s[6]);
    return 7 + VP6_DecodeBool(bd, s[7]);
  }
  int v = 0;
  // The lowest bit comes first, as CodeZeroRun writes it.
  for (int k = 0; k < 6; ++k) v |= VP6_DecodeBool(bd, s[8 + k]) << k;
  return 9 + v;
}

}  // namespace

// Reads one block in either form, storing levels at their natural positions through the scan
// order. The answer is the lastPosition entry for where the block ended, and dcNonZero is reported
// for use as context by later blocks.
int VP6_ReadBlockTokens(const VP6FrameState* fs, VP6TokenReader* r, int planeType, int dcContext, int16_t* levels,
                        int* dcNonZero) {
  const VP6EntropyProbs& p = fs->probs;
  std::memset(levels, 0, 64 * sizeof(int16_t));
  int pos = 1;  // the position the block ended at (EOB) or 64 when full
  int context;
  if (!r->useHuffman) {
    VP6BoolDecoder* bd = r->bd;
    uint8_t dp[kDcNodes];
    std::memcpy(dp, p.dcProbs[planeType], kDcNodes);
    std::memcpy(dp, p.dcContextProbs[planeType][dcContext], 5);
    int token = ZERO_TOKEN;
    if (VP6_DecodeBool(bd, dp[0])) {
      token = DecodeTree(bd, dp);
      levels[p.scanOrder[0]] = static_cast<int16_t>(DecodeValue(bd, token));
    }
    context = VP6_PrevTokenIndex[token];
    while (pos <= 63) {
      const uint8_t* ap = p.acProbs[planeType][context][VP6_CoeffToBand[pos]];
      // Must match the encoder's rule exactly: straight after a zero run node 0 was not written,
      // and reading it would shift all later decoding.
      bool skipNode0 = pos >= 2 && context == 0;
      if (!skipNode0 && !VP6_DecodeBool(bd, ap[0])) {
        if (!VP6_DecodeBool(bd, ap[1])) break;  // EOB
        int run = DecodeRun(bd, p.zeroRunProbs[pos >= 6 ? 1 : 0]);
        // The bits can express runs of up to 72, so the position may pass 64; the loop then ends
        // before any table is indexed with it.
        pos += run;
        context = 0;
        if (pos > 63) break;
        continue;
      }
      token = DecodeTree(bd, ap);
      levels[p.scanOrder[pos]] = static_cast<int16_t>(DecodeValue(bd, token));
      context = VP6_PrevTokenIndex[token];
      ++pos;
    }
  } else {
    RawBitReader* in = r->huff;
    int token = ZERO_TOKEN;
    // Blocks left in a run of zero DCs take no DC bits at all. AC decoding still goes on below,
    // with the context of a zero token.
    if (r->dcRun[planeType] > 0) {
      --r->dcRun[planeType];
    } else {
      token = ReadHuffSymbol(in, r->dcTree[planeType], r->dcLookup[planeType]);
      // An end token in the DC place closes the block at once: no AC is read and the run of blocks
      // without AC is not advanced.
      if (token == DCT_EOB_TOKEN) {
        *dcNonZero = 0;
        return p.lastPosition[0];
      }
      if (token == ZERO_TOKEN) {
        // The run length includes this block, so a run of 5 leaves 4 for later blocks of the same
        // plane type.
        r->dcRun[planeType] = static_cast<int32_t>(ReadBlockRun(in)) - 1;
      } else {
        levels[p.scanOrder[0]] = static_cast<int16_t>(HuffValue(in, token));
      }
    }
    context = VP6_PrevTokenIndex[token];
    // With a pending run the block has no AC: no bits are read and the position stays 1.
    if (r->eobRun[planeType] > 0) {
      --r->eobRun[planeType];
    } else {
      while (pos <= 63) {
        int band = VP6_HuffBand[pos];
        token = ReadHuffSymbol(in, r->acTree[context][planeType][band], r->acLookup[context][planeType][band]);
        if (token == DCT_EOB_TOKEN) {
          if (pos == 1) r->eobRun[planeType] = static_cast<int32_t>(ReadBlockRun(in)) - 1;
          break;
        }
        if (token == ZERO_TOKEN) {
          int k = ReadHuffSymbol(in, r->zrlTree[pos >= 6 ? 1 : 0], r->zrlLookup[pos >= 6 ? 1 : 0]);
          int run = k < 8 ? k + 1 : 9 + static_cast<int>(bitread(in, 6));
          pos += run;
          context = 0;
          if (pos > 63) break;
          continue;
        }
        levels[p.scanOrder[pos]] = static_cast<int16_t>(HuffValue(in, token));
        context = VP6_PrevTokenIndex[token];
        ++pos;
      }
    }
  }
  *dcNonZero = levels[p.scanOrder[0]] != 0;
  // A full block leaves the position at 64 or beyond, so it is limited to 63 before the lookup.
  return p.lastPosition[pos > 63 ? 63 : pos];
}
