// The settings panel's three settings buttons: the advanced codec settings, auto-adjust and
// timecode dialogs run with the panel's values, and what the panel must do with the answer.
//
// Contract: UI thread only. Each Run* takes the panel's values, runs its dialog through the modal
// hook, writes the values back only on OK, gives the keyboard focus back to where it was, and
// answers what the panel does next (mark the preset custom, refill the bit-rate lists, send the
// auto-adjust configuration to a running session, switch timecode off, rebuild the preview).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/dialogs/timecode_rules.h"

namespace SettingsDialogs {

struct tCodecValues {
    bool h264 = false;
    int vp6[5] = {4, 2, 0, 2, 3};  // keyframe frequency, quality, noise reduction, data-rate window, CPU usage
    int profile = 0, level = 9, keyframe = 4;
};
struct tCodecOutcome {
    bool ok = false;
    bool markCustom = false;      // any value changed
    bool refillBitrates = false;  // the H.264 profile or level changed
};
tCodecOutcome RunCodecSettings(tCodecValues& values);

struct tAutoAdjustValues {
    std::u16string maxBufferSize;  // "1" when empty
    bool dropFrames = true;
    std::u16string minVideoBitrate;
    bool preserve = false;
};
// `rowItems` and `rowBitrate` are the bit-rate list and rate of the first enabled stream. True on
// OK: the values were updated (and a running session must get them).
bool RunAutoAdjustSettings(tAutoAdjustValues& values, const std::vector<std::u16string>& rowItems,
                           const std::u16string& rowBitrate);

struct tTimecodeOutcome {
    bool ok = false;           // rebuild the preview
    bool switchedOff = false;  // no source left: timecode off, its box cleared, its controls disabled
};
using MessageBox = std::function<void(const std::u16string& title, const std::u16string& text)>;
tTimecodeOutcome RunTimecodeSettings(TimecodeRules::tTimecodeValues& values, TimecodeRules::tDeviceSupport device,
                                     const MessageBox& messageBox);

}  // namespace SettingsDialogs
