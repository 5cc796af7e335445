// Open Profile and Save Profile on the main window: names given through the file chooser, the
// written profile read back into the panels, the reader's refusal leaving the defaults, a failed
// write told to the user, a cancelled chooser changing nothing, and a profile's devices missing
// from the panel's lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/folder_names.h"
#include "desktop/built_in_devices.h"
#include "desktop/session/encoding_log.h"
#include "desktop/fake_panel_devices.h"
#include "desktop/shell_fixture.h"
#include "desktop/user_actions.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "settings/startup_profile.h"

namespace {

// Answers the file choosers with `file` (none: cancelled) and every box with OK, recording both.
class Chooser : public mrkui::ui::ModalHook {
public:
    explicit Chooser(std::u16string file = {}) : m_file(std::move(file)) { mrkui::ui::SetModalHook(this); }
    ~Chooser() override { mrkui::ui::SetModalHook(nullptr); }
    int Answer(mrkui::ui::ModalRequest& request) override {
        seen.push_back(request);
        if (request.kind != mrkui::ui::ModalRequest::kFileOpen && request.kind != mrkui::ui::ModalRequest::kFileSave)
            return 1;
        request.path = m_file;
        return m_file.empty() ? 0 : 1;
    }
    std::vector<std::u16string> Titles() const {
        std::vector<std::u16string> titles;
        for (const auto& request : seen) titles.push_back(request.title);
        return titles;
    }
    std::vector<mrkui::ui::ModalRequest> seen;

private:
    std::u16string m_file;
};

class ProfileWindowTest : public test_support::ShellFixture {
protected:
    std::u16string Path(const std::string& name) const {
        const std::string path = m_home + "/" + name;
        return std::u16string(path.begin(), path.end());
    }
    static std::wstring StreamNameIn(const std::u16string& path) {
        CStartupProfile profile;
        profile.Initialize(CStartupProfile::WString(std::wstring(path.begin(), path.end())));
        CStartupProfile::WString title, text;
        if (profile.Read(title, text) < 0) return L"<unreadable>";
        return profile.m_streamName;
    }
    static std::string Bytes(const std::u16string& path) {
        std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    test_support::FakePanelDevices m_devices;
};

const std::vector<std::u16string> kProfileFilters = {u"Profiles (*.xml)"};

// Catches: a saved name without its extension (or with a second one), trailing blanks kept in the
// file name, a saved profile that does not hold the panel's values, and a filter that names its
// pattern twice.
TEST_F(ProfileWindowTest, SaveNamesTheFileAndWritesThePanelsValues) {
    CTidewellDlg& dlg = Start();
    dlg.TabSettings()->stream_edit->SetText(u"saved-show");
    struct Case {
        std::string chosen, written;
    } cases[] = {{"my profile", "my profile.xml"}, {"p.XML", "p.XML"}, {"q.xml   ", "q.xml"}};
    for (const Case& c : cases) {
        Chooser chooser(Path(c.chosen));
        dlg.OnCmdProfileSave();
        ASSERT_EQ(chooser.seen.size(), 1u) << c.chosen;  // the chooser only: nothing went wrong
        EXPECT_EQ(chooser.seen[0].title, u"Save As");
        EXPECT_EQ(chooser.seen[0].filters, kProfileFilters);
        EXPECT_EQ(chooser.seen[0].filter, 0);
        EXPECT_EQ(StreamNameIn(Path(c.written)), L"saved-show") << c.written;
    }
    EXPECT_FALSE(std::filesystem::exists(m_home + "/p.XML.xml"));
}

// Catches: a typed name that does not end in ".xml" replacing "<name>.xml" without a question,
// because the dialog asked about the name as typed (or, for a name with a dot, about nothing) and
// ".xml" was added after it; a question about another file (live.txt) than the one written; and a
// second extension on ".XML".
TEST_F(ProfileWindowTest, SaveAsksBeforeReplacingTheProfileItWillWrite) {
    CTidewellDlg& dlg = Start();
    const std::string folder = m_home + "/profiles";
    std::filesystem::create_directories(folder + "/sub");
    std::ofstream(folder + "/live.txt") << "notes, not a profile";
    struct Case {
        std::string typed, written;
    } cases[] = {{"live", "live.xml"},           {"show v1.2", "show v1.2.xml"}, {"my.show", "my.show.xml"},
                 {"live.txt", "live.txt.xml"},   {".live", ".live.xml"},         {"live.", "live..xml"},
                 {"live  ", "live.xml"},         {"p.XML", "p.XML"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        const std::u16string written = Path("profiles/" + c.written);
        dlg.TabSettings()->stream_edit->SetText(u"kept");
        {
            Chooser chooser(written);
            dlg.OnCmdProfileSave();
        }
        const std::string before = Bytes(written);
        const std::vector<std::string> names = test_support::FolderNames(folder);
        dlg.TabSettings()->stream_edit->SetText(u"newer");
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(replace ? "Yes" : "No");
            QString question;
            test_support::ScriptedModals modals;
            modals.Then([&](mrkui::ui::ModalRequest& request) {
                return test_support::SaveAs(request, QString::fromStdString(folder + "/" + c.typed), -1, replace,
                                            question);
            });
            dlg.OnCmdProfileSave();
            EXPECT_TRUE(question.startsWith(QString::fromStdString(c.written + " already exists.")))
                << question.toStdString();
            if (replace) EXPECT_EQ(StreamNameIn(written), L"newer");
            else EXPECT_TRUE(Bytes(written) == before) << "the profile changed";
            EXPECT_EQ(test_support::FolderNames(folder), names);
        }
    }
    EXPECT_EQ(Bytes(Path("profiles/live.txt")), "notes, not a profile");
}

// Catches: a profile picked in the list asked about and replaced although its name was typed over
// (the dialog prefers its list's pick to the name field), and a folder's name saved as "<folder>.xml"
// instead of opening the folder.
TEST_F(ProfileWindowTest, SaveWritesTheNameTypedAndATypedFolderOpens) {
    CTidewellDlg& dlg = Start();
    const std::string folder = m_home + "/profiles";
    std::filesystem::create_directories(folder + "/sub");
    {
        Chooser chooser(Path("profiles/live.xml"));
        dlg.OnCmdProfileSave();
    }
    dlg.TabSettings()->stream_edit->SetText(u"newer");
    const std::string live = Bytes(Path("profiles/live.xml"));
    {
        QString question;
        test_support::ScriptedModals modals;
        modals.Then([&](mrkui::ui::ModalRequest& request) {
            test_support::PickInList(request, QString::fromStdString(folder), "live.xml");
            return test_support::SaveAs(request, "new.show", -1, false, question);
        });
        dlg.OnCmdProfileSave();
        EXPECT_TRUE(question.isEmpty()) << question.toStdString();
    }
    EXPECT_EQ(StreamNameIn(Path("profiles/new.show.xml")), L"newer");
    EXPECT_TRUE(Bytes(Path("profiles/live.xml")) == live) << "the picked profile changed";

    // A folder's name opens the folder: no question, nothing written.
    const std::vector<std::string> names = test_support::FolderNames(folder);
    QString question, opened;
    test_support::ScriptedModals modals;
    modals.Then([&](mrkui::ui::ModalRequest& request) {
        auto* dialog = qobject_cast<QFileDialog*>(request.dialog);
        dialog->setDirectory(QString::fromStdString(folder));
        const int chosen = test_support::SaveAs(request, "sub", -1, true, question);
        opened = dialog->directory().absolutePath();
        return chosen;
    });
    dlg.OnCmdProfileSave();
    EXPECT_EQ(opened.toStdString(), folder + "/sub");
    EXPECT_TRUE(question.isEmpty()) << question.toStdString();
    EXPECT_EQ(test_support::FolderNames(folder), names);
    EXPECT_TRUE(test_support::FolderNames(folder + "/sub").empty());
}

// Catches: a write that fails silently, leaving the user believing the profile was saved.
TEST_F(ProfileWindowTest, AFailedSaveIsToldToTheUser) {
    CTidewellDlg& dlg = Start();
    std::ofstream(m_home + "/plain") << "a file, not a folder";
    Chooser chooser(Path("plain/p.xml"));
    dlg.OnCmdProfileSave();
    EXPECT_EQ(chooser.Titles(), (std::vector<std::u16string>{u"Save As", u"Profile Not Saved"}));
}

// Catches: an opened profile whose values do not reach the panel's controls, a refused file that
// leaves the previous values instead of the defaults, and a cancelled chooser that changes anything.
TEST_F(ProfileWindowTest, OpenFillsThePanelsOrFallsBackToTheDefaults) {
    CTidewellDlg& dlg = Start();
    CTabSettings& panel = *dlg.TabSettings();
    panel.stream_edit->SetText(u"from-file");
    {
        Chooser chooser(Path("saved.xml"));
        dlg.OnCmdProfileSave();
    }
    panel.stream_edit->SetText(u"typed-later");
    {
        Chooser chooser(Path("saved.xml"));
        dlg.OnCmdProfileOpen();
        ASSERT_FALSE(chooser.seen.empty());
        EXPECT_EQ(chooser.seen[0].title, u"Open Profile");
        EXPECT_EQ(chooser.seen[0].filters, kProfileFilters);
        EXPECT_EQ(chooser.seen[0].filter, 0);
    }
    EXPECT_EQ(panel.streamName, u"from-file");
    EXPECT_EQ(panel.stream_edit->GetText(), u"from-file");

    std::ofstream(m_home + "/junk.xml") << "not a profile at all";
    dlg.previewAudio = false;
    panel.presetName = u"Mine";
    {
        Chooser chooser(Path("junk.xml"));
        dlg.OnCmdProfileOpen();
        ASSERT_GE(chooser.seen.size(), 2u);
        EXPECT_EQ(chooser.seen[1].title, u"Invalid Profile");  // at once: start-up is over
    }
    EXPECT_EQ(panel.presetName, u"Custom");
    EXPECT_TRUE(dlg.previewAudio);
    EXPECT_EQ(panel.streamName, u"livestream");

    // Cancelled: the session log stays open and nothing changes.
    dlg.TabLog()->SetLogToFile(true);
    ASSERT_TRUE(dlg.LogInit());
    panel.stream_edit->SetText(u"kept");
    {
        Chooser chooser;
        dlg.OnCmdProfileOpen();
        EXPECT_EQ(chooser.seen.size(), 1u);
    }
    EXPECT_TRUE(dlg.IsLogOpen());
    EXPECT_EQ(panel.stream_edit->GetText(), u"kept");
    dlg.LogClose();
}

// Catches: a profile's device that the lists no longer hold replaced without a word, a message
// missing either name, and a device other than the first selected. The validator still finds the
// built-in devices the profile names; the panel's lists, built after it, hold two other cameras and
// microphones, as when a camera is unplugged in between.
TEST_F(ProfileWindowTest, OpenWithAnAbsentCameraSelectsTheFirstAndNamesBoth) {
    CTidewellDlg& dlg = Start();
    CTabSettings& panel = *dlg.TabSettings();
    std::ofstream(m_home + "/devices.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<halvane_profile>
  <capture>
    <video><device>Halvane Test Pattern</device><frame_rate>15</frame_rate>
      <size><width>640</width><height>480</height></size></video>
    <audio><device>Halvane Test Tone</device><sample_rate>44100</sample_rate><channels>2</channels></audio>
  </capture>
  <output><file><path>devices.flv</path></file></output>
</halvane_profile>
)";
    // The capture layer lists its built-in devices for the validator, for this test only.
    test_support::BuiltInDevices builtIn;
    panel.SetDevices(&m_devices);
    Chooser chooser(Path("devices.xml"));
    dlg.OnCmdProfileOpen();
    std::vector<std::pair<std::u16string, std::u16string>> problems;
    for (const auto& request : chooser.seen)
        if (request.title.find(u"capture device") != std::u16string::npos)
            problems.emplace_back(request.title, request.text);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].first, u"Problem with video capture device.");
    EXPECT_EQ(problems[0].second,
              u"Profile specified the device: Halvane Test Pattern\r\n Selected default device: Camera A");
    EXPECT_EQ(problems[1].first, u"Problem with audio capture device.");
    EXPECT_EQ(problems[1].second,
              u"Profile specified the device: Halvane Test Tone\r\n Selected default device: Microphone A");
    EXPECT_EQ(panel.videoDevice, u"Camera A");
    EXPECT_EQ(panel.video_device_combo->GetText(), u"Camera A");
    EXPECT_EQ(panel.audioDevice, u"Microphone A");
}

}  // namespace
