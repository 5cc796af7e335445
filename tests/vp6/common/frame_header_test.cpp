// Tests of the frame header and partition layout, and whole frames through writer and reader.
#include "vp6/common/frame_header.h"

#include <gtest/gtest.h>

#include "vp6/random_modes.h"

#include <random>

#include "vp6/decoder/entropy_decoder.h"
#include "vp6/common/mode_coding.h"
#include "vp6/vp6_test_util.h"

namespace {

using vp6test::RandomLevels;
using vp6test::TokenizeAndPack;

// Owns one encoder instance and carries its header and probabilities from frame to frame. The
// constructor sets the stream-wide fields; Frame sets the key flag and quantiser, and tests change
// other header fields directly before calling it.
struct Encoder {
  explicit Encoder(int w = 64, int h = 48, int version = 8, int profile = 3) {
    VPEInitLibrary();
    cpi = CreateCPInstance();
    // Constructors and functions that return a value cannot use the ASSERT macros, so failures
    // here and in Frame are recorded with EXPECT and the run goes on.
    EXPECT_EQ(VP6_InitFrameDetails(cpi, w, h), 0);
    VP6FrameHeader& hd = cpi->fs.header;
    hd.version = static_cast<uint8_t>(version);
    hd.profile = static_cast<uint8_t>(profile);
    hd.multiStream = profile == 0;
    hd.predictionFilterMode = profile == 0 ? 0 : 2;
    hd.varianceThreshold = version == 8 ? 31 : 64;
    hd.mvLengthThreshold = 3;
    hd.filterSelection = version == 8 ? 5 : 16;
  }
  ~Encoder() { DeleteCPInstance(&cpi); }
  std::vector<unsigned char> Frame(bool key, const std::vector<int16_t>& levels, int q = 40) {
    cpi->fs.header.keyFrame = key;
    cpi->fs.header.qIndex = static_cast<uint8_t>(q);
    ++cpi->frameNumber;
    // The probabilities must be in their key-frame state before packing. The round-trip test
    // compares them with the reader's after each frame, including a second key frame that follows
    // inter frames.
    if (key) VP6_StartKeyFrameProbs(&cpi->fs);
    // The non-zero fill makes a byte the writer skipped visible, which the check of the unused
    // byte between two partitions relies on.
    std::vector<unsigned char> out(200000, 0xEE);
    EXPECT_EQ(TokenizeAndPack(cpi, levels, out), 0);
    return out;
  }
  int Blocks() const { return cpi->fs.visibleMbs * 6; }
  CP_INSTANCE* cpi;
};

// Keeps the reader's state between calls, so frames must be read in coding order from a key frame
// on. It does not call VPEInitLibrary itself; each test builds an Encoder first, which does.
struct Decoder {
  explicit Decoder(int w = 64, int h = 48) { EXPECT_EQ(VP6_InitFrameDetails(&fs, w, h), 0); }
  ~Decoder() { VP6_DeleteFrameDetails(&fs); }
  int Read(const std::vector<unsigned char>& frame, std::vector<int16_t>& levels) {
    // Six blocks of 64 levels per macroblock. The fill value shows up in a comparison if the
    // reader leaves a position unwritten, even one that should be zero.
    levels.assign(fs.visibleMbs * 6 * 64, 0x7777);
    return VP6_ReadFrameEntropy(&fs, frame.data(), static_cast<int32_t>(frame.size()), levels.data(), nullptr);
  }
  VP6FrameState fs{};
};

// Bool-coded header bits read back one field at a time from the first partition.
struct BoolFields {
  BoolFields(const std::vector<unsigned char>& f, int start, int end) {
    VP6_StartDecode(&bd, f.data() + start, end - start);
  }
  // Each call consumes its bits, so the calls must follow the header's field order, and fields of
  // no interest still have to be read past.
  uint32_t operator()(int bits) { return VP6_DecodeBits(&bd, bits); }
  VP6BoolDecoder bd;
};

TEST(FrameHeader, AdvancedKeyFrameLayout) {
  Encoder e(64, 48, 8, 3);
  std::mt19937 rng(1);
  auto frame = e.Frame(true, RandomLevels(rng, e.Blocks()), 37);
  EXPECT_EQ(frame[0], 37 << 1);  // key frame, quantiser, one partition
  // The version sits above bit 2, the profile in bits 1 and 2, and the interlaced flag in bit 0:
  // version 8 with profile 3 gives 0x46.
  EXPECT_EQ(frame[1], (8 << 3) | (3 << 1));
  // Rows and columns below 128: the first 32 bool-coded bits are the plain bytes.
  EXPECT_EQ(frame[2], 3);
  // Sizes are counted in 16-pixel macroblocks, rows first: 48 / 16 = 3 and 64 / 16 = 4. The same
  // pair then follows a second time.
  EXPECT_EQ(frame[3], 4);
  EXPECT_EQ(frame[4], 3);
  EXPECT_EQ(frame[5], 4);
  BoolFields bits(frame, 2, static_cast<int>(frame.size()));
  bits(32);
  EXPECT_EQ(bits(2), 0u);   // scaling mode
  EXPECT_EQ(bits(1), 1u);   // adaptive filter
  EXPECT_EQ(bits(5), 31u);  // variance threshold, version 8: as is
  EXPECT_EQ(bits(3), 3u);
  EXPECT_EQ(bits(4), 5u);   // filter selection
  EXPECT_EQ(bits(1), 0u);   // no Huffman
}

TEST(FrameHeader, SimpleInterFrameTwoPartitions) {
  Encoder e(64, 48, 6, 0);
  std::mt19937 rng(2);
  auto key = e.Frame(true, RandomLevels(rng, e.Blocks()));
  EXPECT_EQ(key[0], (40 << 1) | 1);
  EXPECT_EQ(key[1], 6 << 3);
  auto inter = e.Frame(false, RandomLevels(rng, e.Blocks()), 20);
  // The top bit marks an inter frame and the lowest bit two partitions: 0x80 | 40 | 1 = 0xA9.
  EXPECT_EQ(inter[0], 0x80 | (20 << 1) | 1);
  int offset = (inter[1] << 8) | inter[2];
  // The offset counts from the start of the frame. An inter frame has one raw byte and two offset
  // bytes, so the first partition begins at byte 3; with offset 100 it fills bytes 3 to 98, byte
  // 99 is unused and the second partition starts at 100.
  int l1 = offset - 4;
  ASSERT_GT(l1, 0);
  ASSERT_LT(offset, static_cast<int>(inter.size()));
  EXPECT_EQ(inter[3 + l1], 0);  // the unused byte, never left holding old data
  Decoder d;
  std::vector<int16_t> levels;
  ASSERT_EQ(d.Read(key, levels), 0);
  ASSERT_EQ(d.Read(inter, levels), 0);
  EXPECT_EQ(d.fs.header.secondPartitionOffset, offset);
  EXPECT_EQ(d.fs.header.predictionFilterMode, 0);
  // The Encoder constructor put 16 here for version 6, yet the reader of a simple-profile stream
  // is expected to end with 14.
  EXPECT_EQ(d.fs.header.filterSelection, 14);
}

// Version 6: the threshold 64 is written as 2 and read as 64; no selection bits, no update flag.
TEST(FrameHeader, Version6AdvancedStream) {
  Encoder e(64, 48, 6, 3);
  std::mt19937 rng(3);
  auto key = e.Frame(true, RandomLevels(rng, e.Blocks()));
  BoolFields bits(key, 2, static_cast<int>(key.size()));
  // Skips the four size bytes and the two scaling bits, 32 + 2.
  bits(34);
  EXPECT_EQ(bits(1), 1u);
  EXPECT_EQ(bits(5), 2u);
  EXPECT_EQ(bits(3), 3u);
  EXPECT_EQ(bits(1), 0u);  // straight to the Huffman flag
  e.cpi->fs.header.loopFilter = 2;
  auto inter = e.Frame(false, RandomLevels(rng, e.Blocks()));
  // An inter frame carries no version byte, so with a single partition the bool-coded data starts
  // at byte 1, not 2.
  BoolFields ib(inter, 1, static_cast<int>(inter.size()));
  EXPECT_EQ(ib(1), 0u);       // golden refresh
  EXPECT_EQ(ib(2), 2u);       // loop filter setting 2: 1 then 0
  EXPECT_EQ(ib(1), 0u);       // Huffman flag: no update flag in version 6
  Decoder d;
  std::vector<int16_t> levels;
  ASSERT_EQ(d.Read(key, levels), 0);
  EXPECT_EQ(d.fs.header.varianceThreshold, 64);
  EXPECT_EQ(d.fs.header.filterSelection, 16);
  ASSERT_EQ(d.Read(inter, levels), 0);
  EXPECT_EQ(d.fs.header.loopFilter, 2);
}

TEST(FrameHeader, UnchangedFilterSettingsAreNotResent) {
  Encoder e(64, 48, 8, 3);
  std::mt19937 rng(4);
  auto key = e.Frame(true, RandomLevels(rng, e.Blocks()));
  e.cpi->fs.header.filterSelection = 9;  // changed: the first inter frame carries the block
  auto first = e.Frame(false, RandomLevels(rng, e.Blocks()));
  auto second = e.Frame(false, RandomLevels(rng, e.Blocks()));
  BoolFields a(first, 1, static_cast<int>(first.size()));
  EXPECT_EQ(a(1), 0u);
  EXPECT_EQ(a(1), 0u);  // loop filter 0
  EXPECT_EQ(a(1), 1u);  // update flag
  EXPECT_EQ(a(1), 1u);
  // Passes over the 5-bit variance threshold and the 3-bit vector length threshold, which are sent
  // again although only the selection changed.
  a(8);
  EXPECT_EQ(a(4), 9u);
  BoolFields b(second, 1, static_cast<int>(second.size()));
  EXPECT_EQ(b(3), 0u);  // golden, loop filter, update flag 0
  Decoder d;
  std::vector<int16_t> levels;
  // The second inter frame sends no filter settings, so the 9 checked below must survive in the
  // reader's state from the first.
  for (auto* f : {&key, &first, &second}) ASSERT_EQ(d.Read(*f, levels), 0);
  EXPECT_EQ(d.fs.header.filterSelection, 9);
}

TEST(FrameHeader, ReaderRejectsBadInput) {
  Encoder e(64, 48, 6, 0);
  std::mt19937 rng(5);
  auto key = e.Frame(true, RandomLevels(rng, e.Blocks()));
  auto inter = e.Frame(false, RandomLevels(rng, e.Blocks()));
  std::vector<int16_t> levels;
  {
    Decoder d;
    EXPECT_EQ(d.Read(inter, levels), kHeaderNoKeyFrame);
  }
  // The bytes are built by hand around the field under test. In the offset cases 0xFFF0 lies far
  // beyond the 8-byte frame, while 2 points into the 4 raw bytes of a two-partition key frame. The
  // wrong-size case announces 9 by 9 macroblocks to a decoder set up for 3 by 4.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int result;
  } cases[] = {
      {"empty", {}, kHeaderTruncated},
      {"version 9", {0x00, 9 << 3, 0, 0, 0, 0}, kHeaderBadVersion},
      {"offset past the end", {key[0], key[1], 0xFF, 0xF0, 0, 0, 0, 0}, kHeaderTruncated},
      {"offset inside the raw header", {key[0], key[1], 0x00, 0x02, 0, 0, 0, 0}, kHeaderTruncated},
      {"zero macroblocks", {0x00, (8 << 3) | (3 << 1), 0, 0, 0, 0, 0, 0, 0, 0}, kHeaderTruncated},
      {"cut short", std::vector<unsigned char>(key.begin(), key.begin() + key.size() / 2), -6},
      {"wrong size", {0x01, (8 << 3), 0x00, 0x10, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -5},
      {"simple profile, no offset yet", {0x00, (8 << 3), 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0}, kHeaderTruncated},
  };
  for (auto& c : cases) {
    // A new decoder per case keeps one rejected frame from influencing the next result.
    Decoder d;
    EXPECT_EQ(d.Read(c.bytes, levels), c.result) << c.what;
  }
  // An interlaced key frame ends the read at once.
  Decoder d;
  VP6BoolDecoder bd;
  VP6FrameLayout layout;
  // Bit 0 of the second byte is the interlaced flag. The frame ends there, so a result of 0 shows
  // that the reader asked for no size fields.
  const unsigned char interlaced[] = {0x00, (8 << 3) | 1};
  EXPECT_EQ(VP6_LoadFrameHeader(&d.fs, interlaced, 2, &bd, &layout), 0);
  EXPECT_EQ(d.fs.header.interlaced, 1);
}

// Random levels, modes and vectors through the writer and the reader, in every layout: one or
// two partitions, bool or Huffman tokens, versions 6 and 8.
TEST(FrameRoundTrip, LevelsModesAndVectors) {
  struct Layout {
    int version, profile;
    bool huffman, errorResilient;
  } layouts[] = {{8, 3, false, false}, {6, 3, false, false}, {8, 0, false, false},
                 {8, 0, true, false},  {6, 0, true, false},  {8, 3, false, true}, {8, 0, true, true}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(testing::Message() << "version " << l.version << " profile " << l.profile << " huffman " << l.huffman
                                    << " error-resilient " << l.errorResilient);
    Encoder e(96, 64, l.version, l.profile);
    e.cpi->errorResilient = l.errorResilient;
    Decoder d(96, 64);
    std::mt19937 rng(100 + l.version + l.profile + l.huffman + 7 * l.errorResilient);
    for (int f = 0; f < 5; ++f) {
      // The key frame at 3 follows inter frames, so it also tests that both sides drop what those
      // frames adapted.
      bool key = f == 0 || f == 3;
      e.cpi->fs.header.useHuffman = l.huffman;
      e.cpi->fs.header.goldenRefresh = f == 2;
      e.cpi->fs.header.loopFilter = static_cast<uint8_t>(f % 3 == 1 ? 2 : f % 3 == 2 ? 3 : 0);
      auto levels = RandomLevels(rng, e.Blocks());
      if (!key) vp6_test::RandomModes(&e.cpi->fs, rng, {100, false, false});
      auto frame = e.Frame(key, levels, static_cast<int>(rng() % 64));
      std::vector<int16_t> decoded;
      ASSERT_EQ(d.Read(frame, decoded), 0) << "frame " << f;
      ASSERT_EQ(decoded, levels) << "frame " << f;
      // On key frames the reader's flag is compared with itself, so this checks inter frames only;
      // the key frame header has no golden refresh bit.
      EXPECT_EQ(d.fs.header.goldenRefresh, key ? d.fs.header.goldenRefresh : e.cpi->fs.header.goldenRefresh);
      // Huffman tokens are expected only in the simple profile, whatever the encoder's flag asks
      // for.
      EXPECT_EQ(d.fs.header.useHuffman, l.profile == 0 && l.huffman);
      for (int i = 0; i < e.cpi->fs.mbGridSize; ++i) {
        const VP6MacroblockInfo& a = e.cpi->fs.mbInfo[i];
        const VP6MacroblockInfo& b = d.fs.mbInfo[i];
        ASSERT_EQ(a.mode, b.mode) << "frame " << f << " macroblock " << i;
        ASSERT_EQ(a.mv, b.mv) << "frame " << f << " macroblock " << i;
        // The four block modes and vectors are compared for split macroblocks only; for other
        // modes the test asks nothing of them.
        if (a.mode == MODE_PREV_SPLIT)
          for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(a.blockModes[k], b.blockModes[k]);
            ASSERT_EQ(a.blockMv[k], b.blockMv[k]);
          }
      }
      // Both sides hold the same probabilities after every frame.
      ASSERT_EQ(0, memcmp(&e.cpi->fs.probs, &d.fs.probs, sizeof d.fs.probs)) << "frame " << f;
    }
  }
}

}  // namespace
