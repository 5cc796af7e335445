// A session driven through the main window over the engine double: Start's corrections reaching
// the panel, the run and the stop back to the preview, DVR record and pause around a stop, the
// status row from the servers' and files' states, the start-up messages shown by the timer, and
// Stop and the connect button calling off a wait for the servers.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "desktop/shell/framework_adapters.h"
#include "desktop/shell_fixture.h"
#include "desktop/user_actions.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"

namespace {

using test_support::ScriptedModals;

class SessionWindowTest : public test_support::ShellFixture {
protected:
    // The panel with a session the checks accept: no video, sound from "Mic", a file in the
    // videos folder, no server.
    CTabSettings& Panel() {
        CTidewellDlg& dlg = Start();
        std::filesystem::create_directories(m_home + "/videos");
        dlg.videoFolder = std::wstring(m_home.begin(), m_home.end()) + L"/videos";
        CTabSettings& panel = *dlg.TabSettings();
        panel.Default(true);
        panel.videoOn = false;
        panel.audioDevice = u"Mic";
        panel.outputFile = u"clip.flv";
        panel.streamOn = false;
        return panel;
    }
    // The panel streaming "show" to one server and writing no file, shown.
    CTabSettings& StreamingPanel() {
        CTabSettings& panel = Panel();
        panel.saveOn = false;
        panel.streamOn = true;
        panel.primaryUrl = u"rtmp://127.0.0.1/live";
        panel.streamName = u"show";
        Show(panel);
        return panel;
    }
    // The values shown in the controls, whose lists offer them, as the window shows them.
    static void Show(CTabSettings& panel) {
        auto offer = [](mrkui::controls::UI_PopupList* list, const std::u16string& text) {
            if (!text.empty() && list->FindItem(text) < 0) list->AddItem(text);
        };
        offer(panel.video_device_combo.get(), panel.videoDevice);
        offer(panel.video_format_combo.get(), panel.videoFormat);
        offer(panel.input_size_combo.get(), panel.inputSize);
        offer(panel.audio_device_combo.get(), panel.audioDevice);
        offer(panel.audio_format_combo.get(), panel.audioFormat);
        for (int i = 0; i < CTabSettings::kRows; ++i) offer(panel.rowBitrates[i].get(), panel.bitrateRows[i].bitrate);
        panel.UpdateData(false);
    }
    std::vector<std::wstring> Since(size_t first) const {
        const std::vector<std::wstring> calls = m_core.Calls();
        return {calls.begin() + std::min(first, calls.size()), calls.end()};
    }
    static bool Has(const std::vector<std::wstring>& calls, const wchar_t* call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

// Catches: corrections made by the checks but not shown in the panel, a session run without
// TWEncode/TWRun, controls left in the wrong state on either side of a stop.
TEST_F(SessionWindowTest, StartCorrectsThePanelRunsTheGraphAndStopReturnsToThePreview) {
    CTabSettings& panel = Panel();
    CTidewellDlg& dlg = *m_dlg;
    panel.videoOn = true;
    panel.videoDevice = u"Cam A";
    panel.videoFormat = u"VP6";
    panel.inputSize = u"640x480";
    panel.bitrateRows = {{false, u"300", 320, 240}, {true, u"500", 641, 481}, {false, u"200", 320, 240}};
    panel.outputFile = u"  clip.mp4";
    Show(panel);

    const size_t before = m_core.Calls().size();
    {
        ScriptedModals modals;
        modals.Then(1);
        modals.Then(1);
        dlg.OnBnClickedStart();
        ASSERT_EQ(modals.seen.size(), 2u);
        EXPECT_EQ(modals.seen[0].text, u"Odd values of video height and width are not supported. Taking nearest even "
                                       u"values.");
        EXPECT_EQ(modals.seen[1].title, u"Changing the file extension");
    }
    // The enabled row is the panel's second: its fields show the even size.
    EXPECT_EQ(panel.GetOutputWidthEdit(1)->GetValue(), 640);
    EXPECT_EQ(panel.GetOutputHeightEdit(1)->GetValue(), 480);
    EXPECT_EQ(panel.GetOutputWidthEdit(0)->GetValue(), 320);
    EXPECT_EQ(panel.save_to_file_edit->GetText(), u"clip.flv");
    ASSERT_EQ(dlg.outputFileNames.size(), 1u);
    EXPECT_EQ(dlg.outputFileNames[0], dlg.videoFolder + L"/clip.flv");
    const std::vector<std::wstring> started = Since(before);
    EXPECT_TRUE(Has(started, L"TWEncode"));
    EXPECT_TRUE(Has(started, L"TWRun"));
    EXPECT_EQ(m_core.LastConfig().videoinfo.encVideoInfo.size(), 1u);
    EXPECT_EQ(dlg.graphMode, 1);
    EXPECT_FALSE(dlg.start_btn->isEnabled());
    EXPECT_TRUE(dlg.stop_btn->isEnabled());
    EXPECT_FALSE(panel.video_check->isEnabled());
    EXPECT_TRUE(dlg.GetTopLevelWindow()->GetNode()->HasTimer(CTidewellDlg::kStatsTimer));

    // A second Start while the graph runs does nothing.
    const size_t running = m_core.Calls().size();
    dlg.OnBnClickedStart();
    EXPECT_EQ(m_core.Calls().size(), running);

    // The file being written: the status row says so and the DVR button stays off.
    m_core.fileStates[dlg.outputFileNames[0]] = 1;
    dlg.UpdateStatusIndicator();
    EXPECT_EQ(dlg.enc_status_text->GetText(), u"Encoding to file...");
    EXPECT_EQ(dlg.statusImageName, L"encoding");
    EXPECT_FALSE(dlg.dvr_record_pause_btn->isEnabled());

    m_core.fileStates.clear();
    dlg.OnBnClickedStop();
    const std::vector<std::wstring> stopped = Since(running);
    EXPECT_TRUE(Has(stopped, L"TWStop"));
    EXPECT_TRUE(Has(stopped, L"TWPreview"));
    EXPECT_EQ(dlg.graphMode, 0);
    EXPECT_TRUE(dlg.start_btn->isEnabled());
    EXPECT_FALSE(dlg.stop_btn->isEnabled());
    EXPECT_TRUE(panel.video_check->isEnabled());
    EXPECT_FALSE(dlg.GetTopLevelWindow()->GetNode()->HasTimer(CTidewellDlg::kStatsTimer));
    EXPECT_FALSE(dlg.enc_status_text->isVisible());
}

// Catches: a failed check that still reaches the engine, and an engine refusal that leaves no preview.
TEST_F(SessionWindowTest, AFailedCheckOrARefusedGraphLeavesThePreviewRunning) {
    CTabSettings& panel = Panel();
    CTidewellDlg& dlg = *m_dlg;
    panel.limitBySizeOn = true;
    panel.maxFileSize = u"100000";
    Show(panel);
    size_t before = m_core.Calls().size();
    {
        ScriptedModals modals;
        modals.Then(1);
        EXPECT_EQ(dlg.StartEncoding(), int32_t(0x80000008u));
        ASSERT_EQ(modals.seen.size(), 1u);
        EXPECT_EQ(modals.seen[0].title, u"Invalid Value for Limit by Size");
    }
    EXPECT_FALSE(Has(Since(before), L"TWEncode"));
    EXPECT_EQ(dlg.graphMode, 0);

    panel.maxFileSize = u"99999";
    Show(panel);
    m_core.encodeResult = E_FAIL;
    before = m_core.Calls().size();
    EXPECT_EQ(dlg.StartEncoding(), E_FAIL);
    // The refused graph never runs; the preview is built again.
    const std::vector<std::wstring> calls = Since(before);
    const auto encode = std::find(calls.begin(), calls.end(), L"TWEncode");
    ASSERT_NE(encode, calls.end());
    const auto preview = std::find(encode, calls.end(), L"TWPreview");
    ASSERT_NE(preview, calls.end());
    EXPECT_EQ(std::find(encode, preview, L"TWRun"), preview);
    EXPECT_EQ(dlg.graphMode, 0);
    EXPECT_TRUE(dlg.start_btn->isEnabled());
}

// Catches: a stop that leaves the server recording, and an append bit carried into the next session.
TEST_F(SessionWindowTest, AStopWhileRecordingPausesFirstAndTheNextSessionStartsAfresh) {
    StreamingPanel();
    CTidewellDlg& dlg = *m_dlg;
    auto session = [&] {
        dlg.OnBnClickedStart();
        ASSERT_EQ(dlg.graphMode, 1);
        EXPECT_EQ(dlg.streamNames, std::vector<std::wstring>{L"show"});
        EXPECT_EQ(m_core.Count(L"ResetConnections"), 1);
        m_core.Reset();
        dlg.OnBnClickedRecordPause();
        EXPECT_EQ(dlg.dvr_record_pause_btn->text(), "Pause");
        dlg.StopEncodingFinal(true);
        const auto requests = m_core.DynamicRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_TRUE(requests[0].second.startRecNow);
        EXPECT_FALSE(requests[0].second.append);
        EXPECT_TRUE(requests[1].second.stopRecNow);
        EXPECT_TRUE(requests[1].second.append);
        const std::vector<std::wstring> calls = m_core.Calls();
        const auto pause = std::find(calls.begin() + 1, calls.end(), L"TWDynamicRequest");
        EXPECT_LT(pause - calls.begin(), std::find(calls.begin(), calls.end(), L"TWStop") - calls.begin());
        EXPECT_EQ(dlg.dvr_record_pause_btn->text(), "Record");
        m_core.Reset();
    };
    session();
    session();
}

// Catches: a status row that does not follow the servers' states, or a connect button that does
// not offer to disconnect a connected server.
TEST_F(SessionWindowTest, TheStatusRowFollowsTheServers) {
    CTabSettings& panel = Panel();
    CTidewellDlg& dlg = *m_dlg;
    panel.saveOn = false;
    panel.streamOn = true;
    panel.primaryUrl = u"rtmp://127.0.0.1/live";
    panel.backupUrl = u"rtmp://127.0.0.1/backup";
    dlg.streamNames = {L"show"};
    struct Case {
        int primary, backup;            // connection states
        bool primaryLive, backupLive;   // "show" publishing
        const char16_t* text;
        const wchar_t* picture;
        const char* button;
    } cases[] = {
        {1, 0, false, false, u"Connected", L"connected", "Disconnect"},
        {1, 1, true, true, u"Streaming to Primary and Backup...", L"streaming", "Disconnect"},
        {1, 2, true, false, u"Streaming to Primary and Attempting to reconnect to Backup...", L"streaming",
         "Disconnect"},
        {0, 0, false, false, u"", nullptr, "Connect"},
    };
    for (const Case& c : cases) {
        m_core.Reset();
        m_core.connectionStates["rtmp://127.0.0.1/live"] = c.primary;
        m_core.connectionStates["rtmp://127.0.0.1/backup"] = c.backup;
        if (c.primaryLive) m_core.streamStates[{"rtmp://127.0.0.1/live", "show"}] = 0;
        if (c.backupLive) m_core.streamStates[{"rtmp://127.0.0.1/backup", "show"}] = 0;
        dlg.UpdateStatusIndicator();
        EXPECT_EQ(dlg.enc_status_text->isVisible(), c.picture != nullptr) << c.button;
        if (c.picture) {
            EXPECT_EQ(dlg.enc_status_text->GetText(), c.text);
            EXPECT_EQ(dlg.statusImageName, c.picture);
        }
        EXPECT_EQ(panel.connect_btn->text(), c.button);
        EXPECT_FALSE(dlg.dvr_record_pause_btn->isEnabled());  // no session runs
    }
}

// Catches: messages queued during start-up that never reach the user.
TEST_F(SessionWindowTest, QueuedStartupMessagesShowOnTheFirstTimerTick) {
    CTidewellDlg& dlg = Start();
    ASSERT_FALSE(m_startupMessages.empty());  // a first start has no session profile
    EXPECT_EQ(m_startupMessages.front().title, L"Error opening profile");
    dlg.startupMessages.push_back({L"Title", L"Text"});
    ScriptedModals modals;
    modals.Then(1);
    ASSERT_TRUE(test_support::RunEventsUntil([&] { return !modals.seen.empty(); }));
    EXPECT_EQ(modals.seen[0].title, u"Title");
    EXPECT_EQ(modals.seen[0].text, u"Text");
}

// Catches: Stop or the connect button, pressed while the engine waits for a server, that does not
// reach the engine at once; a window that lets a session start or a profile open meanwhile; a
// called-off start that runs its graph or leaves no preview; a called-off connect reported as a
// failed server or left connected.
TEST_F(SessionWindowTest, StopAndTheConnectButtonCallOffAWaitForTheServers) {
    CTabSettings& panel = StreamingPanel();
    CTidewellDlg& dlg = *m_dlg;
    // The engine's wait: over once the window has called it off.
    auto silent = [this](const wchar_t* callOff) {
        return [this, callOff] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (m_core.Count(callOff) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
    };
    const struct Row {
        const char* name;
        bool start;  // Start, else Connect
        const wchar_t* callOff;
        std::vector<std::wstring> after;  // the engine calls after the call-off
    } rows[] = {
        {"start", true, L"TWRequestStop", {L"TWStop", L"TWSetConfig", L"TWPreview", L"TWRun"}},
        {"connect", false, L"CancelWaits", {L"ResumeWaits", L"DisconnectAll"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_core.Reset();
        (row.start ? m_core.onEncode : m_core.onConnectAll) = silent(row.callOff);
        QWidget* callOff = row.start ? static_cast<QWidget*>(dlg.stop_btn.get()) : panel.connect_btn.get();
        bool pressed = false, startEnabled = true, callOffEnabled = false, open = true, openRan = false;
        ScriptedModals modals;  // none expected
        QTimer press;  // dies with the row, so it never fires into a later one
        QObject::connect(&press, &QTimer::timeout, [&] {
            // The user presses once the engine waits, which its thread may reach after the window's
            // next events on a loaded machine.
            if (pressed || m_core.Count(row.start ? L"TWEncode" : L"ConnectAll") == 0) return;
            press.stop();
            startEnabled = dlg.start_btn->isEnabled();
            callOffEnabled = callOff->isEnabled();
            bool checked = false;
            std::u16string text;
            dlg.DoCommandEnabled(CTidewellDlg::kCmdProfileOpen, open, checked, text);
            // The shortcut reaches the command with the menu closed.
            dlg.DoHandleCommand(CTidewellDlg::kCmdProfileOpen);
            openRan = !modals.seen.empty();
            QTest::mouseClick(callOff, Qt::LeftButton);
            pressed = true;
        });
        press.start(1);
        if (row.start) dlg.OnBnClickedStart();
        else panel.OnBnClickedConnectDisconnect();
        ASSERT_TRUE(pressed) << "the window took no input while the engine waited";
        EXPECT_FALSE(startEnabled) << "a session could start";
        EXPECT_TRUE(callOffEnabled);
        EXPECT_FALSE(open) << "a profile could open";
        EXPECT_FALSE(openRan);
        const std::vector<std::wstring> calls = m_core.Calls();
        const auto at = std::find(calls.begin(), calls.end(), row.callOff);
        ASSERT_NE(at, calls.end());
        EXPECT_EQ(std::vector<std::wstring>(at + 1, calls.end()), row.after);
        EXPECT_EQ(dlg.graphMode, 0);
        EXPECT_TRUE(dlg.start_btn->isEnabled());
        EXPECT_FALSE(dlg.stop_btn->isEnabled());
        EXPECT_TRUE(panel.connect_btn->isEnabled());
        EXPECT_EQ(panel.connect_btn->text(), "Connect");
        EXPECT_FALSE(dlg.GetTopLevelWindow()->GetNode()->HasTimer(CTidewellDlg::kStatsTimer));
    }
}

// Catches: a URL check that lets a bad server through, connections configured without their
// servers, and a server that failed to connect without its message.
TEST_F(SessionWindowTest, ConnectChecksTheUrlsAndSaysWhichServerFailed) {
    CTabSettings& panel = Panel();
    panel.streamOn = true;
    Show(panel);
    struct Refusal {
        const char16_t *primary, *backup, *title;
    } refusals[] = {
        {u"rtmp://h/live/", u"RTMP://H/live", u"Invalid Orvo URL's"},
        {u"http://h/live", u"", u"Invalid Primary Orvo URL"},
        {u"rtmp://h/live#1", u"", u"Invalid Primary Orvo URL"},
        {u"", u"", u"Invalid Primary Orvo URL"},
        {u"rtmp://h/live", u"rtmp://b", u"Invalid Backup Orvo URL"},
    };
    for (const Refusal& r : refusals) {
        m_core.Reset();
        panel.primary_url_edit->SetText(r.primary);
        panel.backup_url_edit->SetText(r.backup);
        ScriptedModals modals;
        modals.Then(1);
        panel.OnBnClickedConnectDisconnect();
        ASSERT_EQ(modals.seen.size(), 1u);
        EXPECT_EQ(modals.seen[0].title, r.title);
        EXPECT_EQ(m_core.Count(L"ConnectAll"), 0);
    }

    m_core.Reset();
    panel.primary_url_edit->SetText(u"rtmpt://127.0.0.1:80/live/");
    panel.backup_url_edit->SetText(u"rtmp://127.0.0.1/backup");
    m_core.connectionStates["rtmpt://127.0.0.1:80/live"] = 1;
    {
        ScriptedModals modals;
        modals.Then(1);
        panel.OnBnClickedConnectDisconnect();
        ASSERT_EQ(modals.seen.size(), 1u);
        EXPECT_EQ(modals.seen[0].title, u"Problem with Backup Server");
    }
    EXPECT_EQ(m_core.Calls(), (std::vector<std::wstring>{L"ResetConnections", L"SetConfig", L"SetConnections",
                                                          L"ConnectAll"}));
    EXPECT_EQ(panel.primaryUrl, u"rtmpt://127.0.0.1:80/live");
    EXPECT_EQ(panel.connect_btn->text(), "Disconnect");
    panel.OnBnClickedConnectDisconnect();
    EXPECT_EQ(m_core.Count(L"DisconnectAll"), 1);
}

// Catches: a file in the movies folder entered with its folder, or one elsewhere without it; a
// chooser offering one file type, or not the one the session's codecs write.
TEST_F(SessionWindowTest, BrowseEntersABareNameInTheMoviesFolderElseTheFullPath) {
    CTabSettings& panel = Panel();
    const std::wstring videos = m_dlg->videoFolder;
    const std::u16string inMovies = mrkutils::ConvertToUTF16(videos + L"/sample.flv");
    const std::u16string elsewhere = u"/tmp/elsewhere/sample.flv";
    for (const auto& [chosen, shown] : {std::pair{inMovies, std::u16string(u"sample.flv")}, std::pair{elsewhere, elsewhere}}) {
        ScriptedModals modals;
        modals.Then([chosen = chosen](mrkui::ui::ModalRequest& request) {
            request.path = chosen;
            return 1;
        });
        panel.OnBnClickedBrowse();
        ASSERT_EQ(modals.seen.size(), 1u);
        EXPECT_EQ(modals.seen[0].kind, mrkui::ui::ModalRequest::kFileSave);
        EXPECT_EQ(panel.save_to_file_edit->GetText(), shown);
    }
    for (bool f4v : {false, true}) {
        panel.videoOn = true;
        panel.videoFormat = f4v ? u"H.264" : u"VP6";
        ASSERT_EQ(m_dlg->IsF4VOutput(), f4v);
        ScriptedModals modals;
        modals.Then(0);
        panel.OnBnClickedBrowse();
        ASSERT_EQ(modals.seen.size(), 1u);
        EXPECT_EQ(modals.seen[0].filters, (std::vector<std::u16string>{u"FLV Files (*.flv)", u"F4V Files (*.f4v)"}));
        EXPECT_EQ(modals.seen[0].filter, f4v ? 1 : 0);
    }
}

// Catches: a name typed without an extension that comes back without one, or with the extension of
// the file type offered first after the user picked the other.
TEST_F(SessionWindowTest, BrowseGivesATypedNameTheChosenFileTypesExtension) {
    CTabSettings& panel = Panel();
    panel.videoOn = true;
    struct Case {
        bool f4v;
        int picked;  // -1: the file type offered
        std::u16string shown;
    } cases[] = {{true, -1, u"clip.f4v"}, {true, 0, u"clip.flv"}, {false, -1, u"clip.flv"}, {false, 1, u"clip.f4v"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.f4v) + " " + std::to_string(c.picked));
        panel.videoFormat = c.f4v ? u"H.264" : u"VP6";
        ASSERT_EQ(m_dlg->IsF4VOutput(), c.f4v);
        QString question;
        test_support::ScriptedModals modals;
        modals.Then([&](mrkui::ui::ModalRequest& request) {
            return test_support::SaveAs(request, "clip", c.picked, false, question);
        });
        panel.OnBnClickedBrowse();
        EXPECT_EQ(panel.save_to_file_edit->GetText(), c.shown);
        EXPECT_TRUE(question.isEmpty()) << question.toStdString();
    }
}

// Catches: a minimum bit rate outside the first stream's rate, and auto-adjust left on with two
// streams or without a server.
TEST_F(SessionWindowTest, AutoAdjustKeepsTheMinimumWithinTheStreamAndOneStreamOnly) {
    CTabSettings& panel = Panel();
    panel.videoOn = true;
    panel.streamOn = true;
    panel.dropFrames = false;
    panel.bitrateRows = {{true, u"500", 320, 240}, {false, u"200", 320, 240}, {false, u"200", 320, 240}};
    struct Case {
        const char16_t *before, *after;
    } cases[] = {{u"", u"250"}, {u"-100", u"100"}, {u"900", u"500"}, {u"300", u"300"}, {u"abc", u"250"}};
    for (const Case& c : cases) {
        panel.minVideoBitrate = c.before;
        panel.autoadjust_chk->SetChecked(true);
        panel.OnBnClickedAutoAdjust();
        EXPECT_TRUE(panel.autoAdjustOn);
        EXPECT_EQ(panel.minVideoBitrate, c.after) << std::string(c.before, c.before + std::char_traits<char16_t>::length(c.before));
    }
    panel.bitrateRows[1].enabled = true;
    {
        ScriptedModals modals;
        modals.Then(1);
        panel.OnBnClickedAutoAdjust();
        ASSERT_EQ(modals.seen.size(), 1u);
        EXPECT_EQ(modals.seen[0].title, u"Auto Adjust Not Supported");
    }
    EXPECT_FALSE(panel.autoAdjustOn);
    EXPECT_FALSE(panel.autoadjust_chk->IsChecked());

    panel.bitrateRows[1].enabled = false;
    panel.streamOn = false;
    panel.autoadjust_chk->SetChecked(true);
    ScriptedModals modals;
    modals.Then(1);
    panel.OnBnClickedAutoAdjust();
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].title, u"Auto Adjust Disabled");
    EXPECT_FALSE(panel.autoAdjustOn);
}

}  // namespace
