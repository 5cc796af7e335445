// Modal dialogs built from layout resources.
#include "desktop/dialogs/archived_dialog.h"

#include <QApplication>

#include "base/text/string.h"
#include "platform/ui/app_shell.h"

namespace {

// Loads a layout resource, builds a toolkit dialog from it and checks popup entries against the
// expected tables. The short constructor uses the main window as parent, or null when the
// application, workspace or window is absent. The toolkit dialog is owned here, yet its Qt parent
// may delete it first, so a second, tracking pointer decides what the destructor does.
QWidget* MainWindow() {
    if (auto* app = zep::app::App::GetApp())
        if (auto* workspace = app->GetWorkspace())
            if (auto* window = workspace->GetMainTopLevelWindow()) return window->GetPlatformWindow();
    return nullptr;
}

}  // namespace

ArchivedDialog::ArchivedDialog(const char* layout, const std::u16string& title)
    : ArchivedDialog(layout, title, MainWindow()) {}

ArchivedDialog::ArchivedDialog(const char* layout, const std::u16string& title, QWidget* parent) {
    std::string bytes;
    if (!zep::app::ReadResource(layout, "xml", bytes))
        mrkcore::config::RaiseToolkitError("$$$/halvane/errors/Layout=Layout resource missing.");
    m_dialog = std::make_unique<mrkui::dialogs::UI_ArchivedDialog>(bytes, m_ids, nullptr, parent, title);
    if (!m_dialog->Root()) mrkcore::config::RaiseToolkitError("$$$/halvane/errors/Layout=Layout resource unreadable.");
    m_dialog->setObjectName(QString::fromLatin1(layout));
    // QPointer turns null by itself when the dialog is deleted elsewhere, which the unique_ptr
    // cannot notice.
    m_alive = m_dialog.get();
}

ArchivedDialog::~ArchivedDialog() {
    // A dialog already deleted by its parent is only let go of, since the unique_ptr would
    // otherwise delete it twice. After Release() m_dialog is null and nothing is deleted either
    // way.
    if (!m_alive) (void)m_dialog.release();
}

void ArchivedDialog::SetOkButton(mrkui::controls::UI_TextButton* button) { m_dialog->SetOKButton(button); }

void ArchivedDialog::SetCancelButton(mrkui::controls::UI_TextButton* button) { m_dialog->SetCancelButton(button); }

int ArchivedDialog::RunModal(const std::u16string& title, const std::u16string& text) {
    return m_dialog->RunModal(title, text);
}

void ArchivedDialog::CheckChoices(const mrkui::controls::UI_PopupList& popup,
                                  const DialogChoices::tPopupChoices& choices) {
    std::vector<std::wstring> items;
    for (int i = 0; i < popup.GetItemCount(); ++i) {
        const std::u16string text = popup.GetItemText(i);
        items.emplace_back(text.begin(), text.end());
    }
    const std::wstring mismatch = DialogChoices::Mismatch(choices, items);
    if (mismatch.empty()) return;
    std::string key = "$$$/halvane/errors/Layout=";
    // The error key is a narrow string, so a character outside ASCII, such as é (0xE9), becomes a
    // question mark.
    for (wchar_t c : mismatch) key += c < 0x80 ? static_cast<char>(c) : '?';
    mrkcore::config::RaiseToolkitError(key.c_str());
}

std::u16string DecimalText(int value) {
    const std::string digits = std::to_string(value);
    // Digits and a minus sign are ASCII, so copying char by char gives valid UTF-16.
    return std::u16string(digits.begin(), digits.end());
}

int TextInteger(const std::u16string& text) {
    return velkor::common::TWString<wchar_t>(std::wstring(text.begin(), text.end())).GetInteger();
}
