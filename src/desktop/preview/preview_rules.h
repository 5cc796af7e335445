// What a preview start tells the settings panel: which video and sound controls the device results
// enable, and which timecode options a device without timecode or burn-in loses, with the message
// the user sees. Pure functions; the main window applies their answers.
//
// Contract: no state; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace PreviewRules {

// The second argument of EnableVideoControls(true, ...) after a preview start, or nothing when the
// video controls stay as they are (video off, or a size or rate the device refuses).
std::optional<bool> VideoControls(bool videoOn, int videoResult);

struct tAudioControls {
    bool enable, deviceChosen, checkChannels;
    bool operator==(const tAudioControls&) const = default;
};
// The arguments of EnableAudioControls after a preview start, or nothing when they stay.
std::optional<tAudioControls> AudioControls(bool audioOn, int audioResult);

struct tStream {
    bool enabled;
    int width, height;
};
struct tSize {
    int width, height;
    bool operator==(const tSize&) const = default;
};
// The output preview's picture size. While encoding: the size of the enabled stream the stream
// choice selects (0 x 0 when none is); while previewing: the capture size less the crop margins.
tSize OutputSize(bool encoding, const std::vector<tStream>& streams, int selected, tSize input, bool cropOn,
                 int left, int right, int top, int bottom);

struct tTimecode {
    bool on = false, system = false, device = false, burn = false;
    bool operator==(const tTimecode&) const = default;
};
struct tMessage {
    std::wstring title, text;
};
struct tTimecodeCheck {
    tTimecode values;               // what the panel keeps
    std::vector<tMessage> messages;  // shown in order
    bool disableControls = false;    // the timecode feature was switched off
};
// The panel's timecode values checked against what the capture device supports.
tTimecodeCheck CheckTimecode(const tTimecode& values, bool timecodeSupported, bool burnSupported);

}  // namespace PreviewRules
