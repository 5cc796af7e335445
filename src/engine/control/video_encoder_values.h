// The video encoder values the engine derives from a session's configuration, and one step of the
// VP6 bit-rate control, as pure functions.
//
// Contract: no state, any thread, nothing blocks. A frame rate or size of 0 (a configuration
// nobody validated) is refused (-1) before any division.
#pragma once

#include <cstdint>

namespace TWCore {

// Frames between key frames: frameRate x (index + 1), toward zero; -1 for a rate that is not positive.
int KeyFrameSpacing(double frameRate, int keyframeFrequency);
// VP6 key-frame interval in milliseconds.
int VP6KeyFrameIntervalMs(int keyframeFrequency);
// The H.264 level code: ten times the level as a 32-bit float, rounded half down (1b, 1.6, is 16).
int H264LevelCode(float level);
// The H.264 encoder's profile: 0 baseline (1), 1 main (2), -1 otherwise.
int H264EncoderProfile(int profile);
int VP6Speed(int cpuUsage);
int VP6NoiseSensitivity(int noiseReduction);
int VP6BufferLevelMs(int datarateWindow);
// The VP6 maximum quantiser of a stream of `kbps` at `frameRate` and width x height, by quality
// index (0 best quality .. 4 best frame rate); -1 for a rate or size of 0.
int VP6MaxQuantizer(double kbps, double frameRate, int width, int height, int quality);

// One rate-control step over `n` streams: a stream that shares its size (`shared`) and has both
// rates is moved by 5 up (encoded more than 1.2 times its target) or down (less than 0.8 times),
// within 0..63. `warn` is called once per stream (through `warned`) when the quantiser is already
// above 62 and the rate still too high. True when any quantiser changed.
bool VP6RateControlStep(int n, const int* desired, const long* actual, const bool* shared, int* q, bool* warned,
                        void (*warn)(void* context, int stream), void* context);

}  // namespace TWCore
