/*
 * Wraps Qt widgets as toolkit controls, builds them from a layout and runs dialogs made of them. A
 * user's act travels from a Qt signal or event override through UserChanged, which passes a change
 * kind to the program's handler inside Dispatch. Setters that the program calls block the widget's
 * signals where Qt would otherwise report the change, so a handler can set values without being
 * called again for them. UI_NodeBuilder turns layout bytes into widgets and records the named
 * nodes in an id map, from which FindControlForID answers. UI_ArchivedDialog holds such a layout
 * and runs it through ui::RunModal, while the folder chooser goes through ui::RunModalRequest.
 */
#include "platform/ui/controls.h"

#include <QBuffer>
#include <QFileDialog>
#include <QScrollBar>
#include <QTextCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QIcon>
#include <QStyle>
#include <QStyleOptionButton>
#include <QUiLoader>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace mrkui {
namespace ui {

std::string UI_Node::GetID() const { return m_self->objectName().toStdString(); }

RectT<float> UI_Node::UI_GetLocalRectF(bool) const {
    const QRect g = m_self->geometry();
    return {float(g.x()), float(g.y()), float(g.width()), float(g.height())};
}

// Coordinates are relative to the parent widget and rounded to whole pixels, halves away from
// zero: a left of 10.5 becomes 11, so reading the rectangle back may differ from what was set.
void UI_Node::UI_SetLocalRect(const RectT<float>& r) {
    m_self->setGeometry(int(std::lround(r.left)), int(std::lround(r.top)), int(std::lround(r.width)),
                        int(std::lround(r.height)));
}

void UI_Node::Show(bool show) { m_self->setVisible(show); }
// Asks for the node's own hidden flag, not for visibility on the screen: a node not hidden itself
// still counts as shown while its parent is hidden.
bool UI_Node::IsShown() const { return !m_self->isHidden(); }
void UI_Node::Enable(bool enable) { m_self->setEnabled(enable); }
bool UI_Node::IsEnabled() const { return m_self->isEnabled(); }
// Qt::OtherFocusReason is not one of the reasons UserFocus accepts, so focus set here brings no
// kChangeFocusGained.
void UI_Node::SetKeyboardFocus() { m_self->setFocus(Qt::OtherFocusReason); }
void UI_Node::Redraw() { m_self->update(); }

// The timer repeats until UI_RemoveTimer or until another timer is installed under the same id.
// Seconds are rounded to milliseconds: 0.25 gives 250.
void UI_Node::UI_InstallTimer(float seconds, int id) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(int(std::lround(seconds * 1000.0f)));
    QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
        // The handler is looked up at the tick, not at installation, so one set or cleared later
        // takes effect on a running timer.
        if (m_timerNotify) Dispatch([&] { m_timerNotify(id); });
    });
    timer->start();
    m_timers[id] = std::move(timer);
}

void UI_Node::UI_RemoveTimer(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    // A timer may remove itself from its own tick: let Qt delete it once the tick is over.
    it->second->stop();
    // release() gives up ownership before the erase; otherwise the map entry would delete the
    // timer at once, while its timeout signal may still be running.
    it->second.release()->deleteLater();
    m_timers.erase(it);
}

// Reports one change to the program. The interactive handler gets the kind and takes precedence;
// the plain one is called just when there is no interactive handler.
void UI_Node::UserChanged(int kind) {
    if (!m_changed && !m_interactive) return;
    // Copies keep the running handler alive if it replaces the node's handlers. The block below
    // captures these locals by reference, so it has to run before Dispatch returns.
    auto changed = m_changed;
    auto interactive = m_interactive;
    Dispatch([&] {
        if (interactive) interactive(kind);
        else if (changed) changed();
    });
}

namespace {
// Focus that the user gave: by mouse, keyboard or shortcut, not by the program.
bool UserFocus(QFocusEvent* event) {
    // Other reasons, such as the window becoming active again or a popup closing, do not count as
    // the user entering the field.
    switch (event->reason()) {
        case Qt::MouseFocusReason:
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            return true;
        default:
            return false;
    }
}
}  // namespace

}  // namespace ui

namespace controls {

using mrkcore::FromQString;
using mrkcore::ToQString;

// Plain text keeps Qt from detecting markup: a caption such as "<b>x</b>" shows its tags.
UI_StaticText::UI_StaticText(QWidget* parent) : UI_Control(parent) { setTextFormat(Qt::PlainText); }
void UI_StaticText::SetText(const std::u16string& text) { setText(ToQString(text)); }
std::u16string UI_StaticText::GetText() const { return FromQString(text()); }

UI_StaticImage::UI_StaticImage(QWidget* parent) : UI_Control(parent) { setTextFormat(Qt::PlainText); }

// The picture is fetched here and kept by the label, not asked for at paint time. When the
// supplier's answer or the enabled state changes, Redraw has to be called for the new picture to
// appear.
void UI_StaticImage::Redraw() {
    if (m_supply) {
        UI_PictureSupplyMessage message;
        message.state = isEnabled() ? UI_PictureSupplyMessage::kNormal : UI_PictureSupplyMessage::kDisabled;
        m_supply(&message);
        setPixmap(message.picture);
    }
    update();
}

UI_Checkbox::UI_Checkbox(QWidget* parent) : UI_Control(parent) {
    // clicked comes from a click, not from setChecked, and comes after the box has toggled, so the
    // handler reads the new state.
    QObject::connect(this, &QAbstractButton::clicked, [this] { UserChanged(ui::kChangeCommitted); });
}

void UI_Checkbox::SetChecked(bool checked) {
    QSignalBlocker quiet(this);
    setChecked(checked);
}

UI_RadioButton::UI_RadioButton(QWidget* parent) : UI_Control(parent) {
    QObject::connect(this, &QAbstractButton::clicked, [this] {
        UserChanged(ui::kChangeCommitted);
        // The radio's own handler runs first, then the group's. The group is found through the
        // direct parent, so a radio nested in another widget inside the group does not notify it.
        if (auto* group = dynamic_cast<UI_RadioGroup*>(parentWidget())) group->Clicked();
    });
}

void UI_RadioButton::SetChecked(bool checked) {
    QSignalBlocker quiet(this);
    setChecked(checked);
}

UI_RadioGroup::UI_RadioGroup(bool, QWidget* parent) : UI_Control(parent) {}

void UI_RadioGroup::Clicked() { UserChanged(ui::kChangeCommitted); }

// The value is the position of the checked radio among the group's direct children: with the third
// of three checked the loop answers 2. No checked radio, or an empty group, answers -1.
int UI_RadioGroup::GetValue() const {
    int index = 0;
    for (auto* radio : findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
        if (radio->isChecked()) return index;
        ++index;
    }
    return -1;
}

void UI_RadioGroup::SetValue(int index) {
    int i = 0;
    for (auto* radio : findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
        QSignalBlocker quiet(radio);
        // Moving from 0 to 2 in an exclusive group: Qt refuses to uncheck radio 0 while it is the
        // checked one, then checking radio 2 unchecks it. Each radio's signals are blocked while
        // it is set.
        radio->setChecked(i++ == index);
    }
}

UI_TextButton::UI_TextButton(QWidget* parent) : UI_Control(parent) {
    QObject::connect(this, &QAbstractButton::clicked, [this] { UserChanged(ui::kChangeCommitted); });
}

void UI_TextButton::SetText(const std::u16string& text) { setText(ToQString(text)); }

namespace {
bool SamePicture(const QPixmap& a, const QPixmap& b) {
    if (a.isNull() || b.isNull()) return false;
    // The cache key settles the cheap case of two copies of one pixmap; separately made pixmaps
    // are compared pixel by pixel.
    return a.cacheKey() == b.cacheKey() || a.toImage() == b.toImage();
}
}  // namespace

UI_PictureButton::UI_PictureButton(QWidget* parent) : UI_Control(parent) {
    QObject::connect(this, &QAbstractButton::clicked, [this] { UserChanged(ui::kChangeCommitted); });
}

// The states are flags and can combine: a disabled button under the mouse carries both kDisabled
// and kHighlighted.
int UI_PictureButton::GetControlState() const {
    int state = UI_PictureSupplyMessage::kNormal;
    if (!isEnabled()) state |= UI_PictureSupplyMessage::kDisabled;
    if (isDown()) state |= UI_PictureSupplyMessage::kPressed;
    if (underMouse()) state |= UI_PictureSupplyMessage::kHighlighted;
    if (hasFocus()) state |= UI_PictureSupplyMessage::kFocused;
    return state;
}

// Asks the supplier for a picture that fits the current state and stretches it over the button.
// Without a supplier or a picture, the style draws an ordinary push button with no caption.
void UI_PictureButton::UI_Draw(QPainter& painter) const {
    UI_PictureSupplyMessage message;
    message.state = GetControlState();
    if (m_supply) m_supply(&message);
    if (message.picture.isNull()) {
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
        return;
    }
    if (message.state & UI_PictureSupplyMessage::kDisabled) {
        // A supplier with no picture of its own for the disabled state hands the same picture as
        // for the enabled one: it is greyed the way the style greys any disabled control's icon.
        UI_PictureSupplyMessage enabled;
        enabled.state = message.state & ~UI_PictureSupplyMessage::kDisabled;
        // m_supply is set at this point: without it the picture would be null and the method would
        // have returned above. A disabled button thus asks its supplier twice in one paint, so the
        // supplier should answer from the message's state.
        m_supply(&enabled);
        if (SamePicture(enabled.picture, message.picture)) {
            QStyleOption option;
            option.initFrom(this);
            // The style's greyed icon keeps a light picture about as light; drawn faint as well, it
            // stands off the ground no more than a disabled control's caption does.
            constexpr double kDisabledOpacity = 0.35;
            // Saved and restored because the painter belongs to the caller, whose later drawing
            // must not inherit the opacity.
            painter.save();
            painter.setOpacity(kDisabledOpacity);
            painter.drawPixmap(rect(), style()->generatedIconPixmap(QIcon::Disabled, message.picture, &option));
            painter.restore();
            return;
        }
    }
    painter.drawPixmap(rect(), message.picture);
}

void UI_PictureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    UI_Draw(painter);
}

UI_DisclosureButton::UI_DisclosureButton(QWidget* parent) : UI_Control(parent) {
    setArrowType(Qt::DownArrow);
    QObject::connect(this, &QAbstractButton::clicked, [this] {
        // The arrow is the open or closed state itself. It flips before UserChanged, so the
        // handler sees the new direction.
        setArrowType(arrowType() == Qt::DownArrow ? Qt::RightArrow : Qt::DownArrow);
        UserChanged(ui::kChangeCommitted);
    });
}

UI_PopupList::UI_PopupList(QWidget* parent) : UI_Control(parent) {
    // Typed text is the list's text, never a new entry.
    setInsertPolicy(QComboBox::NoInsert);
    QObject::connect(this, qOverload<int>(&QComboBox::activated), [this](int) {
        // Picking an entry in an editable list also changes its text, which sets m_typed. Clearing
        // it here keeps a later loss of focus from committing the same choice again.
        m_typed = false;
        UserChanged(ui::kChangeCommitted);
    });
    // Programmatic changes block the list's signals, so this is the user typing.
    QObject::connect(this, &QComboBox::editTextChanged, [this](const QString&) {
        if (!isEditable()) return;
        m_typed = true;
        UserChanged(ui::kChangeTyping);
    });
}

// Turns pending typing into one commit. Enter followed by loss of focus reports once, because the
// first call clears m_typed, and it does so before the handler runs.
void UI_PopupList::CommitTyped() {
    if (!m_typed) return;
    m_typed = false;
    UserChanged(ui::kChangeCommitted);
}

void UI_PopupList::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Qt handles the key first, so the text is settled before the commit. If Qt reports an
    // activation meanwhile, m_typed is already false and CommitTyped does nothing.
    QComboBox::keyPressEvent(event);
    if (enter) CommitTyped();
}

void UI_PopupList::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    CommitTyped();
}

void UI_PopupList::RemoveItem(int index) {
    // Removing the current entry can change the text of an editable list; unblocked, that would
    // arrive as the user typing.
    QSignalBlocker quiet(this);
    removeItem(index);
}

void UI_PopupList::Clear() {
    QSignalBlocker quiet(this);
    clear();
}

void UI_PopupList::AddItem(const std::u16string& text) {
    QSignalBlocker quiet(this);
    addItem(ToQString(text));
}

std::u16string UI_PopupList::GetItemText(int index) const { return FromQString(itemText(index)); }

// An index of -1 leaves the list with no current entry.
void UI_PopupList::SetValue(int index) {
    QSignalBlocker quiet(this);
    setCurrentIndex(index);
}

// Answers -1 when no entry matches the whole text, case included.
int UI_PopupList::FindItem(const std::u16string& text) const {
    return findText(ToQString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

std::u16string UI_PopupList::GetText() const { return FromQString(currentText()); }

// An editable list takes the text as it is. A fixed list selects the entry with exactly that text,
// or none when it is absent, since findText then answers -1.
void UI_PopupList::SetText(const std::u16string& text) {
    QSignalBlocker quiet(this);
    if (isEditable()) setEditText(ToQString(text));
    else setCurrentIndex(findText(ToQString(text), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void UI_PopupList::showPopup() {
    // Reported before the list opens, so the handler can still refill the entries that are about
    // to be shown.
    UserChanged(ui::kChangeListOpening);
    QComboBox::showPopup();
}

UI_EditText::UI_EditText(QWidget* parent) : UI_Control(parent) {
    // textEdited follows the user's edits and not setText, so typing is told apart from the
    // program's changes without a flag.
    QObject::connect(this, &QLineEdit::textEdited, [this] { UserChanged(ui::kChangeTyping); });
    QObject::connect(this, &QLineEdit::editingFinished, [this] {
        if (isModified()) {
            // editingFinished comes on Enter and again on loss of focus; the modified flag lets
            // the first one through. It is cleared before the handler runs, so a dialog opened
            // there, which takes the focus, does not cause a second commit.
            setModified(false);
            UserChanged(ui::kChangeCommitted);
        }
    });
}

std::u16string UI_EditText::GetText() const { return FromQString(text()); }

void UI_EditText::SetText(const std::u16string& text) {
    QSignalBlocker quiet(this);
    // setText also resets the modified flag, so typing that the program has overwritten is not
    // committed later.
    setText(ToQString(text));
}

void UI_EditText::SetSecret(bool secret) { setEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal); }

void UI_EditText::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (ui::UserFocus(event)) UserChanged(ui::kChangeFocusGained);
}

UI_NumberField::UI_NumberField(QWidget* parent) : UI_Control(parent) {
    setDecimals(0);
    // With keyboard tracking off, Qt holds back valueChanged while digits are being typed.
    setKeyboardTracking(false);
    QObject::connect(lineEdit(), &QLineEdit::textEdited, [this] { UserChanged(ui::kChangeTyping); });
    QObject::connect(this, &QAbstractSpinBox::editingFinished, [this] {
        // The line edit's modified flag marks typed text. Leaving the field without typing reports
        // nothing, and arrow steps are reported by stepBy instead.
        if (lineEdit()->isModified()) {
            lineEdit()->setModified(false);
            UserChanged(ui::kChangeCommitted);
        }
    });
}

void UI_NumberField::SetValue(double v) {
    QSignalBlocker quiet(this);
    setValue(v);
    // When the field already shows v, Qt leaves the text alone and with it the modified flag, so
    // the flag is cleared explicitly.
    lineEdit()->setModified(false);
}

void UI_NumberField::SetLimits(double minimum, double maximum) {
    QSignalBlocker quiet(this);
    // Qt pulls the current value into the new range: with limits 0 to 100 a value of 120 becomes
    // 100, without a report to the handler.
    setRange(minimum, maximum);
}

// Qt calls this for the arrows, the wheel and the up and down keys. The base moves the value
// first, so the handler reads the new one.
void UI_NumberField::stepBy(int steps) {
    QDoubleSpinBox::stepBy(steps);
    UserChanged(ui::kChangeStepped);
}

void UI_NumberField::focusInEvent(QFocusEvent* event) {
    QDoubleSpinBox::focusInEvent(event);
    if (ui::UserFocus(event)) UserChanged(ui::kChangeFocusGained);
}

UI_Slider::UI_Slider(QWidget* parent) : UI_Control(parent) {
    setOrientation(Qt::Horizontal);
    // actionTriggered comes before the value moves: the move it causes is the user's.
    QObject::connect(this, &QAbstractSlider::actionTriggered, [this](int) { m_userAction = true; });
    QObject::connect(this, &QAbstractSlider::valueChanged, [this](int) {
        // A value change with no user action before it, for instance from a new range, stays
        // silent.
        if (!m_userAction) return;
        m_userAction = false;
        UserChanged(ui::kChangeCommitted);
    });
}

void UI_Slider::SetValue(int v) {
    // An action at the end of the range moves nothing and leaves the flag set; it is dropped here
    // so that it is not charged to a later change.
    m_userAction = false;
    QSignalBlocker quiet(this);
    setValue(v);
}

UI_LevelMeter::UI_LevelMeter(QWidget* parent) : UI_Control(parent) {
    setTextVisible(false);
    setRange(0, 100);
}

// Qt's progress bar ignores a value outside its range, so a level of 130 would leave the old
// reading; clamped, it shows 100.
void UI_LevelMeter::SetLevel(int level) { setValue(std::clamp(level, minimum(), maximum())); }

UI_TabContainer::UI_TabContainer(QWidget* parent) : UI_Control(parent) {
    QObject::connect(this, &QTabWidget::tabBarClicked, [this](int) { UserChanged(ui::kChangeCommitted); });
}

void UI_TabContainer::AddTab(UI_TabView* page, const std::u16string& name) {
    QSignalBlocker quiet(this);
    addTab(page, ToQString(name));
}

void UI_TabContainer::SetFrontTabIndex(int index) {
    QSignalBlocker quiet(this);
    setCurrentIndex(index);
}

// Null when the index is out of range or the page there is not a UI_TabView.
UI_TabView* UI_TabContainer::GetTabView(int index) const { return dynamic_cast<UI_TabView*>(widget(index)); }

void UI_TabContainer::SetFocusedTabView(UI_TabView* page) {
    if (!page) return;
    QSignalBlocker quiet(this);
    setCurrentWidget(page);
}


UI_TextEdit::UI_TextEdit(QWidget* parent) : UI_Control(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void UI_TextEdit::AppendText(const std::u16string& text) {
    QString value = ToQString(text);
    // Line ends of the form "\r\n" become "\n", so each gives one line break.
    value.remove(QChar('\r'));
    // A separate cursor writes to the document directly: read-only mode stops the user, not this,
    // and the user's selection is not replaced. The view is not scrolled; ScrollToEnd does that.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(value);
}

void UI_TextEdit::ScrollToEnd() {
    if (auto* bar = verticalScrollBar()) bar->setValue(bar->maximum());
}

std::u16string UI_TextEdit::GetText() const { return FromQString(toPlainText()); }

}  // namespace controls

namespace ui {
namespace {

using namespace mrkui::controls;

// Makes a toolkit control by its class name in the layout. Null for an unknown name is an expected
// answer: the loader then tries its next source.
QWidget* MakeToolkitWidget(const QString& className, QWidget* parent) {
    static const std::map<QString, std::function<QWidget*(QWidget*)>> kinds = {
        {"UI_View", [](QWidget* p) -> QWidget* { return new UI_View(p); }},
        {"UI_StaticText", [](QWidget* p) -> QWidget* { return new UI_StaticText(p); }},
        {"UI_StaticImage", [](QWidget* p) -> QWidget* { return new UI_StaticImage(p); }},
        {"UI_Checkbox", [](QWidget* p) -> QWidget* { return new UI_Checkbox(p); }},
        {"UI_RadioButton", [](QWidget* p) -> QWidget* { return new UI_RadioButton(p); }},
        {"UI_RadioGroup", [](QWidget* p) -> QWidget* { return new UI_RadioGroup(false, p); }},
        {"UI_TextButton", [](QWidget* p) -> QWidget* { return new UI_TextButton(p); }},
        {"UI_PictureButton", [](QWidget* p) -> QWidget* { return new UI_PictureButton(p); }},
        {"UI_DisclosureButton", [](QWidget* p) -> QWidget* { return new UI_DisclosureButton(p); }},
        {"UI_PopupList", [](QWidget* p) -> QWidget* { return new UI_PopupList(p); }},
        {"UI_EditText", [](QWidget* p) -> QWidget* { return new UI_EditText(p); }},
        {"UI_NumberField", [](QWidget* p) -> QWidget* { return new UI_NumberField(p); }},
        {"UI_Slider", [](QWidget* p) -> QWidget* { return new UI_Slider(p); }},
        {"UI_LevelMeter", [](QWidget* p) -> QWidget* { return new UI_LevelMeter(p); }},
        {"UI_TabContainer", [](QWidget* p) -> QWidget* { return new UI_TabContainer(p); }},
        {"UI_TabView", [](QWidget* p) -> QWidget* { return new UI_TabView(p); }},
        {"UI_ScrollView", [](QWidget* p) -> QWidget* { return new UI_ScrollView(p); }},
        {"UI_TextEdit", [](QWidget* p) -> QWidget* { return new UI_TextEdit(p); }},
    };
    auto it = kinds.find(className);
    return it == kinds.end() ? nullptr : it->second(parent);
}

// Hooks the toolkit's controls into Qt's layout loader. It holds the id map and the custom
// function by reference, so both must outlive it; Build keeps it just for the length of one call.
class Loader : public QUiLoader {
public:
    Loader(IdMap& ids, const CustomNodeFunction& custom, std::map<QString, QString> extends)
        : m_ids(ids), m_custom(custom), m_extends(std::move(extends)) {}

    // Tries four sources in order: the program's function, the toolkit's class, the toolkit class
    // the layout says it extends, then Qt's own widgets. The program can therefore replace even a
    // toolkit class. A class "Knob" that extends "UI_Slider" and is unknown to the program becomes
    // a UI_Slider.
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* widget = m_custom ? m_custom(className.toStdU16String()) : nullptr;
        if (!widget) widget = MakeToolkitWidget(className, parent);
        if (!widget) {
            auto base = m_extends.find(className);
            // One step of extends is followed: a base that is itself a custom class of the layout
            // is not looked up further.
            if (base != m_extends.end()) widget = MakeToolkitWidget(base->second, parent);
        }
        if (!widget) widget = QUiLoader::createWidget(className, parent, name);
        if (!widget) return nullptr;
        // The program's function is given no parent, so its widget is attached here, which also
        // hands its ownership to the parent.
        if (widget->parentWidget() != parent) widget->setParent(parent);
        widget->setObjectName(name);
        // Plain Qt widgets and unnamed nodes stay out of the map. When a name occurs twice, the
        // later node replaces the earlier one.
        if (auto* node = dynamic_cast<UI_Node*>(widget); node && !name.isEmpty()) m_ids[name.toStdString()] = node;
        return widget;
    }

private:
    IdMap& m_ids;
    const CustomNodeFunction& m_custom;
    std::map<QString, QString> m_extends;
};

// The <customwidget> entries of a layout: class name -> the class it extends.
std::map<QString, QString> CustomWidgetBases(const QByteArray& bytes) {
    std::map<QString, QString> bases;
    QXmlStreamReader reader(bytes);
    QString className;
    // Malformed XML also ends the loop, since the reader reports its end after an error; the
    // entries read so far are kept.
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement()) continue;
        // A layout's form has a <class> element of its own, with no <extends>. It sets className
        // too, but the <class> of the first custom widget overwrites it before an <extends> is
        // read.
        if (reader.name() == u"class") className = reader.readElementText();
        else if (reader.name() == u"extends" && !className.isEmpty()) bases[className] = reader.readElementText();
    }
    return bases;
}

}  // namespace

// Creates the widgets under parent and adds their nodes to ids, keeping entries already there. The
// map holds plain pointers, valid as long as the widgets live. Answers null when the layout cannot
// be loaded.
QWidget* UI_NodeBuilder::Build(IdMap& ids, const CustomNodeFunction& custom, QWidget* parent) {
    QByteArray bytes(m_bytes.data(), qsizetype(m_bytes.size()));
    Loader loader(ids, custom, CustomWidgetBases(bytes));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return loader.load(&buffer, parent);
}

// Null for an unknown id, so a caller can probe for controls that a layout may leave out.
UI_Node* FindControlForID(const IdMap& ids, const std::string& id) {
    auto it = ids.find(id);
    return it == ids.end() ? nullptr : it->second;
}

}  // namespace ui

namespace dialogs {

using mrkcore::FromQString;
using mrkcore::ToQString;

UI_ArchivedDialog::UI_ArchivedDialog(const std::string& layout, ui::IdMap& ids, const ui::CustomNodeFunction& custom,
                                     QWidget* parent, const std::u16string& title)
    : QDialog(parent) {
    setModal(true);
    setWindowTitle(ToQString(title));
    m_root = ui::UI_NodeBuilder(layout).Build(ids, custom, this);
    // The dialog takes the size the layout gives its root and cannot be resized. A layout that
    // fails to load leaves m_root null and the dialog empty.
    if (m_root) setFixedSize(m_root->size());
}

void UI_ArchivedDialog::SetOKButton(controls::UI_TextButton* button) {
    if (!button) return;
    // As the default button it also answers Enter. A null button is ignored, so the result of a
    // failed lookup can be passed in.
    button->setDefault(true);
    QObject::connect(button, &QAbstractButton::clicked, this, &QDialog::accept);
}

void UI_ArchivedDialog::SetCancelButton(controls::UI_TextButton* button) {
    if (button) QObject::connect(button, &QAbstractButton::clicked, this, &QDialog::reject);
}

int UI_ArchivedDialog::RunModal(const std::u16string& title, const std::u16string& text) {
    return ui::RunModal(*this, title, text);
}

// Answers true and sets chosen when a folder was picked; on cancel chosen keeps its old value.
bool ChooseFolder(const std::u16string& title, const std::u16string& start, std::u16string& chosen, QWidget* parent) {
    ui::ModalRequest request;
    request.kind = ui::ModalRequest::kFolder;
    request.title = title;
    request.path = start;
    const int result = ui::RunModalRequest(request, [&] {
        const QString folder = QFileDialog::getExistingDirectory(parent, ToQString(title), ToQString(start));
        // Until this line path holds the start folder; a cancelled picker makes it empty, and the
        // callback then answers 0.
        request.path = FromQString(folder);
        return folder.isEmpty() ? 0 : 1;
    });
    // Both conditions must hold: an answer of 1 with an empty path counts as a cancel.
    if (result != 1 || request.path.empty()) return false;
    chosen = request.path;
    return true;
}

}  // namespace dialogs
}  // namespace mrkui
