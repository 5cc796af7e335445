// The waits for the servers: a start's TWEncode and the connect button's ConnectAll run beside the
// event loop, so the window repaints, closes and quits on a signal meanwhile, while it takes no
// input but the one control that calls the wait off and Quit. No menu command runs meanwhile: a
// dialog it opened would sit above the wait's nested loop, which cannot return under it, and so
// hold the start or connect until the dialog closed.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "desktop/shell/tidewell_dlg.h"

namespace {

// Widgets or menu items disabled for a while: the destructor enables again exactly the ones
// disabled, the last first.
template <class T>
class Frozen {
public:
    Frozen() = default;
    ~Frozen() {
        for (auto it = m_frozen.rbegin(); it != m_frozen.rend(); ++it)
            if (*it) (*it)->setEnabled(true);
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

protected:
    void Freeze(T* object) {
        object->setEnabled(false);
        m_frozen.emplace_back(object);
    }

private:
    std::vector<QPointer<T>> m_frozen;
};

// Every widget under `root` disabled but `keep` and the widgets that hold it. Qt enables a
// widget's children with it as they were, so every control comes back in the state it had.
class InputFreeze : Frozen<QWidget> {
public:
    InputFreeze(QWidget* root, QWidget* keep) {
        if (root) FreezeUnder(*root, keep);
    }

private:
    void FreezeUnder(QWidget& parent, QWidget* keep) {
        for (QObject* child : parent.children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || widget == keep || widget->isWindow() || !widget->isEnabled()) continue;
            if (keep && widget->isAncestorOf(keep))
                FreezeUnder(*widget, keep);
            else
                Freeze(widget);
        }
    }
};

// Every command item of the menu bar that `refused` names disabled, so neither its menu nor its
// shortcut offers it. Items without a command (Quit, sub-menus, separators) are left alone.
class CommandFreeze : Frozen<QAction> {
public:
    CommandFreeze(QMenuBar* bar, const std::function<bool(int)>& refused) {
        if (!bar) return;
        for (QMenu* menu : bar->findChildren<QMenu*>())
            for (QAction* action : menu->actions()) {
                const int id = action->data().toInt();
                if (id > 0 && !action->isSeparator() && !action->menu() && action->isEnabled() && refused(id))
                    Freeze(action);
            }
    }
};

}  // namespace

bool CTidewellDlg::WaitForServers(QWidget* keep, const std::function<void()>& work,
                                  const std::function<void()>& callOff) {
    auto* window = GetTopLevelWindow();
    InputFreeze freeze(window ? window->GetNode() : nullptr, keep);
    BusyCursor busy(true);
    if (keep) keep->setFocus(Qt::OtherFocusReason);
    m_serverWait = true;
    // DoCommandEnabled refuses every command while the wait runs; the items that offered theirs come
    // back when it ends.
    CommandFreeze commands(GetMenuBar(), [this](int id) { return !CommandEnabled(id); });
    const bool returned = mrkui::ui::RunOffUIThread(work, callOff);
    m_serverWait = false;
    m_quitDuringWait = !returned;
    return returned;
}
