// Generated camera-like test sequences for the VP6 encoder benchmarks: a photograph-like scene
// (fractal texture, smooth sky, hard-edged objects, fine detail) seen through a camera that pans
// at sub-pixel speed, cuts between scenes, or adds sensor noise. Deterministic: the same
// arguments always give the same frames, so encoder output can be compared byte for byte.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vp6bench {

enum class Sequence { Pan, Cuts, Noisy };

inline const char* SequenceName(Sequence s) {
  return s == Sequence::Pan ? "pan" : s == Sequence::Cuts ? "cuts" : "noisy";
}

// One planar 4:2:0 picture, planes packed one after another.
struct Frame {
  int w = 0, h = 0;
  std::vector<uint8_t> data;
  uint8_t* y() { return data.data(); }
  uint8_t* u() { return data.data() + size_t(w) * h; }
  uint8_t* v() { return data.data() + size_t(w) * h * 5 / 4; }
};

namespace detail {

inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Smooth value noise on a lattice of `cell` pixels, 0..1.
inline float ValueNoise(uint32_t seed, float x, float y, float cell) {
  const float fx = x / cell, fy = y / cell;
  const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
  const float tx = fx - float(ix), ty = fy - float(iy);
  auto at = [&](int a, int b) { return float(Hash(seed ^ Hash(uint32_t(a) * 73856093U ^ uint32_t(b) * 19349663U)) & 0xFFFF) / 65535.0f; };
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
  const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
  return top + (bottom - top) * sy;
}

// Fractal texture: octaves from `cell` down to 2 pixels, each half the amplitude.
inline float Fractal(uint32_t seed, float x, float y, float cell) {
  float sum = 0, amp = 1, norm = 0;
  for (int o = 0; cell >= 2 && o < 7; ++o, cell /= 2, amp *= 0.55f) {
    sum += amp * ValueNoise(seed + uint32_t(o) * 1013, x, y, cell);
    norm += amp;
  }
  return sum / norm;
}

// A still scene larger than the picture, planes at full resolution (chroma subsampled later).
struct Scene {
  int w = 0, h = 0;
  std::vector<float> luma, cb, cr;

  Scene(int width, int height, uint32_t seed) : w(width), h(height), luma(size_t(w) * h), cb(size_t(w) * h), cr(size_t(w) * h) {
    const float scale = float(std::max(w, h)) / 1024.0f;
    const int horizon = int(h * (0.25f + 0.1f * float(Hash(seed) % 100) / 100.0f));
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const size_t i = size_t(r) * w + c;
        if (r < horizon) {  // sky: a smooth gradient with faint clouds
          const float t = float(r) / float(horizon);
          luma[i] = 200 - 50 * t + 25 * Fractal(seed + 7, float(c), float(r), 160 * scale);
          cb[i] = 150 - 10 * t;
          cr[i] = 115 + 5 * t;
        } else {  // ground: textured fields of different grain
          const float f = Fractal(seed, float(c), float(r), 96 * scale);
          const float grain = Fractal(seed + 3, float(c), float(r), 8);
          luma[i] = 40 + 150 * f + 40 * (grain - 0.5f);
          cb[i] = 110 + 30 * (Fractal(seed + 11, float(c), float(r), 200 * scale) - 0.5f);
          cr[i] = 135 + 30 * (Fractal(seed + 13, float(c), float(r), 200 * scale) - 0.5f);
        }
      }
    // Hard-edged objects: buildings with windows, poles, a few bright signs.
    const int objects = 12 + int(Hash(seed + 99) % 8);
    for (int k = 0; k < objects; ++k) {
      const uint32_t q = Hash(seed * 31 + uint32_t(k));
      const int ow = int(w * (0.03f + 0.12f * float(q % 1000) / 1000.0f));
      const int oh = int(h * (0.1f + 0.4f * float((q >> 10) % 1000) / 1000.0f));
      const int ox = int(Hash(q) % uint32_t(std::max(1, w - ow)));
      const int oy = std::max(0, horizon + int(h * 0.15f) - oh + int(Hash(q + 1) % uint32_t(std::max(1, h / 3))));
      const float base = 30 + float(Hash(q + 2) % 180), tint_b = float(Hash(q + 3) % 60) - 30, tint_r = float(Hash(q + 4) % 60) - 30;
      const int win = std::max(4, int(8 * scale));
      for (int r = oy; r < std::min(h, oy + oh); ++r)
        for (int c = ox; c < std::min(w, ox + ow); ++c) {
          const size_t i = size_t(r) * w + c;
          const bool window = ((c - ox) % (2 * win) >= win / 2) && ((r - oy) % (3 * win) >= win) && (q & 1);
          luma[i] = window ? base * 0.4f + 120 * float((Hash(uint32_t(r / (3 * win)) * 977 + uint32_t(c / (2 * win)) + q) & 1))
                           : base + 20 * Fractal(q, float(c), float(r), 6) - 10;
          cb[i] = 128 + tint_b;
          cr[i] = 128 + tint_r;
        }
    }
  }

  // Bilinear sample at (x, y) in scene coordinates.
  static float Sample(const std::vector<float>& p, int w, int h, float x, float y) {
    x = std::clamp(x, 0.0f, float(w - 1.001));
    y = std::clamp(y, 0.0f, float(h - 1.001));
    const int ix = int(x), iy = int(y);
    const float tx = x - float(ix), ty = y - float(iy);
    const float* a = &p[size_t(iy) * w + ix];
    const float top = a[0] + (a[1] - a[0]) * tx, bottom = a[w] + (a[w + 1] - a[w]) * tx;
    return top + (bottom - top) * ty;
  }
};

inline uint8_t Pixel(float v) { return uint8_t(std::clamp(int(std::lround(v)), 0, 255)); }

// A value from a roughly Gaussian distribution of deviation sigma (sum of four uniforms).
inline float Noise(uint32_t key, float sigma) {
  float s = 0;
  for (uint32_t k = 0; k < 4; ++k) s += float(Hash(key * 4 + k) & 0xFFFF) / 65535.0f;
  return (s - 2.0f) * sigma * 1.7320508f;
}

}  // namespace detail

// `count` frames of `w` x `h` (even sizes) of the given kind.
inline std::vector<Frame> MakeSequence(Sequence kind, int w, int h, int count) {
  using detail::Scene;
  const int sw = w * 2, sh = h * 3 / 2;
  std::vector<Scene> scenes;
  scenes.emplace_back(sw, sh, 1234);
  if (kind == Sequence::Cuts) {
    scenes.emplace_back(sw, sh, 98765);
    scenes.emplace_back(sw, sh, 4242);
  }
  std::vector<Frame> frames;
  for (int f = 0; f < count; ++f) {
    // Cuts: a new scene every 16 frames, each with its own pan.
    const int which = kind == Sequence::Cuts ? (f / 16) % 3 : 0;
    const Scene& s = scenes[size_t(which)];
    const float t = float(kind == Sequence::Cuts ? f % 16 : f);
    const float vx = which == 1 ? -2.7f : 2.3f, vy = which == 2 ? 1.1f : 0.45f;
    const float x0 = (which == 1 ? float(w) * 0.9f : float(w) * 0.1f) + vx * t * float(w) / 640.0f;
    const float y0 = float(h) * 0.15f + vy * t * float(w) / 640.0f;
    Frame out;
    out.w = w;
    out.h = h;
    out.data.resize(size_t(w) * h * 3 / 2);
    const float sigma = kind == Sequence::Noisy ? 4.0f : 0.0f;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        float v = Scene::Sample(s.luma, s.w, s.h, x0 + float(c), y0 + float(r));
        if (sigma > 0) v += detail::Noise(uint32_t(f) * 0x9E3779B1U + uint32_t(r) * uint32_t(w) + uint32_t(c), sigma);
        out.y()[size_t(r) * w + c] = detail::Pixel(v);
      }
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        const float x = x0 + float(2 * c) + 0.5f, y = y0 + float(2 * r) + 0.5f;
        float b = Scene::Sample(s.cb, s.w, s.h, x, y), rr = Scene::Sample(s.cr, s.w, s.h, x, y);
        if (sigma > 0) {
          const uint32_t key = uint32_t(f) * 0x85EBCA6BU + uint32_t(r) * uint32_t(w) + uint32_t(c) + 0x40000000U;
          b += detail::Noise(key, sigma / 2);
          rr += detail::Noise(key ^ 0x5bd1e995U, sigma / 2);
        }
        out.u()[size_t(r) * (w / 2) + c] = detail::Pixel(b);
        out.v()[size_t(r) * (w / 2) + c] = detail::Pixel(rr);
      }
    frames.push_back(std::move(out));
  }
  return frames;
}

}  // namespace vp6bench
