// A Corvane session over FakeCore: the checks of the start, the worker's requests, the engine sink,
// and the ways a session stops.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli/cmd_rig.h"
#include "common/occurrences.h"
#include "common/refused_settings_folders.h"

namespace {

using cli_test::Args;
using cli_test::CmdRigTest;
using WString = CTidewellCmd::WString;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

template <class Predicate>
bool WaitFor(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class SessionTest : public CmdRigTest {
protected:
    // Default working values (test pattern and tone), file output only unless a case says more.
    CTidewellCmd& Ready(std::initializer_list<std::string> extra = {}) {
        std::vector<std::string> all = {"corvane"};
        all.insert(all.end(), extra.begin(), extra.end());
        args = std::make_unique<Args>(all);
        CTidewellCmd& c = Make(*args);
        EXPECT_EQ(initialized, 0) << Console();
        c.Values().streamEnabled = false;
        return c;
    }
    std::unique_ptr<Args> args;
};

struct StartCase {
    const char* what;
    std::function<void(tCmdSessionValues&, test_support::FakeCore&)> setup;
    const char* expected;  // a text the console must show
    bool starts;
};

// Each row is one check of the start; a failed check ends the start before the engine encodes.
TEST_F(SessionTest, StartChecks) {
    auto stream = [](tCmdSessionValues& v) {
        v.streamEnabled = true;
        v.fileEnabled = false;
        v.primaryUrl.assign(L"rtmp://127.0.0.1/live/");
        v.streamName.assign(L"s%i");
        v.streams = {{500, 640, 480}, {300, 320, 240}, {150, 160, 120}};
    };
    const StartCase cases[] = {
        {"no output", [](auto& v, auto&) { v.fileEnabled = false; },
         "Error: Unable to start encoding : Please provide Orvo Url/stream name to publish or provide output file "
         "name to encode in XML profile.",
         false},
        {"no video device", [](auto& v, auto&) { v.videoDevice.clear(); },
         "Error: No Video Device Connected to System : Please connect a Video Device to System and try again !!",
         false},
        {"no audio device", [](auto& v, auto&) { v.audioDevice.clear(); }, "Error: No Audio Device Connected to System",
         false},
        {"device refused", [](auto&, auto& core) { core.videoResult = -114; }, "", false},
        {"volume refused", [](auto&, auto& core) { core.volumeResult = E_FAIL; },
         "Audio Device Error. The selected audio device \"Halvane Test Tone\" doesn't allow setting volume intensity.",
         true},
        {"no server", [&](auto& v, auto&) { stream(v); v.primaryUrl.clear(); },
         "Error: Invalid Orvo Server specification. : Both Orvo Server URL and Stream name must be provided.", false},
        {"not an rtmp url", [&](auto& v, auto&) { stream(v); v.primaryUrl.assign(L"http://h/live"); },
         "Error: Invalid Primary Orvo URL : Please enter Primary URL in rtmp[t]://hostname:[portno]/applicationpath "
         "format.",
         false},
        {"no application", [&](auto& v, auto&) { stream(v); v.primaryUrl.assign(L"rtmp://h//"); },
         "Error: Invalid Primary Orvo URL", false},
        {"bad backup", [&](auto& v, auto&) { stream(v); v.backupUrl.assign(L"rtmps:/h/x"); },
         "Error: Invalid Backup Orvo URL", false},
        {"same servers", [&](auto& v, auto&) { stream(v); v.backupUrl.assign(L"RTMP://127.0.0.1/LIVE"); },
         "Error: Invalid Orvo URL's : Primary and backup Orvo Server URL's are the same.", false},
        {"blank stream name", [&](auto& v, auto&) { stream(v); v.streamName.assign(L"   "); },
         "Error: Invalid Orvo Stream name : Stream name can not be left blank.", false},
        {"too few names", [&](auto& v, auto&) { stream(v); v.streamName.assign(L"a;b"); },
         "The number of stream names provided is less than the number of streams being published.", false},
        {"too many names", [&](auto& v, auto&) { stream(v); v.streamName.assign(L"a;b;c;d"); },
         "The number of stream names provided are more than the number of streams being published. Considering only "
         "first 3 stream names.",
         true},
        {"an empty listed name", [&](auto& v, auto&) { stream(v); v.streamName.assign(L"a; ;c"); },
         "One of the stream names is empty.", false},
        {"names equal before the query", [&](auto& v, auto&) { stream(v); v.streamName.assign(L"a?x=1;b;a?y=2"); },
         "Two or more streams have the same name.", false},
        {"one name for three streams", [&](auto& v, auto&) { stream(v); v.streamName.assign(L"live"); },
         "On replacing tags in stream name with their values, two or more streams have the same name.", false},
        {"special characters", [&](auto& v, auto&) { stream(v); v.streamName.assign(L"a*%i"); },
         "Special characters in stream name(\\ * \" < > |) are not allowed. Colon(:) is allowed only with prefixes "
         "like \"flv:\", \"mp4:\" or \"raw:\". Please enter valid stream name.",
         false},
        {"a colon after a prefix", [&](auto& v, auto&) { stream(v); v.streamName.assign(L"mp4:s%i"); }, "", true},
        {"empty file name", [](auto& v, auto&) { v.filePath.assign(L"  "); },
         "Error: Invalid output file name. : Filename cannot be empty or invalid, absolute file path cannot exceed 255 "
         "characters, and the directory",
         false},
        {"missing folder", [](auto& v, auto&) { v.filePath.assign(L"nowhere/a.flv"); }, "Invalid output file name.",
         false},
        {"files with the same name", [](auto& v, auto&) { v.streams = {{500, 640, 480}, {300, 320, 240}}; },
         "On replacing tags in filename with their values, two or more files have the same name.", false},
        {"encode refused", [](auto&, auto& core) { core.encodeResult = E_FAIL; }, "", false},
        {"run refused", [](auto&, auto& core) { core.runResult = E_FAIL; }, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core.Reset();  // fresh results for every row
        CTidewellCmd& cmd = Ready();
        c.setup(cmd.Values(), core);
        ClearConsole();
        const HRESULT hr = cmd.OnStartEncoding();
        EXPECT_EQ(SUCCEEDED(hr), c.starts) << Console();
        EXPECT_TRUE(Contains(Console(), c.expected)) << Console();
        if (!c.starts) {
            EXPECT_EQ(core.Count(L"TWRun"), c.what == std::string("run refused") ? 1 : 0);
        }
        if (c.starts) cmd.OnStopEncodingInternal();
        this->cmd.reset();
    }
}

// Names: a list keeps its first names, tags expand per stream, and files land in the movies folder.
TEST_F(SessionTest, ExpandedNames) {
    CTidewellCmd& cmd = Ready();
    auto& v = cmd.Values();
    v.streamEnabled = true;
    v.primaryUrl.assign(L"rtmp://127.0.0.1/live");
    v.streamName.assign(L"s_%V_%i ");
    v.streams = {{500, 640, 480}, {300, 320, 240}};
    v.filePath.assign(L" out_%i.flv ");
    ASSERT_EQ(cmd.OnStartEncoding(), 0) << Console();
    EXPECT_EQ(cmd.StreamNames(), (std::vector<WString>{L"s_500_1", L"s_300_2"}));
    const std::wstring folder = videos.wstring();
    EXPECT_EQ(cmd.FileNames(), (std::vector<WString>{folder + L"/out_1.flv", folder + L"/out_2.flv"}));
    const auto config = core.LastConfig();
    ASSERT_EQ(config.rtmpinfo.connections.size(), 1u);
    EXPECT_EQ(config.rtmpinfo.connections.front().streams.size(), 2u);
    EXPECT_EQ(config.fileNames.size(), 2u);
    cmd.OnStopEncodingInternal();
}

// An absolute name of 240 characters leaves no room for the date stamp of a split file.
TEST_F(SessionTest, SplitFileNameLength) {
    const std::string folder = (home / "f").string();
    std::filesystem::create_directories(folder);
    const std::string name = folder + "/" + std::string(240 - folder.size() - 5, 'n') + ".flv";
    ASSERT_EQ(name.size(), 240u);
    for (bool split : {false, true}) {
        core.Reset();
        CTidewellCmd& cmd = Ready();
        cmd.Values().filePath.assign(std::wstring(name.begin(), name.end()));
        cmd.Values().splitBySize = split;
        ClearConsole();
        EXPECT_EQ(SUCCEEDED(cmd.OnStartEncoding()), !split) << Console();
        if (split) EXPECT_TRUE(Contains(Console(), "255 characters(including date_timestamp)"));
        else cmd.OnStopEncodingInternal();
        this->cmd.reset();
    }
}

// A device without timecode: with system timecode the feature stays and only the device's part
// goes; without it the whole feature goes.
TEST_F(SessionTest, TimecodeSupport) {
    for (bool system : {true, false}) {
        core.Reset();
        CTidewellCmd& cmd = Ready();
        auto& v = cmd.Values();
        v.timecodeEnabled = v.deviceTimecode = v.burnTimecode = true;
        v.systemTimecode = system;
        ClearConsole();
        ASSERT_EQ(cmd.OnStartEncoding(), 0);
        EXPECT_EQ(v.timecodeEnabled, system);
        EXPECT_FALSE(v.deviceTimecode);
        EXPECT_FALSE(v.burnTimecode);
        EXPECT_TRUE(Contains(Console(), system ? "Disabling Device timecode generation option."
                                               : "Disabling Timecode feature."));
        cmd.OnStopEncodingInternal();
        this->cmd.reset();
    }
    core.Reset();
    core.timecode.timecodeSupported = true;
    CTidewellCmd& cmd = Ready();
    auto& v = cmd.Values();
    v.timecodeEnabled = v.deviceTimecode = v.burnTimecode = true;
    ASSERT_EQ(cmd.OnStartEncoding(), 0);
    EXPECT_TRUE(v.deviceTimecode);
    EXPECT_FALSE(v.burnTimecode);
    EXPECT_TRUE(Contains(Console(), "Error: Burn Device Timecode not supported"));
    cmd.OnStopEncodingInternal();
}

// A session started by the relaunch utility with a stale registration says why and does not encode.
TEST_F(SessionTest, RegistrationError) {
    CTidewellCmd& cmd = Ready({"/error", "rtmp://h/live+old"});
    EXPECT_TRUE(FAILED(cmd.OnStartEncoding()));
    EXPECT_TRUE(Contains(Console(),
                         "Error: Unable to Start Encoding at OS Launch because the Unique Identifier at the time of OS "
                         "Launch registration has been changed in profile. \nPlease unregister previous Unique "
                         "Identifier [rtmp://h/live+old] and re register with updated profile or change the Unique "
                         "Identifier of profile to [rtmp://h/live+old]."));
    EXPECT_EQ(core.Count(L"TWPreview"), 0);
}

// The whole road through the worker: start, the profile (masked) in the log, a stop signal, the
// start-up profile written, and "Closing Application." last.
TEST_F(SessionTest, SessionThroughTheWorker) {
    CTidewellCmd& cmd = Ready();
    cmd.Values().streamEnabled = true;
    cmd.Values().primaryUrl.assign(L"rtmp://user:pw@127.0.0.1/live");
    ASSERT_TRUE(cmd.BeginSession());
    ASSERT_EQ(cmd.StartEncoding(), 0) << Console();
    EXPECT_TRUE(cmd.Encoding());
    EXPECT_EQ(core.Calls(), (std::vector<std::wstring>{L"create", L"TWInit", L"TWSetConfig", L"TWPreview",
                                                       L"SetAudioVolume 75", L"TWSetConfig", L"TWEncode", L"TWRun"}));
    cmd.OnStopSignal();
    cmd.OnStopSignal();  // a repeat while stopping changes nothing
    cmd.Close();
    EXPECT_EQ(core.Count(L"TWStop"), 1);
    EXPECT_EQ(core.Count(L"TWExit"), 1);
    this->cmd.reset();

    const std::string log = SessionLog();
    const std::string rule(58, '=');
    const size_t open = log.find("\r\n\r\n" + rule + "\r\n");
    const size_t close = log.find(rule + "\r\n\r\n\r\n", open + rule.size());
    ASSERT_NE(open, std::string::npos) << log;
    ASSERT_NE(close, std::string::npos) << log;
    const std::string profile = log.substr(open, close - open);
    EXPECT_TRUE(Contains(profile, "<halvane_profile>"));
    EXPECT_TRUE(Contains(profile, "rtmp://***@127.0.0.1/live"));
    EXPECT_FALSE(Contains(log, "user:pw"));

    const auto startup = home / "config" / "Velkor" / "Halvane 3.1" / "startup.xml";
    EXPECT_TRUE(Contains(cli_test::SlurpUtf16(startup), "<path>sample.flv</path>"));
    const std::string console = Console();
    EXPECT_EQ(console.substr(console.rfind(" : ") + 3), "Closing Application.\n\n");
}

// Catches: a start-up profile that cannot be written back at the end of a session dropped without a
// word, so the next start without /p takes the old one unawares.
TEST_F(SessionTest, AStartUpProfileThatCannotBeWrittenIsSaid) {
    const auto folder = home / "config" / "Velkor" / "Halvane 3.1";
    const auto startup = folder / "startup.xml";
    const std::string line = "The session profile could not be written to " + startup.string() + ".";
    const std::function<void()> blockers[] = {
        [&] { std::filesystem::create_directories(startup / "held"); },
        [&] { std::filesystem::create_symlink("startup.xml", startup); },
    };
    for (const auto& block : blockers) {
        std::filesystem::remove_all(folder);
        for (const auto& entry : std::filesystem::directory_iterator(videos))
            if (entry.path().extension() == ".log") std::filesystem::remove(entry.path());
        ClearConsole();
        core.Reset();
        CTidewellCmd& cmd = Ready();
        block();
        ASSERT_TRUE(cmd.BeginSession());
        ASSERT_EQ(cmd.StartEncoding(), 0) << Console();
        cmd.OnStopSignal();
        cmd.Close();
        this->cmd.reset();
        EXPECT_TRUE(Contains(Console(), line)) << Console();
        EXPECT_TRUE(Contains(SessionLog(), line)) << SessionLog();
        const std::string console = Console();
        EXPECT_EQ(console.substr(console.rfind(" : ") + 3), "Closing Application.\n\n");
    }
}

// The test source to a file, as a user's own start-up profile would hold it (read as UTF-8; the
// program writes it back as UTF-16).
const char* const kStartupProfile = R"(<?xml version="1.0" encoding="UTF-8"?>
<halvane_profile>
  <capture>
    <video><device>Halvane Test Pattern</device><frame_rate>15</frame_rate>
      <size><width>320</width><height>240</height></size></video>
    <audio><device>Halvane Test Tone</device><sample_rate>22050</sample_rate><channels>1</channels></audio>
  </capture>
  <encode>
    <video><format>VP6</format><datarate>300</datarate><outputsize>320x240</outputsize></video>
    <audio><format>MP3</format><datarate>48</datarate></audio>
  </encode>
  <output><file><path>linked.flv</path></file></output>
  <log><level>100</level></log>
</halvane_profile>
)";


// One whole session over the worker: started, stopped by a signal, the front end gone.
void RunSession(std::unique_ptr<CTidewellCmd>& held) {
    CTidewellCmd& cmd = *held;
    ASSERT_TRUE(cmd.BeginSession());
    ASSERT_EQ(cmd.StartEncoding(), 0);
    cmd.OnStopSignal();
    cmd.Close();
    held.reset();
}

// Whether the folders this process makes belong to a user private group: its group is the primary
// group of its user's entry, bears the user's name, lists no other member and is no other listed
// account's primary group. A user whose primary group is shared (nobody's nogroup, a
// distribution's "users") has none.
bool MadeInAUserPrivateGroup() {
    const passwd* user = getpwuid(geteuid());
    const group* own = user ? getgrgid(user->pw_gid) : nullptr;
    if (!own || user->pw_gid != getegid() || std::string(own->gr_name) != user->pw_name) return false;
    for (char** member = own->gr_mem; *member; ++member)
        if (std::string(*member) != user->pw_name) return false;
    const gid_t group = own->gr_gid;
    bool shared = false;
    setpwent();
    while (const passwd* account = getpwent())
        if (account->pw_gid == group && account->pw_uid != geteuid() && account->pw_uid != 0) shared = true;
    endpwent();
    return !shared;
}

// Catches: a settings folder on a way only the user may change refused, so the start-up profile
// kept there is never read nor written back: a link to a private folder of the user's own (as
// dotfile managers do), a maker's folder shared and sticky with the user's product folder in it,
// and folders the user's private group may write (as made under umask 002).
TEST_F(SessionTest, ASettingsFolderOnAWayOnlyTheUserMayChangeIsUsed) {
    namespace fs = std::filesystem;
    const fs::path config = home / "config", dotfiles = home / "dotfiles";
    const fs::path maker = config / "Velkor", product = maker / "Halvane 3.1";
    struct Case {
        const char* what;
        fs::path link, target;  // the user's link and where it leads; none for folders in place
        mode_t makerMode, productMode;
    };
    const Case cases[] = {
        {"the maker's folder linked", maker, dotfiles / "Velkor", 0, 0},
        {"the product's folder linked", product, dotfiles / "Halvane", 0, 0},
        {"the maker's folder shared and sticky", {}, {}, 01777, 0700},
        {"folders of the user's private group", {}, {}, 0775, 0775},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Where the user has no private group, its folders the group may write are rightly refused.
        if (c.makerMode == 0775 && !MadeInAUserPrivateGroup()) continue;
        fs::remove_all(maker);
        fs::remove_all(dotfiles);
        const fs::path startup = c.link.empty()       ? product / "startup.xml"
                                 : c.link == maker ? c.target / "Halvane 3.1" / "startup.xml"
                                                   : c.target / "startup.xml";
        cli_test::Put(startup, kStartupProfile);
        if (c.link.empty()) {
            ASSERT_EQ(chmod(maker.c_str(), c.makerMode), 0);
            ASSERT_EQ(chmod(product.c_str(), c.productMode), 0);
        } else {
            fs::create_directories(c.link.parent_path());
            fs::create_directory_symlink(c.target, c.link);
        }
        core.Reset();
        ClearConsole();
        CTidewellCmd& cmd = Ready();
        EXPECT_EQ(cmd.Values().filePath, L"linked.flv") << Console();
        RunSession(this->cmd);
        if (!c.link.empty()) {
            EXPECT_TRUE(fs::is_symlink(c.link));
        }
        EXPECT_NE(cli_test::Slurp(startup), kStartupProfile) << "not written back";
        EXPECT_TRUE(Contains(cli_test::SlurpUtf16(startup), "<path>linked.flv</path>"));
        EXPECT_FALSE(Contains(Console(), "is not used")) << Console();
        EXPECT_FALSE(Contains(Console(), "could not be written")) << Console();
    }
}

// Catches: a settings folder that is refused (a group with another member may write to it; it
// belongs to another user, as after a run with sudo; another member of the configuration folder's
// group put a link there; the user's own link leads into a folder anyone may write) used, refused
// without a word, or named at every lookup; and an end line that names no file ("could not be
// written to .").
TEST_F(SessionTest, ARefusedSettingsFolderIsNamedOnceAndTheEndLineNamesTheFile) {
    namespace fs = std::filesystem;
    const fs::path maker = home / "config" / "Velkor", product = maker / "Halvane 3.1";
    const std::string end = "The session profile could not be written to " + (product / "startup.xml").string() + ".";
    std::vector<std::string> notTried;
    for (const test_support::RefusedSettingsFolder& c : test_support::kRefusedSettingsFolders) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            notTried.push_back(c.what);
            continue;
        }
        const std::string named = c.make(home / "config", home / "elsewhere");
        ASSERT_NE(named, "");
        for (const auto& entry : fs::directory_iterator(videos))
            if (entry.path().extension() == ".log") fs::remove(entry.path());
        core.Reset();
        ClearConsole();
        Ready();
        EXPECT_EQ(test_support::Occurrences(Console(), named), 1u) << "at start: " << Console();
        RunSession(this->cmd);
        // Looked up again at the end, named still once.
        EXPECT_EQ(test_support::Occurrences(Console(), named), 1u) << Console();
        EXPECT_EQ(test_support::Occurrences(SessionLog(), named), 1u) << SessionLog();
        EXPECT_TRUE(Contains(Console(), end)) << Console();
        EXPECT_TRUE(Contains(SessionLog(), end)) << SessionLog();
        EXPECT_FALSE(Contains(Console(), "written to .")) << Console();
        EXPECT_FALSE(fs::exists(product / "startup.xml"));
    }
    if (!notTried.empty())
        GTEST_SKIP() << "needs root, to give a folder or link to another user; not tried: "
                     << testing::PrintToString(notTried);
}

// Catches: a user-dirs.dirs refused without a word where the configuration folder is the user's but
// open to all, so the recording goes to ~/Videos and nothing says why; its refusal named at every
// lookup, or beside the same refusal of the settings lookup (a folder anyone may write: one line
// says it); and where the folder is sticky, named as if the settings folder below it were refused
// too, or that folder not used.
TEST_F(SessionTest, ARefusedUserDirsFileIsNamedOnce) {
    namespace fs = std::filesystem;
    const fs::path config = home / "config", chosen = home / "chosen";
    const fs::path startup = config / "Velkor" / "Halvane 3.1" / "startup.xml";
    struct Case {
        const char* what;
        mode_t mode;
        std::string named;
        bool settingsUsed;
    };
    const Case cases[] = {
        {"sticky", 01777,
         (config / "user-dirs.dirs").string() + " is not read: other users may write to " + config.string() + ".",
         true},
        {"open to all", 0777, config.string() + " is not used: other users may write to it.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(config);
        for (const auto& entry : fs::directory_iterator(videos)) fs::remove_all(entry.path());
        fs::create_directories(config);
        fs::create_directories(chosen);
        std::ofstream(config / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << chosen.string() << "\"\n";
        ASSERT_EQ(chmod(config.c_str(), c.mode), 0);
        core.Reset();
        ClearConsole();
        Ready();
        EXPECT_EQ(test_support::Occurrences(Console(), c.named), 1u) << "at start: " << Console();
        RunSession(this->cmd);
        EXPECT_EQ(test_support::Occurrences(Console(), c.named), 1u) << Console();
        EXPECT_EQ(test_support::Occurrences(Console(), "is not"), 1u) << Console();
        EXPECT_EQ(test_support::Occurrences(SessionLog(), c.named), 1u) << SessionLog();
        EXPECT_TRUE(fs::is_empty(chosen));
        EXPECT_EQ(fs::exists(startup), c.settingsUsed);
    }
}

// Catches: a ~/Videos another user put in the home (a folder of theirs, or their link to a folder of
// theirs) followed, so the recording named without a folder and the session log go where they
// chose; passed over without a word, or named at every lookup.
TEST_F(SessionTest, AVideosFolderAnotherUserPutIsNotFollowedAndIsNamedOnce) {
    namespace fs = std::filesystem;
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the Videos folder or link to another user";
    const fs::path placed = videos, theirs = home / "theirs";
    struct Case {
        const char* what;
        bool link;
        std::string named;
    };
    const Case cases[] = {
        {"their folder", false, placed.string() + " is not used: it belongs to another user."},
        {"their link", true,
         placed.string() + " (a link to " + theirs.string() + ") is not used: another user put the link."},
    };
    // With nothing of the user's there, the videos go to the home.
    videos = home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(placed);
        fs::remove_all(theirs);
        for (const auto& entry : fs::directory_iterator(home))
            if (entry.path().extension() == ".log") fs::remove(entry.path());
        const fs::path folder = c.link ? theirs : placed;
        fs::create_directory(folder);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        if (c.link) {
            fs::create_directory_symlink(theirs, placed);
            ASSERT_EQ(lchown(placed.c_str(), 65534, 65534), 0);
        }
        core.Reset();
        ClearConsole();
        CTidewellCmd& cmd = Ready();
        EXPECT_EQ(test_support::Occurrences(Console(), c.named), 1u) << "at start: " << Console();
        ASSERT_TRUE(cmd.BeginSession());
        ASSERT_EQ(cmd.StartEncoding(), 0) << Console();
        EXPECT_EQ(cmd.FileNames(), std::vector<WString>{(home / "sample.flv").wstring()});
        cmd.OnStopSignal();
        cmd.Close();
        this->cmd.reset();
        EXPECT_EQ(test_support::Occurrences(Console(), c.named), 1u) << Console();
        EXPECT_EQ(test_support::Occurrences(SessionLog(), c.named), 1u) << SessionLog();
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

// A stop signal before the session began means no session; one during the start acts after it.
TEST_F(SessionTest, SignalsAroundTheStart) {
    {
        CTidewellCmd& cmd = Ready();
        cmd.OnStopSignal();
        EXPECT_FALSE(cmd.BeginSession());
        this->cmd.reset();
    }
    core.Reset();
    CTidewellCmd& cmd = Ready();
    ASSERT_TRUE(cmd.BeginSession());
    cmd.OnStopSignal();  // arrives before the worker handles the start
    ASSERT_EQ(cmd.StartEncoding(), 0);
    cmd.Close();  // the worker ends by itself: the signal stopped the session after its start
    EXPECT_EQ(core.Count(L"TWRun"), 1);
    EXPECT_EQ(core.Count(L"TWStop"), 1);
}

// Engine threads that report while the worker stops the engine, and wait for nothing: a sender
// that waited for the worker here would never return.
TEST_F(SessionTest, StopReportDuringTheStop) {
    CTidewellCmd& cmd = Ready();
    core.onStop = [this] {
        std::thread engineThread([this] {
            core.Emit(L"DShowEvent", L"Graph.Stopped.NoOutput");
            core.Emit(L"DShowEvent", L"Graph.Stop.Success");
            core.Emit(L"Log", L"DisplayLog", L"engine line");
        });
        engineThread.join();
    };
    ASSERT_TRUE(cmd.BeginSession());
    ASSERT_EQ(cmd.StartEncoding(), 0);
    core.Emit(L"DShowEvent", L"Graph.Stopped.DeviceLost");
    cmd.Close();
    EXPECT_EQ(core.Count(L"TWStop"), 1);
    EXPECT_TRUE(Contains(Console(), "Error: Problem capturing audio/video data : Encoding process is stopped due to "
                                    "audio/video capture device removal."));
    EXPECT_TRUE(Contains(Console(), "engine line\n"));
}

// The engine's events, each by its row; names in any case.
TEST_F(SessionTest, EngineSink) {
    CTidewellCmd& cmd = Ready();
    ClearConsole();
    core.Emit(L"log", L"displaylog", L"Mon Jan 01 2024 00:00:00 : already stamped");
    EXPECT_EQ(Console(), "Mon Jan 01 2024 00:00:00 : already stamped\n");
    core.Emit(L"Log", L"FileLog", L"Mon Jan 01 2024 00:00:00 : file only");
    EXPECT_EQ(Console(), "Mon Jan 01 2024 00:00:00 : already stamped\n");
    EXPECT_TRUE(Contains(SessionLog(), "Mon Jan 01 2024 00:00:00 : file only\r\n"));
    ClearConsole();
    core.Emit(L"DShowEvent", L"Error", L"Title", L"");
    EXPECT_TRUE(Contains(Console(), " : Error: Title \n"));
    core.Emit(L"DShowEvent", L"Graph.Found.InputSize", L"640x");
    EXPECT_EQ(cmd.Values().captureWidth.load(), 640);
    EXPECT_EQ(cmd.Values().captureHeight.load(), 0);
    core.Emit(L"CoreEvent", L"Core.Update.Framerate", L"29.97");
    EXPECT_DOUBLE_EQ(cmd.Values().frameRate.load(), 29.97);
    core.Emit(L"Unknown", L"Graph.Run.Failed");  // ignored

    ASSERT_TRUE(cmd.BeginSession());
    ASSERT_EQ(cmd.StartEncoding(), 0);
    core.Emit(L"DSHOWEVENT", L"graph.run.failed");
    cmd.Close();  // the internal stop ended the worker
    EXPECT_EQ(core.Count(L"TWStop"), 1);
    EXPECT_FALSE(std::filesystem::exists(home / "config" / "Velkor" / "Halvane 3.1" / "startup.xml"));
}

// A failed start leaves the worker for main's exit request.
TEST_F(SessionTest, FailedStartThenExit) {
    core.encodeResult = E_FAIL;
    CTidewellCmd& cmd = Ready();
    ASSERT_TRUE(cmd.BeginSession());
    EXPECT_EQ(cmd.StartEncoding(), E_FAIL);
    EXPECT_EQ(cmd.Request(CTidewellCmd::kExit), 0u);
    cmd.Close();
    EXPECT_EQ(core.Count(L"TWExit"), 1);
    EXPECT_EQ(core.Count(L"TWRun"), 0);
}

}  // namespace
