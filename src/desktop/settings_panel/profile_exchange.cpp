/*
 * Copies between the session profile, which keeps many of its numbers as text, and the typed
 * values the panels hold, with one function for each direction. Both directions share the same
 * small text and number conversions. Neither copy is a plain mirror of the other: the way to the
 * panels fills in defaults and takes at most three bit rates, while the way back keeps profile
 * entries the panels do not show. For that reason ToProfile has to be given the profile that was
 * loaded, not a fresh one.
 */
#include "desktop/settings_panel/profile_exchange.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "desktop/shell/utf16_text.h"

namespace {

using WString = CStartupProfile::WString;

// Profile numbers are read as atoi reads them, saturating at the int range.
int Integer(const WString& text) { return text.GetInteger(); }
std::u16string U16(const std::wstring& text) { return mrkutils::ConvertToUTF16(text); }
WString Wide(const std::u16string& text) { return WString(mrkutils::ConvertToWstring(text)); }

// The parameter is long to match %ld; the int values passed in widen to it.
WString Decimal(long value) {
    WString text;
    text.Format(L"%ld", value);
    return text;
}

}  // namespace

namespace ProfileExchange {

void ToPanels(const CStartupProfile& p, SettingsValues& v, WindowValues& w) {
    w.previewInputVideo = p.m_inputZoomEnabled;
    w.previewOutputVideo = p.m_outputZoomEnabled;
    w.previewAudio = p.m_audioPreviewEnabled;
    w.inputZoom = p.m_inputZoom;
    w.outputZoom = p.m_outputZoom;
    v.presetName = U16(p.m_presetName);
    v.videoOn = p.m_videoEnabled;
    v.videoDevice = U16(p.m_videoDevice);
    // Only the chosen codec's options are copied, so the other codec's values in `v` keep what
    // they held before. Any number other than 1 or 2 clears the format text, which GetVideoFormat
    // answers as 1, so such a profile is written back as VP6.
    if (p.m_videoFormat == 1) {
        v.videoFormat = u"VP6";
        v.vp6Options = {p.m_vp6Settings.m_keyframeFrequency, p.m_vp6Settings.m_quality,
                        p.m_vp6Settings.m_noiseReduction, p.m_vp6Settings.m_datarateWindow,
                        p.m_vp6Settings.m_cpuUsage};
    } else if (p.m_videoFormat == 2) {
        v.videoFormat = u"H.264";
        // Every profile value other than kMain is shown as index 0, Baseline.
        v.h264Profile = p.m_h264Settings.m_profile == H264EncoderSettings::kMain ? 1 : 0;
        // The level is held as its index in the level list: 1b stays 1b, never a float compared.
        v.h264Level = p.m_h264Settings.LevelIndex() >= 0 ? p.m_h264Settings.LevelIndex() : 9;
        v.h264Keyframe = p.m_h264Settings.m_keyframeFrequency;
    } else {
        v.videoFormat.clear();
    }
    // isfinite is needed beside the lower bound because NaN compares false with 1.0 and would slip
    // through. A parsed rate of 0 is shown as "1.00", and 29.97 as "29.97".
    double rate = p.m_videoFrameRate.GetDouble();
    if (!std::isfinite(rate) || rate < 1.0) rate = 1.0;
    WString shown;
    shown.Format(L"%.2f", rate);
    v.frameRate = U16(shown);
    // This text has to be set before the rows below, which take their default size from it through
    // InputSize. The "x" is there even when both parts are empty, so the text is never empty and
    // an incomplete size such as "x240" yields the 320 x 240 start value.
    v.inputSize = U16(std::wstring(p.m_videoWidth) + L"x" + std::wstring(p.m_videoHeight));
    v.maintainAspect = p.m_preserveAspect;

    if (!p.m_videoDatarates.empty()) {
        v.bitrateRows.clear();
        // Bit rates and output sizes are separate lists matched by position. With rates 500 and
        // 300, one size of 640 x 480 and a 320 x 240 capture, the rows become 500 at 640 x 480,
        // 300 at 320 x 240, and a disabled 200 at 320 x 240.
        auto size = p.m_outputSizes.begin();
        const std::pair<int, int> input = v.InputSize({320, 240});
        for (const WString& bitrate : p.m_videoDatarates) {
            if (v.bitrateRows.size() == 3) break;
            // A bit rate without its output size takes the capture size, like the padded rows.
            SettingsValues::tBitrateSizeInfo row{true, U16(bitrate), input.first, input.second};
            if (size != p.m_outputSizes.end()) {
                row.width = Integer(size->m_width);
                row.height = Integer(size->m_height);
                ++size;
            }
            v.bitrateRows.push_back(row);
        }
        while (v.bitrateRows.size() < 3) v.bitrateRows.push_back({false, u"200", input.first, input.second});
    }

    v.cropOn = p.m_cropEnabled;
    v.cropLeft = Integer(p.m_cropLeft);
    v.cropRight = Integer(p.m_cropRight);
    v.cropTop = Integer(p.m_cropTop);
    v.cropBottom = Integer(p.m_cropBottom);
    v.deinterlaceOn = p.m_deinterlace;
    v.timecodeOn = p.m_timecodeEnabled;
    v.timecodeInterval = Integer(p.m_timecodeFrameRate);
    v.systemTimecode = p.m_systemTimecode;
    v.deviceTimecode = p.m_deviceTimecodeEnabled;
    v.verticalLine = Integer(p.m_verticalLineNo);
    v.burnTimecode = p.m_burnTimecode;
    v.timecodeRow = p.m_timecodePosition.m_row;
    v.timecodeColumn = p.m_timecodePosition.m_column;

    v.audioOn = p.m_audioEnabled;
    v.audioDevice = U16(p.m_audioDevice);
    static const char16_t* const kAudioFormats[] = {u"Mp3", u"NellyMoser", u"AAC", u"HE-AAC"};
    // Formats count from 1, so 3 picks entry 2, AAC. The range test guards the array; a number
    // outside it gives an empty text, which GetAudioFormat answers as 1.
    v.audioFormat = p.m_audioFormat >= 1 && p.m_audioFormat <= 4 ? kAudioFormats[p.m_audioFormat - 1] : u"";
    // Channel numbers 2 and 3 become indexes 1 and 2 and the rest become 0; GetAudioChannels is
    // the way back.
    v.channelIndex = p.m_audioChannels == 2 ? 1 : p.m_audioChannels == 3 ? 2 : 0;
    v.sampleRate = U16(p.m_audioSampleRate);
    v.audioBitrate = U16(p.m_audioDatarate);
    v.volume = Integer(p.m_audioInputVolume);

    v.streamOn = p.m_streamEnabled;
    v.primaryUrl = U16(p.m_serverUrl);
    v.backupUrl = U16(p.m_backupServerUrl);
    v.streamName = U16(p.m_streamName);
    v.saveOn = p.m_fileEnabled;
    v.outputFile = U16(p.m_filePath);
    v.limitBySizeOn = p.m_limitBySize;
    v.maxFileSize = U16(p.m_limitSize);
    v.limitByDurationOn = p.m_limitByDuration;
    v.durationHours = Integer(p.m_limitHours);
    v.durationMinutes = Integer(p.m_limitMinutes);
    v.autoAdjustOn = p.m_autoAdjustEnabled;
    v.maxBufferSize = U16(p.m_autoAdjustMaxBufferSize);
    v.dropFrames = p.m_dropFramesEnabled;
    v.minVideoBitrate = U16(p.m_minVideoBitrate);
    v.preserve = p.m_preservePFQ;

    // Cleared first so that rows left from an earlier profile do not mix with this one's.
    w.metadata.Clear();
    for (const auto& [key, value] : p.m_metadata) w.metadata.InsertMissing(key, value);

    w.reconnectEnabled = p.m_reconnectEnabled;
    // Reconnection with neither number given counts as switched off. With only one given, the
    // other takes its default: empty attempts and an interval of "10" give -1 and 10. Negative
    // numbers are raised to 0, so -1 arises only from an empty text.
    if (w.reconnectEnabled && p.m_reconnectAttempts.empty() && p.m_reconnectInterval.empty()) {
        w.reconnectEnabled = false;
    } else if (w.reconnectEnabled) {
        w.reconnectAttempts = p.m_reconnectAttempts.empty() ? -1 : std::max(0, Integer(p.m_reconnectAttempts));
        w.reconnectInterval = p.m_reconnectInterval.empty() ? 5 : std::max(0, Integer(p.m_reconnectInterval));
    }
    // The switch follows the level alone. A level of 50 turns logging on and is written back by
    // ToProfile as 100.
    w.logToFile = Integer(p.m_logLevel) != 0;
    w.logDirectory = p.m_logDirectory;
}

void ToProfile(const SettingsValues& v, const WindowValues& w, CStartupProfile& p) {
    p.m_presetName = Wide(v.presetName);
    p.m_videoEnabled = v.videoOn;
    p.m_videoDevice = Wide(v.videoDevice);
    p.m_videoFormat = v.GetVideoFormat();
    // Both codecs' options are written whichever format is chosen. The slots must keep the order
    // in which ToPanels fills them.
    p.m_vp6Settings.m_keyframeFrequency = v.vp6Options[0];
    p.m_vp6Settings.m_quality = v.vp6Options[1];
    p.m_vp6Settings.m_noiseReduction = v.vp6Options[2];
    p.m_vp6Settings.m_datarateWindow = v.vp6Options[3];
    p.m_vp6Settings.m_cpuUsage = v.vp6Options[4];
    p.m_h264Settings.m_profile = v.h264Profile == 0 ? H264EncoderSettings::kBaseline : H264EncoderSettings::kMain;
    // An index that SetLevelIndex refuses is replaced by 9, level 3.1, the same fallback ToPanels
    // uses.
    if (!p.m_h264Settings.SetLevelIndex(v.h264Level)) p.m_h264Settings.SetLevelIndex(9);
    p.m_h264Settings.m_keyframeFrequency = v.h264Keyframe;
    p.m_videoFrameRate = Wide(v.frameRate);
    // A size text that cannot be read is written as 0 and 0 here, not as the 320 x 240 that
    // ToPanels starts from.
    const std::pair<int, int> input = v.InputSize({0, 0});
    p.m_videoWidth = Decimal(input.first);
    p.m_videoHeight = Decimal(input.second);
    p.m_preserveAspect = v.maintainAspect;

    // Each enabled row adds to both lists together, which keeps rate and size at the same
    // position. Disabled rows leave no gap: if only rows one and three are enabled, they come back
    // as rows one and two on the next load.
    std::list<WString> bitrates;
    std::list<CStartupProfile::tStrSize> sizes;
    for (const SettingsValues::tBitrateSizeInfo& row : v.bitrateRows) {
        if (!row.enabled) continue;
        bitrates.push_back(Wide(row.bitrate));
        sizes.push_back({Decimal(row.width), Decimal(row.height)});
    }
    // Entries past the panel's three rows are the profile's own; they stay behind the rows.
    auto keepTail = [](auto& list, auto& into) {
        // Splicing moves the nodes out of the old list, so the tail must be taken before that list
        // is replaced below. A profile with five rates and two enabled rows ends with four: the
        // two rows, then the old fourth and fifth.
        if (list.size() <= 3) return;
        into.splice(into.end(), list, std::next(list.begin(), 3), list.end());
    };
    keepTail(p.m_videoDatarates, bitrates);
    keepTail(p.m_outputSizes, sizes);
    p.m_videoDatarates = std::move(bitrates);
    p.m_outputSizes = std::move(sizes);

    p.m_cropEnabled = v.cropOn;
    p.m_cropLeft = Decimal(v.cropLeft);
    p.m_cropRight = Decimal(v.cropRight);
    p.m_cropTop = Decimal(v.cropTop);
    p.m_cropBottom = Decimal(v.cropBottom);
    p.m_deinterlace = v.deinterlaceOn;
    p.m_timecodeEnabled = v.timecodeOn;
    p.m_timecodeFrameRate = Decimal(v.timecodeInterval);
    p.m_systemTimecode = v.systemTimecode;
    p.m_deviceTimecodeEnabled = v.deviceTimecode;
    p.m_verticalLineNo = Decimal(v.verticalLine);
    p.m_burnTimecode = v.burnTimecode;
    p.m_timecodePosition.m_row = v.timecodeRow;
    p.m_timecodePosition.m_column = v.timecodeColumn;

    p.m_audioEnabled = v.audioOn;
    p.m_audioDevice = Wide(v.audioDevice);
    p.m_audioFormat = v.GetAudioFormat();
    p.m_audioDatarate = Wide(v.audioBitrate);
    p.m_audioSampleRate = Wide(v.sampleRate);
    p.m_audioChannels = v.GetAudioChannels();
    p.m_audioInputVolume = Decimal(v.volume);

    p.m_streamEnabled = v.streamOn;
    p.m_serverUrl = Wide(v.primaryUrl);
    p.m_backupServerUrl = Wide(v.backupUrl);
    p.m_streamName = Wide(v.streamName);
    p.m_fileEnabled = v.saveOn;
    p.m_filePath = Wide(v.outputFile);
    p.m_limitBySize = v.limitBySizeOn;
    p.m_limitSize = Wide(v.maxFileSize);
    p.m_limitByDuration = v.limitByDurationOn;
    p.m_limitHours = Decimal(v.durationHours);
    p.m_limitMinutes = Decimal(v.durationMinutes);
    p.m_autoAdjustEnabled = v.autoAdjustOn;
    p.m_autoAdjustMaxBufferSize = Wide(v.maxBufferSize);
    p.m_dropFramesEnabled = v.dropFrames;
    // The two flags are written as opposites; ToPanels reads only the drop-frames one.
    p.m_degradeQualityEnabled = !v.dropFrames;
    p.m_minVideoBitrate = Wide(v.minVideoBitrate);
    p.m_preservePFQ = v.preserve;

    p.m_metadata.clear();
    // The key and value both sit in the item's `second`, in the order Items() gives them.
    for (const auto& item : w.metadata.Items()) p.m_metadata.emplace_back(item.second.first, item.second.second);

    p.m_outputZoomEnabled = w.previewOutputVideo;
    p.m_inputZoomEnabled = w.previewInputVideo;
    p.m_audioPreviewEnabled = w.previewAudio;
    p.m_inputZoom = w.inputZoom;
    p.m_outputZoom = w.outputZoom;

    p.m_reconnectEnabled = w.reconnectEnabled;
    // When reconnection is off, the profile keeps its earlier attempts and interval texts. An
    // attempts value of -1 is written as an empty text, which ToPanels turns back into -1.
    if (w.reconnectEnabled) {
        p.m_reconnectAttempts = w.reconnectAttempts == -1 ? WString() : Decimal(w.reconnectAttempts);
        p.m_reconnectInterval = Decimal(w.reconnectInterval);
    }
    p.m_logEnabled = w.logToFile;
    p.m_logLevel.assign(w.logToFile ? L"100" : L"0");
    p.m_logDirectory = w.logDirectory;
}

}  // namespace ProfileExchange
