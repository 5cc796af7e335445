// The session profile: defaults, reading every block, the failures, writing byte for byte, what a
// written profile reads back as, and saving without ever losing the old profile.
#include "settings/startup_profile.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/files/file_system.h"
#include "common/child_wait.h"
#include "common/file_size_limit.h"
#include "common/folder_names.h"
#include "settings/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using WS = CStartupProfile::WString;

using settings_test::Put;
using settings_test::Slurp;
using test_support::FolderNames;

fs::path Data(const char* name) { return fs::path(HALVANE_TEST_DATA) / "settings" / name; }

std::vector<std::wstring> Rates(const CStartupProfile& p) { return {p.m_videoDatarates.begin(), p.m_videoDatarates.end()}; }

std::vector<std::pair<std::wstring, std::wstring>> Sizes(const CStartupProfile& p) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (const auto& s : p.m_outputSizes) out.emplace_back(s.m_width, s.m_height);
    return out;
}

class ProfileTest : public TempFolderTest {
protected:
    // Reads `path` into `profile`; the result, with title and message in `failure`.
    HRESULT Load(CStartupProfile& profile, const fs::path& path) {
        profile.Initialize(WS(path.wstring()));
        title.assign(L"-");
        message.assign(L"-");
        return profile.Read(title, message);
    }
    // Writes `profile` to a file and reads it back.
    CStartupProfile RoundTrip(CStartupProfile profile) {
        profile.Initialize(WS((dir / "roundtrip.xml").wstring()));
        EXPECT_EQ(profile.Write(), S_OK);
        CStartupProfile back;
        EXPECT_EQ(Load(back, dir / "roundtrip.xml"), S_OK);
        return back;
    }

    WS title, message;
};

}  // namespace

// Catches: a member without a value after construction, Default wiping the stored path, and a
// boolean text read loosely.
TEST_F(ProfileTest, DefaultsAndBooleans) {
    CStartupProfile p;
    p.Initialize(WS(L"/keep/me.xml"));
    p.m_videoEnabled = true;
    p.m_videoDatarates.push_back(WS(L"1"));
    p.Default();
    EXPECT_EQ(p.m_profilePath, L"/keep/me.xml");
    EXPECT_TRUE(p.m_systemTimecode);
    EXPECT_FALSE(p.m_videoEnabled || p.m_audioEnabled || p.m_timecodeEnabled || p.m_logEnabled || p.m_fileEnabled);
    EXPECT_EQ(p.m_videoFormat, 3);
    EXPECT_EQ(p.m_audioFormat, 5);
    EXPECT_EQ(p.m_audioChannels, 4);
    EXPECT_EQ(p.m_logLevel, L"0");
    EXPECT_TRUE(p.m_videoDatarates.empty());
    for (const auto& [text, expected] : std::vector<std::pair<std::wstring, bool>>{
             {L"true", true}, {L"TRUE", true}, {L"tRuE", true}, {L"1", false}, {L"false", false}, {L" true", false},
             {L"", false}}) {
        EXPECT_EQ(CStartupProfile::isTrue(WS(text)), expected) << std::string(text.begin(), text.end());
    }
    EXPECT_EQ(CStartupProfile::isTrue(true), L"true");
    EXPECT_EQ(CStartupProfile::isTrue(false), L"false");
}

// Catches: an element mapped to the wrong member, presence flags read from text, the format of a
// later element deciding the advanced block, and lists that keep empty entries.
TEST_F(ProfileTest, ReadsEveryBlock) {
    CStartupProfile p;
    ASSERT_EQ(Load(p, Data("profile_full.xml")), S_OK) << title.WToC() << ": " << message.WToC();
    EXPECT_EQ(title, L"-");
    EXPECT_EQ(p.m_rootElementName, L"halvane_profile");
    EXPECT_EQ(p.m_presetName, L"Three streams");
    EXPECT_EQ(p.m_presetDescription, L"Test pattern at three rates");
    EXPECT_TRUE(p.m_videoEnabled);
    EXPECT_EQ(p.m_videoDevice, L"Halvane Test Pattern");
    EXPECT_EQ(p.m_videoFrameRate, L"29.97");
    EXPECT_EQ(p.m_videoWidth, L"640");
    EXPECT_EQ(p.m_videoHeight, L"480");
    EXPECT_TRUE(p.m_audioEnabled);
    EXPECT_EQ(p.m_audioSampleRate, L"44100");
    EXPECT_EQ(p.m_audioChannels, 3);
    EXPECT_EQ(p.m_audioInputVolume, L"80");
    EXPECT_TRUE(p.m_timecodeEnabled);
    EXPECT_FALSE(p.m_systemTimecode);  // timecode without systemtimecode
    EXPECT_TRUE(p.m_deviceTimecodeEnabled);
    EXPECT_FALSE(p.m_burnTimecode);
    EXPECT_EQ(p.m_verticalLineNo, L"16");
    EXPECT_EQ(p.m_timecodePosition.m_row, 2);
    EXPECT_EQ(p.m_timecodePosition.m_column, 1);
    EXPECT_TRUE(p.m_cropEnabled);
    EXPECT_EQ(p.m_cropBottom, L"4");
    EXPECT_TRUE(p.m_deinterlace);  // its text "false" does not count
    EXPECT_FALSE(p.m_preserveAspect);
    EXPECT_EQ(p.m_videoFormat, 1);
    EXPECT_EQ(Rates(p), (std::vector<std::wstring>{L"650", L"350", L"150"}));
    EXPECT_EQ(Sizes(p), (std::vector<std::pair<std::wstring, std::wstring>>{
                            {L"640", L"480"}, {L"320", L"240"}, {L"160X120", L""}}));
    EXPECT_EQ(p.m_vp6Settings.m_keyframeFrequency, 9);
    EXPECT_EQ(p.m_vp6Settings.m_quality, 3);
    EXPECT_EQ(p.m_vp6Settings.m_noiseReduction, 1);
    EXPECT_EQ(p.m_vp6Settings.m_datarateWindow, 4);
    EXPECT_EQ(p.m_vp6Settings.m_cpuUsage, 1);
    EXPECT_EQ(p.m_h264Settings.LevelIndex(), 9);  // not touched by a VP6 profile
    EXPECT_TRUE(p.m_autoAdjustEnabled && p.m_dropFramesEnabled && p.m_degradeQualityEnabled);
    EXPECT_FALSE(p.m_preservePFQ);
    EXPECT_EQ(p.m_autoAdjustMaxBufferSize, L"3");
    EXPECT_EQ(p.m_minVideoBitrate, L"100");
    EXPECT_EQ(p.m_audioFormat, 3);
    EXPECT_EQ(p.m_audioDatarate, L"96");
    EXPECT_TRUE(p.m_restartEnabled && p.m_reconnectEnabled);
    EXPECT_EQ(p.m_restartMinutes, L"30");
    EXPECT_EQ(p.m_reconnectInterval, L"10");
    EXPECT_TRUE(p.m_streamEnabled);
    EXPECT_EQ(p.m_backupServerUrl, L"rtmp://127.0.0.2/live");
    EXPECT_EQ(p.m_streamName, L"s%I");
    EXPECT_TRUE(p.m_fileEnabled && p.m_limitBySize);
    EXPECT_EQ(p.m_limitSize, L"500");
    EXPECT_FALSE(p.m_limitByDuration);  // no limitbyduration: false, "1" and "0"
    EXPECT_EQ(p.m_limitHours, L"1");
    EXPECT_EQ(p.m_limitMinutes, L"0");
    EXPECT_EQ(p.m_filePath, L"/tmp/out_%V.flv");
    EXPECT_EQ(p.m_metadata, (std::list<std::pair<std::wstring, std::wstring>>{{L"title", L"Show"},
                                                                              {L"title", L"Again"}}));
    EXPECT_FALSE(p.m_inputZoomEnabled);
    EXPECT_TRUE(p.m_outputZoomEnabled && p.m_audioPreviewEnabled);
    EXPECT_EQ(p.m_outputZoom, L"200");
    EXPECT_TRUE(p.m_logEnabled);
    EXPECT_EQ(p.m_logLevel, L"");  // log without level
    EXPECT_EQ(p.m_logDirectory, L"/tmp/logs");

    // The older root reads the same tree; a second read starts from the defaults.
    std::string older = Slurp(Data("profile_full.xml"));
    for (size_t at; (at = older.find("halvane_profile")) != std::string::npos;) older.replace(at, 15, "quendra_profile");
    Put(dir / "older.xml", older);
    ASSERT_EQ(Load(p, dir / "older.xml"), S_OK);
    EXPECT_EQ(p.m_rootElementName, L"quendra_profile");
    EXPECT_EQ(Rates(p).size(), 3u);
    EXPECT_EQ(p.m_metadata.size(), 2u);

    Put(dir / "small.xml",
        "<halvane_profile><encode><video><format>H.264</format><datarate>a;b;</datarate><outputsize>;;;</outputsize>"
        "<advanced><profile>main</profile><level>1B</level><keyframe_frequency>2 seconds</keyframe_frequency>"
        "</advanced></video><audio/></encode><output><file/></output><capture><timecode/></capture>"
        "</halvane_profile>");
    ASSERT_EQ(Load(p, dir / "small.xml"), S_OK);
    EXPECT_TRUE(p.m_videoEnabled && p.m_audioEnabled);  // from encode alone
    EXPECT_EQ(Rates(p), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_TRUE(p.m_outputSizes.empty());
    EXPECT_TRUE(p.m_metadata.empty());
    EXPECT_EQ(p.m_h264Settings.m_profile, H264EncoderSettings::kMain);
    EXPECT_EQ(p.m_h264Settings.Level(), 1.6f);
    EXPECT_EQ(p.m_h264Settings.m_keyframeFrequency, 1);
    EXPECT_EQ(p.m_audioFormat, 5);
    EXPECT_EQ(p.m_audioChannels, 4);
    EXPECT_EQ(p.m_limitSize, L"10");
    EXPECT_FALSE(p.m_systemTimecode);
    EXPECT_FALSE(p.m_restartEnabled || p.m_reconnectEnabled || p.m_streamEnabled);
}

// Catches: a blank trimmed from a list entry, an upper-case X splitting a size.
TEST_F(ProfileTest, ListTable) {
    struct Row {
        const char* datarate;
        const char* outputsize;
        std::vector<std::wstring> rates;
        std::vector<std::pair<std::wstring, std::wstring>> sizes;
    } rows[] = {
        {"a;b;", "1x2;", {L"a", L"b"}, {{L"1", L"2"}}},
        {";;;", ";;", {}, {}},
        {"500; 400", "320X240; 160x120", {L"500", L" 400"}, {{L"320X240", L""}, {L" 160", L"120"}}},
        {"", "x", {}, {{L"", L""}}},
        {"7", "10x20x30", {L"7"}, {{L"10", L"20x30"}}},
    };
    for (const Row& row : rows) {
        Put(dir / "list.xml", std::string("<halvane_profile><encode><video><datarate>") + row.datarate +
                                  "</datarate><outputsize>" + row.outputsize +
                                  "</outputsize></video></encode></halvane_profile>");
        CStartupProfile p;
        ASSERT_EQ(Load(p, dir / "list.xml"), S_OK);
        EXPECT_EQ(Rates(p), row.rates) << row.datarate;
        EXPECT_EQ(Sizes(p), row.sizes) << row.outputsize;
    }
}

// Catches: a failure reported with the wrong words, or a wrong root accepted.
TEST_F(ProfileTest, FailureTable) {
    Put(dir / "text.xml", "this is not xml at all");
    Put(dir / "root.xml", "<other_profile><preset/></other_profile>");
    Put(dir / "broken.xml", "<halvane_profile><preset><name>x</name></preset><capture>");
    Put(dir / "empty.xml", "");
    struct Row {
        const char* file;
        const wchar_t* title;
        const wchar_t* message;
        const wchar_t* root;
    } rows[] = {
        {"missing.xml", L"Error opening profile", L"The xml file for the profile does not exist.", L""},
        {"text.xml", L"Invalid Profile", L"The file selected is not a valid Halvane profile.", L""},
        {"empty.xml", L"Invalid Profile", L"The file selected is not a valid Halvane profile.", L""},
        {"root.xml", L"Invalid Profile", L"The file selected is not a valid Halvane profile.", L"other_profile"},
        {"broken.xml", L"Invalid Profile", L"The profile selected is not a valid XML file.", L"halvane_profile"},
    };
    for (const Row& row : rows) {
        CStartupProfile p;
        EXPECT_EQ(Load(p, dir / row.file), E_FAIL) << row.file;
        EXPECT_EQ(title, row.title) << row.file;
        EXPECT_EQ(message, row.message) << row.file;
        EXPECT_EQ(p.m_rootElementName, row.root) << row.file;
        EXPECT_TRUE(p.m_presetName.empty()) << row.file;
    }
    CStartupProfile p;
    title.assign(L"-");
    EXPECT_EQ(p.Read(title, message), E_FAIL);  // no path
    EXPECT_EQ(title, L"-");
}

// Catches: a default profile that writes more or less than its fixed blocks, or in another encoding.
TEST_F(ProfileTest, DefaultRecordIsWrittenByteForByte) {
    CStartupProfile p;
    p.m_rootElementName.assign(L"quendra_profile");
    p.Initialize(WS((dir / "default.xml").wstring()));
    ASSERT_EQ(p.Write(), S_OK);
    EXPECT_EQ(Slurp(dir / "default.xml"), Slurp(Data("profile_default.utf16le")));
}

// Catches: a block lost or altered on the way through a file, and the losses the format implies
// turned into something else.
TEST_F(ProfileTest, WriteThenReadKeepsEveryBlock) {
    CStartupProfile p;
    ASSERT_EQ(Load(p, Data("profile_full.xml")), S_OK);
    p.m_rootElementName.assign(L"quendra_profile");
    p.m_preserveAspect = true;
    p.m_inputZoomEnabled = true;
    p.m_inputZoom.assign(L"50");
    p.m_logLevel.assign(L"5");
    p.m_videoDevice.assign(L"<Cam & Co> \U0001F600 ]]>");
    p.m_metadata.emplace_back(L"a&b", L"<v>");
    CStartupProfile back = RoundTrip(p);

    EXPECT_EQ(back.m_rootElementName, L"halvane_profile");
    EXPECT_EQ(back.m_videoDevice, p.m_videoDevice);
    EXPECT_EQ(back.m_metadata, p.m_metadata);
    EXPECT_EQ(Rates(back), Rates(p));
    EXPECT_EQ(Sizes(back), (std::vector<std::pair<std::wstring, std::wstring>>{
                               {L"640", L"480"}, {L"320", L"240"}, {L"160X120", L""}}));
    EXPECT_EQ(back.m_logLevel, L"100");
    for (auto member : {&CStartupProfile::m_presetName, &CStartupProfile::m_videoFrameRate,
                        &CStartupProfile::m_audioInputVolume, &CStartupProfile::m_cropLeft,
                        &CStartupProfile::m_minVideoBitrate, &CStartupProfile::m_restartDays,
                        &CStartupProfile::m_reconnectAttempts, &CStartupProfile::m_serverUrl,
                        &CStartupProfile::m_streamName, &CStartupProfile::m_limitSize, &CStartupProfile::m_limitHours,
                        &CStartupProfile::m_filePath, &CStartupProfile::m_inputZoom, &CStartupProfile::m_outputZoom,
                        &CStartupProfile::m_logDirectory, &CStartupProfile::m_timecodeFrameRate})
        EXPECT_EQ(back.*member, p.*member);
    for (auto flag : {&CStartupProfile::m_videoEnabled, &CStartupProfile::m_audioEnabled,
                      &CStartupProfile::m_timecodeEnabled, &CStartupProfile::m_systemTimecode,
                      &CStartupProfile::m_deviceTimecodeEnabled, &CStartupProfile::m_cropEnabled,
                      &CStartupProfile::m_deinterlace, &CStartupProfile::m_preserveAspect,
                      &CStartupProfile::m_autoAdjustEnabled, &CStartupProfile::m_degradeQualityEnabled,
                      &CStartupProfile::m_limitBySize, &CStartupProfile::m_inputZoomEnabled,
                      &CStartupProfile::m_audioPreviewEnabled})
        EXPECT_EQ(back.*flag, p.*flag);
    EXPECT_EQ(back.m_audioChannels, 3);
    EXPECT_EQ(back.m_audioFormat, 3);
    EXPECT_EQ(back.m_timecodePosition.m_row, 2);
    EXPECT_EQ(back.m_vp6Settings.m_cpuUsage, 1);

    // The losses of the format.
    CStartupProfile lossy;
    lossy.m_videoEnabled = true;
    lossy.m_videoFormat = 3;
    lossy.m_videoDatarates = {WS(L"500"), WS(L""), WS(L"300")};
    lossy.m_restartDays.assign(L"4");  // block off: its values are not written
    lossy.m_logEnabled = true;
    lossy.m_logLevel.assign(L"abc");
    lossy.m_audioEnabled = true;  // format 5 and channels 4 write no element
    back = RoundTrip(lossy);
    EXPECT_TRUE(back.m_restartEnabled && back.m_reconnectEnabled);
    EXPECT_TRUE(back.m_restartDays.empty());
    EXPECT_EQ(back.m_videoFormat, 2);
    EXPECT_EQ(Rates(back), (std::vector<std::wstring>{L"500", L"300"}));
    EXPECT_EQ(back.m_logLevel, L"0");
    EXPECT_EQ(back.m_audioFormat, 5);
    EXPECT_EQ(back.m_audioChannels, 4);

    CStartupProfile h264;
    h264.m_videoEnabled = true;
    h264.m_videoFormat = 2;
    h264.m_h264Settings.setProfile(WS(L"Main"));
    h264.m_h264Settings.setLevel(WS(L"1b"));
    back = RoundTrip(h264);
    EXPECT_EQ(back.m_h264Settings.m_profile, H264EncoderSettings::kMain);
    EXPECT_EQ(back.m_h264Settings.LevelIndex(), 1);
}

// Catches: a save that cannot make its folder, one reported as done when nothing was written, a
// profile readable by others, and a save that breaks off destroying the profile it replaces.
TEST_F(ProfileTest, SavingNeverLosesTheProfile) {
    CStartupProfile p;
    ASSERT_EQ(Load(p, Data("profile_full.xml")), S_OK);
    const fs::path nested = dir / "a/b/startup.xml";
    p.Initialize(WS(nested.wstring()));
    ASSERT_EQ(p.Write(), S_OK);
    struct stat st;
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string saved = Slurp(nested);

    Put(dir / "plain", "x");
    p.Initialize(WS((dir / "plain/startup.xml").wstring()));
    EXPECT_EQ(p.Write(), E_FAIL);  // the folder is a file
    p.Initialize(WS(L""));
    EXPECT_EQ(p.Write(), E_FAIL);

    // What the user keeps beside the profile under names a temporary might have is no hindrance,
    // and stays.
    p.Initialize(WS(nested.wstring()));
    fs::create_directories(dir / "a/b/startup.xml.saving/occupied");
    fs::create_directories(dir / "a/b/.startup.xml.saving/occupied");
    EXPECT_EQ(p.Write(), S_OK);
    EXPECT_EQ(Slurp(nested), saved);
    const auto beside = [&] { return FolderNames(dir / "a/b"); };
    const std::vector<std::string> only = {".startup.xml.saving", "startup.xml", "startup.xml.saving"};
    EXPECT_EQ(beside(), only);
    p.m_presetName.assign(L"changed");

    // A disk that fills part way through the save.
    HRESULT hr;
    {
        test_support::FileSizeLimit full(200);
        ASSERT_TRUE(full.Set());
        hr = p.Write();
    }
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(Slurp(nested), saved);
    EXPECT_EQ(beside(), only);

    EXPECT_EQ(p.Write(), S_OK);
    CStartupProfile back;
    ASSERT_EQ(Load(back, nested), S_OK);
    EXPECT_EQ(back.m_presetName, L"changed");
}

// Catches: a save that replaces a link with a file of its own and leaves the profile it named as it
// was, one that takes away the mode, owner or group the profile had, and one that writes over a
// profile its user protected, or over something that is no file.
TEST_F(ProfileTest, SavingRewritesTheProfileAsAPlainWriteWould) {
    CStartupProfile p;
    ASSERT_EQ(Load(p, Data("profile_full.xml")), S_OK);
    p.m_presetName.assign(L"saved");
    const auto mode_of = [](const fs::path& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    };
    const auto saved_to = [&](const fs::path& path) {
        CStartupProfile back;
        return Load(back, path) == S_OK && back.m_presetName == L"saved";
    };

    // A chain of links, one relative and one absolute, to a profile shared with a group.
    fs::create_directories(dir / "shared");
    fs::create_directories(dir / "home");
    const fs::path shared = dir / "shared/profile.xml";
    Put(shared, "old");
    ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
    fs::create_symlink(shared, dir / "home/alias.xml");
    fs::create_symlink("alias.xml", dir / "home/startup.xml");
    p.Initialize(WS((dir / "home/startup.xml").wstring()));
    ASSERT_EQ(p.Write(), S_OK);
    EXPECT_TRUE(fs::is_symlink(dir / "home/startup.xml"));
    EXPECT_TRUE(fs::is_symlink(dir / "home/alias.xml"));
    EXPECT_TRUE(saved_to(shared));
    EXPECT_EQ(mode_of(shared), 0640u);
    EXPECT_EQ(FolderNames(dir / "shared"), std::vector<std::string>{"profile.xml"});
    EXPECT_EQ(FolderNames(dir / "home"), (std::vector<std::string>{"alias.xml", "startup.xml"}));

    // A link to a profile not made yet makes it there, private.
    fs::create_symlink(dir / "shared/new.xml", dir / "home/new.xml");
    p.Initialize(WS((dir / "home/new.xml").wstring()));
    ASSERT_EQ(p.Write(), S_OK);
    EXPECT_TRUE(fs::is_symlink(dir / "home/new.xml"));
    EXPECT_TRUE(saved_to(dir / "shared/new.xml"));
    EXPECT_EQ(mode_of(dir / "shared/new.xml"), 0600u);

    // Nothing a plain write could not have written is touched: a loop of links, a FIFO, a folder.
    fs::create_symlink("loop.xml", dir / "home/loop.xml");
    ASSERT_EQ(::mkfifo((dir / "home/fifo.xml").c_str(), 0600), 0);
    fs::create_directories(dir / "home/folder.xml");
    for (const char* name : {"loop.xml", "fifo.xml", "folder.xml"}) {
        p.Initialize(WS((dir / "home" / name).wstring()));
        EXPECT_EQ(p.Write(), E_FAIL) << name;
    }
    EXPECT_EQ(FolderNames(dir / "home"),
              (std::vector<std::string>{"alias.xml", "fifo.xml", "folder.xml", "loop.xml", "new.xml", "startup.xml"}));
    EXPECT_TRUE(fs::is_symlink(dir / "home/loop.xml"));
    EXPECT_TRUE(fs::is_fifo(dir / "home/fifo.xml"));
    EXPECT_TRUE(fs::is_empty(dir / "home/folder.xml"));

    // A profile its user protected (mode 444), in a folder the user may write: as that user the
    // save is refused and the profile stays as it was; so is one the user may write in a folder
    // where no temporary can be made. Root may write any file, so it drops to another user for
    // this; a plain write as root succeeds, and the file keeps mode and owner.
    const fs::path own = dir / "own";
    const fs::path guarded = own / "startup.xml";
    const fs::path lockedIn = dir / "locked" / "startup.xml";
    fs::create_directories(own);
    fs::create_directories(lockedIn.parent_path());
    Put(guarded, "protected");
    Put(lockedIn, "locked in");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(guarded.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(lockedIn.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(guarded.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(lockedIn.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(lockedIn.parent_path().c_str(), 0555), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
        p.Initialize(WS(guarded.wstring()));
        const int refused = p.Write() == E_FAIL ? 0 : 1;
        p.Initialize(WS(lockedIn.wstring()));
        ::_exit(refused | (p.Write() == E_FAIL ? 0 : 2));
    }
    const int status = test_support::WaitOrKill(child);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Slurp(guarded), "protected");
    EXPECT_EQ(mode_of(guarded), 0444u);
    EXPECT_EQ(FolderNames(own), std::vector<std::string>{"startup.xml"});
    EXPECT_EQ(Slurp(lockedIn), "locked in");
    EXPECT_EQ(FolderNames(lockedIn.parent_path()), std::vector<std::string>{"startup.xml"});
    ASSERT_EQ(::chmod(lockedIn.parent_path().c_str(), 0755), 0);
    p.Initialize(WS(guarded.wstring()));
    if (root) {
        ASSERT_EQ(p.Write(), S_OK);
        EXPECT_TRUE(saved_to(guarded));
        EXPECT_EQ(mode_of(guarded), 0444u);
        struct stat st {};
        ASSERT_EQ(::stat(guarded.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

// Catches: server credentials copied into a session log with the profile.
TEST_F(ProfileTest, MaskedCopyHidesCredentials) {
    CStartupProfile p;
    p.m_streamEnabled = true;
    p.m_serverUrl.assign(L"rtmp://user:secret@host/live");
    p.m_backupServerUrl.assign(L"rtmp://backup/live?password=hunter2");
    p.m_streamName.assign(L"s1?token=t0k");
    for (const bool masked : {false, true}) {
        const fs::path path = dir / (masked ? "masked.xml" : "plain.xml");
        std::unique_ptr<ITWFileReadWrite> file(PlatformFileManager::FileOpenNew(path.wstring()));
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(masked ? p.WriteMasked(file.get()) : p.Write(file.get()), S_OK);
        file.reset();
        CStartupProfile back;
        ASSERT_EQ(Load(back, path), S_OK);
        if (masked) {
            EXPECT_EQ(back.m_serverUrl, L"rtmp://***@host/live");
            EXPECT_EQ(back.m_backupServerUrl, L"rtmp://backup/live?password=***");
            EXPECT_EQ(back.m_streamName, L"s1?token=***");
        } else {
            EXPECT_EQ(back.m_serverUrl, p.m_serverUrl);
            EXPECT_EQ(back.m_streamName, p.m_streamName);
        }
    }
    EXPECT_EQ(p.Write(nullptr), S_OK);
}
