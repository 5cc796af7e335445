// The UI layer and the desktop's framework adapters: typed lookup and its errors, custom nodes,
// silent programmatic sets against user actions with their change kinds, the executor's order,
// dropped and held calls, work run beside the event loop, the error manager, localizer, XML parser, string conversions and the
// picture text button's drawing.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <memory>
#include <thread>

#include "common/fake_core.h"
#include "common/private_test_folder.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/shell/picture_text_button.h"
#include "desktop/shell/tidewell_dlg.h"
#include "desktop/qt_test_support.h"
#include "platform/ui/controls.h"

using namespace mrkui::controls;
using mrkui::ui::GetTypedControlForID;
using mrkui::ui::IdMap;
using test_support::QtApp;
using test_support::RunEventsUntil;
using test_support::ScriptedModals;

namespace {

// Nothing is escaped, so class and name must already be plain XML text. With the default geometry
// widgets lie on top of each other; callers with several controls pass a y of 0, 40, 80 and so on,
// which clears the default height of 24.
std::string Widget(const char* cls, const char* name, int x = 0, int y = 0, int w = 80, int h = 24) {
    return std::string("<widget class=\"") + cls + "\" name=\"" + name + "\"><property name=\"geometry\"><rect><x>" +
           std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><width>" + std::to_string(w) +
           "</width><height>" + std::to_string(h) + "</height></rect></property></widget>";
}

// Puts the children into a 400 by 300 root view. Both spellings of the start button are declared
// as extending UI_PictureButton, so the lower-case one can still be built as a plain picture
// button when no custom node is made for it.
std::string Layout(const std::string& children) {
    return "<?xml version=\"1.0\"?><ui version=\"4.0\"><class>t</class><widget class=\"UI_View\" name=\"root\">"
           "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>400</width><height>300</height></rect>"
           "</property>" +
           children +
           "</widget><customwidgets>"
           "<customwidget><class>KAZEStartBtn</class><extends>UI_PictureButton</extends></customwidget>"
           "<customwidget><class>kazestartbtn</class><extends>UI_PictureButton</extends></customwidget>"
           "</customwidgets></ui>";
}

// Keeps the process-wide state of the layer in order around each test: the error manager pointer
// and the global pending list are set up fresh and cleared again, so no test sees the errors of
// another.
class UiLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QtApp();
        // The executor tests later ask for the manager with Get(false), so this call has to come
        // first.
        mrkui::ui::UI_NodeManager::Get(true);
        // The manager is registered by address and is a member of the fixture, so TearDown has to
        // unregister it before the fixture is destroyed.
        mrkcore::config::SetErrorManager(&m_errors);
        sPendingErrs.clear();
    }
    void TearDown() override {
        mrkcore::config::SetErrorManager(nullptr);
        sPendingErrs.clear();
    }

    // m_root owns the finished tree, while ids is the caller's map for finding controls in it. A
    // second call in one test deletes the first tree, and control pointers taken from it dangle.
    QWidget* Build(const std::string& children, IdMap& ids, mrkui::ui::CustomNodeFunction custom = {}) {
        m_root.reset(mrkui::ui::UI_NodeBuilder(Layout(children)).Build(ids, custom));
        return m_root.get();
    }

    TestErrorManager m_errors;
    // Destroyed with the fixture, after the test body's locals are gone. A test whose callbacks
    // refer to its locals must therefore reset it itself if closing the window can still fire
    // them.
    std::unique_ptr<QWidget> m_root;
};

TEST_F(UiLayerTest, TypedLookupFindsControlsAndRaisesTheToolkitErrorForAWrongKindOrMissingId) {
    IdMap ids;
    ASSERT_NE(Build(Widget("UI_Checkbox", "chk") + Widget("UI_PopupList", "list", 0, 40), ids), nullptr);
    EXPECT_EQ(GetTypedControlForID<UI_Checkbox>(ids, "chk")->GetID(), "chk");
    EXPECT_NE(GetTypedControlForID<UI_PopupList>(ids, "list"), nullptr);

    try {
        // The id exists but names a checkbox, so this takes the wrong-kind path and not the
        // missing-id one. Reaching FAIL means nothing was thrown.
        GetTypedControlForID<UI_PopupList>(ids, "chk");
        FAIL() << "no error for a wrong kind";
    } catch (const ZepTestException& e) {
        EXPECT_EQ(e.Data().message, u"Invalid type conversion.");
        EXPECT_TRUE(e.Data().showAlert);
        EXPECT_FALSE(e.Data().quit);
    }
    // Inside a handler the error lands in the pending list instead of crossing the event loop.
    EXPECT_EQ(m_errors.ExecuteFunctionWithTopLevelExceptionHandler([&] {
        // The lookup throws, so the 0 below is not returned; the handler answers 1 in its place,
        // and that is how a caller learns of the failure.
        GetTypedControlForID<UI_Checkbox>(ids, "missing");
        return 0;
    }),
              1);
    // Stops the test on an empty list, because front() on one is undefined.
    ASSERT_EQ(sPendingErrs.size(), 1u);
    EXPECT_EQ(sPendingErrs.front().message, u"Control not found.");
}

TEST_F(UiLayerTest, CustomNodesMatchTheTypeNameExactly) {
    test_support::FakeCore core;
    // The dialog serves only for its BuildCustomNodes. The core is declared before it and so
    // outlives it, since the dialog holds the factory pair made from that core.
    CTidewellDlg dlg(L"", {core.Factory(), core.Destroyer()});
    IdMap ids;
    Build(Widget("KAZEStartBtn", "start") + Widget("KAZEStopBtn", "stop", 0, 40) +
              Widget("kazestartbtn", "lower", 0, 80) + Widget("KAZERadioGroup", "group", 0, 120),
          ids, [&](const std::u16string& type) { return dlg.BuildCustomNodes(type); });
    // The lookup asks for the base class, which both a plain and a custom button satisfy; the
    // dynamic_cast is what tells which of the two was built.
    auto* start = dynamic_cast<KAZEPictureTextButton*>(GetTypedControlForID<UI_PictureButton>(ids, "start"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->Caption(), u"Start");
    EXPECT_EQ(dynamic_cast<KAZEPictureTextButton*>(GetTypedControlForID<UI_PictureButton>(ids, "stop"))->Caption(),
              u"Stop");
    auto* lower = GetTypedControlForID<UI_PictureButton>(ids, "lower");
    EXPECT_EQ(dynamic_cast<KAZEPictureTextButton*>(lower), nullptr) << "another case gets the standard node";
    EXPECT_NE(GetTypedControlForID<UI_RadioGroup>(ids, "group"), nullptr);
}

TEST_F(UiLayerTest, ProgrammaticSetsAreSilentAndUserActionsFireOnceWithTheirKind) {
    IdMap ids;
    // The group stands at x 200, clear of the column of controls 80 wide on the left, so each
    // click reaches the control it is meant for. Its height of 80 holds both radio buttons, the
    // lower ending at 30 + 24 = 54.
    QWidget* root = Build(Widget("UI_Checkbox", "chk") + Widget("UI_PopupList", "list", 0, 40) +
                              Widget("UI_EditText", "edit", 0, 80) + Widget("UI_NumberField", "number", 0, 120) +
                              Widget("UI_RadioGroup", "group", 200, 0, 150, 80),
                          ids);
    auto* chk = GetTypedControlForID<UI_Checkbox>(ids, "chk");
    auto* list = GetTypedControlForID<UI_PopupList>(ids, "list");
    auto* edit = GetTypedControlForID<UI_EditText>(ids, "edit");
    auto* number = GetTypedControlForID<UI_NumberField>(ids, "number");
    auto* group = GetTypedControlForID<UI_RadioGroup>(ids, "group");
    // The group is the Qt parent and deletes the buttons with itself. The checks below count on
    // creation order giving the values: radio0 is 0 and radio1 is 1.
    auto* radio0 = new UI_RadioButton(group);
    auto* radio1 = new UI_RadioButton(group);
    radio0->setText("zero");
    radio1->setText("one");
    radio0->setGeometry(0, 0, 120, 24);
    radio1->setGeometry(0, 30, 120, 24);
    root->show();
    root->activateWindow();
    // Qt gives keyboard focus only within the active window, so the focus and key steps would be
    // unreliable before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(root));

    std::vector<std::pair<std::string, int>> fired;
    // The name is captured by copy because the list of pairs is a temporary that ends with the
    // loop. The log is captured by reference, so the controls must not notify once it has gone out
    // of scope.
    for (auto [name, node] : std::vector<std::pair<std::string, mrkui::ui::UI_Node*>>{
             {"chk", chk}, {"list", list}, {"edit", edit}, {"number", number}, {"group", group}})
        node->NotifyWhenChangedInteractively([&fired, name](int kind) { fired.emplace_back(name, kind); });
    // The items and limits are set after the callbacks are in place, so they too must stay silent.
    // They come before the values so that entry 1 exists and 5 lies within the range.
    list->AddItem(u"one");
    list->AddItem(u"two");
    number->SetLimits(0, 100);

    chk->SetChecked(true);
    list->SetValue(1);
    edit->SetText(u"text");
    number->SetValue(5);
    group->SetValue(1);
    edit->SetKeyboardFocus();
    // The streamed text is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(fired.empty()) << "a programmatic set notified " << fired.front().first;
    EXPECT_TRUE(chk->IsChecked());
    EXPECT_EQ(group->GetValue(), 1);

    struct Case {
        std::string control;
        std::function<void()> act;
        int kind;
    };
    // The actions start from the values set above, and each is chosen to change its control: a
    // click unchecks the box, Up moves the list from entry 1 to 0, and radio0 takes over from
    // radio1. An action that left the value as it was could not show a notification.
    const std::vector<Case> cases = {
        {"chk", [&] { QTest::mouseClick(chk, Qt::LeftButton, {}, QPoint(8, 12)); }, mrkui::ui::kChangeCommitted},
        {"list", [&] { QTest::keyClick(list, Qt::Key_Up); }, mrkui::ui::kChangeCommitted},
        {"edit", [&] { QTest::keyClick(edit, Qt::Key_A); }, mrkui::ui::kChangeTyping},
        {"number", [&] { QTest::keyClick(number, Qt::Key_Up); }, mrkui::ui::kChangeStepped},
        {"group", [&] { QTest::mouseClick(radio0, Qt::LeftButton, {}, QPoint(8, 12)); }, mrkui::ui::kChangeCommitted},
    };
    for (const auto& c : cases) {
        // The log is emptied before each action, so a size of 1 proves one notification for that
        // action alone; the assertion also guards the index below.
        fired.clear();
        c.act();
        ASSERT_EQ(fired.size(), 1u) << c.control;
        EXPECT_EQ(fired[0], std::make_pair(c.control, c.kind)) << c.control;
    }
    EXPECT_FALSE(chk->IsChecked());
    EXPECT_EQ(list->GetValue(), 0);
    // One step up from the 5 set by the program.
    EXPECT_EQ(number->GetValue(), 6);
    EXPECT_EQ(group->GetValue(), 0);

    // Focus given by the user is kind 3; the program's own focus stays silent (checked above).
    fired.clear();
    // The edit field already has the focus from SetKeyboardFocus, so clicking it straight away
    // would gain nothing. Clicking the number field's inner line edit first takes the focus away.
    QTest::mouseClick(number->findChild<QLineEdit*>(), Qt::LeftButton);
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_FALSE(fired.empty());
    // Only the last entry is checked, since the click on the number field may log entries of its
    // own. The int conversion gives the pair the same type as those in the log.
    EXPECT_EQ(fired.back(), std::make_pair(std::string("edit"), int(mrkui::ui::kChangeFocusGained)));

    // A secret field masks what it shows.
    edit->SetSecret(true);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    m_root.reset();  // while `fired` still exists: closing the window ends the edit
}

TEST_F(UiLayerTest, ExecutorKeepsEachThreadsOrderAndNeverWaits) {
    auto& executor = mrkui::ui::UI_NodeManager::Get(false)->GetExecutor();
    constexpr int kPerThread = 300;
    // One list per posting thread, but filled only by the posted calls, which run on the UI
    // thread; that is why it needs no lock.
    std::vector<std::vector<int>> seen(3);
    std::atomic<int> posted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                executor.Post([&seen, t, i] { seen[t].push_back(i); });
                // Counted after Post has returned, so the total of 900 shows that no post was left
                // waiting.
                ++posted;
            }
        });
    // The UI thread runs no events while it joins. A Post that waited for its call to run would
    // hang here.
    for (auto& thread : threads) thread.join();
    // Every post returned before the UI thread ran a single call.
    EXPECT_EQ(posted.load(), 3 * kPerThread);
    EXPECT_TRUE(seen[0].empty() && seen[1].empty() && seen[2].empty());
    ASSERT_TRUE(RunEventsUntil([&] {
        return seen[0].size() + seen[1].size() + seen[2].size() == size_t(3 * kPerThread);
    }));
    // Only the order within a thread is promised. Calls of different threads may be interleaved in
    // any way, so each list is checked on its own.
    for (const auto& order : seen) {
        ASSERT_EQ(order.size(), size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(order[i], i);
    }
}

// The window's side of the engine's hand-offs: a thread that goes on posting while the UI thread
// runs what it posted. Each call reads what its thread wrote just before posting it, so under the
// race checker this fails unless the hand-off through Qt's queue is visible to it.
TEST_F(UiLayerTest, ExecutorHandsOverWhatAThreadStillRunningWrote) {
    auto& executor = mrkui::ui::UI_NodeManager::Get(false)->GetExecutor();
    constexpr int kCalls = 2000;
    std::vector<int> seen;
    std::atomic<bool> started{false};
    std::thread poster([&] {
        started = true;
        for (int i = 0; i < kCalls; ++i) {
            // Every payload is newly allocated and filled on the posting thread, then read on the
            // UI thread. The shared pointer in the closure keeps it alive until the call has run.
            auto payload = std::make_shared<std::vector<int>>(16, i);
            executor.Post([&seen, payload] { seen.push_back(payload->back()); });
            // Gives way at 0, 50, 100 and so on, 40 times in all, so that running calls can
            // overlap with posting instead of following it.
            if (i % 50 == 0) std::this_thread::yield();
        }
    });
    const bool ran = RunEventsUntil([&] { return started && seen.size() == size_t(kCalls); }, 60000);
    // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
    // thread that is still joinable ends the whole process.
    poster.join();
    ASSERT_TRUE(ran) << seen.size() << " of " << kCalls << " calls ran";
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(UiLayerTest, ExecutorDropsCallsWhoseContextIsGoneAndHoldsCallsWhileAModalRuns) {
    auto& executor = mrkui::ui::UI_NodeManager::Get(false)->GetExecutor();
    std::vector<std::string> ran;
    auto gone = std::make_shared<int>(0);
    auto alive = std::make_shared<int>(0);
    executor.Post(gone, [&] { ran.push_back("gone"); });
    executor.Post(alive, [&] { ran.push_back("alive"); });
    // Drops the test's own reference while the call is still queued. The call is dropped only if
    // the executor's hold on the context does not keep the object alive.
    gone.reset();
    ASSERT_TRUE(RunEventsUntil([&] { return !ran.empty(); }));
    // One more round, so that a call wrongly kept for the dead context gets its chance to show up
    // before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, std::vector<std::string>{"alive"});

    ran.clear();
    // No events run between this post and the modal, so the call is still queued when the modal
    // starts and has to be held like one posted during it.
    executor.Post([&] { ran.push_back("before"); });
    ScriptedModals modals;
    // This answer stands in for the user's handling of the dialog, and the 1 it returns is what
    // RunModal hands back.
    modals.Then([&](mrkui::ui::ModalRequest&) {
        executor.Post([&] { ran.push_back("during"); });
        executor.PostRedraw(alive, [&] { ran.push_back("redraw"); });
        // The modal's own loop runs events: only the redraw may go through.
        RunEventsUntil([&] { return !ran.empty(); }, 2000);
        // The wait above ends as soon as the redraw has run; these extra rounds give the two held
        // calls every opportunity to slip through.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(ran, std::vector<std::string>{"redraw"});
        return 1;
    });
    QDialog dialog;
    EXPECT_EQ(mrkui::ui::RunModal(dialog), 1);
    EXPECT_EQ(ran, std::vector<std::string>{"redraw"}) << "held calls ran inside the modal's caller";
    // Once the modal is over, normal event handling releases the held calls in the order of
    // posting, the one from before the modal first.
    ASSERT_TRUE(RunEventsUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"redraw", "before", "during"}));
}

// Catches: work run on the UI thread (the windows freeze until it returns), posted calls run in
// the middle of the handler that waits, and a quit that waits for the work's own wait to end or
// leaves its thread running.
TEST_F(UiLayerTest, WorkBesideTheEventLoopKeepsEventsGoingHoldsPostedCallsAndAQuitCallsItOff) {
    auto& executor = mrkui::ui::UI_NodeManager::Get(false)->GetExecutor();
    const std::thread::id ui = std::this_thread::get_id();
    // The work's waits, bounded so a broken wait fails instead of hanging.
    auto until = [](const std::atomic<bool>& flag) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!flag && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };

    std::atomic<bool> ticked{false};
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { ticked = true; });
    tick.start();
    // Written by the work and read only after RunOffUIThread has returned, as is the call-off
    // thread's id below; neither is atomic, so that order matters.
    std::thread::id worker;
    std::vector<std::string> ran;
    const bool returned = mrkui::ui::RunOffUIThread(
        [&] {
            worker = std::this_thread::get_id();
            // Only the timer's handler sets the flag, and it needs the UI thread's event loop.
            // Work run on the UI thread itself would block the timer, wait out the 20 seconds and
            // leave the flag unset.
            until(ticked);  // returns once the UI thread has run a timer meanwhile
            // Posted while the UI thread is processing events for the wait, so it would run at
            // once if such calls were not held until the caller is back in its normal loop.
            executor.Post([&] { ran.push_back("posted"); });
        },
        [] { ADD_FAILURE() << "called off without a quit"; });
    tick.stop();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(ticked) << "no event ran while the work ran";
    EXPECT_NE(worker, ui);
    EXPECT_TRUE(ran.empty()) << "a held call ran inside the caller";
    EXPECT_TRUE(RunEventsUntil([&] { return ran.size() == 1; }));

    // The program quits during the wait: the work is called off from the UI thread, and the wait
    // ends once the work has returned.
    std::atomic<bool> calledOff{false};
    std::thread::id callOffThread;
    // Starts as true, so the check for false also fails when the handler below did not run at all.
    bool quitReturned = true;
    // Deferred with a zero timer so that it runs inside exec(): exit() has no effect while no
    // event loop is running.
    QTimer::singleShot(0, [&] {
        // Fires during the wait started on the next line, so the quit arrives while the work is
        // still busy.
        QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
        // The work ends only when the call-off sets its flag. Without a call-off it would run to
        // the 20 second bound and fail the checks instead of hanging.
        quitReturned = mrkui::ui::RunOffUIThread([&] { until(calledOff); },
                                                 [&] {
                                                     callOffThread = std::this_thread::get_id();
                                                     calledOff = true;
                                                 });
    });
    QCoreApplication::exec();
    EXPECT_FALSE(quitReturned);
    EXPECT_TRUE(calledOff);
    EXPECT_EQ(callOffThread, ui);
}

TEST_F(UiLayerTest, PendingErrorsAreShownAfterEachDispatchAndAFatalOneEndsTheLoop) {
    ScriptedModals modals;
    // A single answer is scripted, for the single box this test expects.
    modals.Then(1);
    // The record carries the message, the alert flag and the quit flag, in that order. With the
    // alert flag set the message becomes a box, and the pending list is empty again once Dispatch
    // returns.
    mrkui::ui::Dispatch([] { throw ZepTestException({u"Broken", true, false}); });
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].title, u"Error");
    EXPECT_EQ(modals.seen[0].text, u"Broken");
    EXPECT_TRUE(sPendingErrs.empty());

    // Anything else becomes the quitting record; without an alert flag nothing is shown.
    mrkui::ui::Dispatch([] { throw ZepTestException({u"Quiet", false, false}); });
    // Still the one box from before, so the second error was handled without showing anything.
    EXPECT_EQ(modals.seen.size(), 1u);
    // Goes to the handler directly and not through Dispatch, so the record stays in the pending
    // list to be examined. The lambda names its return type because a body that only throws would
    // be deduced as void.
    EXPECT_EQ(m_errors.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw 42; }), 1);
    ASSERT_EQ(sPendingErrs.size(), 1u);
    EXPECT_EQ(sPendingErrs.front().message, u"Unknown error; quitting application");
    EXPECT_TRUE(sPendingErrs.front().quit);
    sPendingErrs.clear();
}

TEST_F(UiLayerTest, ErrorManagerAndLocalizerFollowTheirKeys) {
    CustomLocalizer localizer;
    // A known key yields the text after its equals sign, trailing space included, as the next line
    // shows. An unknown key comes back whole and is not split.
    EXPECT_EQ(localizer.GetLocalizedString("$$$/mrkui/dialogs/Choose=Choose"), u"Choose");
    EXPECT_EQ(localizer.GetLocalizedString("$$$/mrkui/dialogs/Enable=Enable: "), u"Enable: ");
    EXPECT_EQ(localizer.GetLocalizedString("$$$/mrkui/dialogs/Other=Other"), u"$$$/mrkui/dialogs/Other=Other");

    struct Case {
        mrkcore::config::ErrorLevel level;
        const char* key;
        bool alert;
        std::u16string message;
        bool quit;
    };
    // The message is what follows the first equals sign, so "one=two" keeps its second one, and a
    // key without any is used whole. With no replacement strings given, "%1" stays as it is. The
    // quit flag follows the level, the alert flag the argument.
    for (const Case& c : {Case{mrkcore::config::kErrorNormal, "$$$/a/b=one=two", true, u"one=two", false},
                          Case{mrkcore::config::kErrorNormal, "no separator", false, u"no separator", false},
                          Case{mrkcore::config::kErrorFatal, "$$$/x=Fatal %1", true, u"Fatal %1", true}}) {
        try {
            m_errors.ThrowError(c.level, c.key, 0, 0, c.alert, "r1", nullptr, nullptr, nullptr);
        } catch (const ZepTestException& e) {
            EXPECT_EQ(e.Data().message, c.message) << c.key;
            EXPECT_EQ(e.Data().showAlert, c.alert) << c.key;
            EXPECT_EQ(e.Data().quit, c.quit) << c.key;
        }
    }
    // The neighbours on both sides show that 512 is matched exactly and is not a threshold.
    EXPECT_FALSE(m_errors.PurgeMemory(511));
    EXPECT_FALSE(m_errors.PurgeMemory(513));
    try {
        m_errors.PurgeMemory(512);
        FAIL() << "512 must raise";
    } catch (const ZepTestException& e) {
        EXPECT_EQ(e.Data().message, u"Random Error");
    }
}

// Turns the parser's callbacks into a flat list of strings that can be compared in one step.
// Character data is gathered and reported only at the end of the document, because a SAX parser
// may deliver one run of text in several pieces.
class Recorder : public mrkcore::xml::AbstractParseHandler {
public:
    explicit Recorder(std::vector<std::string>& events) : m_events(events) {}
    void StartDocument() override { m_events.push_back("doc"); }
    void StartElement(const mrkcore::UTF16String& name,
                      const std::map<mrkcore::UTF16String, mrkcore::UTF16String>& attributes) override {
        std::string text = "<" + mrkcore::UTF16ToUTF8(name);
        // The map is walked in key order, so attributes are logged sorted and not as written: z
        // before b in the source comes out as b, then z.
        for (const auto& [k, v] : attributes) text += " " + mrkcore::UTF16ToUTF8(k) + "=" + mrkcore::UTF16ToUTF8(v);
        m_events.push_back(text);
        // Stands for a handler that fails in the middle of a document. The element is logged
        // first; the parser has to turn the exception into its failure result.
        if (name == u"boom") throw std::runtime_error("handler failure");
    }
    void EndElement(const mrkcore::UTF16String& name) override { m_events.push_back("/" + mrkcore::UTF16ToUTF8(name)); }
    void Characters(const mrkcore::UTF16String& text) override { m_chars += mrkcore::UTF16ToUTF8(text); }
    void EndDocument() override { m_events.push_back("end:" + m_chars); }

private:
    std::vector<std::string>& m_events;
    std::string m_chars;
};

TEST_F(UiLayerTest, LibXml2ParserReportsElementsAndFailsBadDocumentsWithoutLoadingAnything) {
    mrkcore::xml::LibXML2ParserFactory factory;
    // A new Recorder for each call starts with no gathered text, but events belongs to the caller,
    // who has to clear it between documents.
    auto parse = [&](const std::string& text, std::vector<std::string>& events) {
        std::unique_ptr<mrkcore::xml::AbstractParseHandler> handler = std::make_unique<Recorder>(events);
        return factory.GetParser(handler)->ParseBuffer(text);
    };
    std::vector<std::string> events;
    EXPECT_EQ(parse("<a z=\"1\" b=\"\xC3\xA9\"><e/>x&amp;y</a>", events), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"doc", "<a b=\xC3\xA9 z=1", "<e", "/e", "/a", "end:x&y"}));

    // Four ways to fail: crossed tags, an empty buffer, an entity that was not declared and a
    // handler that throws. All give the same result, 10.
    for (const char* bad : {"<a><b></a>", "", "<a>&undeclared;</a>", "<a><boom/></a>"}) {
        events.clear();
        EXPECT_EQ(parse(bad, events), 10) << bad;
    }
    // An external entity is never fetched: its text does not reach the handler.
    const std::string folder = test_support::TempFolder("desktop_ui_entity_");
    ASSERT_FALSE(folder.empty());
    const std::string secretPath = folder + "/secret";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the parser could open it.
    std::ofstream(secretPath) << "SECRET-TEXT";
    events.clear();
    parse("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secretPath + "\">]><a>[&e;]</a>", events);
    std::filesystem::remove_all(folder);
    for (const auto& e : events) EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
}

TEST(StringConversionTest, WideAndUtf16RoundTripWithSurrogatePairs) {
    const std::wstring wide = L"a\u00e9\U0001F600z";
    const auto utf16 = mrkutils::ConvertToUTF16(wide);
    // Four wide characters become five units. U+1F600 less 0x10000 is 0xF600; its upper ten bits,
    // 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
    EXPECT_EQ(utf16, (std::u16string{u'a', 0x00E9, 0xD83D, 0xDE00, u'z'}));
    EXPECT_EQ(mrkutils::ConvertToWstring(utf16), wide);
    EXPECT_TRUE(mrkutils::ConvertToUTF16(L"").empty());
    // A lone surrogate stays one character.
    EXPECT_EQ(mrkutils::ConvertToWstring(std::u16string{0xD800, u'x'}), (std::wstring{wchar_t(0xD800), L'x'}));
}

// Counts pixels of a colour (within a small tolerance) in an image.
int CountColour(const QImage& image, QColor colour, int tolerance = 24) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The channels are compared one by one and alpha is ignored. With the default
            // tolerance white counts from 231 upwards and black up to 24, so the faintest blends
            // at the edges of letters are left out.
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

TEST_F(UiLayerTest, PictureTextButtonDrawsItsCaptionWhiteOrGreyOverAShadowAtEverySize) {
    KAZEPictureTextButton button(u"Start");
    QPixmap blue(10, 10);
    // This blue is far from both white and black on at least one channel, so the picture adds
    // nothing to either count and only the caption and its shadow are measured.
    blue.fill(QColor(0, 0, 200));
    button.SetImageSupply([&](UI_PictureSupplyMessage* m) { m->picture = blue; });
    for (QSize size : {QSize(120, 36), QSize(200, 60)}) {
        button.resize(size);
        // grab() renders the widget into a pixmap without its window being shown.
        const QImage enabled = button.grab().toImage();
        EXPECT_GT(CountColour(enabled, Qt::white), 20) << size.width();
        EXPECT_GT(CountColour(enabled, Qt::black), 20) << size.width();
        // The caption sits about the centre: its white pixels' mean is near the middle.
        double sumX = 0;
        int n = 0;
        // Averages the x of the bright pixels. The blue has a lightness of 100 and stays out. At a
        // width of 120 the mean has to lie between 56 and 64.
        for (int y = 0; y < enabled.height(); ++y)
            for (int x = 0; x < enabled.width(); ++x)
                if (enabled.pixelColor(x, y).lightness() > 230) sumX += x, ++n;
        ASSERT_GT(n, 0);
        EXPECT_NEAR(sumX / n, size.width() / 2.0, 4.0) << size.width();
    }
    button.setEnabled(false);
    const QImage disabled = button.grab().toImage();
    // The narrower tolerance keeps the two colours well apart: white counts from 245 up, the grey
    // from 118 to 138. The shadow is still expected in black.
    EXPECT_EQ(CountColour(disabled, Qt::white, 10), 0);
    EXPECT_GT(CountColour(disabled, QColor(128, 128, 128), 10), 20);
    EXPECT_GT(CountColour(disabled, Qt::black), 20);
}

// A picture button whose supplier has one picture for every state draws it faint when disabled;
// one whose supplier has a disabled picture of its own draws that picture as it is.
TEST_F(UiLayerTest, PictureButtonGreysItsOnePictureWhenDisabledAndKeepsAPictureOfItsOwn) {
    QPixmap white(12, 12), grey(12, 12);
    white.fill(Qt::white);
    grey.fill(QColor(90, 90, 90));
    struct Case {
        const char* name;
        std::function<void(UI_PictureSupplyMessage*)> supply;
        QColor disabledCentre;  // none: the picture stands off the ground less than when enabled
    };
    // The third supplier makes a new pixmap at every call, so its pictures are equal in pixels but
    // not the same object. It has to be treated like the first, which a comparison by identity
    // would miss.
    const std::vector<Case> cases = {
        {"one picture", [&](UI_PictureSupplyMessage* m) { m->picture = white; }, QColor()},
        {"a disabled picture",
         [&](UI_PictureSupplyMessage* m) {
             // The state is a set of flags, so the disabled bit is tested on its own, whatever
             // others are set with it.
             m->picture = (m->state & UI_PictureSupplyMessage::kDisabled) ? grey : white;
         },
         QColor(90, 90, 90)},
        {"the same picture made twice",
         [&](UI_PictureSupplyMessage* m) {
             QPixmap again(12, 12);
             again.fill(Qt::white);
             m->picture = again;
         },
         QColor()},
    };
    for (const Case& c : cases) {
        UI_PictureButton button;
        button.resize(24, 24);
        // On a dark ground, as in the window, so that a faint picture shows as one.
        QPalette dark = button.palette();
        dark.setColor(button.backgroundRole(), QColor(60, 60, 60));
        button.setPalette(dark);
        button.setAutoFillBackground(true);
        button.SetImageSupply(c.supply);
        // The centre pixel of the 24 by 24 button, sampled again at the same place once it is
        // disabled.
        const QColor enabled = button.grab().toImage().pixelColor(12, 12);
        EXPECT_EQ(enabled, QColor(Qt::white)) << c.name;
        button.setEnabled(false);
        const QColor disabled = button.grab().toImage().pixelColor(12, 12);
        // The ground's lightness, matching the palette above. White stands 255 - 60 = 195 off it
        // and 0.6 of that is 117, so the disabled centre must be darker than 177 to count as
        // faint.
        const int ground = 60;
        if (c.disabledCentre.isValid()) EXPECT_EQ(disabled, c.disabledCentre) << c.name;
        else EXPECT_LT(std::abs(disabled.lightness() - ground), std::abs(enabled.lightness() - ground) * 0.6) << c.name;
    }
}

// Where the main window goes: centred in the usable area with its frame, smaller when the area is,
// never below the minimum, and with its title bar in the area when even the minimum is too large.
TEST(WindowPlacementTest, TheWindowAndItsFrameLieCentredInTheUsableArea) {
    using mrkui::utility::FitInUsableArea;
    using mrkui::utility::FrameExtents;
    // Rectangles are x, y, width and height; frame extents are left, top, right and bottom. The
    // client is the window without its frame, so its corner already includes the left and top
    // extents.
    struct Case {
        const char* name;
        mrkui::RectT<int> usable;
        FrameExtents frame;
        mrkui::RectT<int> client;
    };
    // In the second case the frame leaves 1364 by 703: the spare width of 340 is halved and the
    // left extent added, 170 + 1 = 171, and the height shrinks from 775 to 703. In the last the
    // width stays at 1024 on a screen of 800, and the corner stays at the frame's 2, 2 instead of
    // going negative.
    const std::vector<Case> cases = {
        {"large screen, no frame", {0, 0, 1280, 1024}, {}, {128, 125, 1024, 775}},
        {"1366x768, panel below", {0, 0, 1366, 728}, {1, 20, 1, 5}, {171, 20, 1024, 703}},
        {"1366x768, panel above", {0, 32, 1366, 736}, {1, 20, 1, 5}, {171, 52, 1024, 711}},
        {"second monitor", {1920, 0, 1366, 768}, {}, {2091, 0, 1024, 768}},
        {"smaller than the minimum", {0, 0, 800, 600}, {2, 2, 2, 2}, {2, 2, 1024, 600}},
    };
    // The wanted size is 1024 by 775 and the minimum 1024 by 600, so only the height can give way
    // on a small screen.
    for (const Case& c : cases)
        EXPECT_EQ(FitInUsableArea(c.usable, c.frame, 1024, 775, 1024, 600), c.client) << c.name;
}

}  // namespace
