// Compressor settings: defaults, binary and text state forms, their round trips and refusals.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vp6/common/brix_mem.h"
#include "vp6/encoder/compressor_settings.h"

namespace {

// Feeds binary blobs and text to setState, reads them back through getState and
// VP6_FormatSettingsText, and checks the stored values, the answer codes and the calls that reach
// a recording sink. The fixture fills a main and an alpha block with defaults before each test and
// points one target at both blocks, the last-kind variable and the sink. Tests then choose a route
// by flipping the target's alpha flag or the sink's running flags. Answers are codes of their own:
// an accepted kind 1 blob gives 2056 whatever size was passed, a refused one gives 0.
constexpr uint32_t kVP62 = 0x32365056;  // "VP62" little-endian

// Stands in for the encoder side. Each call is kept as one string with its arguments, so comparing
// the vector checks which calls came, with what values and in what order.
struct RecordingSink : VP6StateSink {
  bool running = false, alphaRunning = false;
  std::vector<std::string> calls;
  bool EncoderRunning() override { return running; }
  bool AlphaEncoderRunning() override { return alphaRunning; }
  void ChangeSetting(int32_t code, int32_t value) override {
    calls.push_back("change " + std::to_string(code) + " " + std::to_string(value));
  }
  void StoreReferencePair(int32_t code, int32_t value) override {
    calls.push_back("store " + std::to_string(code) + " " + std::to_string(value));
  }
  void ResizeInput(int32_t w, int32_t h) override { calls.push_back("resize " + std::to_string(w) + "x" + std::to_string(h)); }
  void Reconfigure() override { calls.push_back("reconfigure"); }
  void ReconfigureAlpha() override { calls.push_back("reconfigure alpha"); }
};

class Settings : public ::testing::Test {
 protected:
  VP6CompressorSettings main{}, alpha{};
  // Starts at -1, which is neither kind 0 nor kind 1, so a later 0 or 1 proves that setState wrote
  // it.
  int32_t lastKind = -1;
  RecordingSink sink;
  VP6StateTarget target;
  // The target holds pointers into the fixture, so a copy of it still writes to the same blocks,
  // last kind and sink unless a test replaces a pointer.
  void SetUp() override {
    ASSERT_EQ(VP6_DefaultSettings(&main, false), 0);
    ASSERT_EQ(VP6_DefaultSettings(&alpha, true), 0);
    target.fourcc = kVP62;
    target.main = &main;
    target.alpha = &alpha;
    target.lastKind = &lastKind;
    target.sink = &sink;
  }
  // Builds a kind 1 blob that states only size and rate. Fields a test leaves alone arrive as 0
  // and not as the creation defaults; the log test, for example, sees OutputFrameRate 0 where the
  // default is 30.
  static VP6StateBlob Blob(int32_t width, int32_t height, int32_t num, int32_t den) {
    VP6StateBlob b;
    std::memset(&b, 0, sizeof(b));
    b.fourcc = kVP62;
    b.kind = 1;
    b.record.size = kVP6ConfigRecordSize;
    b.record.width = width;
    b.record.height = height;
    b.record.frameRateNumerator = num;
    b.record.frameRateDenominator = den;
    return b;
  }
};

// Creation defaults, and the first-pass names built from the temporary folder and suffix.
TEST_F(Settings, Defaults) {
  const std::pair<const char*, int32_t> fields[] = {
      {"TargetBitRate", main.TargetBitRate},   {"Quality", main.Quality},
      {"QuickCompress", main.QuickCompress},   {"AutoKeyFrameThreshold", main.AutoKeyFrameThreshold},
      {"ForceKeyFrameEvery", main.ForceKeyFrameEvery}, {"OptimalBufferLevel", main.OptimalBufferLevel},
      {"OutputFrameRate", main.OutputFrameRate}, {"Speed", main.Speed},
      {"TwoPassVBRMaxSection", main.TwoPassVBRMaxSection}, {"Mode", main.Mode},
      {"Sharpness", main.Sharpness}, {"BufferUnits", main.BufferUnits}};
  // Must stay in the order of the pairs above. The loop runs over the pairs, so a pair added there
  // without a value here reads past the end.
  const int32_t expected[] = {300, 56, -999, 80, 360, 5, 30, 4, 400, 1, 7, 1};
  for (size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(fields[i].second, expected[i]) << fields[i].first;
  const std::string m = main.FirstPassFile, a = alpha.FirstPassFile;
  // The leading slash keeps the two names apart: "/firstpass.fpf." does not occur inside
  // "/alpha-firstpass.fpf.".
  EXPECT_NE(m.find("/firstpass.fpf."), std::string::npos) << m;
  EXPECT_NE(a.find("/alpha-firstpass.fpf."), std::string::npos) << a;
  EXPECT_EQ(m.find("//"), std::string::npos) << m;
}

// Frame size rounding and the frame-rate quotient, including a zero denominator (read as 1).
TEST_F(Settings, BinarySizeAndRate) {
  struct Case {
    int32_t w, h, num, den, frameSize, frameRate;
  };
  // Sizes go up to a multiple of 16 and are packed with the width in the high half: 630x470
  // becomes 640x480. The rate is rounded, not cut: 30000/1001 is about 29.97 and must give 30.
  const Case cases[] = {
      {630, 470, 30000, 1001, (640 << 16) + 480, 30},
      {320, 240, 25, 1, (320 << 16) + 240, 25},
      {16, 16, 29970, 1000, (16 << 16) + 16, 30},
      {176, 144, 15, 0, (176 << 16) + 144, 15},
  };
  for (const Case& c : cases) {
    VP6StateBlob b = Blob(c.w, c.h, c.num, c.den);
    sink.calls.clear();
    EXPECT_EQ(setState(target, &b, sizeof(b)), 2056);
    EXPECT_EQ(main.FrameSize, c.frameSize) << c.w << "x" << c.h;
    EXPECT_EQ(main.FrameRate, c.frameRate) << c.num << "/" << c.den;
    // The sink receives the size as the blob states it, so the first case reports 630x470 while
    // the block holds 640x480. It is told even though no encoder is running.
    EXPECT_EQ(sink.calls, std::vector<std::string>{"resize " + std::to_string(c.w) + "x" + std::to_string(c.h)});
  }
  EXPECT_EQ(lastKind, 1);
}

// First-pass name rules: an empty name keeps the default, a given one replaces it, and a name
// without terminator is cut inside its field.
TEST_F(Settings, BinaryNames) {
  const std::string defaultName = main.FirstPassFile;
  VP6StateBlob b = Blob(64, 64, 30, 1);
  std::strcpy(b.record.ThirdName, "third");
  ASSERT_EQ(setState(target, &b, sizeof(b)), 2056);
  EXPECT_EQ(std::string(main.FirstPassFile), defaultName);
  EXPECT_EQ(std::string(main.ThirdName), "third");
  // Fills the whole field and leaves no zero byte. The stored name must then lose its last
  // character to the terminator, giving kVP6NameSize - 1 letters.
  std::memset(b.record.FirstPassFile, 'n', kVP6NameSize);
  ASSERT_EQ(setState(target, &b, sizeof(b)), 2056);
  EXPECT_EQ(std::string(main.FirstPassFile), std::string(kVP6NameSize - 1, 'n'));
}

// Everything short, foreign or of an unknown kind answers 0 and leaves the blocks as they were.
TEST_F(Settings, RefusedBlobsChangeNothing) {
  VP6StateBlob full = Blob(64, 64, 30, 1);
  // Differs from the default of 300, so a refused blob that still got partly applied would show in
  // the memory comparison.
  full.record.TargetBitRate = 999;
  VP6StateBlob kind2 = full;
  kind2.kind = 2;
  VP6StateBlob foreign = full;
  foreign.fourcc = 0x31365056;  // "VP61"
  // Text starts with the handler as a decimal number. 842420310 equals kVP62, so this one is off
  // by one and refused for its handler, while the next has the right handler and can fail only on
  // length or count.
  char wrongText[300] = "842420311 500 40";
  char shortText[300] = "842420310 500 40";
  struct Case {
    const char* name;
    const void* blob;
    int32_t size;
  };
  // The sizes sit one byte under a limit: 7 is short of the handler and kind, 15 is short of the
  // four integers of kind 0, and 1775 is short of a full kind 1 blob.
  const Case cases[] = {
      {"null", nullptr, 1776},         {"under the header", &full, 7},
      {"short kind 1", &full, 1775},   {"short kind 0", &full, 15},
      {"kind 2", &kind2, 1776},        {"foreign binary", &foreign, 1776},
      {"wrong text handler", wrongText, 300}, {"text under 256", shortText, 255},
      {"text with too few numbers", shortText, 300},
  };
  const VP6CompressorSettings before = main;
  for (const Case& c : cases) {
    // The table holds a pointer to the shared blob, so this row's kind is set just before its call
    // and put back to 1 afterwards for the rows that follow.
    if (c.blob == &full && c.size == 15) full.kind = 0;
    EXPECT_EQ(setState(target, c.blob, c.size), 0) << c.name;
    full.kind = 1;
    EXPECT_EQ(std::memcmp(&main, &before, sizeof(main)), 0) << c.name;
  }
  EXPECT_TRUE(sink.calls.empty());
  // A missing main block answers -100 in both directions, distinct from the 0 of a refused blob.
  // It also comes before the size query that getState otherwise answers for a null buffer.
  VP6StateTarget none = target;
  none.main = nullptr;
  EXPECT_EQ(setState(none, &full, sizeof(full)), -100);
  EXPECT_EQ(getState(none, nullptr, 0), -100);
}

// One setting goes to the running encoder, or waits in the reference pair when none runs.
TEST_F(Settings, KindZeroRouting) {
  // The layout is handler, kind, setting code, value: 16 bytes, which is also the answer on
  // success.
  int32_t blob[4] = {static_cast<int32_t>(kVP62), 0, 5, 12};
  EXPECT_EQ(setState(target, blob, 16), 16);
  sink.running = true;
  EXPECT_EQ(setState(target, blob, 16), 16);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"store 5 12", "change 5 12"}));
  EXPECT_EQ(lastKind, 0);
}

// Distinct values in every field the blob carries, so a swapped or dropped field shows.
VP6CompressorSettings Distinct() {
  VP6CompressorSettings s;
  VP6_DefaultSettings(&s, false);
  int32_t v = 100;
  // Numbers the fields from 100 in list order, so TargetBitRate is 100, FrameRate 101 and
  // DeleteFirstPassFiles 133.
  for (int32_t* f : {&s.TargetBitRate, &s.FrameRate, &s.KeyFrameFrequency, &s.KeyFrameDataTarget, &s.Quality,
                     &s.QuickCompress, &s.AutoKeyFrameThreshold, &s.MinimumDistanceToKeyFrame,
                     &s.ForceKeyFrameEvery, &s.NoiseSensitivity, &s.HScale, &s.HRatio, &s.VScale, &s.VRatio,
                     &s.ScalingMode, &s.StartingBufferLevel, &s.OptimalBufferLevel, &s.DropFramesWaterMark,
                     &s.ResampleDownWaterMark, &s.ResampleUpWaterMark, &s.OutputFrameRate, &s.Speed,
                     &s.BestAllowedQ, &s.UnderShootPct, &s.MaxAllowedDatarate, &s.MaximumBufferSize,
                     &s.TwoPassVBREnabled, &s.TwoPassVBRBias, &s.TwoPassVBRMaxSection, &s.TwoPassVBRMinSection,
                     &s.Mode, &s.EndUsage, &s.Sharpness, &s.DeleteFirstPassFiles})
    *f = v++;
  // Both sides are already multiples of 16, so the rounding in setState leaves them alone and the
  // round trip can be exact.
  s.FrameSize = (352 << 16) | 288;
  s.AutoKeyFrameEnabled = 0;
  s.AllowDF = s.AllowSpatialResampling = s.FixedQ = s.ErrorResilientMode = 1;
  // The default name is longer than the new one. Without clearing, its tail would stay behind the
  // terminator and break the byte-by-byte comparison of the round trip.
  std::memset(s.FirstPassFile, 0, kVP6NameSize);
  std::strcpy(s.FirstPassFile, "pass.fpf");
  std::strcpy(s.SecondName, "second");
  std::strcpy(s.ThirdName, "third");
  s.BufferUnits = 1000;
  return s;
}

// getState then setState reproduces every main field except the buffer units (0: seconds).
TEST_F(Settings, BinaryRoundTrip) {
  VP6CompressorSettings source = Distinct();
  VP6StateTarget from = target;
  from.main = &source;
  // A null buffer asks for the size. The answer, 2156, is more than the 2056 bytes that getState
  // accepts as a minimum.
  EXPECT_EQ(getState(from, nullptr, 0), 2156);
  // The 0xCC filling is a marker: byte 1776 must still hold it after the call, although 2056 bytes
  // were demanded.
  std::vector<unsigned char> buffer(2056, 0xCC);
  EXPECT_EQ(getState(from, buffer.data(), 2055), -7);
  ASSERT_EQ(getState(from, buffer.data(), 2056), 0);
  EXPECT_EQ(buffer[1776], 0xCC) << "wrote past the blob";
  ASSERT_EQ(setState(target, buffer.data(), 2056), 2056);
  VP6CompressorSettings expected = source;
  // The result must be 0, neither the 1000 of the source nor the default 1 that the target held
  // before.
  expected.BufferUnits = 0;
  EXPECT_EQ(std::memcmp(&main, &expected, sizeof(main)), 0);
}

// The text writer's 33 numbers read back into the same values; a 35-number text with the alpha
// flag carries the seven alpha values.
TEST_F(Settings, TextRoundTripAndAlpha) {
  VP6CompressorSettings source = Distinct();
  char text[256] = {};
  VP6_FormatSettingsText(source, kVP62, text);
  ASSERT_EQ(setState(target, text, 256), static_cast<int32_t>(std::strlen(text)));
  for (auto f : {&VP6CompressorSettings::TargetBitRate, &VP6CompressorSettings::Quality,
                 &VP6CompressorSettings::KeyFrameDataTarget, &VP6CompressorSettings::QuickCompress,
                 &VP6CompressorSettings::MinimumDistanceToKeyFrame, &VP6CompressorSettings::FrameRate,
                 &VP6CompressorSettings::Speed, &VP6CompressorSettings::EndUsage,
                 &VP6CompressorSettings::MaxAllowedDatarate, &VP6CompressorSettings::TwoPassVBRMinSection})
    EXPECT_EQ(main.*f, source.*f);
  EXPECT_EQ(main.AllowDF, 1);
  EXPECT_EQ(main.BufferUnits, 1);  // not in the writer form

  // Appends 250 as the buffer units, 1 as the alpha flag and then the seven alpha values, from bit
  // rate 51 to BestAllowedQ 7.
  std::string full = std::string(text) + " 250 1 51 2 3 4 5 6 7 ";
  full.resize(300, '\0');
  // The text carries no names, so finding this one in the alpha block proves that the main block
  // was copied there.
  std::strcpy(main.ThirdName, "third of main");
  target.alphaOn = 1;
  sink.running = sink.alphaRunning = true;
  sink.calls.clear();
  ASSERT_GT(setState(target, full.data(), 300), 0);
  EXPECT_EQ(main.BufferUnits, 250);
  EXPECT_EQ(alpha.TargetBitRate, 51);
  EXPECT_EQ(alpha.BestAllowedQ, 7);
  EXPECT_EQ(alpha.Mode, main.Mode);
  EXPECT_EQ(std::string(alpha.ThirdName), "third of main");
  EXPECT_NE(std::string(alpha.FirstPassFile).find("alpha-firstpass.fpf"), std::string::npos);
  // Unlike a binary configuration, the text form sends no resize before the reconfigure calls.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"reconfigure", "reconfigure alpha"}));
}

// Alpha on: the full configuration copies the main block into the alpha block (keeping its own
// first-pass name) and then takes the seven alpha values; running encoders are reconfigured.
TEST_F(Settings, BinaryAlpha) {
  VP6StateBlob b = Blob(320, 240, 30, 1);
  b.record.TargetBitRate = 800;
  b.record.Speed = 9;
  const int32_t alphaValues[7] = {80, 50, 1, 2, 1, 5, 3};
  // Copies over seven adjacent integers starting at alphaTargetBitRate, so the record must keep
  // them together and in the order read back below.
  std::memcpy(&b.record.alphaTargetBitRate, alphaValues, sizeof(alphaValues));
  target.alphaOn = 1;
  sink.running = sink.alphaRunning = true;
  ASSERT_EQ(setState(target, &b, 0x8F0), 2056);
  EXPECT_EQ(alpha.Speed, 9);
  EXPECT_EQ(alpha.FrameSize, main.FrameSize);
  const int32_t got[7] = {alpha.TargetBitRate, alpha.Quality, alpha.AllowDF, alpha.NoiseSensitivity,
                          alpha.AllowSpatialResampling, alpha.Sharpness, alpha.BestAllowedQ};
  EXPECT_EQ(std::memcmp(got, alphaValues, sizeof(got)), 0);
  EXPECT_NE(std::string(alpha.FirstPassFile).find("alpha-firstpass.fpf"), std::string::npos);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"resize 320x240", "reconfigure", "reconfigure alpha"}));
}

// The blob the VP6 encoder filter sends by default (an instance at 29.97 frames per second, 640x480,
// stated size 0x8F0) arrives whole.
TEST_F(Settings, EncoderFilterDefaults) {
  VP6StateBlob b = Blob(640, 480, 29970, 1000);
  VP6ConfigRecord& r = b.record;
  r.TargetBitRate = 300, r.Quality = 45, r.KeyFrameFrequency = 360, r.KeyFrameDataTarget = 224;
  r.AutoKeyFrameEnabled = 1, r.AutoKeyFrameThreshold = 70, r.MinimumDistanceToKeyFrame = 8;
  r.ForceKeyFrameEvery = 360, r.HScale = r.HRatio = r.VScale = r.VRatio = 1, r.QuickCompress = -999;
  r.Speed = 7, r.StartingBufferLevel = r.OptimalBufferLevel = r.MaximumBufferSize = 200;
  r.DropFramesWaterMark = 20, r.OutputFrameRate = 30, r.BestAllowedQ = 4, r.UnderShootPct = 95;
  r.MaxAllowedDatarate = 100, r.TwoPassVBREnabled = 1, r.TwoPassVBRBias = 70, r.TwoPassVBRMaxSection = 200;
  r.TwoPassVBRMinSection = 10, r.Mode = 1, r.EndUsage = 1, r.Sharpness = 7, r.DeleteFirstPassFiles = 1;
  r.BufferUnits = 1000;
  std::strcpy(r.FirstPassFile, "vp6.fpf");
  // A zeroed buffer of the full stated size, so the bytes after the blob exist. The answer is
  // still 2056, not 0x8F0 (2288).
  std::vector<unsigned char> stated(0x8F0, 0);
  std::memcpy(stated.data(), &b, sizeof(b));
  ASSERT_EQ(setState(target, stated.data(), 0x8F0), 2056);
  EXPECT_EQ(main.FrameSize, (640 << 16) + 480);
  EXPECT_EQ(main.FrameRate, 30);
  EXPECT_EQ(main.Quality, 45);
  EXPECT_EQ(main.Speed, 7);
  EXPECT_EQ(main.EndUsage, 1);
  EXPECT_EQ(main.UnderShootPct, 95);
  EXPECT_EQ(main.BufferUnits, 1000);
  EXPECT_EQ(main.DeleteFirstPassFiles, 1);
  EXPECT_EQ(std::string(main.FirstPassFile), "vp6.fpf");
}

// Global because the log hook is a plain function without a context argument.
std::string g_log;
void Capture(const char* format, va_list args) {
  char line[256];
  std::vsnprintf(line, sizeof(line), format, args);
  g_log += line;
}

// An applied state is logged value by value through the log hook, main block then alpha block.
TEST_F(Settings, AppliedStateIsLogged) {
  VP6StateBlob b = Blob(640, 480, 25, 1);
  b.record.TargetBitRate = 300;
  BRIXSetLogger(Capture);
  g_log.clear();
  ASSERT_EQ(setState(target, &b, sizeof(b)), 2056);
  BRIXSetLogger(nullptr);
  // Searching backwards from position 0 makes this a test of how the log starts. The frame size is
  // printed in hexadecimal: 640 is 0x280 and 480 is 0x1e0, packed as 28001e0.
  EXPECT_EQ(g_log.rfind("Encoder:FrameSize =28001e0,  TargetBitRate =300,  FrameRate =25,  OutputFrameRate =0\n", 0), 0u)
      << g_log;
  // Alpha is not switched on here, so its block keeps the default Quality of 56; a copy of the
  // main block would have brought the blob's 0.
  EXPECT_NE(g_log.find("TwoPassVBRMinSection =0\nAlpha:TargetBitRate =300, Quality =56, "), std::string::npos) << g_log;
}

}  // namespace
