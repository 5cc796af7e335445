// The window over the real engine while a server is reached that accepts and never answers: Start
// and Connect leave the window live (it repaints and takes the control that calls the wait off),
// and Stop, Disconnect, SIGTERM and closing the window end the wait at once, leaving the window
// idle or the program ended. And while a server answers after 3 s: a menu command given meanwhile,
// by its item or its shortcut, opens nothing, the start or connect goes on as soon as the server
// answered, and the items and shortcuts come back after. Run on a virtual X server, the window
// driven as a user drives it, through the program's own event loop and signal handling.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text/text_conversion.h"
#include "common/scoped_env.h"
#include "desktop/session/encoding_log.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "desktop/shell_fixture.h"
#include "desktop/user_actions.h"
#include "peers/peer_process.h"

namespace {

namespace fs = std::filesystem;
using test_support::AnswerEveryBox;
using test_support::Choose;
using test_support::Narrow;
using test_support::Tick;
using test_support::Type;
using Clock = std::chrono::steady_clock;
using test_support::RunEventsUntil;

// Far below the 60 s a silent server holds a connect, far above what a called-off wait takes on
// a loaded machine.
constexpr auto kAnswered = std::chrono::seconds(20);

// A TCP listener on 127.0.0.1 at a port the system picks, standing for a server that accepts and
// never answers: it takes every connection, reads and drops whatever comes, and notes when the
// first came and which the client has closed since.
class SilentListener {
public:
    SilentListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~SilentListener() {
        if (m_thread.joinable()) {
            [[maybe_unused]] ssize_t n = ::write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (int fd : {m_fd, m_wake[0], m_wake[1]})
            if (fd >= 0) ::close(fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return m_port; }
    std::optional<Clock::time_point> FirstAccepted() const {
        std::lock_guard lock(m_lock);
        return m_first;
    }
    // Connections taken and not closed by the client yet.
    int Open() const {
        std::lock_guard lock(m_lock);
        return int(m_clients.size());
    }

private:
    void Run() {
        for (;;) {
            std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_fd, POLLIN, 0}};
            {
                std::lock_guard lock(m_lock);
                for (int client : m_clients) fds.push_back({client, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                std::lock_guard lock(m_lock);
                if (client >= 0) m_clients.push_back(client);
                if (client >= 0 && !m_first) m_first = Clock::now();
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                char bytes[4096];
                if (::read(fds[i].fd, bytes, sizeof bytes) > 0) continue;
                ::close(fds[i].fd);
                std::lock_guard lock(m_lock);
                std::erase(m_clients, fds[i].fd);
            }
        }
        std::lock_guard lock(m_lock);
        for (int client : m_clients) ::close(client);
        m_clients.clear();
    }

    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<int> m_clients;              // guarded by m_lock
    std::optional<Clock::time_point> m_first;  // guarded by m_lock
};

// Counts the paintings of a widget while a flag holds.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* widget, const bool& counting) : m_counting(counting) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_counting) ++count;
        return false;
    }

private:
    const bool& m_counting;
};


double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The window as the X server shows it now, kept for a person to look at; with `over`, a pop-up open
// over it, the screen where both lie.
void Keep(QWidget* window, const std::string& name, QWidget* over = nullptr) {
    const QString path = test_support::ShotPath(name);
    if (path.isEmpty() || !window->screen()) return;
    const QRect area = over ? window->frameGeometry().united(over->frameGeometry()) : QRect();
    const QPixmap shot = over ? window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                              : window->screen()->grabWindow(window->winId());
    if (shot.save(path)) std::printf("screenshot: %s\n", qPrintable(path));
}

// Every modal of the program kept open until `release` holds (none set: at once), then answered
// with Cancel. Meanwhile the events run beneath it as they do under a modal dialog, which a wait
// for the servers further down cannot return through. Notes every modal it was asked for.
class KeptModals : public mrkui::ui::ModalHook {
public:
    KeptModals() { mrkui::ui::SetModalHook(this); }
    ~KeptModals() override { mrkui::ui::SetModalHook(nullptr); }
    int Answer(mrkui::ui::ModalRequest& request) override {
        seen.push_back({request.title, request.kind, waiting && waiting()});
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (!release || release()) loop.quit();
        });
        look.start(20);
        loop.exec();
        return 0;
    }
    struct Seen {
        std::u16string title;
        mrkui::ui::ModalRequest::Kind kind;
        bool waiting;  // asked for while `waiting` held
    };
    std::function<bool()> release, waiting;
    std::vector<Seen> seen;
};

class ServerWaitsTest : public test_support::ShellFixture {
protected:
    // The window over the real engine with the test pattern and tone, streaming "show" to the
    // silent server and writing no file.
    CTabSettings& Open(int port) {
        CTidewellDlg& dlg = Start(EngineFactory::Default());
        CTabSettings& panel = *dlg.TabSettings();
        Choose(panel.video_device_combo.get(), u"Halvane Test Pattern");
        Choose(panel.audio_device_combo.get(), u"Halvane Test Tone");
        Tick(panel.save_to_file_check.get(), false);
        Tick(panel.stream_to_server_check.get(), true);
        m_url = u"rtmp://127.0.0.1:" + mrkutils::ConvertToUTF16(std::to_wstring(port)) + u"/live";
        Type(panel.primary_url_edit.get(), m_url);
        Type(panel.backup_url_edit.get(), u"");
        Type(panel.stream_edit.get(), u"show");
        return panel;
    }
    static void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }
    int ConnectionState() { return m_dlg->GetConnectionState(mrkutils::ConvertToWstring(m_url)); }
    // No session, no connection and no stop under way: the window waits for the user's next start.
    bool Idle(CTabSettings& panel) {
        CTidewellDlg& dlg = *m_dlg;
        return dlg.graphMode == 0 && dlg.start_btn->isEnabled() && !dlg.stop_btn->isEnabled() &&
               panel.connect_btn->text() == "Connect" && dlg.enc_status_text->GetText() != u"Stopping..." &&
               ConnectionState() == 0;
    }

    // The command's item chosen from its menu as a user does: the menu opened from the menu bar,
    // the item clicked, and the menu closed with Escape when it stays open (the item was disabled).
    // Answers whether the open menu offered the item; `shot` names a screenshot of the open menu.
    bool ChooseFromMenu(int id, const std::string& shot = {}) {
        QMenuBar* bar = m_dlg->GetMenuBar();
        QAction* item = zep::uisupport::FindCommand(bar, id);
        auto* menu = item ? qobject_cast<QMenu*>(item->parent()) : nullptr;
        if (!menu) {
            ADD_FAILURE() << "no menu holds command " << id;
            return false;
        }
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        if (!menu->isVisible()) {
            ADD_FAILURE() << "the menu of command " << id << " did not open";
            return false;
        }
        const bool offered = item->isEnabled();
        if (!shot.empty() && QTest::qWaitForWindowExposed(menu, 5000)) Keep(Window(), shot, menu);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        if (menu->isVisible()) QTest::keyClick(menu, Qt::Key_Escape);
        return offered;
    }
    // A shortcut pressed as a user does, on the control that has the keyboard focus.
    void Press(const QKeySequence& keys) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : Window(), keys[0].key(), keys[0].keyboardModifiers());
    }

    std::u16string m_url;
};

// Catches: a start or connect that waits for the server on the window's thread, so the window
// neither repaints nor takes Stop, Disconnect or a close until the connect time-out; a stop,
// disconnect, signal or close that does not end the wait; a wait that lets a second session start; and a
// called-off wait that leaves a connection behind or reports the server as failed.
TEST_F(ServerWaitsTest, StopDisconnectSigtermAndCloseEndTheWaitForASilentServer) {
    enum class Begin { Start, Connect };
    enum class End { Stop, Disconnect, Sigterm, Close };
    const struct Row {
        const char* name;
        Begin begin;
        End end;
    } rows[] = {
        {"start_then_stop", Begin::Start, End::Stop},
        {"connect_then_disconnect", Begin::Connect, End::Disconnect},
        {"start_then_sigterm", Begin::Start, End::Sigterm},
        {"start_then_close", Begin::Start, End::Close},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SilentListener server;
        ASSERT_GT(server.port(), 0);
        CTabSettings& panel = Open(server.port());
        CTidewellDlg& dlg = *m_dlg;
        QWidget* window = Window();
        const bool starting = row.begin == Begin::Start;
        const bool quits = row.end == End::Sigterm || row.end == End::Close;  // the program ends
        QWidget* first = starting ? static_cast<QWidget*>(dlg.start_btn.get()) : panel.connect_btn.get();
        // A control whose look the wait changes and that the user did not press.
        QWidget* watched = starting ? static_cast<QWidget*>(dlg.stop_btn.get()) : dlg.start_btn.get();
        AnswerEveryBox boxes;

        bool pending = false;  // the first press has not returned yet
        PaintCounter paints(watched, pending);
        std::optional<Clock::time_point> ended, idle;
        bool endedWhilePending = false;
        struct {
            bool start = false, stop = false, connect = false;
            std::u16string connectText;
        } during;
        const Clock::time_point begun = Clock::now();

        QTimer::singleShot(0, [&] {
            pending = true;
            Click(first);
            pending = false;
        });
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (Clock::now() - begun > std::chrono::seconds(150)) return dlg.EndEventLoop();
            if (!ended) {
                const auto accepted = server.FirstAccepted();
                if (!accepted) return;
                // The engine waits on the server now: the window shows what it allows meanwhile.
                endedWhilePending = pending;
                during = {dlg.start_btn->isEnabled(), dlg.stop_btn->isEnabled(), panel.connect_btn->isEnabled(),
                          panel.connect_btn->text().toStdU16String()};
                Keep(window, std::string("server_wait_") + row.name);
                switch (row.end) {
                    case End::Stop: Click(dlg.stop_btn.get()); break;
                    case End::Disconnect: Click(panel.connect_btn.get()); break;
                    case End::Sigterm: ::kill(::getpid(), SIGTERM); break;
                    case End::Close: window->close(); break;
                }
                ended = Clock::now();
                return;
            }
            if (quits || pending) return;
            if (!Idle(panel)) return;
            idle = Clock::now();
            dlg.EndEventLoop();
        });
        poll.start();
        dlg.RunEventLoop();
        poll.stop();
        if (quits) {
            EXPECT_EQ(dlg.QuitBySignal(), row.end == End::Sigterm);
            EXPECT_FALSE(pending) << "the event loop ended under the start";
            Finish();  // as the program ends after its event loop
            idle = Clock::now();
        }

        const auto accepted = server.FirstAccepted();
        ASSERT_TRUE(accepted) << "the engine never reached the server";
        ASSERT_TRUE(ended);
        std::printf("%s: answered %.2f s after the server was reached, idle or ended %.2f s after that\n", row.name,
                    Seconds(*ended - *accepted), idle ? Seconds(*idle - *ended) : -1.0);
        EXPECT_TRUE(endedWhilePending) << "the window took no input while the server was reached";
        EXPECT_LT(*ended - *accepted, kAnswered);
        EXPECT_GT(paints.count, 0) << "the window did not repaint while the server was reached";
        if (starting) {
            EXPECT_FALSE(during.start) << "a second session could start";
            EXPECT_TRUE(during.stop);
        } else {
            EXPECT_FALSE(during.start) << "a session could start on a connection being made";
            EXPECT_TRUE(during.connect);
            EXPECT_EQ(during.connectText, u"Disconnect");
        }
        ASSERT_TRUE(idle) << "the window never came back to idle";
        EXPECT_LT(*idle - *ended, kAnswered);
        // Called off by the user: no server failure is reported.
        for (const auto& box : boxes.seen) ADD_FAILURE() << Narrow(box.title) << ": " << Narrow(box.text);
        EXPECT_TRUE(RunEventsUntil([&] { return server.Open() == 0; }, 10000)) << "a connection stays open";
        if (m_dlg) Finish();
    }
}

// A server far away or busy: it answers the connect 3 s after it came. Its records keep no message
// bodies, which the session's media would fill.
constexpr const char* kSlowServer =
    R"({"record_body_limit": 0, "on": {"connect": {"answer": "success", "before": [{"sleep": 3000}]}}})";
// How long a dialog opened while the server is reached stays open after the server answered, as a
// user reading it keeps it; far above the most a start or connect may take to go on once the
// server answered, itself far above what that takes on a loaded machine.
constexpr auto kKeptOpen = std::chrono::seconds(12);
constexpr auto kAtOnce = std::chrono::seconds(6);

// Catches: a menu command that opens a dialog while a start or connect waits for its server, so
// the start or connect that the server answered waits for the dialog to close (the server holds a
// published stream without media meanwhile, and the window's status and messages come late); a
// shortcut that runs a command its menu would refuse; Quit taken away during the wait; items and
// shortcuts left otherwise than they were before the wait.
TEST_F(ServerWaitsTest, NoMenuCommandHoldsAStartOrConnectThatReachedItsServer) {
    enum class Begin { Start, Connect };
    enum class Opens { FileOpen, FileSave, Dialog, Help };
    const struct Command {
        int id;
        Opens opens;
        std::vector<QKeySequence> keys;  // its shortcuts
    } openProfile{CTidewellDlg::kCmdProfileOpen, Opens::FileOpen, {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        saveProfile{CTidewellDlg::kCmdProfileSave, Opens::FileSave, {QKeySequence(Qt::CTRL | Qt::Key_S)}},
        help{CTidewellDlg::kCmdHelp, Opens::Help, {QKeySequence(Qt::CTRL | Qt::Key_H), QKeySequence(Qt::Key_F1)}},
        about{CTidewellDlg::kCmdAbout, Opens::Dialog, {}},
        usageReport{CTidewellDlg::kCmdUsageReport, Opens::Dialog, {}};
    const Command* const all[] = {&openProfile, &saveProfile, &help, &about, &usageReport};
    const QKeySequence byMenu;  // the item chosen from its menu
    const struct Row {
        const char* name;
        Begin begin;
        const Command& command;
        QKeySequence keys;  // the shortcut pressed, or byMenu
    } rows[] = {
        {"start_open_profile_by_menu", Begin::Start, openProfile, byMenu},
        {"start_open_profile_by_ctrl_o", Begin::Start, openProfile, openProfile.keys[0]},
        {"start_save_profile_by_menu", Begin::Start, saveProfile, byMenu},
        {"start_save_profile_by_ctrl_s", Begin::Start, saveProfile, saveProfile.keys[0]},
        {"start_help_by_menu", Begin::Start, help, byMenu},
        {"start_help_by_ctrl_h", Begin::Start, help, help.keys[0]},
        {"start_help_by_f1", Begin::Start, help, help.keys[1]},
        {"start_about_by_menu", Begin::Start, about, byMenu},
        {"start_usage_report_by_menu", Begin::Start, usageReport, byMenu},
        {"connect_open_profile_by_menu", Begin::Connect, openProfile, byMenu},
        {"connect_open_profile_by_ctrl_o", Begin::Connect, openProfile, openProfile.keys[0]},
        {"connect_save_profile_by_menu", Begin::Connect, saveProfile, byMenu},
        {"connect_save_profile_by_ctrl_s", Begin::Connect, saveProfile, saveProfile.keys[0]},
        {"connect_help_by_menu", Begin::Connect, help, byMenu},
        {"connect_help_by_ctrl_h", Begin::Connect, help, help.keys[0]},
        {"connect_help_by_f1", Begin::Connect, help, help.keys[1]},
        {"connect_about_by_menu", Begin::Connect, about, byMenu},
        {"connect_usage_report_by_menu", Begin::Connect, usageReport, byMenu},
    };

    // Help hands its page to this opener in place of the desktop's; each page it opened is a line.
    const fs::path bin = fs::path(m_home) / "bin", opened = fs::path(m_home) / "opened";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    test_support::ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    const auto helpShown = [&] {
        std::ifstream in(opened);
        return int(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        fs::remove(opened, ec);
        // The usage-report question cancelled by an earlier row would come again at start-up.
        test_support::DecideUsageReport();
        std::string error;
        auto server = halvane::peers::PeerProcess::ScriptedServer(kSlowServer, &error);
        ASSERT_TRUE(server) << error;
        CTabSettings& panel = Open(server->port());
        CTidewellDlg& dlg = *m_dlg;
        QWidget* window = Window();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << "shortcuts reach the active window only";
        // The start-up tick has passed before the press: one that came during the wait would wait
        // for its end and ask the question again once a row's command had cancelled it.
        ASSERT_TRUE(RunEventsUntil(
            [&] { return !dlg.GetTopLevelWindow()->GetNode()->HasTimer(CTidewellDlg::kStartupTimer); }));
        const bool starting = row.begin == Begin::Start;
        QWidget* first = starting ? static_cast<QWidget*>(dlg.start_btn.get()) : panel.connect_btn.get();
        QMenuBar* bar = dlg.GetMenuBar();
        QAction* quit = bar->findChild<QAction*>("quit");
        ASSERT_NE(quit, nullptr);
        // The items as the window offers them before the press: so they are to be after the wait.
        std::map<int, bool> offered;
        for (const Command* command : all) offered[command->id] = zep::uisupport::FindCommand(bar, command->id)->isEnabled();
        const auto wentOn = [&] {
            return starting ? dlg.TabLog()->LogView()->toPlainText().contains("Session Started")
                            : dlg.enc_status_text->GetText() == u"Connected";
        };

        enum class Phase { Reach, GoOn, Idle, Again, Done } phase = Phase::Reach;
        bool pending = false;  // the first press has not returned yet
        bool busy = false;     // the test's user is pressing something
        std::optional<Clock::time_point> reached, acted, answered, goneOn, done;
        struct {
            bool waiting = false, pending = false, quit = false, item = true;
        } during;
        size_t modalsBefore = 0;  // modals asked for before the session or connection was ended
        int helpBefore = 0;
        std::map<int, bool> givenBack;
        bool timedOut = false;
        const Clock::time_point begun = Clock::now();
        const auto deadline = begun + std::chrono::seconds(150);

        KeptModals modals;
        modals.release = [&] {
            return phase >= Phase::Again || (answered && Clock::now() > *answered + kKeptOpen) ||
                   Clock::now() > deadline;
        };
        // The command by the row's road, or by `keys`.
        const auto give = [&](const QKeySequence& keys, const std::string& shot) {
            QAction* item = zep::uisupport::FindCommand(bar, row.command.id);
            if (keys.isEmpty()) return ChooseFromMenu(row.command.id, shot);
            const bool enabled = item->isEnabled();
            Press(keys);
            return enabled;
        };

        QTimer::singleShot(0, [&] {
            pending = true;
            Click(first);
            pending = false;
        });
        QTimer poll, act;
        poll.setInterval(50);
        act.setSingleShot(true);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            if (now > deadline) {
                timedOut = true;
                return dlg.EndEventLoop();
            }
            // What the server saw and what the window shows, also while a press of the test's user
            // has not returned.
            if (!reached || !answered)
                for (const std::string& line : server->RecordLines()) {
                    if (!reached && line.find("\"name\": \"connect\"") != std::string::npos) reached = now;
                    if (!answered && line.find("\"kind\": \"sent\"") != std::string::npos) answered = now;
                }
            if (!goneOn && wentOn()) goneOn = now;
            if (!busy) act.start(0);
        });
        // The test's user, on a timer of its own: the look above goes on while a press has not
        // returned.
        QObject::connect(&act, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            busy = true;
            switch (phase) {
                case Phase::Reach:
                    if (!reached) break;
                    // The server has the connect and answers it in 3 s: the user gives the command.
                    phase = Phase::GoOn;
                    acted = now;
                    during.waiting = dlg.WaitingForServers();
                    during.pending = pending;
                    during.quit = quit->isEnabled();
                    during.item = give(row.keys, row.keys.isEmpty() ? std::string("server_wait_") + row.name : "");
                    break;
                case Phase::GoOn:
                    if (!goneOn || pending) break;
                    modalsBefore = modals.seen.size();
                    helpBefore = helpShown();
                    phase = Phase::Idle;
                    if (starting) Click(dlg.stop_btn.get());
                    break;
                case Phase::Idle:
                    // A stopped session keeps its connection, as a connection made by hand stays.
                    if (dlg.graphMode == 0 && panel.connect_btn->isEnabled() && panel.connect_btn->text() == "Disconnect")
                        Click(panel.connect_btn.get());
                    if (!Idle(panel)) break;
                    // After the wait: every item as it was before, and the command runs by each road.
                    phase = Phase::Again;
                    for (const Command* command : all)
                        givenBack[command->id] = zep::uisupport::FindCommand(bar, command->id)->isEnabled();
                    give(byMenu, "");
                    for (const QKeySequence& keys : row.command.keys) give(keys, "");
                    phase = Phase::Done;
                    done = Clock::now();
                    break;
                case Phase::Done:
                    // Help runs on a thread of its own.
                    if (row.command.opens == Opens::Help && helpShown() - helpBefore < int(1 + row.command.keys.size()) &&
                        now < *done + std::chrono::seconds(10))
                        break;
                    dlg.EndEventLoop();
                    break;
                case Phase::Again: break;
            }
            busy = false;
        });
        poll.start();
        dlg.RunEventLoop();
        poll.stop();
        act.stop();

        ASSERT_FALSE(timedOut) << "the row did not end: phase " << int(phase) << ", reached " << bool(reached)
                               << ", answered " << bool(answered) << ", went on " << bool(goneOn) << ", pending "
                               << pending << ", status " << Narrow(dlg.enc_status_text->GetText()) << ", modals "
                               << modals.seen.size();
        ASSERT_TRUE(reached && acted && answered) << "the server was not reached or never answered";
        ASSERT_TRUE(goneOn) << (starting ? "the session never started" : "the connection was never made");
        std::printf("%s: command %.2f s after the server was reached, %s %.2f s after it answered\n", row.name,
                    Seconds(*acted - *reached), starting ? "session started" : "connected",
                    Seconds(*goneOn - *answered));
        // The command came during the wait, through the window the wait leaves live.
        EXPECT_TRUE(during.waiting) << "the command came outside the wait";
        EXPECT_TRUE(during.pending) << "the window took no input while the server was reached";
        EXPECT_TRUE(during.quit) << "Quit was taken away during the wait";
        EXPECT_FALSE(during.item) << (row.keys.isEmpty() ? "the menu" : "the shortcut") << " offered the command";
        for (size_t i = 0; i < modalsBefore; ++i)
            ADD_FAILURE() << "opened during the wait: " << Narrow(modals.seen[i].title);
        EXPECT_EQ(helpBefore, 0) << "help opened during the wait";
        // The start or connect went on as soon as the server answered.
        EXPECT_LT(*goneOn - *answered, kAtOnce) << (starting ? "the session" : "the connection")
                                                << " waited for what the command opened";
        // Given back: every item as before the wait, and the command runs by its menu and its
        // shortcuts.
        ASSERT_TRUE(done) << "the window never came back to idle";
        for (const Command* command : all)
            EXPECT_EQ(givenBack[command->id], offered[command->id]) << "item " << command->id << " not given back";
        const size_t roads = 1 + row.command.keys.size();
        const std::vector<KeptModals::Seen> after(modals.seen.begin() + long(modalsBefore), modals.seen.end());
        if (row.command.opens == Opens::Help) {
            EXPECT_EQ(helpShown() - helpBefore, int(roads)) << "help did not open by each road after the wait";
            EXPECT_TRUE(after.empty());
        } else {
            const auto kind = row.command.opens == Opens::FileOpen   ? mrkui::ui::ModalRequest::kFileOpen
                              : row.command.opens == Opens::FileSave ? mrkui::ui::ModalRequest::kFileSave
                                                                     : mrkui::ui::ModalRequest::kDialog;
            EXPECT_EQ(after.size(), roads) << "the command did not open its dialog by each road after the wait";
            for (const auto& seen : after) EXPECT_EQ(seen.kind, kind) << Narrow(seen.title);
        }
        if (m_dlg) Finish();
    }
}

// Catches: the start-up tick, half a second after the window appeared, opening the usage-report
// question and the queued start-up messages inside a wait for the servers that a start or connect
// pressed before it began, so the start or connect that the server answered waited for them to
// close (the server held a published stream without media meanwhile). They come once the wait is over.
TEST_F(ServerWaitsTest, TheStartUpQuestionWaitsForAStartOrConnectPressedBeforeIt) {
    for (const bool starting : {true, false}) {
        SCOPED_TRACE(starting ? "start" : "connect");
        std::string error;
        auto server = halvane::peers::PeerProcess::ScriptedServer(kSlowServer, &error);
        ASSERT_TRUE(server) << error;
        // Set up while the question stays decided: a slow set-up outlasts the start-up tick. The
        // row before left it undecided (its question was cancelled), so it is decided again here.
        test_support::DecideUsageReport();
        CTabSettings& panel = Open(server->port());
        CTidewellDlg& dlg = *m_dlg;
        // Undecided now: the question is to be asked at the start-up tick.
        std::remove((std::string(UTReportFolder()) + "/opt-in").c_str());
        std::remove(LumetrakDlg::PrefsPath().c_str());
        // The messages queued at start-up, which the fixture took, shown by the tick as on a real start.
        dlg.startupMessages = m_startupMessages;
        dlg.startupMessages.push_back({L"Profile Validation", L"Some of the tags in the profile have incorrect values."});
        const size_t messages = dlg.startupMessages.size();
        QWidget* first = starting ? static_cast<QWidget*>(dlg.start_btn.get()) : panel.connect_btn.get();
        const auto wentOn = [&] {
            return starting ? dlg.TabLog()->LogView()->toPlainText().contains("Session Started")
                            : dlg.enc_status_text->GetText() == u"Connected";
        };

        std::optional<Clock::time_point> pressed, answered, goneOn;
        bool pending = false, stopped = false, timedOut = false;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(150);
        KeptModals modals;
        modals.waiting = [&] { return dlg.WaitingForServers(); };
        // Read and closed at once when it came after the start or connect went on.
        modals.release = [&] {
            return goneOn || (answered && Clock::now() > *answered + kKeptOpen) || Clock::now() > deadline;
        };
        // The window appears now, as far as its start-up tick goes: the set-up above took its time.
        dlg.SetupCustomTimer(CTidewellDlg::kStartupTimer, 0.5f);
        const Clock::time_point appeared = Clock::now();
        QTimer::singleShot(0, [&] {
            pending = true;
            pressed = Clock::now();
            Click(first);
            pending = false;
        });
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            if (now > deadline) {
                timedOut = true;
                return dlg.EndEventLoop();
            }
            if (!answered)
                for (const std::string& line : server->RecordLines())
                    if (line.find("\"kind\": \"sent\"") != std::string::npos) answered = now;
            if (!goneOn && wentOn()) goneOn = now;
            if (pending || !goneOn || modals.seen.size() < 1 + messages) return;
            if (!stopped) {
                stopped = true;
                if (starting) Click(dlg.stop_btn.get());
                return;
            }
            if (dlg.graphMode == 0 && panel.connect_btn->isEnabled() && panel.connect_btn->text() == "Disconnect")
                Click(panel.connect_btn.get());
            if (Idle(panel)) dlg.EndEventLoop();
        });
        poll.start();
        dlg.RunEventLoop();
        poll.stop();

        ASSERT_FALSE(timedOut) << "the row did not end: answered " << bool(answered) << ", went on " << bool(goneOn)
                               << ", modals " << modals.seen.size() << " of " << 1 + messages;
        ASSERT_TRUE(pressed && answered && goneOn);
        std::printf("%s: pressed %.2f s after the window appeared, %s %.2f s after the server answered\n",
                    starting ? "start" : "connect", Seconds(*pressed - appeared),
                    starting ? "session started" : "connected", Seconds(*goneOn - *answered));
        EXPECT_LT(*pressed - appeared, std::chrono::milliseconds(500)) << "the start-up tick came before the press";
        EXPECT_LT(*goneOn - *answered, kAtOnce) << "the start-up question held the " << (starting ? "start" : "connect");
        // Asked and shown all the same, each once the wait was over.
        ASSERT_EQ(modals.seen.size(), 1 + messages);
        EXPECT_EQ(modals.seen[0].title, u"Halvane Usage Report");
        EXPECT_EQ(modals.seen.back().title, u"Profile Validation");
        for (const auto& seen : modals.seen) EXPECT_FALSE(seen.waiting) << "opened during the wait: " << Narrow(seen.title);
        Finish();
    }
}

}  // namespace
