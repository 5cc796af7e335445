// Device results of a preview start and the timecode options a device supports.
#include "desktop/preview/preview_rules.h"

#include "engine/core/session_errors.h"

namespace PreviewRules {

// An empty answer and a held false mean different things, so test for a value before reading it: a
// zero result gives true, and a nonzero code other than the size-or-rate error gives false.
std::optional<bool> VideoControls(bool videoOn, int videoResult) {
    if (!videoOn || videoResult == TWCore::kVideoSizeOrRateError) return std::nullopt;
    return videoResult == 0;
}

std::optional<tAudioControls> AudioControls(bool audioOn, int audioResult) {
    if (!audioOn) return std::nullopt;
    if (audioResult == 0) return tAudioControls{true, true, true};
    // These three failures keep the sound controls enabled but clear the other two flags; a
    // nonzero code outside the three falls through to no answer.
    if (audioResult == TWCore::kNoAudioDevice || audioResult == TWCore::kAudioFormatError ||
        audioResult == TWCore::kAudioDeviceError)
        return tAudioControls{true, false, false};
    return std::nullopt;
}

tSize OutputSize(bool encoding, const std::vector<tStream>& streams, int selected, tSize input, bool cropOn,
                 int left, int right, int top, int bottom) {
    if (encoding) {
        int count = 0;
        for (const tStream& s : streams) {
            if (!s.enabled) continue;
            // Disabled streams don't advance the count, so the selection indexes enabled streams
            // alone: with off, on, on, selection 1 returns the third entry.
            if (count++ == selected) return {s.width, s.height};
        }
        return {0, 0};
    }
    if (!cropOn) return input;
    // A 720 x 480 input with margins of 8 left and right and 4 top and bottom gives 704 x 472.
    return {input.width - left - right, input.height - top - bottom};
}

tTimecodeCheck CheckTimecode(const tTimecode& in, bool timecodeSupported, bool burnSupported) {
    static const wchar_t* const kNoTimecode = L"Device Timecode not supported";
    tTimecodeCheck out{in, {}, false};
    tTimecode& v = out.values;
    if (v.on && v.device && !timecodeSupported) {
        // Burning goes off together with the device timecode it depends on. The later burn check
        // needs a supported timecode, so one call adds at most one message.
        v.device = v.burn = false;
        if (v.system) {
            out.messages.push_back({kNoTimecode,
                                    L"The selected video device doesn't support timecode generation. Disabling "
                                    L"Device timecode generation option."});
        } else {
            // Neither the system nor the device source is left here, so the whole feature goes
            // off.
            v.on = false;
            out.disableControls = true;
            out.messages.push_back(
                {kNoTimecode,
                 L"The selected video device doesn't support timecode generation. Disabling Timecode feature."});
        }
    }
    if (v.on && v.device && v.burn && timecodeSupported && !burnSupported) {
        v.burn = false;
        out.messages.push_back({L"Burn Device Timecode not supported",
                                L"The selected video device doesn't support burning of device timecode. Disabling "
                                L"Burn Device Timecode option."});
    }
    return out;
}

}  // namespace PreviewRules
