// The application shell over Qt 6: the application object with its start-up and shutdown hooks,
// compiled-in resources and named pictures, the theme, the menu bar built from a menu resource,
// the workspace with its one top-level window, the caution alert, and quitting on SIGINT, SIGTERM
// and SIGHUP.
//
// Contract
// - One App at a time, made and used on the UI thread. Initialize(args) makes the QApplication
//   when none exists, asks the program's hooks for its error manager, localizer, parser factory
//   and workspace (in that order, all before InitApplication), then calls InitApplication, whose
//   base (OS_InitApplication) builds the main window, with GetNewSplashScreen's window shown meanwhile. RunEventLoop runs until EndEventLoop;
//   Terminate calls TerminateApplication, TerminateDrawing and releases the window and services.
// - Quitting: the window's close button and the menu's Quit ask DoAppCanQuit first; SIGINT,
//   SIGTERM and SIGHUP end every open modal and the event loop without asking (the signal handler
//   only writes to a pipe; the UI thread does the rest). A stop signal the process started with
//   ignored (kaze::OS::IgnoredStopSignals: nohup's SIGHUP, a script's background job's SIGINT)
//   gets no handler and stays ignored; Terminate puts only the others back to their default.
// - Resources: ReadResource(name, type) reads ":/resources/<name>.<type>" (an "xml" layout may be
//   kept as ":/resources/<name>.ui"); GetNamedPicture(name)
//   reads ":/resources/pictures/<name>.png" (a null picture when absent).
// - Menu resource: <menubar><menu title=".."><item id="N" title=".." key="Ctrl+Q"/>
//   <separator/></menu></menubar>; an item with command="quit" quits through the shell, other
//   items reach DoHandleCommand(id) and ask DoCommandEnabled(id, ...) when their menu opens.
#pragma once

#include <QMainWindow>
#include <QPixmap>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/toolkit.h"

class QApplication;
class QPainter;
class QAction;
class QKeySequence;
class QMenu;
class QMenuBar;
class QSocketNotifier;

namespace mrkui::ui {

// The toolkit's editable theme: a brightness and named colours, applied to the application.
class Theme {
public:
    static Theme& Get();
    void SetBrightness(float brightness) { m_brightness = brightness; }
    float GetBrightness() const { return m_brightness; }
    void SetColor(const std::string& name, QColor colour) { m_colours[name] = colour; }
    QColor GetColor(const std::string& name, QColor fallback = {}) const;
    // Applies the theme to the application's palette.
    void NotifyThemeChanged();
    void Reset();

private:
    float m_brightness = 1.0f;
    std::map<std::string, QColor> m_colours;
};

// Reads <theme><color name="window" red="0.35" green="0.35" blue="0.35"/></theme> into a theme.
class ThemeParseHandler : public mrkcore::xml::AbstractParseHandler {
public:
    explicit ThemeParseHandler(Theme& theme) : m_theme(theme) {}
    void StartElement(const mrkcore::UTF16String& name,
                      const std::map<mrkcore::UTF16String, mrkcore::UTF16String>& attributes) override;
    void EndElement(const mrkcore::UTF16String&) override {}
    void Characters(const mrkcore::UTF16String&) override {}

private:
    Theme& m_theme;
};

// The view container of a top-level window: holds the layout's root node.
class OS_ViewContainer : public controls::UI_View {
public:
    explicit OS_ViewContainer(bool = true, QWidget* parent = nullptr) : UI_View(parent) {}
    void AddChild(QWidget* root);
    QWidget* GetRoot() const { return m_root; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws the background; a program's container may draw its own.
    virtual void UI_Draw(QPainter& painter);

private:
    QPointer<QWidget> m_root;
};

}  // namespace mrkui::ui

namespace mrkui::utility {

// The part of a monitor the window manager leaves to windows: its area less the panels and docks
// kept clear. Monitor 0 is the first; an index past the last answers an empty rectangle.
struct MonitorInfo {
    static RectT<int> GetUsableRect(int index);
};

// What a window manager's frame adds around a window's client area.
struct FrameExtents {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

// Where a window whose client area would be `width` x `height` goes so that it lies, frame
// included, in `usable`: centred (halves rounded down), no larger than the area leaves, never below
// `minWidth` x `minHeight`. A window larger than the area even at its minimum keeps its frame's top
// and left edge, title bar included, in the area. Answers the client rectangle.
RectT<int> FitInUsableArea(const RectT<int>& usable, const FrameExtents& frame, int width, int height,
                           int minWidth, int minHeight);

}  // namespace mrkui::utility

namespace zep {
namespace workspace {
class Workspace;

// The one top-level window: a Qt main window whose content node holds the view container.
class TopLevelWindow {
public:
    explicit TopLevelWindow(Workspace& workspace);
    virtual ~TopLevelWindow();
    TopLevelWindow(const TopLevelWindow&) = delete;
    TopLevelWindow& operator=(const TopLevelWindow&) = delete;

    QMainWindow* GetPlatformWindow() const;
    // The window's content node: id, timers and the container live here.
    mrkui::controls::UI_View* GetNode() const { return m_content; }
    void SetTitle(const std::u16string& title);
    void AddContainer(mrkui::ui::OS_ViewContainer* container);
    mrkui::ui::OS_ViewContainer* GetContainer() const { return m_container; }
    // The window's client rectangle on the screen.
    void SetGlobalStructureRect(const mrkui::RectT<int>& rect);
    mrkui::RectT<int> GetGlobalStructureRect() const;
    // Places the window with a client area of `width` x `height` in the usable area of `monitor`
    // (FitInUsableArea, with the window's minimum size). The frame's size is known only once the
    // window manager has framed the shown window: the window is placed again then, once.
    void PlaceInUsableArea(int monitor, int width, int height);
    // The frame around the window as shown now; none before the window manager framed it.
    mrkui::utility::FrameExtents GetFrameExtents() const;
    void Show();

    virtual void UI_SizeChanged(const mrkui::RectT<float>& rect);
    virtual void SetMinimumSize() {}
    virtual void SetMaximumSize() {}

private:
    class Window;
    struct Placement {
        bool pending = false;
        int monitor = 0, width = 0, height = 0;
        mrkui::utility::FrameExtents frame;  // the frame the last placement allowed for
    };
    void Place();
    void FrameMayHaveChanged();

    Workspace& m_workspace;
    std::unique_ptr<Window> m_window;
    Placement m_placement;
    mrkui::controls::UI_View* m_content = nullptr;
    mrkui::ui::OS_ViewContainer* m_container = nullptr;
};

class Workspace {
public:
    Workspace() = default;
    virtual ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    virtual std::shared_ptr<TopLevelWindow> CreateMainTopLevelWindow() = 0;
    void AddChild(std::shared_ptr<TopLevelWindow> window) { m_window = std::move(window); }
    TopLevelWindow* GetMainTopLevelWindow() const { return m_window.get(); }
    void ReleaseWindow() { m_window.reset(); }

private:
    std::shared_ptr<TopLevelWindow> m_window;
};

}  // namespace workspace

namespace app {

struct AppInitArgs {
    std::string mainMenu;  // name of the menu resource
};

bool ReadResource(const std::string& name, const std::string& type, std::string& bytes);
QPixmap GetNamedPicture(const std::string& name);

class App {
public:
    App();
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    static App* GetApp();

    // 0 on success.
    int Initialize(AppInitArgs& args);
    int RunEventLoop();
    void EndEventLoop();
    void Terminate();

    // The user asks to quit (menu, window's close button): DoAppCanQuit decides.
    void RequestQuit();
    // The system asks to quit (a signal): nothing is asked, open modals end.
    void HandleTerminateEventFromOS();
    bool QuitBySignal() const { return m_quitBySignal; }

    workspace::Workspace* GetWorkspace() const { return m_workspace.get(); }
    // Builds the menu bar of the main window from the menu resource of Initialize.
    void BuildMenuBar();
    QMenuBar* GetMenuBar() const;
    // What the menus' items reach: DoCommandEnabled for every command item of `menu` (before it
    // opens), DoHandleCommand for a chosen one; both through Dispatch.
    void RefreshCommands(QMenu* menu);
    void RunCommand(int id);

protected:
    virtual mrkcore::config::ErrorManager* InitErrorManager(AppInitArgs&) { return nullptr; }
    virtual mrkcore::config::Localizer* InitLocalizer(AppInitArgs&) { return nullptr; }
    virtual std::unique_ptr<mrkcore::xml::DocParserFactory> InitParserFactory() { return nullptr; }
    virtual workspace::Workspace* InitWorkspace(AppInitArgs&) = 0;
    virtual void InitDrawing() {}
    virtual void TerminateDrawing() {}
    virtual std::u16string GetAppName() const = 0;
    virtual std::u16string GetAppVersion() const { return u""; }
    virtual std::u16string GetAppInternalVersion() const { return u""; }
    virtual std::u16string GetAppCompany() const { return u""; }
    virtual std::u16string GetAppBuildNumber() const { return u""; }
    // The window shown while InitApplication runs (none by default); the shell closes it after.
    virtual std::unique_ptr<QWidget> GetNewSplashScreen() { return nullptr; }
    virtual int InitApplication(AppInitArgs&) { return OS_InitApplication(); }
    virtual void TerminateApplication() { OS_TerminateApplication(); }
    virtual bool DoAppCanQuit() { return true; }
    virtual bool DoHandleCommand(int) { return false; }
    virtual void DoCommandEnabled(int, bool& enabled, bool& checked, std::u16string&) {
        enabled = true;
        checked = false;
    }

    // The shell's own start-up (builds the main window) and shutdown.
    int OS_InitApplication();
    void OS_TerminateApplication();

private:
    void InstallSignalHandlers();
    void RemoveSignalHandlers();

    std::unique_ptr<mrkcore::config::ErrorManager> m_errorManager;
    std::unique_ptr<mrkcore::config::Localizer> m_localizer;
    std::unique_ptr<mrkcore::xml::DocParserFactory> m_parserFactory;
    std::unique_ptr<workspace::Workspace> m_workspace;
    std::unique_ptr<QApplication> m_ownApplication;
    std::string m_menuResource;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
    bool m_quitBySignal = false;
    bool m_terminated = false;
};

}  // namespace app

namespace uisupport {
// Menus of the program's own: items carry command ids (RunCommand when chosen, RefreshCommands
// when their menu opens); sub-menu and separator ids carry no command.
QMenu* AppendSubMenu(QMenuBar* bar, const std::u16string& text, int id);
QAction* AppendItem(QMenu* menu, const std::u16string& text, int id);
QAction* AppendSeparator(QMenu* menu, int id);
QMenu* GetSubMenu(QMenuBar* bar, int index);  // null past the end
// Inserts before the item at `index` (at the end past it).
QAction* InsertItem(QMenu* menu, int index, const std::u16string& text, int id);
QAction* FindCommand(QMenuBar* bar, int id);
// One more shortcut for the item of command `id`.
void AddKeyMapping(QMenuBar* bar, int id, const QKeySequence& keys);

struct Alert {
    // A caution alert with an OK button, through the modal hook.
    static void ShowCaution(const std::u16string& title, const std::u16string& message, QWidget* parent = nullptr);
};
}  // namespace uisupport
}  // namespace zep
