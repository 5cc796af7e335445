// Coefficient tokenizer: value-to-token table, token list, counts and the Huffman block runs.
#include "vp6/encoder/tokenizer.h"

#include <array>
#include <cstring>

#include "vp6/common/bitstream_tables.h"
#include "vp6/encoder/encoder_instance.h"

namespace {

constexpr int32_t kRangeMin[11] = {0, 1, 2, 3, 4, 5, 7, 11, 19, 35, 67};  // VP6_DctRangeMinVals

constexpr DctValueToken MakeToken(int v) {
  if (v == 0) return {ZERO_TOKEN, 0};
  uint32_t s = v < 0 ? 1 : 0;
  int a = v < 0 ? -v : v;
  if (a <= 4) return {static_cast<uint32_t>(a), s};
  int token = DCT_VAL_CATEGORY6;
  while (a < kRangeMin[token]) --token;
  return {static_cast<uint32_t>(token), (static_cast<uint32_t>(a - kRangeMin[token]) << 1) | s};
}

void Append(CP_INSTANCE* cpi, uint32_t token, uint32_t value, uint32_t left = 0, uint32_t above = 0) {
  cpi->tokens[cpi->tokenCount++] = {token, value, left, above};
}

void CloseRun(CP_INSTANCE* cpi, int32_t& count, int32_t start) {
  if (count > 0) cpi->tokens[start].value = static_cast<uint32_t>(count);
  count = 0;
}

void ExtendRun(CP_INSTANCE* cpi, int32_t& count, int32_t& start) {
  if (count == 0) start = cpi->tokenCount - 1;
  if (++count == kMaxZeroRun) CloseRun(cpi, count, start);
}

// The coded positions whose level is not 0, one bit each (bit p: position p), or 0 when every
// AC level (every coefficient but the DC) is 0. Most blocks have no AC level at all: one pass
// over the storage, four levels a word, settles those (the first word without its DC). In the
// others, a lane's top bit is set when the lane is not 0 (adding 0x7FFF carries into it from any
// lower bit), and one multiply, whose partial products never overlap, gathers a word's four top
// bits; the coded positions of the levels found give the bits.
uint64_t NonZeroPositions(const CP_INSTANCE* cpi, const int16_t* levels) {
  auto word = [levels](int i) {
    uint64_t w;
    std::memcpy(&w, levels + 4 * i, sizeof w);
    return w;
  };
  uint64_t any = word(0) & ~uint64_t{0xFFFF};
#pragma GCC unroll 16
  for (int i = 1; i < 16; ++i) any |= word(i);
  if (any == 0) return 0;
  constexpr uint64_t kLow = 0x7FFF7FFF7FFF7FFFULL, kTop = 0x8000800080008000ULL;
  constexpr uint64_t kGather = (uint64_t{1} << 45) | (uint64_t{1} << 30) | (uint64_t{1} << 15) | 1;
  uint64_t positions = 0;
  for (int i = 0; i < 16; ++i) {
    const uint64_t w = word(i);
    if (!w) continue;
    const uint64_t top = (((w & kLow) + kLow) | w) & kTop;
    for (uint64_t lanes = (top * kGather) >> 60; lanes; lanes &= lanes - 1)
      positions |= uint64_t{1} << cpi->scanPosition[4 * i + __builtin_ctzll(lanes)];
  }
  return positions;
}

// The last coded position holding an AC level that is not 0 (0: none).
int LastNonZero(const CP_INSTANCE* cpi, uint64_t positions) {
  const uint64_t ac = positions & ~(uint64_t{1} << cpi->scanPosition[0]) & ~uint64_t{1};
  return ac ? 63 - __builtin_clzll(ac) : 0;
}

int LastPositionEntry(const CP_INSTANCE* cpi, int last) {
  int eob = last < 63 ? last + 1 : 63;
  return cpi->fs.probs.lastPosition[eob];
}

}  // namespace

// Built by the compiler: no thread ever writes it, so encoders may start on any thread.
constinit const std::array<DctValueToken, kDctValueMax - kDctValueMin + 1> VP6_ValueTokens = [] {
  std::array<DctValueToken, kDctValueMax - kDctValueMin + 1> t{};
  for (int v = kDctValueMin; v <= kDctValueMax; ++v) t[v - kDctValueMin] = MakeToken(v);
  return t;
}();

void FillValueTokens() {}

void VP6_SetScanMap(CP_INSTANCE* cpi, const uint8_t order[64]) {
  for (int p = 0; p < 64; ++p) {
    cpi->scanMap[p] = order[p];
    cpi->scanPosition[order[p]] = static_cast<uint8_t>(p);
  }
}

void VP6_StartTokenFrame(CP_INSTANCE* cpi) {
  cpi->tokenCount = 0;
  std::memset(&cpi->counts, 0, sizeof cpi->counts);
  for (int t = 0; t < 2; ++t) cpi->zeroDcRun[t] = cpi->eobRun[t] = cpi->zeroDcRunStart[t] = cpi->eobRunStart[t] = 0;
}

void VP6_EndTokenFrame(CP_INSTANCE* cpi) {
  for (int t = 0; t < 2; ++t) {
    CloseRun(cpi, cpi->zeroDcRun[t], cpi->zeroDcRunStart[t]);
    CloseRun(cpi, cpi->eobRun[t], cpi->eobRunStart[t]);
  }
}

int TokenizeFrag(CP_INSTANCE* cpi, const int16_t* levels, int planeType, int leftDcNonZero, int aboveDcNonZero) {
  VP6TokenCounts& counts = cpi->counts;
  DctValueToken dc = VP6_ValueToken(levels[cpi->scanMap[0]]);
  if (dc.token != ZERO_TOKEN) CloseRun(cpi, cpi->zeroDcRun[planeType], cpi->zeroDcRunStart[planeType]);
  Append(cpi, dc.token, dc.value, leftDcNonZero ? 1 : 0, aboveDcNonZero ? 1 : 0);
  if (dc.token != ZERO_TOKEN || cpi->zeroDcRun[planeType] == 0) ++counts.huffDc[planeType][dc.token];
  if (dc.token == ZERO_TOKEN) ExtendRun(cpi, cpi->zeroDcRun[planeType], cpi->zeroDcRunStart[planeType]);
  ++counts.dc[planeType][dc.token];
  int context = VP6_PrevTokenIndex[dc.token];

  const uint64_t positions = NonZeroPositions(cpi, levels);
  const int last = LastNonZero(cpi, positions);
  if (last > 0) {
    CloseRun(cpi, cpi->eobRun[planeType], cpi->eobRunStart[planeType]);
    // Positions 1..last that hold a level; the gaps between them are the zero runs.
    uint64_t rest = positions & ~uint64_t{1} & (last == 63 ? ~uint64_t{0} : (uint64_t{2} << last) - 1);
    // Written through a local pointer: the count behind `cpi` would be reloaded after every store.
    VP6TokenEntry* out = cpi->tokens + cpi->tokenCount;
    for (int p = 1; rest; rest &= rest - 1) {
      const int q = __builtin_ctzll(rest);
      if (q > p) {
        const int r = q - p;
        ++counts.ac[planeType][context][VP6_CoeffToBand[p]][ZERO_TOKEN];
        ++counts.huffAc[planeType][context][VP6_CoeffToBand[p]][ZERO_TOKEN];
        int set = p >= 6 ? 1 : 0;
        ++counts.zeroRuns[set][r];
        ++counts.zeroRunTotal[set];
        *out++ = {ZERO_TOKEN, static_cast<uint32_t>(r - 1), 0, 0};
        context = 0;
      }
      DctValueToken t = VP6_ValueToken(levels[cpi->scanMap[q]]);
      ++counts.ac[planeType][context][VP6_CoeffToBand[q]][t.token];
      ++counts.huffAc[planeType][context][VP6_CoeffToBand[q]][t.token];
      *out++ = {t.token, t.value, 0, 0};
      context = VP6_PrevTokenIndex[t.token];
      p = q + 1;
    }
    cpi->tokenCount = static_cast<int32_t>(out - cpi->tokens);
  }
  if (last < 63) {
    int eobPos = last + 1;
    ++counts.ac[planeType][context][VP6_CoeffToBand[eobPos]][DCT_EOB_TOKEN];
    if (eobPos != 1 || cpi->eobRun[planeType] == 0) ++counts.huffAc[planeType][context][VP6_CoeffToBand[eobPos]][DCT_EOB_TOKEN];
    Append(cpi, DCT_EOB_TOKEN, 0);
    if (eobPos == 1) ExtendRun(cpi, cpi->eobRun[planeType], cpi->eobRunStart[planeType]);
  }
  return LastPositionEntry(cpi, last);
}

int TokenizeFrag_mod(CP_INSTANCE* cpi, const int16_t* levels, int) {
  return LastPositionEntry(cpi, LastNonZero(cpi, NonZeroPositions(cpi, levels)));
}

// These two take part in the Huffman block runs like any block: a ZERO DC or a position-1 EOB
// that is in no announced run would otherwise be dropped from a Huffman partition.
void TokenizeFrag_DC(CP_INSTANCE* cpi, const int16_t* levels, int planeType, int leftDcNonZero, int aboveDcNonZero) {
  int16_t block[64] = {};
  block[cpi->scanMap[0]] = levels[cpi->scanMap[0]];
  TokenizeFrag(cpi, block, planeType, leftDcNonZero, aboveDcNonZero);
}

void TokenizeFrag_prev(CP_INSTANCE* cpi, int planeType, int leftDcNonZero, int aboveDcNonZero) {
  const int16_t block[64] = {};
  TokenizeFrag(cpi, block, planeType, leftDcNonZero, aboveDcNonZero);
}
