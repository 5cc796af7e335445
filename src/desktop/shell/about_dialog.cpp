// The About box and the splash screen from the "about" layout.
#include "desktop/shell/about_dialog.h"

#include "platform/ui/app_shell.h"

namespace {

using namespace mrkui::controls;

// The palette is copied, changed and set back, so colours not named here stay as they were. Base
// is darkened along with the text change because white text on a light edit field could not be
// read.
void White(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Base, QColor(40, 40, 40));
    widget->setPalette(palette);
}

void Copyright(UI_StaticText* text) {
    text->SetText(u"\u00A9" + text->GetText());
    White(text);
}

}  // namespace

std::u16string AboutDialog::Credits() {
    std::u16string credits;
    for (const char16_t* team : {u"Velkor Desktop Team", u"Velkor Media Engine Team", u"Velkor Video Codec Team",
                                 u"Velkor Streaming Team", u"Velkor Quality Engineering", u"Velkor Documentation"})
        credits += std::u16string(team) + u"\n\n";
    return credits;
}

// The kind picks the view by its child name, and that view's size then becomes the size of the
// whole dialog.
AboutDialog::AboutDialog(Kind kind, QWidget* parent) : m_dialog("about", u"About Halvane", parent) {
    const char* name = kind == kAbout ? "About" : "Splash";
    Dialog().setObjectName(name);
    // The layout holds both; the other one goes.
    auto* shown = m_dialog.Control<UI_View>(name);
    m_dialog.Control<UI_View>(kind == kAbout ? "Splash" : "About")->hide();
    // The view goes to the top left corner because the dialog is cut to exactly its size; at
    // another offset part of it would be clipped.
    shown->move(0, 0);
    Dialog().setFixedSize(shown->size());
    if (QWidget* root = Dialog().Root()) root->resize(shown->size());
    White(shown);
    // Read after White has run, so the copy keeps the white text and only gains the window colour.
    // A child widget paints that colour only with autoFillBackground on.
    QPalette background = shown->palette();
    background.setColor(QPalette::Window, QColor(48, 48, 48));
    shown->setAutoFillBackground(true);
    shown->setPalette(background);

    if (kind == kAbout) {
        auto* version = m_dialog.Control<UI_StaticText>("about_version_static");
        version->SetText(kVersion);
        White(version);
        auto* credits = m_dialog.Control<UI_TextEdit>("about_credits_text");
        credits->setReadOnly(true);
        credits->AppendText(Credits());
        White(credits);
        Copyright(m_dialog.Control<UI_StaticText>("about_copyright_static"));
        m_dialog.SetOkButton(m_dialog.Control<UI_TextButton>("about_ok_btn"));
    } else {
        // Qt hides a visible window when its flags change, so they are set here, before the splash
        // is shown.
        Dialog().setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
        Dialog().setModal(false);
        Copyright(m_dialog.Control<UI_StaticText>("splash_copyright_static"));
        auto* version = m_dialog.Control<UI_StaticText>("splash_version_static");
        version->SetText(kVersion);
        White(version);
    }
}

AboutDialog::~AboutDialog() = default;

int AboutDialog::RunModal() { return m_dialog.RunModal(u"About Halvane"); }
