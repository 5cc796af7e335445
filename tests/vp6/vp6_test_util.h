// Shared helpers of the VP6 tests: tokenising a frame of levels the way the macroblock encoder
// does, and random frame content.
#pragma once

#include <random>
#include <vector>

#include "vp6/common/block_context.h"
#include "vp6/encoder/encoder_instance.h"
#include "vp6/common/frame_header.h"
#include "vp6/encoder/tokenizer.h"

namespace vp6test {

// Tokenises `levels` (64 per block, six blocks per macroblock, raster order) and packs the frame.
inline int TokenizeAndPack(CP_INSTANCE* cpi, const std::vector<int16_t>& levels, std::vector<unsigned char>& out) {
  VP6_StartTokenFrame(cpi);
  VP6NonZeroContext nz;
  nz.ResetAbove();
  const int rows = cpi->fs.mbRows - 6, cols = cpi->fs.mbCols - 6;
  int block = 0;
  for (int r = 0; r < rows; ++r) {
    nz.ResetLeft();
    for (int c = 0; c < cols; ++c)
      for (int b = 0; b < 6; ++b, ++block) {
        const int16_t* lv = &levels[block * 64];
        TokenizeFrag(cpi, lv, b < 4 ? 0 : 1, nz.LeftFlag(b), nz.AboveFlag(c, b));
        nz.Set(c, b, lv[0] != 0);
      }
  }
  VP6_EndTokenFrame(cpi);
  cpi->output = out.data();
  cpi->outputSize = static_cast<int32_t>(out.size());
  int rc = PackCodedVideo(cpi);
  if (rc == 0) out.resize(cpi->frameSizeBits / 8);
  return rc;
}

// Sparse blocks with the shapes that matter: empty blocks, DC-only blocks, long zero runs, large
// values and full blocks.
inline std::vector<int16_t> RandomLevels(std::mt19937& rng, int blocks) {
  std::vector<int16_t> levels(blocks * 64, 0);
  for (int b = 0; b < blocks; ++b) {
    int16_t* lv = &levels[b * 64];
    int kind = static_cast<int>(rng() % 10);
    auto value = [&]() {
      int r = static_cast<int>(rng() % 100);
      int mag = r < 50 ? 1 : r < 75 ? 2 + static_cast<int>(rng() % 3) : r < 95 ? 5 + static_cast<int>(rng() % 62)
                                                                             : 67 + static_cast<int>(rng() % 1980);
      return static_cast<int16_t>(rng() & 1 ? -mag : mag);
    };
    if (kind == 0) continue;  // empty
    if (kind >= 2) lv[0] = value();
    if (kind == 1 || kind == 2) continue;  // empty, or DC only
    if (kind == 9) {
      for (int i = 1; i < 64; ++i) lv[i] = value();  // full block
      continue;
    }
    int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) lv[1 + rng() % 63] = value();
  }
  return levels;
}

}  // namespace vp6test
