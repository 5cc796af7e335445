// Mode and motion-vector coding, probability updates and cost tables, with the matching readers.
#include "vp6/common/mode_coding.h"

#include <cstdlib>
#include <cstring>

#include "vp6/common/bitstream_tables.h"

namespace {

// Writes and reads macroblock modes and motion vectors with adaptive probabilities, and sends the
// updates to those probabilities. On the encoder side, VP6_GatherModeStats counts a frame's
// events, the update routines turn the counts into new probabilities, and the modes and vectors
// are then coded with them; cost tables come from the same coding routines run with a
// cost-counting coder. The decoder side repeats each step in the same bit order. Both sides share
// the neighbour search and the tree builder, so a change to order, rounding or context on one side
// must be made on the other.
uint32_t Cost1(int p) { return (VP6_ProbCost[p & 255] + 128) >> 8; }

const VP6MacroblockInfo& MbAtGrid(const VP6FrameState* fs, int row, int column) {
  return fs->mbInfo[(row + kMbMargin) * fs->mbCols + column + kMbMargin];
}

// Mode tree: bits and nodes from the root for every mode.
struct ModePath {
  int length;
  uint8_t bits[4];
  // Indexes the last dimension of modeTreeProbs; bits[i] is coded with the probability at
  // nodes[i].
  uint8_t nodes[4];
};
// Has to agree with the branches in VP6_DecodeMode and the sums in VP6_BuildModeTree. Mode 3, for
// example, sends 0, 1, 0 at nodes 0, 1 and 4, which the decoder follows to MODE_PREV_NEAREST.
const ModePath kModePaths[MAX_MODES] = {
    {3, {0, 0, 0}, {0, 1, 3}},        // 0
    {3, {1, 0, 0}, {0, 2, 5}},        // 1
    {3, {0, 0, 1}, {0, 1, 3}},        // 2
    {3, {0, 1, 0}, {0, 1, 4}},        // 3
    {3, {0, 1, 1}, {0, 1, 4}},        // 4
    {4, {1, 1, 0, 0}, {0, 2, 6, 7}},  // 5
    {4, {1, 1, 0, 1}, {0, 2, 6, 7}},  // 6
    {3, {1, 0, 1}, {0, 2, 5}},        // 7
    {4, {1, 1, 1, 0}, {0, 2, 6, 8}},  // 8
    {4, {1, 1, 1, 1}, {0, 2, 6, 8}},  // 9
};

using BoolFn = void (*)(VP6BoolCoder*, int, int);

// Sends one flag for "same mode as the last macroblock" and, only when it is 0, the tree path. The
// coder function is a parameter so that real writing and cost measuring cannot drift apart.
void CodeMode(BoolFn code, const VP6EntropyProbs* probs, VP6BoolCoder* bc, int lastMode, int mode, int context) {
  if (mode == lastMode) {
    code(bc, 1, probs->modeSameProb[context][lastMode]);
    return;
  }
  code(bc, 0, probs->modeSameProb[context][lastMode]);
  const ModePath& path = kModePaths[mode];
  for (int i = 0; i < path.length; ++i) code(bc, path.bits[i], probs->modeTreeProbs[context][lastMode][path.nodes[i]]);
}

// Codes a vector difference as magnitude, then sign; k is 0 for x and 1 for y. Magnitudes below 8
// take a three-level tree, the rest are sent bit by bit.
void CodeMvComponent(BoolFn code, const VP6EntropyProbs* probs, VP6BoolCoder* bc, int k, int d) {
  int a = d < 0 ? -d : d;
  if (a > 255) a = 255;  // differences are bounded by the motion search; the long form holds 8 bits
  if (a < 8) {
    code(bc, 0, probs->isShortProb[k]);
    const uint8_t* s = probs->shortProbs[k];
    // Node 0 splits 0-3 from 4-7, nodes 1 and 4 split those into pairs, and the others pick within
    // a pair. A magnitude of 6 sends 1, 1, 0 with s[0], s[4] and s[6].
    code(bc, a >> 2, s[0]);
    if (a < 4) {
      code(bc, (a >> 1) & 1, s[1]);
      code(bc, a & 1, s[(a >> 1) ? 3 : 2]);
    } else {
      code(bc, (a >> 1) & 1, s[4]);
      code(bc, a & 1, s[(a >> 1) & 1 ? 6 : 5]);
    }
  } else {
    code(bc, 1, probs->isShortProb[k]);
    const uint8_t* b = probs->longProbs[k];
    for (int i = 0; i < 3; ++i) code(bc, (a >> i) & 1, b[i]);
    for (int i = 7; i > 3; --i) code(bc, (a >> i) & 1, b[i]);
    // Bit 3 goes last because it can be implied: the long form means at least 8, so with bits 4 to
    // 7 clear it must be 1. A magnitude of 9 therefore omits it, while 17 sends it as 0.
    if (a & 0xF0) code(bc, (a >> 3) & 1, b[3]);
  }
  // Zero has no sign, and the reader skips the sign bit in the same case.
  if (a != 0) code(bc, d < 0, probs->signProb[k]);
}

// Predictor for a new vector: the nearest when it sits directly above or left.
VP6MotionVector Predictor(const VP6NearVectors& n) {
  // A nearest vector found at index 2 or later is not used as a base, so the new vector is then
  // coded in full, as a difference from zero.
  return n.nearestIndex < 2 ? n.nearest : VP6MotionVector{0, 0};
}

}  // namespace

namespace {

// The neighbour search of each frame class asked for, in one pass over the twelve neighbours: a
// class's search ends at its second distinct nonzero vector. Each class's search has its own
// registers (the classes asked for are known when compiled) and vectors compare as 32-bit words.
struct NearSearch {
  uint32_t nearest = 0, near = 0;
  // 12 lies one past the last neighbour index and means that nothing has been found.
  int nearestIndex = 12;
  // Starts true for a class nobody asked for, so the other class alone decides when the loop may
  // stop.
  bool done;

  // Takes the neighbour's vector; answers whether this search has just ended.
  bool Take(uint32_t mv, int i) {
    if (done || mv == 0) return false;
    if (nearestIndex == 12) {
      nearest = mv;
      nearestIndex = i;
      return false;
    }
    // A repeat of the nearest vector does not count as a second candidate; the search goes on for
    // a different one.
    if (mv == nearest) return false;
    near = mv;
    done = true;
    return true;
  }

  void Give(VP6NearVectors* out) const {
    std::memcpy(&out->nearest, &nearest, sizeof nearest);
    std::memcpy(&out->near, &near, sizeof near);
    out->nearestIndex = nearestIndex;
    // Context 1 means no vector was found, 2 exactly one, and 0 two distinct ones. Testing near
    // against 0 is enough because Take never stores a zero vector.
    out->context = nearestIndex == 12 ? 1 : near != 0 ? 0 : 2;
  }
};

template <bool kPrev, bool kGolden>
void FindNear(const VP6FrameState* fs, int row, int column, VP6NearVectors* prev, VP6NearVectors* golden) {
  NearSearch p{.done = !kPrev}, g{.done = !kGolden};
  const VP6MacroblockInfo* at = &MbAtGrid(fs, row, column);
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
    const VP6MacroblockInfo& mb = at[fs->nearOffsets[i]];
    // Intra neighbours, including the border ring, match neither class and are skipped.
    const int frame = VP6_Mode2Frame[mb.mode];
    uint32_t mv;
    std::memcpy(&mv, &mb.mv, sizeof mv);
    // Take answers true only at the moment its search ends, so whichever class finishes second
    // triggers the break.
    if (kPrev && frame == 1 && p.Take(mv, i) && g.done) break;
    if (kGolden && frame == 2 && g.Take(mv, i) && p.done) break;
  }
  if (kPrev) p.Give(prev);
  if (kGolden) g.Give(golden);
}

// Turns the null checks into template arguments, so the loop itself carries no test for a class
// that was not requested. With both pointers null nothing is done.
void FindNear(const VP6FrameState* fs, int row, int column, VP6NearVectors* prev, VP6NearVectors* golden) {
  if (prev && golden) {
    FindNear<true, true>(fs, row, column, prev, golden);
  } else if (prev) {
    FindNear<true, false>(fs, row, column, prev, nullptr);
  } else if (golden) {
    FindNear<false, true>(fs, row, column, nullptr, golden);
  }
}

}  // namespace

void VP6_FindNearestandNextNearest(const VP6FrameState* fs, int row, int column, int frame, VP6NearVectors* out) {
  frame == 2 ? FindNear(fs, row, column, nullptr, out) : FindNear(fs, row, column, out, nullptr);
}

void VP6_FindNearVectors(const VP6FrameState* fs, int row, int column, VP6NearVectors* prev, VP6NearVectors* golden) {
  FindNear(fs, row, column, prev, golden);
}

// Derives the coded probabilities from the modeSame and modeDiff statistics, separately for each
// context and previous mode. Run it after any change to those statistics and before coding modes,
// or the tree stays stale.
void VP6_BuildModeTree(VP6EntropyProbs* p) {
  for (int c = 0; c < 3; ++c)
    for (int L = 0; L < MAX_MODES; ++L) {
      uint32_t w[MAX_MODES];
      uint32_t total = 1;
      for (int m = 0; m < MAX_MODES; ++m) {
        // The previous mode gets no weight, since the "same" flag has already ruled it out by the
        // time the tree is walked.
        w[m] = m == L ? 0 : 100u * p->modeDiff[c][m];
        total += w[m];
      }
      uint32_t s = p->modeSame[c][L];
      // The chance of a 0 flag, meaning the mode changed. With s = 30 and a modeDiff of 9 it is
      // 255 - 7650 / 40 = 64; the added 1 avoids division by zero and keeps the result at 1 or
      // more.
      p->modeSameProb[c][L] = static_cast<uint8_t>(255 - (255 * s) / (s + p->modeDiff[c][L] + 1));
      // The chance of taking the 0 branch, kept within 1 to 255 even when both weights are 0.
      // Equal weights of 100 give 1 + 25500 / 201 = 127.
      auto node = [](uint32_t a, uint32_t b) { return static_cast<uint8_t>(1 + (255 * static_cast<uint64_t>(a)) / (a + b + 1)); };
      uint8_t* t = p->modeTreeProbs[c][L];
      uint32_t a0 = w[0] + w[2] + w[3] + w[4];
      t[0] = static_cast<uint8_t>(1 + (255 * static_cast<uint64_t>(a0)) / total);
      t[1] = node(w[0] + w[2], w[3] + w[4]);
      t[2] = node(w[1] + w[7], w[5] + w[6] + w[8] + w[9]);
      t[3] = node(w[0], w[2]);
      t[4] = node(w[3], w[4]);
      t[5] = node(w[1], w[7]);
      t[6] = node(w[5] + w[6], w[8] + w[9]);
      t[7] = node(w[5], w[6]);
      t[8] = node(w[8], w[9]);
    }
}

void encodeMode(const VP6EntropyProbs* probs, VP6BoolCoder* bc, int lastMode, int mode, int context) {
  CodeMode(VP6_EncodeBool, probs, bc, lastMode, mode, context);
}

void encodeModeTest(const VP6EntropyProbs* probs, VP6BoolCoder* bc, int lastMode, int mode, int context) {
  CodeMode(VP6_EncodeBool2, probs, bc, lastMode, mode, context);
}

void encodeBlockMode(VP6BoolCoder* bc, int blockMode) {
  // The codes are positions in the decoder's kBlockModes table; a mode outside the three listed is
  // sent as 0, the zero vector.
  int code = blockMode == MODE_PREV_NEW ? 1 : blockMode == MODE_PREV_NEAREST ? 2 : blockMode == MODE_PREV_NEAR ? 3 : 0;
  AddBitsToBuffer(bc, static_cast<uint32_t>(code), 2);
}

void encodeMotionVectorComponent(const VP6EntropyProbs* probs, VP6BoolCoder* bc, int component, int value,
                                 int predictor) {
  CodeMvComponent(VP6_EncodeBool, probs, bc, component, value - predictor);
}

void encodeMotionVector(const VP6EntropyProbs* probs, VP6BoolCoder* bc, int x, int y, int mode,
                        const VP6NearVectors& previous, const VP6NearVectors& golden) {
  VP6MotionVector p = Predictor(mode == MODE_GOLDEN_NEW ? golden : previous);
  encodeMotionVectorComponent(probs, bc, 0, x, p.x);
  encodeMotionVectorComponent(probs, bc, 1, y, p.y);
}

void encodeModeAndMotionVector(CP_INSTANCE* cpi, VP6BoolCoder* bc, int row, int column, int* lastMode) {
  VP6FrameState* fs = &cpi->fs;
  const VP6MacroblockInfo& mb = *VP6_MbAt(fs, row, column);
  VP6NearVectors prev, golden{};  // the golden search only for the mode that reads it
  VP6_FindNearVectors(fs, row, column, &prev, mb.mode == MODE_GOLDEN_NEW ? &golden : nullptr);
  // The context comes from the previous-frame search even for golden modes, because the decoder
  // has to pick it before it knows the mode.
  encodeMode(&fs->probs, bc, *lastMode, mb.mode, prev.context);
  *lastMode = mb.mode;
  if (mb.mode == MODE_PREV_NEW || mb.mode == MODE_GOLDEN_NEW) {
    encodeMotionVector(&fs->probs, bc, mb.mv.x, mb.mv.y, mb.mode, prev, golden);
  } else if (mb.mode == MODE_PREV_SPLIT) {
    // All four block modes precede the first block vector, the order in which the decoder reads
    // them.
    for (int b = 0; b < 4; ++b) encodeBlockMode(bc, mb.blockModes[b]);
    for (int b = 0; b < 4; ++b)
      if (mb.blockModes[b] == MODE_PREV_NEW)
        encodeMotionVector(&fs->probs, bc, mb.blockMv[b].x, mb.blockMv[b].y, MODE_PREV_NEW, prev, golden);
  }
}

// Replays the macroblocks in raster order with the contexts and predictors that coding will use,
// so that the counts describe the bits actually sent. Modes and vectors must be final before this
// runs.
void VP6_GatherModeStats(CP_INSTANCE* cpi) {
  VP6FrameState* fs = &cpi->fs;
  std::memset(cpi->modeSameCount, 0, sizeof cpi->modeSameCount);
  std::memset(cpi->modeDiffCount, 0, sizeof cpi->modeDiffCount);
  std::memset(&cpi->mvStats, 0, sizeof cpi->mvStats);
  auto& st = cpi->mvStats;
  auto addDiff = [&](int k, int d) {
    int a = std::abs(d);
    // The same cap as in CodeMvComponent, so that counts and coded bits agree.
    if (a > 255) a = 255;
    ++st.total[k];
    if (a) ++st.nonZero[k];
    if (d > 0) ++st.positive[k];
    if (a < 8) {
      ++st.shortCount[k];
      ++st.shortHist[k][a];
    } else {
      ++st.longCount[k];
      // Zeros are counted because a probability here is the chance of a 0 bit.
      for (int i = 0; i < 8; ++i)
        if (!((a >> i) & 1)) ++st.longBitZero[k][i];
    }
  };
  // The run starts from mode 0; the caller that codes the macroblocks needs the same start for the
  // counts to fit.
  int lastMode = 0;
  for (int r = 0; r < fs->mbRows - 2 * kMbMargin; ++r)
    for (int c = 0; c < fs->mbCols - 2 * kMbMargin; ++c) {
      const VP6MacroblockInfo& mb = *VP6_MbAt(fs, r, c);
      VP6NearVectors prev, golden{};  // the golden search only for the mode that reads it
      VP6_FindNearVectors(fs, r, c, &prev, mb.mode == MODE_GOLDEN_NEW ? &golden : nullptr);
      if (mb.mode == lastMode) {
        ++cpi->modeSameCount[prev.context][mb.mode];
      } else {
        ++cpi->modeDiffCount[prev.context][mb.mode];
      }
      lastMode = mb.mode;
      if (mb.mode == MODE_PREV_NEW || mb.mode == MODE_GOLDEN_NEW) {
        VP6MotionVector p = Predictor(mb.mode == MODE_PREV_NEW ? prev : golden);
        addDiff(0, mb.mv.x - p.x);
        addDiff(1, mb.mv.y - p.y);
      } else if (mb.mode == MODE_PREV_SPLIT) {
        VP6MotionVector p = Predictor(prev);
        for (int b = 0; b < 4; ++b)
          if (mb.blockModes[b] == MODE_PREV_NEW) {
            addDiff(0, mb.blockMv[b].x - p.x);
            addDiff(1, mb.blockMv[b].y - p.y);
          }
      }
    }
}

// Takes multiples of 4 only, as UpdateModeProbs produces them. Sizes 4 to 24 use a short tree and
// larger ones send a / 4 in 7 bits: -40 becomes 1, sign 1, 1, 1, then the value 10. A size of 24
// is what remains when 12, 16 and 20 have each been denied.
void encodeModeDiff(VP6BoolCoder* bc, int d) {
  if (d == 0) {
    VP6_EncodeBool(bc, 0, 205);
    return;
  }
  VP6_EncodeBool(bc, 1, 205);
  VP6_EncodeBool(bc, d < 0, 128);
  int a = std::abs(d);
  if (a <= 8) {
    VP6_EncodeBool(bc, 0, 171);
    VP6_EncodeBool(bc, a == 4, 83);
    return;
  }
  VP6_EncodeBool(bc, 1, 171);
  if (a >= 28) {
    VP6_EncodeBool(bc, 1, 199);
    AddBitsToBuffer(bc, static_cast<uint32_t>(a / 4), 7);
    return;
  }
  VP6_EncodeBool(bc, 0, 199);
  VP6_EncodeBool(bc, a == 12, 140);
  if (a == 12) return;
  VP6_EncodeBool(bc, a == 16, 125);
  if (a == 16) return;
  VP6_EncodeBool(bc, a == 20, 104);
}

// Follows the branches of encodeModeDiff and has to change with them. Costs are in 1/64 bit: the
// even-odds sign adds 64 and the seven plain bits add 448.
uint32_t estimateModeDiffCost(int d) {
  auto bit = [](int b, int p) { return Cost1(b ? 255 - p : p); };
  if (d == 0) return bit(0, 205);
  uint32_t cost = bit(1, 205) + 64;
  int a = std::abs(d);
  if (a <= 8) return cost + bit(0, 171) + bit(a == 4, 83);
  cost += bit(1, 171);
  if (a >= 28) return cost + bit(1, 199) + 448;
  cost += bit(0, 199) + bit(a == 12, 140);
  if (a == 12) return cost;
  cost += bit(a == 16, 125);
  if (a == 16) return cost;
  return cost + bit(a == 20, 104);
}

namespace {

uint32_t StatSetCost(const uint8_t* same, const uint8_t* diff, const uint32_t* a, const uint32_t* b) {
  uint32_t cost = 0;
  for (int m = 0; m < MAX_MODES; ++m) cost += Cost1(same[m]) * a[m] + Cost1(diff[m]) * b[m];
  return cost;
}

}  // namespace

// Works per context in two stages: first it may replace the statistics with one of 16 fixed sets,
// then it may refine them with differences. Both stages change the stored statistics exactly as
// the decoder will.
void UpdateModeProbs(CP_INSTANCE* cpi, VP6BoolCoder* bc) {
  VP6EntropyProbs& p = cpi->fs.probs;
  for (int c = 0; c < 3; ++c) {
    const uint32_t* A = cpi->modeSameCount[c];
    const uint32_t* B = cpi->modeDiffCount[c];
    int best = 0;
    uint32_t bestCost = UINT32_MAX;
    for (int s = 0; s < 16; ++s) {
      uint8_t same[MAX_MODES], diff[MAX_MODES];
      for (int m = 0; m < MAX_MODES; ++m) {
        same[m] = VP6_ModeVq[c][s][m][0];
        diff[m] = VP6_ModeVq[c][s][m][1];
      }
      uint32_t cost = StatSetCost(same, diff, A, B);
      if (cost < bestCost) {
        bestCost = cost;
        best = s;
      }
    }
    uint32_t current = StatSetCost(p.modeSame[c], p.modeDiff[c], A, B);
    uint32_t chosenCost;
    // A new set has to save more than 4 whole bits after its flag, which covers the 4-bit set
    // number. Error-resilient mode sends one regardless, so the statistics do not depend on
    // earlier frames.
    if (!cpi->errorResilient && ((Cost1(81) + bestCost) >> 6) + 4 >= (current >> 6)) {
      VP6_EncodeBool(bc, 0, 174);
      chosenCost = current;
    } else {
      VP6_EncodeBool(bc, 1, 174);
      AddBitsToBuffer(bc, static_cast<uint32_t>(best), 4);
      for (int m = 0; m < MAX_MODES; ++m) {
        p.modeSame[c][m] = VP6_ModeVq[c][best][m][0];
        p.modeDiff[c][m] = VP6_ModeVq[c][best][m][1];
      }
      chosenCost = bestCost;
    }
    // Starting at 1 keeps the divisions below defined for a context with no events.
    uint32_t n = 1;
    for (int m = 0; m < MAX_MODES; ++m) n += A[m] + B[m];
    int deltaS[MAX_MODES], deltaD[MAX_MODES];
    uint8_t tunedS[MAX_MODES], tunedD[MAX_MODES];
    uint32_t deltaCost = 0;
    for (int m = 0; m < MAX_MODES; ++m) {
      int targetS = static_cast<int>(((A[m] * 256 + n / 2) / n) & 255);
      int targetD = static_cast<int>(((B[m] * 256 + n / 2) / n) & 255);
      // Dividing and multiplying by 4 rounds towards zero, to a step the syntax can carry, and
      // never passes the target: from 39 towards 50 the difference is 8, giving 47.
      deltaS[m] = (targetS - p.modeSame[c][m]) / 4 * 4;
      deltaD[m] = (targetD - p.modeDiff[c][m]) / 4 * 4;
      tunedS[m] = static_cast<uint8_t>(p.modeSame[c][m] + deltaS[m]);
      tunedD[m] = static_cast<uint8_t>(p.modeDiff[c][m] + deltaD[m]);
      deltaCost += estimateModeDiffCost(deltaS[m]) + estimateModeDiffCost(deltaD[m]);
    }
    // The refinement must win in whole bits after paying for its flag and every difference, zero
    // ones included.
    if ((StatSetCost(tunedS, tunedD, A, B) + Cost1(1) + deltaCost) >> 6 < (chosenCost >> 6)) {
      VP6_EncodeBool(bc, 1, 254);
      for (int m = 0; m < MAX_MODES; ++m) {
        encodeModeDiff(bc, deltaS[m]);
        encodeModeDiff(bc, deltaD[m]);
        p.modeSame[c][m] = tunedS[m];
        p.modeDiff[c][m] = tunedD[m];
      }
    } else {
      VP6_EncodeBool(bc, 0, 254);
    }
  }
  // The modes of this frame are coded with these probabilities, so the tree is rebuilt here, as
  // the decoder does at the end of VP6_DecodeModeProbs.
  VP6_BuildModeTree(&p);
}

namespace {

// (probability slot, candidate or -1, counts) of one vector node, in sending order.
struct MvNode {
  uint8_t* prob;
  // Stays -1 when the node had no events, which leaves the stored probability alone in
  // BuildandPackMvTree.
  int candidate;
  // Number of 0 bits, then number of 1 bits.
  uint32_t counts[2];
  int updateProb;
};

// Only 7 bits are sent, so the candidate is made even, and 0 becomes 1. With 3 zeros out of 4, 765
// / 4 = 191 becomes 190, is sent as 95 and is doubled again by the reader.
int MvCandidate(uint32_t c0, uint32_t n) {
  if (n == 0) return -1;
  int v = static_cast<int>((255 * c0) / n) & 254;
  return v ? v : 1;
}

// Lists 4 + 14 + 16 = 34 nodes, which is the size of the callers' arrays. The order is the
// bitstream order read by VP6_ConfigureMvEntropyDecoder and must not be changed on one side alone.
int CollectMvNodes(CP_INSTANCE* cpi, MvNode* nodes) {
  VP6EntropyProbs& p = cpi->fs.probs;
  auto& st = cpi->mvStats;
  int count = 0;
  auto add = [&](uint8_t* prob, uint32_t c0, uint32_t n, int u) {
    nodes[count++] = {prob, MvCandidate(c0, n), {c0, n - c0}, u};
  };
  for (int k = 0; k < 2; ++k) {
    add(&p.isShortProb[k], st.shortCount[k], st.total[k], VP6_MvUpdateProbs[k][0]);
    add(&p.signProb[k], st.positive[k], st.nonZero[k], VP6_MvUpdateProbs[k][1]);
  }
  for (int k = 0; k < 2; ++k) {
    const uint32_t* h = st.shortHist[k];
    uint32_t lo = h[0] + h[1] + h[2] + h[3], hi = h[4] + h[5] + h[6] + h[7];
    add(&p.shortProbs[k][0], lo, lo + hi, VP6_MvUpdateProbs[k][2]);
    // Each node counts only the events that reach it: here the magnitudes 0 to 3, with 0 and 1
    // taking the 0 branch.
    add(&p.shortProbs[k][1], h[0] + h[1], lo, VP6_MvUpdateProbs[k][3]);
    add(&p.shortProbs[k][2], h[0], h[0] + h[1], VP6_MvUpdateProbs[k][4]);
    add(&p.shortProbs[k][3], h[2], h[2] + h[3], VP6_MvUpdateProbs[k][5]);
    add(&p.shortProbs[k][4], h[4] + h[5], hi, VP6_MvUpdateProbs[k][6]);
    add(&p.shortProbs[k][5], h[4], h[4] + h[5], VP6_MvUpdateProbs[k][7]);
    add(&p.shortProbs[k][6], h[6], h[6] + h[7], VP6_MvUpdateProbs[k][8]);
  }
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 8; ++i) add(&p.longProbs[k][i], st.longBitZero[k][i], st.longCount[k], VP6_MvUpdateProbs[k][9 + i]);
  return count;
}

void SendMvNode(VP6BoolCoder* bc, const MvNode& n) {
  VP6_EncodeBool(bc, 1, n.updateProb);
  AddBitsToBuffer(bc, static_cast<uint32_t>(n.candidate) >> 1, 7);
  *n.prob = static_cast<uint8_t>(n.candidate);
}

}  // namespace

int32_t VP6_UpdateSavings(int oldProb, int newProb, const uint32_t counts[2]);

void BuildandPackMvTree(CP_INSTANCE* cpi, VP6BoolCoder* bc) {
  MvNode nodes[34];
  int count = CollectMvNodes(cpi, nodes);
  for (int i = 0; i < count; ++i) {
    const MvNode& n = nodes[i];
    if (n.candidate >= 0) {
      int32_t savings = VP6_UpdateSavings(*n.prob, n.candidate, n.counts);
      // An update is sent when the gain beats the extra price of a 1 flag over a 0 flag plus a
      // margin. Declined nodes still write their 0 flag, since the reader expects one per node.
      if (savings > static_cast<int32_t>(Cost1(255 - n.updateProb)) - static_cast<int32_t>(Cost1(n.updateProb)) + 6) {
        SendMvNode(bc, n);
        continue;
      }
    }
    VP6_EncodeBool(bc, 0, n.updateProb);
  }
}

void BuildandPackMvTree2(CP_INSTANCE* cpi, VP6BoolCoder* bc) {
  MvNode nodes[34];
  int count = CollectMvNodes(cpi, nodes);
  for (int i = 0; i < count; ++i) {
    MvNode n = nodes[i];
    // The first four nodes are the short/long and sign probabilities of both components; these are
    // sent unconditionally and the remaining thirty are declined.
    if (i < 4) {
      if (n.candidate < 0) n.candidate = *n.prob;
      SendMvNode(bc, n);
    } else {
      VP6_EncodeBool(bc, 0, n.updateProb);
    }
  }
}

// Prices each mode by running the coding routine with a counting coder, in context 0 only. The
// cost after a different mode is measured from a single predecessor, mode 0, or mode 1 for mode 0
// itself, so modeCost is an estimate.
void BuildModeCostEstimates(CP_INSTANCE* cpi) {
  const VP6EntropyProbs& p = cpi->fs.probs;
  VP6BoolCoder cost{};
  for (int m = 0; m < MAX_MODES; ++m) {
    cost.cost = 0;
    encodeModeTest(&p, &cost, m, m, 0);
    cpi->modeCostSame[m] = cost.cost / 4;
    cost.cost = 0;
    encodeModeTest(&p, &cost, m == 0 ? 1 : 0, m, 0);
    cpi->modeCostOther[m] = cost.cost / 4;
  }
}

void BuildMVCostEstimates(CP_INSTANCE* cpi) {
  const VP6EntropyProbs& p = cpi->fs.probs;
  VP6BoolCoder cost{};
  for (int k = 0; k < 2; ++k) {
    uint32_t* table = k == 0 ? cpi->mvCostXCentre : cpi->mvCostYCentre;
    // The table pointer addresses the middle of its array, so 255 entries must exist on either
    // side; table[-3] is the cost of a difference of -3.
    for (int d = -255; d <= 255; ++d) {
      cost.cost = 0;
      CodeMvComponent(VP6_EncodeBool2, &p, &cost, k, d);
      table[d] = cost.cost / 4;
    }
  }
}

uint32_t modeCost(const CP_INSTANCE* cpi, int previousMode, int mode) {
  return mode == previousMode ? cpi->modeCostSame[mode] : cpi->modeCostOther[mode];
}

// ---- Decoder side ----

namespace {

int ReadModeDiff(VP6BoolDecoder* bd) {
  if (!VP6_DecodeBool(bd, 205)) return 0;
  int negative = VP6_DecodeBool(bd, 128);
  int a;
  if (!VP6_DecodeBool(bd, 171)) {
    a = VP6_DecodeBool(bd, 83) ? 4 : 8;
  } else if (VP6_DecodeBool(bd, 199)) {
    // Seven bits times 4 can reach 508, which is why the caller clamps the updated statistic.
    a = 4 * static_cast<int>(VP6_DecodeBits(bd, 7));
  } else if (VP6_DecodeBool(bd, 140)) {
    a = 12;
  } else if (VP6_DecodeBool(bd, 125)) {
    a = 16;
  } else if (VP6_DecodeBool(bd, 104)) {
    a = 20;
  } else {
    a = 24;
  }
  return negative ? -a : a;
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

int ReadMvComponent(const VP6EntropyProbs& p, VP6BoolDecoder* bd, int k) {
  int a = 0;
  if (VP6_DecodeBool(bd, p.isShortProb[k])) {
    const uint8_t* b = p.longProbs[k];
    for (int i = 0; i < 3; ++i) a |= VP6_DecodeBool(bd, b[i]) << i;
    for (int i = 7; i > 3; --i) a |= VP6_DecodeBool(bd, b[i]) << i;
    // With no high bit set, bit 3 is implied and the short-circuit reads nothing; otherwise it is
    // taken from the stream. This mirrors the omission in CodeMvComponent.
    if (!(a & 0xF0) || VP6_DecodeBool(bd, b[3])) a |= 8;
  } else {
    const uint8_t* s = p.shortProbs[k];
    if (!VP6_DecodeBool(bd, s[0])) {
      if (!VP6_DecodeBool(bd, s[1])) {
        a = VP6_DecodeBool(bd, s[2]);
      } else {
        a = 2 + VP6_DecodeBool(bd, s[3]);
      }
    } else if (!VP6_DecodeBool(bd, s[4])) {
      a = 4 + VP6_DecodeBool(bd, s[5]);
    } else {
      a = 6 + VP6_DecodeBool(bd, s[6]);
    }
  }
  if (a && VP6_DecodeBool(bd, p.signProb[k])) a = -a;
  return a;
}

VP6MotionVector ReadVector(const VP6EntropyProbs& p, VP6BoolDecoder* bd, const VP6NearVectors& near) {
  VP6MotionVector base = Predictor(near);
  // The components are read in separate statements because x comes before y in the stream, and
  // operands of a single expression could be evaluated in either order.
  int x = base.x + ReadMvComponent(p, bd, 0);
  int y = base.y + ReadMvComponent(p, bd, 1);
  return {static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

}  // namespace

void VP6_DecodeModeProbs(VP6FrameState* fs, VP6BoolDecoder* bd) {
  VP6EntropyProbs& p = fs->probs;
  for (int c = 0; c < 3; ++c) {
    if (VP6_DecodeBool(bd, 174)) {
      int set = static_cast<int>(VP6_DecodeBits(bd, 4));
      for (int m = 0; m < MAX_MODES; ++m) {
        p.modeSame[c][m] = VP6_ModeVq[c][set][m][0];
        p.modeDiff[c][m] = VP6_ModeVq[c][set][m][1];
      }
    }
    if (VP6_DecodeBool(bd, 254))
      for (int m = 0; m < MAX_MODES; ++m) {
        p.modeSame[c][m] = Clamp255(p.modeSame[c][m] + ReadModeDiff(bd));
        p.modeDiff[c][m] = Clamp255(p.modeDiff[c][m] + ReadModeDiff(bd));
      }
  }
  VP6_BuildModeTree(&p);
}

void VP6_ConfigureMvEntropyDecoder(VP6FrameState* fs, VP6BoolDecoder* bd) {
  VP6EntropyProbs& p = fs->probs;
  auto read = [&](uint8_t* prob, int u) {
    if (VP6_DecodeBool(bd, u)) {
      // The 7 bits stand for an even probability; 0 becomes 1, so a probability of zero is never
      // stored.
      uint32_t v = VP6_DecodeBits(bd, 7);
      *prob = static_cast<uint8_t>(v ? v << 1 : 1);
    }
  };
  for (int k = 0; k < 2; ++k) {
    read(&p.isShortProb[k], VP6_MvUpdateProbs[k][0]);
    read(&p.signProb[k], VP6_MvUpdateProbs[k][1]);
  }
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 7; ++i) read(&p.shortProbs[k][i], VP6_MvUpdateProbs[k][2 + i]);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 8; ++i) read(&p.longProbs[k][i], VP6_MvUpdateProbs[k][9 + i]);
}

int VP6_DecodeMode(const VP6FrameState* fs, VP6BoolDecoder* bd, int lastMode, int c) {
  const VP6EntropyProbs& p = fs->probs;
  if (VP6_DecodeBool(bd, p.modeSameProb[c][lastMode])) return lastMode;
  const uint8_t* t = p.modeTreeProbs[c][lastMode];
  if (!VP6_DecodeBool(bd, t[0])) {
    if (!VP6_DecodeBool(bd, t[1])) return VP6_DecodeBool(bd, t[3]) ? MODE_PREV_NEW : MODE_PREV_ZERO;
    return VP6_DecodeBool(bd, t[4]) ? MODE_PREV_NEAR : MODE_PREV_NEAREST;
  }
  if (!VP6_DecodeBool(bd, t[2])) return VP6_DecodeBool(bd, t[5]) ? MODE_PREV_SPLIT : MODE_INTRA;
  if (!VP6_DecodeBool(bd, t[6])) return VP6_DecodeBool(bd, t[7]) ? MODE_GOLDEN_NEW : MODE_GOLDEN_ZERO;
  return VP6_DecodeBool(bd, t[8]) ? MODE_GOLDEN_NEAR : MODE_GOLDEN_NEAREST;
}

VP6MotionVector VP6_SplitChromaVector(const VP6MotionVector luma[4]) {
  // Rounds halves away from zero for both signs, allowing for the shift rounding down: a sum of 6
  // gives 8 >> 2 = 2, and -6 gives -5 >> 2 = -2.
  auto average = [](int sum) { return static_cast<int16_t>((sum + (sum < 0 ? 1 : 2)) >> 2); };
  int sx = 0, sy = 0;
  for (int b = 0; b < 4; ++b) {
    sx += luma[b].x;
    sy += luma[b].y;
  }
  return {average(sx), average(sy)};
}

void VP6_decodeModeAndMotionVector(VP6FrameState* fs, VP6BoolDecoder* bd, int row, int column, int* lastMode) {
  VP6NearVectors prev;
  // This search is needed for every macroblock, as its context selects the mode probabilities; the
  // golden search waits until a mode calls for it.
  VP6_FindNearestandNextNearest(fs, row, column, 1, &prev);
  int mode = VP6_DecodeMode(fs, bd, *lastMode, prev.context);
  *lastMode = mode;
  VP6MacroblockInfo& mb = *VP6_MbAt(fs, row, column);
  mb.mode = static_cast<uint8_t>(mode);
  VP6MotionVector v{0, 0};
  switch (mode) {
    case MODE_PREV_NEW:
      v = ReadVector(fs->probs, bd, prev);
      break;
    case MODE_PREV_NEAREST:
      v = prev.nearest;
      break;
    case MODE_PREV_NEAR:
      v = prev.near;
      break;
    case MODE_GOLDEN_NEW:
    case MODE_GOLDEN_NEAREST:
    case MODE_GOLDEN_NEAR: {
      VP6NearVectors golden;
      VP6_FindNearestandNextNearest(fs, row, column, 2, &golden);
      v = mode == MODE_GOLDEN_NEW ? ReadVector(fs->probs, bd, golden)
                                  : mode == MODE_GOLDEN_NEAREST ? golden.nearest : golden.near;
      break;
    }
    default:
      break;
  }
  // The macroblock's mode and vector are copied to all four blocks, so the block fields are filled
  // in for unsplit macroblocks too.
  for (int b = 0; b < 4; ++b) {
    mb.blockModes[b] = static_cast<uint8_t>(mode);
    mb.blockMv[b] = v;
  }
  if (mode == MODE_PREV_SPLIT) {
    static const uint8_t kBlockModes[4] = {MODE_PREV_ZERO, MODE_PREV_NEW, MODE_PREV_NEAREST, MODE_PREV_NEAR};
    for (int b = 0; b < 4; ++b) mb.blockModes[b] = kBlockModes[VP6_DecodeBits(bd, 2)];
    for (int b = 0; b < 4; ++b) {
      switch (mb.blockModes[b]) {
        case MODE_PREV_NEW: mb.blockMv[b] = ReadVector(fs->probs, bd, prev); break;
        case MODE_PREV_NEAREST: mb.blockMv[b] = prev.nearest; break;
        case MODE_PREV_NEAR: mb.blockMv[b] = prev.near; break;
        default: mb.blockMv[b] = {0, 0}; break;
      }
    }
    // The fourth block's vector becomes the one later neighbour searches see for a split
    // macroblock.
    v = mb.blockMv[3];
  }
  mb.mv = v;
}
