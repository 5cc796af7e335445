// Pieces of the profile and presets formats that both readers share: ";" lists, sizes written
// width "x" height, and the advanced encoder block.
//
// Contract: stateless functions, any thread.
#pragma once

#include <utility>
#include <vector>

#include "base/text/string.h"
#include "settings/encoder_settings.h"

namespace kaze::XML {
class Element;
}

namespace ProfileText {

using WString = velkor::common::TWString<wchar_t>;

// The entries of a ";" list: empty entries are dropped, blanks kept.
std::vector<WString> SplitList(const WString& text);
// Width and height split at the first lower-case "x"; without one, the whole text is the width.
std::pair<WString, WString> SplitSize(const WString& text);
// The advanced block's children passed to the H.264 setters (profile, level, keyframe_frequency) or
// to the VP6 setters (keyframe_frequency, quality, noise_reduction, datarate_window, cpu_usage); a
// missing child is passed as an empty text.
void ReadAdvanced(const kaze::XML::Element& advanced, bool h264, EncoderSettings& vp6, H264EncoderSettings& h264Settings);

}  // namespace ProfileText
