// Random inter-frame mode maps for codec tests: modes in raster order, each vector the one the
// neighbour search implies (nearest, near, or a new one in quarter pixels within +-mvRange), split
// macroblocks with per-block modes. Deterministic for a given generator.
#pragma once

#include <random>

#include "vp6/common/frame_state.h"
#include "vp6/common/mode_coding.h"

namespace vp6_test {

struct RandomModeOptions {
    int mvRange;     // new vectors in -mvRange..mvRange quarter pixels
    bool skips;      // one macroblock in five marked skipped
    bool skipSplit;  // split macroblocks may be among them
};

inline void RandomModes(VP6FrameState* fs, std::mt19937& rng, RandomModeOptions options) {
    const int rows = fs->mbRows - 6, cols = fs->mbCols - 6;
    const int span = 2 * options.mvRange + 1;
    auto mv = [&]() {
        return VP6MotionVector{static_cast<int16_t>(static_cast<int>(rng() % span) - options.mvRange),
                               static_cast<int16_t>(static_cast<int>(rng() % span) - options.mvRange)};
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            VP6NearVectors prev, golden;
            VP6_FindNearestandNextNearest(fs, r, c, 1, &prev);
            VP6_FindNearestandNextNearest(fs, r, c, 2, &golden);
            VP6MacroblockInfo mb{};
            mb.mode = static_cast<uint8_t>(rng() % 10);
            const bool skip = options.skips && rng() % 5 == 0;
            switch (mb.mode) {
                case MODE_PREV_NEW:
                case MODE_GOLDEN_NEW: mb.mv = mv(); break;
                case MODE_PREV_NEAREST: mb.mv = prev.nearest; break;
                case MODE_PREV_NEAR: mb.mv = prev.near; break;
                case MODE_GOLDEN_NEAREST: mb.mv = golden.nearest; break;
                case MODE_GOLDEN_NEAR: mb.mv = golden.near; break;
                case MODE_PREV_SPLIT:
                    for (int b = 0; b < 4; ++b) {
                        static const uint8_t kModes[4] = {0, 2, 3, 4};
                        mb.blockModes[b] = kModes[rng() % 4];
                        mb.blockMv[b] = mb.blockModes[b] == 2   ? mv()
                                        : mb.blockModes[b] == 3 ? prev.nearest
                                        : mb.blockModes[b] == 4 ? prev.near
                                                                : VP6MotionVector{0, 0};
                    }
                    mb.mv = mb.blockMv[3];
                    break;
                default: break;
            }
            mb.skip = skip && (options.skipSplit || mb.mode != MODE_PREV_SPLIT);
            *VP6_MbAt(fs, r, c) = mb;
        }
}

}  // namespace vp6_test
