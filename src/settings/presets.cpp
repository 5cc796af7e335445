// Reading the presets file into preset records.
#include "settings/presets.h"

#include <tuple>

#include "base/text/xml.h"
#include "settings/profile_text.h"

namespace {

using kaze::XML::Element;
using WString = Preset::WString;

// A width or height that is no number reads as 0; a long digit run saturates.
int dimension(const WString& text) {
    int value = 0;
    return text.IsInteger(value) ? value : 0;
}

// Fills the video part of one preset; a missing optional block leaves its fields as the new record
// had them.
void read_video(const Element& video, Preset& preset) {
    preset.m_videoFormat = video.element_value(L"format");
    if (const Element* advanced = video.sub_element(L"advanced")) {
        // Any other format skips the block.
        const bool h264 = preset.m_videoFormat.EqualNoCase(WString(L"H.264"));
        // The comparison ignores case, while m_videoFormat keeps the spelling of the file. The
        // test for VP6 is needed because ReadAdvanced treats everything that is not H.264 as VP6.
        if (h264 || preset.m_videoFormat.EqualNoCase(WString(L"VP6")))
            ProfileText::ReadAdvanced(*advanced, h264, preset.m_vp6Settings, preset.m_h264Settings);
    }
    // Without a size element the text stays empty; with one that lacks a usable height it reads,
    // for example, "640x0".
    if (const Element* size = video.sub_element(L"size"))
        preset.m_frameSize.Format(L"%dx%d", dimension(size->element_value(L"width")),
                                  dimension(size->element_value(L"height")));
    preset.m_frameRate = video.element_value(L"frame_rate");

    const std::vector<WString> rates = ProfileText::SplitList(video.element_value(L"datarate"));
    const std::vector<WString> sizes = ProfileText::SplitList(video.element_value(L"outputsize"));
    // Rates and sizes are paired by position and the surplus of the longer list is dropped:
    // "500;300;150" with "640x480;320x240" gives two pairs. Since SplitList drops empty entries, a
    // gap in one list moves its later entries up.
    for (size_t i = 0; i < rates.size() && i < sizes.size(); ++i) {
        Preset::tBitrateSizeInfo info;
        info.m_bitrate = rates[i];
        std::tie(info.m_size.m_width, info.m_size.m_height) = ProfileText::SplitSize(sizes[i]);
        preset.m_bitrateSizes.push_back(info);
    }
}

}  // namespace

int32_t Presets::read(const kaze::XML::Document& document) {
    const Element& root = document.element();
    // The root is checked before anything is appended, so a foreign file leaves the list as it
    // was.
    if (root.name() != L"halvane_preset") return -1;
    for (const Element* child : root.elements()) {
        if (child->name() != L"preset") continue;
        // A new record for each element keeps values of one preset from leaking into the next.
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
    // A file with the right root but no preset elements also counts as success.
    return 0;
}

int32_t Presets::parse(ITWFileReadOnly* file) {
    kaze::XML::Document document;
    document.Parse(file);
    // Whether the document parsed completely is not examined; the root name alone decides the
    // result.
    return read(document);
}

int32_t Presets::parse(FILE* file) {
    kaze::XML::Document document;
    document.Parse(file);
    return read(document);
}
