// The auto-adjust controller: its thread, the looks at the servers' statistics, the measurements
// over the servers, the bit-rate decisions and the frame-drop commands.
#include "engine/control/auto_adjust.h"

#include <algorithm>
#include <climits>

#include "base/system/assertion.h"
#include "base/text/text_conversion.h"
#include "base/text/url.h"
#include "base/text/url_mask.h"
#include "rtmp/net/net_stream.h"

namespace TWCore {

namespace {

constexpr int kConnected = 1;
constexpr int kStreamPublished = 0;
constexpr unsigned kSettlePeriod = 1000;      // ms, start and drop states
constexpr unsigned kAdjustPeriod = 5000;      // ms, upgrade and degrade states of VP6 and H.264
constexpr unsigned kProbePeriod = 10000;      // ms, after a probe step
constexpr unsigned kMaxDegradePeriod = 30000;  // ms

std::string Narrow(const std::wstring& text) {
    std::string out;
    PlatformStringConversion::PlatformUTF32ToUTF8(text, out);
    return out;
}

std::wstring Widen(const std::string& text) { return PlatformStringConversion::PlatformUTF8ToUTF32(text); }

// A server URL as log lines show it: without user information, credential values masked.
std::wstring PrintableUrl(const std::string& url) {
    // The parsed parts point into this string, so the offset is taken from its buffer and the
    // parts are stale after the erase. With "user:pw" as user information, 7 characters plus the
    // "@" go.
    std::wstring wide = Widen(url);
    const URL::wstrparser parts(wide.c_str(), static_cast<unsigned long>(wide.size()));
    if (parts.m_userinfo.len > 0)
        wide.erase(static_cast<size_t>(parts.m_userinfo.ptr - wide.c_str()), parts.m_userinfo.len + 1);  // and its "@"
    return URL::masked(wide);
}

// A stream name as log lines show it: without its query, which may carry credentials.
std::wstring PrintableStream(const std::string& name) { return Widen(name.substr(0, name.find('?'))); }

}  // namespace

CAutoAdjust::CAutoAdjust(IConnectionConfig* connections, IAutoAdjustConfig* encoder, IAutoAdjustSink* sink)
    : kaze::OS::Thread(false), m_pConnConfig(connections), m_pAAdjustConfig(encoder), m_pAdjustSink(sink) {
    // The order must match eStates: the enum values index this array, and CurrentState returns a
    // position in it as the state number.
    m_pAllStates = {&m_stateStart, &m_stateUpgrade, &m_stateDegrade, &m_stateDrop};
    m_pState = m_pAllStates[kStateStart];
}

// Ends the thread here because its body uses members that are gone once the base destructor runs.
// Restoring the bit rate and lifting drops belongs to StopMonitoring.
CAutoAdjust::~CAutoAdjust() {
    // The thread base joins the thread; its body must have returned by then.
    if (Running()) Request(kRequestStop);
    Close();
}

void CAutoAdjust::SetInfo(tTidewellCoreConfig config) {
    m_Config = std::move(config);
    // The controller never authenticates; it keeps no secret it could leak.
    for (auto& connection : m_Config.rtmpinfo.connections) connection.authentication.clear();
    const auto& info = m_Config.videoinfo.autoAdjustInfo;
    SetMaxBufferSize(info.maxBufferSize);
    // With both options set, the second line wins and quality mode applies. With neither set, the
    // mode chosen earlier stays.
    if (info.dropFrames) m_bQualityControl = false;
    if (info.degradeQuality) m_bQualityControl = true;
    m_bPreservePFQ = info.preservePFQ;
    SetMinVideoBitrate(info.minVideoBitrate);
    // Rebuilding the map discards old measurements and drop flags. The monitoring thread walks
    // this map without a lock, so it must not be running now.
    m_mapConnections.clear();
    for (const auto& connection : m_Config.rtmpinfo.connections) {
        tConnectionInfo& server = m_mapConnections[Narrow(connection.url)];
        // If two connections share a URL, the later one replaces the stream list of the earlier
        // instead of adding to it.
        server = {};
        for (const auto& name : connection.streams) server.streams.push_back({Narrow(name)});
    }
}

// A value out of range falls back to 1 and is not clamped to the nearest bound: 8 gives 1, not 5.
void CAutoAdjust::SetMaxBufferSize(int32_t seconds) { m_nMaxBufferSize = seconds >= 1 && seconds <= 5 ? seconds : 1; }

// ---- thread ----

void CAutoAdjust::StartMonitoring() {
    if (!Running()) Start();
}

bool CAutoAdjust::Pause(unsigned ms) {
    // The request code is dropped here because the wait just reports that something arrived;
    // ThreadProc fetches the code itself with CheckRequest.
    const std::function<bool(unsigned)> wait = [this](unsigned limit) {
        unsigned code = 0;
        return WaitRequestFor(limit, code);
    };
    return m_pause ? m_pause(ms, wait) : wait(ms);
}

unsigned int CAutoAdjust::ThreadProc() {
    LogToFile(L"AutoAdjust feature is enabled");
    for (;;) {
        unsigned code = 0;
        // Checking before the pause answers a request that arrived during a look without sleeping
        // first. When neither check finds one, a look follows, so the first look comes after one
        // full period.
        if (CheckRequest(code) || (Pause(m_nNotifyPeriod) && CheckRequest(code))) {
            Reply(0);
            if (code == kRequestStop) return 0;
            continue;
        }
        OnTimer();
    }
}

void CAutoAdjust::StopMonitoring() {
    if (!Running()) return;
    // The thread must have ended before the lines below touch the state and the encoder, which
    // until then belong to it.
    if (Request(kRequestStop) != 0) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    Close();
    // Lifting the drops moves the machine on to upgrade in quality mode, so this must come before
    // the test below, which then also restores the bit rate.
    if (m_pState == m_pAllStates[kStateDrop]) m_pState->ProcessBufferUnderflow(this, 0);
    if (m_bQualityControl && (m_pState == m_pAllStates[kStateDegrade] || m_pState == m_pAllStates[kStateUpgrade]) &&
        m_pAAdjustConfig && !m_Config.videoinfo.encVideoInfo.empty()) {
        // Puts back the configured rate of the first stream, and with PFQ the full frame rate, as
        // nothing will probe the rate up any more.
        m_pAAdjustConfig->SetVideoBitrateDynamic(0, int(m_Config.videoinfo.encVideoInfo.front().bitrate));
        if (m_bPreservePFQ) m_pAAdjustConfig->SetVideoOutputFPSDynamic(0, 100);
    }
    // Besides the state, this resets the notify period, so a later start begins with the short
    // settling period.
    if (m_pState != m_pAllStates[kStateStart]) ChangeState(kStateStart);
    LogToFile(L"AutoAdjust feature is disabled");
}

// ---- states and periods ----

unsigned CAutoAdjust::CurrentState() const {
    return unsigned(std::find(m_pAllStates.begin(), m_pAllStates.end(), m_pState) - m_pAllStates.begin());
}

void CAutoAdjust::ChangeState(unsigned state) {
    // A bad number is logged and leaves both state and period as they were.
    if (state >= m_pAllStates.size()) {
        WriteToLog(__FILE__, __LINE__, "m_pState");
        return;
    }
    m_pState = m_pAllStates[state];
    ChangeNotifyPeriod(eStates(state));
}

void CAutoAdjust::ChangeNotifyPeriod(eStates state) {
    // For a format other than 1 or 2, the upgrade and degrade states keep the period already in
    // force.
    if (state == kStateStart || state == kStateDrop)
        m_nNotifyPeriod = kSettlePeriod;
    else if (m_Config.videoinfo.format == 1 || m_Config.videoinfo.format == 2)
        m_nNotifyPeriod = kAdjustPeriod;
}

// Lengths between the two thresholds raise no event, which keeps the machine from flipping back
// and forth. With a maximum of 1 s, 0.5 s is left alone unless a probe is under way.
void CAutoAdjust::OnBufferLengthNotify(unsigned long stream, double length) {
    if (length >= double(m_nMaxBufferSize))
        OnBufferOverflow(stream);
    else if (length <= m_dUnderflowThreshold || (m_pState == m_pAllStates[kStateUpgrade] && m_bUpgrading))
        // A probe under way also hears of a buffer that begins to grow.
        OnBufferUnderflow(stream);
}

// ---- one look ----

void CAutoAdjust::OnTimer() {
    if (!m_pConnConfig) {
        WriteToLog(__FILE__, __LINE__, "m_pConnConfig");
        return;
    }
    std::map<std::string, ConnectionModule::tConnectionStatistics> statistics;
    m_pConnConfig->GetConnectionStatistics(statistics);
    // All servers are brought up to date before any stream is judged, because the handlers take
    // maxima and minima across the whole map.
    for (auto& [url, server] : m_mapConnections) {
        const auto found = statistics.find(url);
        // A server absent from the statistics counts as not connected. Its old numbers stay in the
        // map, but ForEachMeasured passes over them.
        server.bConnected = found != statistics.end() && found->second.state == kConnected;
        if (!server.bConnected) continue;
        for (tStreamInfo& info : server.streams) {
            const auto stream = found->second.streams.find(info.name);
            // A stream the statistics do not list yet counts as published with an empty buffer.
            const ConnectionModule::tStreamStatisticsInfo measured =
                stream == found->second.streams.end() ? ConnectionModule::tStreamStatisticsInfo{kStreamPublished} : stream->second;
            info.bValid = measured.status == kStreamPublished;
            info.bufferLength = info.bValid ? measured.bufferedSeconds : 0.0;
            info.bufferBytes = info.bValid ? int32_t(measured.bufferedBytes) : 0;
            info.bufferRateOfIncrease = info.bValid ? uint32_t(measured.bufferRateOfIncrease) : 0;
            info.upstreamBandwidth = info.bValid ? measured.upstreamBandwidth : 0;
        }
    }
    // A session without video still gets one pass, for stream 0.
    const size_t streams = m_Config.hasVideo ? m_Config.videoinfo.encVideoInfo.size() : 1;
    for (size_t stream = 0; stream < streams; ++stream) {
        int32_t queued = 0;
        OnBufferLengthNotify(stream, MaxRtmpBufferLength(stream, queued));
    }
}

template <class Map, class F>
void CAutoAdjust::ForEachMeasured(Map& connections, unsigned long stream, F&& f) {
    // The map type is a parameter so that const measurements and the drop commands, which change
    // the stream entry, share one filter.
    for (auto& [url, server] : connections) {
        // A server may list fewer stream names than the session encodes.
        if (!server.bConnected || stream >= server.streams.size()) continue;
        auto& info = server.streams[stream];
        if (info.bValid) f(url, info);
    }
}

double CAutoAdjust::MaxRtmpBufferLength(unsigned long stream, int32_t& queued) const {
    double length = 0.0;
    int32_t bytes = 0;
    ForEachMeasured(m_mapConnections, stream, [&](const std::string&, const tStreamInfo& info) {
        length = std::max(length, info.bufferLength);
        bytes = std::max(bytes, info.bufferBytes);
    });
    // Bytes to kilobits is times 8 over 1000, hence 125: 250000 bytes are 2000 kbit. The longest
    // buffer and the largest byte count may come from different servers.
    queued = bytes / 125;
    return length;
}

uint32_t CAutoAdjust::MaxBufferROI(unsigned long stream) const {
    uint32_t roi = 0;
    ForEachMeasured(m_mapConnections, stream, [&](const std::string&, const tStreamInfo& info) { roi = std::max(roi, info.bufferRateOfIncrease); });
    return roi;
}

uint32_t CAutoAdjust::MinUpstreamBandwidth(unsigned long stream) const {
    // The slowest server sets the limit, since the same encoded stream goes to all of them.
    // UINT_MAX marks that nothing was measured.
    uint32_t bandwidth = UINT_MAX;
    ForEachMeasured(m_mapConnections, stream, [&](const std::string&, const tStreamInfo& info) {
        bandwidth = std::min(bandwidth, info.upstreamBandwidth);
    });
    if (bandwidth == UINT_MAX) WriteToLog(__FILE__, __LINE__, "minBandwidth < UINT_MAX");
    // 125000 bytes per second become 1000 kbit/s. The unmeasured marker wraps in 32 bits to
    // 4294967288 and so yields 4294967, which callers see as ample bandwidth.
    return uint32_t(bandwidth * 8u) / 1000u;
}

int32_t CAutoAdjust::ConfiguredBitrate(unsigned long stream) const {
    const auto& streams = m_Config.videoinfo.encVideoInfo;
    return stream < streams.size() ? int32_t(streams[stream].bitrate) : 0;
}

int32_t CAutoAdjust::BitratePercentage(int32_t kbps, unsigned long stream) const {
    const int64_t configured = ConfiguredBitrate(stream);
    // An unlisted stream, or a rate above the configured one, counts as 100. The product below is
    // taken in 64 bits so that a large rate cannot overflow it; 1500 of 2000 gives 75.
    if (configured <= 0 || configured < kbps) return 100;
    return int32_t(int64_t(kbps) * 100 / configured);
}

// ---- quality ----

int32_t CAutoAdjust::CurrentBitrate(unsigned long stream) {
    // Stays 0 when there is no encoder face.
    int current = 0;
    if (m_pAAdjustConfig && FAILED(m_pAAdjustConfig->GetCurrentVideoBitrate(stream, &current)))
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    return current;
}

void CAutoAdjust::SetBitrate(unsigned long stream, int32_t kbps) {
    if (!m_pAAdjustConfig) return;
    if (FAILED(m_pAAdjustConfig->SetVideoBitrateDynamic(stream, kbps))) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    // The frame rate shrinks in the same proportion as the bit rate, so the bits spent per frame
    // stay about the same.
    if (m_bPreservePFQ && FAILED(m_pAAdjustConfig->SetVideoOutputFPSDynamic(stream, BitratePercentage(kbps, stream))))
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
}

bool CAutoAdjust::DegradeQuality(unsigned long stream) {
    if (!m_pAAdjustConfig) WriteToLog(__FILE__, __LINE__, "m_pAAdjustConfig");
    // Any probe ends here, so the next upgrade takes the lowered rate as its new base and starts
    // again from step 0.
    m_bUpgrading = m_bHolding = false;
    m_nHoldTime = 0;
    m_nStep = 0;

    int32_t queued = 0;
    const double length = MaxRtmpBufferLength(stream, queued);
    const uint32_t bandwidth = MinUpstreamBandwidth(stream);
    const int32_t current = CurrentBitrate(stream);
    // The rate that drains the queued data within four buffer lengths.
    const int64_t drain = length > 0 ? int64_t(queued / (length * 4.0)) : 0;
    // With 2 s and 2000 kbit queued, the drain is 2000 / 8 = 250. From a bandwidth of 1000 and
    // audio of 96, the video is left 654 kbit/s.
    int64_t target = int64_t(bandwidth) - drain;
    if (m_Config.hasAudio) target -= m_Config.audioinfo.bitrate;

    if (target < m_nMinVideoBitrate) {
        // If the bandwidth itself is under the minimum, the rate goes to the minimum and frame
        // drop takes over at once. If just the target is under it, the minimum gets one try, and
        // frame drop follows when a later overflow finds the rate already there.
        bool cannotLower = true;
        if (bandwidth < uint32_t(m_nMinVideoBitrate)) {
            if (current > m_nMinVideoBitrate) SetBitrate(stream, m_nMinVideoBitrate);
        } else if (current != m_nMinVideoBitrate) {
            if (current > m_nMinVideoBitrate) SetBitrate(stream, m_nMinVideoBitrate);
            cannotLower = false;
        }
        if (cannotLower) {
            Log(L"AutoAdjust: Video Bitrate required for current available upstream bandwidth is less than Minimum "
                L"Video Bitrate value.");
            Log(L"AutoAdjust: Switching to frame drop.");
            return false;
        }
    } else if (target <= current) {
        // A target above the current rate changes nothing; raising is left to UpgradeQuality.
        SetBitrate(stream, int32_t(target));
    }
    // Look again after the queued data had time to drain, at most 30 s.
    const double period = std::clamp(4.0 * length * 1000.0, 0.0, double(kMaxDegradePeriod));
    // A buffer of 2 s gives 8000 ms; from 7.5 s upward the cap of 30000 applies.
    m_nNotifyPeriod = unsigned(period);
    return true;
}

bool CAutoAdjust::UpgradeQuality(unsigned long stream) {
    if (!m_pAAdjustConfig) WriteToLog(__FILE__, __LINE__, "m_pAAdjustConfig");
    const int32_t configured = ConfiguredBitrate(stream);
    const int32_t current = CurrentBitrate(stream);
    int32_t queued = 0;
    const double length = MaxRtmpBufferLength(stream, queued);
    // At the configured rate there is nothing to raise, and false tells the state so.
    if (current >= configured) return false;

    const auto stepRate = [&] {
        // Adds a share of the gap between base and configured rate. From 500 towards 2000, step 5
        // gives 500 + 750 = 1250 and step 10 gives 2000.
        return m_nBaseBitrate + int32_t(double(configured - m_nBaseBitrate) * m_dStepFactor[size_t(m_nStep)]);
    };
    // Once the hold has lasted long enough with an empty buffer, clearing the flags lets the last
    // branch below open a new probe within this same call.
    if (m_nHoldTime >= m_nUpgradeHoldTime && length == 0.0) {
        m_bUpgrading = m_bHolding = false;
        m_nHoldTime = 0;
    }
    if (m_bHolding && length == 0.0) {
        // Adds the period that has just passed. At 10000 ms a look, six looks with an empty buffer
        // fill the 60000 ms hold.
        m_nHoldTime += m_nNotifyPeriod;
    } else if (m_bUpgrading && length >= m_dUnderflowThreshold) {
        // The buffer grew during the probe: one step back, and hold there.
        if (m_nStep > 0) {
            // Returns to the last step that the bandwidth carried, for example from 6 to 5.
            m_nStep = std::max(m_nStep - m_nStepDown, 0);
            SetBitrate(stream, stepRate());
            m_bHolding = true;
            m_nHoldTime = 0;
        }
    } else if (m_nStep <= 9) {
        if (!m_bUpgrading) {
            m_bUpgrading = true;
            m_bHolding = false;
            m_nHoldTime = 0;
            m_nStep = 0;
            // The base stays fixed for the whole probe, so the steps are equal tenths of one gap.
            // Reading the current rate anew at each step would shrink them.
            m_nBaseBitrate = current;
        }
        // A new probe goes straight to step 1, as step 0 would set the rate it already has.
        m_nStep = std::min(m_nStep + m_nStepUp, 10);
        SetBitrate(stream, stepRate());
    }
    m_nNotifyPeriod = kProbePeriod;
    return true;
}

// ---- frame drop ----

bool CAutoAdjust::SendDropCommand(unsigned command, const std::string& url, tStreamInfo& info) {
    // A reconnection may free the stream at any moment outside this call.
    const auto send = [command](INetStream& ns) { ns.sendAutoAdjustCtrlMsg(command, 0); };
    // The stream is used solely inside the callback. False means there is no connection face or
    // the stream could not be used, and no command went out.
    const bool sent = m_pConnConfig && m_pConnConfig->UseNetStream(url.c_str(), info.name.c_str(), send);
    if (!sent) {
        WriteToLog(__FILE__, __LINE__, "ns");
        return false;
    }
    // Command 0 starts dropping and 1 ends it. The flag changes after a successful send, so a
    // failed command is tried again at the next update.
    info.bDropping = command == 0;
    LogDropFramesCmd(command, url, info.name);
    return true;
}

void CAutoAdjust::UpdateDropCommands(unsigned long stream) {
    ForEachMeasured(m_mapConnections, stream, [&](const std::string& url, tStreamInfo& info) {
        // Each server by its own buffer, in whole seconds.
        const bool full = int64_t(info.bufferLength) >= m_nMaxBufferSize;
        // A command goes out just when the condition changes, not at every look. With a maximum of
        // 2, a length of 1.9 s truncates to 1 and is not full.
        if (full != info.bDropping) SendDropCommand(full ? 0 : 1, url, info);
    });
}

void CAutoAdjust::LiftDropCommands(unsigned long stream) {
    ForEachMeasured(m_mapConnections, stream, [&](const std::string& url, tStreamInfo& info) {
        // Servers that were not told to drop get no command; the flag is cleared by the send
        // itself.
        if (info.bDropping) SendDropCommand(1, url, info);
    });
}

// ---- log ----

void CAutoAdjust::Log(const std::wstring& text) {
    // The sink is optional; without one the message is discarded.
    if (m_pAdjustSink) m_pAdjustSink->LogAutoAdjustMsg(text);
}

void CAutoAdjust::LogToFile(const std::wstring& text) {
    if (m_pAdjustSink) m_pAdjustSink->LogAutoAdjustMsgToFile(text);
}

void CAutoAdjust::LogDropFramesCmd(unsigned command, const std::string& url, const std::string& stream) {
    const wchar_t* const what = command == 0 ? L"Auto Adjust: Drop Frame Command sent for stream "
                                             : L"Auto Adjust: Stop Drop Frame Command sent for stream ";
    Log(what + PrintableStream(stream) + L" being published to server " + PrintableUrl(url));
}

void CAutoAdjust::PrintStatistics(const std::wstring& url) {
    // The map is keyed by the UTF-8 form, so the wide URL is converted before the search.
    const std::string key = Narrow(url);
    const auto found = m_mapConnections.find(key);
    if (found == m_mapConnections.end() || !found->second.bConnected || !m_pConnConfig) return;
    for (const tStreamInfo& info : found->second.streams) {
        if (!info.bValid) continue;
        int dropped = 0;
        const auto read = [&dropped](INetStream& ns) { dropped = ns.getFrameDropped(); };
        // The callback fills the count before the call returns. A stream that cannot be used gets
        // no line, rather than a misleading count of 0.
        if (!m_pConnConfig->UseNetStream(key.c_str(), info.name.c_str(), read)) continue;
        Log(L"Auto Adjust: " + std::to_wstring(dropped) + L" video frames were dropped from stream " +
            PrintableStream(info.name) + L" published to server " + PrintableUrl(key));
    }
}

}  // namespace TWCore
