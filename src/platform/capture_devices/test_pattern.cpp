// Test pattern and test tone of the synthetic capture devices.
#include "platform/capture_devices/test_pattern.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace capdev {
namespace {

// 75% bars: white, yellow, cyan, green, magenta, red, blue, black (B, G, R).
const uint8_t kBars[8][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                             {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {0, 0, 0}};

// 3x5 digits, one row per nibble of the top three bits.
const uint8_t kDigits[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
                                {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
constexpr int kDigitCount = 8;

int cell_size(int width, int height) { return std::max(1, std::min(width / (kDigitCount * 4 + 2), height / 8)); }

void fill(uint8_t* bgra, int width, int x0, int y0, int w, int h, const uint8_t bgr[3]) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            uint8_t* p = bgra + (static_cast<size_t>(y) * width + x) * 4;
            p[0] = bgr[0];
            p[1] = bgr[1];
            p[2] = bgr[2];
            p[3] = 255;
        }
}

const uint8_t kGrey[3] = {128, 128, 128}, kBlack[3] = {0, 0, 0}, kWhite[3] = {255, 255, 255};

// The box crosses the lower half once every 4 seconds at 30 frames per second.
void box_of(int width, int height, uint32_t frameIndex, int& x, int& y, int& size) {
    size = std::max(4, height / 8);
    const int travel = std::max(1, width - size);
    const int pos = static_cast<int>((static_cast<uint64_t>(frameIndex) * 8) % (2 * travel));
    x = pos < travel ? pos : 2 * travel - pos;
    y = height - size - height / 16;
}

// The white cells of digit `d` (0 leftmost) showing `digit`, in colour `white`.
void draw_digit(uint8_t* bgra, int width, int c, int d, uint32_t digit, const uint8_t white[3]) {
    const uint8_t* glyph = kDigits[digit];
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
            if (glyph[row] & (4 >> col)) fill(bgra, width, (1 + d * 4 + col) * c, (1 + row) * c, c, c, white);
}

// A colour as the adjustment leaves it: the adjustment works on each pixel alone.
std::array<uint8_t, 3> adjusted(const uint8_t bgr[3], const PictureAdjustment& a) {
    uint8_t pixel[4] = {bgr[0], bgr[1], bgr[2], 255};
    AdjustPicture(pixel, 1, 1, a);
    return {pixel[0], pixel[1], pixel[2]};
}

}  // namespace

void DrawTestPattern(uint8_t* bgra, int width, int height, uint32_t frameIndex) {
    for (int b = 0; b < 8; ++b) {
        const int x0 = b * width / 8, x1 = (b + 1) * width / 8;
        fill(bgra, width, x0, 0, x1 - x0, height, kBars[b]);
    }
    int bx, by, box;
    box_of(width, height, frameIndex, bx, by, box);
    fill(bgra, width, bx, by, box, box, kGrey);

    // Frame number: white digits on a black strip, top left.
    const int c = cell_size(width, height);
    fill(bgra, width, 0, 0, (kDigitCount * 4 + 1) * c, 7 * c, kBlack);
    uint32_t n = frameIndex;
    for (int d = kDigitCount - 1; d >= 0; --d, n /= 10) draw_digit(bgra, width, c, d, n % 10, kWhite);
}

bool TestPatternPainter::Paint(uint8_t* bgra, int width, int height, uint32_t frameIndex,
                               const PictureAdjustment& a) {
    return PaintOver(own_, bgra, width, height, frameIndex, a);
}

void TestPatternPainter::Paint(uint64_t held, uint8_t* bgra, int width, int height, uint32_t frameIndex,
                               const PictureAdjustment& a) {
    if (held == 0) {
        Painted none;
        PaintOver(none, bgra, width, height, frameIndex, a);
        return;
    }
    // Names of pictures long gone pile up: past a pool's worth they go, at one whole drawing each.
    constexpr std::size_t kMostNamed = 256;
    if (named_.size() >= kMostNamed && !named_.count(held)) named_.clear();
    PaintOver(named_[held], bgra, width, height, frameIndex, a);
}

bool TestPatternPainter::PaintOver(Painted& was, uint8_t* bgra, int width, int height, uint32_t frameIndex,
                                   const PictureAdjustment& a) {
    Box box;
    box_of(width, height, frameIndex, box.x, box.y, box.size);
    const int c = cell_size(width, height);
    const int strip = 7 * c;  // the strip's rows; it starts at the top
    const Box& old = was.box;
    const bool same = was.valid && width == was.width && height == was.height &&
                      a.brightness == was.adjustment.brightness && a.contrast == was.adjustment.contrast &&
                      a.saturation == was.adjustment.saturation;
    const bool whole = !same || box.y < strip || old.y < strip;
    if (whole) {
        DrawTestPattern(bgra, width, height, frameIndex);
        AdjustPicture(bgra, width, height, a);
    } else {
        // The old box goes back to its bars, the new one is drawn, then the digits that changed.
        for (int b = 0; b < 8; ++b) {
            const int x0 = std::max(b * width / 8, old.x), x1 = std::min((b + 1) * width / 8, old.x + old.size);
            if (x1 > x0) fill(bgra, width, x0, old.y, x1 - x0, old.size, adjusted(kBars[b], a).data());
        }
        fill(bgra, width, box.x, box.y, box.size, box.size, adjusted(kGrey, a).data());
        const auto black = adjusted(kBlack, a), white = adjusted(kWhite, a);
        uint32_t n = frameIndex, shown = was.number;
        for (int d = kDigitCount - 1; d >= 0; --d, n /= 10, shown /= 10) {
            if (n % 10 == shown % 10) continue;
            fill(bgra, width, (1 + d * 4) * c, c, 3 * c, 5 * c, black.data());
            draw_digit(bgra, width, c, d, n % 10, white.data());
        }
    }
    was = Painted{true, width, height, a, box, frameIndex};
    return whole;
}

void AddTestGrain(uint8_t* bgra, int width, int height, uint32_t frameIndex) {
    uint32_t state = frameIndex * 2654435761u + 1u;  // xorshift32 must not start at 0
    if (state == 0) state = 1;
    const int top = std::min(height, 8 * cell_size(width, height));
    for (int y = top; y < height; ++y) {
        uint8_t* p = bgra + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, p += 4) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int delta = static_cast<int>(state & 63) - 32;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(p[c] + delta, 0, 255));
        }
    }
}

void AdjustPicture(uint8_t* bgra, int width, int height, const PictureAdjustment& a) {
    if (a.IsNeutral()) return;
    // Contrast then brightness as one table; saturation mixes the channels, so it is per pixel.
    uint8_t tone[256];
    for (int v = 0; v < 256; ++v)
        tone[v] = static_cast<uint8_t>(std::clamp(128 + (v - 128) * a.contrast / 100 + a.brightness, 0, 255));
    const size_t pixels = static_cast<size_t>(width) * height;
    for (uint8_t* p = bgra; p != bgra + pixels * 4; p += 4) {
        if (a.saturation != PictureAdjustment::kDefaultSaturation) {
            const int luma = (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::clamp(luma + (p[c] - luma) * a.saturation / 100, 0, 255));
        }
        for (int c = 0; c < 3; ++c) p[c] = tone[p[c]];
    }
}

namespace {

// The digits, each cell tested at its centre (`lit(x, y)` in the drawn picture's coordinates).
template <class Lit>
int64_t read_digits(int c, Lit lit) {
    int64_t value = 0;
    for (int d = 0; d < kDigitCount; ++d) {
        int found = -1;
        for (int digit = 0; digit < 10 && found < 0; ++digit) {
            bool match = true;
            for (int row = 0; row < 5 && match; ++row)
                for (int col = 0; col < 3 && match; ++col) {
                    const int x = (1 + d * 4 + col) * c + c / 2, y = (1 + row) * c + c / 2;
                    match = lit(x, y) == static_cast<bool>(kDigits[digit][row] & (4 >> col));
                }
            if (match) found = digit;
        }
        if (found < 0) return -1;
        value = value * 10 + found;
    }
    return value;
}

}  // namespace

int64_t ReadFrameNumber(const uint8_t* bgra, int width, int height) {
    return read_digits(cell_size(width, height), [&](int x, int y) {
        return bgra[(static_cast<size_t>(y) * width + x) * 4 + 1] > 128;
    });
}

int64_t ReadFrameNumberFromLuma(const uint8_t* luma, int stride, int width, int height, int sourceWidth,
                                int sourceHeight, int drawnWidth, int drawnHeight) {
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return -1;
    return read_digits(cell_size(drawnWidth, drawnHeight), [&](int x, int y) {
        const int sx = std::min(width - 1, static_cast<int>((static_cast<int64_t>(x) * width) / sourceWidth));
        const int sy = std::min(height - 1, static_cast<int>((static_cast<int64_t>(y) * height) / sourceHeight));
        return luma[static_cast<size_t>(sy) * stride + sx] > 128;
    });
}

void SynthesizeTone(uint8_t* pcm, uint32_t frames, uint32_t sampleRate, uint16_t channels, uint64_t firstSample) {
    const double amplitude = 32767.0 * std::pow(10.0, -12.0 / 20.0);
    const double step = 2.0 * M_PI * 1000.0 / sampleRate;
    for (uint32_t i = 0; i < frames; ++i) {
        // Phase from the sample index modulo the period count keeps long runs exact.
        const uint64_t n = (firstSample + i) % sampleRate;
        const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(step * static_cast<double>(n))));
        for (uint16_t ch = 0; ch < channels; ++ch) {
            pcm[0] = static_cast<uint8_t>(s);
            pcm[1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
            pcm += 2;
        }
    }
}

}  // namespace capdev
