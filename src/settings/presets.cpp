// Reading the presets file into preset records.
#include "settings/presets.h"

#include "base/xml.h"

namespace {

using kaze::XML::Element;
using WString = Preset::WString;

std::vector<WString> split(const WString& text) {
    std::vector<WString> pieces;
    unsigned long position = 0;
    for (;;) {
        WString token = text.Tokenize(L';', position);
        if (token.empty()) return pieces;
        pieces.push_back(token);
    }
}

// A width or height that is no number reads as 0; a long digit run saturates.
int dimension(const WString& text) {
    int value = 0;
    return text.IsInteger(value) ? value : 0;
}

void read_video(const Element& video, Preset& preset) {
    preset.m_videoFormat = video.element_value(L"format");
    if (const Element* advanced = video.sub_element(L"advanced")) {
        if (preset.m_videoFormat.EqualNoCase(WString(L"H.264"))) {
            preset.m_h264Settings.setProfile(advanced->element_value(L"profile"));
            preset.m_h264Settings.setLevel(advanced->element_value(L"level"));
            preset.m_h264Settings.setKeyframeFrequency(advanced->element_value(L"keyframe_frequency"));
        } else if (preset.m_videoFormat.EqualNoCase(WString(L"VP6"))) {
            preset.m_vp6Settings.setKeyframeFrequency(advanced->element_value(L"keyframe_frequency"));
            preset.m_vp6Settings.setQuality(advanced->element_value(L"quality"));
            preset.m_vp6Settings.setNoiseReduction(advanced->element_value(L"noise_reduction"));
            preset.m_vp6Settings.setDatarateWindow(advanced->element_value(L"datarate_window"));
            preset.m_vp6Settings.setCPUUsage(advanced->element_value(L"cpu_usage"));
        }
    }
    if (const Element* size = video.sub_element(L"size"))
        preset.m_frameSize.Format(L"%dx%d", dimension(size->element_value(L"width")),
                                  dimension(size->element_value(L"height")));
    preset.m_frameRate = video.element_value(L"frame_rate");

    const std::vector<WString> rates = split(video.element_value(L"datarate"));
    const std::vector<WString> sizes = split(video.element_value(L"outputsize"));
    for (size_t i = 0; i < rates.size() && i < sizes.size(); ++i) {
        Preset::tBitrateSizeInfo info;
        info.m_bitrate = rates[i];
        const size_t x = sizes[i].find(L'x');
        info.m_size.m_width.assign(sizes[i].substr(0, x));
        if (x != WString::npos) info.m_size.m_height.assign(sizes[i].substr(x + 1));
        preset.m_bitrateSizes.push_back(info);
    }
}

}  // namespace

int32_t Presets::read(const kaze::XML::Document& document) {
    const Element& root = document.element();
    if (root.name() != L"halvane_preset") return -1;
    for (const Element* child : root.elements()) {
        if (child->name() != L"preset") continue;
        Preset preset;
        preset.m_name = child->element_value(L"name");
        preset.m_description = child->element_value(L"description");
        if (const Element* video = child->sub_element(L"video")) read_video(*video, preset);
        if (const Element* audio = child->sub_element(L"audio")) {
            preset.m_sampleRate = audio->element_value(L"sample_rate");
            preset.m_channels = audio->element_value(L"channels");
            preset.m_audioFormat = audio->element_value(L"format");
            preset.m_audioDatarate = audio->element_value(L"datarate");
        }
        m_presets.push_back(preset);
    }
    return 0;
}

int32_t Presets::parse(ITWFileReadOnly* file) {
    kaze::XML::Document document;
    document.Parse(file);
    return read(document);
}

int32_t Presets::parse(FILE* file) {
    kaze::XML::Document document;
    document.Parse(file);
    return read(document);
}
