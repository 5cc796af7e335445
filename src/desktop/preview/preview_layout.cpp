// The preview panel's geometry and its zoom choices.
#include "desktop/preview/preview_layout.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

namespace PreviewLayout {

namespace {

// Works out where the preview panel's parts go from the view size, picture sizes, zooms and flags.
// Compute centres the shown pictures and hangs the meters to their left; if the total is wider or
// taller than the view, it replaces the centred positions with fixed ones near the top left, so
// the content can scroll. Captions, zoom choices and buttons are then placed from the final
// positions.
constexpr int kZoomPercents[kZoomChoices] = {400, 200, 150, 100, 75, 50, 25};
constexpr int kMeterWidth = 10;
constexpr int kMeterStep = 12;     // a meter and the gap beside it
constexpr int kPictureGap = 8;
constexpr int kCaptionRow = 21;    // caption and zoom choice above a picture
constexpr int kTopWhenScrolled = 25;
// The band is the meter of 238, a gap of 3 and the mute button's 15.
constexpr int kAudioBand = 256, kAudioOnlyMeter = 238;

int Trunc(float v) { return static_cast<int>(v); }
int Half(float v) { return Trunc(std::fabs(v) * 0.5f); }

}  // namespace

const wchar_t* const kZoomTexts[kZoomChoices] = {L"400%", L"200%", L"150%", L"100%", L"75%", L"50%", L"25%"};

int ZoomPercent(int index) { return index >= 0 && index < kZoomChoices ? kZoomPercents[index] : 100; }

// The match is exact; null or an unknown text gives -1, which ZoomPercent reads as 100.
int ZoomIndex(const wchar_t* text) {
    for (int i = 0; text && i < kZoomChoices; ++i)
        if (std::wcscmp(text, kZoomTexts[i]) == 0) return i;
    return -1;
}

tLayout Compute(const tInput& in) {
    tLayout l;
    const float zi = static_cast<float>(in.inputZoom) / 100.0f;
    const float zo = static_cast<float>(in.outputZoom) / 100.0f;
    const int iw = Trunc(static_cast<float>(in.inW) * zi), ih = Trunc(static_cast<float>(in.inH) * zi);
    const int ow = Trunc(static_cast<float>(in.outW) * zo), oh = Trunc(static_cast<float>(in.outH) * zo);
    int iy = Half(in.viewH - static_cast<float>(ih));
    int oy = Half(in.viewH - static_cast<float>(oh));
    const bool twoChannels = in.channels == 2;

    int ix = 0, ox = 0, cw = 0, ch = 0;
    if (in.showInput && in.showOutput) {
        // In a view 1000 wide, two pictures of 400 make cw = 808, ix = 96 and ox = 504.
        cw = iw + ow + kPictureGap;
        ix = Half(in.viewW - static_cast<float>(cw));
        ox = ix + iw + kPictureGap;
        ch = std::max(ih, oh) + 29;
    } else if (in.showInput) {
        cw = iw;
        ix = ox = Half(in.viewW - static_cast<float>(iw));
        ch = ih + kCaptionRow;
    } else if (in.showOutput) {
        cw = ow;
        ix = ox = Half(in.viewW - static_cast<float>(ow));
        ch = oh + kCaptionRow;
    } else {
        ix = ox = Half(in.viewW);
    }

    int mx = 0, my = 0, mh = 0;
    if (in.showAudio) {
        if (in.showInput) {
            // The 18 taken off is the gap of 3 plus the button's 15, so the mute button ends level
            // with the picture's bottom.
            mx = ix - kMeterStep, my = iy, mh = ih - 18;
        } else if (in.showOutput) {
            mx = ox - kMeterStep, my = oy, mh = oh;
        } else {
            mx = ix, my = Half(in.viewH - static_cast<float>(kAudioBand)), mh = kAudioOnlyMeter;
        }
        // Added after centring, so the meters widen the content without shifting the pictures.
        cw += twoChannels ? 2 * kMeterStep : kMeterStep;
    }

    if (static_cast<float>(cw) > in.viewW) {
        cw += 30;
        ix = 10;
        if (in.showAudio) {
            // With two channels the second meter lands at 22 - 12 = 10 and the picture at 34.
            mx = twoChannels ? 22 : 10;
            ix = mx + kMeterStep;
        }
        ox = in.showInput ? ix + iw + 10 : ix;
    }
    // Room for the stream choice under the output picture: a gap of 2 and its height of 19.
    if (!in.previewMode && in.showOutput) ch += kCaptionRow;
    if (static_cast<float>(ch) > in.viewH) {
        ch += 20;
        const int diff = std::abs(ih - oh) / 2;
        // With both shown, the taller starts at 25 and the shorter is centred on it: heights 600
        // and 400 give tops of 25 and 125. A top of 25 leaves the caption at 4.
        iy = ih >= oh ? kTopWhenScrolled : kTopWhenScrolled + diff;
        oy = oh >= ih ? kTopWhenScrolled : kTopWhenScrolled + diff;
        if (in.showInput)
            my = iy;
        else if (in.showOutput)
            my = oy;
    }

    const auto f = [](int v) { return static_cast<float>(v); };
    l.meter1 = {f(mx), f(my), f(in.showAudio ? kMeterWidth : 0), f(mh)};
    l.meter2 = {f(mx - kMeterStep), f(my), f(in.showAudio ? kMeterWidth : 0), f(mh)};
    l.meter1Shown = in.showAudio;
    l.meter2Shown = in.showAudio && twoChannels;
    if (in.showAudio) l.mute = {f(mx - (twoChannels ? 10 : 5)), f(my + mh + 3), 16, 15};
    else l.mute = {0, 0, 16, 15};
    l.muteShown = in.showAudio;

    l.inputCaption = {f(ix), f(iy - kCaptionRow), 31, 19};
    l.inputZoom = {f(ix + iw / 2 - 30), f(iy - kCaptionRow), 60, 19};
    l.inputView = {f(ix), f(iy), f(iw), f(ih)};
    l.inputShown = in.showInput;
    l.outputCaption = {f(ox), f(oy - kCaptionRow), 38, 19};
    l.outputZoom = {f(ox + ow / 2 - 30), f(oy - kCaptionRow), 60, 19};
    l.outputView = {f(ox), f(oy), f(ow), f(oh)};
    l.outputShown = in.showOutput;
    l.streamChoiceShown = !in.previewMode && in.showOutput;
    // Subtracting its width of 70 lines the choice up with the picture's right edge.
    if (l.streamChoiceShown) l.streamChoice = {f(ox + ow - 70), f(oy + oh + 2), 70, 19};
    l.contentW = cw;
    l.contentH = ch;
    l.iw = iw, l.ih = ih, l.ow = ow, l.oh = oh;
    return l;
}

}  // namespace PreviewLayout
