// Usage-report groups and events from the session configuration and statistics.
#include "settings/lumetrak_logger.h"

#include <algorithm>
#include <cstdio>

namespace {

// The report calls take 8-bit text while device names and statistics are wide, so such texts pass
// through here before they reach AddToGroup.
std::string narrow(const std::wstring& text) { return velkor::common::TWString<wchar_t>(text).WToC(); }

// The arguments go on to snprintf's variable argument list, which does not convert them to fit the
// pattern. Callers therefore cast to the exact type a specifier expects, unsigned for %u and
// double for %f; a mismatch would be undefined behaviour.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[256];
    // snprintf returns the length the whole text would have had, not the length stored, and a
    // negative number on failure.
    const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    // The negative case must be tested before the cast to size_t, which would turn it into a huge
    // length. A text of 300 characters is cut to 255, since the last byte of the buffer holds the
    // terminator.
    return n < 0 ? std::string() : std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

// The entry of a settings list, or an empty text for a value outside it.
template <size_t N>
std::string pick(const char* const (&names)[N], unsigned value) {
    // The parameter is unsigned, so a negative setting arrives as a very large number and also
    // yields the empty text. With the four entries of kVP6CPUUsage, 3 gives "Dedicated" and 4
    // gives "".
    return value < N ? names[value] : "";
}

const char* bool_text(bool flag) { return flag ? "true" : "false"; }

// These lists are indexed directly by the numeric setting, so the position of an entry is its
// meaning: inserting or reordering entries changes what is reported for existing values.
constexpr const char* kVP6Quality[] = {"Best Quality - Lower Framerate", "Great Quality - Avg Framerate",
                                       "Good Quality - Good Framerate", "Avg Quality - Great Framerate",
                                       "Lower Quality - Best Framerate"};
constexpr const char* kVP6NoiseReduction[] = {"None", "Slight", "Low", "Average", "Extreme"};
constexpr const char* kVP6DatarateWindow[] = {"Tiny", "Small", "Medium", "Large", "Huge"};
constexpr const char* kVP6CPUUsage[] = {"Very Low", "Low", "Medium", "Dedicated"};
// Codes start at 1 here and in kChannels; the empty first entry keeps the numbers aligned and
// makes 0 report as an empty text. Code 1 gives "Mp3", 4 gives "HE-AAC", and 5 is outside the
// list.
constexpr const char* kAudioFormats[] = {"", "Mp3", "NellyMoser", "AAC", "HE-AAC"};
constexpr const char* kChannels[] = {"", "Mono", "Stereo", "Parameteric Stereo"};

}  // namespace

void LumetrakLogger::Initialize() {
    // A second call keeps the session that is already open; after CloseSession the same call
    // starts a new one.
    if (m_session != 0) return;
    // Success is judged by the handle alone: as long as m_session stays 0, the other operations
    // return without calling the report.
    UTStartSession(&m_session, "KAZE", "KAZE", "3.0.1", "3.1.0.8703", "En");
}

int32_t LumetrakLogger::StartNewDataGroup(const std::string& event, const std::string& category,
                                          const std::string& group) {
    if (m_session == 0) return -1;
    // The id is preset to -1, so the caller gets -1 both without a session and when the report
    // call leaves it unset.
    int32_t id = -1;
    UTNewDataGroup(m_session, event.c_str(), category.c_str(), group.c_str(), &id, 0, 0);
    return id;
}

// The group is the id StartNewDataGroup returned, so a group must be started before its entries.
// Without a session the result is 0; otherwise it is whatever the report call returns.
int LumetrakLogger::AddToGroup(int32_t group, const std::string& key, const std::string& value) {
    if (m_session == 0) return 0;
    return UTAddToGroup(m_session, group, key.c_str(), value.c_str());
}

void LumetrakLogger::LogEvent(const std::string& event, const std::string& category, const std::string& name) {
    if (m_session == 0) return;
    UTLogEvent(m_session, event.c_str(), category.c_str(), name.c_str(), 0, 0);
}

// Logs up to three groups under the same event and category. The output group is sent even for a
// session with neither video nor audio.
void LumetrakLogger::LogCoreConfig(const TWCore::tTidewellCoreConfig& config) {
    if (m_session == 0) return;
    if (config.hasVideo) LogVideoSettings(config);
    if (config.hasAudio) LogAudioSettings(config);
    LogOutputSettings(config);
}

void LumetrakLogger::LogVideoSettings(const TWCore::tTidewellCoreConfig& config) {
    if (m_session == 0) return;
    const auto& v = config.videoinfo;
    const int32_t g = StartNewDataGroup("Start_Encoding", "Encoding_Settings", "Video_Settings");
    AddToGroup(g, "VIDEO_DEVICE", narrow(v.deviceName));
    // Only the settings of the chosen encoder are read. A format other than 1 or 2 sends no
    // VIDEO_FORMAT entry at all, but the general entries below still follow.
    if (v.format == 2) {
        const auto& h = v.encoderSettings.h264;
        AddToGroup(g, "VIDEO_FORMAT", "H.264");
        // A profile other than 1 or 2 still sends the key, with an empty value.
        AddToGroup(g, "VIDEO_FORMAT_H264_PROFILE",
                   h.profile == 1 ? "H264_BASE_PROFILE" : h.profile == 2 ? "H264_MAIN_PROFILE" : "");
        // %f prints six decimals, so level 3.1 is reported as "3.100000".
        AddToGroup(g, "VIDEO_FORMAT_H264_LEVEL", format("%f", static_cast<double>(h.level)));
        // The report carries the stored frequency plus one: a stored 299 is sent as "300", and 0
        // as "1". The VP6 branch does the same.
        AddToGroup(g, "VIDEO_FORMAT_H264_KEYFRAMEFREQUENCY", format("%u", unsigned(h.keyframeFrequency) + 1));
    } else if (v.format == 1) {
        const auto& s = v.encoderSettings.vp6;
        AddToGroup(g, "VIDEO_FORMAT", "VP6");
        AddToGroup(g, "VIDEO_FORMAT_VP6_KEYFRAMEFREQUENCY", format("%u", unsigned(s.keyframeFrequency) + 1));
        AddToGroup(g, "VIDEO_FORMAT_VP6_QUALITY", pick(kVP6Quality, s.quality));
        AddToGroup(g, "VIDEO_FORMAT_VP6_NOISEREDUCTION", pick(kVP6NoiseReduction, s.noiseReduction));
        AddToGroup(g, "VIDEO_FORMAT_VP6_DATARATEWINDOW", pick(kVP6DatarateWindow, s.datarateWindow));
        AddToGroup(g, "VIDEO_FORMAT_VP6_CPUUSAGE", pick(kVP6CPUUsage, s.cpuUsage));
    }
    AddToGroup(g, "VIDEO_FRAMERATE", format("%lf", v.frameRate));
    AddToGroup(g, "VIDEO_INPUTSIZE", format("%u x %u", unsigned(v.inputSize.width), unsigned(v.inputSize.height)));
    AddToGroup(g, "STREAM_COUNT", format("%u", unsigned(v.encVideoInfo.size())));
    // Each stream gets its own numbered key, counted from 0. A first stream with bitrate 650 and
    // size 640 by 480 becomes MBR_SETTING_0 with the value "650_640x480".
    for (size_t i = 0; i < v.encVideoInfo.size(); ++i) {
        const auto& stream = v.encVideoInfo[i];
        AddToGroup(g, format("MBR_SETTING_%u", unsigned(i)),
                   format("%u_%ux%u", unsigned(stream.bitrate), unsigned(stream.width), unsigned(stream.height)));
    }
    AddToGroup(g, "VIDEO_CROP", bool_text(v.crop));
    AddToGroup(g, "VIDEO_DEINTERLACE", bool_text(v.deinterlace));
    AddToGroup(g, "VIDEO_TIMECODE", bool_text(v.timecode));
}

void LumetrakLogger::LogAudioSettings(const TWCore::tTidewellCoreConfig& config) {
    if (m_session == 0) return;
    const auto& a = config.audioinfo;
    const int32_t g = StartNewDataGroup("Start_Encoding", "Encoding_Settings", "Audio_Settings");
    AddToGroup(g, "AUDIO_DEVICE", narrow(a.deviceName));
    AddToGroup(g, "AUDIO_FORMAT", pick(kAudioFormats, a.format));
    AddToGroup(g, "AUDIO_CHANNELS", pick(kChannels, a.channels));
    AddToGroup(g, "AUDIO_SAMPLERATE", format("%u", unsigned(a.sampleRate)));
    AddToGroup(g, "AUDIO_BITRATE", format("%u", unsigned(a.bitrate)));
}

void LumetrakLogger::LogOutputSettings(const TWCore::tTidewellCoreConfig& config) {
    if (m_session == 0) return;
    const int32_t g = StartNewDataGroup("Start_Encoding", "Encoding_Settings", "Output_Settings");
    AddToGroup(g, "OUTPUT_STREAMING", bool_text(config.streamToServer));
    // The two detail entries are sent only when streaming is on. The auto-adjust flag comes from
    // the video settings, although it is reported with the output.
    if (config.streamToServer) {
        AddToGroup(g, "OUTPUT_STREAMING_AUTOADJUST", bool_text(config.videoinfo.autoAdjust));
        AddToGroup(g, "OUTPUT_STREAMING_DVR", bool_text(config.rtmpinfo.dvr));
    }
    AddToGroup(g, "OUTPUT_SAVEFILE", bool_text(config.saveToFile));
    // Either limit alone makes this "true"; the report does not tell which one applied.
    if (config.saveToFile)
        AddToGroup(g, "OUTPUT_SAVEFILE_FILECHUNKING",
                   bool_text(config.saveFileSettings.limitBySize || config.saveFileSettings.limitByTime));
}

void LumetrakLogger::LogEncodingStats(const LUMETRAK::tLumetrakEncStats& stats) {
    if (m_session == 0) return;
    const int32_t g = StartNewDataGroup("Stop_Encoding", "Session_Statstics", "Encoding_Statstics");
    // The record holds ten streams; a larger count is cut to what it holds.
    const int count = std::clamp<int32_t>(stats.streamCount, 0, LUMETRAK::kMaxVideoStats);
    // A negative count was clamped to 0, so the loop is skipped and only the audio figures below
    // are sent.
    for (int i = 0; i < count; ++i) {
        const LUMETRAK::tVideoStats& v = stats.video[i];
        // Stream keys count from 1 here, unlike the MBR_SETTING keys, which count from 0: video[0]
        // is reported under STREAM_1.
        const int n = i + 1;
        AddToGroup(g, format("STREAM_%d_AVG_ENC_VIDEO_TIME", n), narrow(v.encodeTime));
        AddToGroup(g, format("STREAM_%d_AVG_ENC_VIDEO_BITRATE", n), narrow(v.bitrate));
        AddToGroup(g, format("STREAM_%d_AVG_ENC_VIDEO_INPUT_FPS", n), narrow(v.inputFps));
        AddToGroup(g, format("STREAM_%d_AVG_ENC_VIDEO_INPUT_DROPS", n), narrow(v.inputFrameDrops));
        AddToGroup(g, format("STREAM_%d_AVG_ENC_VIDEO_OUTPUT_FPS", n), narrow(v.outputFps));
        AddToGroup(g, format("STREAM_%d_AVG_ENC_VIDEO_OUTPUT_DROPS", n), narrow(v.outputFrameDrops));
    }
    AddToGroup(g, "STREAM_AVG_ENC_AUDIO_TIME", narrow(stats.audio.encodeTime));
    AddToGroup(g, "STREAM_AVG_ENC_AUDIO_BITRATE", narrow(stats.audio.bitrate));
}

// Both servers are always reported, so a session without a backup server sends the backup keys
// with whatever texts its record holds.
void LumetrakLogger::LogPublishingStats(const LUMETRAK::tLumetrakPubStats& stats) {
    if (m_session == 0) return;
    const int32_t g = StartNewDataGroup("Stop_Encoding", "Session_Statstics", "Publishing_Statstics");
    AddToGroup(g, "PRIMARY_SERVER_BANDWIDTH", narrow(stats.primary.bandwidth));
    AddToGroup(g, "PRIMARY_SERVER_BUFFER", narrow(stats.primary.buffer));
    AddToGroup(g, "PRIMARY_SERVER_FRAMEDROPS", narrow(stats.primary.frameDrops));
    AddToGroup(g, "BACKUP_SERVER_BANDWIDTH", narrow(stats.backup.bandwidth));
    AddToGroup(g, "BACKUP_SERVER_BUFFER", narrow(stats.backup.buffer));
    AddToGroup(g, "BACKUP_SERVER_FRAMEDROPS", narrow(stats.backup.frameDrops));
}

void LumetrakLogger::CloseSession() {
    if (m_session == 0) return;
    UTCloseSession(&m_session);
    // Clearing the handle here, whatever the report call did with it, makes the destructor's later
    // call do nothing and lets Initialize open a new session.
    m_session = 0;
}
