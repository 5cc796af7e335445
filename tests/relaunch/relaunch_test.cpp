// The relaunch list and Relaunchor: the list's format and its refusals, "/r" and "/u", the command
// line split back into arguments, the session id of a registered profile, and a relaunch pass with
// an injected starter.
#include <sys/stat.h>
#include <unistd.h>

#include "base/files/file_system.h"
#include "cli/cmd_options.h"
#include "cli/cmd_rig.h"
#include "cli/login_item.h"
#include "cli/shared_file.h"
#include "relaunch/relaunchor.h"

namespace {

using cli_test::Args;
using cli_test::CmdRigTest;
using WString = CTidewellCmd::WString;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Utf16(const std::wstring& text) { return PlatformStringConversion::UTF32ToUTF16LEBytes(text); }

class RelaunchTest : public CmdRigTest {
protected:
    std::filesystem::path ListFile() { return home / "state" / "Velkor" / "Halvane 3.1" / "OsLaunch.dat"; }
    void PutList(const std::wstring& text) {
        std::filesystem::create_directories(ListFile().parent_path());
        cli_test::Put(ListFile(), Utf16(text));
        chmod(ListFile().c_str(), 0600);
    }
    std::string Profile(const std::string& body, const std::string& name = "p.xml") {
        const auto path = home / name;
        cli_test::Put(path, "<halvane_profile>" + body + "</halvane_profile>");
        return path.string();
    }

    // A pass with no waits, its starts and its output recorded.
    Relaunch::tRelaunchEnvironment PassEnvironment() {
        Relaunch::tRelaunchEnvironment env;
        env.startProcess = Environment().startProcess;
        env.wait = [this](std::chrono::milliseconds ms) { waits.push_back(ms); };
        env.console = [this](const std::string& text) { passOutput += text; };
        env.corvane = "/opt/halvane/bin/corvane";
        return env;
    }
    std::vector<std::chrono::milliseconds> waits;
    std::string passOutput;
};

// The file is UTF-16LE lines of id, "#", command line and a line feed; a value keeps its "#"s, empty
// lines vanish on the next rewrite, and characters beyond 16 bits survive.
TEST_F(RelaunchTest, ListFormat) {
    const std::wstring text = L"/m/a.flv#\"/bin/corvane\" /p \"a#b.xml\"\nrtmp://h/live+s\U0001F600#x\n";
    PutList(L"\n/m/a.flv#\"/bin/corvane\" /p \"a#b.xml\"\n\n\nrtmp://h/live+s\U0001F600#x\n");
    CSharedFile list(ListFile().wstring());
    std::wstring value;
    ASSERT_TRUE(list.FindValueOfKey(L"/m/a.flv", value));
    EXPECT_EQ(value, L"\"/bin/corvane\" /p \"a#b.xml\"");
    EXPECT_EQ(list.GetEntriesString(), L"/m/a.flv\nrtmp://h/live+s\U0001F600\n");
    ASSERT_TRUE(list.AddToFile(L"k", L"v"));
    EXPECT_EQ(cli_test::Slurp(ListFile()), Utf16(text + L"k#v\n"));
    struct stat st;
    ASSERT_EQ(stat(ListFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(list.AddToFile(L"k", L"other"));
    EXPECT_EQ(cli_test::Slurp(ListFile()), Utf16(text + L"k#v\n"));
    ASSERT_TRUE(list.DeleteEntryOfKey(L"/m/a.flv"));
    EXPECT_FALSE(list.DeleteEntryOfKey(L"/m/a.flv"));
}

// A missing or empty list has no entry; a line without "#" stops reading and refuses changes, so
// the lines behind it stay; a list others can reach is not read at all.
TEST_F(RelaunchTest, ListRefusals) {
    std::wstring key, value, message;
    {
        CSharedFile missing(ListFile().wstring());
        EXPECT_FALSE(missing.GetNextKeyValue(0, key, value, message));
        EXPECT_EQ(message, L"No entry found.\n");
    }
    PutList(L"");
    CSharedFile list(ListFile().wstring());
    message.clear();
    EXPECT_FALSE(list.GetNextKeyValue(0, key, value, message));
    EXPECT_EQ(message, L"No entry found.\n");

    const std::wstring broken = L"a#1\nno hash here\nb#2\n";
    PutList(broken);
    message.clear();
    EXPECT_TRUE(list.GetNextKeyValue(0, key, value, message));
    EXPECT_FALSE(list.GetNextKeyValue(1, key, value, message));
    EXPECT_EQ(message, L"File " + ListFile().wstring() + L" contains invalid entry.\n");
    EXPECT_FALSE(list.AddToFile(L"c", L"3"));
    EXPECT_FALSE(list.DeleteEntryOfKey(L"a"));
    EXPECT_EQ(cli_test::Slurp(ListFile()), Utf16(broken));

    PutList(L"a#1\n");
    chmod(ListFile().c_str(), 0666);
    message.clear();
    EXPECT_FALSE(list.GetNextKeyValue(0, key, value, message));
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(list.AddToFile(L"c", L"3"));
}

// "/r" registers the saved command line under the session id, refuses a second registration,
// writes the login item; "/u" finds a file session by its bare name and removes the item with the
// last entry.
TEST_F(RelaunchTest, RegisterAndUnregister) {
    Args args({"corvane", "/r", "/ap", "u:pw"});
    CTidewellCmd& c = Make(args);
    ASSERT_EQ(initialized, 0) << Console();
    c.Values().streamEnabled = false;
    EXPECT_TRUE(FAILED(c.ProcessCMDRequest()));  // a session still runs after registering
    EXPECT_TRUE(Contains(Console(), "Successfully registered for OS launch."));
    const std::wstring id = (videos / "sample.flv").wstring();
    std::wstring program;
    ASSERT_TRUE(PlatformFileManager::DirGetModuleFilePath(program));
    EXPECT_EQ(cli_test::Slurp(ListFile()), Utf16(id + L"#\"" + program + L"\"   /ap u:pw\n"));
    const std::string item = cli_test::Slurp(LoginItem::EntryPath());
    std::wstring folder;
    ASSERT_TRUE(PlatformFileManager::DirGetModuleDirPath(folder, false));
    EXPECT_TRUE(Contains(item, "Exec=\"" + std::string(folder.begin(), folder.end()) + "/relaunchor\"\n")) << item;

    ClearConsole();
    c.ProcessCMDRequest();
    EXPECT_TRUE(Contains(Console(), "Failed to Add entry in OSLaunch.dat file. This entry may already exist.\n"));
    EXPECT_TRUE(Contains(Console(), "Failed to register for OS launch."));
    cmd.reset();

    auto unregister = [&](std::initializer_list<std::string> a) {
        Args u(a);
        ClearConsole();
        CTidewellCmd sender(u.argc(), u.argv(), Environment());
        EXPECT_EQ(sender.Initialize(u.argc(), u.argv()), 0);
        sender.ProcessCMDRequest();
    };
    unregister({"corvane", "/u"});
    EXPECT_TRUE(Contains(Console(), "All registered KAZE sessions are:\n" + (videos / "sample.flv").string() + "\n"));
    unregister({"corvane", "/u", "other.flv"});
    EXPECT_TRUE(Contains(Console(), "KAZE with provided Unique Identifier not registered for OS Launch operation..\n"
                                    "All registered KAZE sessions are:\n"));
    unregister({"corvane", "/u", "sample.flv"});
    EXPECT_TRUE(Contains(Console(), "Successfully unregistered.\n"));
    EXPECT_FALSE(std::filesystem::exists(LoginItem::EntryPath()));
    unregister({"corvane", "/u", "sample.flv"});
    EXPECT_TRUE(Contains(Console(), "No KAZE session is registered for OS Launch operation.\n"));
    unregister({"corvane", "/u"});
    EXPECT_TRUE(Contains(Console(), "No KAZE session is registered for OS Launch.\n"));
    std::filesystem::remove(ListFile());
    unregister({"corvane", "/u", "sample.flv"});
    EXPECT_TRUE(Contains(Console(), "File OSLaunch.dat not found.\n"));
}

// A list whose first stream name cannot be formed is not registered; the session still runs.
TEST_F(RelaunchTest, NoFirstStreamName) {
    Args args({"corvane", "/r"});
    CTidewellCmd& c = Make(args);
    c.Values().streamName.assign(L" ;b");
    EXPECT_TRUE(FAILED(c.ProcessCMDRequest()));
    EXPECT_TRUE(Contains(Console(), "First Stream Name is empty. Cannot register for OS launch"));
    c.Values().streamName.assign(L";;");
    c.ProcessCMDRequest();
    EXPECT_TRUE(Contains(Console(), "Stream Name is empty. Cannot register for OS launch"));
    EXPECT_FALSE(std::filesystem::exists(ListFile()));
}

// Splitting a saved command line gives back the arguments it was built from.
TEST_F(RelaunchTest, ArgumentsRoundTrip) {
    const std::vector<std::vector<std::string>> rows = {
        {"/p", "/path with spaces/profile.xml", "/l", "log.txt"},
        {"/ap", "", "/p", ""},
        {"/dvrstart", "/s", "rtmp://h/live+s"},
        {"/error", "id with blank", "/t", "1:2:3"},
    };
    std::wstring program;
    ASSERT_TRUE(PlatformFileManager::DirGetModuleFilePath(program));
    for (const auto& row : rows) {
        std::vector<std::string> all = {"corvane"};
        all.insert(all.end(), row.begin(), row.end());
        Args args(all);
        CTidewellCmd c(args.argc(), args.argv(), Environment());
        std::vector<WString> wide;
        for (const auto& a : all) wide.push_back(WString(std::wstring(a.begin(), a.end())));
        const std::vector<std::string> split = CmdOptions::ConvertStringToArgV(CmdConsole::ToUTF8(c.ArgVToWString(wide)));
        std::vector<std::string> expected = all;
        expected[0] = std::string(program.begin(), program.end());
        EXPECT_EQ(split, expected);
    }
    EXPECT_EQ(CmdOptions::ConvertStringToArgV("a  \"b c\" \"\" \"open"), (std::vector<std::string>{"a", "b c", "", "open"}));
}

// The session id of a registered profile, by Corvane's rule.
TEST_F(RelaunchTest, ProfileIdentity) {
    const char* const both = "<capture><audio><sample_rate>44100</sample_rate></audio></capture>"
                             "<encode><video><datarate>500;300</datarate><outputsize>640x480;320x240</outputsize>"
                             "</video><audio><datarate>64</datarate></audio></encode>";
    auto idOf = [&](const std::string& body, const std::string& root = "halvane_profile") {
        const auto path = home / "p.xml";
        cli_test::Put(path, "<" + root + ">" + body + "</" + root + ">");
        WString result;
        return Relaunch::GetUniqueIdentifier(path.wstring(), result) ? std::string(result.begin(), result.end())
                                                                      : std::string("(none)");
    };
    EXPECT_EQ(idOf(std::string(both) + "<output><rtmp><url>rtmp://h/live/</url><stream>live%I</stream></rtmp></output>"),
              "rtmp://h/live+live1");
    EXPECT_EQ(idOf("<output><rtmp><url>rtmp://h/live</url><stream>a ;b</stream></rtmp></output>", "quendra_profile"),
              "rtmp://h/live+a");
    EXPECT_EQ(idOf(std::string(both) + "<output><file><path> out_%B.flv </path></file></output>"),
              (videos / "out_564.flv").string());
    EXPECT_EQ(idOf("<capture><audio/></capture><encode><audio><datarate>64</datarate></audio></encode>"
                   "<output><file><path>/abs/out_%B.flv</path></file></output>"),
              "/abs/out_64.flv");
    EXPECT_EQ(idOf("<output><rtmp><url>rtmp://h/live</url><stream></stream></rtmp><file><path>a.flv</path></file>"
                   "</output>"),
              "(none)");
    EXPECT_EQ(idOf("<other/>", "not_a_profile"), "(none)");

    EXPECT_EQ(Relaunch::GetProfilePathFromCommandLine(L"\"/x/corvane\" /P \"/a b/p.xml\""), L"/a b/p.xml");
    const std::wstring startup = (home / "config" / "Velkor" / "Halvane 3.1" / "startup.xml").wstring();
    EXPECT_EQ(Relaunch::GetProfilePathFromCommandLine(L"\"/x/corvane\" /p"), startup);
    EXPECT_EQ(Relaunch::GetProfilePathFromCommandLine(L"\"/x/corvane\""), startup);
}

// One pass: each line starts in order with its strings in the environment, a changed profile adds
// "/error" and the id, a line for another program is passed over, and the waits are asked for.
TEST_F(RelaunchTest, Pass) {
    const std::string profile = Profile("<output><file><path>now.flv</path></file></output>");
    PutList(L"/m/old.flv#\"/opt/halvane/bin/corvane\" /p \"" + std::wstring(profile.begin(), profile.end()) +
            L"\"  /ap u:pw\n" + (videos / "now.flv").wstring() + L"#\"/opt/halvane/bin/corvane\" /p \"" +
            std::wstring(profile.begin(), profile.end()) + L"\"\nx#\"/usr/bin/other\" /p a\n");
    Relaunch::Run(PassEnvironment());
    const auto started = Starts();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].program, "/opt/halvane/bin/corvane");
    EXPECT_EQ(started[0].args,
              (std::vector<std::string>{"/opt/halvane/bin/corvane", "/p", profile, "/error", "/m/old.flv"}));
    EXPECT_EQ(started[0].environment, (std::vector<std::string>{"HALVANE_PRIMARY_AUTH=u:pw"}));
    EXPECT_TRUE(started[0].newSession);
    EXPECT_EQ(started[1].args, (std::vector<std::string>{"/opt/halvane/bin/corvane", "/p", profile}));
    EXPECT_TRUE(Contains(passOutput, "Not started: the line of x does not name the Corvane program"));
    EXPECT_FALSE(Contains(passOutput, "u:pw"));
    EXPECT_EQ(waits.size(), 3u);  // the settling wait and one after each start
}

// With a display and a terminal program each session opens in a terminal window; a list others can
// write starts nothing; no list says so.
TEST_F(RelaunchTest, TerminalAndRefusals) {
    PutList(L"k#\"/opt/halvane/bin/corvane\" /p \"/a b.xml\"\n");
    auto env = PassEnvironment();
    env.display = env.terminal = true;
    Relaunch::Run(env);
    ASSERT_EQ(Starts().size(), 1u);
    EXPECT_EQ(Starts()[0].program, "x-terminal-emulator");
    EXPECT_TRUE(Starts()[0].searchPath);
    EXPECT_EQ(Starts()[0].args,
              (std::vector<std::string>{"x-terminal-emulator", "-e", "/opt/halvane/bin/corvane", "/p", "/a b.xml"}));

    chmod(ListFile().c_str(), 0666);
    Relaunch::Run(env);
    EXPECT_EQ(Starts().size(), 1u);

    std::filesystem::remove(ListFile());
    passOutput.clear();
    Relaunch::Run(env);
    EXPECT_EQ(passOutput, "File OSLaunch.dat not found.\n");
    PutList(L"");
    passOutput.clear();
    Relaunch::Run(env);
    EXPECT_EQ(passOutput, "No entry found.\n");
}

// Catches: the state folder of the relaunch list and the session registry refused without a word
// (others may write to it, as chmod a+w leaves it), named again at each of its lookups, or a
// failure line naming an empty path ("File  could't be created.").
TEST_F(RelaunchTest, ARefusedStateFolderIsNamedOnceByEachProgram) {
    const std::filesystem::path product = ListFile().parent_path();
    std::filesystem::create_directories(product);
    ASSERT_EQ(chmod(product.c_str(), 0777), 0);
    const std::string named = product.string() + " is not used: other users may write to it.";

    Args args({"corvane", "/r"});
    CTidewellCmd& c = Make(args);
    c.Values().streamEnabled = false;
    c.ProcessCMDRequest();  // the registry at start, then the list and its lock
    cmd.reset();
    const std::string console = Console();
    EXPECT_EQ(console.find(named), console.rfind(named)) << console;
    EXPECT_TRUE(Contains(console, " : " + named + "\n")) << console;
    EXPECT_TRUE(Contains(console, "File OSLaunch.dat could't be created.")) << console;
    EXPECT_TRUE(Contains(console, "Failed to register for OS launch.")) << console;
    EXPECT_TRUE(std::filesystem::is_empty(product));

    // Relaunchor, a process of its own, names it too (this process has named it: given away since).
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder away: Relaunchor's line for it not tried";
    ASSERT_EQ(chown(product.c_str(), 65534, 65534), 0);
    Relaunch::Run(PassEnvironment());
    EXPECT_EQ(passOutput,
              product.string() + " is not used: it belongs to another user.\nFile OSLaunch.dat not found.\n");
    EXPECT_TRUE(Starts().empty());
}

// Catches: a login item written into an autostart folder others may write (so they choose what is
// there and where it leads), or refused without a word.
TEST_F(RelaunchTest, NoLoginItemWhereOthersMayChangeTheWayToIt) {
    const std::filesystem::path autostart = home / "config" / "autostart";
    std::filesystem::create_directories(autostart);
    ASSERT_EQ(chmod(autostart.c_str(), 0777), 0);
    const std::string named = autostart.string() + " is not used: other users may write to it.";

    Args args({"corvane", "/r"});
    CTidewellCmd& c = Make(args);
    c.Values().streamEnabled = false;
    c.ProcessCMDRequest();
    cmd.reset();
    const std::string console = Console();
    EXPECT_TRUE(Contains(console, " : " + named + "\n")) << console;
    EXPECT_EQ(console.find(named), console.rfind(named)) << console;
    EXPECT_TRUE(Contains(console, "Successfully registered for OS launch.")) << console;
    EXPECT_TRUE(std::filesystem::is_empty(autostart));
    EXPECT_EQ(LoginItem::EntryPath(), L"");
}

// The login item's Exec value follows the Desktop Entry quoting rules.
TEST(LoginItemTest, ExecQuoting) {
    EXPECT_EQ(LoginItem::ExecValue("/opt/halvane/bin/relaunchor"), "\"/opt/halvane/bin/relaunchor\"");
    EXPECT_EQ(LoginItem::ExecValue("/a b/$x`y\"z%\\r"), "\"/a b/\\\\$x\\\\`y\\\\\"z%%\\\\\\\\r\"");
    EXPECT_EQ(LoginItem::ExecValue("/a\nb"), "");
}

}  // namespace
