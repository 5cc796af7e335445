// The usage-report question answered through the modal hook, with the stand-in's opt-in state and
// the preferences file in private folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QLabel>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/private_test_folder.h"
#include "desktop/dialogs/lumetrak_dlg.h"
#include "desktop/dialogs/property_list.h"
#include "desktop/qt_test_support.h"
#include "platform/usage_report/usage_report.h"

using mrkui::ui::ModalRequest;
using test_support::ScriptedModals;

namespace {

class OptInTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::QtApp();
        ASSERT_FALSE(test_support::g_stateHome.empty());
        ASSERT_EQ(UTInitialize("KAZE", 1, "/nowhere"), 0);
        std::remove((std::string(UTReportFolder()) + "/opt-in").c_str());
        prefs = test_support::g_stateHome + "/KAZEPrefs.xml";
        std::remove(prefs.c_str());
    }

    // Answers the question: `join` presses OK, otherwise Cancel with the box ticked as `dnd`.
    static ScriptedModals::Answerer Answer(bool join, bool dnd, std::string* shownState = nullptr) {
        return [=](ModalRequest& r) {
            EXPECT_EQ(r.title, u"Halvane Usage Report");
            if (shownState) *shownState = r.dialog->findChild<QLabel*>("optin_static")->text().toStdString();
            r.dialog->findChild<QWidget*>("dnd_chk")->setProperty("checked", dnd);
            return join ? 1 : 0;
        };
    }

    std::string prefs;
};

// Undecided: asked at start; joining asks nothing at the next start, the menu still asks.
TEST_F(OptInTest, JoiningStopsTheStartQuestion) {
    ScriptedModals modals;
    std::string shown = "unset";
    modals.Then(Answer(true, false, &shown));
    LumetrakDlg::Launch(true, prefs);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(UTGetOptIn(), 1);
    LumetrakDlg::Launch(true, prefs);  // no modal expected
    modals.Then(Answer(true, false, &shown));
    LumetrakDlg::Launch(false, prefs);
    EXPECT_EQ(shown, "You currently take part in the usage report.");
    EXPECT_EQ(modals.seen.size(), 2u);
}

// Declining with the box ticked: a private preferences file remembers it and the next start asks
// nothing; the menu still asks. Without the tick the next start asks again.
TEST_F(OptInTest, DecliningWithAndWithoutTheTick) {
    ScriptedModals modals;
    modals.Then(Answer(false, true));
    LumetrakDlg::Launch(true, prefs);
    EXPECT_EQ(UTGetOptIn(), 0);
    struct stat st {};
    ASSERT_EQ(stat(prefs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    PropertyList list;
    ASSERT_TRUE(list.Load(prefs));
    EXPECT_TRUE(list.GetBool("LumetrakDND", false));
    LumetrakDlg::Launch(true, prefs);  // no modal expected
    std::string shown;
    modals.Then(Answer(false, false, &shown));
    LumetrakDlg::Launch(false, prefs);
    EXPECT_EQ(shown, "You currently do not take part in the usage report.");
    modals.Then(Answer(false, false));
    LumetrakDlg::Launch(true, prefs);  // the tick is gone: asked again
    EXPECT_EQ(modals.seen.size(), 3u);
}

// A declined state with an empty or foreign preferences file asks again.
TEST_F(OptInTest, EmptyOrForeignPreferencesAsk) {
    ASSERT_EQ(UTSetOptIn(0), 0);
    for (const char* content : {"", "<plist><dict><key>LumetrakDND</key><string>yes</string></dict></plist>",
                                "not xml at all"}) {
        {
            std::ofstream out(prefs);
            out << content;
        }
        ScriptedModals modals;
        modals.Then(Answer(false, false));
        LumetrakDlg::Launch(true, prefs);
        EXPECT_EQ(modals.seen.size(), 1u) << content;
    }
}

// The list keeps its other keys across a save, writes nothing for a key that could break the file,
// and replaces a link in its place instead of writing through it.
TEST_F(OptInTest, PropertyListFile) {
    const std::string path = test_support::g_stateHome + "/list.xml";
    PropertyList list;
    list.SetBool("Other", true);
    list.SetBool("LumetrakDND", false);
    list.SetBool("bad<key>", true);
    ASSERT_TRUE(list.Save(path));
    PropertyList read;
    ASSERT_TRUE(read.Load(path));
    EXPECT_TRUE(read.GetBool("Other", false));
    EXPECT_FALSE(read.GetBool("LumetrakDND", true));
    EXPECT_FALSE(read.GetBool("bad<key>", false));

    const std::string victim = test_support::g_stateHome + "/victim";
    { std::ofstream(victim) << "keep"; }
    std::remove(path.c_str());
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(list.Save(path));
    std::ifstream in(victim);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "keep");
    std::remove(path.c_str());
    std::remove(victim.c_str());
}

}  // namespace
