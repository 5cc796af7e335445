// The validator's run: the fixed order of checks, the resets of switched-off features, the
// document version, the container kind and the number-text helpers.
#include "settings/validator.h"

#include "base/system/assertion.h"
#include "engine/config/core_config.h"
#include "settings/tidewell_utils.h"
#include "settings/validator_messages.h"

namespace {

constexpr const wchar_t* kOlderRoot = L"quendra_profile";
constexpr const wchar_t* kCurrentRoot = L"halvane_profile";
constexpr const wchar_t* kFullZoom = L"100%";

}  // namespace

Validator::Validator(CStartupProfile* profile, CConfigProfile* config)
    : Validator(profile, config, CaptureDeviceQueries()) {}

// Takes the device queries from the caller, so the checks can run against a source other than
// CaptureDeviceQueries().
Validator::Validator(CStartupProfile* profile, CConfigProfile* config, IDeviceQueries& devices)
    : m_Profile(profile), m_ConfigProfile(config), m_devices(devices) {
    // A missing profile is only logged, as a constructor has no result to give; ValidateProfile()
    // tests the pointer again and returns 1.
    if (!m_Profile) WriteToLog(__FILE__, __LINE__, "m_Profile");
}

// Runs the checks in a fixed order and stops at the first failure, so after a 1 the later settings
// may not have been looked at; 0 means the run reached its end. The profile can change on the way:
// fix mode replaces values, and the else branches give switched-off features their defaults in
// whatever mode is set.
int32_t Validator::ValidateProfile(eValidatorParam mode) {
    m_mode = mode;
    if (!m_Profile) {
        WriteToLog(__FILE__, __LINE__, "m_Profile");
        return 1;
    }
    CStartupProfile& p = *m_Profile;
    // The rules report failure as a negative number; 0 or more lets the run go on.
    auto failed = [](int32_t result) { return result < 0; };

    // The result is ignored on purpose of the order here: an unknown root name leaves a note and
    // version 0 but does not end the run.
    ValidateDocumentVersion();
    // Lengths come before the rules that read the texts, so in fix mode those rules see texts
    // already cut to the limit.
    if (failed(ValidateTextLengths())) return 1;

    if (p.m_videoEnabled && failed(ValidateVideoDevice())) return 1;
    // Each switch is read when its step comes: a device rule that finds no device switches its
    // feature off, and the later steps then take the off branch.
    if (p.m_videoEnabled) {
        if (failed(ValidateVideoSize()) || failed(ValidateVideoFormat()) || failed(ValidateVideoFrameRate())) return 1;
        if (p.m_cropEnabled) {
            if (failed(ValidateCropValues())) return 1;
        } else {
            DefaultIfNoCrop();
        }
        if (failed(ValidateVideoAdvancedEncoderSettings()) || failed(ValidateVideoBitrate()) ||
            failed(ValidateVideoOutputSize()))
            return 1;
        if (p.m_videoFormat == 2 && failed(ValidateLevel())) return 1;
        if (p.m_deinterlace && failed(ValidateDeinterlace())) return 1;
        if (p.m_autoAdjustEnabled) {
            if (failed(ValidateAutoAdjustValues())) return 1;
        } else {
            DefaultIfNoAutoAdjust();
        }
    } else {
        DefaultIfNoEncodeVideo();
    }

    if (p.m_audioEnabled && failed(ValidateAudioDevice())) return 1;
    if (p.m_audioEnabled) {
        if (failed(ValidateAudioFormat())) return 1;
        // Two formats can clash only when both streams are encoded. By this step each of them has
        // passed its own check.
        if (p.m_videoEnabled && failed(ValidateAudioVideoFormatCombination())) return 1;
        if (failed(ValidateAudioChannels()) || failed(ValidateAudioSampleRate()) || failed(ValidateAudioBitrate()) ||
            failed(ValidateAudioVolume()))
            return 1;
    } else {
        DefaultIfNoEncodeAudio();
    }

    // Restart and reconnect have no else branch: a switched-off interval keeps its texts in the
    // profile, and BuildTree() writes them as empty.
    if (p.m_restartEnabled && failed(ValidateRestartValues())) return 1;
    if (p.m_reconnectEnabled && failed(ValidateReconnectValues())) return 1;
    if (!p.m_metadata.empty() && failed(ValidateMetadata())) return 1;

    if (p.m_timecodeEnabled) {
        if (failed(ValidateTimecodeValues())) return 1;
    } else {
        DefaultIfNoTimecode();
    }

    if (p.m_streamEnabled) {
        if (failed(ValidateStreamingValues())) return 1;
    } else {
        DefaultIfNoStreaming();
    }

    // Has to follow the video and audio steps, because the default file name depends on
    // GetMediaFormat(), which reads the switches and formats those steps may have changed.
    if (p.m_fileEnabled) {
        if (failed(ValidateSaveFileName()) || failed(ValidateSaveFileSettings())) return 1;
    } else {
        DefaultIfNoSavingToFile();
    }

    if (p.m_inputZoomEnabled) {
        if (failed(ValidateZoomIn())) return 1;
    } else {
        p.m_inputZoom.assign(kFullZoom);
    }
    if (p.m_outputZoomEnabled) {
        if (failed(ValidateZoomOut())) return 1;
    } else {
        p.m_outputZoom.assign(kFullZoom);
    }

    if (p.m_logEnabled) {
        if (failed(ValidateLogValues())) return 1;
    } else {
        DefaultIfNoLog();
    }
    return 0;
}

int32_t Validator::ValidateTextLengths() {
    namespace T = ValidatorText;
    CStartupProfile& p = *m_Profile;
    // Pairs each text with the tag that names it in messages. The pointers lead into the profile
    // itself, so a cut below changes the member; they stay valid because nothing is added to or
    // taken from the profile's lists before the loop ends. A new text member is checked only if it
    // is listed here.
    std::vector<std::pair<const wchar_t*, std::wstring*>> texts = {
        {L"preset/name", &p.m_presetName},
        {L"preset/description", &p.m_presetDescription},
        {L"capture/video/device", &p.m_videoDevice},
        {L"capture/video/size/width", &p.m_videoWidth},
        {L"capture/video/size/height", &p.m_videoHeight},
        {L"capture/video/frame_rate", &p.m_videoFrameRate},
        {L"autoadjust/maxbuffersize", &p.m_autoAdjustMaxBufferSize},
        {L"autoadjust/minvideobitrate", &p.m_minVideoBitrate},
        {L"timecode/devicetimecode/vertical_line_no", &p.m_verticalLineNo},
        {L"timecode/frame_rate", &p.m_timecodeFrameRate},
        {L"process/video/crop/left", &p.m_cropLeft},
        {L"process/video/crop/top", &p.m_cropTop},
        {L"process/video/crop/right", &p.m_cropRight},
        {L"process/video/crop/bottom", &p.m_cropBottom},
        {L"capture/audio/device", &p.m_audioDevice},
        {L"encode/audio/datarate", &p.m_audioDatarate},
        {L"capture/audio/sample_rate", &p.m_audioSampleRate},
        {L"capture/audio/input_volume", &p.m_audioInputVolume},
        {L"restartinterval/days", &p.m_restartDays},
        {L"restartinterval/hours", &p.m_restartHours},
        {L"restartinterval/minutes", &p.m_restartMinutes},
        {L"reconnectinterval/attempts", &p.m_reconnectAttempts},
        {L"reconnectinterval/interval", &p.m_reconnectInterval},
        {L"output/rtmp/url", &p.m_serverUrl},
        {L"output/rtmp/backup_url", &p.m_backupServerUrl},
        {L"output/rtmp/stream", &p.m_streamName},
        {L"output/file/limitbysize/size", &p.m_limitSize},
        {L"output/file/limitbyduration/hours", &p.m_limitHours},
        {L"output/file/limitbyduration/minutes", &p.m_limitMinutes},
        {L"output/file/path", &p.m_filePath},
        {L"preview/video/input/zoom", &p.m_inputZoom},
        {L"preview/video/output/zoom", &p.m_outputZoom},
        {L"log/level", &p.m_logLevel},
        {L"log/directory", &p.m_logDirectory},
    };
    // Bound by reference, not copied, since the address is kept; the same holds for the two loops
    // that follow.
    for (WString& rate : p.m_videoDatarates) texts.push_back({L"encode/video/datarate", &rate});
    for (CStartupProfile::tStrSize& size : p.m_outputSizes) {
        texts.push_back({L"encode/video/outputsize", &size.m_width});
        texts.push_back({L"encode/video/outputsize", &size.m_height});
    }
    for (auto& [key, value] : p.m_metadata) {
        texts.push_back({L"metadata/key", &key});
        texts.push_back({L"metadata/value", &value});
    }
    for (const auto& [tag, text] : texts) {
        // A text of exactly kMaxProfileText characters still passes.
        if (text->size() <= kMaxProfileText) continue;
        // Strict mode ends at the first text that is too long. Fix mode goes on, so one run cuts
        // and notes all of them; in a mode that is neither, long texts stay as they are.
        if (Strict()) return Fail(Formatted(T::kTextTooLong, tag, int(kMaxProfileText)));
        if (Fix()) {
            text->resize(kMaxProfileText);
            Note(Formatted(T::kTextTooLongFix, tag, int(kMaxProfileText)));
        }
    }
    return 0;
}

// Sets m_documentVersion to 1 for the older root, 2 for the current one and 0 for any other,
// including the empty name that Default() leaves. The 1 returned for an unknown root is not
// negative and so is no failure by the test in ValidateProfile().
int32_t Validator::ValidateDocumentVersion() {
    const WString& root = m_Profile->m_rootElementName;
    if (root == kOlderRoot) {
        m_documentVersion = 1;
        return 0;
    }
    if (root == kCurrentRoot) {
        m_documentVersion = 2;
        return 0;
    }
    m_documentVersion = 0;
    Note(ValidatorText::kUnidentifiedVersion);
    return 1;
}

// Gives 2 for H.264 video or AAC and HE-AAC audio, 1 for VP6 or MP3 and Nellymoser, and 3 when the
// deciding format is none of these. Video decides alone when it is on: H.264 with MP3 gives 2.
// Audio is asked only without video, and with both off the answer is 1.
int32_t Validator::GetMediaFormat() const {
    const CStartupProfile& p = *m_Profile;
    if (p.m_videoEnabled) return p.m_videoFormat == 2 ? 2 : p.m_videoFormat == 1 ? 1 : 3;
    if (p.m_audioEnabled) {
        if (p.m_audioFormat == 3 || p.m_audioFormat == 4) return 2;
        if (p.m_audioFormat == 1 || p.m_audioFormat == 2) return 1;
        return 3;
    }
    return 1;
}

namespace {

// The checks both number helpers share once the permitted characters are settled.
bool point_refused(const std::wstring& value, bool& isDecimal) {
    // Refuses a point at the end or a second point, as in "12." and "1.2.3". A fraction of zeros
    // is not a decimal: "12.0" leaves isDecimal alone, "12.5" sets it. The flag is never cleared
    // here, so callers clear it first.
    const size_t point = value.find(L'.');
    if (point == std::wstring::npos) return false;
    if (point + 1 == value.size() || value.find(L'.', point + 1) != std::wstring::npos) return true;
    if (value.find_first_not_of(L'0', point + 1) != std::wstring::npos) isDecimal = true;
    return false;
}

}  // namespace

// True means the text is to be refused: "", "12a" and "-3" give true, "30" and "12.5" give false,
// the latter with isDecimal set. With checkNumber off, only emptiness is tested.
bool Validator::IsEmptyOrAlphaNumericOrFloat(const WString& value, bool& isDecimal, bool checkNumber) {
    isDecimal = false;
    if (value.empty()) return true;
    if (!checkNumber) return false;
    if (value.find_first_not_of(L".0123456789") != WString::npos) return true;
    return point_refused(value, isDecimal);
}

bool Validator::IsEmptyOrAlphaNumericOrFloat_IncludeNegative(const WString& value, bool& isNegative, bool& isDecimal,
                                                             bool checkNumber) {
    isDecimal = false;
    if (value.empty()) return true;
    if (!checkNumber) return false;
    if (value.find_first_not_of(L".0123456789-") != WString::npos) return true;
    const size_t minus = value.find(L'-');
    // A minus is accepted only once and only in front: "-5" sets isNegative, while "5-3" and "--5"
    // are refused. isNegative is not cleared here, so the caller must start it at false.
    if (minus != WString::npos) {
        if (minus != 0 || value.find(L'-', 1) != WString::npos) return true;
        isNegative = true;
    }
    return point_refused(value, isDecimal);
}

// Cuts and does not round: "29.97" becomes "29". A text without a point stays as it is.
void Validator::SetTruncated(WString& value) {
    const size_t point = value.find(L'.');
    if (point != WString::npos) value.erase(point);
}

// Strict mode fails on an unusable text or a real fraction; fix mode repairs and notes it, putting
// in the fallback for "abc" but cutting "12.5" to "12". `replaced` is true only when the fallback
// went in, so a caller can tell that from a cut. In a mode that is neither, the value stays and
// the result is 0.
int32_t Validator::ValidateWholeNumber(WString& value, const wchar_t* fallback, const ValidatorText::tNumberTexts& texts,
                                       bool& replaced) {
    bool isDecimal = false;
    replaced = false;
    if (IsEmptyOrAlphaNumericOrFloat(value, isDecimal, true)) {
        if (Strict()) return Fail(texts.bad);
        if (Fix()) {
            value.assign(fallback);
            replaced = true;
            Note(texts.badFix);
        }
    } else if (isDecimal) {
        if (Strict()) return Fail(texts.decimal);
        if (Fix()) {
            SetTruncated(value);
            Note(std::wstring(texts.decimalFix) + value);
        }
    }
    return 0;
}

// ---- resets ----

void Validator::DefaultIfNoEncodeVideo() {
    CStartupProfile& p = *m_Profile;
    p.m_videoWidth.assign(L"320");
    p.m_videoHeight.assign(L"240");
    p.m_videoFormat = 1;
    p.m_videoFrameRate.assign(L"15");
    DefaultIfNoCrop();
    p.m_vp6Settings.SetDefaultValues();
    p.m_h264Settings.SetDefaultValues();
    // Both lists are emptied before the one default entry goes in, so nothing of the profile's own
    // rates and sizes remains. The output size matches the 320 by 240 capture size set above.
    p.m_videoDatarates.clear();
    p.m_videoDatarates.emplace_back(L"500");
    p.m_outputSizes.clear();
    p.m_outputSizes.push_back({WString(L"320"), WString(L"240")});
    DefaultIfNoAutoAdjust();
}

// Zero on each side takes nothing off the picture. Serves both a profile without cropping and one
// without video.
void Validator::DefaultIfNoCrop() {
    CStartupProfile& p = *m_Profile;
    for (WString* side : {&p.m_cropLeft, &p.m_cropRight, &p.m_cropTop, &p.m_cropBottom}) side->assign(L"0");
}

// Turns off the switches below auto-adjust too, so dropping frames or degrading quality cannot
// stay on under a feature that is off.
void Validator::DefaultIfNoAutoAdjust() {
    CStartupProfile& p = *m_Profile;
    p.m_autoAdjustMaxBufferSize.assign(L"1");
    p.m_dropFramesEnabled = false;
    p.m_degradeQualityEnabled = false;
    p.m_minVideoBitrate.clear();
    p.m_preservePFQ = false;
}

void Validator::DefaultIfNoEncodeAudio() {
    CStartupProfile& p = *m_Profile;
    p.m_audioFormat = 1;
    p.m_audioChannels = 1;
    p.m_audioSampleRate.assign(L"22050");
    p.m_audioDatarate.assign(L"48");
    p.m_audioInputVolume.assign(L"75");
}

// The timecode resets nest: this one resets the device part, which resets the burn part, so no
// switch stays on below one that is off. Running the burn reset twice changes nothing, as it only
// assigns constants.
void Validator::DefaultIfNoTimecode() {
    CStartupProfile& p = *m_Profile;
    p.m_timecodeFrameRate.assign(L"15");
    p.m_systemTimecode = true;
    DefaultIfNoDeviceTimecode();
    DefaultIfNoBurnDeviceTimecode();
}

void Validator::DefaultIfNoDeviceTimecode() {
    CStartupProfile& p = *m_Profile;
    p.m_deviceTimecodeEnabled = false;
    p.m_verticalLineNo.assign(L"16");
    DefaultIfNoBurnDeviceTimecode();
}

void Validator::DefaultIfNoBurnDeviceTimecode() {
    CStartupProfile& p = *m_Profile;
    p.m_burnTimecode = false;
    p.m_timecodePosition.m_row = 0;
    p.m_timecodePosition.m_column = 0;
}

// These defaults stay in memory: BuildTree() writes no rtmp block while streaming is off.
void Validator::DefaultIfNoStreaming() {
    CStartupProfile& p = *m_Profile;
    p.m_serverUrl.assign(TWCore::kDefaultServerUrl);
    p.m_streamName.assign(L"livestream");
}

void Validator::DefaultIfNoSavingToFile() {
    // Only media format 2 gets the "f4v" name; 1 and 3 both get "flv". An H.264 profile that saves
    // no file thus holds "sample.f4v".
    m_Profile->m_filePath.assign(GetMediaFormat() == 2 ? L"sample.f4v" : L"sample.flv");
    DefaultIfNoLimitBySize();
    DefaultIfNoLimitByDuration();
}

void Validator::DefaultIfNoLimitBySize() {
    m_Profile->m_limitBySize = false;
    m_Profile->m_limitSize.assign(L"10");
}

// Turns the limit off and leaves one hour and no minutes as the values held.
void Validator::DefaultIfNoLimitByDuration() {
    CStartupProfile& p = *m_Profile;
    p.m_limitByDuration = false;
    p.m_limitHours.assign(L"1");
    p.m_limitMinutes.assign(L"0");
}

void Validator::DefaultIfNoLog() {
    CStartupProfile& p = *m_Profile;
    p.m_logLevel.assign(L"0");
    std::wstring movies;
    // The directory falls back to the user's video folder, and to an empty text when that folder
    // cannot be found.
    TidewellUtils::GetMyVideoFolderPath(movies);
    p.m_logDirectory.assign(movies);
}
