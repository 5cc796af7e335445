// The VP6 encoder as the live encoder filter drives it: the settings come from the filter's own
// default state blob (mode 1, quality 45), and frames go through the frame loop one by one.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "video_encoders/vp6_config.h"
#include "video_encoders/vp6_encoder_instance.h"
#include "vp6/encoder/encoder_loop.h"
#include "vp6_sequences.h"

namespace vp6bench {

// Settings the filter sends for one stream of w x h at `kbps`, as the codec reads them.
inline VP6CompressorSettings FilterSettings(int w, int h, int kbps) {
  brixds::Config c{};
  brixds::config_filter_defaults(c, 0);
  c.width = w;
  c.height = h;
  c.TargetBitRate[0] = kbps;
  c.KeyFrameDataTarget = (w + h) / 5;
  uint8_t block[brixds::kVP6SetStateSize];
  brixds::BuildCodecState(c, block);
  VP6CompressorSettings s{};
  VP6_DefaultSettings(&s, false);
  VP6StateTarget target{};
  target.fourcc = brixds::kVP62Handler;
  target.main = &s;
  setState(target, block, brixds::kVP6SetStateSize);
  s.CodecVersion = 4;  // what the driver sets for the "VP62" handler
  return s;
}

// Three settings whose output must not change when routines get faster: the live defaults, the
// best-quality mode with rate-distortion decisions and denoising in the older advanced version,
// and the simple profile at a high rate (two partitions, Huffman tokens).
enum class Setting { Live, BestVp61, SimpleHigh };

inline const char* SettingName(Setting s) {
  return s == Setting::Live ? "live" : s == Setting::BestVp61 ? "best-vp61" : "simple-high";
}

inline VP6CompressorSettings SettingsFor(Setting which, int w, int h) {
  const int kbps = w >= 1280 ? 1500 : 700;
  VP6CompressorSettings s = FilterSettings(w, h, kbps);
  if (which == Setting::BestVp61) {
    s.CodecVersion = 3;
    s.Mode = 2;
    s.NoiseSensitivity = 2;
  } else if (which == Setting::SimpleHigh) {
    s.CodecVersion = 5;
    s.TargetBitRate = kbps * 4;
    s.Quality = 56;
  }
  return s;
}

// One encoder over a sequence; Encode answers the frame's bytes (0 skipped or dropped).
struct LiveEncoder {
  explicit LiveEncoder(VP6CompressorSettings s) : settings(s) {
    VPEInitLibrary();
    if (StartEncoder(&encoder, &settings) != 1) encoder = nullptr;
  }
  ~LiveEncoder() { StopEncoder(&encoder); }
  LiveEncoder(const LiveEncoder&) = delete;
  LiveEncoder& operator=(const LiveEncoder&) = delete;

  int Encode(Frame& f) {
    out.resize(size_t(f.w) * f.h * 2 + 4096);
    VP6Picture p{f.w, f.h, f.w, f.w / 2, f.h / 2, f.w / 2, f.y(), f.u(), f.v(), nullptr};
    int key = 0;
    return EncodeFrameYuv(encoder, &p, out.data(), &key);
  }

  VP6CompressorSettings settings;
  VP6Encoder* encoder = nullptr;
  std::vector<uint8_t> out;
};

}  // namespace vp6bench
