// bin/corvane against servers that misbehave, run as a user would: a flood of server statuses stays
// out of the session log, and a stop (a signal or "/s") ends a session that waits on a silent
// server at once, while it starts and while it reconnects.
#include <signal.h>

#include <chrono>

#include "e2e/program_rig.h"
#include "peers/peer_process.h"

namespace {

using e2e::Contains;
namespace fs = std::filesystem;

class CorvaneServersE2e : public e2e::ProgramRig {
protected:
    // The streaming test profile with its session log switched on.
    fs::path LoggingProfile(int port) const {
        const fs::path file = StreamProfile(port);
        std::string text = e2e::Slurp(file);
        text.replace(text.rfind("</halvane_profile>"), std::string::npos, "    <log>\n        <level>100</level>\n    </log>\n</halvane_profile>\n");
        std::ofstream(file) << text;
        return file;
    }
    fs::path SessionLog() const {
        for (const auto& entry : fs::directory_iterator(videos))
            if (entry.path().filename().string().rfind("kaze_session_", 0) == 0) return entry.path();
        return {};
    }
};

// 100,000 identical statuses from the server: the session log shows the status once and how often
// it came, and stays small.
TEST_F(CorvaneServersE2e, StatusFloodIsSummarised) {
    std::string error;
    auto server = halvane::peers::PeerProcess::ScriptedServer(
        R"({"on": {"publish": {"answer": "start", "after": [{"repeat": {"send": "status", "stream": 0, "info":
            {"level": "status", "code": "NetConnection.Flood", "description": "Again and again."}}, "count": 100000}]}}})",
        &error);
    ASSERT_TRUE(server) << error;
    const tChild child = Start("corvane", {"/p", LoggingProfile(server->port()).string()});
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    EXPECT_NE(server->WaitForRecord({"\"what\": \"repeat\""}, 30000), "");
    // The flood has left the server; the client reads it all within a moment.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(child.pid, SIGTERM);
    const e2e::tRun run = Wait(child);
    EXPECT_EQ(run.exitCode, 0);
    const fs::path log = SessionLog();
    ASSERT_FALSE(log.empty());
    EXPECT_LT(fs::file_size(log), 1u << 20);
    const std::string text = e2e::SlurpUtf16Ascii(log);
    EXPECT_TRUE(Contains(text, "Primary - Network Status: NetConnection.Flood status Again and again.\r\n")) << text.substr(0, 4000);
    EXPECT_TRUE(Contains(text, "Primary - Network Status: NetConnection.Flood status Again and again. (repeated ")) << text.substr(0, 4000);
    EXPECT_LT(run.output.size(), 1u << 20);
}

// A server that takes the connection and never answers it: the start would wait a minute for it.
// SIGTERM, SIGINT or "/s" meanwhile ends the start, and the process, at once.
TEST_F(CorvaneServersE2e, StopDuringTheStartEndsAtOnce) {
    for (const std::string how : {"SIGTERM", "SIGINT", "/s"}) {
        SCOPED_TRACE(how);
        std::string error;
        auto server = halvane::peers::PeerProcess::ScriptedServer(R"({"on": {"connect": "silence"}})", &error);
        ASSERT_TRUE(server) << error;
        const tChild child = Start("corvane", {"/p", LoggingProfile(server->port()).string()});
        ASSERT_NE(server->WaitForRecord({"\"name\": \"connect\""}, 20000), "") << e2e::Slurp(child.output);
        const auto asked = std::chrono::steady_clock::now();
        if (how == "/s") {
            const std::string id = "rtmp://127.0.0.1:" + std::to_string(server->port()) + "/live+live1";
            const e2e::tRun stop = Run("corvane", {"/s", id});
            EXPECT_TRUE(Contains(stop.output, "Stop command send to KAZE.")) << stop.output;
        } else {
            kill(child.pid, how == "SIGINT" ? SIGINT : SIGTERM);
        }
        const e2e::tRun run = Wait(child);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(Contains(run.output, "Session start stopped on request.")) << run.output;
        EXPECT_FALSE(Contains(run.output, "Failure to connect")) << run.output;
        EXPECT_FALSE(Contains(run.output, "Session Started")) << run.output;
    }
}

// The server drops the session and then never answers a connect again: while the reconnection
// waits on it, "/s" ends the session at once, its file closed.
TEST_F(CorvaneServersE2e, StopDuringAReconnectionEndsAtOnce) {
    std::string error;
    auto server = halvane::peers::PeerProcess::ScriptedServer(
        R"({"on": {"connect": {"per": "server", "sequence": ["success", "silence"]},
                   "publish": {"answer": "start", "after": [{"sleep": 1500}, {"close": true}]}}})",
        &error);
    ASSERT_TRUE(server) << error;
    const tChild child = Start("corvane", {"/p", LoggingProfile(server->port()).string()});
    ASSERT_TRUE(WaitForText(child.output, "Primary - Re-establishing connection, attempt 1")) << e2e::Slurp(child.output);
    ASSERT_NE(server->WaitForRecord({"\"conn\": 2,", "\"name\": \"connect\""}, 20000), "");
    const auto asked = std::chrono::steady_clock::now();
    const std::string id = "rtmp://127.0.0.1:" + std::to_string(server->port()) + "/live+live1";
    const e2e::tRun stop = Run("corvane", {"/s", id});
    EXPECT_TRUE(Contains(stop.output, "Stop command send to KAZE.")) << stop.output;
    const e2e::tRun run = Wait(child);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, "session_1.f4v closed.")) << run.output;
}

}  // namespace
