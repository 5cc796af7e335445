// bin/corvane against servers that misbehave, run as a user would: a flood of server statuses stays
// out of the session log.
#include <signal.h>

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

}  // namespace
