// The metadata panel's rows over real widgets: the add dialog answered through the modal hook,
// its refusals, removal of the current or first row, and values taken from the rows.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "desktop/settings_panel/metadata_panel.h"
#include "desktop/qt_test_support.h"

namespace {

using mrkui::controls::UI_PictureButton;
using mrkui::controls::UI_View;
using test_support::ScriptedModals;

struct Host {
    Host() {
        view.resize(420, 300);
        add = new UI_PictureButton(&view);
        remove = new UI_PictureButton(&view);
        add->setObjectName("add_item_btn");
        remove->setObjectName("remove_item_btn");
        ids = {{"metadata_view", &view}, {"add_item_btn", add}, {"remove_item_btn", remove}};
        panel = std::make_unique<CMetadata>(ids);
        for (const wchar_t* name : {L"title", L"author", L"copyright", L"description", L"keywords", L"rating"})
            panel->InsertMissing(name, L"");
        panel->Init();
    }
    std::vector<std::wstring> Labels() const {
        std::vector<std::wstring> labels;
        for (const auto& row : panel->Rows()) labels.push_back(row.label->text().toStdWString());
        return labels;
    }
    QApplication& app = test_support::QtApp();
    UI_View view;
    UI_PictureButton* add;
    UI_PictureButton* remove;
    mrkui::ui::IdMap ids;
    std::unique_ptr<CMetadata> panel;
};

// An answer typing `name` into the dialog's field and pressing OK.
ScriptedModals::Answerer Type(const QString& name) {
    return [name](mrkui::ui::ModalRequest& request) {
        EXPECT_EQ(request.title, u"New Metadata Item");
        auto* edit = request.dialog ? request.dialog->findChild<QLineEdit*>("metadata_edit") : nullptr;
        EXPECT_NE(edit, nullptr);
        if (edit) edit->setText(name);
        return 1;
    };
}

TEST(MetadataPanel, AddDialogAndRefusals) {
    Host host;
    EXPECT_EQ(host.Labels(), (std::vector<std::wstring>{L"author", L"copyright", L"description", L"keywords",
                                                        L"rating", L"title"}));
    ScriptedModals modals;
    modals.Then(Type(" Director "));
    modals.Then(Type("Title"));
    modals.Then(1);  // the refusal's OK
    modals.Then(Type("FRAMERATE"));
    modals.Then(1);
    modals.Then([](mrkui::ui::ModalRequest& request) {  // typed, then cancelled: nothing is added
        if (auto* edit = request.dialog ? request.dialog->findChild<QLineEdit*>("metadata_edit") : nullptr)
            edit->setText("Producer");
        return 0;
    });
    for (int i = 0; i < 4; ++i) QTest::mouseClick(host.add, Qt::LeftButton);
    EXPECT_EQ(host.Labels(), (std::vector<std::wstring>{L"author", L"copyright", L"description", L"Director",
                                                        L"keywords", L"rating", L"title"}));
    ASSERT_EQ(modals.seen.size(), 6u);
    EXPECT_EQ(modals.seen[2].title, u"New Metadata Item Error.");
    EXPECT_EQ(modals.seen[2].text, u"The new metadata item name matches an existing metadata item.");
    EXPECT_EQ(modals.seen[4].text,
              u"The new metadata item name is a standard one. Cannot add custom metadata items with that name.");
}

TEST(MetadataPanel, RemoveAndValues) {
    Host host;
    QTest::mouseClick(host.remove, Qt::LeftButton);  // no row edited: the first goes
    EXPECT_EQ(host.Labels().front(), L"copyright");

    // Typing into a row makes it current and stores its value.
    auto* rating = host.panel->Rows()[3].edit.data();
    ASSERT_EQ(host.Labels()[3], L"rating");
    QTest::keyClicks(rating, "PG");
    EXPECT_EQ(host.panel->Items().Items().at(L"RATING").second, L"PG");
    QTest::mouseClick(host.remove, Qt::LeftButton);
    EXPECT_EQ(host.Labels(), (std::vector<std::wstring>{L"copyright", L"description", L"keywords", L"title"}));

    // Values typed but not committed are taken by ExtractControls.
    host.panel->Rows()[3].edit->setText("Live show");
    host.panel->ExtractControls();
    EXPECT_EQ(host.panel->Items().Items().at(L"TITLE").second, L"Live show");
}

}  // namespace
