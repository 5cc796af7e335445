// The window driven as a user drives it, for the desktop's whole-session tests: a list entry
// chosen, a box ticked, a field typed over, every message box answered with OK.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>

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

}  // namespace test_support
