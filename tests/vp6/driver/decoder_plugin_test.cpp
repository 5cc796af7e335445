// VP6 decoder plug-in and the driver's decompression side: output formats and row sizes, decode
// without drawing, redraws, the alpha split, and the preview picture of a running encoder.
#include "vp6/driver/decoder_plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vp6/driver/vp6_driver.h"

namespace {

constexpr uint32_t kVP62 = MakeFourCC('V', 'P', '6', '2');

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

VP6DriverInstance* Open(uint32_t flags) {
  ICOPEN open{};
  open.dwSize = 36;
  open.fccHandler = kVP62;
  open.dwFlags = flags;
  return reinterpret_cast<VP6DriverInstance*>(DriverProcVP6(0, 0, DRV_OPEN, 0, P(&open)));
}

// Frames of a moving picture, coded by the frame loop; the reconstruction of each is kept.
struct Stream {
  Stream(int w, int h, int count) : w(w), h(h) {
    VPEInitLibrary();
    VP6CompressorSettings s{};
    VP6_DefaultSettings(&s, false);
    s.FrameSize = (((w + 15) & ~15) << 16) | ((h + 15) & ~15);
    s.KeyFrameDataTarget = (w + h) / 5;
    s.FrameRate = 30;
    s.CodecVersion = 4;
    VP6Encoder* e = nullptr;
    EXPECT_EQ(StartEncoder(&e, &s), 1);
    const int W = (w + 15) & ~15, H = (h + 15) & ~15;
    std::vector<unsigned char> y(W * H), uv(W * H / 4);
    std::vector<unsigned char> out(W * H * 2 + 4096);
    for (int f = 0; f < count; ++f) {
      for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) y[r * W + c] = static_cast<unsigned char>(((c + 2 * f) * 3 + r * 5) & 255);
      for (int i = 0; i < W * H / 4; ++i) uv[i] = static_cast<unsigned char>(100 + (i % 40));
      VP6Picture p{W, H, W, W / 2, H / 2, W / 2, y.data(), uv.data(), uv.data(), nullptr};
      int key = 0;
      const int n = EncodeFrameYuv(e, &p, out.data(), &key);
      EXPECT_GT(n, 0);
      frames.emplace_back(out.begin(), out.begin() + n);
      const BrixYV12Buffer& rec = e->cpi->fs.lastFrame;
      std::vector<unsigned char> luma(static_cast<size_t>(w) * h);
      for (int r = 0; r < h; ++r) std::memcpy(&luma[static_cast<size_t>(r) * w], rec.lumaStart + r * rec.lumaStride, w);
      recon.push_back(std::move(luma));
    }
    StopEncoder(&e);
  }
  int w, h;
  std::vector<std::vector<unsigned char>> frames;
  std::vector<std::vector<unsigned char>> recon;  // visible luma, top row first
};

BITMAPINFOHEADER Header(int w, int h, uint32_t compression, int bits) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = static_cast<uint16_t>(bits);
  b.biCompression = compression;
  return b;
}

struct Decompressor {
  Decompressor() {
    d = Open(ICMODE_DECOMPRESS);
    EXPECT_NE(d, nullptr);
    // The raw reconstruction: no post-processing.
    EXPECT_EQ(Send(d, VP6_SET_CPU_FREE, 0), 0);
    EXPECT_EQ(Send(d, VP6_SET_POST_LEVEL, 0), 0);
  }
  ~Decompressor() { Send(d, DRV_CLOSE); }
  VP6DriverInstance* d;
};

TEST(DecoderPlugin, OutputListAndFormats) {
  VP6DriverInstance* d = Open(ICMODE_DECOMPRESS);  // loads the library: blitters and registrations
  ASSERT_NE(d, nullptr);
  const uint32_t fourcc = kVP62;
  uint32_t size = 0;
  ASSERT_EQ(BrixDxv_GetSupportedOutputList_v(&fourcc, nullptr, &size, kXImageTag), 0);
  EXPECT_EQ(size, 36u);  // with MMX or better, all eight preferred formats
  std::vector<uint32_t> list(size / 4);
  ASSERT_EQ(BrixDxv_GetSupportedOutputList_v(&fourcc, list.data(), &size, kXImageTag), 0);
  EXPECT_EQ(list[0], uint32_t{VPX_KEY_YV12});
  EXPECT_EQ(list[8], 0u);
  uint32_t wrong = 20;
  EXPECT_EQ(VP60_GetOutputList(&fourcc, list.data(), &wrong), -10);
  EXPECT_EQ(list[0], 0u);
  EXPECT_EQ(BrixDxv_RegisterXImage_v(VP60_XIMAGECreate, VP60_GetOutputList, MakeFourCC('v', 'p', '6', '1'), kXImageTag),
            -14);

  XImageHandle* image = nullptr;
  ASSERT_EQ(BrixDxv_CreateXImage_v(&image, MakeFourCC('V', 'P', '6', '0'), kXImageTag), 0);
  EXPECT_EQ(BrixDxv_SetOutputFormat(image, VPX_KEY_YVYU), -7);
  EXPECT_EQ(BrixDxv_SetOutputFormat(image, VPX_KEY_RGB565), 0);
  uint32_t key = 0;
  EXPECT_EQ(BrixDxv_GetOutputFormat(image, &key), 0);
  EXPECT_EQ(key, uint32_t{VPX_KEY_RGB565});
  BrixDxv_DestroyXImage(image);

  // The key of a bitmap header.
  struct {
    BITMAPINFOHEADER h;
    uint32_t masks[3];
  } bf{Header(8, 8, 3, 16), {0xF800, 0x7E0, 0x1F}};
  EXPECT_EQ(dxv_getDepth(&bf.h), uint32_t{VPX_KEY_RGB565});
  bf.masks[0] = 0x7C00;
  bf.masks[1] = 0x3E0;
  EXPECT_EQ(dxv_getDepth(&bf.h), uint32_t{VPX_KEY_RGB555});
  const BITMAPINFOHEADER rgb24 = Header(8, 8, 0, 24), yvyu = Header(8, 8, VPX_KEY_YVYU, 16);
  EXPECT_EQ(dxv_getDepth(&rgb24), uint32_t{VPX_KEY_RGB24});
  EXPECT_EQ(dxv_getDepth(&yvyu), 0u);
  Send(d, DRV_CLOSE);
}

// Every offered format draws exactly |height| rows of the right row size (RGB24 rows rounded up
// to 4 bytes), nothing beyond, and the picture is the reconstruction.
TEST(DecoderPlugin, DecompressIntoEachFormatWithTheRightRowSize) {
  const int w = 322, h = 48;
  Stream stream(w, h, 3);
  const struct {
    uint32_t compression;
    int bits;
    int row;  // bytes per luma row
    size_t size;
  } outputs[] = {
      {0, 24, 968, 968u * h},           {0, 32, 1288, 1288u * h},
      {VPX_KEY_YV12, 12, 322, 322u * h * 3 / 2}, {VPX_KEY_I420, 12, 322, 322u * h * 3 / 2},
      {VPX_KEY_YUY2, 16, 644, 644u * h}, {VPX_KEY_UYVY, 16, 644, 644u * h},
      {0, 16, 644, 644u * h},
  };
  for (const auto& o : outputs) {
    Decompressor dec;
    BITMAPINFOHEADER in = Header(w, h, kVP62, 24), out = Header(w, h, o.compression, o.bits);
    ASSERT_EQ(Send(dec.d, ICM_DECOMPRESS_QUERY, &in, &out), 0) << o.compression << "/" << o.bits;
    ASSERT_EQ(Send(dec.d, ICM_DECOMPRESS_BEGIN, &in, &out), 0);
    std::vector<unsigned char> buffer(o.size + 64, 0xA5);
    for (size_t f = 0; f < stream.frames.size(); ++f) {
      in.biSizeImage = static_cast<uint32_t>(stream.frames[f].size());
      ICDECOMPRESS dx{0, &in, stream.frames[f].data(), &out, buffer.data(), 0};
      ASSERT_EQ(Send(dec.d, ICM_DECOMPRESS, &dx), 0) << o.compression << "/" << o.bits;
    }
    for (size_t i = o.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << "written past the picture";
    if (o.compression == VPX_KEY_YV12 || o.compression == VPX_KEY_I420) {
      // A positive height puts the codec's first row first.
      for (int r = 0; r < h; ++r)
        ASSERT_EQ(std::memcmp(&buffer[static_cast<size_t>(r) * o.row], &stream.recon.back()[static_cast<size_t>(r) * w], w), 0)
            << "row " << r;
    } else {
      // Some byte of the last row was written.
      bool written = false;
      for (int i = 0; i < o.row - 3; ++i) written = written || buffer[o.size - o.row + i] != 0xA5;
      EXPECT_TRUE(written) << o.compression << "/" << o.bits;
    }
    EXPECT_EQ(Send(dec.d, ICM_DECOMPRESS_END), 0);
  }
}

TEST(DecoderPlugin, DecodeWithoutDrawingAndRedraws) {
  const int w = 64, h = 48;
  Stream stream(w, h, 3);
  Decompressor dec;
  BITMAPINFOHEADER in = Header(w, h, kVP62, 24), out = Header(w, -h, VPX_KEY_YV12, 12);
  ASSERT_EQ(Send(dec.d, ICM_DECOMPRESS_BEGIN, &in, &out), 0);
  std::vector<unsigned char> buffer(w * h * 3 / 2, 0x11);

  // Before any frame, a frame of zeros has nothing to draw again.
  const unsigned char zeros[8] = {};
  in.biSizeImage = sizeof zeros;
  ICDECOMPRESS dx{0, &in, zeros, &out, buffer.data(), 0};
  EXPECT_EQ(Send(dec.d, ICM_DECOMPRESS, &dx), -6);

  // Bit 31: decoded, nothing drawn.
  in.biSizeImage = static_cast<uint32_t>(stream.frames[0].size());
  dx = ICDECOMPRESS{0x80000000u, &in, stream.frames[0].data(), &out, buffer.data(), 0};
  EXPECT_EQ(Send(dec.d, ICM_DECOMPRESS, &dx), 0);
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(buffer[w * h], 0x11);

  // The next frame predicts from the one decoded without drawing.
  in.biSizeImage = static_cast<uint32_t>(stream.frames[1].size());
  dx = ICDECOMPRESS{0, &in, stream.frames[1].data(), &out, buffer.data(), 0};
  ASSERT_EQ(Send(dec.d, ICM_DECOMPRESS, &dx), 0);
  // A negative height puts the codec's last row first.
  for (int r = 0; r < h; ++r)
    ASSERT_EQ(std::memcmp(&buffer[static_cast<size_t>(r) * w], &stream.recon[1][static_cast<size_t>(h - 1 - r) * w], w), 0);

  // Zeros now redraw the last picture.
  std::vector<unsigned char> again(buffer.size(), 0);
  in.biSizeImage = sizeof zeros;
  dx = ICDECOMPRESS{0, &in, zeros, &out, again.data(), 0};
  EXPECT_EQ(Send(dec.d, ICM_DECOMPRESS, &dx), 0);
  EXPECT_EQ(again, buffer);

  // Damaged data is reported, not drawn as success.
  std::vector<unsigned char> bad(stream.frames[2].begin(), stream.frames[2].begin() + 3);
  bad[0] = 0xFF;
  in.biSizeImage = static_cast<uint32_t>(bad.size());
  dx = ICDECOMPRESS{0, &in, bad.data(), &out, again.data(), 0};
  EXPECT_LT(Send(dec.d, ICM_DECOMPRESS, &dx), 0);
}

// A destination rectangle larger than the output picture draws only what the picture holds.
TEST(DecoderPlugin, ARectangleBeyondThePictureStaysInside) {
  const int w = 64, h = 48;
  Stream stream(w, h, 1);
  Decompressor dec;
  BITMAPINFOHEADER in = Header(w, h, kVP62, 24), out = Header(w / 2, h / 2, 0, 32);
  ICDECOMPRESSEX q{};
  q.lpbiSrc = &in;
  q.lpbiDst = &out;
  q.dxSrc = q.dxDst = w;
  q.dySrc = q.dyDst = h;
  ASSERT_EQ(Send(dec.d, ICM_DECOMPRESSEX_BEGIN, &q), 0);
  const size_t picture = static_cast<size_t>(w / 2) * (h / 2) * 4;
  std::vector<unsigned char> buffer(picture + 4096, 0xA5);
  in.biSizeImage = static_cast<uint32_t>(stream.frames[0].size());
  q.lpSrc = stream.frames[0].data();
  q.lpDst = buffer.data();
  EXPECT_EQ(Send(dec.d, ICM_DECOMPRESSEX, &q), 0);
  for (size_t i = picture; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
}

// The 24-bit colour length of an alpha frame may not reach past the frame.
TEST(DecoderPlugin, AlphaLengthIsChecked) {
  const int w = 64, h = 48;
  Stream stream(w, h, 1);
  Decompressor dec;
  EXPECT_EQ(Send(dec.d, VP6_SET_ALPHA_ENCODED, 1), 0);
  BITMAPINFOHEADER in = Header(w, h, kVP62, 24), out = Header(w, h, 0, 32);
  ASSERT_EQ(Send(dec.d, ICM_DECOMPRESS_BEGIN, &in, &out), 0);
  std::vector<unsigned char> frame(3);
  const size_t n = stream.frames[0].size();
  frame[0] = static_cast<unsigned char>(n >> 16);
  frame[1] = static_cast<unsigned char>(n >> 8);
  frame[2] = static_cast<unsigned char>(n);
  frame.insert(frame.end(), stream.frames[0].begin(), stream.frames[0].end());
  frame.insert(frame.end(), stream.frames[0].begin(), stream.frames[0].end());  // the same picture as alpha
  std::vector<unsigned char> buffer(static_cast<size_t>(w) * h * 4);
  for (uint32_t claimed : {static_cast<uint32_t>(n), static_cast<uint32_t>(frame.size() - 2), 0xFFFFFFu}) {
    frame[0] = static_cast<unsigned char>(claimed >> 16);
    frame[1] = static_cast<unsigned char>(claimed >> 8);
    frame[2] = static_cast<unsigned char>(claimed);
    in.biSizeImage = static_cast<uint32_t>(frame.size());
    ICDECOMPRESS dx{0, &in, frame.data(), &out, buffer.data(), 0};
    const intptr_t rc = Send(dec.d, ICM_DECOMPRESS, &dx);
    if (claimed == n) {
      EXPECT_EQ(rc, 0);
      // The fourth byte of each pixel is the alpha picture's luma (here the colour picture's, which
      // the alpha image shows with its default post-processing).
      for (int r : {0, 10, 47})
        EXPECT_NEAR(buffer[(static_cast<size_t>(r) * w + 10) * 4 + 3], stream.recon[0][static_cast<size_t>(r) * w + 10], 4) << r;
    } else {
      EXPECT_EQ(rc, -100) << claimed;
    }
  }
}

// The preview message draws the running encoder's last reconstruction, exactly.
TEST(DecoderPlugin, PreviewDrawsTheEncodersReconstruction) {
  const int w = 96, h = 64;
  VP6DriverInstance* d = Open(ICMODE_COMPRESS);
  ASSERT_NE(d, nullptr);
  BITMAPINFOHEADER in = Header(w, h, MakeFourCC('Y', 'V', '1', '2'), 12), out = in;
  in.biSizeImage = w * h * 3 / 2;
  out.biCompression = kVP62;
  BITMAPINFOHEADER want = Header(w, h, VPX_KEY_YV12, 12);
  std::vector<unsigned char> preview(w * h * 3 / 2, 0);

  // Begun, ended: no reconstruction to attach, and a decoder that decoded nothing has nothing to draw.
  ASSERT_EQ(Send(d, ICM_COMPRESS_BEGIN, &in, &out), 0);
  ASSERT_EQ(Send(d, ICM_COMPRESS_END), 0);
  EXPECT_EQ(Send(d, VP6_GET_REFERENCE, &want, preview.data()), -100);

  ASSERT_EQ(Send(d, ICM_COMPRESS_BEGIN, &in, &out), 0);
  std::vector<unsigned char> px(w * h * 3 / 2), frame(w * h * 2 + 4096);
  for (int f = 0; f < 5; ++f) {
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 7 + f * 13) & 255);
    BITMAPINFOHEADER input = in, output = out;
    input.biHeight = -h;
    uint32_t flags = 0;
    ICCOMPRESS c{};
    c.lpbiOutput = &output;
    c.lpOutput = frame.data();
    c.lpbiInput = &input;
    c.lpInput = px.data();
    c.lpdwFlags = &flags;
    ASSERT_EQ(Send(d, ICM_COMPRESS, &c), 0);
    ASSERT_EQ(Send(d, VP6_GET_REFERENCE, &want, preview.data()), 0) << f;
    const BrixYV12Buffer& rec = d->encoder->cpi->fs.lastFrame;
    for (int r = 0; r < h; ++r)
      ASSERT_EQ(std::memcmp(&preview[static_cast<size_t>(r) * w], rec.lumaStart + r * rec.lumaStride, w), 0)
          << "frame " << f << " row " << r;
    for (int r = 0; r < h / 2; ++r) {
      ASSERT_EQ(std::memcmp(&preview[w * h + static_cast<size_t>(r) * w / 2], rec.vStart + r * rec.chromaStride, w / 2), 0);
      ASSERT_EQ(std::memcmp(&preview[w * h * 5 / 4 + static_cast<size_t>(r) * w / 2], rec.uStart + r * rec.chromaStride, w / 2), 0);
    }
  }
  Send(d, DRV_CLOSE);  // without ending: the close ends compression and the preview decoder
}

}  // namespace
