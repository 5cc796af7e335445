// First-pass files: the private folder under TMPDIR, name confinement, records on disk, and a
// first pass read back by the second pass.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/private_test_folder.h"
#include "vp6/encoder/first_pass_files.h"
#include "vp6/encoder/frame_encoder.h"
#include "vp6/encoder/two_pass.h"

namespace {

// Points TMPDIR at a fresh folder for one test and restores it after.
class TmpDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Kept apart from old_ so that a TMPDIR set to an empty string is restored as empty, while one
    // that was absent is unset again.
    had_old_ = old != nullptr;
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // changes the same variable.
    if (old) old_ = old;
    root_ = test_support::TempFolder("vp6-two-pass-test-");
    ASSERT_FALSE(root_.empty());
    setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (had_old_) setenv("TMPDIR", old_.c_str(), 1); else unsetenv("TMPDIR");
    // The private folder lives under root_, so this one removal also clears the first-pass files a
    // test leaves behind.
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // Builds the string from the returned count instead of the terminator, so a wrong count shows up
  // in the path comparisons of the callers.
  static std::string Folder() {
    char buf[600] = {};
    const uint32_t n = BrixGetTempPath(sizeof(buf) - 1, buf);
    EXPECT_GT(n, 0u);
    return std::string(buf, n);
  }
  std::string root_, old_;
  bool had_old_ = false;
};

TEST_F(TmpDir, PrivateFolderUnderTmpdir) {
  const std::string folder = Folder();
  // rfind with start position 0 can match only at the front, which makes it a starts-with test.
  EXPECT_EQ(folder.rfind(root_ + "/", 0), 0u) << folder;
  // The search begins just past the separator after root_, so any slash found would mean a deeper
  // level or a trailing slash.
  EXPECT_EQ(folder.find('/', root_.size() + 1), std::string::npos) << "a direct child of TMPDIR";
  struct stat st {};
  // lstat looks at the name itself. With stat, a link to a directory would pass the S_ISDIR check
  // below.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The same folder with or without a trailing slash on TMPDIR.
  setenv("TMPDIR", (root_ + "/").c_str(), 1);
  // TMPDIR changed since the first call, so this also shows that plain concatenation is not used:
  // it would leave a double slash and a different string.
  EXPECT_EQ(Folder(), folder);
  // Too small a buffer: nothing copied, the size answered.
  char small[4] = {'x', 'x', 'x', 'x'};
  // The result equals the size passed in, not the length of the path. A caller recognises failure
  // by a result that is not below its buffer size.
  EXPECT_EQ(BrixGetTempPath(4, small), 4u);
  EXPECT_EQ(small[0], 'x');
}

// Both calls share the process and thread ids, so the two suffixes can differ only in what follows
// them.
TEST(FirstPassFiles, SuffixDiffersPerInstanceOnOneThread) {
  char a[64] = {}, b[64] = {};
  const uint32_t na = BrixGetTempSuffix(sizeof(a), a), nb = BrixGetTempSuffix(sizeof(b), b);
  EXPECT_EQ(na, std::strlen(a));
  EXPECT_EQ(nb, std::strlen(b));
  EXPECT_STRNE(a, b);
  // For process 12 and thread 34 the suffix has to begin with ".12.34.", with the distinguishing
  // part after the last dot.
  const std::string prefix = "." + std::to_string(getpid()) + "." + std::to_string(gettid()) + ".";
  EXPECT_EQ(std::string(a).rfind(prefix, 0), 0u) << a;
  char tiny[3] = {'x', 'x', 'x'};
  EXPECT_GT(BrixGetTempSuffix(3, tiny), 3u);
  EXPECT_EQ(tiny[0], 'x') << "nothing copied when it does not fit";
}

// Names from settings are bare file names inside the private folder, never paths.
TEST_F(TmpDir, NamesStayInsideThePrivateFolder) {
  const std::string folder = Folder();
  // A null resolved means the name must be refused; otherwise it is the bare name expected inside
  // the folder.
  struct Case { const char* name; const char* resolved; };
  // The part after the last slash decides. "../../escape" becomes "escape", "/tmp/" leaves
  // nothing, and "a/.." leaves "..", which is refused like the plain one.
  const Case cases[] = {
      {"firstpass.fpf.1.2.3", "firstpass.fpf.1.2.3"},
      {"/var/tmp/firstpass.fpf.9", "firstpass.fpf.9"},
      {"../../escape", "escape"},
      {"sub/dir/stats", "stats"},
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"/tmp/", nullptr},
      {"a/..", nullptr},
  };
  for (const Case& c : cases) {
    std::string path;
    const bool ok = BrixFirstPassPath(c.name, ".sst", &path);
    EXPECT_EQ(ok, c.resolved != nullptr) << c.name;
    if (ok) {
      EXPECT_EQ(path, folder + "/" + c.resolved + ".sst") << c.name;
    }
  }
  // Creating with a hostile name writes only inside the folder.
  const std::string outside = root_ + "/escape";
  FILE* f = BrixCreateFirstPassFile((root_ + "/x/../../escape").c_str(), "");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_NE(access(outside.c_str(), F_OK), 0);
  // Creation reduces the name the way BrixFirstPassPath does, so the file appears under its last
  // component.
  EXPECT_EQ(access((folder + "/escape").c_str(), F_OK), 0);
  EXPECT_EQ(BrixCreateFirstPassFile("..", ""), nullptr);
}

// A link planted at a first-pass name is never followed: not for writing, not for reading.
TEST_F(TmpDir, LinksAreNotFollowed) {
  const std::string folder = Folder();
  const std::string target = root_ + "/victim";
  FILE* v = std::fopen(target.c_str(), "w");
  ASSERT_NE(v, nullptr);
  std::fputs("keep", v);
  std::fclose(v);
  // The link sits inside the private folder but points outside it, at a file that exists and can
  // be read. A refusal below is therefore due to the link itself, not to a missing target.
  ASSERT_EQ(symlink(target.c_str(), (folder + "/linked").c_str()), 0);
  EXPECT_EQ(BrixOpenFirstPassFile("linked", ""), nullptr);
  // Unlike reading, creating succeeds: the link gives way to a new regular file of the same name.
  // The checks below need both halves, the target still holding "keep" and the name no longer
  // being a link.
  FILE* f = BrixCreateFirstPassFile("linked", "");
  ASSERT_NE(f, nullptr);
  std::fputs("stats", f);
  std::fclose(f);
  char buf[8] = {};
  v = std::fopen(target.c_str(), "r");
  ASSERT_NE(std::fgets(buf, sizeof(buf), v), nullptr);
  std::fclose(v);
  EXPECT_STREQ(buf, "keep");
  struct stat st {};
  // lstat again, since stat would report a regular file even if the link were still there.
  ASSERT_EQ(lstat((folder + "/linked").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Builds one record with a distinct value in nearly every field, so swapped columns would show.
// The fractions are exact in binary, and count stays 0 from the initialiser.
FirstPassStats Record(int frame, double inter, double intra, int key) {
  FirstPassStats r{};
  r.frame = frame;
  r.key = key;
  r.golden = 0;
  r.bitsPerMb = 12.5;
  // The square of bitsPerMb: 12.5 * 12.5 = 156.25.
  r.sqBitsPerMb = 156.25;
  r.interError = inter;
  r.intraError = intra;
  r.avgMotion = 1.75;
  r.varX = 0.5;
  r.varY = 0.25;
  r.nonIntraPct = 80;
  r.movingPct = 30;
  r.goldenPct = 7;
  return r;
}

TEST_F(TmpDir, RecordsSurviveWriteAndRead) {
  FILE* f = BrixCreateFirstPassFile("records", "");
  ASSERT_NE(f, nullptr);
  OutputStatsHeader(f);
  const FirstPassStats a = Record(4, 1234.5, 5678.25, 1);
  FirstPassStats total{};
  AccumulateStats(&total, &a);
  AccumulateStats(&total, &a);
  AvgStats(&total);
  OutputStats(f, &a);
  // The averaged record uses the same line format as a single frame, so the reading loop below can
  // treat both alike.
  OutputStats(f, &total);
  // Two readable numbers followed by a word, so the line cannot yield all 14 fields.
  std::fputs("       1        0 oops\n", f);
  std::fclose(f);

  f = BrixOpenFirstPassFile("records", "");
  ASSERT_NE(f, nullptr);
  char header[1024];
  // The header has to be consumed first, because InputStats parses from the current file position.
  ASSERT_NE(std::fgets(header, sizeof(header), f), nullptr);
  EXPECT_NE(std::strstr(header, "%NewMotion"), nullptr);
  // The order must match the order of writing, as each InputStats call takes the next line.
  for (const FirstPassStats& want : {a, total}) {
    FirstPassStats got{};
    // 14 is the number of fields converted, one for each member of the record including count.
    ASSERT_EQ(InputStats(f, &got), 14);
    EXPECT_EQ(got.frame, want.frame);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.key, want.key);
    EXPECT_DOUBLE_EQ(got.interError, want.interError);
    EXPECT_DOUBLE_EQ(got.intraError, want.intraError);
    EXPECT_DOUBLE_EQ(got.sqBitsPerMb, want.sqBitsPerMb);
    EXPECT_DOUBLE_EQ(got.avgMotion, want.avgMotion);
    EXPECT_DOUBLE_EQ(got.varY, want.varY);
    EXPECT_EQ(got.goldenPct, want.goldenPct);
  }
  FirstPassStats bad{};
  EXPECT_EQ(InputStats(f, &bad), -1) << "a damaged line ends the statistics";
  std::fclose(f);
}

TwoPassSettings Settings() {
  TwoPassSettings s{};
  s.TargetBitRate = 400;
  s.TwoPassVBREnabled = 1;
  // The section limits further down are percentages of the target: 40 and 400 become the factors
  // 0.4 and 4.0 checked in FirstPassFeedsSecondPass.
  s.TwoPassVBRBias = 70;
  s.TwoPassVBRMaxSection = 400;
  s.TwoPassVBRMinSection = 40;
  s.AutoKeyFrameThreshold = 80;
  s.MinimumDistanceToKeyFrame = 4;
  s.MaxAllowedDatarate = 100;
  s.KeyFrameFrequency = 30;
  return s;
}

TwoPassRates Rates() {
  TwoPassRates r{};
  r.frameRate = 30;
  // 400 * 1024, matching TargetBitRate in Settings().
  r.bitRate = 409600;
  r.bitsPerFrame = r.bitRate / 30;
  r.keyBudget = 20000;
  // Sets the section length that FirstPassFeedsSecondPass expects, since its statistics contain no
  // scene change that would end a section earlier.
  r.forcedInterval = 10;
  r.refreshInterval = 8;
  r.runningMeanIndex = 30;
  r.lumaHeight = 240;
  r.goldenCountdown = 5;
  return r;
}

// A first pass of steady frames, read back by the second pass: sections start with a requested key
// frame and are cut at the forced interval; rates stay within the section bounds; the files are
// removed only in the second-pass modes with the delete flag.
TEST_F(TmpDir, FirstPassFeedsSecondPass) {
  // A full path on purpose: both passes must reduce it to the same bare name to find each other's
  // files.
  const std::string name = root_ + "/firstpass.fpf.test";
  const TwoPassSettings cfg = Settings();
  int32_t worst = 32, active = 8, previous = 0;
  // 320x240 gives 300 macroblocks (20 * 15). The pointers let Pass2Initialize adjust the three
  // variables, and both passes share them.
  const TwoPassStart start{320 * 240, 300, 30.0, 409600.0, &worst, &active, 60, &previous};
  TwoPassState p1{};
  ASSERT_EQ(Pass2Initialize(&p1, 1, name.c_str(), cfg, start), 0);
  constexpr int kFrames = 60;
  for (int i = 0; i < kFrames; ++i) {
    FirstPassFrame f{};
    f.macroblocks = 300;
    // Errors and bits are handed over as sums for the whole frame; the totals checked below are
    // per macroblock.
    f.interError = 300 * 1000.0;
    f.intraError = 300 * 4000.0;
    f.bits = 300 * 10.0;
    f.nonIntraPct = 90;
    f.key = i == 0;
    f.frame = i;
    Pass1Output(&p1, f);
  }
  // Closing comes before the second pass opens the files, so that everything written is on disk by
  // then.
  Pass2CloseFiles(&p1);
  EXPECT_EQ(p1.totals.count, kFrames);
  // 300000 / 300 macroblocks = 1000 per frame, and the mean of 60 equal frames is again 1000,
  // while count stays a sum.
  EXPECT_DOUBLE_EQ(p1.totals.interError, 1000.0);
  EXPECT_NE(access(name.c_str(), F_OK), 0) << "nothing is written at the path the name spells";

  TwoPassState p2{};
  ASSERT_EQ(Pass2Initialize(&p2, 2, name.c_str(), cfg, start), 0);
  EXPECT_DOUBLE_EQ(p2.framesRemaining, kFrames);
  // The mean error times the frame count, 60 * 1000 = 60000: the budget of error that the second
  // pass works down.
  EXPECT_DOUBLE_EQ(p2.remainingInterError, kFrames * 1000.0);
  EXPECT_GE(worst, 32) << "the starting index never goes below the worst allowed";
  EXPECT_LE(worst, 50);
  int keys = 0, longest = 0, run = 0;
  for (int i = 0; i < kFrames; ++i) {
    // Fresh rates for each frame, so the bounds below test one decision and not an accumulation of
    // earlier ones.
    TwoPassRates r = Rates();
    Pass2Control(&p2, cfg, &r);
    if (r.keyFrameRequested) {
      ++keys;
      run = 0;
    }
    // The key frame counts as the first of its run, so a run of 10 is one key frame and nine
    // frames after it.
    longest = std::max(longest, ++run);
    // The bounds are 163840 and 1638400; the slack of 1 allows for rounding.
    EXPECT_GE(r.bitRate, 0.4 * 409600 - 1) << "frame " << i;
    EXPECT_LE(r.bitRate, 4.0 * 409600 + 1) << "frame " << i;
  }
  // Without scene changes the scan runs to twice the forced interval and cuts at the interval.
  EXPECT_EQ(keys, kFrames / 10);
  // With requests at frames 0, 10, up to 50, there are six sections of ten frames, and the last
  // ends exactly with the statistics.
  EXPECT_EQ(longest, 10);
  EXPECT_EQ(p2.periodicKey, 1) << "a section cut at the bound makes its key frame periodic";
  TwoPassRates after = Rates();
  const double before = after.bitRate;
  Pass2Control(&p2, cfg, &after);
  EXPECT_EQ(after.bitRate, before) << "past the end of the statistics nothing changes";
  Pass2CloseFiles(&p2);

  std::string path;
  // Resolves the real location, because name itself spells a place where no file exists.
  ASSERT_TRUE(BrixFirstPassPath(name.c_str(), "", &path));
  removeFirstPassFiles(1, 1, name.c_str());
  EXPECT_EQ(access(path.c_str(), F_OK), 0) << "mode 1 keeps the files";
  removeFirstPassFiles(4, 0, name.c_str());
  EXPECT_EQ(access(path.c_str(), F_OK), 0) << "no delete flag keeps the files";
  // Mode 4 together with the flag removes both the frame records and the ".sst" file beside them.
  removeFirstPassFiles(4, 1, name.c_str());
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_NE(access((path + ".sst").c_str(), F_OK), 0);
}

// A first-pass file with only its header leaves every second-pass frame at its initial rate; a
// missing averages line is reported.
TEST_F(TmpDir, HeaderOnlyStatistics) {
  // Both files must exist, or initialisation would stop at the failed open (-1) instead of
  // reaching the absent averages (-99).
  for (const char* ext : {"", ".sst"}) {
    FILE* f = BrixCreateFirstPassFile("empty", ext);
    ASSERT_NE(f, nullptr);
    OutputStatsHeader(f);
    std::fclose(f);
  }
  int32_t worst = 32, active = 8, previous = 0;
  const TwoPassStart start{320 * 240, 300, 30.0, 409600.0, &worst, &active, 60, &previous};
  TwoPassState s{};
  EXPECT_EQ(Pass2Initialize(&s, 2, "empty", Settings(), start), -99);
  TwoPassRates r = Rates();
  // After -99 the state can still be driven and closed; with no frame record to read, the rates
  // come back as they went in.
  Pass2Control(&s, Settings(), &r);
  EXPECT_EQ(r.bitRate, Rates().bitRate);
  EXPECT_EQ(r.keyFrameRequested, 0);
  Pass2CloseFiles(&s);
  TwoPassState missing{};
  EXPECT_EQ(Pass2Initialize(&missing, 2, "never-written", Settings(), start), -1);
}

// The flat share of the rate depends on the frames remaining; with bias 0 it plays no part.
TEST_F(TmpDir, BiasZeroIgnoresTheFlatRate) {
  FILE* f = BrixCreateFirstPassFile("bias", "");
  ASSERT_NE(f, nullptr);
  OutputStatsHeader(f);
  for (int i = 0; i < 3; ++i) {
    const FirstPassStats r = Record(i, 1000, 4000, 0);
    OutputStats(f, &r);
  }
  std::fclose(f);
  struct Case { int32_t bias; bool differs; };
  for (const Case c : {Case{0, false}, Case{70, true}}) {
    double rate[2];
    for (int k = 0; k < 2; ++k) {
      TwoPassState s{};
      // The state is filled by hand instead of by Pass2Initialize, so that framesRemaining is the
      // one input that differs between the two runs.
      s.pass = 2;
      s.fpf = BrixOpenFirstPassFile("bias", "");
      ASSERT_NE(s.fpf, nullptr);
      char header[1024];
      ASSERT_NE(std::fgets(header, sizeof(header), s.fpf), nullptr);
      // A countdown still running keeps the call in the middle of a section, so no key frame is
      // requested.
      s.sectionCountdown = 5;
      s.freeBits = 1e7;
      s.remainingInterError = 1e5;
      s.framesRemaining = k == 0 ? 100 : 400;
      TwoPassSettings cfg = Settings();
      cfg.TwoPassVBRBias = c.bias;
      // Raises the upper limit far above the usual 400, so that clipping cannot make two different
      // rates look equal.
      cfg.TwoPassVBRMaxSection = 100000;
      TwoPassRates r = Rates();
      Pass2Control(&s, cfg, &r);
      rate[k] = r.bitRate;
      EXPECT_EQ(r.keyFrameRequested, 0);
      Pass2CloseFiles(&s);
    }
    // Exact comparison is intended: with bias 0 the two runs must perform identical arithmetic.
    EXPECT_EQ(rate[0] != rate[1], c.differs) << "bias " << c.bias << ": " << rate[0] << " " << rate[1];
  }
}

// The first pass codes the same frames as a real encode, without a bitstream: its reconstruction
// and the mode probabilities it carries forward equal those of an encoder that packs each frame.
TEST(FirstPass, CodesLikeTheEncoderWithoutPacking) {
  constexpr int kW = 64, kH = 48;
  VPEInitLibrary();
  CP_INSTANCE* first = CreateCPInstance();
  CP_INSTANCE* real = CreateCPInstance();
  BrixYV12Buffer source{};
  ASSERT_EQ(BrixYV12_AllocFrameBuffer(&source, kW, kH, 16), 0);
  for (CP_INSTANCE* cpi : {first, real}) {
    ASSERT_EQ(VP6_InitFrameDetails(cpi, kW, kH), 0);
    cpi->fs.header.version = 8;
    cpi->fs.header.profile = 0;
    cpi->fs.header.multiStream = 1;
    // Both encoders point at the same picture, so refilling it once per frame feeds them identical
    // input.
    cpi->source = &source;
  }
  std::vector<unsigned char> out(100000);
  for (int t = 0; t < 3; ++t) {
    // The largest value is 63 * 3 + 47 + 18 = 254, so the ramp never wraps and each frame is the
    // previous one brightened by 9.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) source.lumaStart[y * source.lumaStride + x] = static_cast<unsigned char>(x * 3 + y + 9 * t);
    for (int y = 0; y < kH / 2; ++y)
      for (int x = 0; x < kW / 2; ++x) source.uStart[y * source.chromaStride + x] = source.vStart[y * source.chromaStride + x] = 128;
    FirstPassShares shares{};
    for (CP_INSTANCE* cpi : {first, real}) {
      VP6FrameHeader& h = cpi->fs.header;
      h.keyFrame = t == 0;
      h.qIndex = 32;
      // Refreshing at frame 1 gives frame 2 a golden reference that is no longer the key frame.
      h.goldenRefresh = t == 1;
      if (t > 0)
        for (int r = 0; r < kH / 16; ++r)
          for (int c = 0; c < kW / 16; ++c) {
            VP6MacroblockInfo mb{};
            static const uint8_t kModes[4] = {MODE_INTRA, MODE_PREV_ZERO, MODE_GOLDEN_ZERO, MODE_PREV_NEW};
            // With four macroblocks per row the index reduces to c, so each column has one mode
            // and each mode covers 3 of the 12 macroblocks.
            mb.mode = kModes[(r * 4 + c) % 4];
            if (mb.mode == MODE_PREV_NEW) mb.mv = {-12, 4};
            *VP6_MbAt(&cpi->fs, r, c) = mb;
          }
      ++cpi->frameNumber;
      if (cpi == first) {
        CalcFirstPassStats(cpi, &shares);
      } else {
        cpi->output = out.data();
        cpi->outputSize = static_cast<int32_t>(out.size());
        ASSERT_EQ(EncodeData(cpi), 0);
      }
    }
    // Three of the four modes are not intra (9 / 12 = 75%), and one carries a new vector (3 / 12 =
    // 25%). A key frame has neither.
    EXPECT_DOUBLE_EQ(shares.nonIntraPct, t == 0 ? 0.0 : 75.0) << t;
    EXPECT_DOUBLE_EQ(shares.movingPct, t == 0 ? 0.0 : 25.0) << t;
    const BrixYV12Buffer& a = first->fs.lastFrame;
    const BrixYV12Buffer& b = real->fs.lastFrame;
    // Compares the whole allocation, borders included, since later frames may predict from there.
    ASSERT_EQ(0, std::memcmp(a.allocation, b.allocation, a.frameSize)) << "frame " << t;
    ASSERT_EQ(0, std::memcmp(first->fs.goldenFrame.allocation, real->fs.goldenFrame.allocation, a.frameSize));
    // Differing probabilities would not show in this picture but would affect the coding of later
    // frames.
    EXPECT_EQ(0, std::memcmp(first->fs.probs.modeSameProb, real->fs.probs.modeSameProb, sizeof first->fs.probs.modeSameProb));
  }
  BrixYV12_DeAllocFrameBuffer(&source);
  DeleteCPInstance(&first);
  DeleteCPInstance(&real);
}

}  // namespace
