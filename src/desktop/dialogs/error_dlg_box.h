// ErrorDlgBox: the program's one message box, built from the "ErrorDlg" layout: a picture, a bold
// title and the text, with OK (and Cancel), or YES and NO in each other's places.
//
// Contract
// - Made, run and destroyed on the UI thread by CTidewellDlg::ErrorDialog.
// - RunModal answers 1 for OK or YES, another value otherwise; it runs through the modal hook.
// - Texts are shown as plain text.
#pragma once

#include <memory>
#include <string>

#include "desktop/dialogs/archived_dialog.h"
#include "platform/ui/app_shell.h"

class ErrorDlgBox {
public:
    // Flags: 1 information picture, 2 exclamation picture, 4 a single OK button, 16 YES and NO.
    enum eMsgType : int { kInformation = 1, kExclamation = 2, kOkOnly = 4, kYesNo = 16 };

    ErrorDlgBox(const wchar_t* title, const wchar_t* text, int type);
    ~ErrorDlgBox();
    ErrorDlgBox(const ErrorDlgBox&) = delete;
    ErrorDlgBox& operator=(const ErrorDlgBox&) = delete;

    int RunModal();
    void InitializeDialogControls();
    void UpdateData(bool fromControls);
    void GetErrorTypeImage(mrkui::controls::UI_PictureSupplyMessage* message);

    mrkui::dialogs::UI_ArchivedDialog* Dialog() { return &m_dialog->Dialog(); }

private:
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_StaticImage> type_err_img;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_StaticText> title_static;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_StaticText> desc_static;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_TextButton> ok_btn;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_TextButton> cancel_btn;
    std::string m_pictureName;
    std::u16string m_title;
    std::u16string m_text;
    std::unique_ptr<ArchivedDialog> m_dialog;
};
