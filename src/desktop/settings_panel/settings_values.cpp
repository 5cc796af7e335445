/*
 * Turns the panel's indexes and shown texts into numbers, computing each answer from the members
 * at the time of the call. Format texts are compared exactly, case included.
 */
#include "desktop/settings_panel/settings_values.h"

#include "base/text/string.h"
#include "desktop/shell/utf16_text.h"

int SettingsValues::GetProfile() const { return h264Profile == 0 ? 1 : h264Profile == 1 ? 2 : 3; }

float SettingsValues::GetLevel() const {
    // The order is that of the level list, not of the numbers: index 1 is 1b, held as 1.6 between
    // 1.0 and 1.1.
    static constexpr float kLevels[] = {1.0f, 1.6f, 1.1f, 1.2f, 1.3f, 2.0f, 2.1f, 2.2f,
                                        3.0f, 3.1f, 3.2f, 4.0f, 4.1f, 4.2f, 5.0f, 5.1f};
    return (h264Level >= 0 && h264Level < 16) ? kLevels[h264Level] : 0.0f;
}

int SettingsValues::GetAudioChannels() const { return channelIndex == 1 ? 2 : channelIndex == 2 ? 3 : 1; }

int SettingsValues::GetVideoFormat() const { return videoFormat == u"H.264" ? 2 : 1; }

int SettingsValues::GetAudioFormat() const {
    if (audioFormat == u"NellyMoser") return 2;
    if (audioFormat == u"AAC") return 3;
    if (audioFormat == u"HE-AAC") return 4;
    return 1;
}

int SettingsValues::GetNoOfMBRSettingsInUse() const {
    int n = 0;
    for (const auto& row : bitrateRows) n += row.enabled ? 1 : 0;
    return n;
}

std::pair<int, int> SettingsValues::InputSize(std::pair<int, int> start) const {
    if (inputSize.empty()) return {0, 0};
    const size_t x = inputSize.find(u'x');
    // The first lowercase x needs text on both sides, and all other characters must be digits.
    // "640x480" gives 640 and 480, while "640x", "640 x 480" and "640x480x2" give `start`.
    if (x == std::u16string::npos || x == 0 || x + 1 == inputSize.size()) return start;
    for (size_t i = 0; i < inputSize.size(); ++i)
        if (i != x && (inputSize[i] < u'0' || inputSize[i] > u'9')) return start;
    using WString = velkor::common::TWString<wchar_t>;
    return {WString(mrkutils::ConvertToWstring(inputSize.substr(0, x))).GetInteger(),
            WString(mrkutils::ConvertToWstring(inputSize.substr(x + 1))).GetInteger()};
}
