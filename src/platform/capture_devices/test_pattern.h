// The pictures and sound of the synthetic capture devices: colour bars with a moving box and the
// frame number burned in, and a 1 kHz sine at -12 dBFS. Deterministic: the same index always gives
// the same bytes, so tests can predict what a pin delivers.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace capdev {

// BGRA, top-down, stride width * 4. Sizes from 32x32 to 1920x1080.
void DrawTestPattern(uint8_t* bgra, int width, int height, uint32_t frameIndex);
// Grain over everything below the frame-number strip, different in every frame and the same for the
// same index: content an encoder cannot squeeze, so tests reach their sizes and rates quickly.
void AddTestGrain(uint8_t* bgra, int width, int height, uint32_t frameIndex);
// The test pattern's picture controls, applied to a drawn picture like a camera's processing:
// brightness -128..127 (default 0) is added to every colour channel, contrast 0..200 (default 100)
// scales the distance from mid grey in percent, saturation 0..200 (default 100) scales the distance
// from the pixel's luma in percent (0 gives grey). At the defaults the picture is left untouched.
struct PictureAdjustment {
    static constexpr int kMinBrightness = -128, kMaxBrightness = 127, kDefaultBrightness = 0;
    static constexpr int kMinContrast = 0, kMaxContrast = 200, kDefaultContrast = 100;
    static constexpr int kMinSaturation = 0, kMaxSaturation = 200, kDefaultSaturation = 100;
    int brightness = kDefaultBrightness;
    int contrast = kDefaultContrast;
    int saturation = kDefaultSaturation;
    bool IsNeutral() const {
        return brightness == kDefaultBrightness && contrast == kDefaultContrast && saturation == kDefaultSaturation;
    }
};
void AdjustPicture(uint8_t* bgra, int width, int height, const PictureAdjustment& adjustment);

// The pattern of one device, frame after frame into the same picture: drawn whole only when the
// size or the adjustment changes (or the moving box would touch the frame number); otherwise only
// the box and the digits that changed are painted again. The bytes are always those of
// DrawTestPattern followed by AdjustPicture. Not thread-safe: one device, one thread.
class TestPatternPainter {
public:
    // Into the device's own picture; answers whether it was drawn whole.
    bool Paint(uint8_t* bgra, int width, int height, uint32_t frameIndex, const PictureAdjustment& adjustment);
    // Into a picture elsewhere that `held` names (capdev::VideoFrame::draw): brought up to date from
    // what was painted last under that name, drawn whole for 0 or a name not known (yet); the
    // picture is known under that name afterwards (0 excepted).
    void Paint(uint64_t held, uint8_t* bgra, int width, int height, uint32_t frameIndex,
               const PictureAdjustment& adjustment);
    // No picture holds what was painted last (a new size, new buffers): every next Paint draws whole.
    void Forget() {
        own_.valid = false;
        named_.clear();
    }

private:
    struct Box {
        int x = 0, y = 0, size = 0;
    };
    // What a picture holds.
    struct Painted {
        bool valid = false;
        int width = 0, height = 0;
        PictureAdjustment adjustment;
        Box box;
        uint32_t number = 0;
    };
    static bool PaintOver(Painted& was, uint8_t* bgra, int width, int height, uint32_t frameIndex,
                          const PictureAdjustment& adjustment);

    Painted own_;
    std::unordered_map<uint64_t, Painted> named_;  // a pool's worth at most
};

// The frame number as drawn, read back from a picture (or -1): lets tests check frame order.
int64_t ReadFrameNumber(const uint8_t* bgra, int width, int height);
// The same from the luma plane of a picture drawn at sourceWidth x sourceHeight and then scaled to
// width x height (after a crop that kept the top left corner: pass the cropped source size).
int64_t ReadFrameNumberFromLuma(const uint8_t* luma, int stride, int width, int height, int sourceWidth,
                                int sourceHeight, int drawnWidth, int drawnHeight);

// `frames` frames of 16-bit little-endian PCM, interleaved, starting at sample `firstSample`.
void SynthesizeTone(uint8_t* pcm, uint32_t frames, uint32_t sampleRate, uint16_t channels, uint64_t firstSample);

}  // namespace capdev
