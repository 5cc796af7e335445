// The window over the real engine while a server is reached that accepts and never answers: Start
// and Connect leave the window live (it repaints and takes the control that calls the wait off),
// and Stop, Disconnect, SIGTERM and closing the window end the wait at once, leaving the window
// idle or the program ended. Run on a virtual X server, the window driven as a user drives it, through the program's
// own event loop and signal handling.
#include <gtest/gtest.h>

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
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text_conversion.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "desktop/shell_fixture.h"
#include "desktop/user_actions.h"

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

// The window as the X server shows it now, kept for a person to look at.
void Keep(QWidget* window, const std::string& name) {
    const QString path = test_support::ShotPath(name);
    if (path.isEmpty() || !window->screen()) return;
    if (window->screen()->grabWindow(window->winId()).save(path)) std::printf("screenshot: %s\n", qPrintable(path));
}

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
            const bool quiet = dlg.graphMode == 0 && dlg.start_btn->isEnabled() && !dlg.stop_btn->isEnabled() &&
                               panel.connect_btn->text() == "Connect" &&
                               dlg.enc_status_text->GetText() != u"Stopping..." && ConnectionState() == 0;
            if (!quiet) return;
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

}  // namespace
