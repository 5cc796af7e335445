/*
 * Copies settings between the session profile, which keeps many numbers as text, and the plain
 * values the panels hold. ToPanels reads a profile into the panel values, replacing unknown codes
 * and unusable numbers with defaults, and ToProfile writes the values back over an existing
 * profile. The two are meant to mirror each other, so a change to a code or an index in one needs
 * the same change in the other. Some fields are skipped under certain conditions, so both
 * functions update their target in place and rely on what it already holds.
 */
#include "desktop/profile_exchange.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

using WString = CStartupProfile::WString;

// Profile numbers are read as atoi reads them, saturating at the int range.
int Integer(const WString& text) { return text.GetInteger(); }
WString Decimal(long value) {
    WString text;
    text.Format(L"%ld", value);
    return text;
}

}  // namespace

// Only the exact text "H.264" gives 2. The empty text that ToPanels stores for an unknown format
// number therefore goes back to the profile as 1.
int PanelValues::VideoFormatNumber() const { return videoFormat == L"H.264" ? 2 : 1; }

// The comparison is exact, so these texts must match the kAudioFormats table in ToPanels, where
// number n sits at index n - 1.
int PanelValues::AudioFormatNumber() const {
    if (audioFormat == L"NellyMoser") return 2;
    if (audioFormat == L"AAC") return 3;
    if (audioFormat == L"HE-AAC") return 4;
    return 1;
}

std::pair<int, int> PanelValues::InputSize(std::pair<int, int> start) const {
    if (inputSize.empty()) return {0, 0};
    const size_t x = inputSize.find(L'x');
    // A missing, leading or trailing x gives the caller's default, so "640", "x480" and "640x" all
    // return start.
    if (x == std::wstring::npos || x == 0 || x + 1 == inputSize.size()) return start;
    // Only the first x is exempt from the digit test, so a second x, a sign or a space also
    // returns start.
    for (size_t i = 0; i < inputSize.size(); ++i)
        if (i != x && (inputSize[i] < L'0' || inputSize[i] > L'9')) return start;
    return {WString(inputSize.substr(0, x)).GetInteger(), WString(inputSize.substr(x + 1)).GetInteger()};
}

namespace ProfileExchange {

// Values in a branch that isn't taken keep what the panel held before, so the target should
// already carry usable values.
void ToPanels(const CStartupProfile& p, PanelValues& v) {
    v.previewInputVideo = p.m_inputZoomEnabled;
    v.previewOutputVideo = p.m_outputZoomEnabled;
    v.previewAudio = p.m_audioPreviewEnabled;
    v.inputZoom = p.m_inputZoom;
    v.outputZoom = p.m_outputZoom;
    v.preset = p.m_presetName;
    v.videoOn = p.m_videoEnabled;
    v.videoDevice = p.m_videoDevice;
    // Only the chosen codec's values are overwritten; the other codec's stay as the panel had
    // them, and ToProfile later writes both sets.
    if (p.m_videoFormat == 1) {
        v.videoFormat = L"VP6";
        v.vp6KeyframeFrequency = p.m_vp6Settings.m_keyframeFrequency;
        v.vp6Quality = p.m_vp6Settings.m_quality;
        v.vp6NoiseReduction = p.m_vp6Settings.m_noiseReduction;
        v.vp6DatarateWindow = p.m_vp6Settings.m_datarateWindow;
        v.vp6CpuUsage = p.m_vp6Settings.m_cpuUsage;
    } else if (p.m_videoFormat == 2) {
        v.videoFormat = L"H.264";
        // A profile other than main shows as index 0, Baseline.
        v.h264Profile = p.m_h264Settings.m_profile == H264EncoderSettings::kMain ? 1 : 0;
        // The level is held as its index in the level list: 1b stays 1b, never a float compared.
        v.h264Level = p.m_h264Settings.LevelIndex() >= 0 ? p.m_h264Settings.LevelIndex() : 9;
        v.h264KeyframeFrequency = p.m_h264Settings.m_keyframeFrequency;
    } else {
        v.videoFormat.clear();
    }
    double rate = p.m_videoFrameRate.GetDouble();
    // The finite test is needed because NaN compares false with 1.0 and would pass the second test
    // alone. The text below keeps two decimals, so 23.976 shows as 23.98, and ToProfile stores
    // that shown text.
    if (!std::isfinite(rate) || rate < 1.0) rate = 1.0;
    WString shown;
    shown.Format(L"%.2f", rate);
    v.frameRate = shown;
    v.inputSize = std::wstring(p.m_videoWidth) + L"x" + std::wstring(p.m_videoHeight);
    v.maintainAspect = p.m_preserveAspect;

    if (!p.m_videoDatarates.empty()) {
        v.rows.clear();
        auto size = p.m_outputSizes.begin();
        // This parses the size text set just above, so that assignment must come first. Empty
        // width and height make the text "x", which doesn't parse and yields 320 x 240.
        const std::pair<int, int> input = v.InputSize({320, 240});
        for (const WString& bitrate : p.m_videoDatarates) {
            // The panel has three rows; further bit rates stay in the profile, where ToProfile
            // keeps them.
            if (v.rows.size() == 3) break;
            // A bit rate without its output size takes the capture size, like the padded rows.
            StartChecks::StreamRow row{true, bitrate, input.first, input.second};
            // Sizes pair with bit rates by position. With three bit rates and one size, the first
            // row gets that size and the other two the input size.
            if (size != p.m_outputSizes.end()) {
                row.width = Integer(size->m_width);
                row.height = Integer(size->m_height);
                ++size;
            }
            v.rows.push_back(row);
        }
        while (v.rows.size() < 3) v.rows.push_back({false, L"200", input.first, input.second});
    }

    v.cropOn = p.m_cropEnabled;
    v.cropLeft = Integer(p.m_cropLeft);
    v.cropRight = Integer(p.m_cropRight);
    v.cropTop = Integer(p.m_cropTop);
    v.cropBottom = Integer(p.m_cropBottom);
    v.deinterlace = p.m_deinterlace;
    v.timecodeOn = p.m_timecodeEnabled;
    v.timecodeFrameInterval = Integer(p.m_timecodeFrameRate);
    v.systemTimecode = p.m_systemTimecode;
    v.deviceTimecode = p.m_deviceTimecodeEnabled;
    v.verticalLine = Integer(p.m_verticalLineNo);
    v.burnTimecode = p.m_burnTimecode;
    v.timecodeRow = p.m_timecodePosition.m_row;
    v.timecodeColumn = p.m_timecodePosition.m_column;

    v.audioOn = p.m_audioEnabled;
    v.audioDevice = p.m_audioDevice;
    static const wchar_t* const kAudioFormats[] = {L"Mp3", L"NellyMoser", L"AAC", L"HE-AAC"};
    // The range test guards the table index; a number outside 1 to 4 becomes an empty text, which
    // AudioFormatNumber turns into 1.
    v.audioFormat = p.m_audioFormat >= 1 && p.m_audioFormat <= 4 ? kAudioFormats[p.m_audioFormat - 1] : L"";
    // Profile values 1, 2 and 3 map to indexes 0, 1 and 2, and an unknown value shows as index 0.
    // ToProfile holds the inverse.
    v.channelIndex = p.m_audioChannels == 2 ? 1 : p.m_audioChannels == 3 ? 2 : 0;
    v.sampleRate = p.m_audioSampleRate;
    v.audioBitrate = p.m_audioDatarate;
    v.volume = Integer(p.m_audioInputVolume);

    v.streamOn = p.m_streamEnabled;
    v.primaryUrl = p.m_serverUrl;
    v.backupUrl = p.m_backupServerUrl;
    v.stream = p.m_streamName;
    v.saveOn = p.m_fileEnabled;
    v.filePath = p.m_filePath;
    v.limitBySize = p.m_limitBySize;
    v.maxFileSize = p.m_limitSize;
    v.limitByDuration = p.m_limitByDuration;
    v.durationHours = Integer(p.m_limitHours);
    v.durationMinutes = Integer(p.m_limitMinutes);
    v.autoAdjustOn = p.m_autoAdjustEnabled;
    v.maxBufferSize = p.m_autoAdjustMaxBufferSize;
    v.dropFrames = p.m_dropFramesEnabled;
    v.minVideoBitrate = p.m_minVideoBitrate;
    v.preservePFQ = p.m_preservePFQ;

    // Emptied first so that items from a previously loaded profile don't mix with this one's.
    v.metadata.Clear();
    for (const auto& [key, value] : p.m_metadata) v.metadata.InsertMissing(key, value);

    v.reconnectEnabled = p.m_reconnectEnabled;
    // Reconnection switched on with neither number given counts as off, and the panel's earlier
    // numbers stay.
    if (v.reconnectEnabled && p.m_reconnectAttempts.empty() && p.m_reconnectInterval.empty()) {
        v.reconnectEnabled = false;
    } else if (v.reconnectEnabled) {
        // An empty text becomes the marker -1, which ToProfile writes back as empty. A stored "-1"
        // is clamped to 0 instead, so it can't be mistaken for the marker.
        v.reconnectAttempts = p.m_reconnectAttempts.empty() ? -1 : std::max(0, Integer(p.m_reconnectAttempts));
        // With attempts "3" and an empty interval, the panel gets 3 and 5.
        v.reconnectInterval = p.m_reconnectInterval.empty() ? 5 : std::max(0, Integer(p.m_reconnectInterval));
    }
    // A nonzero level just means on; ToProfile writes 100 for on, so a stored level of 40 comes
    // back as 100.
    v.logToFile = Integer(p.m_logLevel) != 0;
    v.logDirectory = p.m_logDirectory;
}

void ToProfile(const PanelValues& v, CStartupProfile& p) {
    p.m_presetName = v.preset;
    p.m_videoEnabled = v.videoOn;
    p.m_videoDevice = v.videoDevice;
    p.m_videoFormat = v.VideoFormatNumber();
    p.m_vp6Settings.m_keyframeFrequency = v.vp6KeyframeFrequency;
    p.m_vp6Settings.m_quality = v.vp6Quality;
    p.m_vp6Settings.m_noiseReduction = v.vp6NoiseReduction;
    p.m_vp6Settings.m_datarateWindow = v.vp6DatarateWindow;
    p.m_vp6Settings.m_cpuUsage = v.vp6CpuUsage;
    // Index 0 is Baseline and any other index is written as Main.
    p.m_h264Settings.m_profile = v.h264Profile == 0 ? H264EncoderSettings::kBaseline : H264EncoderSettings::kMain;
    // An index the level list refuses falls back to 9, the same default ToPanels uses.
    if (!p.m_h264Settings.SetLevelIndex(v.h264Level)) p.m_h264Settings.SetLevelIndex(9);
    p.m_h264Settings.m_keyframeFrequency = v.h264KeyframeFrequency;
    p.m_videoFrameRate = v.frameRate;
    // Here an unreadable size is written as 0 x 0, unlike the 320 x 240 that ToPanels assumes for
    // its rows.
    const std::pair<int, int> input = v.InputSize({0, 0});
    p.m_videoWidth = Decimal(input.first);
    p.m_videoHeight = Decimal(input.second);
    p.m_preserveAspect = v.maintainAspect;

    // The new lists are built apart because the old ones must still supply their tails below.
    std::list<WString> bitrates;
    std::list<CStartupProfile::tStrSize> sizes;
    for (const StartChecks::StreamRow& row : v.rows) {
        // Skipping a disabled row closes the gap: with rows one and three enabled, the profile
        // gets them as entries one and two.
        if (!row.enabled) continue;
        bitrates.push_back(row.bitrate);
        sizes.push_back({Decimal(row.width), Decimal(row.height)});
    }
    // Entries past the panel's three rows are the profile's own; they stay behind the rows.
    auto keepTail = [](auto& list, auto& into) {
        // Advancing three places is valid only when the list has at least three entries; with
        // exactly three there is no tail to move.
        if (list.size() <= 3) return;
        // Moves the nodes without copying. Five stored bit rates and two enabled rows give four:
        // the two rows, then the old fourth and fifth.
        into.splice(into.end(), list, std::next(list.begin(), 3), list.end());
    };
    keepTail(p.m_videoDatarates, bitrates);
    keepTail(p.m_outputSizes, sizes);
    // This replaces the old lists, so it must follow both keepTail calls.
    p.m_videoDatarates = std::move(bitrates);
    p.m_outputSizes = std::move(sizes);

    p.m_cropEnabled = v.cropOn;
    p.m_cropLeft = Decimal(v.cropLeft);
    p.m_cropRight = Decimal(v.cropRight);
    p.m_cropTop = Decimal(v.cropTop);
    p.m_cropBottom = Decimal(v.cropBottom);
    p.m_deinterlace = v.deinterlace;
    p.m_timecodeEnabled = v.timecodeOn;
    p.m_timecodeFrameRate = Decimal(v.timecodeFrameInterval);
    p.m_systemTimecode = v.systemTimecode;
    p.m_deviceTimecodeEnabled = v.deviceTimecode;
    p.m_verticalLineNo = Decimal(v.verticalLine);
    p.m_burnTimecode = v.burnTimecode;
    p.m_timecodePosition.m_row = v.timecodeRow;
    p.m_timecodePosition.m_column = v.timecodeColumn;

    p.m_audioEnabled = v.audioOn;
    p.m_audioDevice = v.audioDevice;
    p.m_audioFormat = v.AudioFormatNumber();
    p.m_audioDatarate = v.audioBitrate;
    p.m_audioSampleRate = v.sampleRate;
    p.m_audioChannels = v.channelIndex == 1 ? 2 : v.channelIndex == 2 ? 3 : 1;
    p.m_audioInputVolume = Decimal(v.volume);

    p.m_streamEnabled = v.streamOn;
    p.m_serverUrl = v.primaryUrl;
    p.m_backupServerUrl = v.backupUrl;
    p.m_streamName = v.stream;
    p.m_fileEnabled = v.saveOn;
    p.m_filePath = v.filePath;
    p.m_limitBySize = v.limitBySize;
    p.m_limitSize = v.maxFileSize;
    p.m_limitByDuration = v.limitByDuration;
    p.m_limitHours = Decimal(v.durationHours);
    p.m_limitMinutes = Decimal(v.durationMinutes);
    p.m_autoAdjustEnabled = v.autoAdjustOn;
    p.m_autoAdjustMaxBufferSize = v.maxBufferSize;
    p.m_dropFramesEnabled = v.dropFrames;
    // The two profile flags are written as opposites of one panel choice; ToPanels reads only the
    // drop-frames flag.
    p.m_degradeQualityEnabled = !v.dropFrames;
    p.m_minVideoBitrate = v.minVideoBitrate;
    p.m_preservePFQ = v.preservePFQ;

    p.m_metadata.clear();
    for (const auto& item : v.metadata.Items()) p.m_metadata.emplace_back(item.second.first, item.second.second);

    p.m_outputZoomEnabled = v.previewOutputVideo;
    p.m_inputZoomEnabled = v.previewInputVideo;
    p.m_audioPreviewEnabled = v.previewAudio;
    p.m_inputZoom = v.inputZoom;
    p.m_outputZoom = v.outputZoom;

    p.m_reconnectEnabled = v.reconnectEnabled;
    // With reconnection off, the profile keeps its stored attempts and interval.
    if (v.reconnectEnabled) {
        // The interval is written as a number even when attempts is empty, so the next load
        // doesn't find both empty and switch reconnection off.
        p.m_reconnectAttempts = v.reconnectAttempts == -1 ? WString() : Decimal(v.reconnectAttempts);
        p.m_reconnectInterval = Decimal(v.reconnectInterval);
    }
    p.m_logEnabled = v.logToFile;
    p.m_logLevel.assign(v.logToFile ? L"100" : L"0");
    p.m_logDirectory = v.logDirectory;
}

}  // namespace ProfileExchange
