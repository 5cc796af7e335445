// Corvane's command line: the order-dependent conflicts, option values, the saved command line, the
// blanking of "/r" and of authentication values, and the usage text.
#include <functional>

#include "base/files/file_system.h"
#include "cli/cmd_rig.h"

namespace {

using cli_test::Args;
using cli_test::CmdRigTest;
using WString = CTidewellCmd::WString;

struct ParseCase {
    const char* what;
    std::vector<std::string> args;
    bool valid;
    std::function<void(const tCmdParams&)> check;
};

class CmdLineTest : public CmdRigTest {
protected:
    HRESULT Parse(Args& args) {
        cmd.reset();
        ClearConsole();
        cmd = std::make_unique<CTidewellCmd>(args.argc(), args.argv(), Environment());
        return cmd->ParseCommandLine(args.argc(), args.argv());
    }
};

// Each row would catch an option refused or accepted against the order rules, or a value taken
// from the wrong argument.
TEST_F(CmdLineTest, OptionsAndTheirOrder) {
    const ParseCase cases[] = {
        {"profile then GUI", {"/p", "x.xml", "/g"}, true,
         [](const tCmdParams& p) {
             EXPECT_TRUE(p.bGUIMode);
             EXPECT_EQ(p.strProfilePath, L"x.xml");
         }},
        {"log then GUI", {"/l", "a.log", "/g"}, false, nullptr},
        {"GUI then log", {"/g", "/l", "a.log"}, true, [](const tCmdParams& p) { EXPECT_EQ(p.strLogFilePath, L"a.log"); }},
        {"interval", {"/t", "1:2:3"}, true, [](const tCmdParams& p) { EXPECT_EQ(p.nRestartMinutes, 1563); }},
        {"interval of two fields", {"/t", "1:2"}, false, nullptr},
        {"interval with three digits", {"/t", "001:2:3"}, false, nullptr},
        {"largest interval", {"/t", "99:99:99"}, true,
         [](const tCmdParams& p) { EXPECT_EQ(p.nRestartMinutes, 99 * 1440 + 99 * 60 + 99); }},
        {"interval with a sign", {"/t", "1:-2:3"}, false, nullptr},
        {"interval missing", {"/t"}, false, nullptr},
        {"empty primary string before a profile", {"/ap", "/p", "x.xml"}, true,
         [](const tCmdParams& p) {
             EXPECT_TRUE(p.bPrimaryAuth);
             EXPECT_TRUE(p.strPrimaryAuth.empty());
             EXPECT_EQ(p.strProfilePath, L"x.xml");
         }},
        {"authentication string last", {"/ab"}, false, nullptr},
        {"stop last", {"/s"}, true,
         [](const tCmdParams& p) {
             EXPECT_TRUE(p.bStop);
             EXPECT_TRUE(p.strStopId.empty());
         }},
        {"stop with an absolute path", {"/s", "/movies/a.flv"}, true,
         [](const tCmdParams& p) { EXPECT_EQ(p.strStopId, L"/movies/a.flv"); }},
        {"stop after a profile", {"/p", "x.xml", "/s"}, false, nullptr},
        {"profile after stop", {"/s", "id", "/p", "x.xml"}, false, nullptr},
        {"DVR start alone", {"/dvrstart"}, true,
         [](const tCmdParams& p) {
             EXPECT_TRUE(p.bDVRStart);
             EXPECT_TRUE(p.strDVRStartId.empty());
         }},
        {"DVR start before a profile", {"/dvrstart", "/p", "x.xml"}, true,
         [](const tCmdParams& p) {
             EXPECT_TRUE(p.strDVRStartId.empty());
             EXPECT_EQ(p.strProfilePath, L"x.xml");
         }},
        {"DVR stop with a path id", {"/dvrstop", "/abs"}, false, nullptr},
        {"two DVR commands", {"/dvrstop", "x+y", "/dvrstate"}, false, nullptr},
        {"a lone blank", {" "}, true, [](const tCmdParams& p) { EXPECT_FALSE(p.bProfile); }},
        {"unknown option", {"/x"}, false, nullptr},
        {"register twice", {"/r", "/r"}, false, nullptr},
        {"fix mode after stop", {"/s", "/d"}, false, nullptr},
        {"log path beginning with a slash", {"/l", "/var/a.log"}, true,
         [](const tCmdParams& p) { EXPECT_EQ(p.strLogFilePath, L"/var/a.log"); }},
        {"profile followed by an option", {"/p", "/l"}, false, nullptr},
        {"options in capitals", {"/P", "x.xml", "/D"}, true,
         [](const tCmdParams& p) {
             EXPECT_TRUE(p.bFixProfile);
             EXPECT_EQ(p.strProfilePath, L"x.xml");
         }},
        {"registration error", {"/error", "rtmp://h/live+s"}, true,
         [](const tCmdParams& p) {
             EXPECT_TRUE(p.bRegistrationError);
             EXPECT_EQ(p.strRegistrationId, L"rtmp://h/live+s");
         }},
        {"a double quote in a value", {"/p", "a\"b.xml"}, false, nullptr},
        {"a line feed in a value", {"/p", "a\nb.xml"}, false, nullptr},
        {"a value too long", {"/p", std::string(1024, 'a')}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> all = {"corvane"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        Args args(all);
        const HRESULT hr = Parse(args);
        EXPECT_EQ(SUCCEEDED(hr), c.valid);
        if (c.valid && c.check) c.check(cmd->Params());
        if (!c.valid) {
            EXPECT_EQ(Console().rfind("Invalid Usage\n\n", 0), 0u) << Console();
        }
    }
}

// The usage text is the product's own, naming the devices captured from; "/h" prints it alone and
// ends parsing with failure. The help page shows the same text.
TEST_F(CmdLineTest, UsageTextExactly) {
    const std::string expected = cli_test::Slurp(std::string(HALVANE_TEST_DATA) + "/cli/usage.txt");
    const std::string page = cli_test::Slurp(HALVANE_HELP_PAGE);
    const size_t pre = page.find("<pre>\n") + 6;
    EXPECT_EQ(page.substr(pre, page.find("</pre>") - pre), expected);
    Args help({"corvane", "/h", "/x"});
    EXPECT_TRUE(FAILED(Parse(help)));
    EXPECT_EQ(Console(), expected);

    Args wrong({"corvane", "/x"});
    EXPECT_TRUE(FAILED(Parse(wrong)));
    EXPECT_EQ(Console(), "Invalid Usage\n\n" + expected);
}

// "/r" leaves a blank in the caller's vector and in the saved line; the authentication values
// leave the visible vector but stay in the saved line, which is the relaunch record.
TEST_F(CmdLineTest, SavedCommandLineAndBlanking) {
    Args args({"corvane", "/p", "my profile.xml", "/r", "/ap", "user:secret", "/l", "", "/dvrstart"});
    ASSERT_EQ(Parse(args), 0);
    EXPECT_EQ(args[3], " ");
    EXPECT_EQ(args[5], " ");
    EXPECT_EQ(cmd->Params().strPrimaryAuth, L"user:secret");
    std::wstring program;
    ASSERT_TRUE(PlatformFileManager::DirGetModuleFilePath(program));
    EXPECT_EQ(cmd->SavedCommandLine(),
              L"\"" + program + L"\" /p \"my profile.xml\"   /ap user:secret /l \"\" /dvrstart");
    // Every byte of the value is gone from the argument area, not only its first.
    EXPECT_EQ(std::string(args.argv()[5], 11), std::string(" ") + std::string(10, '\0'));
}

// A Corvane started by another hands the strings over in the environment, which is emptied so
// no child of this one inherits them; an option given on the line wins.
TEST_F(CmdLineTest, AuthenticationFromTheEnvironment) {
    setenv("HALVANE_PRIMARY_AUTH", "u:p1", 1);
    setenv("HALVANE_BACKUP_AUTH", "u:p2", 1);
    Args args({"corvane", "/ab", "line"});
    ASSERT_EQ(Parse(args), 0);
    EXPECT_TRUE(cmd->Params().bPrimaryAuth);
    EXPECT_EQ(cmd->Params().strPrimaryAuth, L"u:p1");
    EXPECT_EQ(cmd->Params().strBackupAuth, L"line");
    EXPECT_EQ(getenv("HALVANE_PRIMARY_AUTH"), nullptr);
}

}  // namespace
