// The ";" lists, sizes and advanced encoder blocks of profiles and presets.
#include "settings/profile_text.h"

#include "base/text/xml.h"

namespace ProfileText {

std::vector<WString> SplitList(const WString& text) {
    std::vector<WString> entries;
    // Tokenize moves this position forward with each entry, so it must live outside the loop.
    unsigned long position = 0;
    for (;;) {
        WString token = text.Tokenize(L';', position);
        // An empty token marks the end of the list, which works because empty entries are passed
        // over: "500;;300" yields "500" and "300".
        if (token.empty()) return entries;
        entries.push_back(std::move(token));
    }
}

std::pair<WString, WString> SplitSize(const WString& text) {
    const size_t x = text.find(L'x');
    // "640" gives the width "640" and an empty height, and so the whole of "640X480" becomes the
    // width. "640x480x2" gives the height "480x2".
    if (x == WString::npos) return {text, WString()};
    return {WString(text.substr(0, x)), WString(text.substr(x + 1))};
}

void ReadAdvanced(const kaze::XML::Element& advanced, bool h264, EncoderSettings& vp6,
                  H264EncoderSettings& h264Settings) {
    // Only one of the two settings objects is changed; the other keeps its values.
    if (h264) {
        h264Settings.setProfile(advanced.element_value(L"profile"));
        h264Settings.setLevel(advanced.element_value(L"level"));
        h264Settings.setKeyframeFrequency(advanced.element_value(L"keyframe_frequency"));
        return;
    }
    vp6.setKeyframeFrequency(advanced.element_value(L"keyframe_frequency"));
    vp6.setQuality(advanced.element_value(L"quality"));
    vp6.setNoiseReduction(advanced.element_value(L"noise_reduction"));
    vp6.setDatarateWindow(advanced.element_value(L"datarate_window"));
    vp6.setCPUUsage(advanced.element_value(L"cpu_usage"));
}

}  // namespace ProfileText
