// TWCore::CAutoAdjust: keeps a live stream watchable when the upstream bandwidth to the servers falls
// below the encoded data rate. A thread of its own looks at the send buffers of the published
// streams every notify period and, by the session's mode, has the streams drop video frames
// (frame-drop mode) or lowers the video bit rate (and optionally the output frame rate) to what the
// measured bandwidth carries, then probes it back up step by step while the buffers stay empty
// (quality mode). Its decisions are a machine of four states (engine/control/auto_adjust_states.h).
//
// Contract
// - Made, configured (SetInfo and the setters), started and, after StopMonitoring, deleted by the
//   engine. The three faces are not owned and must outlive the controller. The states belong to
//   their controller, so any number of controllers may exist at once.
// - Threads: SetInfo, the setters, SetPause, StartMonitoring, StopMonitoring and the destructor on
//   the owner's thread. While the thread runs, it alone runs OnTimer and the state handlers and
//   changes the state, the period, the connection map and the probe members; StopMonitoring touches
//   them only after the thread has ended. A controller whose thread does not run may be driven
//   directly (OnTimer, OnBufferLengthNotify, ...) by its owner.
// - From its thread it calls IConnectionConfig::GetConnectionStatistics and UseNetStream (the net
//   stream's sendAutoAdjustCtrlMsg and getFrameDropped run only inside it: a reconnection on the
//   connection manager's thread may free a stream at any other moment), IAutoAdjustConfig and
//   IAutoAdjustSink, and holds no lock while it does (the controller has no lock of its own).
// - Blocking: StopMonitoring wakes the sleeping thread and waits until it has ended, so it waits
//   at most for one look in progress, never for a notify period.
// - The controller's copy of the configuration has no authentication strings; its log lines show
//   server URLs without user information (credential values masked) and stream names without
//   their query.
// - Transitions (event in state -> state): overflow in start -> degrade in quality mode, else drop,
//   and the new state handles the same overflow; overflow in upgrade -> degrade, or drop (which
//   handles it) when the rate cannot be lowered; overflow in degrade -> stays, or drop as before;
//   overflow in drop -> stays. Underflow in start -> stays; in upgrade -> start once nothing is left
//   to raise; in degrade -> upgrade, or start when nothing is left to raise; in drop -> every drop
//   lifted, then upgrade in quality mode, else start.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/threads/thread.h"
#include "engine/control/auto_adjust_interfaces.h"
#include "engine/control/auto_adjust_states.h"
#include "engine/outputs/connection_config.h"
#include "engine/config/core_config.h"

namespace TWCore {

class CAutoAdjust : public kaze::OS::Thread {
public:
    enum eStates : unsigned { kStateStart = 0, kStateUpgrade = 1, kStateDegrade = 2, kStateDrop = 3 };

    struct tStreamInfo {
        std::string name;
        bool bValid = false;     // published at the last look: the numbers below are current
        bool bDropping = false;  // a drop-frames command is in force
        double bufferLength = 0;  // seconds of video queued
        int32_t bufferBytes = 0;
        uint32_t bufferRateOfIncrease = 0;
        uint32_t upstreamBandwidth = 0;  // bytes per second
    };
    struct tConnectionInfo {
        bool bConnected = false;
        std::vector<tStreamInfo> streams;  // in the configuration's order
    };

    // The pause between two looks. `waitForRequest(ms)` is the thread's own wait: it returns early,
    // true, when a request arrives. The hook answers whether a request is pending.
    using tPause = std::function<bool(unsigned ms, const std::function<bool(unsigned)>& waitForRequest)>;

    CAutoAdjust(IConnectionConfig* connections, IAutoAdjustConfig* encoder, IAutoAdjustSink* sink);
    ~CAutoAdjust() override;
    CAutoAdjust(const CAutoAdjust&) = delete;
    CAutoAdjust& operator=(const CAutoAdjust&) = delete;

    // Before StartMonitoring. The copy kept has no authentication strings.
    void SetInfo(tTidewellCoreConfig config);
    const tTidewellCoreConfig& GetInfo() const { return m_Config; }
    // Before StartMonitoring; an empty hook restores the thread's own wait.
    void SetPause(tPause pause) { m_pause = std::move(pause); }
    void StartMonitoring();
    void StopMonitoring();
    bool IsMonitoring() const { return Running(); }

    void SetMaxBufferSize(int32_t seconds);
    int32_t GetMaxBufferSize() const { return m_nMaxBufferSize; }
    void SetFrameDrop(bool on) { m_bQualityControl = !on; }
    void SetQualityControl(bool on) { m_bQualityControl = on; }
    bool IsFrameDrop() const { return !m_bQualityControl; }
    bool IsQualityControl() const { return m_bQualityControl; }
    void SetPreservePFQ(bool on) { m_bPreservePFQ = on; }
    bool IsPreservePFQ() const { return m_bPreservePFQ; }
    void SetMinVideoBitrate(int32_t kbps) {
        if (kbps > 0) m_nMinVideoBitrate = kbps;
    }
    int32_t GetMinVideoBitrate() const { return m_nMinVideoBitrate; }

    CAutoAdjustState* GetStateInstance(eStates state) const { return m_pAllStates[state]; }
    unsigned CurrentState() const;
    void ChangeState(unsigned state);
    void ChangeNotifyPeriod(eStates state);
    unsigned NotifyPeriod() const { return m_nNotifyPeriod; }

    void OnBufferOverflow(unsigned long stream) { m_pState->ProcessBufferOverflow(this, stream); }
    void OnBufferUnderflow(unsigned long stream) { m_pState->ProcessBufferUnderflow(this, stream); }
    void OnBufferLengthNotify(unsigned long stream, double length);
    // One look: the servers' statistics into the connection map, then every stream's buffer.
    void OnTimer();

    // Over the connected servers with a current measurement of that stream: the longest buffer in
    // seconds (0.0 without any) and, in `queued`, the most queued data in kilobits.
    double MaxRtmpBufferLength(unsigned long stream, int32_t& queued) const;
    uint32_t MaxBufferROI(unsigned long stream) const;
    // The smallest measured upstream bandwidth in kbit/s; 4294967 when nothing was measured.
    uint32_t MinUpstreamBandwidth(unsigned long stream) const;
    // `kbps` in percent of the stream's configured bit rate, at most 100.
    int32_t BitratePercentage(int32_t kbps, unsigned long stream) const;

    // Quality mode: false when the rate cannot be lowered below the minimum (switch to frame drop),
    // or when there is nothing left to raise.
    bool DegradeQuality(unsigned long stream);
    bool UpgradeQuality(unsigned long stream);

    void LogDropFramesCmd(unsigned command, const std::string& url, const std::string& stream);
    void PrintStatistics(const std::wstring& url);

    const std::map<std::string, tConnectionInfo>& Connections() const { return m_mapConnections; }

private:
    friend class CStateFrameDrop;

    static constexpr unsigned kRequestStop = 1;

    unsigned int ThreadProc() override;
    bool Pause(unsigned ms);
    // Frame-drop state: drop commands given or lifted by each server's own buffer of `stream`;
    // every command of that stream lifted.
    void UpdateDropCommands(unsigned long stream);
    void LiftDropCommands(unsigned long stream);
    bool SendDropCommand(unsigned command, const std::string& url, tStreamInfo& info);
    // The encoder's bit rate (and with PFQ its output frame rate) set to `kbps`.
    void SetBitrate(unsigned long stream, int32_t kbps);
    int32_t CurrentBitrate(unsigned long stream);
    // The configured bit rate of a stream; 0 for a stream the configuration does not list.
    int32_t ConfiguredBitrate(unsigned long stream) const;
    void Log(const std::wstring& text);
    void LogToFile(const std::wstring& text);
    // The streams of a connected server that hold a current measurement of `stream`.
    template <class Map, class F>
    static void ForEachMeasured(Map& connections, unsigned long stream, F&& f);

    CStateStart m_stateStart;
    CStateUpgradeQuailty m_stateUpgrade;
    CStateDegradeQuality m_stateDegrade;
    CStateFrameDrop m_stateDrop;

    // Owned by the monitoring thread while it runs (see Contract).
    CAutoAdjustState* m_pState = nullptr;
    std::array<CAutoAdjustState*, 4> m_pAllStates{};
    unsigned m_nNotifyPeriod = 1000;  // ms
    IConnectionConfig* const m_pConnConfig;
    IAutoAdjustConfig* const m_pAAdjustConfig;
    IAutoAdjustSink* const m_pAdjustSink;
    tTidewellCoreConfig m_Config;
    std::map<std::string, tConnectionInfo> m_mapConnections;
    int32_t m_nMaxBufferSize = 1;     // s, 1..5
    int32_t m_nMinVideoBitrate = 50;  // kbit/s
    // The single-precision 0.02 widened: a buffer of exactly 0.02 s is not empty.
    double m_dUnderflowThreshold = double(0.02f);
    unsigned m_nUpgradeHoldTime = 60000;  // ms
    bool m_bQualityControl = false;
    bool m_bPreservePFQ = false;
    bool m_bUpgrading = false;
    bool m_bHolding = false;
    int32_t m_nBaseBitrate = 0;  // kbit/s when the probe began
    unsigned m_nHoldTime = 0;    // ms of empty buffer counted while holding
    int32_t m_nStep = 0;         // 0..10
    static constexpr std::array<double, 11> m_dStepFactor{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    int32_t m_nStepUp = 1;
    int32_t m_nStepDown = 1;
    tPause m_pause;  // owner's thread before the start; read by the monitoring thread
};

}  // namespace TWCore
