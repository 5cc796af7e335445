// The auto-adjust controller against a fake output manager and a fake encoder: the settings it
// takes, the overflow and underflow limits, the frame-drop commands per server, the lowering below
// the minimum bit rate, the look periods, the upgrade probe with its step back and hold, and its
// thread: woken at once by the stop, and two controllers side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/control/auto_adjust.h"
#include "rtmp/net/net_stream.h"

namespace {

using TWCore::CAutoAdjust;
using TWCore::tTidewellCoreConfig;
using Commands = std::vector<std::pair<unsigned, unsigned>>;

const std::string kPrimary = "rtmp://user:pw@primary.test/live";
const std::string kBackup = "rtmp://backup.test/live";

// Set on the thread inside FakeConnections::UseNetStream: a stream call made anywhere else could
// land on a stream a reconnection has just freed.
thread_local bool t_streamHeld = false;

class FakeStream final : public INetStream {
public:
    double getBufferLength(long*) override { return 0; }
    int getFrameDropped() override {
        CountUnheld();
        return 17;
    }
    int getBufferRateOfIncrease() override { return 0; }
    bool sendAutoAdjustCtrlMsg(unsigned mode, unsigned value) override {
        CountUnheld();
        commands.push_back({mode, value});
        return true;
    }
    void getUpstreamBandwidth(unsigned* out) override { *out = 0; }
    bool close() override { return true; }
    bool publish(const char*, const char*) override { return true; }
    bool unpublish() override { return true; }
    bool play(const char*, double, double, bool, bool) override { return true; }
    bool seek(double) override { return true; }
    bool pause(bool) override { return true; }
    bool receive(int, bool) override { return true; }
    bool send(const char*, const unsigned char*, unsigned, double) override { return true; }
    bool sendMessage(double, int, const unsigned char*, unsigned) override { return true; }
    int getQueueLength() override { return 0; }

    Commands commands;
    static inline std::atomic<int> unheldCalls{0};

private:
    static void CountUnheld() {
        if (!t_streamHeld) ++unheldCalls;
    }
};

// The output manager as the controller sees it: scripted statistics and one net stream per
// (server, stream name). Counts the looks so a test can wait for the thread.
class FakeConnections final : public TWCore::IConnectionConfig {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void SetConfig(const ConnectionModule::tConnectionConfig&) override {}
    void SetConnections(const std::list<ConnectionModule::tConnectionDetails>&) override {}
    void ResetConnections() override {}
    bool Connect(const std::string&) override { return true; }
    bool Disconnect(const std::string&) override { return true; }
    bool ConnectAll() override { return true; }
    bool DisconnectAll() override { return true; }
    void SetDVRInfo(const ConnectionModule::tDVRInfo&) override {}
    void SetAutoAdjustInfo(bool) override {}
    int GetConnectionStatus(const std::string&) override { return 0; }
    int GetStreamStatus(const std::string&, const std::string&) override { return 1; }
    INetConnection* GetNetConnection(const char*) override { return nullptr; }
    INetStream* GetNetStream(const char* url, const char* stream) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = streams.find({url, stream});
        return found == streams.end() ? nullptr : &found->second;
    }
    bool UseNetStream(const char* url, const char* stream, const std::function<void(INetStream&)>& use) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = streams.find({url, stream});
        if (found == streams.end()) return false;
        t_streamHeld = true;
        use(found->second);
        t_streamHeld = false;
        return true;
    }
    void GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (flipBuffers)
                for (auto& [url, server] : statistics)
                    for (auto& [name, figures] : server.streams) figures.bufferedSeconds = figures.bufferedSeconds > 0 ? 0.0 : 9.0;
            out = statistics;
            ++m_looks;
        }
        m_changed.notify_all();
    }
    void CancelWaits() override {}
    void ResumeWaits() override {}

    // A connected server's stream with this buffer (seconds), queued bytes and bandwidth (bytes/s).
    void Measure(const std::string& url, const std::string& stream, double seconds, long bytes = 0,
                 unsigned bandwidth = 1000000, int status = 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        statistics[url].state = 1;
        statistics[url].streams[stream] = {status, seconds, bytes, 0, bandwidth, 0};
        streams[{url, stream}];
    }
    // A reconnection of `url`, as the connection manager makes it under its lock: the server's
    // streams are freed and made anew.
    void Reconnect(const std::string& url) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::pair<std::string, std::string>> keys;
        for (auto it = streams.begin(); it != streams.end();) {
            if (it->first.first != url) {
                ++it;
                continue;
            }
            keys.push_back(it->first);
            it = streams.erase(it);
        }
        for (const auto& key : keys) streams[key];
    }
    bool WaitForLooks(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_looks >= count; });
    }
    int Looks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_looks;
    }

    std::map<std::string, ConnectionModule::tConnectionStatistics> statistics;
    std::map<std::pair<std::string, std::string>, FakeStream> streams;
    bool flipBuffers = false;  // each look finds every buffer full (9 s) if it was empty, else empty

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_looks = 0;
};

// The engine's two faces: an encoder whose bit rate follows what the controller sets, and the log.
class FakeEngine final : public IAutoAdjustConfig, public IAutoAdjustSink {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT SetVideoBitrateDynamic(unsigned long, int kbps) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        rates.push_back(kbps);
        current = kbps;
        return S_OK;
    }
    HRESULT SetVideoOutputFPSDynamic(unsigned long, int percent) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        frameRates.push_back(percent);
        return S_OK;
    }
    HRESULT GetCurrentVideoBitrate(unsigned long, int* kbps) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        *kbps = current;
        return S_OK;
    }
    HRESULT LogAutoAdjustMsg(velkor::common::TWString<wchar_t> text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        log.push_back(text);
        return S_OK;
    }
    HRESULT LogAutoAdjustMsgToFile(velkor::common::TWString<wchar_t> text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        fileLog.push_back(text);
        return S_OK;
    }
    std::vector<std::wstring> FileLog() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return fileLog;
    }

    int current = 1000;
    std::vector<int> rates;
    std::vector<int> frameRates;
    std::vector<std::wstring> log;
    std::vector<std::wstring> fileLog;

private:
    std::mutex m_mutex;
};

// One VP6 stream of 1000 kbit/s published as "cam" to a primary (whose name carries a query) and a
// backup server.
tTidewellCoreConfig Session(bool quality, uint8_t maxBufferSize) {
    tTidewellCoreConfig config;
    config.hasVideo = true;
    config.videoinfo.format = 1;
    config.videoinfo.encVideoInfo = {{1000, 320, 240}};
    config.videoinfo.autoAdjust = true;
    config.videoinfo.autoAdjustInfo.maxBufferSize = maxBufferSize;
    config.videoinfo.autoAdjustInfo.dropFrames = !quality;
    config.videoinfo.autoAdjustInfo.degradeQuality = quality;
    config.rtmpinfo.connections = {
        {L"rtmp://user:pw@primary.test/live", L"Primary", L"user:secret", {L"cam?token=abc"}},
        {L"rtmp://backup.test/live", L"Backup", L"", {L"cam"}},
    };
    return config;
}

class AutoAdjustTest : public ::testing::Test {
protected:
    void SetUp() override { m_unheld = FakeStream::unheldCalls; }
    void TearDown() override { EXPECT_EQ(FakeStream::unheldCalls, m_unheld) << "a stream used outside UseNetStream"; }

    FakeConnections servers;
    FakeEngine engine;
    CAutoAdjust controller{&servers, &engine, &engine};

    void Look(double primary, double backup) {
        servers.Measure(kPrimary, "cam?token=abc", primary);
        servers.Measure(kBackup, "cam", backup);
        controller.OnTimer();
    }
    Commands& PrimaryCommands() { return servers.streams[{kPrimary, "cam?token=abc"}].commands; }
    Commands& BackupCommands() { return servers.streams[{kBackup, "cam"}].commands; }

private:
    int m_unheld = 0;
};

// The settings the controller takes from the session: the overflow limit kept to 1..5 s, quality
// mode winning over frame drop, a minimum of 0 keeping 50 kbit/s; the servers' map and no secret.
TEST_F(AutoAdjustTest, SetInfoTakesTheSessionSettings) {
    struct Row {
        uint8_t maxBufferSize;
        bool dropFrames, degradeQuality;
        uint16_t minVideoBitrate;
        int32_t limit;
        bool quality;
        int32_t minimum;
    };
    for (const Row& row : {Row{0, true, false, 0, 1, false, 50}, Row{6, false, true, 200, 1, true, 200},
                           Row{3, true, true, 0, 3, true, 50}, Row{5, false, false, 80, 5, false, 80}}) {
        CAutoAdjust fresh(&servers, &engine, &engine);
        tTidewellCoreConfig config = Session(false, row.maxBufferSize);
        config.videoinfo.autoAdjustInfo.dropFrames = row.dropFrames;
        config.videoinfo.autoAdjustInfo.degradeQuality = row.degradeQuality;
        config.videoinfo.autoAdjustInfo.minVideoBitrate = row.minVideoBitrate;
        fresh.SetInfo(config);
        EXPECT_EQ(fresh.GetMaxBufferSize(), row.limit) << int(row.maxBufferSize);
        EXPECT_EQ(fresh.IsQualityControl(), row.quality) << int(row.maxBufferSize);
        EXPECT_EQ(fresh.GetMinVideoBitrate(), row.minimum) << int(row.maxBufferSize);
        EXPECT_EQ(fresh.CurrentState(), CAutoAdjust::kStateStart);
        EXPECT_EQ(fresh.NotifyPeriod(), 1000u);
    }

    controller.SetInfo(Session(false, 3));
    ASSERT_EQ(controller.Connections().size(), 2u);
    const auto& primary = controller.Connections().at(kPrimary);
    EXPECT_FALSE(primary.bConnected);
    ASSERT_EQ(primary.streams.size(), 1u);
    EXPECT_EQ(primary.streams[0].name, "cam?token=abc");
    for (const auto& connection : controller.GetInfo().rtmpinfo.connections)
        EXPECT_TRUE(std::wstring(connection.authentication).empty());
}

// An overflow is a buffer of exactly the limit; an underflow only an empty buffer (0.02 s is not).
TEST_F(AutoAdjustTest, OverflowAndUnderflowLimits) {
    struct Row {
        CAutoAdjust::eStates before;
        double length;
        CAutoAdjust::eStates after;
    };
    for (const Row& row : {Row{CAutoAdjust::kStateStart, 1.0, CAutoAdjust::kStateDrop},
                           Row{CAutoAdjust::kStateStart, 0.999, CAutoAdjust::kStateStart},
                           Row{CAutoAdjust::kStateStart, 0.0, CAutoAdjust::kStateStart},
                           Row{CAutoAdjust::kStateDrop, 0.02, CAutoAdjust::kStateDrop},
                           Row{CAutoAdjust::kStateDrop, 0.0199, CAutoAdjust::kStateStart},
                           Row{CAutoAdjust::kStateDrop, 0.0, CAutoAdjust::kStateStart}}) {
        CAutoAdjust fresh(&servers, &engine, &engine);
        fresh.SetInfo(Session(false, 1));
        fresh.ChangeState(row.before);
        fresh.OnBufferLengthNotify(0, row.length);
        EXPECT_EQ(fresh.CurrentState(), unsigned(row.after)) << row.before << " " << row.length;
    }
}

// Frame-drop mode: each server is told by its own buffer; the drop is lifted when the buffers
// empty, and the log shows neither the user information nor the stream's query.
TEST_F(AutoAdjustTest, FrameDropCommandsPerServer) {
    controller.SetInfo(Session(false, 3));
    Look(3.4, 0.5);
    EXPECT_EQ(controller.CurrentState(), CAutoAdjust::kStateDrop);
    EXPECT_EQ(PrimaryCommands(), (Commands{{0, 0}}));
    EXPECT_TRUE(BackupCommands().empty());
    ASSERT_EQ(engine.log.size(), 1u);
    EXPECT_EQ(engine.log[0], L"Auto Adjust: Drop Frame Command sent for stream cam being published to server "
                             L"rtmp://primary.test/live");

    Look(2.5, 0.5);  // neither limit: nothing changes
    EXPECT_EQ(PrimaryCommands().size(), 1u);
    Look(1.0, 3.9);  // the backup fills, the primary drains
    EXPECT_EQ(PrimaryCommands(), (Commands{{0, 0}, {1, 0}}));
    EXPECT_EQ(BackupCommands(), (Commands{{0, 0}}));

    Look(0.0, 0.0);
    EXPECT_EQ(BackupCommands(), (Commands{{0, 0}, {1, 0}}));
    EXPECT_EQ(PrimaryCommands().size(), 2u);
    EXPECT_EQ(controller.CurrentState(), CAutoAdjust::kStateStart);
    EXPECT_EQ(engine.log.back(), L"Auto Adjust: Stop Drop Frame Command sent for stream cam being published to "
                                 L"server rtmp://backup.test/live");
    controller.PrintStatistics(L"rtmp://backup.test/live");
    EXPECT_EQ(engine.log.back(),
              L"Auto Adjust: 17 video frames were dropped from stream cam published to server rtmp://backup.test/live");
    EXPECT_TRUE(engine.rates.empty());
}

// What a look counts: a server absent from the statistics is not connected, a stream absent from
// its server's list is published and empty, a stream not published is not measured, and a server
// listing fewer names than the session's streams is never read past its list.
TEST_F(AutoAdjustTest, LookMeasuresOnlyPublishedStreams) {
    tTidewellCoreConfig config = Session(false, 2);
    config.videoinfo.encVideoInfo = {{1000, 320, 240}, {500, 160, 120}};
    config.rtmpinfo.connections.front().streams = {L"cam?token=abc", L"small"};
    controller.SetInfo(config);
    servers.Measure(kPrimary, "cam?token=abc", 0.5, 5000, 20000);
    servers.Measure(kBackup, "cam", 9.0, 9000, 10000, 1);  // not published
    controller.OnTimer();
    int32_t queued = 0;
    EXPECT_EQ(controller.MaxRtmpBufferLength(0, queued), 0.5);
    EXPECT_EQ(queued, 40);
    EXPECT_EQ(controller.MinUpstreamBandwidth(0), 160u);
    EXPECT_EQ(controller.MaxRtmpBufferLength(1, queued), 0.0);  // "small" is not in the statistics
    EXPECT_EQ(queued, 0);
    EXPECT_TRUE(controller.Connections().at(kPrimary).streams[1].bValid);
    EXPECT_EQ(controller.MinUpstreamBandwidth(1), 0u);
    EXPECT_FALSE(controller.Connections().at(kBackup).streams[0].bValid);

    servers.statistics.erase(kPrimary);
    controller.OnTimer();
    EXPECT_FALSE(controller.Connections().at(kPrimary).bConnected);
    EXPECT_EQ(controller.MinUpstreamBandwidth(0), 4294967u);  // nothing measured
    EXPECT_EQ(controller.CurrentState(), CAutoAdjust::kStateStart);
}

// Quality mode with less bandwidth than the minimum bit rate: the rate goes down to the minimum,
// the two messages are logged and frame drop takes over.
TEST_F(AutoAdjustTest, BandwidthBelowTheMinimumSwitchesToFrameDrop) {
    tTidewellCoreConfig config = Session(true, 1);
    config.videoinfo.autoAdjustInfo.minVideoBitrate = 300;
    controller.SetInfo(config);
    engine.current = 800;
    servers.Measure(kPrimary, "cam?token=abc", 2.0, 0, 25000);  // 200 kbit/s
    servers.Measure(kBackup, "cam", 0.1);
    controller.OnTimer();
    EXPECT_EQ(engine.rates, (std::vector<int>{300}));
    ASSERT_GE(engine.log.size(), 2u);
    EXPECT_EQ(engine.log[0],
              L"AutoAdjust: Video Bitrate required for current available upstream bandwidth is less than Minimum "
              L"Video Bitrate value.");
    EXPECT_EQ(engine.log[1], L"AutoAdjust: Switching to frame drop.");
    EXPECT_EQ(controller.CurrentState(), CAutoAdjust::kStateDrop);
    EXPECT_EQ(PrimaryCommands(), (Commands{{0, 0}}));
    EXPECT_EQ(controller.NotifyPeriod(), 1000u);
}

// The period after a lowering: four buffer lengths, at most 30 s; in the upgrade state the change
// to the degrade state that follows sets 5 s. The target drains the queue within four lengths.
TEST_F(AutoAdjustTest, PeriodAfterALowering) {
    struct Row {
        CAutoAdjust::eStates state;
        double length;
        unsigned period;
    };
    for (const Row& row : {Row{CAutoAdjust::kStateDegrade, 10.0, 30000}, Row{CAutoAdjust::kStateDegrade, 2.0, 8000},
                           Row{CAutoAdjust::kStateUpgrade, 10.0, 5000}}) {
        FakeConnections local;
        FakeEngine encoder;
        CAutoAdjust fresh(&local, &encoder, &encoder);
        fresh.SetInfo(Session(true, 1));
        fresh.ChangeState(row.state);
        // 640 kbit/s less the queued kilobits over four lengths: 200 / 40 or 40 / 8.
        const long bytes = row.length == 2.0 ? 40 * 125 : 200 * 125;
        local.Measure(kPrimary, "cam?token=abc", row.length, bytes, 80000);
        fresh.OnTimer();
        EXPECT_EQ(fresh.NotifyPeriod(), row.period) << row.state << " " << row.length;
        EXPECT_EQ(fresh.CurrentState(), CAutoAdjust::kStateDegrade);
        EXPECT_EQ(encoder.rates, (std::vector<int>{635})) << row.state << " " << row.length;
    }
}

// The probe back up from 400 to the configured 1000 kbit/s in ten steps, then back to the start
// state; a probe whose buffer begins to grow steps back one step and holds until 60 s of empty
// buffer were counted, and the next probe starts from the rate held.
TEST_F(AutoAdjustTest, UpgradeProbeStepsBackAndHolds) {
    controller.SetInfo(Session(true, 1));
    engine.current = 400;
    Look(1.0, 0.0);  // lowered to the degrade state; the bandwidth would carry more than 400
    ASSERT_EQ(controller.CurrentState(), CAutoAdjust::kStateDegrade);
    ASSERT_TRUE(engine.rates.empty());
    Look(0.0, 0.0);
    EXPECT_EQ(controller.CurrentState(), CAutoAdjust::kStateUpgrade);
    EXPECT_EQ(controller.NotifyPeriod(), 5000u);
    for (int step = 2; step <= 10; ++step) {
        Look(0.0, 0.0);
        EXPECT_EQ(controller.NotifyPeriod(), 10000u);
    }
    EXPECT_EQ(engine.rates, (std::vector<int>{460, 520, 580, 640, 700, 760, 820, 880, 940, 1000}));
    Look(0.0, 0.0);
    EXPECT_EQ(controller.CurrentState(), CAutoAdjust::kStateStart);
    EXPECT_EQ(engine.rates.size(), 10u);

    // Again from 400, until the buffer reaches 0.02 s after 700 was set.
    engine.rates.clear();
    engine.current = 400;
    Look(1.0, 0.0);
    ASSERT_EQ(controller.CurrentState(), CAutoAdjust::kStateDegrade);
    for (int step = 1; step <= 5; ++step) Look(0.0, 0.0);
    Look(0.02, 0.0);
    EXPECT_EQ(engine.rates, (std::vector<int>{460, 520, 580, 640, 700, 640}));
    for (int look = 0; look < 6; ++look) Look(0.0, 0.0);  // 60 s held
    EXPECT_EQ(engine.rates.size(), 6u);
    Look(0.0, 0.0);
    EXPECT_EQ(engine.rates.back(), 676);  // 640 + (1000 - 640) / 10
    EXPECT_EQ(controller.CurrentState(), CAutoAdjust::kStateUpgrade);
}

// The frame rate follows the bit rate in percent of the configured rate, never above 100.
TEST_F(AutoAdjustTest, BitratePercentage) {
    struct Row {
        uint32_t configured;
        int32_t rate;
        int32_t percent;
    };
    for (const Row& row : {Row{800, 600, 75}, Row{500, 600, 100}, Row{800, 800, 100}, Row{1000, 333, 33}, Row{0, 0, 100}}) {
        tTidewellCoreConfig config = Session(true, 1);
        config.videoinfo.encVideoInfo = {{row.configured, 320, 240}};
        controller.SetInfo(config);
        EXPECT_EQ(controller.BitratePercentage(row.rate, 0), row.percent) << row.configured << " " << row.rate;
    }
    EXPECT_EQ(controller.BitratePercentage(600, 5), 100);  // a stream the session does not have

    tTidewellCoreConfig config = Session(true, 1);
    config.videoinfo.encVideoInfo = {{800, 320, 240}};
    config.videoinfo.autoAdjustInfo.preservePFQ = true;
    controller.SetInfo(config);
    engine.current = 800;
    servers.Measure(kPrimary, "cam?token=abc", 1.0, 0, 75000);  // 600 kbit/s
    controller.OnTimer();
    EXPECT_EQ(engine.rates, (std::vector<int>{600}));
    EXPECT_EQ(engine.frameRates, (std::vector<int>{75}));
}

// The stop request wakes the thread in the middle of a 30 s pause (the test would wait it out and
// fail otherwise); the configured rate and the start state come back.
TEST_F(AutoAdjustTest, StopWakesTheSleepingThread) {
    tTidewellCoreConfig config = Session(true, 1);
    config.videoinfo.autoAdjustInfo.preservePFQ = true;
    controller.SetInfo(config);
    controller.ChangeState(CAutoAdjust::kStateDegrade);
    engine.current = 900;
    Look(10.0, 0.0);
    ASSERT_EQ(controller.NotifyPeriod(), 30000u);
    const int looks = servers.Looks();
    engine.rates.clear();
    engine.frameRates.clear();

    std::mutex mutex;
    std::condition_variable changed;
    bool pausing = false;
    std::vector<std::pair<unsigned, bool>> pauses;
    controller.SetPause([&](unsigned ms, const std::function<bool(unsigned)>& waitForRequest) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pausing = true;
        }
        changed.notify_all();
        const bool woken = waitForRequest(ms);
        std::lock_guard<std::mutex> lock(mutex);
        pauses.push_back({ms, woken});
        return woken;
    });
    controller.StartMonitoring();
    EXPECT_TRUE(controller.IsMonitoring());
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return pausing; }));
    }
    controller.StopMonitoring();
    EXPECT_FALSE(controller.IsMonitoring());
    EXPECT_EQ(pauses, (std::vector<std::pair<unsigned, bool>>{{30000, true}}));
    EXPECT_EQ(servers.Looks(), looks);
    EXPECT_EQ(engine.rates, (std::vector<int>{1000}));
    EXPECT_EQ(engine.frameRates, (std::vector<int>{100}));
    EXPECT_EQ(controller.CurrentState(), CAutoAdjust::kStateStart);
    EXPECT_EQ(engine.FileLog(), (std::vector<std::wstring>{L"AutoAdjust feature is enabled", L"AutoAdjust feature is disabled"}));
}

// A stop in the drop state lifts every drop command.
TEST_F(AutoAdjustTest, StopLiftsDropCommands) {
    controller.SetInfo(Session(false, 3));
    Look(3.4, 0.5);
    ASSERT_EQ(controller.CurrentState(), CAutoAdjust::kStateDrop);
    controller.StartMonitoring();
    controller.StopMonitoring();
    EXPECT_EQ(PrimaryCommands(), (Commands{{0, 0}, {1, 0}}));
    EXPECT_EQ(controller.CurrentState(), CAutoAdjust::kStateStart);
}

// Two controllers run at once, each looking at its own servers, and stop cleanly: the states are
// each controller's own (run under AddressSanitizer by hand).
TEST(AutoAdjustThreads, TwoControllersAtOnce) {
    FakeConnections serversA, serversB;
    FakeEngine engineA, engineB;
    auto a = std::make_unique<CAutoAdjust>(&serversA, &engineA, &engineA);
    auto b = std::make_unique<CAutoAdjust>(&serversB, &engineB, &engineB);
    for (CAutoAdjust* controller : {a.get(), b.get()}) {
        controller->SetInfo(Session(false, 1));
        controller->SetPause([](unsigned, const std::function<bool(unsigned)>& waitForRequest) { return waitForRequest(1); });
    }
    serversA.Measure(kBackup, "cam", 0.0);
    serversB.Measure(kBackup, "cam", 0.0);
    a->StartMonitoring();
    b->StartMonitoring();
    EXPECT_TRUE(serversA.WaitForLooks(3));
    EXPECT_TRUE(serversB.WaitForLooks(3));
    a->StopMonitoring();
    a.reset();  // the other controller's states stay alive
    EXPECT_TRUE(serversB.WaitForLooks(serversB.Looks() + 2));
    b->StopMonitoring();
    EXPECT_EQ(b->CurrentState(), CAutoAdjust::kStateStart);
    EXPECT_EQ(engineA.FileLog().back(), L"AutoAdjust feature is disabled");
    EXPECT_EQ(engineB.FileLog().back(), L"AutoAdjust feature is disabled");
}

}  // namespace

namespace {

// Reconnections on another thread free the servers' net streams and make new ones while the
// controller's thread gives and lifts drop commands on them, look after look: every command runs
// while the connections hold its stream (run under AddressSanitizer and ThreadSanitizer by hand:
// none lands on a freed stream).
TEST(AutoAdjustThreads, ReconnectionRacesTheController) {
    FakeConnections servers;
    FakeEngine engine;
    CAutoAdjust controller(&servers, &engine, &engine);
    controller.SetInfo(Session(false, 3));
    controller.SetPause([](unsigned, const std::function<bool(unsigned)>& waitForRequest) { return waitForRequest(0); });
    servers.Measure(kPrimary, "cam?token=abc", 0.0);
    servers.Measure(kBackup, "cam", 0.0);
    servers.flipBuffers = true;
    const int unheld = FakeStream::unheldCalls;
    constexpr int kLooks = 2000;
    controller.StartMonitoring();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int reconnections = 0;
    while (servers.Looks() < kLooks && std::chrono::steady_clock::now() < deadline) {
        servers.Reconnect(kPrimary);
        servers.Reconnect(kBackup);
        ++reconnections;
    }
    controller.StopMonitoring();
    ASSERT_GE(servers.Looks(), kLooks);
    EXPECT_GT(reconnections, 0);
    EXPECT_EQ(FakeStream::unheldCalls, unheld);
    // Every look filled or emptied both buffers: a command to each server, each one logged after
    // it reached its stream.
    EXPECT_GE(engine.log.size(), size_t(2 * kLooks));
}

}  // namespace
