/*
 * Builds and runs a message box whose look depends on a set of type flags. The constructor does
 * nearly all the work: it stores the texts, loads the layout, binds the controls, then rearranges
 * the buttons and picks the picture for the flags. The picture is supplied on request through a
 * callback that reads the stored name. RunModal then just sets the focus and hands the stored
 * texts to the dialog.
 */
#include "desktop/dialogs/error_dlg_box.h"

#include <QFont>

#include "desktop/shell/framework_adapters.h"
#include "desktop/shell/tidewell_dlg.h"

namespace {
constexpr int kSingleOkLeft = 184;  // where the layout centres a lone OK button
}

ErrorDlgBox::ErrorDlgBox(const wchar_t* title, const wchar_t* text, int type) : m_pictureName("information") {
    m_title = mrkutils::ConvertToUTF16(title ? title : L"");
    m_text = mrkutils::ConvertToUTF16(text ? text : L"");
    // Without a main dialog or top-level window the box is created with a null parent, so it can
    // also be raised when there is no window to attach to.
    auto* app = CTidewellDlg::Get();
    auto* window = app ? app->GetTopLevelWindow() : nullptr;
    m_dialog = std::make_unique<ArchivedDialog>("ErrorDlg", u"", window ? window->GetPlatformWindow() : nullptr);
    InitializeDialogControls();
    m_dialog->SetOkButton(ok_btn.get());
    m_dialog->SetCancelButton(cancel_btn.get());
    // Flags combine: 6 gives the exclamation picture with a lone OK. The single button is tested
    // first, so it wins if YES and NO are requested too.
    if (type & kOkOnly) {
        cancel_btn->Show(false);
        auto frame = ok_btn->UI_GetLocalRectF(true);
        frame.left = kSingleOkLeft;
        ok_btn->UI_SetLocalRect(frame);
    } else if (type & kYesNo) {
        ok_btn->SetText(u"YES");
        cancel_btn->SetText(u"NO");
        // Only the places are swapped. YES is still ok_btn, registered as the OK button above, so
        // it keeps OK's answer; the first frame is saved because the next line overwrites it.
        const auto okFrame = ok_btn->UI_GetLocalRectF(true);
        ok_btn->UI_SetLocalRect(cancel_btn->UI_GetLocalRectF(true));
        cancel_btn->UI_SetLocalRect(okFrame);
    }
    if (type & kExclamation) m_pictureName = "exclamation";
    type_err_img->SetImageSupply([this](auto* message) { GetErrorTypeImage(message); });
    QFont bold = title_static->font();
    bold.setBold(true);
    title_static->setFont(bold);
    UpdateData(false);
}

ErrorDlgBox::~ErrorDlgBox() {
    // The control references are released before the dialog that holds the controls. m_dialog is
    // declared last, so default member destruction would destroy it first, with the references
    // still held.
    type_err_img.reset();
    title_static.reset();
    desc_static.reset();
    ok_btn.reset();
    cancel_btn.reset();
    m_dialog.reset();
}

void ErrorDlgBox::InitializeDialogControls() {
    using namespace mrkui::controls;
    type_err_img = m_dialog->Control<UI_StaticImage>("type_err_img");
    title_static = m_dialog->Control<UI_StaticText>("title_static");
    desc_static = m_dialog->Control<UI_StaticText>("desc_static");
    ok_btn = m_dialog->Control<UI_TextButton>("ok_btn");
    cancel_btn = m_dialog->Control<UI_TextButton>("cancel_btn");
}

void ErrorDlgBox::UpdateData(bool fromControls) {
    if (fromControls) {
        m_title = title_static->GetText();
        m_text = desc_static->GetText();
    } else {
        title_static->SetText(m_title);
        desc_static->SetText(m_text);
    }
}

void ErrorDlgBox::GetErrorTypeImage(mrkui::controls::UI_PictureSupplyMessage* message) {
    // With an empty name the message's picture is left untouched.
    if (!m_pictureName.empty()) message->picture = zep::app::GetNamedPicture(m_pictureName);
}

int ErrorDlgBox::RunModal() {
    ok_btn->SetKeyboardFocus();
    return m_dialog->RunModal(m_title, m_text);
}
