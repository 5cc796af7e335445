// The window driven as a user drives it, for the desktop's whole-session tests: a list entry
// chosen, a box ticked, a field typed over, every message box answered with OK.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "desktop/qt_test_support.h"
#include "platform/ui/controls.h"

namespace test_support {

inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Answers every message box with OK and keeps what it showed.
class AnswerEveryBox : public mrkui::ui::ModalHook {
public:
    AnswerEveryBox() { mrkui::ui::SetModalHook(this); }
    ~AnswerEveryBox() override { mrkui::ui::SetModalHook(nullptr); }
    int Answer(mrkui::ui::ModalRequest& request) override {
        seen.push_back(request);
        return 1;
    }
    std::vector<mrkui::ui::ModalRequest> seen;
};

// The entry becomes current and the list reports it activated.
inline void Choose(mrkui::controls::UI_PopupList* list, const std::u16string& text) {
    const int entry = list->FindItem(text);
    ASSERT_GE(entry, 0) << Narrow(text);
    list->setCurrentIndex(entry);
    emit list->activated(entry);
    QCoreApplication::processEvents();
}

inline void Tick(QAbstractButton* box, bool on) {
    if (box->isChecked() == on) return;
    QTest::keyClick(box, Qt::Key_Space);
    QCoreApplication::processEvents();
    ASSERT_EQ(box->isChecked(), on) << box->objectName().toStdString();
}

// Typed over whatever the field held, then confirmed with Return.
inline void Type(QWidget* field, const std::u16string& text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, QString::fromStdU16String(text));
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
}

// The file `name` in `folder` picked with the mouse in the list of the file dialog of `request`,
// as a user takes an existing file's name; the list fills in the background.
inline void PickInList(mrkui::ui::ModalRequest& request, const QString& folder, const QString& name) {
    auto* dialog = qobject_cast<QFileDialog*>(request.dialog);
    ASSERT_TRUE(dialog);
    dialog->setDirectory(folder);
    dialog->open();
    QAbstractItemView* view = nullptr;
    QModelIndex row;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto* shown : dialog->findChildren<QAbstractItemView*>())
            if (shown->isVisible() && (shown->objectName() == "listView" || shown->objectName() == "treeView"))
                view = shown;
        for (int r = 0; view && r < view->model()->rowCount(view->rootIndex()); ++r)
            if (view->model()->index(r, 0, view->rootIndex()).data().toString() == name)
                row = view->model()->index(r, 0, view->rootIndex());
        return row.isValid();
    })) << name.toStdString() << " never listed";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
}

// The save dialog of `request` answered as a user answers it: the file type at `type` picked from
// its list with the arrow keys (-1: left as offered), `name` typed over the file name and Save
// pressed. A question the dialog asks then (whether to replace a file) is kept in `question` and
// answered with `replace`. The hook's answer: 1 with the dialog's file in request.path when the
// dialog accepted, else 0 (the user gave up).
inline int SaveAs(mrkui::ui::ModalRequest& request, const QString& name, int type, bool replace, QString& question) {
    auto* dialog = qobject_cast<QFileDialog*>(request.dialog);
    auto* types = dialog ? dialog->findChild<QComboBox*>("fileTypeCombo") : nullptr;
    auto* edit = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>("buttonBox") : nullptr;
    if (!types || !edit || !buttons) {
        ADD_FAILURE() << "no save dialog of Qt's own";
        return 0;
    }
    // Shown as its run shows it: Qt's own dialog takes no answer while hidden.
    dialog->open();
    QCoreApplication::processEvents();
    while (type >= 0 && types->currentIndex() != type)
        QTest::keyClick(types, types->currentIndex() < type ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, name);
    // Runs inside the question's own event loop; gone with this call when no question came.
    QTimer answer;
    answer.setSingleShot(true);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        question = box->text();
        box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    answer.start(0);
    for (QAbstractButton* button : buttons->buttons())
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) button->click();
    if (dialog->result() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        dialog->reject();  // the user gives up
        return 0;
    }
    request.path = dialog->selectedFiles().first().toStdU16String();
    return 1;
}

}  // namespace test_support
