/*
 * Runs the program's shell on Qt: colours, the main window and its placement, start, event loop
 * and shutdown, and the menus. App::Initialize builds the services the rest relies on and
 * publishes them through global setters, and Terminate withdraws them before freeing them. Menu
 * actions carry an integer command id as their data, which links the menu resource, the refresh on
 * opening and the running of a command. The close button and the quit item ask through
 * RequestQuit, which can be refused, while a stop signal travels over a socket pair to the UI
 * thread and ends the loop unasked. The current App and that socket pair are process-wide.
 */
#include "platform/ui/app_shell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QXmlStreamReader>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/system/ignored_stop_signals.h"

namespace mrkui::ui {

Theme& Theme::Get() {
    static Theme theme;
    return theme;
}

// A theme need name only the colours it changes; for the rest the caller's computed shade is used.
QColor Theme::GetColor(const std::string& name, QColor fallback) const {
    auto it = m_colours.find(name);
    return it == m_colours.end() ? fallback : it->second;
}

// This changes only the stored values; the palette on screen stays as it was until
// NotifyThemeChanged runs.
void Theme::Reset() {
    m_brightness = 1.0f;
    m_colours.clear();
}

void Theme::NotifyThemeChanged() {
    // Brightness 0.5 is a mid-grey interface; the named colours refine it.
    const int level = std::clamp(int(m_brightness * 255.0f * 0.7f), 0, 255);
    // The level is truncated, so brightness 0.5 gives 89 and 1.0 gives 178. A named "window"
    // colour also shifts the button, field and disabled field shades derived from it below.
    const QColor window = GetColor("window", QColor(level, level, level));
    // The default text turns from light to dark at brightness 0.6, where the computed window level
    // is about 107. A theme that names its own window colour may need to name "text" too, as this
    // choice looks at brightness alone.
    const QColor text = GetColor("text", m_brightness < 0.6f ? QColor(235, 235, 235) : QColor(20, 20, 20));
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Button, window.lighter(115));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Base, GetColor("field", window.darker(130)));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, text.darker(160));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, text.darker(160));
    palette.setColor(QPalette::Disabled, QPalette::Text, text.darker(160));
    // A disabled field loses its own ground, as in the style's palette: a dark field with dimmed
    // text still reads as one to type in among the greyed controls of a running session.
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    QApplication::setPalette(palette);
}

// Takes one colour per "color" element; other elements, and colours without a name, are skipped.
void ThemeParseHandler::StartElement(const mrkcore::UTF16String& name,
                                     const std::map<mrkcore::UTF16String, mrkcore::UTF16String>& attributes) {
    if (name != u"color") return;
    // A missing or unreadable component counts as 0, so an element with only red="1" gives pure
    // red. Components run from 0 to 1 and are clamped below, because setRgbF rejects values
    // outside its range.
    auto value = [&](const char16_t* key) -> double {
        auto it = attributes.find(key);
        return it == attributes.end() ? 0.0 : QString::fromStdU16String(it->second).toDouble();
    };
    auto it = attributes.find(u"name");
    if (it == attributes.end()) return;
    QColor colour;
    colour.setRgbF(float(std::clamp(value(u"red"), 0.0, 1.0)), float(std::clamp(value(u"green"), 0.0, 1.0)),
                   float(std::clamp(value(u"blue"), 0.0, 1.0)));
    m_theme.SetColor(mrkcore::UTF16ToUTF8(it->second), colour);
}

// Reparenting makes the container the owner of the widget and also hides it, so it has to be shown
// afterwards. m_root remembers only the last widget added.
void OS_ViewContainer::AddChild(QWidget* root) {
    m_root = root;
    root->setParent(this);
}

void OS_ViewContainer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    UI_Draw(painter);
}

void OS_ViewContainer::UI_Draw(QPainter& painter) { painter.fillRect(rect(), palette().window()); }

}  // namespace mrkui::ui

namespace mrkui::utility {

// The available geometry leaves out panels and docks. An index without a screen gives an empty
// rectangle, which Place takes as a reason to do nothing.
RectT<int> MonitorInfo::GetUsableRect(int index) {
    const auto screens = QGuiApplication::screens();
    if (index < 0 || index >= screens.size()) return {};
    const QRect r = screens[index]->availableGeometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

// Width and height are the client area's, without the frame. With a usable area of 1920 x 1040 at
// 0,0, a frame of 4 left, right and bottom and 30 on top, and 2000 x 1200 asked, the client
// becomes 1912 x 1006 at 4,30 and the framed window fills the area exactly.
RectT<int> FitInUsableArea(const RectT<int>& usable, const FrameExtents& frame, int width, int height,
                           int minWidth, int minHeight) {
    // The minimum is applied last and wins over the usable area, so the result can be larger than
    // the screen offers.
    const int clientWidth = std::max(std::min(width, usable.width - frame.left - frame.right), minWidth);
    const int clientHeight = std::max(std::min(height, usable.height - frame.top - frame.bottom), minHeight);
    const int outerWidth = clientWidth + frame.left + frame.right;
    const int outerHeight = clientHeight + frame.top + frame.bottom;
    // Centres the framed window, but not past the left or top edge. An outer width of 1000 in 800
    // would start at -100 and is moved to 0, so the excess runs off the right and bottom and the
    // title bar stays in reach.
    const int left = std::max(usable.left + usable.width / 2 - outerWidth / 2, usable.left);
    const int top = std::max(usable.top + usable.height / 2 - outerHeight / 2, usable.top);
    return {left + frame.left, top + frame.top, clientWidth, clientHeight};
}

}  // namespace mrkui::utility

namespace zep {
namespace workspace {

// The Qt window: its content reports size changes, its close button asks the application.
class TopLevelWindow::Window : public QMainWindow {
public:
    // Only the reference is stored here, since the owner is still being constructed at this point.
    explicit Window(TopLevelWindow& owner) : m_owner(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event keeps Qt from closing the window; it stays open if the application
        // refuses to quit.
        event->ignore();
        if (auto* app = app::App::GetApp()) mrkui::ui::Dispatch([&] { app->RequestQuit(); });
    }
    bool event(QEvent* event) override {
        const bool handled = QMainWindow::event(event);
        // The window manager tells the frame by moving the framed window; a placement waiting for
        // it can be finished then.
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
            m_owner.FrameMayHaveChanged();
        return handled;
    }
    // The content is watched rather than the window, because the menu bar takes part of the
    // window's height. The event is passed on, so the content still handles its own resize.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == m_owner.m_content) {
            const QRect r = m_owner.m_content->rect();
            mrkui::ui::Dispatch(
                [&] { m_owner.UI_SizeChanged({float(r.x()), float(r.y()), float(r.width()), float(r.height())}); });
        }
        return QMainWindow::eventFilter(watched, event);
    }

private:
    TopLevelWindow& m_owner;
};

TopLevelWindow::TopLevelWindow(Workspace& workspace) : m_workspace(workspace), m_window(new Window(*this)) {
    // setCentralWidget below hands the content to the window, so m_content is a plain pointer that
    // lives as long as m_window.
    m_content = new mrkui::controls::UI_View();
    m_content->setObjectName("MainWindow");
    m_content->installEventFilter(m_window.get());
    m_window->setCentralWidget(m_content);
}

TopLevelWindow::~TopLevelWindow() {
    // The filter is removed while both objects are whole; resetting the window then deletes the
    // content along with it.
    m_content->removeEventFilter(m_window.get());
    m_window.reset();
}

void TopLevelWindow::SetTitle(const std::u16string& title) { m_window->setWindowTitle(mrkcore::ToQString(title)); }

// The content becomes the container's Qt parent and deletes it; m_container does not own it.
void TopLevelWindow::AddContainer(mrkui::ui::OS_ViewContainer* container) {
    m_container = container;
    container->setParent(m_content);
}

// Setter and getter both use the client area inside the frame, so a rectangle read from one can be
// given to the other without the window creeping by the frame's size.
void TopLevelWindow::SetGlobalStructureRect(const mrkui::RectT<int>& r) {
    m_window->setGeometry(r.left, r.top, r.width, r.height);
}

mrkui::RectT<int> TopLevelWindow::GetGlobalStructureRect() const {
    const QRect g = m_window->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

// Placement takes up to two passes. The frame's size is unknown until the window manager has
// framed the visible window, so the first pass may count it as zero; the request stays pending for
// FrameMayHaveChanged to repeat once with the real size.
void TopLevelWindow::PlaceInUsableArea(int monitor, int width, int height) {
    m_placement.pending = true;
    m_placement.monitor = monitor;
    m_placement.width = width;
    m_placement.height = height;
    Place();
}

mrkui::utility::FrameExtents TopLevelWindow::GetFrameExtents() const {
    if (!m_window->isVisible()) return {};
    // QRect's right and bottom lie one short of the true edge, but both rectangles share that
    // offset and it cancels in the differences.
    const QRect client = m_window->geometry();
    const QRect outer = m_window->frameGeometry();
    return {client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
            outer.bottom() - client.bottom()};
}

void TopLevelWindow::Place() {
    const auto usable = mrkui::utility::MonitorInfo::GetUsableRect(m_placement.monitor);
    if (usable.width <= 0 || usable.height <= 0) return;
    // The frame counted on is kept, so that FrameMayHaveChanged can tell whether this placement is
    // already right.
    m_placement.frame = GetFrameExtents();
    const QSize minimum = m_window->minimumSize();
    const auto client = mrkui::utility::FitInUsableArea(usable, m_placement.frame, m_placement.width,
                                                        m_placement.height, minimum.width(), minimum.height());
    // resize takes the client size while move takes the frame's corner, which is why the frame's
    // left and top come off the client position again.
    m_window->resize(client.width, client.height);
    // A top-level window's position is its frame's: with the frame not yet known, the window manager
    // puts the frame's corner where asked, so the title bar never lands above the area.
    m_window->move(client.left - m_placement.frame.left, client.top - m_placement.frame.top);
}

void TopLevelWindow::FrameMayHaveChanged() {
    if (!m_placement.pending || !m_window->isVisible()) return;
    const auto frame = GetFrameExtents();
    // All-zero extents mean the window has no frame yet, so the request keeps waiting; extents
    // equal to those already used need no second pass.
    if (frame == mrkui::utility::FrameExtents{} || frame == m_placement.frame) return;
    // Cleared before Place, whose own move and resize bring events back here. It also keeps a
    // later move by the user from being undone.
    m_placement.pending = false;
    Place();
}

void TopLevelWindow::Show() { m_window->show(); }

QMainWindow* TopLevelWindow::GetPlatformWindow() const { return m_window.get(); }

void TopLevelWindow::UI_SizeChanged(const mrkui::RectT<float>&) {}

Workspace::~Workspace() = default;

}  // namespace workspace

namespace app {

// The .ui name is tried only for type "xml" and only when the exact name is missing. On failure
// `bytes` is left untouched; an empty resource succeeds with empty bytes.
bool ReadResource(const std::string& name, const std::string& type, std::string& bytes) {
    QFile file(QString::fromStdString(":/resources/" + name + "." + type));
    // Layouts are XML resources kept as .ui files.
    if (!file.exists() && type == "xml") file.setFileName(QString::fromStdString(":/resources/" + name + ".ui"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = file.readAll();
    bytes.assign(data.constData(), size_t(data.size()));
    return true;
}

// A picture that cannot be loaded is cached as a null pixmap too, so it is not looked for again.
QPixmap GetNamedPicture(const std::string& name) {
    static std::map<std::string, QPixmap> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    QPixmap picture(QString::fromStdString(":/resources/pictures/" + name + ".png"));
    cache[name] = picture;
    return picture;
}

namespace {
App* g_app = nullptr;
// Index 0 is read by the UI thread and index 1 written by the signal handler. -1 means no handlers
// are installed, which both InstallSignalHandlers and RemoveSignalHandlers test.
int g_signalPipe[2] = {-1, -1};
// QApplication keeps references to its argc and argv, so they need static storage to outlast it.
int g_argc = 1;
char g_argv0[] = "halvane";
char* g_argv[] = {g_argv0, nullptr};

// The socket does not block, so the handler cannot hang. A write that fails because the buffer is
// full loses nothing: bytes are already waiting, and one is enough to quit.
extern "C" void OnQuitSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the UI thread reads the pipe.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}
}  // namespace

App::App() { g_app = this; }

App::~App() {
    RemoveSignalHandlers();
    // A newer App may have taken the pointer over, in which case it is left alone.
    if (g_app == this) g_app = nullptr;
}

App* App::GetApp() { return g_app; }

int App::Initialize(AppInitArgs& args) {
    // The QApplication must exist before any widget or palette is touched. One that is already
    // there is used but not owned.
    if (!QApplication::instance()) m_ownApplication = std::make_unique<QApplication>(g_argc, g_argv);
    // Otherwise Qt would end the loop when the last window closes, without asking DoAppCanQuit.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(mrkcore::ToQString(GetAppName()));
    QApplication::setApplicationVersion(mrkcore::ToQString(GetAppVersion()));
    mrkui::ui::UI_NodeManager::Get(true);
    m_menuResource = args.mainMenu;

    // From here each service is stored in its owning member and then published as a raw pointer,
    // before InitWorkspace and InitApplication run.
    m_errorManager.reset(InitErrorManager(args));
    mrkcore::config::SetErrorManager(m_errorManager.get());
    m_localizer.reset(InitLocalizer(args));
    mrkcore::config::SetLocalizer(m_localizer.get());
    m_parserFactory = InitParserFactory();
    mrkcore::xml::SetParserFactory(m_parserFactory.get());
    m_workspace.reset(InitWorkspace(args));
    InitDrawing();
    InstallSignalHandlers();
    // The splash stays up while the program builds its window.
    std::unique_ptr<QWidget> splash = GetNewSplashScreen();
    if (splash) {
        splash->show();
        // The event loop is not running yet, so the splash needs this to be painted.
        QApplication::processEvents();
    }
    const int result = InitApplication(args);
    splash.reset();
    return result;
}

// Answers 0 for success and 1 when there is no workspace or it gives no window.
int App::OS_InitApplication() {
    if (!m_workspace) return 1;
    auto window = m_workspace->CreateMainTopLevelWindow();
    if (!window) return 1;
    window->Show();
    return 0;
}

void App::OS_TerminateApplication() {}

int App::RunEventLoop() { return QApplication::exec(); }

// This only makes exec return 0 once control is back in the loop; the process goes on to its
// shutdown.
void App::EndEventLoop() { QCoreApplication::exit(0); }

void App::RequestQuit() {
    if (DoAppCanQuit()) EndEventLoop();
}

// DoAppCanQuit is not consulted, so a stop signal cannot be refused. The flag is set first and
// already holds while the open modals are closing.
void App::HandleTerminateEventFromOS() {
    m_quitBySignal = true;
    mrkui::ui::CloseOpenModals();
    EndEventLoop();
}

void App::Terminate() {
    // A repeated call returns here, so the teardown runs once.
    if (m_terminated) return;
    m_terminated = true;
    // Signals go first, so none can reach an application that is half taken down.
    RemoveSignalHandlers();
    TerminateApplication();
    TerminateDrawing();
    mrkui::ui::UI_NodeManager::Shutdown();
    if (m_workspace) m_workspace->ReleaseWindow();
    m_workspace.reset();
    // Each global pointer is cleared before its object is freed; the other order would leave the
    // setter's users with a dangling pointer for a moment.
    mrkcore::xml::SetParserFactory(nullptr);
    m_parserFactory.reset();
    mrkcore::config::SetLocalizer(nullptr);
    m_localizer.reset();
    mrkcore::config::SetErrorManager(nullptr);
    m_errorManager.reset();
}

void App::InstallSignalHandlers() {
    if (g_signalPipe[0] >= 0) return;
    // Close-on-exec keeps the pair out of started programs, and non-blocking mode lets the
    // handler's write and the reading loop below return at once. If the pair cannot be made, the
    // signals keep the handling they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) return;
    m_signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        // Empties the socket, because the notifier fires again as long as bytes remain. Several
        // signals in quick succession thus become one quit.
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        mrkui::ui::Dispatch([this] { HandleTerminateEventFromOS(); });
    });
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where the system allows it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    // One ignored on entry stays ignored: under nohup a closed terminal leaves the window open.
    const sigset_t inUse = kaze::OS::StopSignalsInUse();
    for (int sig : kaze::OS::kStopSignals)
        if (sigismember(&inUse, sig)) ::sigaction(sig, &action, nullptr);
}

// Runs from both Terminate and the destructor; the second call stops at the -1 descriptor. The
// handlers are taken off before the notifier and the sockets go, so that a late signal does not
// write to a closed or reused descriptor.
void App::RemoveSignalHandlers() {
    if (g_signalPipe[0] < 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    const sigset_t inUse = kaze::OS::StopSignalsInUse();
    for (int sig : kaze::OS::kStopSignals)
        if (sigismember(&inUse, sig)) ::sigaction(sig, &action, nullptr);
    m_signalNotifier.reset();
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
}

QMenuBar* App::GetMenuBar() const {
    auto* window = m_workspace ? m_workspace->GetMainTopLevelWindow() : nullptr;
    // QMainWindow creates an empty menu bar on first request, so null here means there is no
    // window yet.
    return window ? window->GetPlatformWindow()->menuBar() : nullptr;
}

void App::RefreshCommands(QMenu* menu) {
    mrkui::ui::Dispatch([&] {
        for (QAction* action : menu->actions()) {
            const int id = action->data().toInt();
            // Actions without data read as id 0 and are skipped. A submenu's entry is skipped as
            // well, since its own menu is refreshed when it opens.
            if (id <= 0 || action->isSeparator() || action->menu()) continue;
            // These are the values an item keeps if DoCommandEnabled leaves them alone: enabled,
            // unchecked and with its present text.
            bool enabled = true, checked = false;
            std::u16string text = mrkcore::FromQString(action->text());
            DoCommandEnabled(id, enabled, checked, text);
            action->setEnabled(enabled);
            if (action->isCheckable()) action->setChecked(checked);
            action->setText(mrkcore::ToQString(text));
        }
    });
}

void App::RunCommand(int id) {
    mrkui::ui::Dispatch([&] { DoHandleCommand(id); });
}

// The resource is read as a flat list: items and separators go to the latest "menu" element, and
// any before the first one are dropped. End tags are not looked at, so a nested menu would become
// another top-level one. On malformed XML the reader stops and the menus read so far remain.
void App::BuildMenuBar() {
    QMenuBar* bar = GetMenuBar();
    std::string bytes;
    if (!bar || !ReadResource(m_menuResource, "xml", bytes)) return;
    QXmlStreamReader reader(QByteArray(bytes.data(), qsizetype(bytes.size())));
    QMenu* menu = nullptr;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement()) continue;
        const auto attributes = reader.attributes();
        if (reader.name() == u"menu") {
            menu = uisupport::AppendSubMenu(bar, mrkcore::FromQString(attributes.value("title").toString()), 0);
        } else if (reader.name() == u"separator" && menu) {
            menu->addSeparator();
        } else if (reader.name() == u"item" && menu) {
            // A missing or unreadable id becomes 0, which AppendItem leaves without a command.
            const int id = attributes.value("id").toInt();
            QAction* action = uisupport::AppendItem(menu, mrkcore::FromQString(attributes.value("title").toString()), id);
            action->setObjectName(attributes.value("name").toString());
            if (attributes.hasAttribute("key")) action->setShortcut(QKeySequence(attributes.value("key").toString()));
            action->setCheckable(attributes.value("checkable") == u"true");
            // This connection comes on top of the one for the id, so a quit item with a positive
            // id would also run that command.
            if (attributes.value("command") == u"quit") {
                action->setMenuRole(QAction::QuitRole);
                QObject::connect(action, &QAction::triggered, [this] { mrkui::ui::Dispatch([&] { RequestQuit(); }); });
            }
        }
    }
}

}  // namespace app

namespace uisupport {

namespace {

// The program's command `id` runs when the item is chosen; ids of 0 and below have no command.
void WireCommand(QAction* action, int id) {
    action->setData(id);
    if (id <= 0) return;
    // The App is looked up when the item is chosen, not captured, so an item that outlives it does
    // nothing.
    QObject::connect(action, &QAction::triggered, [id] {
        if (auto* app = app::App::GetApp()) app->RunCommand(id);
    });
}

}  // namespace

QMenu* AppendSubMenu(QMenuBar* bar, const std::u16string& text, int id) {
    QMenu* menu = bar->addMenu(mrkcore::ToQString(text));
    // The id sits on the action that stands for the menu in the bar; FindCommand passes over such
    // entries.
    menu->menuAction()->setData(id);
    // Each time the menu opens, the program says which of its commands may run.
    QObject::connect(menu, &QMenu::aboutToShow, [menu] {
        if (auto* app = app::App::GetApp()) app->RefreshCommands(menu);
    });
    return menu;
}

QAction* AppendItem(QMenu* menu, const std::u16string& text, int id) {
    QAction* action = menu->addAction(mrkcore::ToQString(text));
    WireCommand(action, id);
    return action;
}

QAction* AppendSeparator(QMenu* menu, int id) {
    QAction* separator = menu->addSeparator();
    separator->setData(id);
    return separator;
}

// The index counts the bar's actions from 0. An index out of range gives null, as does an action
// that has no menu.
QMenu* GetSubMenu(QMenuBar* bar, int index) {
    const auto actions = bar->actions();
    return index >= 0 && index < actions.size() ? actions[index]->menu() : nullptr;
}

QAction* InsertItem(QMenu* menu, int index, const std::u16string& text, int id) {
    const auto actions = menu->actions();
    auto* action = new QAction(mrkcore::ToQString(text), menu);
    WireCommand(action, id);
    // A negative index, or one at or past the end, passes null to insertAction, which appends the
    // item. The menu is the action's parent and deletes it.
    menu->insertAction(index >= 0 && index < actions.size() ? actions[index] : nullptr, action);
    return action;
}

// findChildren searches recursively, so submenus below the bar are covered too. The first match
// wins, and id 0 would match an item that has no command.
QAction* FindCommand(QMenuBar* bar, int id) {
    for (QMenu* menu : bar->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && !action->menu() && action->data().toInt() == id) return action;
    return nullptr;
}

void AddKeyMapping(QMenuBar* bar, int id, const QKeySequence& keys) {
    QAction* action = FindCommand(bar, id);
    if (!action) return;
    // The new keys are added to the existing shortcuts, so a key given in the menu resource goes
    // on working. An id without an item is ignored.
    auto shortcuts = action->shortcuts();
    shortcuts.append(keys);
    action->setShortcuts(shortcuts);
}


void Alert::ShowCaution(const std::u16string& title, const std::u16string& message, QWidget* parent) {
    mrkui::ui::ModalRequest request;
    request.kind = mrkui::ui::ModalRequest::kMessage;
    request.title = title;
    request.text = message;
    mrkui::ui::RunModalRequest(request, [&] {
        QMessageBox box(QMessageBox::Warning, mrkcore::ToQString(title), mrkcore::ToQString(message), QMessageBox::Ok,
                        parent);
        // Without this Qt guesses the format, and a message containing something like <b> could be
        // shown as markup instead of as written.
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return 1;
    });
}

}  // namespace uisupport
}  // namespace zep
