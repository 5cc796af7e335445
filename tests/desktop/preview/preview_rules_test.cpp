// The preview panel without a window: its geometry, crop by mouse, and what a preview start tells
// the settings panel.
#include <gtest/gtest.h>

#include "desktop/preview/crop_geometry.h"
#include "desktop/preview/preview_layout.h"
#include "desktop/preview/preview_rules.h"

namespace {

using PreviewLayout::tRect;

PreviewLayout::tInput Panel(float w, float h) {
    PreviewLayout::tInput in;
    in.viewW = w, in.viewH = h;
    in.inW = in.outW = 320, in.inH = in.outH = 240;
    return in;
}

// Both pictures side by side, centred, with the meters left of the input.
TEST(PreviewLayout, WidePanel) {
    PreviewLayout::tInput in = Panel(1000, 600);
    in.showInput = in.showOutput = in.showAudio = true;
    const auto l = PreviewLayout::Compute(in);
    EXPECT_EQ(l.inputView, (tRect{176, 180, 320, 240}));  // (1000 - 648) / 2
    EXPECT_EQ(l.outputView, (tRect{504, 180, 320, 240}));
    EXPECT_EQ(l.meter1, (tRect{164, 180, 10, 222}));
    EXPECT_EQ(l.meter2, (tRect{152, 180, 10, 222}));
    EXPECT_EQ(l.mute, (tRect{154, 405, 16, 15}));
    EXPECT_EQ(l.inputCaption, (tRect{176, 159, 31, 19}));
    EXPECT_EQ(l.inputZoom, (tRect{306, 159, 60, 19}));
    EXPECT_EQ(l.contentW, 672);
    EXPECT_EQ(l.contentH, 269);
    EXPECT_TRUE(l.meter2Shown);
    EXPECT_FALSE(l.streamChoiceShown);
}

// Content wider than the panel starts at the left: channel-2 meter at 10, channel-1 at 22, the
// input at 34; one channel puts the meter at 10 and the input at 22.
TEST(PreviewLayout, NarrowPanel) {
    PreviewLayout::tInput in = Panel(300, 600);
    in.showInput = in.showOutput = in.showAudio = true;
    auto l = PreviewLayout::Compute(in);
    EXPECT_EQ(l.meter2.x, 10);
    EXPECT_EQ(l.meter1.x, 22);
    EXPECT_EQ(l.inputView.x, 34);
    EXPECT_EQ(l.outputView.x, 34 + 320 + 10);
    EXPECT_EQ(l.contentW, 320 + 320 + 8 + 24 + 30);
    in.channels = 1;
    l = PreviewLayout::Compute(in);
    EXPECT_EQ(l.meter1.x, 10);
    EXPECT_FALSE(l.meter2Shown);
    EXPECT_EQ(l.inputView.x, 22);
    EXPECT_EQ(l.mute.x, 5);
}

// Sound only: 238-high meters centred on a 256-high band; nothing at all: an empty content.
TEST(PreviewLayout, SoundOnlyAndNothing) {
    PreviewLayout::tInput in = Panel(400, 500);
    in.showAudio = true;
    auto l = PreviewLayout::Compute(in);
    EXPECT_EQ(l.meter1, (tRect{200, 122, 10, 238}));
    EXPECT_EQ(l.meter2, (tRect{188, 122, 10, 238}));
    EXPECT_FALSE(l.inputShown);
    in.showAudio = false;
    l = PreviewLayout::Compute(in);
    EXPECT_EQ(l.contentW, 0);
    EXPECT_EQ(l.contentH, 0);
    EXPECT_EQ(l.meter1, (tRect{0, 0, 0, 0}));
    EXPECT_FALSE(l.muteShown);
}

// Zooms and scrolling: a picture taller than the panel moves to the top, the smaller one centred
// against it; while encoding the stream choice sits under the output.
TEST(PreviewLayout, ZoomScrollAndStreamChoice) {
    PreviewLayout::tInput in = Panel(2000, 300);
    in.showInput = in.showOutput = true;
    in.inputZoom = 200;
    in.outputZoom = 50;
    in.previewMode = false;
    const auto l = PreviewLayout::Compute(in);
    EXPECT_EQ(l.iw, 640);
    EXPECT_EQ(l.oh, 120);
    EXPECT_EQ(l.inputView.y, 25);
    EXPECT_EQ(l.outputView.y, 25 + (480 - 120) / 2);
    EXPECT_EQ(l.contentH, 480 + 29 + 21 + 20);
    EXPECT_TRUE(l.streamChoiceShown);
    EXPECT_EQ(l.streamChoice, (tRect{l.outputView.x + 160 - 70, 205 + 120 + 2, 70, 19}));
    // An unknown zoom text selects nothing and reads as 100 %.
    EXPECT_EQ(PreviewLayout::ZoomIndex(L"300%"), -1);
    EXPECT_EQ(PreviewLayout::ZoomPercent(PreviewLayout::ZoomIndex(L"300%")), 100);
    EXPECT_EQ(PreviewLayout::ZoomPercent(PreviewLayout::ZoomIndex(L"75%")), 75);
}

// The output picture while encoding is the selected enabled stream; zero streams give 0 x 0;
// while previewing it is the cropped capture.
TEST(PreviewRules, OutputSize) {
    using namespace PreviewRules;
    const std::vector<tStream> streams = {{true, 640, 480}, {false, 480, 360}, {true, 320, 240}};
    EXPECT_EQ(OutputSize(true, streams, 1, {640, 480}, false, 0, 0, 0, 0), (tSize{320, 240}));
    EXPECT_EQ(OutputSize(true, streams, 2, {640, 480}, false, 0, 0, 0, 0), (tSize{0, 0}));
    EXPECT_EQ(OutputSize(true, {}, -1, {640, 480}, false, 0, 0, 0, 0), (tSize{0, 0}));
    EXPECT_EQ(OutputSize(false, streams, 0, {640, 480}, true, 10, 20, 30, 40), (tSize{610, 410}));
    EXPECT_EQ(OutputSize(false, streams, 0, {640, 480}, false, 10, 20, 30, 40), (tSize{640, 480}));
}

// Device results of a preview start: -122 leaves the video controls, other failures leave only the
// device list; three sound failures disable all but the device list, others change nothing.
TEST(PreviewRules, PreviewResults) {
    using namespace PreviewRules;
    EXPECT_EQ(VideoControls(true, 0), true);
    EXPECT_EQ(VideoControls(true, -122), std::nullopt);
    EXPECT_EQ(VideoControls(true, -120), false);
    EXPECT_EQ(VideoControls(false, 0), std::nullopt);
    for (int r : {-119, -121, -115}) EXPECT_EQ(AudioControls(true, r), (tAudioControls{true, false, false})) << r;
    EXPECT_EQ(AudioControls(true, 0), (tAudioControls{true, true, true}));
    EXPECT_EQ(AudioControls(true, -116), std::nullopt);
    EXPECT_EQ(AudioControls(false, 0), std::nullopt);
}

// The three timecode messages: a device without timecode loses device timecode (and the whole
// feature without system timecode); a device without burn-in loses burn-in.
TEST(PreviewRules, TimecodeMessages) {
    using namespace PreviewRules;
    auto c = CheckTimecode({true, true, true, true}, false, false);
    EXPECT_EQ(c.values, (tTimecode{true, true, false, false}));
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_EQ(c.messages[0].title, L"Device Timecode not supported");
    EXPECT_NE(c.messages[0].text.find(L"Disabling Device timecode generation option."), std::wstring::npos);
    EXPECT_FALSE(c.disableControls);

    c = CheckTimecode({true, false, true, true}, false, true);
    EXPECT_EQ(c.values, (tTimecode{false, false, false, false}));
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_NE(c.messages[0].text.find(L"Disabling Timecode feature."), std::wstring::npos);
    EXPECT_TRUE(c.disableControls);

    c = CheckTimecode({true, true, true, true}, true, false);
    EXPECT_EQ(c.values, (tTimecode{true, true, true, false}));
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_EQ(c.messages[0].title, L"Burn Device Timecode not supported");

    EXPECT_TRUE(CheckTimecode({true, true, true, true}, true, true).messages.empty());
    EXPECT_TRUE(CheckTimecode({false, true, true, true}, false, false).messages.empty());
}

// Margins to rectangle and back at 100 % and 200 %: the panel always gets whole source pixels.
TEST(CropGeometry, MarginsRoundTrip) {
    using namespace CropGeometry;
    const tMargins m{10, 20, 30, 40};
    EXPECT_EQ(RectFromMargins(320, 240, m, 100), (tRect{10, 30, 290, 170}));
    EXPECT_EQ(MarginsFromRect(RectFromMargins(320, 240, m, 100), 320, 240, 100), m);
    EXPECT_EQ(RectFromMargins(640, 480, m, 200), (tRect{20, 60, 580, 340}));
    // A one-pixel step at 200 % moves a margin by at most one source pixel.
    tRect r = RectFromMargins(640, 480, m, 200);
    r.x += 1, r.w -= 1;
    EXPECT_EQ(MarginsFromRect(r, 640, 480, 200), (tMargins{10, 20, 30, 40}));
    r.x += 1, r.w -= 1;
    EXPECT_EQ(MarginsFromRect(r, 640, 480, 200), (tMargins{11, 20, 30, 40}));
}

// Handles are found first, in order, with their cursors; the inside only when asked for.
TEST(CropGeometry, HitTest) {
    using namespace CropGeometry;
    const tRect r{10, 10, 100, 80};
    struct Case {
        float x, y;
        bool inside;
        int hit, cursor;
    } cases[] = {{7, 7, false, 0, 24},    {12, 12, false, 0, 24},  {7, 47, false, 1, 15},  {7, 87, false, 2, 25},
                 {57, 87, false, 3, 16},  {107, 87, false, 4, 24}, {107, 47, false, 5, 15}, {107, 7, false, 6, 25},
                 {57, 7, false, 7, 16},   {50, 50, true, 8, 22},   {50, 50, false, -1, 0},  {13, 13, false, -1, 0},
                 {200, 200, true, -1, 0}};
    for (const Case& c : cases) {
        const auto hit = HitTest(r, c.x, c.y, c.inside);
        ASSERT_EQ(hit.has_value(), c.hit >= 0) << c.x << "," << c.y;
        if (hit) {
            EXPECT_EQ(hit->hit, c.hit);
            EXPECT_EQ(hit->cursor, c.cursor);
        }
    }
}

// Drags: the top-left handle past the bottom-right stops at 80 x 60 with the fixed edges unmoved;
// edges clamp to the border; a move stays flush with the border at its size.
TEST(CropGeometry, DragSteps) {
    using namespace CropGeometry;
    const tRect bounds{0, 0, 320, 240};
    const tRect r{20, 20, 200, 150};  // right 220, bottom 170
    const tDrag topLeft{0, bounds, 80, 60};
    EXPECT_EQ(DragStep(topLeft, r, 300, 230, 0, 0), (tRect{140, 110, 80, 60}));
    EXPECT_EQ(DragStep(topLeft, r, -50, -5, 0, 0), (tRect{0, 0, 220, 170}));
    EXPECT_EQ(DragStep(topLeft, r, 30, 40, 0, 0), (tRect{30, 40, 190, 130}));
    const tDrag bottomRight{4, bounds, 80, 60};
    EXPECT_EQ(DragStep(bottomRight, r, 400, 300, 0, 0), (tRect{20, 20, 300, 220}));
    EXPECT_EQ(DragStep(bottomRight, r, 0, 0, 0, 0), (tRect{20, 20, 80, 60}));
    const tDrag right{5, bounds, 80, 60};
    EXPECT_EQ(DragStep(right, r, 250, 999, 0, 0), (tRect{20, 20, 230, 150}));
    const tDrag move{kInside, bounds, 80, 60};
    EXPECT_EQ(DragStep(move, r, 0, 0, 500, 0), (tRect{120, 20, 200, 150}));
    EXPECT_EQ(DragStep(move, r, 0, 0, -30, 100), (tRect{0, 90, 200, 150}));
    EXPECT_EQ(DragStep(move, r, 0, 0, 5, 5), (tRect{25, 25, 200, 150}));
    // At 200 % the minimum is 160 x 120 display pixels, still 80 x 60 source pixels.
    const tDrag zoomed{0, {0, 0, 640, 480}, 160, 120};
    const tRect z{40, 40, 400, 300};
    const tRect small = DragStep(zoomed, z, 600, 460, 0, 0);
    EXPECT_EQ(small, (tRect{280, 220, 160, 120}));
    const tMargins m = MarginsFromRect(small, 640, 480, 200);
    EXPECT_EQ(320 - m.left - m.right, 80);
    EXPECT_EQ(240 - m.top - m.bottom, 60);
}

}  // namespace
