// The main window on a real X server: a shot of it is kept as a PNG for a person to look at, and
// the controls a user needs first are found by name, inside the window and apart from each other.
#include <gtest/gtest.h>

#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QDir>
#include <QTabBar>
#include <QTest>
#include <QXmlStreamReader>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/fake_core.h"
#include "common/fake_preview_filters.h"
#include "common/scoped_env.h"
#include "desktop/session/encoding_log.h"
#include "desktop/shell/about_dialog.h"
#include "desktop/preview/audio_preview_view.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/settings_panel/metadata_panel.h"
#include "desktop/preview/preview_view.h"
#include "desktop/qt_test_support.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "desktop/shot_window.h"

namespace {

using test_support::OpenWindow;
using test_support::ShotHome;

// Opens the real main window on a fake core, brings it into a state worth seeing, saves pictures
// of it and checks the same state through widgets found by name. Positions are mapped into the
// coordinates of the window or dialog, so that containment and overlap can be compared between
// widgets with different parents. Pictures go to the folder named by HALVANE_SCREENSHOT_DIR, and a
// test fails when it is unset. Event waits come before the shots so that layout and painting can
// catch up, and Terminate ends each session before the dialog is destroyed.
TEST(MainWindowScreenshot, ShowsTheRowOfControlsAndBothTabsApart) {
    ShotHome home;

    // Declared before the dialog, which is given its factory and destroyer, so the core is still
    // alive when the dialog is destroyed.
    test_support::FakeCore core;
    CTidewellDlg dlg(L"", {core.Factory(), core.Destroyer()});
    QMainWindow* window = OpenWindow(dlg);
    ASSERT_NE(window, nullptr);
    // qWait keeps the event loop running, unlike a plain sleep, so pending layout and paint events
    // are handled before the grab.
    QTest::qWait(200);

    const char* folder = std::getenv("HALVANE_SCREENSHOT_DIR");
    ASSERT_NE(folder, nullptr);
    QDir().mkpath(folder);
    const QString shot = QString(folder) + "/halvane_main_window.png";
    ASSERT_TRUE(window->grab().save(shot));
    // The picture is read back from disk: a file that could not be decoded would give a width of
    // 0, and a window that never got its full size would fall short too.
    EXPECT_GT(QImage(shot).width(), 1000);

    const QRect inside = window->rect();
    std::vector<std::pair<QString, QRect>> places;
    // Idle, the status row has nothing to tell.
    ASSERT_NE(window->findChild<QWidget*>("enc_status_text"), nullptr);
    EXPECT_FALSE(window->findChild<QWidget*>("enc_status_text")->isVisible());
    for (const char* name : {"start_btn", "stop_btn", "dvr_chk"}) {
        auto* control = window->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->isVisible()) << name;
        // A widget's own position is relative to its parent, so the top-left corner is mapped to
        // the window before rectangles are compared.
        places.emplace_back(name, QRect(control->mapTo(window, QPoint(0, 0)), control->size()));
    }
    auto* tabs = window->findChild<QTabWidget*>("tab_container");
    ASSERT_NE(tabs, nullptr);
    // tabRect answers in the tab bar's coordinates, so the headings need the same mapping as the
    // buttons.
    for (int i = 0; i < tabs->count(); ++i)
        places.emplace_back(tabs->tabText(i), QRect(tabs->tabBar()->mapTo(window, tabs->tabBar()->tabRect(i).topLeft()),
                                                    tabs->tabBar()->tabRect(i).size()));
    // Three buttons and two tab headings. A third tab would fail here and would need its place in
    // this check.
    ASSERT_EQ(places.size(), 5u);
    // Starting j at i + 1 compares each pair once and never a rectangle with itself: five places
    // make ten pairs.
    for (size_t i = 0; i < places.size(); ++i) {
        EXPECT_TRUE(inside.contains(places[i].second)) << places[i].first.toStdString();
        for (size_t j = i + 1; j < places.size(); ++j)
            EXPECT_FALSE(places[i].second.intersects(places[j].second))
                << places[i].first.toStdString() << " overlaps " << places[j].first.toStdString();
    }

    // The settings tab after the defaults, on both pages; every id of its layout is there.
    auto* settings = dlg.TabSettings();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(window->grab().save(QString(folder) + "/halvane_settings_output_page.png"));
    // Index 1 is the metadata page. Index 0 is put back afterwards, so the steps that follow start
    // from the output page again.
    settings->panel_options_combo->SetValue(1);
    settings->OnCbnSelChangeOutputPage();
    QTest::qWait(100);
    ASSERT_TRUE(window->grab().save(QString(folder) + "/halvane_settings_metadata_page.png"));
    settings->panel_options_combo->SetValue(0);
    settings->OnCbnSelChangeOutputPage();
    std::string layout;
    ASSERT_TRUE(zep::app::ReadResource("EncodingTab", "xml", layout));
    // The layout itself supplies the list of ids, so a control added to it is checked without a
    // change here.
    QXmlStreamReader reader(QByteArray::fromStdString(layout));
    int ids = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != u"widget") continue;
        const QString id = reader.attributes().value("name").toString();
        EXPECT_NE(window->findChild<QWidget*>(id), nullptr) << id.toStdString();
        ++ids;
    }
    // Guards against a loop that checked too little: the reader also reports its end on malformed
    // XML, which would otherwise let the test pass after a few widgets or none.
    EXPECT_GE(ids, 96);

    // The three kinds of message box, each kept as a picture with its buttons and picture found.
    for (int type : {5, 6, 18}) {
        ErrorDlgBox box(L"Stop Encoding", L"Encoding will stop if you exit now. Are you sure you want to exit?", type);
        QDialog* dialog = box.Dialog();
        dialog->show();
        ASSERT_TRUE(test_support::ShownOnScreen(dialog));
        QTest::qWait(100);
        ASSERT_TRUE(dialog->grab().save(QString(folder) + QString("/halvane_message_box_%1.png").arg(type)));
        auto* ok = dialog->findChild<QWidget*>("ok_btn");
        auto* cancel = dialog->findChild<QWidget*>("cancel_btn");
        auto* picture = dialog->findChild<QWidget*>("type_err_img");
        // The cancel button must exist in all three kinds; types 5 and 6 merely hide it, and just
        // type 18 shows it.
        ASSERT_TRUE(ok && cancel && picture);
        EXPECT_TRUE(ok->isVisible());
        EXPECT_EQ(cancel->isVisible(), type == 18);
        EXPECT_TRUE(picture->isVisible());
        EXPECT_TRUE(dialog->rect().contains(ok->geometry()));
        EXPECT_FALSE(ok->geometry().intersects(picture->geometry()));
        dialog->hide();
    }

    // The log tab in front, with statistics filled in.
    tabs->setCurrentIndex(1);
    TWCore::tEncodingStats stats;
    // The loop fills as many streams as are announced here. Their video bit rates differ, 700 and
    // 1400, so the two streams can be told apart in the picture.
    stats.nStreams = 2;
    for (int i = 0; i < 2; ++i) {
        stats.current[i].videoTimeEncoded = stats.average[i].videoTimeEncoded = 3725000;
        stats.current[i].videoBitrate = stats.average[i].videoBitrate = 700 * (i + 1);
        stats.current[i].inputFrameRate = stats.average[i].inputFrameRate = 29.97;
        stats.current[i].outputFrameRate = stats.average[i].outputFrameRate = 29.97;
        stats.current[i].audioTimeEncoded = stats.average[i].audioTimeEncoded = 3725000;
        stats.current[i].audioBitrate = stats.average[i].audioBitrate = 128;
    }
    dlg.TabLog()->EncodingStats()->UpdateStats(&stats, true, true);
    dlg.LogString(L"Encoding started", false);
    QTest::qWait(200);
    ASSERT_TRUE(window->grab().save(QString(folder) + "/halvane_log_tab.png"));
    // isVisible is false for widgets on a tab page that is not in front, so these checks also
    // prove that the log tab was really brought forward.
    for (const char* name : {"current_video1_duration", "current_video2_bitrate", "average_audio_bitrate",
                             "log_to_file_check", "log_dir_btn", "tab_container_stats"}) {
        auto* control = window->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->isVisible()) << name;
        EXPECT_TRUE(inside.contains(QRect(control->mapTo(window, QPoint(0, 0)), control->size()))) << name;
    }
    dlg.Terminate();
}

// A session encoding to a file and streaming to the primary server: the status row shows its
// picture and text beside the buttons, Stop is the one to press, and a shot of it is kept.
TEST(MainWindowScreenshot, ShowsASessionEncodingToAFileAndStreaming) {
    ShotHome home;
    test_support::FakeCore core;
    CTidewellDlg dlg(L"", {core.Factory(), core.Destroyer()});
    QMainWindow* window = OpenWindow(dlg);
    ASSERT_NE(window, nullptr);
    // The session's output folder lies inside the test's own home and must exist before the
    // session starts.
    const std::string videos = home.Path() + "/videos";
    std::filesystem::create_directories(videos);
    dlg.videoFolder = std::wstring(videos.begin(), videos.end());
    CTabSettings& panel = *dlg.TabSettings();
    panel.Default(true);
    panel.videoDevice = u"Camera";
    panel.audioDevice = u"Microphone";
    // The values shown in the controls, whose lists offer them.
    for (auto [list, text] : {std::pair{panel.video_device_combo.get(), panel.videoDevice},
                              std::pair{panel.video_format_combo.get(), panel.videoFormat},
                              std::pair{panel.input_size_combo.get(), panel.inputSize},
                              std::pair{panel.audio_device_combo.get(), panel.audioDevice},
                              std::pair{panel.audio_format_combo.get(), panel.audioFormat},
                              std::pair{panel.rowBitrates[0].get(), panel.bitrateRows[0].bitrate}})
        if (list->FindItem(text) < 0) list->AddItem(text);
    panel.outputFile = u"show.flv";
    panel.primaryUrl = u"rtmp://127.0.0.1/live";
    panel.streamName = u"show";
    // Called after the lists have received their missing entries, so that each chosen text can be
    // found in its list.
    panel.UpdateData(false);
    {
        test_support::ScriptedModals modals;  // any box fails the test
        dlg.OnBnClickedStart();
    }
    ASSERT_EQ(dlg.graphMode, 1);
    // Asserted before the name is used as a key below; indexing an empty list would be undefined
    // behaviour.
    ASSERT_EQ(dlg.outputFileNames.size(), 1u);
    // No encoder runs, so the fake core is told what to report. Its entries are looked up by file
    // name, by server address and by the pair of address and stream name, so these keys must match
    // what the panel was given above.
    core.fileStates[dlg.outputFileNames[0]] = 1;
    core.connectionStates["rtmp://127.0.0.1/live"] = 1;
    core.streamStates[{"rtmp://127.0.0.1/live", "show"}] = 0;
    // Called directly, so the status is worked out from the states just entered and not at some
    // later moment.
    dlg.UpdateStatusIndicator();
    QTest::qWait(200);

    const char* folder = std::getenv("HALVANE_SCREENSHOT_DIR");
    ASSERT_NE(folder, nullptr);
    QDir().mkpath(folder);
    ASSERT_TRUE(window->grab().save(QString(folder) + "/halvane_encoding_and_streaming.png"));
    EXPECT_EQ(dlg.enc_status_text->GetText(), u"Encoding to file and Streaming to Primary...");
    EXPECT_EQ(dlg.statusImageName, L"encnstream");
    ASSERT_FALSE(dlg.enc_status_image->pixmap().isNull());
    // A running session swaps the two buttons and locks the file name, which must not change while
    // the file is being written.
    EXPECT_TRUE(dlg.stop_btn->isEnabled());
    EXPECT_FALSE(dlg.start_btn->isEnabled());
    EXPECT_FALSE(panel.save_to_file_edit->isEnabled());
    const QRect inside = window->rect();
    std::vector<std::pair<const char*, QRect>> places;
    // The list type is spelled out because the controls have different classes, from which no
    // common element type could be deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{dlg.enc_status_image.get(), dlg.enc_status_text.get(),
                                                            dlg.stop_btn.get()}) {
        EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
        places.emplace_back(control->metaObject()->className(),
                            QRect(control->mapTo(window, QPoint(0, 0)), control->size()));
        EXPECT_TRUE(inside.contains(places.back().second)) << control->objectName().toStdString();
    }
    for (size_t i = 0; i < places.size(); ++i)
        for (size_t j = i + 1; j < places.size(); ++j)
            EXPECT_FALSE(places[i].second.intersects(places[j].second)) << i << " overlaps " << j;
    // The whole text is shown, not cut at the label's edge.
    QLabel* text = dlg.enc_status_text.get();
    // Overlap checks cannot notice a cut text, because the label's rectangle stays the same. The
    // width the font needs is therefore compared with the room inside the label.
    EXPECT_LE(text->fontMetrics().horizontalAdvance(text->text()), text->contentsRect().width());

    dlg.OnBnClickedStop();
    // The mode is 1 while a session runs and goes back to 0 once it is stopped, before the window
    // is terminated.
    EXPECT_EQ(dlg.graphMode, 0);
    dlg.Terminate();
}

// The preview panel with pictures and levels from the engine double's preview filters: both
// pictures, the crop rectangle on the input, the two meters, the zoom choices and the mute button.
TEST(MainWindowScreenshot, ShowsBothPreviewsTheCropRectangleAndTheMeters) {
    ShotHome home;

    test_support::FakeCore core;
    test_support::FakePreviewFilters filters;
    // The dialog reaches the preview filters through this lookup by name. It holds a reference to
    // the filters, which live outside the block below and so outlast the dialog.
    core.findFilter = [&](const wchar_t* name, IBaseFilter** filter) { return filters.Find(name, filter); };
    {
        CTidewellDlg dlg(L"", {core.Factory(), core.Destroyer()});
        QMainWindow* window = OpenWindow(dlg);
        ASSERT_NE(window, nullptr);
        CTabSettings* settings = dlg.TabSettings();
        // The crop values are distances from the edges of the 320x240 input: 40 from the left and
        // 20 from the right leave x from 40 to 300, and 30 from the top and 10 from the bottom
        // leave y from 30 to 230. The pixel checks at the end rely on this rectangle.
        settings->inputSize = u"320x240";
        settings->cropOn = true;
        settings->cropLeft = 40;
        settings->cropRight = 20;
        settings->cropTop = 30;
        settings->cropBottom = 10;
        // Index 1 means two channels, so both meters have a level to show.
        settings->channelIndex = 1;
        dlg.UpdatePreview(true);
        // Set before the filters start, so the meters are fed this level from the beginning.
        filters.monitor.level = 0.7f;
        filters.StartAll();
        auto* input = window->findChild<CPreviewView*>("input_preview_view");
        ASSERT_NE(input, nullptr);
        // Frames arrive while events are running, so the test waits for the first one to be drawn;
        // a shot taken earlier could show an empty view.
        ASSERT_TRUE(test_support::RunEventsUntil([&] { return input->DrewFrame(); }));
        auto* meter1 = window->findChild<CAudioPreviewView*>("audio_meter_1");
        auto* meter2 = window->findChild<CAudioPreviewView*>("audio_meter_2");
        ASSERT_TRUE(meter1 && meter2);
        // The meters need only come near the 0.7 they are fed, so the wait ends once both show
        // more than 0.6.
        ASSERT_TRUE(test_support::RunEventsUntil(
            [&] { return meter1->ShownLevel() > 0.6f && meter2->ShownLevel() > 0.6f; }));
        QTest::qWait(100);
        // Halted before the shot, so that the saved picture and the pixels read further down come
        // from a still view.
        filters.HaltAll();

        const char* folder = std::getenv("HALVANE_SCREENSHOT_DIR");
        ASSERT_NE(folder, nullptr);
        QDir().mkpath(folder);
        ASSERT_TRUE(window->grab().save(QString(folder) + "/halvane_preview.png"));
        const QRect inside = window->rect();
        for (const char* name : {"input_preview_view", "output_preview_view", "audio_meter_1", "audio_meter_2",
                                 "input_zoom_combo", "output_zoom_combo", "mute_btn"}) {
            auto* control = window->findChild<QWidget*>(name);
            ASSERT_NE(control, nullptr) << name;
            EXPECT_TRUE(control->isVisible()) << name;
            EXPECT_TRUE(inside.contains(QRect(control->mapTo(window, QPoint(0, 0)), control->size()))) << name;
        }
        // Inside the crop rectangle the picture is drawn fully, outside it dimmed; the handles are white.
        const QImage shown = test_support::GrabDrawnPicture(*input);
        // x 45 lies 5 pixels inside the left crop edge at 40, within the second colour bar. The
        // mask drops the alpha byte, since pixel() answers with alpha, red, green and blue.
        EXPECT_EQ(shown.pixel(45, 120) & 0xFFFFFF, test_support::BarColour(1));
        // x 20 lies outside the crop. Just a difference from the bar's full colour is asked for,
        // so the strength of the dimming may change freely.
        EXPECT_NE(shown.pixel(20, 120) & 0xFFFFFF, test_support::BarColour(0));
        // The handle sits in the middle of the top edge: halfway between 40 and 300 is 170, at y
        // 30.
        EXPECT_EQ(shown.pixel(170, 30) & 0xFFFFFF, 0xFFFFFFu);  // the top edge's handle
        dlg.Terminate();
    }
}

// The metadata page with the six items of every start, and the dialog that names a new item: both
// kept as pictures, their controls found by id, the rows shown in order inside the page.
TEST(MainWindowScreenshot, ShowsTheMetadataPageAndTheNewItemDialog) {
    ShotHome home;
    test_support::FakeCore core;
    CTidewellDlg dlg(L"", {core.Factory(), core.Destroyer()});
    QMainWindow* window = OpenWindow(dlg);
    ASSERT_NE(window, nullptr);
    const char* folder = std::getenv("HALVANE_SCREENSHOT_DIR");
    ASSERT_NE(folder, nullptr);
    QDir().mkpath(folder);

    CTabSettings* settings = dlg.TabSettings();
    settings->panel_options_combo->SetValue(1);
    settings->OnCbnSelChangeOutputPage();
    QTest::qWait(100);
    ASSERT_TRUE(window->grab().save(QString(folder) + "/halvane_metadata_page.png"));
    auto* page = window->findChild<QWidget*>("metadata_view");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isVisible());
    // The page's rectangle is held in window coordinates, the same as those the helper below
    // gives, so the two can be compared directly.
    const QRect pageRect(page->mapTo(window, QPoint(0, 0)), page->size());
    for (const char* id : {"add_item_btn", "remove_item_btn"}) {
        auto* control = window->findChild<QWidget*>(id);
        ASSERT_NE(control, nullptr) << id;
        EXPECT_TRUE(control->isVisible()) << id;
        EXPECT_TRUE(window->rect().contains(QRect(control->mapTo(window, QPoint(0, 0)), control->size()))) << id;
    }
    // The rows stack in a scrolling list: the first is in sight, each label stands left of its value
    // and every row lies within the page's width.
    const auto& rows = settings->Metadata().Rows();
    ASSERT_EQ(rows.size(), 6u);
    auto placed = [&](QWidget* part) { return QRect(part->mapTo(window, QPoint(0, 0)), part->size()); };
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The viewport is the part of the scroll area that shows content, without scroll bars or
    // frame. It stays put while the list scrolls, so this rectangle can be used again after the
    // new row is added.
    const QRect sight = placed(scroll->viewport());
    EXPECT_TRUE(pageRect.contains(sight));
    // At least three whole rows are in sight before the list scrolls.
    for (size_t n = 0; n < 3; ++n) {
        EXPECT_TRUE(sight.contains(placed(rows[n].label))) << "row " << n + 1;
        EXPECT_TRUE(sight.contains(placed(rows[n].edit))) << "row " << n + 1;
    }
    std::vector<std::u16string> names;
    int lastTop = -1;
    for (const auto& row : rows) {
        ASSERT_TRUE(row.label && row.edit);
        names.push_back(row.label->GetText());
        const QRect label = placed(row.label), edit = placed(row.edit);
        EXPECT_GE(label.left(), pageRect.left());
        EXPECT_LE(edit.right(), pageRect.right());
        EXPECT_LT(label.right(), edit.left());
        // Each label must begin at least one label height below the previous one, so rows neither
        // overlap nor change order. For the first row the start value of -1 makes this a loose
        // check.
        EXPECT_GE(label.top(), lastTop + label.height());
        lastTop = label.top();
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"author", u"copyright", u"description", u"keywords", u"rating",
                                                  u"title"}));

    // The add button's dialog, shown through the modal hook, kept and answered with a new name.
    struct NewItem : mrkui::ui::ModalHook {
        // Registers itself on creation and unregisters on destruction, so the block that holds it
        // decides how long dialogs are answered here.
        explicit NewItem(const char* folder) : folder(folder) { mrkui::ui::SetModalHook(this); }
        ~NewItem() override { mrkui::ui::SetModalHook(nullptr); }
        // Runs in place of the dialog's modal loop and returns 1 for OK and 0 for anything else.
        // gtest's fatal assertions work only in functions returning void, so problems are
        // collected in members and checked by the test afterwards.
        int Answer(mrkui::ui::ModalRequest& request) override {
            // Noted before the kind is looked at, so an unexpected message box also ends up in the
            // titles and fails the comparison after the click.
            titles.push_back(request.title);
            if (request.kind != mrkui::ui::ModalRequest::kDialog || !request.dialog) return 0;
            QDialog* dialog = request.dialog;
            dialog->show();
            if (!test_support::ShownOnScreen(dialog)) return 0;
            QTest::qWait(100);
            shot = dialog->grab().save(QString(folder) + "/halvane_new_metadata_item.png");
            for (const char* id : {"metadata_static", "metadata_edit", "ok_btn", "cancel_btn"}) {
                auto* control = dialog->findChild<QWidget*>(id);
                if (!control || !control->isVisible() ||
                    !dialog->rect().contains(QRect(control->mapTo(dialog, QPoint(0, 0)), control->size())))
                    missing.push_back(id);
            }
            // The search is by class as well as by name, so a control of another kind gives null.
            // The answer is then 0, and no item is added.
            auto* edit = dialog->findChild<mrkui::controls::UI_EditText*>("metadata_edit");
            if (edit) edit->SetText(u"Director");
            dialog->hide();
            return edit ? 1 : 0;
        }
        const char* folder;
        bool shot = false;
        std::vector<std::u16string> titles;
        std::vector<std::string> missing;
    };
    {
        NewItem hook(folder);
        auto* add = window->findChild<QWidget*>("add_item_btn");
        ASSERT_NE(add, nullptr);
        // The hook answers while the click is being handled, so its results are ready as soon as
        // this call returns.
        QTest::mouseClick(add, Qt::LeftButton);
        EXPECT_EQ(hook.titles, (std::vector<std::u16string>{u"New Metadata Item"}));
        EXPECT_TRUE(hook.shot);
        EXPECT_TRUE(hook.missing.empty()) << hook.missing.size() << " control(s) not found, first: "
                                          << (hook.missing.empty() ? "" : hook.missing[0]);
    }
    ASSERT_EQ(settings->Metadata().Rows().size(), 7u);
    // The items are ordered by name without regard to case: Director falls after description and
    // before keywords, which is index 3. The QPointer turns null if the label is deleted while
    // events run below.
    QPointer<mrkui::controls::UI_StaticText> added = settings->Metadata().Rows()[3].label;
    EXPECT_EQ(added->GetText(), u"Director");
    // Scrolled to once the list is laid out again, the new row comes into sight.
    QTest::qWait(100);
    scroll->ensureWidgetVisible(added);
    QTest::qWait(100);
    EXPECT_TRUE(sight.contains(placed(added)));
    // A value above 0 proves that the list really had to scroll, so the row was not simply in
    // sight already.
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    ASSERT_TRUE(window->grab().save(QString(folder) + "/halvane_metadata_page_added.png"));
    dlg.Terminate();
}

// The About box, the splash, the usage-report question and the File and Help menus, each shown on
// its own and kept as a picture, with their controls and items found.
TEST(MainWindowScreenshot, ShowsAboutSplashQuestionAndMenus) {
    ShotHome home;
    // Any message that still comes while the pictures are taken is answered with OK.
    struct AnswerOk : mrkui::ui::ModalHook {
        // Being declared before the dialog, the hook is still registered while the dialog is
        // destroyed, so a late message cannot block the test.
        AnswerOk() { mrkui::ui::SetModalHook(this); }
        ~AnswerOk() override { mrkui::ui::SetModalHook(nullptr); }
        int Answer(mrkui::ui::ModalRequest&) override { return 1; }
    } answerOk;
    const char* folder = std::getenv("HALVANE_SCREENSHOT_DIR");
    ASSERT_NE(folder, nullptr);
    QDir().mkpath(folder);

    test_support::FakeCore core;
    CTidewellDlg dlg(L"", {core.Factory(), core.Destroyer()});
    QMainWindow* window = OpenWindow(dlg);
    ASSERT_NE(window, nullptr);

    // A fatal assertion inside this lambda leaves just the lambda: the failure is recorded, and
    // the test goes on with the next picture.
    auto keep = [&](QWidget* shown, const char* name, std::initializer_list<const char*> ids) {
        shown->show();
        ASSERT_TRUE(test_support::ShownOnScreen(shown)) << name;
        QTest::qWait(100);
        ASSERT_TRUE(shown->grab().save(QString(folder) + "/" + name + ".png")) << name;
        for (const char* id : ids) {
            auto* control = shown->findChild<QWidget*>(id);
            ASSERT_NE(control, nullptr) << id;
            EXPECT_TRUE(control->isVisible()) << id;
            EXPECT_TRUE(shown->rect().contains(QRect(control->mapTo(shown, QPoint(0, 0)), control->size()))) << id;
        }
        shown->hide();
    };
    {
        // The window is passed as the parent. The block ends the About box, the splash and the
        // question before the menus are opened.
        AboutDialog about(AboutDialog::kAbout, window);
        keep(&about.Dialog(), "halvane_about",
             {"about_version_static", "about_credits_text", "about_copyright_static", "about_ok_btn"});
        std::unique_ptr<QWidget> splash = dlg.GetNewSplashScreen();
        keep(splash.get(), "halvane_splash", {"splash_version_static", "splash_copyright_static"});
        ArchivedDialog question("KAZELumetrakDlg", u"Halvane Usage Report");
        keep(&question.Dialog(), "halvane_usage_report_question", {"optin_static", "dnd_chk", "ok_btn", "cancel_btn"});
    }

    const auto menus = dlg.GetMenuBar()->actions();
    // Makes the indexes 1 and 2 below valid; the menu at index 0 is not pictured.
    ASSERT_EQ(menus.size(), 3);
    for (int i : {1, 2}) {
        QMenu* menu = menus[i]->menu();
        // popup returns at once, where exec would block until the menu closes. It takes screen
        // coordinates, hence the mapping, and the offsets come to 120 and 200 pixels for the two
        // menus.
        menu->popup(window->mapToGlobal(QPoint(40 + 80 * i, 30)));
        ASSERT_TRUE(test_support::ShownOnScreen(menu));
        QTest::qWait(100);
        ASSERT_TRUE(menu->grab().save(QString(folder) + QString("/halvane_menu_%1.png").arg(menus[i]->text())));
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            // An item with an empty rectangle was given no room in the menu, so a user could
            // neither see nor click it.
            EXPECT_FALSE(menu->actionGeometry(action).isEmpty()) << action->text().toStdString();
        }
        menu->hide();
    }
    dlg.Terminate();
}

}  // namespace
