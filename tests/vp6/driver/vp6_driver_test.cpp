// DriverProcVP6: the encoder filter's message order on every input format, what the messages
// answer, the mended faults, and the decoder's view of what the driver writes.
#include "vp6/driver/vp6_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstring>
#include <type_traits>
#include <vector>

namespace {

constexpr uint32_t kVP62 = MakeFourCC('V', 'P', '6', '2');

// A message parameter: an address or a number.
template <typename T>
intptr_t P(T v) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
    return reinterpret_cast<intptr_t>(v);
  else
    return static_cast<intptr_t>(v);
}

template <typename A = int, typename B = int>
intptr_t Send(VP6DriverInstance* d, uint32_t message, A p1 = 0, B p2 = 0) {
  return DriverProcVP6(reinterpret_cast<uintptr_t>(d), 0, message, P(p1), P(p2));
}

VP6DriverInstance* Open(uint32_t flags = ICMODE_COMPRESS, uint32_t handler = kVP62) {
  ICOPEN open{};
  open.dwSize = 36;
  open.fccType = MakeFourCC('v', 'i', 'd', 'c');
  open.fccHandler = handler;
  open.dwFlags = flags;
  return reinterpret_cast<VP6DriverInstance*>(DriverProcVP6(0, 0, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&open)));
}

// A full-configuration state blob with the encoder filter's live settings.
VP6StateBlob LiveState(int w, int h, int kbps) {
  VP6StateBlob b{};
  b.fourcc = kVP62;
  b.kind = 1;
  VP6ConfigRecord& r = b.record;
  r.size = kVP6ConfigRecordSize;
  r.width = w;
  r.height = h;
  r.TargetBitRate = kbps;
  r.Quality = 45;
  r.frameRateNumerator = 30000;
  r.frameRateDenominator = 1000;
  r.KeyFrameFrequency = r.ForceKeyFrameEvery = 360;
  r.KeyFrameDataTarget = (w + h) / 5;
  r.AutoKeyFrameEnabled = 1;
  r.AutoKeyFrameThreshold = 70;
  r.MinimumDistanceToKeyFrame = 8;
  r.HScale = r.HRatio = r.VScale = r.VRatio = 1;
  r.QuickCompress = -999;
  r.Speed = 7;
  r.StartingBufferLevel = r.OptimalBufferLevel = r.MaximumBufferSize = 200;
  r.DropFramesWaterMark = 20;
  r.OutputFrameRate = 30;
  r.BestAllowedQ = 4;
  r.UnderShootPct = 95;
  r.MaxAllowedDatarate = 100;
  r.TwoPassVBREnabled = 1;
  r.TwoPassVBRBias = 70;
  r.TwoPassVBRMaxSection = 200;
  r.TwoPassVBRMinSection = 10;
  r.Mode = 1;
  r.EndUsage = 1;
  r.Sharpness = 7;
  r.BufferUnits = 1000;
  return b;
}

struct Format {
  const char* name;
  uint32_t compression;
  int bits;
};
const Format kLifecycleFormats[] = {{"RGB24", 0, 24},
                                    {"RGB32", 0, 32},
                                    {"YUY2", MakeFourCC('Y', 'U', 'Y', '2'), 16},
                                    {"UYVY", MakeFourCC('U', 'Y', 'V', 'Y'), 16},
                                    {"YV12", MakeFourCC('Y', 'V', '1', '2'), 12}};

// Moving content in any format: every byte follows a pattern that pans with the frame number.
// `reversed` stores the rows of every plane the other way round.
std::vector<unsigned char> Picture(const Format& f, int w, int h, int frame, bool reversed = false) {
  const size_t size = YV12Source_InputSize(f.compression, f.bits, w, h);
  std::vector<std::pair<size_t, size_t>> planes;  // rows, bytes per row
  if (f.bits == 12)
    planes = {{h, w}, {h / 2, w / 2}, {h / 2, w / 2}};
  else
    planes = {{h, size / h}};
  std::vector<unsigned char> px(size);
  size_t base = 0;
  for (auto [rows, row] : planes) {
    for (size_t r = 0; r < rows; ++r)
      for (size_t c = 0; c < row; ++c) {
        const int v = static_cast<int>(((c + frame * 3) * 5 + r * 3) & 255) / 2 + ((c / 24 + r / 24) % 2) * 60;
        px[base + (reversed ? rows - 1 - r : r) * row + c] = static_cast<unsigned char>(v);
      }
    base += rows * row;
  }
  return px;
}

BITMAPINFOHEADER Header(const Format& f, int w, int h, size_t size) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = static_cast<uint16_t>(f.bits);
  b.biCompression = f.compression;
  b.biSizeImage = static_cast<uint32_t>(size);
  return b;
}

struct Session {
  Session(const Format& f, int w, int h, int kbps = 300) : format(f), w(w), h(h) {
    d = Open();
    EXPECT_NE(d, nullptr);
    VP6StateBlob blob = LiveState(w, h, kbps);
    EXPECT_EQ(Send(d, ICM_SETSTATE, &blob, 0x8F0), kVP6StateMinBuffer);
    in = Header(f, w, h, YV12Source_InputSize(f.compression, f.bits, w, h));
    out = in;
    out.biCompression = kVP62;
    out.biBitCount = 12;
    out.biSizeImage = static_cast<uint32_t>(w * h * 3 / 2);
    buffer.resize(static_cast<size_t>(w) * h * 2 + 4096);
  }
  ~Session() {
    if (d) Send(d, DRV_CLOSE);
  }
  intptr_t Begin() { return Send(d, ICM_COMPRESS_BEGIN, &in, &out); }
  // One frame the way the filter sends it: time stamp, then compress with a top-down header.
  int Compress(const std::vector<unsigned char>& px, int64_t time, bool key = false, int height_sign = -1,
               uint32_t* flags_out = nullptr) {
    int32_t stamp[2] = {static_cast<int32_t>(time), static_cast<int32_t>(time >> 32)};
    Send(d, VP6_SET_TIMESTAMP, stamp);
    BITMAPINFOHEADER input = in;
    input.biHeight = height_sign * h;
    BITMAPINFOHEADER output = out;
    uint32_t flags = 0;
    ICCOMPRESS c{};
    c.dwFlags = key ? uint32_t{ICCOMPRESS_KEYFRAME} : 0u;
    c.lpbiOutput = &output;
    c.lpOutput = buffer.data();
    c.lpbiInput = &input;
    c.lpInput = px.data();
    c.lpdwFlags = &flags;
    last = static_cast<int>(Send(d, ICM_COMPRESS, &c, sizeof c));
    if (flags_out) *flags_out = flags;
    return last == 0 ? static_cast<int>(output.biSizeImage) : -1;
  }
  const Format& format;
  int w, h;
  VP6DriverInstance* d = nullptr;
  BITMAPINFOHEADER in{}, out{};
  std::vector<unsigned char> buffer;
  int last = 0;
};

bool SameVisible(const BrixYV12Buffer& a, const BrixYV12Buffer& b, int w, int h) {
  for (int y = 0; y < h; ++y)
    if (std::memcmp(a.lumaStart + y * a.lumaStride, b.lumaStart + y * b.lumaStride, w)) return false;
  for (int y = 0; y < h / 2; ++y)
    if (std::memcmp(a.uStart + y * a.chromaStride, b.uStart + y * b.chromaStride, w / 2) ||
        std::memcmp(a.vStart + y * a.chromaStride, b.vStart + y * b.chromaStride, w / 2))
      return false;
  return true;
}

// The encoder filter's whole lifecycle on each input format; every frame decodes to the
// encoder's own reconstruction.
TEST(VP6Driver, LifecycleOnEveryInputFormatDecodesToTheReconstruction) {
  for (const auto& f : kLifecycleFormats) {
    Session s(f, 160, 96);
    ASSERT_EQ(s.Begin(), ICERR_OK) << f.name;
    PB_INSTANCE* pbi = nullptr;
    ASSERT_EQ(VP6_StartDecoder(&pbi, 160, 96), 0);
    for (int frame = 0; frame < 12; ++frame) {
      uint32_t flags = 0;
      const int bytes = s.Compress(Picture(f, 160, 96, frame), frame * 333333LL, false, -1, &flags);
      ASSERT_GT(bytes, 0) << f.name << " frame " << frame;
      EXPECT_EQ(flags, frame == 0 ? 0x10u : 0u) << f.name << " frame " << frame;
      ASSERT_EQ(VP6_DecodeFrameToYUV(pbi, s.buffer.data(), bytes), 0) << f.name << " frame " << frame;
      EXPECT_TRUE(SameVisible(pbi->fs.lastFrame, s.d->encoder->cpi->fs.lastFrame, 160, 96)) << f.name << " " << frame;
    }
    VP6_StopDecoder(&pbi);
    EXPECT_EQ(Send(s.d, ICM_COMPRESS_END), ICERR_OK);
  }
}

// A negative height describes the same picture stored the other way round: same stream.
TEST(VP6Driver, NegativeHeightIsThatFrameOnly) {
  for (const auto& f : kLifecycleFormats) {
    Session a(f, 64, 48), b(f, 64, 48);
    ASSERT_EQ(a.Begin(), ICERR_OK);
    ASSERT_EQ(b.Begin(), ICERR_OK);
    for (int frame = 0; frame < 4; ++frame) {
      // a alternates the sign of its headers (with the storage to match); b stays positive.
      const bool top = frame % 2 == 0;
      const int na = a.Compress(Picture(f, 64, 48, frame, top), frame * 333333LL, false, top ? -1 : 1);
      const int nb = b.Compress(Picture(f, 64, 48, frame), frame * 333333LL, false, 1);
      ASSERT_EQ(na, nb) << f.name << " frame " << frame;
      EXPECT_EQ(std::memcmp(a.buffer.data(), b.buffer.data(), na), 0) << f.name << " frame " << frame;
    }
  }
}

TEST(VP6Driver, ForcedKeyFramesAreFlagged) {
  Session s(kLifecycleFormats[4], 64, 48);
  ASSERT_EQ(s.Begin(), ICERR_OK);
  uint32_t flags = 0;
  s.Compress(Picture(s.format, 64, 48, 0), 0, false, -1, &flags);
  s.Compress(Picture(s.format, 64, 48, 1), 333333, false, -1, &flags);
  EXPECT_EQ(flags, 0u);
  s.Compress(Picture(s.format, 64, 48, 2), 666666, true, -1, &flags);
  EXPECT_EQ(flags, 0x10u);
  s.Compress(Picture(s.format, 64, 48, 3), 999999, false, -1, &flags);
  EXPECT_EQ(flags, 0u);
}

TEST(VP6Driver, BeginDerivesTheEncoderSizes) {
  Session s(kLifecycleFormats[4], 640, 480);
  EXPECT_EQ(Send(nullptr, ICM_COMPRESS_GET_SIZE, &s.in), 618496);
  ASSERT_EQ(s.Begin(), ICERR_OK);
  EXPECT_EQ(s.d->main.KeyFrameDataTarget, 224);
  EXPECT_EQ(s.d->main.FrameSize, (640 << 16) + 480);
  EXPECT_EQ(s.d->main.CodecVersion, 4);
  EXPECT_EQ(s.d->main.FrameRate, 30);
}

TEST(VP6Driver, MessageAnswers) {
  EXPECT_EQ(Open(0), nullptr);  // flags 0: no instance
  VP6DriverInstance* d = Open();
  ASSERT_NE(d, nullptr);
  ICINFO info;
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(Send(d, ICM_GETINFO, &info, 567), 0);
  EXPECT_EQ(info.dwSize, 0xABABABABu);  // nothing written
  EXPECT_EQ(Send(d, ICM_GETINFO, &info, 568), 568);
  EXPECT_EQ(info.fccHandler, kVP62);
  EXPECT_EQ(info.dwFlags, 0x2Eu);
  EXPECT_EQ(Send(d, ICM_GETINFO, nullptr, 0), 568);
  EXPECT_EQ(Send(d, ICM_ABOUT, -1), 0);
  EXPECT_EQ(Send(d, ICM_ABOUT, 0), -1);
  EXPECT_EQ(Send(d, 0x4099), -1);
  EXPECT_EQ(Send(d, VP6_SET_ENCODE_ALPHA, nullptr), -6);
  int32_t alpha = 7;
  EXPECT_EQ(Send(d, VP6_GET_ENCODE_ALPHA, &alpha), 0);
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(Send(nullptr, ICM_COMPRESS_END), -100);

  // Query: convertible formats at even sizes only; the output must be this codec at that size.
  BITMAPINFOHEADER in = Header(kLifecycleFormats[1], 320, 240, 320 * 240 * 4), out = in;
  out.biCompression = kVP62;
  EXPECT_EQ(Send(d, ICM_COMPRESS_QUERY, &in), 0);
  EXPECT_EQ(Send(d, ICM_COMPRESS_QUERY, &in, &out), 0);
  out.biHeight = -240;
  EXPECT_EQ(Send(d, ICM_COMPRESS_QUERY, &in, &out), 0);
  out.biWidth = 322;
  EXPECT_EQ(Send(d, ICM_COMPRESS_QUERY, &in, &out), -2);
  in.biWidth = 321;
  EXPECT_EQ(Send(d, ICM_COMPRESS_QUERY, &in), -2);
  in.biWidth = 320;
  in.biBitCount = 16;
  EXPECT_EQ(Send(d, ICM_COMPRESS_QUERY, &in), -2);
  in.biBitCount = 32;
  BITMAPINFOHEADER fmt{};
  EXPECT_EQ(Send(d, ICM_COMPRESS_GET_FORMAT, &in), 40);
  EXPECT_EQ(Send(d, ICM_COMPRESS_GET_FORMAT, &in, &fmt), 0);
  EXPECT_EQ(fmt.biCompression, kVP62);
  EXPECT_EQ(fmt.biSizeImage, 240u * 320 * 2 + 4096);
  EXPECT_EQ(Send(d, DRV_CLOSE), 1);

  // The handler picks the codec version the encoder starts with.
  const struct {
    uint32_t handler, fourcc;
    int version;
  } handlers[] = {{MakeFourCC('v', 'p', '6', '0'), MakeFourCC('V', 'P', '6', '0'), 0},
                  {MakeFourCC('V', 'P', '6', '1'), MakeFourCC('V', 'P', '6', '1'), 3},
                  {MakeFourCC('X', 'Y', 'Z', 'W'), kVP62, 4}};
  for (const auto& h : handlers) {
    VP6DriverInstance* inst = Open(ICMODE_COMPRESS, h.handler);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->fourcc, h.fourcc);
    BITMAPINFOHEADER input = Header(kLifecycleFormats[4], 64, 48, 64 * 48 * 3 / 2), output = input;
    output.biCompression = h.fourcc;
    EXPECT_EQ(Send(inst, ICM_COMPRESS_BEGIN, &input, &output), 0);
    EXPECT_EQ(inst->main.CodecVersion, h.version);
    Send(inst, DRV_CLOSE);
  }
}

// State messages reach a running encoder: a new rate reconfigures it, a single setting (code 0)
// forces the next key frame, and a read-back state sets up an identical instance.
TEST(VP6Driver, StateWhileEncoding) {
  Session s(kLifecycleFormats[4], 64, 48);
  ASSERT_EQ(s.Begin(), ICERR_OK);
  s.Compress(Picture(s.format, 64, 48, 0), 0);
  VP6StateBlob blob = LiveState(64, 48, 120);
  ASSERT_EQ(Send(s.d, ICM_SETSTATE, &blob, sizeof blob), kVP6StateMinBuffer);
  EXPECT_EQ(s.d->encoder->rc.bitRate, 120 * 1024);
  struct {
    uint32_t fourcc;
    int32_t kind, code, value;
  } one{kVP62, 0, 0, 0};
  EXPECT_EQ(Send(s.d, ICM_SETSTATE, &one, sizeof one), 16);
  uint32_t flags = 0;
  s.Compress(Picture(s.format, 64, 48, 1), 333333, false, -1, &flags);
  EXPECT_EQ(flags, 0x10u);

  std::vector<unsigned char> state(static_cast<size_t>(Send(s.d, ICM_GETSTATE, nullptr, 0)));
  EXPECT_EQ(state.size(), 2156u);
  ASSERT_EQ(Send(s.d, ICM_GETSTATE, state.data(), static_cast<int>(state.size())), 0);
  VP6DriverInstance* other = Open();
  ASSERT_EQ(Send(other, ICM_SETSTATE, state.data(), static_cast<int>(state.size())), kVP6StateMinBuffer);
  EXPECT_EQ(other->main.TargetBitRate, 120);
  EXPECT_EQ(other->main.FrameSize, s.d->main.FrameSize);
  Send(other, DRV_CLOSE);
}

// A picture shorter than its header says, or of another size than compression began with, is
// refused before a byte of it is read.
TEST(VP6Driver, InputLengthIsChecked) {
  Session s(kLifecycleFormats[1], 64, 48);
  ASSERT_EQ(s.Begin(), ICERR_OK);
  std::vector<unsigned char> px = Picture(s.format, 64, 48, 0);
  s.in.biSizeImage = static_cast<uint32_t>(px.size() - 1);
  EXPECT_EQ(s.Compress(px, 0), -1);
  EXPECT_EQ(s.last, ICERR_BADSIZE);
  s.in.biSizeImage = static_cast<uint32_t>(px.size());
  s.in.biWidth = 80;
  EXPECT_EQ(s.Compress(px, 0), -1);
  EXPECT_EQ(s.last, ICERR_BADFORMAT);
  s.in.biWidth = 64;
  EXPECT_GT(s.Compress(px, 0), 0);
}

// Closing in the middle of compression ends it; the sanitizer build sees nothing leak.
TEST(VP6Driver, CloseWithoutEndEndsCompression) {
  const int before = vp6vfwsGetRefCount();
  {
    Session s(kLifecycleFormats[4], 64, 48);
    ASSERT_EQ(s.Begin(), ICERR_OK);
    int32_t alphaOn = 1;
    EXPECT_EQ(Send(s.d, VP6_SET_ENCODE_ALPHA, &alphaOn), -1);  // not while an encoder runs
    s.Compress(Picture(s.format, 64, 48, 0), 0);
    EXPECT_NE(s.d->encoder, nullptr);
  }
  EXPECT_EQ(vp6vfwsGetRefCount(), before);
}

// The encoder filter opens one codec per output size on separate threads: the library's load count
// must come back to where it was, and every open must get a working instance.
TEST(VP6Driver, ConcurrentOpensAndClosesKeepTheLibraryCount) {
  const int before = vp6vfwsGetRefCount();
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        VP6DriverInstance* d = Open();
        if (!d) continue;
        ++opened;
        Send(d, DRV_CLOSE);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(opened.load(), 100);
  EXPECT_EQ(vp6vfwsGetRefCount(), before);
}

// Alpha: the prefix carries the main frame's size; the alpha part codes the input's alpha bytes;
// an empty main frame has no alpha part and a zero prefix.
TEST(VP6Driver, AlphaFramesAndTheirPrefix) {
  Session s(kLifecycleFormats[1], 64, 48, 3);
  int32_t on = 1;
  ASSERT_EQ(Send(s.d, VP6_SET_ENCODE_ALPHA, &on), 0);
  VP6StateBlob blob = LiveState(64, 48, 3);
  blob.record.AllowDF = 1;
  blob.record.EndUsage = 0;
  blob.record.StartingBufferLevel = blob.record.OptimalBufferLevel = 5;
  blob.record.MaximumBufferSize = 6;
  blob.record.BufferUnits = 1;
  blob.record.alphaTargetBitRate = 3;
  blob.record.alphaQuality = 54;
  ASSERT_EQ(Send(s.d, ICM_SETSTATE, &blob, 0x8F0), kVP6StateMinBuffer);
  ASSERT_EQ(s.Begin(), ICERR_OK);
  ASSERT_NE(s.d->alphaEncoder, nullptr);
  PB_INSTANCE* colour = nullptr;
  PB_INSTANCE* alpha = nullptr;
  ASSERT_EQ(VP6_StartDecoder(&colour, 64, 48), 0);
  ASSERT_EQ(VP6_StartDecoder(&alpha, 64, 48), 0);
  int empty = 0, full = 0;
  for (int frame = 0; frame < 12; ++frame) {
    std::vector<unsigned char> px = Picture(s.format, 64, 48, frame);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 200;
    std::fill_n(s.buffer.begin(), 3, 0xEE);
    const int bytes = s.Compress(px, frame * 333333LL);
    ASSERT_GE(bytes, 0);
    const int n = s.buffer[0] << 16 | s.buffer[1] << 8 | s.buffer[2];
    if (bytes == 0) {
      ++empty;
      EXPECT_EQ(n, 0) << frame;
      continue;
    }
    ++full;
    ASSERT_LT(n + 3, bytes);
    ASSERT_EQ(VP6_DecodeFrameToYUV(colour, s.buffer.data() + 3, n), 0) << frame;
    ASSERT_EQ(VP6_DecodeFrameToYUV(alpha, s.buffer.data() + 3 + n, bytes - 3 - n), 0) << frame;
    EXPECT_NEAR(alpha->fs.lastFrame.lumaStart[10 * alpha->fs.lastFrame.lumaStride + 10], 200, 6);
  }
  EXPECT_GT(empty, 0);
  EXPECT_GT(full, 0);
  VP6_StopDecoder(&colour);
  VP6_StopDecoder(&alpha);
}

}  // namespace
