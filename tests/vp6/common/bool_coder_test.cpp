// Tests of the boolean encoder, its cost table and the decoder that inverts it.
#include "vp6/common/bool_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

std::vector<unsigned char> Encode(const std::vector<std::pair<int, int>>& bits, size_t capacity = 4096) {
  std::vector<unsigned char> out(capacity, 0xEE);
  VP6BoolCoder c{};
  VP6_StartEncode(&c, out.data(), static_cast<int32_t>(out.size()));
  for (auto [bit, p] : bits) VP6_EncodeBool(&c, bit, p);
  VP6_StopEncode(&c);
  EXPECT_EQ(c.overflow, 0);
  out.resize(c.position);
  return out;
}

TEST(BoolCoder, WorkedVectors) {
  // A run at probability 128 starting with 0 comes out as the plain bits.
  auto bytes = Encode({{0, 128}, {0, 128}, {0, 128}, {0, 128}, {1, 128}, {1, 128}, {1, 128}, {1, 128}});
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], 0x0F);
  std::vector<std::pair<int, int>> plain;
  for (int v : {0x0A, 0x55, 0xC3}) for (int i = 7; i >= 0; --i) plain.push_back({(v >> i) & 1, 128});
  plain[0].first = 0;  // 0x0A starts with 0
  bytes = Encode(plain);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0x55);
  EXPECT_EQ(bytes[2], 0xC3);
  // Nothing coded: two zero bytes.
  bytes = Encode({});
  EXPECT_EQ(bytes, (std::vector<unsigned char>{0, 0}));
  // The decoder's first decision on 80 00 00 00.
  const unsigned char d[] = {0x80, 0, 0, 0};
  VP6BoolDecoder dec{};
  VP6_StartDecode(&dec, d, 4);
  EXPECT_EQ(VP6_DecodeBool(&dec, 128), 1);
  EXPECT_EQ(dec.range, 254u);
}

TEST(BoolCoder, CostTable) {
  struct { int p; uint32_t cost; } rows[] = {{0, 2047}, {1, 2047}, {2, 1791}, {23, 889}, {127, 257}, {128, 255}, {254, 1}, {255, 1}};
  for (auto r : rows) EXPECT_EQ(VP6_ProbCost[r.p], r.cost) << r.p;
  VP6BoolCoder c{};
  VP6_EncodeBool2(&c, 0, 128);
  EXPECT_EQ(c.cost, 255u);
  VP6_EncodeBool2(&c, 1, 128);
  EXPECT_EQ(c.cost, 255u + 257u);
}

// A carry out of the window must ripple back through every 0xFF byte already written. The bits
// are chosen by decoding 80 00 00 ... so the coded value creeps up to the byte boundary from below
// (writing 7F FF FF ...); a few more 1 bits then push it over.
TEST(BoolCoder, CarryAcrossRunOfFFBytes) {
  std::vector<unsigned char> target(64, 0);
  target[0] = 0x80;
  VP6BoolDecoder dec{};
  VP6_StartDecode(&dec, target.data(), static_cast<int32_t>(target.size()));
  std::vector<std::pair<int, int>> bits;
  for (int i = 0; i < 100; ++i) bits.push_back({VP6_DecodeBool(&dec, 200), 200});
  auto below = Encode(bits);
  ASSERT_GE(below.size(), 8u);
  EXPECT_EQ(below[0], 0x7F);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(below[i], 0xFF) << i;
  for (int i = 0; i < 6; ++i) bits.push_back({1, 128});
  auto over = Encode(bits);
  ASSERT_GE(over.size(), 8u);
  EXPECT_EQ(over[0], 0x80);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(over[i], 0x00) << i;
  VP6_StartDecode(&dec, over.data(), static_cast<int32_t>(over.size()));
  for (auto [bit, p] : bits) ASSERT_EQ(VP6_DecodeBool(&dec, p), bit);
}

TEST(BoolCoder, RandomRoundTripWithBool128AndBits) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<std::pair<int, int>> bits;
    int n = 1 + static_cast<int>(rng() % 5000);
    for (int i = 0; i < n; ++i) {
      int p = 1 + static_cast<int>(rng() % 255);
      int bit = static_cast<int>(rng() % 256) >= p;  // roughly follows p
      if (trial % 4 == 0) bit = rng() & 1;            // and some that ignore it
      bits.push_back({bit, p});
    }
    bits.push_back({1, 128});
    for (int i = 0; i < 12; ++i) bits.push_back({(0xA5C >> (11 - i)) & 1, 128});
    auto bytes = Encode(bits, 16384);
    // Whatever follows the partition must not matter.
    size_t length = bytes.size();
    bytes.insert(bytes.end(), 8, static_cast<unsigned char>(rng()));
    VP6BoolDecoder dec{};
    VP6_StartDecode(&dec, bytes.data(), static_cast<int32_t>(length + (trial & 1) * 8));
    for (int i = 0; i < n; ++i) ASSERT_EQ(VP6_DecodeBool(&dec, bits[i].second), bits[i].first) << trial << ":" << i;
    EXPECT_EQ(VP6_DecodeBool128(&dec), 1);
    EXPECT_EQ(VP6_DecodeBits(&dec, 12), 0xA5Cu);
  }
}

// The renormalisation a bit at a time, as the format defines it: the encoder's one-step form must
// leave the same bytes, carries, position and overflow for any decisions.
struct BitwiseCoder {
  std::vector<unsigned char> bytes;
  int32_t end;
  uint32_t low = 0, range = 255;
  int32_t count = -24, position = 0, overflow = 0;

  explicit BitwiseCoder(int32_t capacity) : bytes(size_t(capacity), 0xEE), end(capacity) {}
  void Encode(int bit, int p) {
    const uint32_t split = 1 + (((range - 1) * static_cast<uint32_t>(p)) >> 8);
    if (bit) {
      low += split;
      range -= split;
    } else {
      range = split;
    }
    while (range < 128) {
      range <<= 1;
      if (low & 0x80000000u) {
        int32_t x = std::min(position, end) - 1;
        for (; x >= 0 && bytes[size_t(x)] == 0xFF; --x) bytes[size_t(x)] = 0;
        if (x >= 0) ++bytes[size_t(x)];
      }
      low <<= 1;
      if (++count == 0) {
        if (position < end) bytes[size_t(position)] = static_cast<unsigned char>(low >> 24);
        else overflow = 1;
        ++position;
        low &= 0xFFFFFF;
        count = -8;
      }
    }
  }
};

TEST(BoolCoder, SameBytesAsBitwiseRenormalisation) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 60; ++trial) {
    // Skewed probabilities and bits against them give long shifts and carries; small buffers
    // give the overflow path.
    const int32_t capacity = trial % 3 == 0 ? 1 + static_cast<int32_t>(rng() % 40) : 8192;
    BitwiseCoder reference(capacity);
    std::vector<unsigned char> out(size_t(capacity), 0xEE);
    VP6BoolCoder c{};
    VP6_StartEncode(&c, out.data(), capacity);
    const int n = 1 + static_cast<int>(rng() % 6000);
    for (int i = 0; i < n; ++i) {
      const int p = trial % 2 ? (rng() & 1 ? 1 + static_cast<int>(rng() % 8) : 248 + static_cast<int>(rng() % 8))
                              : 1 + static_cast<int>(rng() % 255);
      const int bit = trial % 5 == 0 ? (p < 128) : static_cast<int>(rng() & 1);
      reference.Encode(bit, p);
      VP6_EncodeBool(&c, bit, p);
      ASSERT_EQ(c.position, reference.position) << trial << ":" << i;
    }
    EXPECT_EQ(out, reference.bytes) << trial;
    EXPECT_EQ(c.lowValue, reference.low) << trial;
    EXPECT_EQ(c.range, reference.range) << trial;
    EXPECT_EQ(c.overflow, reference.overflow) << trial;
  }
}

// The end bound: a small buffer is never written past, and the caller learns of it.
TEST(BoolCoder, OverflowIsFlaggedNotWritten) {
  std::vector<unsigned char> out(8 + 4, 0xEE);
  VP6BoolCoder c{};
  VP6_StartEncode(&c, out.data(), 8);
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) VP6_EncodeBool(&c, rng() & 1, 128);
  VP6_StopEncode(&c);
  EXPECT_EQ(c.overflow, 1);
  EXPECT_GT(c.position, 8);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(out[i], 0xEE);
  // A decoder given too little data reads zeros and says so.
  VP6BoolDecoder dec{};
  VP6_StartDecode(&dec, out.data(), 2);
  for (int i = 0; i < 64; ++i) VP6_DecodeBool(&dec, 128);
  EXPECT_GT(dec.overrun, 0);
}

}  // namespace
