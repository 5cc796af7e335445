// The engine sink: reports from engine threads reach the UI thread in each thread's order, letter
// case does not matter, and each report leads to its handler; a report after the window logic is
// gone does nothing.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/session/encoding_log.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/shell_fixture.h"

using test_support::RunEventsUntil;
using test_support::ScriptedModals;

namespace {

// The tests start the window over the engine double, emit reports through it as the engine would,
// and then run the UI event loop so that the queued reports reach their handlers. What the
// handlers did is read from the log panel's text, the window's graphMode, the engine calls counted
// by the double and the message boxes caught by ScriptedModals. Each check has to come after the
// events have run, because Emit alone leaves a report waiting.
class SinkTest : public test_support::ShellFixture {
protected:
    std::wstring PanelText() {
        return mrkutils::ConvertToWstring(m_dlg->TabLog()->LogView()->GetText());
    }
    // Several passes, since handling one event may post another. It does not wait for late events,
    // so it suits reports emitted on the test's own thread.
    void Settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

TEST_F(SinkTest, ReportsFromSeveralThreadsKeepEachThreadsOrder) {
    Start();
    constexpr int kReports = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReports; ++i)
                m_core.Emit(L"Log", L"DisplayLog", L"t" + std::to_wstring(t) + L"#" + std::to_wstring(i) + L";");
        });
    // This thread runs no events while it joins, so emitting must not wait for the UI thread or
    // the test would hang here.
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(RunEventsUntil([&] { return PanelText().find(L"t2#99;") != std::wstring::npos &&
                                            PanelText().find(L"t1#99;") != std::wstring::npos &&
                                            PanelText().find(L"t0#99;") != std::wstring::npos; }));
    const std::wstring text = PanelText();
    for (int t = 0; t < 3; ++t) {
        size_t last = 0;
        for (int i = 0; i < kReports; ++i) {
            // The semicolon ends the number: without it the search for t1#1 would also match
            // t1#10. Since last restarts at 0 for each thread, lines of different threads may
            // interleave freely.
            const size_t at = text.find(L"t" + std::to_wstring(t) + L"#" + std::to_wstring(i) + L";");
            ASSERT_NE(at, std::wstring::npos);
            EXPECT_GE(at, last) << t << " " << i;
            last = at;
        }
    }
}

TEST_F(SinkTest, RunFailuresStopOnlyAnEncodingSessionInAnyLetterCase) {
    CTidewellDlg& dlg = Start();
    struct Case {
        const wchar_t* category;
        const wchar_t* event;
        int modeBefore;
        int modeAfter;
        int stops;
    };
    // The last row pairs a known event with an unknown category, so a handler that looked at the
    // event alone would fail it.
    const Case cases[] = {
        {L"DShowEvent", L"Graph.Run.Failed", 1, 0, 1},
        {L"dshowevent", L"graph.run.failed", 1, 0, 1},
        {L"DSHOWEVENT", L"GRAPH.RUN.FAILED", 0, 0, 0},
        {L"DShowEvent", L"Graph.Stop.Success", 1, 1, 0},
        {L"DShowEvent", L"Graph.Stop.Failed", 1, 1, 0},
        {L"DShowEvent", L"Graph.Stopped.WrongSampleTimestamp", 1, 0, 1},
        {L"DShowEvent", L"Graph.Stopped.NoOutput", 1, 0, 1},
        {L"DShowEvent", L"Graph.Stopped.FormatChanged", 1, 1, 0},
        {L"Unknown", L"Graph.Run.Failed", 1, 1, 0},
    };
    for (const Case& c : cases) {
        // Clears the calls counted so far, so that each row is checked against its own stops and
        // previews.
        m_core.Reset();
        dlg.graphMode = c.modeBefore;
        m_core.Emit(c.category, c.event);
        Settle();
        EXPECT_EQ(dlg.graphMode, c.modeAfter) << std::wstring(c.event).size() << " " << c.modeBefore;
        // A stopped session is followed by the preview's rebuild, which stops the graph first.
        EXPECT_EQ(m_core.Count(L"TWStop"), 2 * c.stops);
        EXPECT_EQ(m_core.Count(L"TWPreview"), c.stops);
    }
}

TEST_F(SinkTest, ALostDeviceShowsTheEncodingOrThePreviewMessage) {
    CTidewellDlg& dlg = Start();
    ScriptedModals modals;
    modals.Then(1);
    modals.Then(1);
    modals.Then(1);
    // Drops the calls made during start-up, which would otherwise add to the counts checked at the
    // end.
    m_core.Reset();
    dlg.graphMode = 1;
    m_core.Emit(L"DShowEvent", L"Graph.Stopped.DeviceLost");
    Settle();
    dlg.graphMode = 0;
    m_core.Emit(L"DShowEvent", L"Graph.Stopped.DeviceLost");
    Settle();
    // An engine error is shown as it came, title and text as given.
    m_core.Emit(L"DShowEvent", L"Error", L"Engine %n title", L"what %s happened");
    Settle();
    ASSERT_EQ(modals.seen.size(), 3u);
    EXPECT_EQ(modals.seen[0].title, u"Problem capturing audio/video data");
    EXPECT_EQ(modals.seen[0].text,
              u"Encoding process is stopped due to audio/video device removal. Please attach the capture device and "
              u"start encoding again");
    EXPECT_EQ(modals.seen[1].title, u"Audio/video device disconnected");
    EXPECT_EQ(modals.seen[1].text, u"Please reattach the capture device or select another device");
    // The percent signs would come out changed if the title or text were used as a format string.
    EXPECT_EQ(modals.seen[2].title, u"Engine %n title");
    EXPECT_EQ(modals.seen[2].text, u"what %s happened");
    // Only the encoding session stops, and the preview is rebuilt after it.
    EXPECT_EQ(m_core.Count(L"TWStop"), 2);
    EXPECT_EQ(m_core.Count(L"TWPreview"), 1);
}

TEST_F(SinkTest, AReportAfterTheWindowLogicIsGoneDoesNothing) {
    CTidewellDlg& dlg = Start();
    dlg.graphMode = 1;
    // No events run between this and Terminate, so the report is still queued when the window
    // logic ends; the two below are emitted after it.
    m_core.Emit(L"DShowEvent", L"Error", L"queued", L"before the end");
    dlg.Terminate();
    ScriptedModals none;  // any box now fails the test
    m_core.Emit(L"DShowEvent", L"Graph.Stopped.DeviceLost");
    m_core.Emit(L"ConnectionEvents", L"Connected");
    Settle();
    // The reference dlg dangles from here on.
    m_dlg.reset();
}

}  // namespace
