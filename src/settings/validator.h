// Validator: checks a session profile after it was read, against the attached capture devices, the
// codecs' limits and the expert configuration. Strict mode stops at the first bad value with a
// short message; fix mode puts a stated default in place of every bad value, with a longer message
// naming it, and goes on. Features that are switched off get their values reset to a known state.
//
// Contract
// - Made on the stack by a front end for one profile, on one thread; ValidateProfile is called once
//   and the caller then reads m_messages (in both outcomes). Neither the profile, the expert
//   configuration nor the device queries are owned; they must outlive the validator.
// - The profile is changed in place: by fix mode, and by the resets, which run in every mode on the
//   steps reached.
// - Every rule answers 0 (the values are good or were fixed) or kValidatorFailure (a strict-mode
//   failure, or a device without sizes or frame rates in any mode). Results are signed 32-bit: the
//   run ends at the first negative one.
// - Device questions go through IDeviceQueries (the capture layer's lists by default) and may block
//   briefly on that layer's lock; the log-folder and file-name rules look at the file system.
// - Profile texts reach messages only as appended text or as "%ls" arguments, never as a format.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"
#include "settings/config_profile.h"
#include "settings/device_queries.h"
#include "settings/startup_profile.h"
#include "settings/validator_mode.h"

namespace ValidatorText {
struct tNumberTexts;
struct tRangeTexts;
struct tZoomTexts;
}  // namespace ValidatorText

class Validator {
public:
    using WString = velkor::common::TWString<wchar_t>;

    static constexpr int32_t kValidatorFailure = static_cast<int32_t>(0x80000008u);

    Validator(CStartupProfile* profile, CConfigProfile* config);
    Validator(CStartupProfile* profile, CConfigProfile* config, IDeviceQueries& devices);
    ~Validator() = default;
    Validator(const Validator&) = delete;
    Validator& operator=(const Validator&) = delete;

    // 0 when every check passed or was fixed, 1 when one failed.
    int32_t ValidateProfile(eValidatorParam mode);

    // 0; 1 (not a failure) with "Unidentified Profile Version" noted for a root it does not know.
    int32_t ValidateDocumentVersion();
    // Every text of the profile within kMaxProfileText characters: strict fails at the first
    // longer one; fix cuts each to that length. Texts past any sane size would otherwise reach
    // memory, the logs and the file and stream metadata whole.
    int32_t ValidateTextLengths();
    static constexpr size_t kMaxProfileText = 1024;
    // The container the profile asks for: 2 F4V (H.264, or AAC/HE-AAC without video), else FLV.
    int32_t GetMediaFormat() const;

    // True when `value` cannot be used as a number: empty, or (with checkNumber) a character other
    // than digits and ".", a "." at the end, or two of them. isDecimal tells a non-zero fraction.
    static bool IsEmptyOrAlphaNumericOrFloat(const WString& value, bool& isDecimal, bool checkNumber);
    // The same with one leading "-" allowed, which sets isNegative (never cleared here).
    static bool IsEmptyOrAlphaNumericOrFloat_IncludeNegative(const WString& value, bool& isNegative, bool& isDecimal,
                                                             bool checkNumber);
    // Cuts the text at its first ".".
    static void SetTruncated(WString& value);

    // Video rules, in the order ValidateProfile runs them.
    int32_t ValidateVideoDevice();
    int32_t ValidateVideoSize();
    int32_t ValidateVideoFormat();
    int32_t ValidateVideoFrameRate();
    int32_t ValidateCropValues();
    int32_t ValidateVideoAdvancedEncoderSettings();
    int32_t ValidateVideoBitrate();
    int32_t ValidateVideoOutputSize();
    int32_t ValidateLevel();
    int32_t ValidateDeinterlace();
    int32_t ValidateAutoAdjustValues();

    // Sound rules.
    int32_t ValidateAudioDevice();
    int32_t ValidateAudioFormat();
    int32_t ValidateAudioVideoFormatCombination();
    int32_t ValidateAudioChannels();
    int32_t ValidateAudioSampleRate();
    int32_t ValidateAudioBitrate();
    int32_t ValidateAudioVolume();

    // Session rules.
    int32_t ValidateRestartValues();
    int32_t ValidateReconnectValues();
    int32_t ValidateMetadata();
    int32_t ValidateTimecodeValues();
    int32_t ValidateDeviceTimecodeValues();
    int32_t ValidateBurnDeviceTimecodeValues();
    int32_t ValidateStreamingValues();
    int32_t ValidateSaveFileName();
    int32_t ValidateSaveFileSettings();
    int32_t ValidateZoomIn();
    int32_t ValidateZoomOut();
    int32_t ValidateLogValues();
    // The output file name with the tags of stream `index` (from 0) put in: "%V" bit rate, "%F" size
    // and "%B" total of that stream, "%A" and "%S" of the sound, "%I" index + 1 (either case). Tags of a
    // medium that is off, or of a stream the lists do not have, stay in the name.
    WString ReplaceTags(unsigned long index) const;
    static bool CheckZoomInvalid(const WString& zoom, bool& isDecimal);

    // Resets of switched-off features; no message, every mode.
    void DefaultIfNoEncodeVideo();
    void DefaultIfNoCrop();
    void DefaultIfNoAutoAdjust();
    void DefaultIfNoEncodeAudio();
    void DefaultIfNoTimecode();
    void DefaultIfNoDeviceTimecode();
    void DefaultIfNoBurnDeviceTimecode();
    void DefaultIfNoStreaming();
    void DefaultIfNoSavingToFile();
    void DefaultIfNoLimitBySize();
    void DefaultIfNoLimitByDuration();
    void DefaultIfNoLog();

    // Read by the caller after ValidateProfile, in the order the checks added them.
    std::vector<WString> m_messages;

private:
    bool Strict() const { return m_mode == kValidateStrict; }
    bool Fix() const { return m_mode == kValidateFix; }
    void Note(const WString& text) { m_messages.push_back(text); }
    void Note(const wchar_t* text) { m_messages.emplace_back(text); }
    // Notes `text` and answers the failure.
    int32_t Fail(const WString& text) {
        Note(text);
        return kValidatorFailure;
    }
    int32_t Fail(const wchar_t* text) {
        Note(text);
        return kValidatorFailure;
    }

    template <typename... Args>
    static WString Formatted(const wchar_t* format, Args... args) {
        WString text;
        text.Format(format, args...);
        return text;
    }
    static WString NumberText(long long value) { return Formatted(L"%lld", value); }
    // Squared distance of (a, b) and (c, d), exact for every pair of int values.
    static uint64_t SquaredDistance(int64_t a, int64_t b, int64_t c, int64_t d);
    // The entry of `values` (not empty) nearest `target`; the earlier one wins a tie.
    static int Nearest(const std::vector<int>& values, int target);
    // A setting index the reader could not recognise (-1): strict fails, fix puts `value` in place.
    int32_t RepairSetting(int32_t& index, int32_t value, const wchar_t* text, const wchar_t* fixText);
    // The device rule both media share: a name, a position among the attached devices, or nothing.
    struct tDeviceRule;
    int32_t ValidateDevice(const tDeviceRule& rule);
    // A number that must be whole: empty or no number (strict fails, fix puts `fallback` in place and
    // sets `replaced`), then a fraction (strict fails, fix cuts it off).
    int32_t ValidateWholeNumber(WString& value, const wchar_t* fallback, const ValidatorText::tNumberTexts& texts,
                                bool& replaced);
    // One whole number with a lower and an upper bound (timecode interval, vertical line).
    int32_t ValidateWholeInRange(WString& value, int lowest, int highest, const wchar_t* defaultText,
                                 const ValidatorText::tRangeTexts& texts);
    int32_t ValidateZoom(WString& zoom, const ValidatorText::tZoomTexts& texts);

    CStartupProfile* m_Profile;
    CConfigProfile* m_ConfigProfile;
    IDeviceQueries& m_devices;
    eValidatorParam m_mode = kValidateFix;
    int32_t m_documentVersion = 0;
};
