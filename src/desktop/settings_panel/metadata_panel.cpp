/*
 * Shows the metadata items as rows of a name label and an edit, and carries changes back into
 * MetadataItems. Init rebuilds the rows from the items; OnTextEditEnd writes one edited value
 * back, and ExtractControls writes all of them. Adding and removing change the items first and
 * then call Init. m_currentEdit remembers which row the remove button refers to.
 */
#include "desktop/settings_panel/metadata_panel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "desktop/dialogs/archived_dialog.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "platform/ui/app_shell.h"

using mrkui::controls::UI_EditText;
using mrkui::controls::UI_PictureButton;
using mrkui::controls::UI_PictureSupplyMessage;
using mrkui::controls::UI_ScrollView;
using mrkui::controls::UI_StaticText;
using mrkui::controls::UI_View;

namespace {

constexpr int kRowHeight = 19;
// Together with kRowHeight this makes the 24 units per row that Init uses in its height
// calculation.
constexpr int kRowSpacing = 5;

std::u16string U16(const std::wstring& text) { return mrkcore::FromQString(QString::fromStdWString(text)); }
std::wstring Wide(const std::u16string& text) { return mrkcore::ToQString(text).toStdWString(); }

}  // namespace

CMetadata::CMetadata(const mrkui::ui::IdMap& controls) {
    InitializeControls(controls);
    RegisterCallBackForControls();
}

// The scroll view is a child of the layout's view, so it may already be gone here; the reference
// is checked before use. deleteLater leaves the actual deletion to the event loop.
CMetadata::~CMetadata() {
    DeleteAllChildren();
    if (UI_ScrollView* scroll = m_scrollView.get()) scroll->deleteLater();
}

void CMetadata::InitializeControls(const mrkui::ui::IdMap& controls) {
    auto* view = mrkui::ui::GetTypedControlForID<UI_View>(controls, "metadata_view");
    const mrkui::RectT<float> rect = view->UI_GetLocalRectF(false);

    auto* rows = new UI_View;
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    // The stretch takes up the spare height below the rows, so a short list stays at the top. Init
    // inserts rows in front of it.
    layout->addStretch(1);
    m_rowsView = rows;
    m_rowsLayout = layout;

    auto* scroll = new UI_ScrollView(view);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(rows);
    scroll->UI_SetLocalRect({5, 10, rect.width - 10, rect.height - 80});
    scroll->Show(true);
    scroll->lower();  // behind the view's own children (the two buttons)
    m_scrollView = scroll;

    m_addButton = mrkui::ui::GetTypedControlForID<UI_PictureButton>(controls, "add_item_btn");
    m_removeButton = mrkui::ui::GetTypedControlForID<UI_PictureButton>(controls, "remove_item_btn");
}

// The callbacks hold a bare this, so this object must live as long as the buttons can report a
// change or ask for a picture.
void CMetadata::RegisterCallBackForControls() {
    if (UI_PictureButton* add = m_addButton.get()) {
        add->NotifyWhenChanged([this] { OnBnClickedAddItem(); });
        add->SetImageSupply([this](UI_PictureSupplyMessage* m) { GetAddBtnImage(m); });
    }
    if (UI_PictureButton* remove = m_removeButton.get()) {
        remove->NotifyWhenChanged([this] { OnBnClickedRemoveItem(); });
        remove->SetImageSupply([this](UI_PictureSupplyMessage* m) { GetRemoveBtnImage(m); });
    }
}

void CMetadata::DeleteAllChildren() {
    // Label and edit are children of one row widget, so deleting the label's parent removes both,
    // and the QPointers to them, m_currentEdit included, become null by themselves.
    for (Row& row : m_rows)
        if (row.label && row.label->parentWidget()) delete row.label->parentWidget();
    m_rows.clear();
}

// Text typed into a row but not yet stored in m_items is lost by the rebuild; ExtractControls has
// to run first if it matters.
void CMetadata::Init() {
    m_currentEdit = nullptr;
    DeleteAllChildren();
    UI_ScrollView* scroll = m_scrollView.get();
    if (!scroll || !m_rowsLayout) return;
    const mrkui::RectT<float> rect = scroll->UI_GetLocalRectF(false);
    const float width = rect.width - 15;
    for (const auto& item : m_items.Items()) {
        auto* rowView = new UI_View;
        auto* rowLayout = new QHBoxLayout(rowView);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(kRowSpacing);
        auto* label = new UI_StaticText(rowView);
        label->SetText(U16(item.second.first));
        // A third of the width goes to the name and two thirds to the value: with width 300 the
        // label gets 98 and the edit 198.
        label->setFixedSize(int(width / 3) - 2, kRowHeight);
        auto* edit = new UI_EditText(rowView);
        edit->SetText(U16(item.second.second));
        edit->setFixedSize(int(2 * width / 3) - 2, kRowHeight);
        // The edit is captured as a bare pointer and is in use while OnTextEditEnd runs, so that
        // handler must not rebuild the rows.
        edit->NotifyWhenChangedInteractively([this, edit](int kind) { OnTextEditEnd(edit, kind); });
        rowLayout->addWidget(label);
        rowLayout->addWidget(edit);
        rowLayout->addStretch(1);
        rowView->setFixedHeight(kRowHeight);
        // m_rows.size() is the number of rows placed so far, which puts each new row after the
        // earlier ones and before the stretch, in the map's order.
        m_rowsLayout->insertWidget(int(m_rows.size()), rowView);
        m_rows.push_back({label, edit});
    }
    // Makes the first row the one to remove until the user edits another.
    if (!m_rows.empty()) m_currentEdit = m_rows.front().edit;
    const int n = int(m_rows.size());
    // n rows need 24 * n - 5, since the last has no spacing after it. With a height of 240, up to
    // 10 rows fit and the content gets 235; 12 rows need 283, more than the view, so the list
    // scrolls.
    const int height = int(rect.height / 24) >= n ? int(rect.height) - 5 : 24 * n - 5;
    m_rowsView->setMinimumHeight(height);
    scroll->update();
}

void CMetadata::ExtractControls() {
    std::vector<std::wstring> values;
    // A row whose edit is gone still adds an empty text, because TakeValues matches by position
    // and a skipped row would shift the later values. For the same reason the rows must match the
    // items, with no insertion since the last Init.
    for (const Row& row : m_rows) values.push_back(row.edit ? Wide(row.edit->GetText()) : std::wstring());
    m_items.TakeValues(values);
}

void CMetadata::OnBnClickedAddItem() {
    ArchivedDialog dialog("NewMetadataItem", u"New Metadata Item");
    auto* edit = dialog.Control<UI_EditText>("metadata_edit");
    dialog.SetOkButton(dialog.Control<mrkui::controls::UI_TextButton>("ok_btn"));
    dialog.SetCancelButton(dialog.Control<mrkui::controls::UI_TextButton>("cancel_btn"));
    edit->SetKeyboardFocus();
    if (dialog.RunModal() != 1) return;

    if (const auto refusal = m_items.Add(Wide(edit->GetText()))) {
        // A warning box of its own: these refusals are not session events, so they are not logged.
        ErrorDlgBox(MetadataItems::kErrorTitle, refusal->c_str(), ErrorDlgBox::kExclamation | ErrorDlgBox::kOkOnly)
            .RunModal();
        // A refused name leaves the items unchanged, so the rows need no rebuild.
        return;
    }
    Init();
}

void CMetadata::OnBnClickedRemoveItem() {
    // Stays empty when there is no current edit, and Remove then takes the first item. Otherwise
    // the label's text leads back to the item, as Remove upper-cases it to the map's key.
    std::optional<std::wstring> label;
    if (m_currentEdit) {
        for (const Row& row : m_rows)
            if (row.edit == m_currentEdit && row.label) label = Wide(row.label->GetText());
    }
    m_items.Remove(label);
    Init();
}

void CMetadata::OnTextEditEnd(UI_EditText* edit, int kind) {
    if (kind == mrkui::ui::kChangeListOpening || kind == mrkui::ui::kChangeStepped) return;
    if (kind == mrkui::ui::kChangeFocusGained) {
        m_currentEdit = m_rows.empty() ? nullptr : m_rows.front().edit;
        return;
    }
    // The edited row becomes the one the remove button acts on, and its text is stored at once, so
    // a later Init shows the new value.
    m_currentEdit = edit;
    for (const Row& row : m_rows)
        if (row.edit == edit && row.label) m_items.SetValue(Wide(row.label->GetText()), Wide(edit->GetText()));
}

void CMetadata::GetAddBtnImage(UI_PictureSupplyMessage* message) { message->picture = zep::app::GetNamedPicture("plus"); }

void CMetadata::GetRemoveBtnImage(UI_PictureSupplyMessage* message) {
    message->picture = zep::app::GetNamedPicture("minus");
}
