// The desktop's controls, each thin over one Qt widget, the layout builder that makes them from .ui
// layouts, and the typed lookup of a control by id.
//
// Contract
// - UI thread only. Widgets are owned by their Qt parents; UI_NodeRef is a non-owning reference
//   that becomes null when the widget goes (QPointer), so a panel that outlives a window part never
//   touches a dead control.
// - Notifications fire only for what the user does (clicks, choices, typing, steps, focus by
//   keyboard or mouse); every programmatic set (SetChecked, SetValue, SelectItem, SetText ...) is
//   silent. A handler registered with NotifyWhenChanged gets no kind; one registered with
//   NotifyWhenChangedInteractively gets the change kind (UI_ChangeKind). Handlers run through
//   mrkui::ui::Dispatch.
// - UI_NodeBuilder builds a widget tree from a .ui layout. For every widget it first asks the
//   program's custom-node function with the layout's class name (exact case); when that gives
//   nothing, the toolkit's own class of that name is made; a class the toolkit does not know is
//   made as the class its <customwidget> entry extends. Every named widget lands in the id map.
// - GetTypedControlForID<T>(map, id) raises the toolkit error "...=Invalid type conversion." for a
//   control of another kind and "...=Control not found." for a missing id.
// - Labels show plain text; a secret edit field masks what it shows.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui/toolkit.h"

class QPainter;

namespace mrkui {

template <typename T>
struct RectT {
    T left{}, top{}, width{}, height{};
    bool operator==(const RectT&) const = default;
};

namespace ui {

enum UI_ChangeKind : int {
    kChangeListOpening = 0,
    kChangeStepped = 1,
    kChangeCommitted = 2,
    kChangeFocusGained = 3,
    kChangeTyping = 4,
};

// What every control offers beside its widget.
class UI_Node {
public:
    explicit UI_Node(QWidget* self) : m_self(self) {}
    virtual ~UI_Node() = default;
    UI_Node(const UI_Node&) = delete;
    UI_Node& operator=(const UI_Node&) = delete;

    QWidget* Widget() const { return m_self; }
    std::string GetID() const;

    void NotifyWhenChanged(std::function<void()> handler) { m_changed = std::move(handler); }
    void NotifyWhenChangedInteractively(std::function<void(int kind)> handler) { m_interactive = std::move(handler); }

    RectT<float> UI_GetLocalRectF(bool withinParent = true) const;
    void UI_SetLocalRect(const RectT<float>& rect);
    void Show(bool show);
    bool IsShown() const;
    void Enable(bool enable);
    bool IsEnabled() const;
    void SetKeyboardFocus();
    virtual void Redraw();

    // Timers: one notify function receives every installed timer's id.
    void UI_InstallTimer(float seconds, int id);
    void UI_RemoveTimer(int id);
    bool HasTimer(int id) const { return m_timers.count(id) != 0; }
    void SetTimerNotify(std::function<void(int)> notify) { m_timerNotify = std::move(notify); }

protected:
    // A user's change of kind `kind`: both handlers, through Dispatch.
    void UserChanged(int kind);

private:
    QWidget* m_self;
    std::function<void()> m_changed;
    std::function<void(int)> m_interactive;
    std::function<void(int)> m_timerNotify;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};

// A node whose widget is of Qt class Base.
template <typename Base>
class UI_Control : public Base, public UI_Node {
public:
    explicit UI_Control(QWidget* parent = nullptr) : Base(parent), UI_Node(this) {}
};

// Shared, null-safe reference to a control (the widget is owned by its parent).
template <typename T>
class UI_NodeRef {
public:
    UI_NodeRef() = default;
    UI_NodeRef(T* node) : m_node(node), m_widget(node ? node->Widget() : nullptr) {}
    T* get() const { return m_widget ? m_node : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    void reset() { *this = UI_NodeRef(); }

private:
    T* m_node = nullptr;
    QPointer<QWidget> m_widget;
};

}  // namespace ui

namespace controls {

using ui::UI_Control;

class UI_View : public UI_Control<QWidget> {
public:
    using UI_Control::UI_Control;
};

class UI_StaticText : public UI_Control<QLabel> {
public:
    explicit UI_StaticText(QWidget* parent = nullptr);
    void SetText(const std::u16string& text);
    std::u16string GetText() const;
};

class UI_PictureSupplyMessage;
using PictureSupply = std::function<void(UI_PictureSupplyMessage*)>;

// What a picture-supply function is asked and answers.
class UI_PictureSupplyMessage {
public:
    // State flags of the control asking for its picture.
    enum State { kNormal = 0, kPressed = 1, kHighlighted = 2, kDisabled = 4, kFocused = 8 };
    int state = kNormal;
    QPixmap picture;  // set by the supply function
};

class UI_StaticImage : public UI_Control<QLabel> {
public:
    explicit UI_StaticImage(QWidget* parent = nullptr);
    void SetImageSupply(PictureSupply supply) { m_supply = std::move(supply); Redraw(); }
    void Redraw() override;  // asks the supply for the picture again

private:
    PictureSupply m_supply;
};

class UI_Checkbox : public UI_Control<QCheckBox> {
public:
    explicit UI_Checkbox(QWidget* parent = nullptr);
    bool IsChecked() const { return isChecked(); }
    void SetChecked(bool checked);
};

class UI_RadioButton : public UI_Control<QRadioButton> {
public:
    explicit UI_RadioButton(QWidget* parent = nullptr);
    bool IsChecked() const { return isChecked(); }
    void SetChecked(bool checked);
};

// A group box whose radio buttons are exclusive; its value is the index of the chosen one.
class UI_RadioGroup : public UI_Control<QWidget> {
public:
    explicit UI_RadioGroup(bool unused = false, QWidget* parent = nullptr);
    int GetValue() const;  // -1 when none is chosen
    void SetValue(int index);
    void Clicked();  // a radio button of the group was clicked by the user
};

class UI_TextButton : public UI_Control<QPushButton> {
public:
    explicit UI_TextButton(QWidget* parent = nullptr);
    void SetText(const std::u16string& text);
};

class UI_PictureButton : public UI_Control<QPushButton> {
public:
    explicit UI_PictureButton(QWidget* parent = nullptr);
    void SetImageSupply(PictureSupply supply) { m_supply = std::move(supply); update(); }
    int GetControlState() const;  // UI_PictureSupplyMessage::State flags

    // Draws the button: the picture of its current state over the whole rectangle (the standard
    // button when no picture is supplied). Disabled, with the same picture supplied as when
    // enabled, it draws that picture greyed, as the style draws a disabled control.
    virtual void UI_Draw(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PictureSupply m_supply;
};

class UI_DisclosureButton : public UI_Control<QToolButton> {
public:
    explicit UI_DisclosureButton(QWidget* parent = nullptr);
};

class UI_PopupList : public UI_Control<QComboBox> {
public:
    explicit UI_PopupList(QWidget* parent = nullptr);
    void Clear();
    void AddItem(const std::u16string& text);
    int GetItemCount() const { return count(); }
    std::u16string GetItemText(int index) const;
    int GetValue() const { return currentIndex(); }
    void SetValue(int index);
    void RemoveItem(int index);
    int FindItem(const std::u16string& text) const;  // exact text; -1 when absent
    std::u16string GetText() const;                  // the shown (or typed) text
    void SetText(const std::u16string& text);
    void showPopup() override;

protected:
    // An editable list reports typing, and commits typed text on Return or when it loses focus.
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void CommitTyped();
    bool m_typed = false;
};

class UI_EditText : public UI_Control<QLineEdit> {
public:
    explicit UI_EditText(QWidget* parent = nullptr);
    std::u16string GetText() const;
    void SetText(const std::u16string& text);
    void SetSecret(bool secret);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

class UI_NumberField : public UI_Control<QDoubleSpinBox> {
public:
    explicit UI_NumberField(QWidget* parent = nullptr);
    double GetValue() const { return value(); }
    void SetValue(double value);
    void SetLimits(double minimum, double maximum);
    void SetDecimals(int decimals) { setDecimals(decimals); }
    void stepBy(int steps) override;

protected:
    void focusInEvent(QFocusEvent* event) override;
};

class UI_Slider : public UI_Control<QSlider> {
public:
    explicit UI_Slider(QWidget* parent = nullptr);
    int GetValue() const { return value(); }
    void SetValue(int value);

private:
    bool m_userAction = false;
};

class UI_LevelMeter : public UI_Control<QProgressBar> {
public:
    explicit UI_LevelMeter(QWidget* parent = nullptr);
    void SetLevel(int level);
};

class UI_TabView : public UI_Control<QWidget> {
public:
    using UI_Control::UI_Control;
};

class UI_TabContainer : public UI_Control<QTabWidget> {
public:
    explicit UI_TabContainer(QWidget* parent = nullptr);
    void AddTab(UI_TabView* page, const std::u16string& name);
    int GetFrontTabIndex() const { return currentIndex(); }
    void SetFrontTabIndex(int index);
    UI_TabView* GetTabView(int index) const;
    void SetFocusedTabView(UI_TabView* page);
};

class UI_ScrollView : public UI_Control<QScrollArea> {
public:
    using UI_Control::UI_Control;
};

class UI_TextEdit : public UI_Control<QPlainTextEdit> {
public:
    explicit UI_TextEdit(QWidget* parent = nullptr);
    // Appends the text as it is at the end (line breaks in it start new lines).
    void AppendText(const std::u16string& text);
    void ScrollToEnd();
    // Older lines go once there are more than this.
    void SetMaximumLines(int lines) { setMaximumBlockCount(lines); }
    std::u16string GetText() const;
};

}  // namespace controls

namespace ui {

using IdMap = std::map<std::string, UI_Node*>;
using CustomNodeFunction = std::function<QWidget*(const std::u16string& typeName)>;

class UI_NodeBuilder {
public:
    explicit UI_NodeBuilder(std::string layoutBytes) : m_bytes(std::move(layoutBytes)) {}
    // The layout's root widget (owned by the caller; null when the bytes are no layout).
    QWidget* Build(IdMap& ids, const CustomNodeFunction& custom, QWidget* parent = nullptr);

private:
    std::string m_bytes;
};

UI_Node* FindControlForID(const IdMap& ids, const std::string& id);

template <typename T>
T* GetTypedControlForID(const IdMap& ids, const std::string& id) {
    UI_Node* node = FindControlForID(ids, id);
    if (!node) mrkcore::config::RaiseToolkitError("$$$/mrkui/errors/NotFound=Control not found.");
    T* typed = dynamic_cast<T*>(node);
    if (!typed) mrkcore::config::RaiseToolkitError("$$$/mrkui/errors/BadCast=Invalid type conversion.");
    return typed;
}

}  // namespace ui

namespace dialogs {

// A modal dialog built from a layout; its OK and Cancel buttons end it.
class UI_ArchivedDialog : public QDialog {
public:
    UI_ArchivedDialog(const std::string& layout, ui::IdMap& ids, const ui::CustomNodeFunction& custom,
                      QWidget* parent, const std::u16string& title);
    void SetOKButton(controls::UI_TextButton* button);
    void SetCancelButton(controls::UI_TextButton* button);
    // 1 when ended by OK; title and text tell the modal hook what is asked.
    int RunModal(const std::u16string& title = {}, const std::u16string& text = {});
    QWidget* Root() const { return m_root; }

private:
    QWidget* m_root = nullptr;
};

// A folder chooser through the modal hook; true with `chosen` set when a folder was picked.
bool ChooseFolder(const std::u16string& title, const std::u16string& start, std::u16string& chosen, QWidget* parent);

}  // namespace dialogs
}  // namespace mrkui
