// AboutDialog: the About box and the splash screen, both made from the "about" layout, which holds
// the two as its children "About" and "Splash"; the one asked for is shown, the other dropped.
//
// Contract
// - UI thread only. The About box runs modally through the modal hook (RunModal); the splash is
//   shown by the shell while the program starts and closed by it.
// - Both show the program's full version and a copyright line; the About box also the credits.
#pragma once

#include <memory>
#include <string>

#include "desktop/dialogs/archived_dialog.h"

class AboutDialog {
public:
    enum Kind { kAbout, kSplash };
    static constexpr const char16_t* kVersion = u"3.1.0.8703";

    AboutDialog(Kind kind, QWidget* parent);
    ~AboutDialog();
    AboutDialog(const AboutDialog&) = delete;
    AboutDialog& operator=(const AboutDialog&) = delete;

    int RunModal();
    mrkui::dialogs::UI_ArchivedDialog& Dialog() { return m_dialog.Dialog(); }
    // Hands the dialog over (the splash's caller keeps it while the program starts).
    std::unique_ptr<mrkui::dialogs::UI_ArchivedDialog> Release() { return m_dialog.Release(); }

    static std::u16string Credits();

private:
    ArchivedDialog m_dialog;
};
