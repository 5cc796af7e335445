// The settings panel over the engine double: the engine's session description built from it (what
// each switch puts in or leaves out, texts read as numbers, the expert configuration's parts), the
// stream list of a session, the auto-adjust choice sent to a running session, and the server URLs
// locked while a server is connected, the timecode button and the presets file's list.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fake_core.h"
#include "common/scoped_env.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/metadata_panel.h"
#include "desktop/shell_fixture.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "platform/usage_report/usage_report.h"

namespace {

using Config = TWCore::tTidewellCoreConfig;
using mrkui::ui::ModalRequest;
using test_support::ScopedEnv;
using test_support::ScriptedModals;

// The literal goes through a standard wide string because the return statement relies on the
// conversion from that type.
velkor::common::TWString<wchar_t> W(const wchar_t* text) { return std::wstring(text); }

// Holds the steps the tests share. Start(), called directly or through Panel(), must come before
// m_dlg is used. A test then sets panel members, calls Show where the controls matter, and reads
// the result from Build() or from what m_core recorded.
class SettingsEngineTest : public test_support::ShellFixture {
protected:
    // The panel after Default(true), with the lists offering what the test chooses.
    CTabSettings& Panel() {
        CTidewellDlg& dlg = Start();
        CTabSettings& panel = *dlg.TabSettings();
        // Brings the panel to a known state, so a test needs to set only the members it is about.
        // It must run before those are set, or it would overwrite them.
        panel.Default(true);
        return panel;
    }
    static void Offer(mrkui::controls::UI_PopupList* list, const std::u16string& text) {
        // A list can select only a text it holds, so a value the machine's real lists lack is
        // added first. Texts already present are skipped, which keeps repeated calls to Show from
        // piling up duplicates.
        if (!text.empty() && list->FindItem(text) < 0) list->AddItem(text);
    }
    // Shows the members in the controls, as the window does before the user sees them.
    void Show(CTabSettings& panel) {
        Offer(panel.video_device_combo.get(), panel.videoDevice);
        Offer(panel.video_format_combo.get(), panel.videoFormat);
        Offer(panel.framerate_combo.get(), panel.frameRate);
        Offer(panel.input_size_combo.get(), panel.inputSize);
        Offer(panel.audio_device_combo.get(), panel.audioDevice);
        Offer(panel.audio_format_combo.get(), panel.audioFormat);
        Offer(panel.sample_rate_combo.get(), panel.sampleRate);
        Offer(panel.audio_bitrate_combo.get(), panel.audioBitrate);
        // Channels are chosen by index rather than by text, so the list only needs three entries,
        // "c0" to "c2", for the indexes 0 to 2 to be selectable.
        for (int i = 0; i < 3; ++i) Offer(panel.channels_combo.get(), u"c" + std::u16string(1, char16_t(u'0' + i)));
        // This comes last because the lists must already offer the texts that are about to be
        // selected.
        panel.UpdateData(false);
    }
    Config Build() {
        Config c;
        // A fatal assertion can stand only in a function returning void, so a failure is recorded
        // here and the session description is still returned.
        EXPECT_EQ(m_dlg->CreateCoreConfig(c), 0);
        return c;
    }
};

TEST_F(SettingsEngineTest, ThePanelsValuesReachTheEngineThroughThePreview) {
    CTabSettings& panel = Panel();
    CTidewellDlg& dlg = *m_dlg;
    panel.presetName = u"Custom";
    panel.videoDevice = u"Cam A";
    panel.frameRate = u"29.97";
    panel.inputSize = u"640x480";
    // The three rows cover an enabled one, a disabled one and one with an unreadable bit rate. The
    // engine should get two entries, so the third row arrives at index 1.
    panel.bitrateRows = {{true, u"500", 320, 240}, {false, u"700", 480, 360}, {true, u"abc", 640, 480}};
    panel.audioDevice = u"Mic";
    panel.sampleRate = u"abc";
    panel.audioBitrate = u"64";
    panel.channelIndex = 1;
    panel.volume = 60;
    panel.primaryUrl = u"rtmp://a/live";
    panel.backupUrl = u"rtmp://b/live";
    panel.limitBySizeOn = true;
    // Chosen above 65535, so that storing the size in 16 bits on the way would show.
    panel.maxFileSize = u"99999";
    panel.limitByDurationOn = true;
    panel.durationHours = 1;
    panel.durationMinutes = 30;
    panel.cropOn = true;
    panel.cropLeft = 1, panel.cropTop = 2, panel.cropRight = 3, panel.cropBottom = 4;
    Show(panel);
    // These fields belong to the dialog, not to the panel, and so are set apart from Show. There
    // is one name for each of the two enabled rows.
    dlg.streamNames = {L"s1", L"s2"};
    dlg.outputFileNames = {L"/v/a.flv", L"/v/b.flv"};
    dlg.reconnectEnabled = true;
    dlg.reconnectAttempts = 3;
    dlg.reconnectInterval = 7;
    // "Title" goes in before "author", but the engine is expected to get them sorted without
    // regard to case, with author first.
    panel.Metadata().InsertMissing(L"Title", L"Show");
    panel.Metadata().InsertMissing(L"author", L"Me");
    panel.Metadata().Init();

    // Building the preview hands the session description to the engine double, which keeps it for
    // LastConfig. This checks the whole way from the panel to the engine, where Build() asks only
    // for the description.
    dlg.SetupPreviewGraph(false);
    const Config c = m_core.LastConfig();
    EXPECT_TRUE(c.interactive);
    EXPECT_EQ(c.presetName, L"Custom");
    ASSERT_TRUE(c.hasVideo);
    EXPECT_EQ(c.videoinfo.deviceName, L"Cam A");
    EXPECT_DOUBLE_EQ(c.videoinfo.frameRate, 29.97);
    // The disabled row gives no entry; a bit rate that is no number gives 0.
    ASSERT_EQ(c.videoinfo.encVideoInfo.size(), 2u);
    EXPECT_EQ(c.videoinfo.encVideoInfo[0].bitrate, 500u);
    EXPECT_EQ(c.videoinfo.encVideoInfo[0].width, 320);
    EXPECT_EQ(c.videoinfo.encVideoInfo[1].bitrate, 0u);
    EXPECT_EQ(c.videoinfo.encVideoInfo[1].width, 640);
    EXPECT_EQ(c.videoinfo.encVideoInfo[1].height, 480);
    EXPECT_EQ(c.videoinfo.format, 1);
    EXPECT_EQ(c.videoinfo.inputSize.width, 640);
    EXPECT_EQ(c.videoinfo.inputSize.height, 480);
    EXPECT_EQ(c.videoinfo.encoderSettings.vp6.keyframeFrequency, 4);
    EXPECT_EQ(c.videoinfo.encoderSettings.vp6.cpuUsage, 3);
    EXPECT_TRUE(c.videoinfo.crop);
    EXPECT_EQ(c.videoinfo.cropRect.left, 1);
    EXPECT_EQ(c.videoinfo.cropRect.top, 2);
    EXPECT_EQ(c.videoinfo.cropRect.right, 3);
    EXPECT_EQ(c.videoinfo.cropRect.bottom, 4);
    EXPECT_FALSE(c.videoinfo.timecode);
    ASSERT_TRUE(c.hasAudio);
    EXPECT_EQ(c.audioinfo.deviceName, L"Mic");
    EXPECT_EQ(c.audioinfo.sampleRate, 22050) << "a sample rate that is no number";
    EXPECT_EQ(c.audioinfo.bitrate, 64);
    // The count is the panel index plus one: index 1 gives 2 channels.
    EXPECT_EQ(c.audioinfo.channels, 2);
    EXPECT_EQ(c.audioinfo.volume, 60);
    EXPECT_EQ(c.audioinfo.format, 1);
    ASSERT_TRUE(c.streamToServer);
    ASSERT_EQ(c.rtmpinfo.connections.size(), 2u);
    EXPECT_EQ(c.rtmpinfo.connections.front().url, L"rtmp://a/live");
    EXPECT_EQ(c.rtmpinfo.connections.front().name, L"Primary");
    EXPECT_TRUE(c.rtmpinfo.connections.front().authentication.empty());
    EXPECT_EQ(c.rtmpinfo.connections.back().name, L"Backup");
    // Both connections use the same stream names; they differ in URL and in the names "Primary"
    // and "Backup".
    ASSERT_EQ(c.rtmpinfo.connections.back().streams.size(), 2u);
    EXPECT_EQ(c.rtmpinfo.connections.back().streams[1], L"s2");
    EXPECT_TRUE(c.rtmpinfo.customReconnect);
    EXPECT_EQ(c.rtmpinfo.reconnectAttempts, 3u);
    EXPECT_EQ(c.rtmpinfo.reconnectInterval, 7u);
    EXPECT_FALSE(c.rtmpinfo.dvr);
    ASSERT_EQ(c.metadata.size(), 2u);
    EXPECT_EQ(c.metadata[0].first, L"author");
    EXPECT_EQ(c.metadata[1].first, L"Title");
    EXPECT_EQ(c.metadata[1].second, L"Show");
    ASSERT_TRUE(c.saveToFile);
    EXPECT_EQ(c.fileNames.size(), 2u);
    EXPECT_TRUE(c.saveFileSettings.limitBySize);
    EXPECT_EQ(c.saveFileSettings.maxFileSize, 99999u) << "no 16-bit cut";
    EXPECT_TRUE(c.saveFileSettings.limitByTime);
    // The limit is passed in seconds: 1 hour and 30 minutes are 90 minutes, or 5400 seconds.
    EXPECT_EQ(c.saveFileSettings.maxTime, 5400u);
    // No expert configuration was read.
    EXPECT_FALSE(c.filler);
    EXPECT_FALSE(c.rtmpBufferControl);
    EXPECT_FALSE(c.connectionTimeoutSet);
    EXPECT_FALSE(c.dvSync);
}

TEST_F(SettingsEngineTest, EachSwitchDecidesWhatItsPartHolds) {
    CTabSettings& panel = Panel();
    CTidewellDlg& dlg = *m_dlg;
    struct Case {
        const char* name;
        // These are the switch positions for one pass. What should come out is worked out from
        // them in the loop, so a new row needs no expected values.
        bool video, audio, stream, save, autoAdjust, dvr;
    };
    const Case cases[] = {
        {"all on", true, true, true, true, true, true},
        {"no video", false, true, true, true, true, false},
        {"no audio", true, false, false, false, true, true},
        {"no stream", true, true, false, true, true, true},
        {"nothing", false, false, false, false, false, false},
    };
    panel.videoFormat = u"H.264";
    panel.h264Profile = 1;
    panel.h264Level = 1;
    panel.h264Keyframe = 7;
    panel.timecodeOn = true;
    panel.timecodeInterval = 30;
    panel.burnTimecode = true;
    panel.timecodeColumn = 2;
    // This and the next text exceed what their engine fields hold, 255 and 65535. They must stop
    // at the limit; cutting off the upper bits would turn 300 into 44.
    panel.maxBufferSize = u"300";
    panel.minVideoBitrate = u"70000";
    panel.preserve = true;
    panel.limitBySizeOn = true;
    dlg.outputFileNames = {L"/v/a.flv"};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        panel.videoOn = k.video;
        panel.audioOn = k.audio;
        panel.streamOn = k.stream;
        panel.saveOn = k.save;
        panel.autoAdjustOn = k.autoAdjust;
        panel.dropFrames = false;
        Show(panel);
        // The DVR box sits on the dialog and is set on its own after Show. The rows pair it both
        // ways with streaming: "no video" streams with the box off, "no stream" has it on without
        // streaming.
        dlg.dvr_chk->SetChecked(k.dvr);
        const Config c = Build();
        EXPECT_EQ(c.hasVideo, k.video);
        EXPECT_EQ(c.hasAudio, k.audio);
        EXPECT_EQ(c.streamToServer, k.stream);
        EXPECT_EQ(c.saveToFile, k.save);
        // Comparing emptiness with the negated switch checks both directions: the part is filled
        // when its switch is on and left empty when it is off.
        EXPECT_EQ(c.videoinfo.encVideoInfo.empty(), !k.video);
        EXPECT_EQ(c.videoinfo.timecode, k.video);
        // With audio off the part keeps its initial state, an empty device name and format 0,
        // although the panel still holds audio values.
        EXPECT_EQ(c.audioinfo.deviceName.empty() && c.audioinfo.format == 0, !k.audio);
        EXPECT_EQ(c.rtmpinfo.connections.empty(), !k.stream);
        EXPECT_EQ(c.fileNames.empty(), !k.save);
        EXPECT_EQ(c.saveFileSettings.limitBySize, k.save);
        // Auto-adjust needs video and streaming besides its own switch. In "no video" and "no
        // stream" its switch is on, and still nothing may reach the engine.
        const bool autoAdjust = k.video && k.stream && k.autoAdjust;
        EXPECT_EQ(c.videoinfo.autoAdjust, autoAdjust);
        if (autoAdjust) {
            EXPECT_EQ(c.videoinfo.autoAdjustInfo.maxBufferSize, 255) << "clamped to its byte";
            EXPECT_EQ(c.videoinfo.autoAdjustInfo.minVideoBitrate, 65535) << "clamped to its 16 bits";
            EXPECT_FALSE(c.videoinfo.autoAdjustInfo.dropFrames);
            // The panel keeps one flag for the two ways of adjusting, so dropFrames set to false
            // must arrive as degradeQuality set to true.
            EXPECT_TRUE(c.videoinfo.autoAdjustInfo.degradeQuality);
            EXPECT_TRUE(c.videoinfo.autoAdjustInfo.preservePFQ);
        }
        // DVR recording starts with the session only while streaming.
        EXPECT_EQ(c.rtmpinfo.dvr, k.stream && k.dvr);
        if (c.rtmpinfo.dvr) {
            const auto& d = c.rtmpinfo.dvrInfo;
            EXPECT_TRUE(d.startRecNow);
            EXPECT_FALSE(d.stopRecNow);
            EXPECT_EQ(d.startRec, -1);
            EXPECT_EQ(d.stopRec, -1);
            EXPECT_EQ(d.begOffset, 0u);
            EXPECT_EQ(d.endOffset, 0u);
            EXPECT_EQ(d.maxLen, 0);
            EXPECT_FALSE(d.append);
        }
        if (k.video) {
            EXPECT_EQ(c.videoinfo.format, 2);
            // The engine's number is not the panel's index: profile index 1 becomes 2, and level
            // index 1 becomes 1.6, the value that stands for level 1b.
            EXPECT_EQ(c.videoinfo.encoderSettings.h264.profile, 2);
            EXPECT_FLOAT_EQ(c.videoinfo.encoderSettings.h264.level, 1.6f);
            EXPECT_EQ(c.videoinfo.encoderSettings.h264.keyframeFrequency, 7);
            EXPECT_EQ(c.videoinfo.timecodeinfo.frameInterval, 30);
            EXPECT_TRUE(c.videoinfo.timecodeinfo.burn);
            EXPECT_EQ(c.videoinfo.timecodeinfo.column, 2);
        }
    }
}

TEST_F(SettingsEngineTest, TheExpertConfigurationFillsItsPartsOnlyWhenRead) {
    Panel();
    // The values go straight into the dialog's own object, so no file is needed. As this is a
    // reference, each later change counts from the next Build() on.
    CConfigProfile& x = m_dlg->configProfile;
    // Marks the configuration as read. The first test leaves this alone and expects all these
    // parts to stay off.
    x.m_loaded = true;
    x.m_fillerConfigured = true;
    x.m_fillerDuration.assign(L"2.5");
    // Stream sync and the reference time both depend on this flag. Once it is cleared at the end,
    // sync is off and the year is 0, though their own fields are still set.
    x.m_mbrConfigured = true;
    x.m_streamSyncEnabled = true;
    x.m_referenceTimeConfigured = true;
    x.m_referenceMonth.assign(L"5");
    x.m_referenceYear.assign(L"2010");
    x.m_dvSyncEnabled = true;
    // An "rtmpconfig" without its buffer-control block and without a time-out.
    x.m_rtmpConfigured = true;
    x.m_maxRtmpBufferSize.assign(L"512");
    Config c = Build();
    EXPECT_TRUE(c.filler);
    EXPECT_DOUBLE_EQ(c.fillerDuration, 2.5);
    EXPECT_TRUE(c.streamSync);
    // The reference time is present but not enabled. Its month and year are passed on all the
    // same, so the engine must go by this flag and not by the values.
    EXPECT_FALSE(c.useReferenceTime);
    EXPECT_EQ(c.referenceMonth, 5);
    EXPECT_EQ(c.referenceYear, 2010);
    EXPECT_FALSE(c.rtmpBufferControl);
    // The buffer size is passed on even though the buffer-control block is absent; the two do not
    // depend on each other.
    EXPECT_EQ(c.maxRtmpBufferSize, 512);
    EXPECT_FALSE(c.connectionTimeoutSet);
    EXPECT_EQ(c.connectionTimeout, 0u);
    EXPECT_TRUE(c.dvSync);
    // No thresholds were set above, so -700 and -100 are the defaults that come with switching the
    // sync on.
    EXPECT_EQ(c.dvSyncLowerThreshold, -700);
    EXPECT_EQ(c.dvSyncUpperThreshold, -100);

    // The buffer control is the block and its enable together; a huge time-out saturates.
    x.m_bufferControlConfigured = true;
    x.m_bufferControlEnabled = false;
    x.m_connectionTimeoutConfigured = true;
    x.m_connectionTimeout.assign(L"99999999");
    c = Build();
    EXPECT_FALSE(c.rtmpBufferControl);
    EXPECT_TRUE(c.connectionTimeoutSet);
    // The text is multiplied by 1000. 99999999 would give 99999999000, far above the 32-bit
    // maximum of 4294967295, and a wrapped result could be a short time-out.
    EXPECT_EQ(c.connectionTimeout, UINT32_MAX);
    x.m_bufferControlEnabled = true;
    x.m_connectionTimeout.assign(L"30");
    c = Build();
    EXPECT_TRUE(c.rtmpBufferControl);
    // An ordinary value shows the factor: 30 becomes 30000.
    EXPECT_EQ(c.connectionTimeout, 30000u);

    // Only the outer flags are cleared, while the inner ones stay set. The outer section must win,
    // or settings of a section that is absent would still reach the engine.
    x.m_rtmpConfigured = false;
    x.m_mbrConfigured = false;
    c = Build();
    EXPECT_FALSE(c.rtmpBufferControl);
    EXPECT_FALSE(c.connectionTimeoutSet);
    EXPECT_FALSE(c.streamSync);
    EXPECT_EQ(c.referenceYear, 0);
}

TEST_F(SettingsEngineTest, TheStreamListAddsTheProfilesBitRatesPastTheThird) {
    CTabSettings& panel = Panel();
    panel.bitrateRows = {{true, u"500", 320, 240}, {false, u"700", 480, 360}, {true, u"900", 640, 480}};
    CStartupProfile& profile = m_dlg->startupProfile;
    // The first three entries differ from the panel's rows on purpose: if one of them turned up in
    // the result, the profile would have been used where the panel should decide.
    profile.m_videoDatarates = {W(L"1"), W(L"2"), W(L"3"), W(L"1200"), W(L"1500")};
    // One size fewer than there are bit rates, so the fifth stream has no partner.
    profile.m_outputSizes = {{W(L"1"), W(L"1")}, {W(L"2"), W(L"2")}, {W(L"3"), W(L"3")}, {W(L"800"), W(L"600")}};
    // The list starts with an old entry to show that the call replaces the content instead of
    // adding to it.
    std::vector<CTabSettings::tBitrateSizeInfo> streams = {{true, u"stale", 1, 1}};
    m_dlg->GetCompleteStreamList(streams);
    // Two enabled rows plus the profile's fourth and fifth entries make four. The disabled row
    // takes no place, so 900 moves up to index 1.
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_EQ(streams[0].bitrate, u"500");
    EXPECT_EQ(streams[1].bitrate, u"900");
    EXPECT_TRUE(streams[2].enabled);
    EXPECT_EQ(streams[2].bitrate, u"1200");
    EXPECT_EQ(streams[2].width, 800);
    EXPECT_EQ(streams[2].height, 600);
    EXPECT_EQ(streams[3].bitrate, u"1500");
    EXPECT_EQ(streams[3].width, 0) << "no output size at that position";
    EXPECT_EQ(streams[3].height, 0);

    profile.m_videoDatarates = {W(L"1"), W(L"2"), W(L"3")};
    m_dlg->GetCompleteStreamList(streams);
    // With just three bit rates in the profile nothing lies past the third, and only the two
    // enabled rows remain.
    EXPECT_EQ(streams.size(), 2u);
}

TEST_F(SettingsEngineTest, TheAutoAdjustChoiceGoesToTheSessionWithItsUsageEvent) {
    // Set before the usage library starts, and declared first so that it outlives the other locals
    // of the test.
    ScopedEnv state("XDG_STATE_HOME", (m_home + "/state").c_str());
    ASSERT_EQ(UTInitialize("KAZE", 1, "/nowhere/Frameworks"), 0);
    ASSERT_EQ(UTSetOptIn(1), 0);
    CTabSettings& panel = Panel();
    // The logger belongs to the dialog, so this has to wait until Panel() has started it. The
    // session check below it is fatal because without a session there would be no events to look
    // for.
    m_dlg->usageLogger.Initialize();
    ASSERT_TRUE(m_dlg->usageLogger.HasSession());
    panel.streamOn = true;
    panel.autoAdjustOn = true;
    panel.maxBufferSize = u"3";
    panel.dropFrames = true;
    panel.minVideoBitrate = u"150";
    // Show is not called in this test: the choice is read from the panel's members, not from its
    // controls.
    m_dlg->CreateAutoAdjustConfigAndSend();
    // autoAdjustOn stays true, so the second request tests streaming alone. A request is still
    // sent, with its values at zero, because the running session has to learn that adjusting has
    // ended.
    panel.streamOn = false;
    m_dlg->CreateAutoAdjustConfigAndSend();

    const auto sent = m_core.AutoAdjustRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].maxBufferSize, 3);
    EXPECT_TRUE(sent[0].dropFrames);
    EXPECT_FALSE(sent[0].degradeQuality);
    EXPECT_EQ(sent[0].minVideoBitrate, 150);
    EXPECT_EQ(sent[1].maxBufferSize, 0) << "streaming off switches auto-adjust off";
    EXPECT_FALSE(sent[1].dropFrames);
    EXPECT_EQ(sent[1].minVideoBitrate, 0);

    m_dlg->usageLogger.CloseSession();
    std::ifstream report(std::filesystem::path(UTReportFolder()) / "report.log");
    std::string all((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    const auto start = all.find("During_Encoding\tAutoAdjust\tAutoAdjust_Start");
    const auto stop = all.find("During_Encoding\tAutoAdjust\tAutoAdjust_Stop");
    EXPECT_NE(start, std::string::npos) << all;
    EXPECT_NE(stop, std::string::npos) << all;
    // The two checks for npos are needed besides this one: npos is the largest value of its type,
    // so a missing stop event would pass the comparison by itself.
    EXPECT_LT(start, stop);
}

TEST_F(SettingsEngineTest, AConnectedServerLocksTheUrlsButNotTheStreamName) {
    CTabSettings& panel = Panel();
    // The same address appears here in UTF-16 and in the loop in UTF-8, where the letter takes the
    // two bytes C3 B6. The lock works only if the panel converts its text before looking it up.
    panel.primaryUrl = u"rtmp://h\u00f6st/live";
    panel.backupUrl = u"rtmp://b/live";
    Show(panel);
    for (const char* connected : {"", "rtmp://h\xc3\xb6st/live", "rtmp://b/live"}) {
        SCOPED_TRACE(connected);
        // Each pass starts with no connection, so the server of the pass before cannot keep the
        // fields locked.
        m_core.connectionStates.clear();
        if (*connected) m_core.connectionStates[connected] = 1;
        panel.EnableControls(true);
        // One connected server, whichever it is, locks both URL fields. The empty text stands for
        // the pass without a connection, where both must be open.
        EXPECT_EQ(panel.primary_url_edit->IsEnabled(), !*connected);
        EXPECT_EQ(panel.backup_url_edit->IsEnabled(), !*connected);
        EXPECT_TRUE(panel.stream_edit->IsEnabled());
        EXPECT_TRUE(panel.connect_btn->IsEnabled());
    }
}

TEST_F(SettingsEngineTest, TheTimecodeButtonStoresTheDialogsValuesAndSwitchesOffWithoutSource) {
    CTabSettings& panel = Panel();
    m_core.timecode = {true, false};
    panel.videoDevice = u"Cam";
    panel.timecodeOn = true;
    // With timecode on but no source chosen, the dialog is expected to open with the system clock
    // already selected.
    panel.systemTimecode = panel.deviceTimecode = false;
    Show(panel);
    panel.EnableControls(true);
    // Taken as a baseline because setting up the panel may already have sent configurations; the
    // later checks look only at the difference.
    const int previews = m_core.Count(L"TWSetConfig");
    {
        // Cancelled: only the system clock chosen for the dialog stays; no preview rebuild.
        ScriptedModals modals;
        modals.Then([](ModalRequest& r) {
            EXPECT_TRUE(r.dialog->findChild<QAbstractButton*>("system_timecode_chk")->isChecked());
            EXPECT_TRUE(r.dialog->findChild<QAbstractButton*>("device_timecode_chk")->isEnabled())
                << "the device offers timecode";
            // The handler's return value is the dialog's result: 0 cancels and 1 accepts.
            return 0;
        });
        // The click opens the dialog and returns after it has closed, so the handlers must be
        // queued first and the script must live until then. That is why each round has its own
        // block.
        panel.timecode_adv_btn->click();
    }
    EXPECT_TRUE(panel.systemTimecode);
    EXPECT_FALSE(panel.deviceTimecode);
    EXPECT_EQ(m_core.Count(L"TWSetConfig"), previews);
    {
        // OK with the device as the source: the values reach the panel and the preview.
        ScriptedModals modals;
        modals.Then([](ModalRequest& r) {
            // Each click toggles its box. The system clock was left on by the cancelled round, so
            // these two clicks turn the device on and the clock off.
            r.dialog->findChild<QAbstractButton*>("device_timecode_chk")->click();
            r.dialog->findChild<QAbstractButton*>("system_timecode_chk")->click();
            return 1;
        });
        panel.timecode_adv_btn->click();
    }
    EXPECT_FALSE(panel.systemTimecode);
    EXPECT_TRUE(panel.deviceTimecode);
    EXPECT_TRUE(panel.timecodeOn);
    EXPECT_EQ(m_core.Count(L"TWSetConfig"), previews + 1);
    EXPECT_TRUE(m_core.LastConfig().videoinfo.timecodeinfo.deviceTimecode);
    {
        // OK with no source left: the warning, timecode off with its box and controls.
        ScriptedModals modals;
        modals.Then([](ModalRequest& r) {
            // The device was the only source left from the round before, so one click leaves none.
            r.dialog->findChild<QAbstractButton*>("device_timecode_chk")->click();
            return 1;
        });
        // Handlers are used in the order they were queued: this one answers the warning that
        // follows the dialog.
        modals.Then([](ModalRequest& r) {
            EXPECT_EQ(r.title, u"Timecode Warning !!.");
            return 1;
        });
        panel.timecode_adv_btn->click();
    }
    EXPECT_FALSE(panel.timecodeOn);
    EXPECT_FALSE(panel.timecode_chk->IsChecked());
    EXPECT_FALSE(panel.timecode_adv_btn->IsEnabled());
    // The change must reach the preview as well, not only the panel's own members and controls.
    EXPECT_FALSE(m_core.LastConfig().videoinfo.timecode);
}

TEST_F(SettingsEngineTest, ThePresetListHoldsThePresetsFileInItsOrder) {
    // Default() is not called here, so the list is checked as start-up leaves it.
    CTabSettings& panel = *Start().TabSettings();
    const auto& presets = panel.GetPresets().m_presets;
    // A fatal check: with an empty preset list the comparison below would have nothing to compare
    // and would pass.
    ASSERT_GE(presets.size(), 2u) << "the presets file beside the program";
    ASSERT_EQ(panel.preset_combo->GetItemCount(), int(presets.size()));
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ(mrkutils::ConvertToWstring(panel.preset_combo->GetItemText(int(i))), presets[i].m_name);
    // The list was just found equal to the presets, so "Custom" is one of them and not an extra
    // entry added by the panel.
    EXPECT_GE(panel.preset_combo->FindItem(u"Custom"), 0);
}

TEST_F(SettingsEngineTest, ChoosingAPresetAppliesItOnceAndCustomAppliesNothing) {
    CTabSettings& panel = Panel();
    panel.videoDevice = u"Cam";
    // Switched on so that the preset has something to take back: with its three streams the panel
    // must warn and turn auto-adjust off.
    panel.autoAdjustOn = true;
    Show(panel);
    panel.EnableControls(true);
    const int three = panel.preset_combo->FindItem(u"H.264 Three Streams - 1100 Kbps");
    ASSERT_GE(three, 0);
    const int previews = m_core.Count(L"TWSetConfig");
    {
        ScriptedModals modals;
        modals.Then([](ModalRequest& r) {
            EXPECT_EQ(r.title, u"Auto Adjust Not Supported");
            return 1;
        });
        panel.preset_combo->SetValue(three);
        // Qt sends this signal only when the user picks an entry, not when code sets the value, so
        // the test selects the entry first and then sends the signal itself.
        emit panel.preset_combo->activated(three);
    }
    EXPECT_EQ(m_core.Count(L"TWSetConfig"), previews + 1) << "one preview rebuild for the whole preset";
    EXPECT_EQ(panel.presetName, u"H.264 Three Streams - 1100 Kbps");
    EXPECT_EQ(panel.videoFormat, u"H.264");
    EXPECT_EQ(panel.h264Profile, 1);
    EXPECT_FALSE(panel.autoAdjustOn);
    EXPECT_FALSE(panel.autoadjust_chk->IsChecked());
    // The three bit rates add up to the 1100 in the preset's name: 600 + 350 + 150.
    const std::vector<CTabSettings::tBitrateSizeInfo> rows = {
        {true, u"600", 640, 480}, {true, u"350", 480, 360}, {true, u"150", 320, 240}};
    EXPECT_EQ(panel.bitrateRows, rows);
    const Config c = m_core.LastConfig();
    ASSERT_EQ(c.videoinfo.encVideoInfo.size(), 3u);
    EXPECT_EQ(c.videoinfo.encVideoInfo[1].bitrate, 350u);
    EXPECT_EQ(c.videoinfo.format, 2);

    const int custom = panel.preset_combo->FindItem(u"Custom");
    panel.preset_combo->SetValue(custom);
    emit panel.preset_combo->activated(custom);
    EXPECT_EQ(panel.presetName, u"Custom");
    // Choosing "Custom" changes the name alone. The rows of the preset before stay, and the
    // unchanged count shows that the preview is not built again.
    EXPECT_EQ(panel.bitrateRows, rows);
    EXPECT_EQ(m_core.Count(L"TWSetConfig"), previews + 1);
}

TEST_F(SettingsEngineTest, TheDvrBoxFollowsStreamingAndStartNeedsAnOutput) {
    CTabSettings& panel = Panel();
    CTidewellDlg& dlg = *m_dlg;
    Show(panel);
    panel.EnableControls(true);
    EXPECT_TRUE(dlg.dvr_chk->IsEnabled());
    panel.EnableStreamingControls(false);
    EXPECT_FALSE(dlg.dvr_chk->IsEnabled());

    struct Case {
        bool stream;
        bool startEnabled;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        panel.streamOn = c.stream;
        // Starts the button in the opposite state, so the check passes only if the handler really
        // sets it.
        dlg.start_btn->Enable(!c.startEnabled);
        panel.save_to_file_check->SetChecked(false);
        // The handler is called directly after the box is set. Saving is off in both passes, so
        // streaming alone decides whether there is an output.
        panel.OnBnClickedSaveToFile();
        EXPECT_EQ(dlg.start_btn->IsEnabled(), c.startEnabled) << c.stream;
    }
    panel.streamOn = false;
    panel.save_to_file_check->SetChecked(true);
    panel.OnBnClickedSaveToFile();
    // Saving to a file is enough as the only output. The button is still enabled from the last
    // pass, and turning streaming off must not disable it.
    EXPECT_TRUE(dlg.start_btn->IsEnabled());
}

}  // namespace
