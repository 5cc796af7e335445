// bin/corvane's commands to other sessions, run as a user would: with no session running, between
// sessions of one profile, and DVR commands to a session (those of a publishing session reach the
// scripted test server).
#include <signal.h>

#include "e2e/program_rig.h"
#include "e2e/stream_checks.h"
#include "mux/flv_reader.h"

namespace {

using e2e::Contains;

class CorvaneCommandsE2e : public e2e::ProgramRig {};

TEST_F(CorvaneCommandsE2e, StopWithoutSessions) {
    const e2e::tRun run = Run("corvane", {"/s"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, " : No KAZE process is running.\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, " : Closing Application.\n")) << run.output;
}

}  // namespace

namespace {

using e2e::Contains;
namespace fs = std::filesystem;

class CorvaneSessionsE2e : public e2e::ProgramRig {
protected:
    tChild StartSession(const std::vector<std::string>& args = {}) {
        std::vector<std::string> all = args;
        if (all.empty()) all = {"/p", TestProfile().string()};
        tChild child = Start("corvane", all);
        EXPECT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
        return child;
    }
    static size_t Count(const std::vector<std::string>& lines, const std::string& text) {
        size_t found = 0;
        for (const std::string& line : lines) found += Contains(line, text);
        return found;
    }
    // Stops a session with SIGTERM; it ends cleanly.
    void End(const tChild& child) {
        kill(child.pid, SIGTERM);
        const e2e::tRun run = Wait(child);
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
};

// A file-only session answers a DVR command by saying it has nothing to record on.
TEST_F(CorvaneSessionsE2e, DvrWithoutStreaming) {
    const tChild session = StartSession();
    const e2e::tRun run = Run("corvane", {"/dvrstart", "testsource.flv"});
    EXPECT_TRUE(Contains(run.output, "DVR Start command send to KAZE.")) << run.output;
    EXPECT_TRUE(WaitForText(session.output, "Streaming to Orvo is disabled. Requested DVR operation will not be performed."))
        << e2e::Slurp(session.output);
    End(session);
}

// DVR commands typed to a publishing session reach the server: start, stop twice (each acted on),
// and the state, whose answer the session logs.
TEST_F(CorvaneSessionsE2e, DvrCommandsReachTheServer) {
    std::string error;
    auto server = halvane::peers::PeerProcess::ScriptedServer("dvr", &error);
    ASSERT_TRUE(server) << error;
    const tChild session = StartSession({"/p", StreamProfile(server->port()).string()});
    ASSERT_NE(server->WaitForRecord({"\"name\": \"publish\"", "live1"}, 20000), "") << e2e::Slurp(session.output);
    const std::string id = "rtmp://127.0.0.1:" + std::to_string(server->port()) + "/live+live1";

    e2e::tRun run = Run("corvane", {"/dvrstart", id});
    EXPECT_TRUE(Contains(run.output, "DVR Start command send to KAZE.")) << run.output;
    EXPECT_TRUE(WaitForText(session.output, "Start DVR command received")) << e2e::Slurp(session.output);
    EXPECT_NE(server->WaitForRecord({"\"name\": \"DVRSetStreamInfo\""}, 20000), "");

    for (size_t n = 1; n <= 2; ++n) {
        run = Run("corvane", {"/dvrstop", id});
        EXPECT_TRUE(Contains(run.output, "DVR Stop command send to KAZE.")) << run.output;
        EXPECT_TRUE(WaitForCount(session.output, "Stop DVR command received", n)) << e2e::Slurp(session.output);
    }
    EXPECT_TRUE(stream_checks::WaitFor([&] { return Count(server->RecordLines(), "\"name\": \"DVRSetStreamInfo\"") >= 3; }))
        << "one set call per start and stop";

    run = Run("corvane", {"/dvrstate", id});
    EXPECT_TRUE(Contains(run.output, "DVR State command send to KAZE.")) << run.output;
    EXPECT_TRUE(WaitForText(session.output, "Get DVR State command received")) << e2e::Slurp(session.output);
    EXPECT_NE(server->WaitForRecord({"\"name\": \"DVRGetStreamInfo\""}, 20000), "");
    EXPECT_TRUE(WaitForText(session.output, "Recorded Duration    : 12.50 seconds")) << e2e::Slurp(session.output);
    End(session);
}

// "/dvrstart" without an id starts a session that records from its first publish.
TEST_F(CorvaneSessionsE2e, DvrStartWithoutIdRecordsFromTheFirstPublish) {
    std::string error;
    auto server = halvane::peers::PeerProcess::ScriptedServer("dvr", &error);
    ASSERT_TRUE(server) << error;
    const tChild session = StartSession({"/dvrstart", "/p", StreamProfile(server->port()).string()});
    EXPECT_NE(server->WaitForRecord({"\"name\": \"DVRSetStreamInfo\""}, 20000), "") << e2e::Slurp(session.output);
    End(session);
}

// One session per id: a second one on the same profile is refused, an id typed in other capitals names
// no session, a session killed outright leaves its place to the next, and "/s" stops a session cleanly.
TEST_F(CorvaneSessionsE2e, OneSessionPerIdAndStop) {
    const std::string id = (videos / "testsource.flv").string();
    const tChild first = StartSession();
    e2e::tRun run = Run("corvane", {"/p", TestProfile().string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, "KAZE with UID \"" + id +
                                         "\" is already registered in Shared memory. Please try changing your first "
                                         "output streamname or filename(if not streaming to Orvo). Stopping encoding "
                                         "session."))
        << run.output;

    run = Run("corvane", {"/s", (videos / "testsource.FLV").string()});
    EXPECT_TRUE(Contains(run.output, "KAZE with provided Unique Identifier not running.")) << run.output;
    EXPECT_TRUE(Contains(run.output, "All running KAZE sessions are:\n" + id + "\n")) << run.output;

    kill(first.pid, SIGKILL);
    Wait(first);
    const tChild second = StartSession();
    // Stopped once writing has begun, as a user would (the killed session's file was moved aside
    // before "Session Started", so the tag is the new session's).
    ASSERT_TRUE(stream_checks::WaitForTag(id)) << e2e::Slurp(second.output);
    run = Run("corvane", {"/s", "testsource.flv"});
    EXPECT_TRUE(Contains(run.output, "Stop command send to KAZE.")) << run.output;
    const auto asked = std::chrono::steady_clock::now();
    run = Wait(second);
    // The session acts on the request at its next one-second tick; the bound is generous for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
    EXPECT_TRUE(Contains(run.output, "File " + id + " closed.")) << run.output;
    const flv_test::File file = flv_test::readFlv(id);
    EXPECT_EQ(file.error, "");
    EXPECT_FALSE(file.tags.empty());
    EXPECT_TRUE(fs::exists(home / "config" / "Velkor" / "Halvane 3.1" / "startup.xml"));
    run = Run("corvane", {"/s"});
    EXPECT_TRUE(Contains(run.output, "No KAZE process is running.")) << run.output;  // its line is gone
}


// Catches: a session judged by the program it runs or the name it goes by, which its line then
// loses at every other invocation as another program's: one started through a link of another
// name, or from a copy named otherwise (a versioned copy, a build kept beside the installed one;
// its file removed since), could be stopped by no "/s" at all, and a second session of its id was
// let in and moved its file aside. Each refuses a second session, and is stopped by "/s" from the
// build's corvane or by the name it was started by.
TEST_F(CorvaneSessionsE2e, StopReachesASessionStartedByAnotherName) {
    const fs::path bin = home / "bin";
    fs::create_directories(bin);
    fs::create_symlink(binDir / "corvane", bin / "enc");
    const fs::path copy = bin / "corvane-3.1";
    const std::string id = (videos / "testsource.flv").string();
    const struct {
        const char* what;
        fs::path started, stopping;
        bool removed;  // the started program's file, once it runs
    } rows[] = {
        {"a link of another name, stopped by corvane", bin / "enc", binDir / "corvane", false},
        {"a link of another name, stopped through it", bin / "enc", bin / "enc", false},
        {"a copy named otherwise, stopped by itself", copy, copy, false},
        {"a copy named otherwise, stopped by corvane", copy, binDir / "corvane", false},
        {"a copy named otherwise, its file removed, stopped by corvane", copy, binDir / "corvane", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(videos / "testsource.flv");
        fs::copy_file(binDir / "corvane", copy, fs::copy_options::overwrite_existing);
        const tChild child = Start(row.started.string(), {"/p", TestProfile().string()});
        ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
        if (row.removed) fs::remove(row.started);
        e2e::tRun run = Wait(Start("corvane", {"/p", TestProfile().string()}), 30);
        EXPECT_TRUE(Contains(run.output, "KAZE with UID \"" + id + "\" is already registered in Shared memory."))
            << run.output;
        EXPECT_FALSE(fs::exists(videos / "testsource.0.flv")) << "the running session's file was moved aside";
        const e2e::tRun sent = Run(row.stopping.string(), {"/s", "testsource.flv"});
        EXPECT_TRUE(Contains(sent.output, "Stop command send to KAZE.\n")) << sent.output;
        run = Wait(child, 30);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
        EXPECT_TRUE(Contains(Run("corvane", {"/s"}).output, "No KAZE process is running.")) << row.what;
    }
}

// Catches: a session of a program its user may run but not read (installed 0711, as hardened
// systems do) judged by the name it goes by: the kernel keeps such a process from being looked
// into, so its user cannot read its exe link, and started through a link "enc" it was taken for
// another program, so that no "/s" stopped it. As an ordinary user, the session and "/s" both
// his. Some kernels leave a 0711 program's process open to its user; a set-group-id program is
// closed to him under every kernel, so the second row shows the case everywhere.
TEST_F(CorvaneSessionsE2e, StopReachesASessionOfAProgramItsUserMayNotRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: to install a program its user may not read, and to be that user";
    const uid_t user = 65534;  // nobody: an ordinary user, no member of the program's group
    const gid_t group = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(home))
        ASSERT_EQ(lchown(entry.path().c_str(), user, group), 0);
    ASSERT_EQ(chown(home.c_str(), user, group), 0);
    const fs::path bin = home / "bin";  // root's, as an installation is
    fs::create_directories(bin);
    fs::create_symlink(bin / "corvane", bin / "enc");
    wrapper = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(group),
               "--clear-groups"};
    const struct {
        const char* what;
        mode_t mode;
        bool closed;  // to its user under every kernel
    } rows[] = {{"mode 0711", 0711, false}, {"mode 2711, set-group-id root", 02711, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::copy_file(binDir / "corvane", bin / "corvane", fs::copy_options::overwrite_existing);
        ASSERT_EQ(chmod((bin / "corvane").c_str(), row.mode), 0);
        const tChild child = Start((bin / "enc").string(), {"/p", TestProfile().string()});
        ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
        const std::string proc = "/proc/" + std::to_string(child.pid);
        EXPECT_EQ(e2e::Slurp(proc + "/comm"), "enc\n");
        if (row.closed) {
            EXPECT_NE(Run("/usr/bin/readlink", {proc + "/exe"}).exitCode, 0) << "its user reads its exe link";
        }
        const e2e::tRun sent = Run((bin / "enc").string(), {"/s", "testsource.flv"});
        EXPECT_TRUE(Contains(sent.output, "Stop command send to KAZE.\n")) << sent.output;
        const e2e::tRun run = Wait(child, 30);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
        EXPECT_TRUE(Contains(Run((bin / "enc").string(), {"/s"}).output, "No KAZE process is running."));
        fs::remove(videos / "testsource.flv");
    }
}

// The registry file, or the maker's folder that holds it, removed under two running sessions (its
// folder is a "tmp" folder that cleaners visit): each session makes its folders and the registry
// again at a next tick, before any other Corvane comes, and writes its line, so "/s" lists both, a
// second session on one of their ids is refused and leaves the running session's file alone, and
// "/s <id>" stops each.
TEST_F(CorvaneSessionsE2e, RemovedRegistryWrittenAgain) {
    std::string text = e2e::Slurp(TestProfile());
    const std::string path = "<path>testsource.flv</path>";
    ASSERT_NE(text.find(path), std::string::npos);
    text.replace(text.find(path), path.size(), "<path>second.flv</path>");
    const fs::path secondProfile = home / "second.xml";
    std::ofstream(secondProfile) << text;
    const std::string firstId = (videos / "testsource.flv").string();
    const std::string secondId = (videos / "second.flv").string();
    const std::string both = "All running KAZE sessions are:\n" + firstId + "\n" + secondId + "\n";
    const struct Row {
        const char* name;
        fs::path removed;
    } rows[] = {
        {"registry file", ProductState() / "tmp" / "KAZEMappingObject"},
        {"maker's folder", ProductState().parent_path()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last row's files gone, so a file moved aside is this row's.
        for (const auto& entry : fs::directory_iterator(videos))
            if (entry.path().extension() == ".flv") fs::remove(entry.path());
        const tChild first = StartSession();
        const tChild second = StartSession({"/p", secondProfile.string()});
        e2e::tRun run = Run("corvane", {"/s"});
        ASSERT_TRUE(Contains(run.output, both)) << run.output;

        ASSERT_GT(fs::remove_all(row.removed), 0u);
        // Each session writes its line again at its next one-second tick, the first making the
        // folders and the file before any other Corvane comes; the bounds are generous for slow machines.
        ASSERT_TRUE(stream_checks::WaitFor([&] { return fs::exists(ProductState() / "tmp" / "KAZEMappingObject"); }))
            << "the sessions did not make the registry again";
        ASSERT_TRUE(stream_checks::WaitFor([&] {
            run = Run("corvane", {"/s"});
            return Contains(run.output, firstId + "\n") && Contains(run.output, secondId + "\n");
        })) << run.output;

        run = Run("corvane", {"/p", TestProfile().string()});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(Contains(run.output, "KAZE with UID \"" + firstId + "\" is already registered in Shared memory."))
            << run.output;
        EXPECT_FALSE(fs::exists(videos / "testsource.0.flv")) << "the running session's file was moved aside";

        for (const tChild* session : {&first, &second}) {
            run = Run("corvane", {"/s", session == &first ? firstId : secondId});
            EXPECT_TRUE(Contains(run.output, "Stop command send to KAZE.")) << run.output;
            run = Wait(*session);
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
        }
        run = Run("corvane", {"/s"});
        EXPECT_TRUE(Contains(run.output, "No KAZE process is running.")) << run.output;
    }
}

}  // namespace
