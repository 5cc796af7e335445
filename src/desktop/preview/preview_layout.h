// The preview panel's geometry: where the input and output pictures, their captions and zoom
// choices, the two level meters, the mute button and the stream choice go for a given panel size,
// picture sizes, zooms and channel count. A pure function, so the layout is tested without a window
// and the panel only applies what it answers.
//
// Contract: no state; any thread.
#pragma once

namespace PreviewLayout {

struct tRect {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const tRect&) const = default;
};

struct tInput {
    float viewW = 0, viewH = 0;  // the scroll view's size
    bool showInput = false, showOutput = false, showAudio = false;
    int inW = 0, inH = 0, outW = 0, outH = 0;  // picture sizes before zoom
    int inputZoom = 100, outputZoom = 100;     // percent
    int channels = 2;                          // 1 or 2
    bool previewMode = true;                   // false while encoding: the stream choice shows
};

struct tLayout {
    tRect meter1, meter2, mute;
    bool meter1Shown = false, meter2Shown = false, muteShown = false;
    tRect inputCaption, inputZoom, inputView;
    bool inputShown = false;
    tRect outputCaption, outputZoom, outputView;
    bool outputShown = false;
    tRect streamChoice;
    bool streamChoiceShown = false;
    int contentW = 0, contentH = 0;
    int iw = 0, ih = 0, ow = 0, oh = 0;  // the pictures' zoomed sizes
};

tLayout Compute(const tInput& in);

// The percent of the seven zoom choices, largest first; 100 for an index without a choice.
int ZoomPercent(int index);
// The index of the zoom text among "400%" ... "25%", or -1.
int ZoomIndex(const wchar_t* text);
inline constexpr int kZoomChoices = 7;
extern const wchar_t* const kZoomTexts[kZoomChoices];

}  // namespace PreviewLayout
