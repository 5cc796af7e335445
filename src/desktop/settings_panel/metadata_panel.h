// CMetadata: the metadata area of the settings panel: one row per item (its name and an editable
// value) in a scrolling list, an add button that asks for a new name and a remove button.
//
// Contract
// - Made by the settings panel from its control map (it needs "metadata_view", "add_item_btn" and
//   "remove_item_btn") and kept for the panel's life; UI thread only. The row widgets belong to the
//   scroll view, which belongs to "metadata_view"; a removed window part leaves CMetadata harmless.
// - The items (MetadataItems) are the truth; the rows are views of them, rebuilt by Init. After
//   InsertMissing alone the rows are out of date until the next Init.
// - The add dialog and its refusals (warning boxes, not logged) run through the modal hook.
#pragma once

#include <QPointer>

#include <string>
#include <vector>

#include "desktop/settings_panel/metadata_items.h"
#include "platform/ui/controls.h"

class QVBoxLayout;

class CMetadata {
public:
    explicit CMetadata(const mrkui::ui::IdMap& controls);
    ~CMetadata();
    CMetadata(const CMetadata&) = delete;
    CMetadata& operator=(const CMetadata&) = delete;

    void InsertMissing(const wchar_t* key, const wchar_t* value) { m_items.InsertMissing(key, value); }
    void Init();
    void ExtractControls();
    void DeleteAllChildren();
    void OnBnClickedAddItem();
    void OnBnClickedRemoveItem();
    void OnTextEditEnd(mrkui::controls::UI_EditText* edit, int kind);
    void GetAddBtnImage(mrkui::controls::UI_PictureSupplyMessage* message);
    void GetRemoveBtnImage(mrkui::controls::UI_PictureSupplyMessage* message);

    MetadataItems& Items() { return m_items; }
    // The rows on screen, in order: (name label, value edit).
    struct Row {
        QPointer<mrkui::controls::UI_StaticText> label;
        QPointer<mrkui::controls::UI_EditText> edit;
    };
    const std::vector<Row>& Rows() const { return m_rows; }

private:
    void InitializeControls(const mrkui::ui::IdMap& controls);
    void RegisterCallBackForControls();

    MetadataItems m_items;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_ScrollView> m_scrollView;
    QPointer<mrkui::controls::UI_View> m_rowsView;
    QPointer<QVBoxLayout> m_rowsLayout;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_PictureButton> m_addButton;
    mrkui::ui::UI_NodeRef<mrkui::controls::UI_PictureButton> m_removeButton;
    QPointer<mrkui::controls::UI_EditText> m_currentEdit;
    std::vector<Row> m_rows;
};
