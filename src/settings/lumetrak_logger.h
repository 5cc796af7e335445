// LumetrakLogger: turns a session's settings and final statistics into usage-report data groups and
// single events, through the usage-report calls (platform/usage_report). The LUMETRAK records carry
// the statistics as the front ends display them.
//
// Contract
// - Owned by one front end and called from one thread at a time; no lock.
// - Without an open report session (never initialised, the user did not agree, or closed) every
//   operation returns at once and calls nothing; CloseSession may be called any number of times.
// - Texts reach the report as 8-bit text, each character narrowed to its low byte. Groups carry only
//   settings and figures: never a server URL, stream name or authentication string.
#pragma once

#include <cstdint>
#include <string>

#include "base/text/string.h"
#include "engine/config/core_config.h"
#include "platform/usage_report/usage_report.h"

namespace LUMETRAK {

using WString = velkor::common::TWString<wchar_t>;

struct tServerStats {
    WString bandwidth;
    WString buffer;
    WString frameDrops;
};

struct tLumetrakPubStats {
    tServerStats primary;
    tServerStats backup;
};

struct tVideoStats {
    WString encodeTime;
    WString bitrate;
    WString inputFps;
    WString inputFrameDrops;
    WString outputFps;
    WString outputFrameDrops;
};

struct tAudioStats {
    WString encodeTime;
    WString bitrate;
};

inline constexpr int kMaxVideoStats = 10;

struct tLumetrakEncStats {
    int32_t streamCount = 0;  // valid entries of video; more than 10 count as 10
    tVideoStats video[kMaxVideoStats];
    tAudioStats audio;
};

}  // namespace LUMETRAK

class LumetrakLogger {
public:
    LumetrakLogger() = default;
    ~LumetrakLogger() { CloseSession(); }
    LumetrakLogger(const LumetrakLogger&) = delete;
    LumetrakLogger& operator=(const LumetrakLogger&) = delete;

    void Initialize();
    int32_t StartNewDataGroup(const std::string& event, const std::string& category, const std::string& group);
    int AddToGroup(int32_t group, const std::string& key, const std::string& value);
    void LogEvent(const std::string& event, const std::string& category, const std::string& name);
    void LogCoreConfig(const TWCore::tTidewellCoreConfig& config);
    void LogVideoSettings(const TWCore::tTidewellCoreConfig& config);
    void LogAudioSettings(const TWCore::tTidewellCoreConfig& config);
    void LogOutputSettings(const TWCore::tTidewellCoreConfig& config);
    void LogEncodingStats(const LUMETRAK::tLumetrakEncStats& stats);
    void LogPublishingStats(const LUMETRAK::tLumetrakPubStats& stats);
    void CloseSession();

    bool HasSession() const { return m_session != 0; }

private:
    UTSessionHandle m_session = 0;
};
