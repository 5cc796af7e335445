// Corvane's usage report: the launch, the settings and the final statistics of a session, sent only
// when the user agreed; never a server URL, stream name or authentication string.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/text/text_conversion.h"
#include "cli/tidewell_cmd.h"
#include "platform/usage_report/usage_report.h"
#include "settings/tidewell_utils.h"

namespace {

using WString = CTidewellCmd::WString;

// The separate declaration carries the printf attribute, which GCC does not accept in this place
// on a definition; with it the compiler checks each call's arguments against its format.
WString Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the length the whole text would have had, so the min keeps the copy inside the
// buffer: a text of 70 characters comes out as its first 63. A negative result gives an empty
// string. Each char is widened by itself, which suits the plain numbers formatted here.
WString Text(const char* format, ...) {
    char buffer[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return n < 0 ? WString() : WString(std::wstring(buffer, buffer + std::min<size_t>(size_t(n), sizeof buffer - 1)));
}

WString Duration(int32_t ms) {
    WString text;
    TidewellUtils::MsToString(ms, text);
    return text;
}

// Consent is the answer 1 exactly; any other value counts as a refusal.
bool OptedIn() { return UTGetOptIn() == 1; }

}  // namespace

void CTidewellCmd::UsageEvent(const char* event, const char* category, const char* name) {
    std::lock_guard lock(m_csUsage);
    m_lumetrak.LogEvent(event, category, name);
}

void CTidewellCmd::InitializeLumetrak() {
    std::string frameworks;
    PlatformStringConversion::PlatformUTF32ToUTF8(InstallationFolder() + L"/Frameworks", frameworks);
    UTInitialize("KAZE", 1, frameworks.c_str());
    ReportRefusedFolders();
    // What stands above runs whatever the user answered; the session and its launch event need
    // consent.
    if (!OptedIn()) return;
    std::lock_guard lock(m_csUsage);
    m_lumetrak.Initialize();
    m_lumetrak.LogEvent("ON_LAUNCH", "LAUNCH_TYPE", "CMD_MODE");
}

void CTidewellCmd::StartUsageReport(const TWCore::tTidewellCoreConfig& config) {
    InitializeLumetrak();
    // Taken only once InitializeLumetrak has returned, because that method locks m_csUsage itself.
    std::lock_guard lock(m_csUsage);
    m_lumetrak.LogCoreConfig(config);
}

void CTidewellCmd::LogEncStats() {
    const TWCore::tEncodingStats& stats = m_lastEncodingStats;
    LUMETRAK::tLumetrakEncStats out;
    // Bounds the indexes into out.video: a negative count becomes 0, so the loop does not run and
    // the audio block below is skipped.
    const int streams = std::clamp(int(stats.nStreams), 0, LUMETRAK::kMaxVideoStats);
    out.streamCount = stats.nStreams;
    for (int i = 0; i < streams; ++i) {
        const TWCore::tStreamStats& s = stats.average[i];
        LUMETRAK::tVideoStats& video = out.video[i];
        video.encodeTime = Duration(s.videoTimeEncoded);
        video.bitrate = Text("%ld", long(s.videoBitrate));
        // %lf prints six decimals, so a rate of 29.97 is reported as "29.970000".
        video.inputFps = Text("%lf", s.inputFrameRate);
        video.inputFrameDrops = Text("%ld", long(s.inputFramesDropped));
        video.outputFps = Text("%lf", s.outputFrameRate);
        video.outputFrameDrops = Text("%ld", long(s.outputFramesDropped));
    }
    if (streams > 0) {
        // Every stream carries the same sound: the last one's figures, as the console shows them.
        const TWCore::tStreamStats& s = stats.average[streams - 1];
        out.audio.encodeTime = Duration(s.audioTimeEncoded);
        out.audio.bitrate = Text("%ld", long(s.audioBitrate));
    }
    // The texts are built before locking, so m_csUsage is held for the one call that uses
    // m_lumetrak.
    std::lock_guard lock(m_csUsage);
    m_lumetrak.LogEncodingStats(out);
}

void CTidewellCmd::LogPubStats() {
    LUMETRAK::tLumetrakPubStats out;
    LUMETRAK::tServerStats* servers[2] = {&out.primary, &out.backup};
    const WString* urls[2] = {&m_values.primaryUrl, &m_values.backupUrl};
    for (int i = 0; i < 2; ++i) {
        LUMETRAK::tServerStats& server = *servers[i];
        // These values stand for a server that has no URL, no entry in m_lastConnectionStats or a
        // state other than 1, so its fields are filled in either way.
        server.bandwidth.assign(L"0");
        server.buffer.assign(L"0.00");
        server.frameDrops.assign(L"0");
        const auto found = m_lastConnectionStats.find(CmdConsole::ToUTF8(*urls[i]));
        // The end test must come before found->second is read.
        if (urls[i]->empty() || found == m_lastConnectionStats.end() || found->second.state != 1) continue;
        for (const auto& [name, stream] : found->second.streams) {
            if (stream.status != 0) continue;
            // Each stream with status 0 overwrites the one before, so the last in the map's order
            // is reported; nothing is summed. The division is integral and drops the rest: 1100 /
            // 125 gives 8.
            server.bandwidth = Text("%u", stream.upstreamBandwidth / 125u);
            server.buffer = Text("%lf", stream.bufferedSeconds);
            server.frameDrops = Text("%d", stream.framesDropped);
        }
    }
    std::lock_guard lock(m_csUsage);
    m_lumetrak.LogPublishingStats(out);
}

// Each half depends on its own flag, so a session that has only encoding statistics still reports
// those.
void CTidewellCmd::LogStatsForSession() {
    if (m_encodingStatsValid) LogEncStats();
    if (m_connectionStatsValid) LogPubStats();
}

// The statistics go out before CloseUsageReport ends the session they belong to. Consent decides
// only about them: the other two calls run in either case.
void CTidewellCmd::StopUsageReport() {
    if (OptedIn()) LogStatsForSession();
    LogLastStatistics();
    CloseUsageReport();
}

void CTidewellCmd::CloseUsageReport() {
    std::lock_guard lock(m_csUsage);
    m_lumetrak.CloseSession();
}

void CTidewellCmd::LogLumetrakDVFixInvoked() {
    LogString(L"Restarting DV source due to gap in tape");
    UsageEvent("During_Encoding", "Bug_Fix", "DV_Fix_Invoked");
}
