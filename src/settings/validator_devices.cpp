// The validator's device rules: the video and sound device of a profile, by name or by position.
#include "settings/validator.h"
#include "settings/validator_messages.h"

namespace T = ValidatorText;

struct Validator::tDeviceRule {
    WString& device;
    bool& enabled;
    bool (IDeviceQueries::*nameAt)(int, WString&);
    bool (IDeviceQueries::*attached)(WString&);
    // Video keeps a name as written when only its letter case differs from the device's; sound takes
    // the device's own spelling.
    bool keepWrittenCase;
    const wchar_t* none;
    const wchar_t* noneChanging;
    const wchar_t* noneNothingAttached;
    const wchar_t* byIndex;
    const wchar_t* byName;
    const wchar_t* nothingAttached;
};

int32_t Validator::ValidateVideoDevice() {
    CStartupProfile& p = *m_Profile;
    return ValidateDevice({p.m_videoDevice, p.m_videoEnabled, &IDeviceQueries::GetAttachedVideoDeviceNameFromIndex,
                           &IDeviceQueries::IsAttachedVideoDevice, true, T::kNoVideoDevice, T::kNoVideoDeviceChanging,
                           T::kNoVideoDeviceNoneDetected, T::kVideoDeviceIndex, T::kVideoDeviceNamed,
                           T::kNoVideoDeviceDetected});
}

int32_t Validator::ValidateAudioDevice() {
    CStartupProfile& p = *m_Profile;
    return ValidateDevice({p.m_audioDevice, p.m_audioEnabled, &IDeviceQueries::GetAttachedAudioDeviceNameFromIndex,
                           &IDeviceQueries::IsAttachedAudioDevice, false, T::kNoAudioDevice, T::kNoAudioDeviceChanging,
                           T::kNoAudioDeviceNoneDetected, T::kAudioDeviceIndex, T::kAudioDeviceNamed,
                           T::kNoAudioDeviceDetected});
}

int32_t Validator::ValidateDevice(const tDeviceRule& rule) {
    auto nameAt = [&](int index, WString& name) { return (m_devices.*rule.nameAt)(index, name); };
    WString first;
    if (rule.device.empty()) {
        if (Strict()) return Fail(rule.none);
        if (Fix()) {
            if (nameAt(0, first)) {
                rule.device = first;
                Note(std::wstring(rule.noneChanging) + first + T::kFullStop);
            } else {
                rule.enabled = false;
                Note(rule.noneNothingAttached);
            }
        }
        return 0;
    }

    int index = 0;
    const bool byIndex = rule.device.IsInteger(index);
    if (byIndex) {
        WString name;
        if (nameAt(index, name)) {
            rule.device = name;
            return 0;
        }
    } else {
        WString name = rule.device;
        if ((m_devices.*rule.attached)(name)) {
            // Even a name kept as written changes when the device layer knows the device by another
            // name (a uniqueness suffix it dropped), which the engine then needs.
            if (!rule.keepWrittenCase || !name.EqualNoCase(rule.device)) rule.device = name;
            return 0;
        }
    }

    const std::wstring asked = std::wstring(byIndex ? rule.byIndex : rule.byName) + rule.device;
    if (Strict()) return Fail(asked + T::kDeviceBusy);
    if (Fix()) {
        if (nameAt(0, first)) {
            // A device asked for by position is named without a final point.
            Note(asked + T::kDeviceBusyChanging + first + (byIndex ? L"" : T::kFullStop));
            rule.device = first;
        } else {
            rule.device.clear();
            rule.enabled = false;
            Note(rule.nothingAttached);
        }
    }
    return 0;
}
