// Derived encoder values and the rate-control step.
#include "engine/control/video_encoder_values.h"

#include <algorithm>
#include <cmath>

namespace TWCore {

int KeyFrameSpacing(double frameRate, int keyframeFrequency) {
    // Written as a negated comparison so that a NaN rate is refused too. For 29.97 and index 1 the
    // next line gives 59.94, cut to 59.
    if (!(frameRate > 0)) return -1;
    return int(frameRate * (keyframeFrequency + 1));
}

int VP6KeyFrameIntervalMs(int keyframeFrequency) { return (keyframeFrequency + 1) * 1000; }

int H264LevelCode(float level) {
    const float tenfold = level * 10.0f;
    const float whole = std::floor(tenfold);
    return int(tenfold - whole > 0.5f ? whole + 1 : whole);
}

int H264EncoderProfile(int profile) { return profile == 1 ? 0 : profile == 2 ? 1 : -1; }

int VP6Speed(int cpuUsage) {
    switch (cpuUsage) {
        case 0: return 16;
        case 1: return 12;
        case 2: return 8;
        case 3: return 0;
        default: return 7;
    }
}

int VP6NoiseSensitivity(int noiseReduction) { return noiseReduction == 4 ? 6 : noiseReduction; }

int VP6BufferLevelMs(int datarateWindow) {
    // A window index outside 0 to 4 takes the largest level, 300000.
    static const int levels[] = {500, 1000, 5000, 20000, 300000};
    return datarateWindow >= 0 && datarateWindow <= 4 ? levels[datarateWindow] : levels[4];
}

int VP6MaxQuantizer(double kbps, double frameRate, int width, int height, int quality) {
    if (!(frameRate > 0) || width <= 0 || height <= 0) return -1;
    // Bits per pixel of one frame. 500 kbps at 25 frames and 640x480 gives about 0.065, so 58;
    // quality 0 makes that 38, and quality 3 makes it 68, capped to 63.
    const double p = kbps * 1000 / frameRate / width / height;
    int q = p < 0.03 ? 62 : p < 0.07 ? 58 : p < 0.12 ? 55 : p < 0.2 ? 45 : 32;
    switch (quality) {
        case 0: q -= 20; break;
        case 1: q -= 10; break;
        case 3: q += 10; break;
        case 4: q = 63; break;
        default: break;
    }
    return std::min(q, 63);
}

bool VP6RateControlStep(int n, const int* desired, const long* actual, const bool* shared, int* q, bool* warned,
                        void (*warn)(void* context, int stream), void* context) {
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        // A target of zero would divide by zero below. Skipped streams keep their quantiser as it
        // is, not even clamped.
        if (!shared[i] || !desired[i] || !actual[i]) continue;
        const int before = q[i];
        const double ratio = double(actual[i]) / double(desired[i]);
        // The thresholds are the single-precision 1.2 and 0.8: exactly 1.2 stays, exactly 0.8 moves.
        if (ratio > double(1.2f)) {
            // Tested before the step: from 60 the quantiser goes to 65 and is clamped to 63
            // without a warning, and the next step that is still too high warns.
            if (q[i] > 62 && !warned[i]) {
                warned[i] = true;
                if (warn) warn(context, i);
            }
            q[i] += 5;
        } else if (ratio < double(0.8f)) {
            q[i] -= 5;
        }
        q[i] = std::clamp(q[i], 0, 63);
        // Compared after clamping, so a quantiser held at 0 or 63 does not count as changed.
        changed = changed || q[i] != before;
    }
    return changed;
}

}  // namespace TWCore
