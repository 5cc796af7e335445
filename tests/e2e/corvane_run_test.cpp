// bin/corvane on the built-in test profile, as `make run` starts it: Ctrl-C (SIGINT) ends the
// session cleanly, and the FLV it leaves holds one VP6 and one MP3 stream for as long as the
// session says it encoded (and no longer than it lived), every video tag decoding with our own VP6
// decoder, and the start-up profile it writes back keeps the access list it had. Publishing
// sessions end as cleanly on SIGTERM, and a session whose file cannot be written or created ends
// by itself. A session run as another user that cannot write its start-up profile says where, or
// that it has no settings folder. No session leaves a line in the crash log.
#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "e2e/program_rig.h"
#include "e2e/stream_checks.h"
#include "common/run_program.h"
#include "common/vp6_mp3_flv_check.h"
#include "mux/f4v_reader.h"

namespace {

using e2e::Contains;
using halvane::peers::PeerProcess;
namespace fs = std::filesystem;

class CorvaneRunE2e : public e2e::ProgramRig {
protected:
    // The test profile recording and keeping its session logs in `out`, which is made nobody's, as
    // the state folder is: what a session run as nobody may write (the rest of the private home is
    // root's). Where `logsInVideosFolder`, the session logs go to the videos folder instead, as the
    // profile names no folder for them. The profile is written into `out`.
    fs::path NobodysProfile(const fs::path& out, bool logsInVideosFolder = false) {
        fs::create_directories(out);
        for (const fs::path& p : {out, home / "state"}) EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
        std::string xml = e2e::Slurp(TestProfile());
        const std::string logs = logsInVideosFolder ? "" : "<directory>" + out.string() + "</directory>";
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"<path>testsource.flv</path>", "<path>" + (out / "testsource.flv").string() + "</path>"},
                 {"<level>100</level>", "<level>100</level>" + logs}}) {
            const size_t at = xml.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) xml.replace(at, from.size(), to);
        }
        const fs::path profile = out / "service.xml";
        std::ofstream(profile) << xml;
        return profile;
    }
    // bin/corvane on `profile` as nobody (user and group 65534, no other group), its environment
    // changed by `env`'s options and assignments ("-u", "HOME", "HOME=/x"), run until it has started
    // its session and then interrupted (SIGINT) as at Ctrl-C.
    e2e::tRun RunAsNobodyUntilInterrupted(const std::vector<std::string>& env, const fs::path& profile) {
        std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env"};
        args.insert(args.end(), env.begin(), env.end());
        for (const std::string& arg : {(binDir / "corvane").string(), std::string("/p"), profile.string()})
            args.push_back(arg);
        const tChild child = Start("/usr/bin/setpriv", args);
        EXPECT_GT(child.pid, 0);
        if (child.pid <= 0) return {};
        EXPECT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
        kill(child.pid, SIGINT);
        return Wait(child);
    }
};

// The time each stream had encoded by the session's last statistics block, which the session log
// keeps ("Audio  :   0:00:02 ..." and "Video 1:   0:00:02 ..."): the longer of the two, in
// seconds, or -1 without a block.
int LastEncodedSeconds(const std::string& log) {
    const size_t block = log.rfind("Encoding Statistics");
    if (block == std::string::npos) return -1;
    int longest = -1;
    for (const std::string row : {"\nAudio  :", "\nVideo 1:"}) {
        const size_t at = log.find(row, block);
        if (at == std::string::npos) return -1;
        int hours = 0, minutes = 0, seconds = 0;
        if (std::sscanf(log.c_str() + at + row.size(), "%d:%d:%d", &hours, &minutes, &seconds) != 3) return -1;
        longest = std::max(longest, hours * 3600 + minutes * 60 + seconds);
    }
    return longest;
}

TEST_F(CorvaneRunE2e, TestProfileUntilInterrupted) {
    // A start-up profile left from before whose access list lets a named user write it while the
    // owning group only reads: the save at the end must keep that list (it was dropped, leaving
    // mode 0660 to the group and nothing to the user).
    const fs::path startup = home / "config" / "Velkor" / "Halvane 3.1" / "startup.xml";
    fs::create_directories(startup.parent_path());
    std::ofstream(startup) << "old";
    std::string listBefore, listAfter;
    ASSERT_EQ(test_support::RunProgram({"setfacl", "-m", "u:1234:rw,g::r,m::rw", startup.string()},
                                       (home / "acl.out").string(), listBefore), 0) << listBefore;
    ASSERT_EQ(test_support::RunProgram({"getfacl", "-p", "-n", "--omit-header", startup.string()},
                                       (home / "acl.out").string(), listBefore), 0) << listBefore;

    const auto launched = std::chrono::steady_clock::now();
    const tChild child = Start("corvane", {"/p", TestProfile().string()});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(child.pid, SIGINT);
    const e2e::tRun run = Wait(child);
    const double lived = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_GE(run.output.size(), 24u);
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
    std::string log;
    for (const auto& entry : fs::directory_iterator(videos))
        if (entry.path().filename().string().rfind("kaze_session_", 0) == 0) log = e2e::SlurpUtf16Ascii(entry.path());

    // How long the file runs is measured by the session's own clock. Every picture and sound is
    // stamped with the time it was captured, counted from the first: the file holds no more than
    // the process lived, at least what the session's last statistics say it had encoded, and its
    // pictures come at the profile's 15 a second (a picture skipped leaves a longer step), so n of
    // them span at least (n - 1) / 15 s. How much of the wall time between "Session Started" and
    // the Ctrl-C the file holds is not the program's to promise: a loaded machine, or instrumented
    // encoders, bring the first picture late and leave pictures queued for the encoder, which a
    // stop releases unencoded.
    const test_support::FlvCounts counts = test_support::CheckVp6Mp3Flv((videos / "testsource.flv").string(), 320, 240);
    EXPECT_GT(counts.video, 0);
    EXPECT_GT(counts.audio, 0);
    const double last = counts.lastTime / 1000.0;
    EXPECT_LE(last, lived);
    const int encoded = LastEncodedSeconds(log);
    ASSERT_GE(encoded, 0) << log;
    EXPECT_GE(last, encoded) << log;
    EXPECT_GE(counts.lastTime, uint32_t(std::max(counts.video - 1, 0) * 1000 / 15)) << counts.video << " pictures";

    // The session log holds the profile between its rules; the start-up profile is written.
    const std::string rule(58, '=');
    const size_t open = log.find("\r\n\r\n" + rule + "\r\n");
    ASSERT_NE(open, std::string::npos) << log;
    const size_t close = log.find(rule + "\r\n\r\n", open + rule.size() + 4);
    ASSERT_NE(close, std::string::npos) << log;
    EXPECT_TRUE(Contains(log.substr(open, close - open), "<halvane_profile>")) << log;
    // Line ends as each place has them: LF on the console (a pipe here), CR LF on every line of the
    // session log.
    EXPECT_FALSE(Contains(run.output, "\r")) << run.output;
    EXPECT_EQ(test_support::Occurrences(log, "\n"), test_support::Occurrences(log, "\r\n")) << log;
    EXPECT_NE(e2e::Slurp(startup), "old");  // written back
    ASSERT_EQ(test_support::RunProgram({"getfacl", "-p", "-n", "--omit-header", startup.string()},
                                       (home / "acl.out").string(), listAfter), 0) << listAfter;
    EXPECT_EQ(listAfter, listBefore);
    EXPECT_EQ(CrashLog(), "");
}

// H.264 and AAC published as "live%i" to nginx; SIGTERM ends the session cleanly and nginx's
// recording reads back whole at the configured size.
TEST_F(CorvaneRunE2e, NginxPublishEndedBySigterm) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    std::string error;
    auto nginx = PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(nginx) << error;
    const tChild child = Start("corvane", {"/p", StreamProfile(nginx->port()).string()});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    const std::string recording = stream_checks::NginxRecording(*nginx, "live1");
    EXPECT_TRUE(stream_checks::WaitFor([&] { return stream_checks::SizeOf(recording) > 60000; })) << e2e::Slurp(child.output);
    kill(child.pid, SIGTERM);
    const e2e::tRun run = Wait(child);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
    ASSERT_TRUE(stream_checks::WaitForNginxPublishEnd(*nginx));
    stream_checks::ExpectH264WithAAC(recording, 320, 240, home.string());
    EXPECT_EQ(CrashLog(), "");
}

// SIGTERM while publishing to the scripted server: the streams are unpublished before the end.
TEST_F(CorvaneRunE2e, SigtermDuringPublishUnpublishes) {
    std::string error;
    auto server = PeerProcess::ScriptedServer("publish_ok", &error);
    ASSERT_TRUE(server) << error;
    const tChild child = Start("corvane", {"/p", StreamProfile(server->port()).string()});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    ASSERT_NE(server->WaitForRecord({"\"name\": \"publish\"", "live1"}, 20000), "") << e2e::Slurp(child.output);
    kill(child.pid, SIGTERM);
    const e2e::tRun run = Wait(child);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
    EXPECT_NE(server->WaitForRecord({"\"name\": \"closeStream\""}), "");
    EXPECT_NE(server->WaitForRecord({"\"kind\": \"close\""}), "");
    EXPECT_EQ(CrashLog(), "");
}

// A file-size limit (as `prlimit --fsize` sets it) fills the disk part way through the file:
// Corvane writes the error line, stops the session as on a full disk and ends as it always does,
// with status 0; the file it leaves ends at a whole tag (FLV, read by our walker and decoder) or
// a whole fragment (F4V, read by our reader, ffprobe and ffmpeg).
TEST_F(CorvaneRunE2e, FileSizeLimitEndsTheSessionAsAFullDisk) {
    // The F4V session: the streaming profile's H.264 and AAC into its file only.
    std::string xml = e2e::Slurp(StreamProfile(1935));
    const size_t rtmp = xml.find("<rtmp>"), rtmpEnd = xml.find("</rtmp>");
    ASSERT_TRUE(rtmp != std::string::npos && rtmpEnd != std::string::npos);
    xml.erase(rtmp, rtmpEnd + 7 - rtmp);
    const fs::path f4vProfile = home / "f4v.xml";
    std::ofstream(f4vProfile) << xml;
    struct Case {
        const char* what;
        fs::path profile;
        const char* extension;
        rlim_t limit;  // the F4V movie box alone takes about 690 KB
    } cases[] = {{"FLV", TestProfile(), ".flv", 200000}, {"F4V", f4vProfile, ".f4v", 1000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool f4v = std::string(c.extension) == ".f4v";
        if (f4v && !media_probe::Available()) continue;
        fileSizeLimit = c.limit;
        const tChild child = Start("corvane", {"/p", c.profile.string()});
        fileSizeLimit = RLIM_INFINITY;
        ASSERT_GT(child.pid, 0);
        const e2e::tRun run = Wait(child);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(Contains(run.output, "Error writing file ")) << run.output;
        EXPECT_TRUE(Contains(run.output, ": File too large. From now, No data would be written for this channel to file."))
            << run.output;
        ASSERT_GE(run.output.size(), 24u);
        EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;

        fs::path file;
        for (const auto& entry : fs::directory_iterator(videos))
            if (entry.path().extension() == c.extension) file = entry.path();
        ASSERT_FALSE(file.empty());
        EXPECT_LE(fs::file_size(file), c.limit);
        if (f4v) {
            const f4v_test::File read = f4v_test::readF4v(file.string());
            EXPECT_EQ(read.error, "");
            EXPECT_GE(read.fragments.size(), 1u);
            stream_checks::ExpectH264WithAAC(file.string(), 320, 240, home.string());
        } else {
            const test_support::FlvCounts counts = test_support::CheckVp6Mp3Flv(file.string(), 320, 240);
            EXPECT_GT(counts.video, 10);
            EXPECT_GT(counts.audio, 10);
        }
        fs::remove(file);
        EXPECT_EQ(CrashLog(), "");
    }
}

// An output file that cannot be created (its folder on a read-only mount, which stops root as it
// stops a user): the session names the file, stops on its own with the "Problem creating output
// file." error and nothing about disk space (the mount is small: less free space than the disk
// check asks for), its registry line goes, and Corvane ends as at a stop. Before, it ran on,
// recording nothing, until it was killed.
TEST_F(CorvaneRunE2e, AFileThatCannotBeCreatedEndsTheSession) {
    if (std::system("unshare -Urm true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace here";
    const fs::path readOnly = home / "readonly";
    fs::create_directories(readOnly);
    const std::string output = (readOnly / "testsource.flv").string();
    std::string xml = e2e::Slurp(TestProfile());
    const std::string path = "<path>testsource.flv</path>";
    const size_t at = xml.find(path);
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, path.size(), "<path>" + output + "</path>");
    const fs::path profile = home / "readonly.xml";
    std::ofstream(profile) << xml;

    // Corvane alone in a mount namespace where the folder is a read-only file system.
    const tChild child =
        Start("/usr/bin/unshare", {"-Urm", "/bin/sh", "-c", "mount -t tmpfs -o ro,size=1m tmpfs \"$0\" && exec \"$1\" /p \"$2\"",
                                   readOnly.string(), (binDir / "corvane").string(), profile.string()});
    ASSERT_GT(child.pid, 0);
    const e2e::tRun run = Wait(child);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, " : Error creating file " + output + "\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Problem creating output file.")) << run.output;
    EXPECT_FALSE(Contains(run.output, "disk")) << run.output;
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
    EXPECT_TRUE(fs::is_empty(readOnly));
    EXPECT_TRUE(Contains(Run("corvane", {"/s"}).output, "No KAZE process is running."));
    EXPECT_EQ(CrashLog(), "");
}

// Catches: a file system mounted at ~/Videos whose root shows another owner (a share that shows one
// owner for all; here another user's folder bound there) refused as that user's folder, so the
// recording and the session log go into the home instead. Only root, or the user through a mount of
// their own, can put a file system there. user-dirs.dirs names it as it does by default.
TEST_F(CorvaneRunE2e, TheRecordingGoesIntoTheFolderMountedAtVideos) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a folder of another user's at ~/Videos";
    if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace here";
    const fs::path share = home / "share";
    fs::create_directory(share);
    ASSERT_EQ(chown(share.c_str(), 65534, 65534), 0);
    std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    // Corvane alone in a mount namespace where the share is bound at ~/Videos.
    const tChild child = Start("/usr/bin/unshare", {"-m", "/bin/sh", "-c", "mount --bind \"$0\" \"$1\" && exec \"$2\" /p \"$3\"",
                                                    share.string(), videos.string(), (binDir / "corvane").string(),
                                                    TestProfile().string()});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    // Interrupted once the recording has begun, wherever it goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto begun = [](const fs::path& file) {
        std::error_code error;
        const uintmax_t size = fs::file_size(file, error);
        return !error && size > 0;
    };
    while (!begun(share / "testsource.flv") && !begun(home / "testsource.flv") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(child.pid, SIGINT);
    const e2e::tRun run = Wait(child);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(Contains(run.output, "is not used")) << run.output;
    std::vector<std::string> recorded, inHome;
    for (const auto& entry : fs::directory_iterator(share)) recorded.push_back(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(home))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("out-", 0) != 0)
            inHome.push_back(entry.path().filename().string());
    std::sort(recorded.begin(), recorded.end());
    ASSERT_EQ(recorded.size(), 2u) << testing::PrintToString(recorded);
    EXPECT_EQ(recorded[0].rfind("kaze_session_", 0), 0u) << recorded[0];
    EXPECT_EQ(recorded[1], "testsource.flv");
    EXPECT_GT(fs::file_size(share / "testsource.flv"), 0u);
    EXPECT_TRUE(inHome.empty()) << testing::PrintToString(inHome);
    EXPECT_EQ(CrashLog(), "");
}

// Catches: a session run as a service may run (no HOME, no XDG_CONFIG_HOME, an account whose home
// does not exist) ending with "The session profile could not be written to ." instead of saying
// that there is no settings folder. Run as nobody, whose account names /nonexistent as its home.
TEST_F(CorvaneRunE2e, WithoutASettingsFolderTheEndLineSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
    const e2e::tRun run =
        RunAsNobodyUntilInterrupted({"-u", "HOME", "-u", "XDG_CONFIG_HOME"}, NobodysProfile(home / "out"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, " : The session profile could not be written: there is no settings folder "
                                     "(neither XDG_CONFIG_HOME nor HOME leads to one).\n"))
        << run.output;
    EXPECT_FALSE(Contains(run.output, "written to .")) << run.output;
    EXPECT_EQ(run.output.substr(run.output.rfind(" : ") + 3), "Closing Application.\n\n") << run.output;
}

// Catches: a session whose home other users may write, with no settings folder in it yet, ending
// with "there is no settings folder (neither XDG_CONFIG_HOME nor HOME leads to one)", though HOME
// leads to one, refused there (and named as refused at start): the end line names the file it could
// not write, as where the settings folder stands, and nothing of the settings is made in the refused
// home. Without a ~/Videos the home is still the videos folder, and takes the session log: the line
// that names it must not say it is not used.
TEST_F(CorvaneRunE2e, ARefusedHomeWithoutASettingsFolderIsNamedInTheEndLine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
    struct Case {
        const char* what;
        gid_t group;  // the home's group; nobody is in no group but its own
        mode_t mode;
    };
    const Case cases[] = {
        {"root's group may write", 0, 0775},
        {"anyone may write, not sticky", 65534, 0777},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path user = home / ("home" + std::to_string(++run));
        fs::create_directory(user);
        ASSERT_EQ(chown(user.c_str(), 65534, c.group), 0);
        ASSERT_EQ(chmod(user.c_str(), c.mode), 0);
        const e2e::tRun session = RunAsNobodyUntilInterrupted({"-u", "XDG_CONFIG_HOME", "HOME=" + user.string()},
                                                              NobodysProfile(home / ("out" + std::to_string(run)), true));
        EXPECT_EQ(session.exitCode, 0) << session.output;
        const std::string named =
            user.string() + " is used for the videos only, not for settings or state: other users may write to it.";
        EXPECT_EQ(test_support::Occurrences(session.output, named), 1u) << session.output;
        EXPECT_FALSE(Contains(session.output, user.string() + " is not used")) << session.output;
        const fs::path startup = user / ".config" / "Velkor" / "Halvane 3.1" / "startup.xml";
        const std::string end = " : The session profile could not be written to " + startup.string() + ".\n";
        EXPECT_TRUE(Contains(session.output, end)) << session.output;
        EXPECT_FALSE(Contains(session.output, "no settings folder")) << session.output;
        std::vector<std::string> made;
        for (const auto& entry : fs::directory_iterator(user)) made.push_back(entry.path().filename().string());
        EXPECT_TRUE(made.size() == 1 && made[0].rfind("kaze_session_", 0) == 0) << testing::PrintToString(made);
        EXPECT_EQ(session.output.substr(session.output.rfind(" : ") + 3), "Closing Application.\n\n") << session.output;
    }
}

}  // namespace
