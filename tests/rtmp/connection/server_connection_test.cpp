// The connection module's records and sinks without a network: status codes, the sinks' waits and
// lists, the connection sink's lines, and the parsers of versions, rejections and redirects.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtmp/connection/access_adaptor.h"
#include "rtmp/connection/connection_sink.h"
#include "rtmp/connection/server_connection.h"
#include "rtmp/connection/status_sinks.h"

namespace {

// Case matters; every text outside the table is 10.
TEST(ServerConnectionStatus, CodeTable) {
    // The last four rows are near misses. "NetStream.Unpublish.success" differs from the row for 9
    // in one letter's case, and "NetStream.Publish.Failed" shares its prefix with 6 and 7, so a
    // match by prefix or without case would fail here.
    const std::pair<const char*, int> cases[] = {
        {"NetConnection.Connect.Success", 0}, {"NetConnection.Connect.Failed", 1}, {"NetConnection.Connect.Rejected", 2},
        {"NetConnection.Connect.Closed", 3}, {"NetConnection.Call.Failed", 4}, {"NetConnection.Connect.OriginNotFound", 5},
        {"NetStream.Publish.Start", 6}, {"NetStream.Publish.BadName", 7}, {"NetStream.Record.NoAccess", 8},
        {"NetStream.Unpublish.Success", 9}, {"NetStream.Unpublish.success", 10}, {"netconnection.connect.success", 10},
        {"NetStream.Publish.Failed", 10}, {"", 10},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(Status(code, "status", nullptr, nullptr, nullptr).getCode(), expected) << code;
    // Every text may be null: the code is then 10, and each field prints as empty after its label.
    Status empty(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.getCode(), 10);
    std::ostringstream text;
    // Five different letters, so two swapped constructor arguments or printed fields would show.
    text << Status("C", "error", "D", "I", "U") << "|" << empty;
    EXPECT_EQ(text.str(), "code=C type=error desc=D info=I url=U|code= type= desc= info= url=");
    // Both answers come from the type text alone; "C" is not a code in the table.
    EXPECT_TRUE(Status("C", "error", nullptr, nullptr, nullptr).error());
    EXPECT_TRUE(Status("C", "status", nullptr, nullptr, nullptr).status());
}

// A rejection does not end the wait; the close after it does, once, with the rejection first.
TEST(ServerConnectionSinks, RejectionThenCloseWakesOnce) {
    NCSink sink(nullptr);
    // Cleared before the thread starts: clearing it later could wipe out a signal already given.
    sink.setSignalState(false);
    std::thread server([&] {
        // The first pause lets the main thread enter its wait. The second leaves time for a wrong
        // wake-up on the rejection, which would copy a list of one.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sink.onStatus("NetConnection.Connect.Rejected", "error", "no", nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sink.onStatus("NetConnection.Connect.Closed", "status", nullptr, nullptr, nullptr);
    });
    // The result reads the other way round from the name: false means a signal came, true means
    // the wait ran out.
    EXPECT_FALSE(sink.waitForResponse(10000));
    // Copied before the join, so it shows what was recorded at the wake-up and not what the thread
    // added later.
    auto list = sink.getStatusList();
    // Joined ahead of the ASSERT below, which returns on failure; destroying a thread that is
    // still joinable would end the program.
    server.join();
    ASSERT_EQ(list.size(), 2u);  // had the rejection woken us, the close would not be there yet
    EXPECT_EQ(list.front().getCode(), Status::kConnectRejected);
    EXPECT_EQ(list.back().getCode(), Status::kConnectClosed);
    EXPECT_TRUE(sink.waitForResponse(20));  // nothing more came: a time-out
}

// A signal given before the wait is taken at once and only once; "Call.Failed" wakes without
// being recorded; a stream sink records every code; lists are capped, keeping the first.
TEST(ServerConnectionSinks, SignalsAndLists) {
    NCSink nc(nullptr);
    nc.setSignalState(true);
    auto start = std::chrono::steady_clock::now();
    // The first wait uses up the signal set above, so the second one, with nothing new, runs to
    // its limit and returns true.
    EXPECT_FALSE(nc.waitForResponse(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(nc.waitForResponse(10));
    nc.onStatus("NetConnection.Call.Failed", "error", nullptr, nullptr, nullptr);
    // A caller must therefore cope with a wait that was answered while the list is still empty.
    EXPECT_FALSE(nc.waitForResponse(10));
    EXPECT_TRUE(nc.getStatusList().empty());

    NSSink ns(nullptr, "inst");
    // Stream statuses carry no URL: the fourth argument is the info text that getInfo() returns
    // below.
    for (int i = 0; i < 100; ++i) ns.onStatus(("Code." + std::to_string(i)).c_str(), "status", nullptr, "d");
    auto list = ns.getStatusList();
    ASSERT_EQ(list.size(), CStatusWaiter::kMaxStatuses);
    EXPECT_EQ(list.front().code(), "Code.0");
    EXPECT_EQ(list.front().getInfo(), "d");
    EXPECT_FALSE(ns.waitForResponse(10));
}

// The lines of a connection sink, exactly; nothing before Advice or after UnAdvice except log lines.
TEST(ServerConnectionSinks, ConnectionSinkLines) {
    // Declared before the sink, so that it outlives the callback that refers to it.
    std::vector<std::string> lines;
    CConnectionSink sink({"rtmp://h/live", "Primary", [&](const char* t) { lines.push_back(t); }});
    sink.NConStatus("NetConnection.Connect.Closed", "status", nullptr, nullptr, nullptr);
    sink.LogMessage("x");
    sink.Advice();
    // The query is cut from the URL before it is written, so the token stays out of the log.
    sink.NConStatus("C", "error", "D", "I", "rtmp://other/live?token=secret");
    // Null texts are left out together with their separating space: "C status I".
    sink.NConStatus("C", "status", nullptr, "I", nullptr);
    sink.NConCommand("onBWDone", nullptr, 0, nullptr);
    // The stream name loses its query too, and the line shows only the code, not the type,
    // description or info.
    sink.NSonStatus("inst?token=abc", "NetStream.Publish.Start", "status", "d", "x");
    sink.NSonCommand("inst", "onFI", nullptr, 0, nullptr);
    // Stream data and messages write no line at all; the exact comparison at the end would show
    // one.
    sink.NSonData("inst", "onMetaData", nullptr, 0);
    sink.NSonMessage("inst", 5, 9, nullptr, 0);
    sink.UnAdvice();
    sink.NConCommand("late", nullptr, 0, nullptr);
    const std::vector<std::string> expected = {
        "\r\nFor Primary Orvo Server :-x",
        "Primary - Network Status: C error D I rtmp://other/live",
        "Primary - Network Status: C status I",
        "Primary - Network Command: onBWDone",
        "Primary - Stream[inst] Status: NetStream.Publish.Start",
        "Primary - Stream[inst] Command: onFI",
    };
    EXPECT_EQ(lines, expected);
}

// A server that floods: each different line passes once, repeats come out as one count, texts are
// cut, and past the distinct-line limit the rest of the window is counted together.
TEST(ServerConnectionSinks, FloodsAreSummarised) {
    std::vector<std::string> lines;
    CConnectionSink sink({"rtmp://h/live", "Primary", [&](const char* t) { lines.push_back(t); }});
    sink.Advice();
    // The two lines alternate, so repeats have to be counted for each text and not just for runs
    // of equal neighbours. Each is written once and counted 99999 times.
    for (int i = 0; i < 100000; ++i) {
        sink.NConStatus("NetConnection.Flood", "status", "again", nullptr, nullptr);
        sink.NConCommand("onBWCheck", nullptr, 0, nullptr);
    }
    const std::string huge(100000, 'x');
    // The character takes bytes 256 and 257. The cut falls before it, leaving 255 letters and
    // "..." instead of half a character.
    const std::string accented = std::string(255, 'a') + "\xC3\xA9";  // a two-byte character across the limit
    sink.NSonStatus("inst", huge.c_str(), "status", nullptr, nullptr);
    sink.NConStatus(accented.c_str(), nullptr, nullptr, nullptr, nullptr);
    sink.Flush(false);  // the window has not passed: nothing yet
    EXPECT_EQ(lines.size(), 4u);
    // Four different lines have passed already, so c0 to c59 bring the total to 64 and the other
    // 40 are only counted.
    for (int i = 0; i < 100; ++i) sink.NConCommand(("c" + std::to_string(i)).c_str(), nullptr, 0, nullptr);
    // Ending the advice writes what is pending without waiting for the window: two repeat counts
    // and one total for the lines not shown.
    sink.UnAdvice();
    ASSERT_EQ(lines.size(), 4u + 60u + 3u);
    EXPECT_EQ(lines[0], "Primary - Network Status: NetConnection.Flood status again");
    EXPECT_EQ(lines[1], "Primary - Network Command: onBWCheck");
    EXPECT_EQ(lines[2], "Primary - Stream[inst] Status: " + huge.substr(0, CConnectionSink::kMaxServerText) + "...");
    EXPECT_EQ(lines[3], "Primary - Network Status: " + std::string(255, 'a') + "...");
    // Index 63 is the 64th and last distinct line: 4 earlier ones plus c0 to c59.
    EXPECT_EQ(lines[63], "Primary - Network Command: c59");
    EXPECT_EQ(lines[64], "Primary - Network Status: NetConnection.Flood status again (repeated 99999 more times)");
    EXPECT_EQ(lines[65], "Primary - Network Command: onBWCheck (repeated 99999 more times)");
    EXPECT_EQ(lines[66], "Primary - 40 more server messages not shown");
    size_t total = 0;
    for (const auto& l : lines) total += l.size();
    EXPECT_LT(total, 32u * 1024);
}

// The version is the major number plus a tenth of the minor, read after the slash. A number counts
// only if a comma follows it: "TST/3" gives 0 and "TST/3,5" gives 3.0. A minor above 9 is held at
// 9, so "3,12,0" gives 3.9 and does not run over into 4.2.
TEST(ServerConnectionParsers, ServerVersion) {
    const std::pair<const char*, double> cases[] = {
        {"", 0},           {"TST", 0},   {"TST/3", 0},           {"TST/3,5", 3.0},   {"TST/3,5,7,1", 3.5},
        {"X/10,0,1", 10.0}, {"X/10,2,1", 10.2}, {"FMS/4,5,0,297", 4.5}, {"S/3,12,0", 3.9}, {"S/a,b,c", 0},
    };
    for (const auto& [text, version] : cases) EXPECT_DOUBLE_EQ(VRNInfo::getServerVersion(text), version) << text;
}

// Fields are read from closed "[ ... ]" groups and split at semicolons, and a later group replaces
// an earlier value: code=1 and then code=2 gives 2. The result tells only whether an authmod was
// found, so "[ code=403 ]" returns false and still fills in the code.
TEST(ServerConnectionParsers, RejectionAuthMod) {
    const struct {
        const char* description;
        bool found;
        const char* code;
        const char* authmod;
    } cases[] = {
        {"[ AccessManager.Reject ] : [ code=403 need auth; authmod=abc ] : ", true, "403 need auth", "abc"},
        {"[ AccessManager.Reject ] : [ authmod=testauth ] : ?reason=needauth&user=u", true, "", "testauth"},
        {"[ code=1 ; ; authmod = first ] [ authmod=second;code=2 ]", true, "2", "second"},
        {"[ code=403 ] no plug-in", false, "403", ""},
        {"no groups at all", false, "", ""},
        {"[authmod=x]", false, "", ""},  // the first character of a group is passed over
        {"[ authmod=x", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // New strings for each case, so that a value left from the previous row cannot pass for
        // this one's.
        std::string code, authmod;
        EXPECT_EQ(VRNInfo::getServerAuthMod(c.description, code, authmod), c.found);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(authmod, c.authmod);
    }
}

// A redirect may go from rtmp to rtmps or rtmpt, but a connection that began as rtmps may not drop
// to an unencrypted scheme. Schemes compare without case; a user part, an empty host or a missing
// scheme is refused.
TEST(ServerConnectionParsers, RedirectsAndPlugInNames) {
    const struct {
        const char* from;
        const char* to;
        bool allowed;
    } redirects[] = {
        {"rtmp://a/live", "rtmp://b/live", true},       {"rtmp://a/live", "RTMPS://b/live", true},
        {"rtmp://a/live", "rtmpt://b:8080/live", true}, {"rtmps://a/live", "rtmps://b/live", true},
        {"rtmps://a/live", "rtmp://b/live", false},     {"rtmps://a/live", "rtmpt://b/live", false},
        {"rtmp://a/live", "http://b/live", false},      {"rtmp://a/live", "rtmp://user@b/live", false},
        {"rtmp://a/live", "rtmp:///live", false},       {"rtmp://a/live", "b/live", false},
    };
    for (const auto& r : redirects) EXPECT_EQ(VRNInfo::IsRedirectAllowed(r.from, r.to), r.allowed) << r.from << " -> " << r.to;
    // The name becomes part of a library's file name in the plug-in folder, so dots, slashes,
    // blanks, line ends and the empty name are refused.
    for (const char* ok : {"abc", "test_auth-2", "X"}) EXPECT_TRUE(IsAuthModNameSafe(ok)) << ok;
    for (const char* bad : {"", "../x", "a/b", "a.b", "a b", "x\n"}) EXPECT_FALSE(IsAuthModNameSafe(bad)) << bad;
}

// Texts of the plug-in interfaces are cut at 1024 bytes and always terminated.
TEST(ServerConnectionPlugIns, TextsCutAt1024) {
    std::string long2000(2000, 'r');
    AccessContainer container;
    container.setActionReason(long2000.c_str());
    EXPECT_EQ(container.getActionReason(), std::string(1024, 'r'));
    // Null leaves the earlier reason in place, hence still 1024 bytes.
    container.setActionReason(nullptr);
    EXPECT_EQ(container.getActionReason().size(), 1024u);
    AuthConnection connection;
    connection.setURL(long2000.c_str());
    connection.setAdaptorSpecific(const_cast<char*>(long2000.c_str()));
    connection.setAction(IKazeConnection::KAZE_CONTINUE, long2000.c_str());
    // Building a string from the pointer measures up to the terminator, so a size of 1024 also
    // proves where the terminator stands.
    EXPECT_EQ(std::string(connection.getURL()).size(), 1024u);
    EXPECT_EQ(std::string(static_cast<const char*>(connection.getAdaptorSpecific())).size(), 1024u);
    EXPECT_EQ(std::string(connection.getActionReason()).size(), 1024u);
    EXPECT_EQ(connection.getAction(), IKazeConnection::KAZE_CONTINUE);
    EXPECT_EQ(container.getVersion(), std::string("3.1.0.8703"));
    EXPECT_FALSE(container.isHeadless());
    container.setHeadlessMode(true);
    EXPECT_TRUE(container.isHeadless());
}

}  // namespace
