// ArchivedDialog: a modal dialog built from a layout resource of the program (the toolkit's
// UI_ArchivedDialog over the resource), with its controls found by id, an OK and a Cancel button,
// and a run through the toolkit's modal hook. The message box, the About box and the small
// settings dialogs are built on it; it lives on the caller's stack for one use.
//
// Contract
// - UI thread only. The dialog owns its widgets; control pointers it hands out live as long as it.
// - A missing or unreadable layout raises the toolkit's error. A dialog its parent window took
//   with it is not deleted again.
// - CheckChoices raises the toolkit's error ("...=<popup>: entry ...") when a popup's entries are
//   not exactly the given table in order: the dialogs exchange positions, so a layout that differs
//   must fail before any index is stored.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

#include "desktop/dialogs/dialog_choices.h"
#include "platform/ui/controls.h"

class ArchivedDialog {
public:
    // Builds the layout resource `layout` (".ui") into a dialog titled `title` over the main window.
    ArchivedDialog(const char* layout, const std::u16string& title);
    // The same over `parent` (none: a window of its own).
    ArchivedDialog(const char* layout, const std::u16string& title, QWidget* parent);
    ~ArchivedDialog();
    ArchivedDialog(const ArchivedDialog&) = delete;
    ArchivedDialog& operator=(const ArchivedDialog&) = delete;

    template <typename T>
    T* Control(const char* id) const {
        return mrkui::ui::GetTypedControlForID<T>(m_ids, id);
    }

    void SetOkButton(mrkui::controls::UI_TextButton* button);
    void SetCancelButton(mrkui::controls::UI_TextButton* button);
    // 1 when the dialog ended with OK; `title` and `text` tell the modal hook what is asked.
    int RunModal(const std::u16string& title = {}, const std::u16string& text = {});
    mrkui::dialogs::UI_ArchivedDialog& Dialog() { return *m_dialog; }
    // Hands the dialog over to a caller that keeps it beyond this object.
    std::unique_ptr<mrkui::dialogs::UI_ArchivedDialog> Release() { return std::move(m_dialog); }

    static void CheckChoices(const mrkui::controls::UI_PopupList& popup, const DialogChoices::tPopupChoices& choices);

private:
    mrkui::ui::IdMap m_ids;
    std::unique_ptr<mrkui::dialogs::UI_ArchivedDialog> m_dialog;
    QPointer<QDialog> m_alive;  // null once the parent window has taken the dialog with it
};

// Decimal text of a whole number, and the whole number a text begins with (0 for none), as the
// dialogs exchange them with their popups.
std::u16string DecimalText(int value);
int TextInteger(const std::u16string& text);
