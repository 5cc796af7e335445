// The desktop's toolkit services over Qt 6: UTF-16 text, the localizer and error-manager seams the
// program fills, the XML document-parser seam, the dispatch of user events, modal runs through one
// hook, and the UI-thread executor.
//
// Contract
// - Everything here except UI_Executor::Post and the string helpers runs on the UI thread (the
//   thread that made the QApplication). Post may be called from any thread and never waits.
// - The program installs its error manager, localizer and parser factory once at start-up
//   (SetErrorManager, SetLocalizer, SetParserFactory); the toolkit never owns them.
// - Dispatch(fn) is how every user event, timer tick, menu command and executor call reaches the
//   program: it runs fn inside the error manager's top-level handler (no exception crosses Qt's
//   event loop) and lets the manager show what is pending right after.
// - RunModal runs a dialog through the installed ModalHook when there is one (tests answer there,
//   without a nested event loop), otherwise through QDialog::exec. While any modal runs, the
//   executor holds posted calls (redraws excepted) and runs them, in order, once the last modal
//   has ended. RunOffUIThread holds them the same way while its work runs.
// - UI_Executor: calls run on the UI thread in posting order; a call whose context (a weak
//   pointer) has expired by then is dropped; calls waiting at the application's end are dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QDialog;
class QObject;
class QString;
class QWidget;

namespace mrkcore {

using UTF16String = std::u16string;

UTF16String AsciiToUTF16(const char* text);
UTF16String UTF8ToUTF16(const std::string& text);
std::string UTF16ToUTF8(const UTF16String& text);
QString ToQString(const UTF16String& text);
UTF16String FromQString(const QString& text);

namespace config {

class Localizer {
public:
    virtual ~Localizer() = default;
    virtual UTF16String GetLocalizedString(const char* key) const = 0;
    virtual void LoadDictionary(const UTF16String& path) = 0;
};

enum ErrorLevel : int { kErrorFatal = 0, kErrorNormal = 1 };

class ErrorManager {
public:
    virtual ~ErrorManager() = default;
    virtual bool PurgeMemory(unsigned long bytes) = 0;
    virtual int ExecuteFunctionWithTopLevelExceptionHandler(const std::function<int()>& fn) = 0;
    // Raises the toolkit's error for `key` ("prefix=text"); never returns.
    [[noreturn]] virtual void ThrowError(ErrorLevel level, const char* key, unsigned int code, int state, bool alert,
                                         const char* r1 = nullptr, const char* r2 = nullptr,
                                         const char* r3 = nullptr, const char* r4 = nullptr) const = 0;
    // Called after every dispatched event: shows what the handler left pending.
    virtual void ShowPendingErrors() {}
};

void SetErrorManager(ErrorManager* manager);
ErrorManager* GetErrorManager();
void SetLocalizer(Localizer* localizer);
Localizer* GetLocalizer();

// Raises the toolkit error `key` through the installed manager (std::runtime_error without one).
[[noreturn]] void RaiseToolkitError(const char* key);

}  // namespace config

namespace xml {

// Receives the SAX events of one parse.
class AbstractParseHandler {
public:
    using Attributes = std::vector<std::pair<UTF16String, UTF16String>>;
    virtual ~AbstractParseHandler() = default;
    virtual void StartDocument() {}
    virtual void StartElement(const UTF16String& name, const std::map<UTF16String, UTF16String>& attributes) = 0;
    virtual void EndElement(const UTF16String& name) = 0;
    virtual void Characters(const UTF16String& text) = 0;
    virtual void EndDocument() {}
};

class AbstractDocParser {
public:
    explicit AbstractDocParser(std::unique_ptr<AbstractParseHandler> handler) : m_handler(std::move(handler)) {}
    virtual ~AbstractDocParser() = default;
    virtual int ParseDocument(const UTF16String& path) = 0;
    virtual int ParseBuffer(const std::string& bytes) = 0;
    AbstractParseHandler& Handler() { return *m_handler; }

private:
    std::unique_ptr<AbstractParseHandler> m_handler;
};

class DocParserFactory {
public:
    virtual ~DocParserFactory() = default;
    virtual std::unique_ptr<AbstractDocParser> GetParser(std::unique_ptr<AbstractParseHandler>& handler) = 0;
};

void SetParserFactory(DocParserFactory* factory);
// A parser over `handler` from the installed factory; null without one.
std::unique_ptr<AbstractDocParser> GetParser(std::unique_ptr<AbstractParseHandler> handler);

}  // namespace xml
}  // namespace mrkcore

namespace mrkui::ui {

// Runs one user-facing call the way every event handler runs (see the contract above).
void Dispatch(const std::function<void()>& fn);

// What a modal asks; tests read it and answer.
struct ModalRequest {
    enum Kind { kDialog, kMessage, kFileOpen, kFileSave, kFolder };
    Kind kind = kDialog;
    std::u16string title;
    std::u16string text;
    QDialog* dialog = nullptr;  // the dialog of kDialog or a file dialog (a hook may drive it first)
    std::u16string path;        // a file dialog's answer, set by the hook
    std::vector<std::u16string> filters;  // a file dialog's file-type filters, in the order offered
    int filter = -1;                      // the one preselected
};

class ModalHook {
public:
    virtual ~ModalHook() = default;
    // The modal's result: 1 for OK / Yes / a chosen file, 0 otherwise.
    virtual int Answer(ModalRequest& request) = 0;
};

void SetModalHook(ModalHook* hook);
bool ModalRunning();
// Runs `dialog` modally; 1 when accepted.
int RunModal(QDialog& dialog, const std::u16string& title = {}, const std::u16string& text = {});
// Runs a request that has no dialog of the program's own (message boxes, file dialogs) through
// the hook, or through `run` when none is installed.
int RunModalRequest(ModalRequest& request, const std::function<int()>& run);
// Ends every open modal as cancelled, innermost first (quit on a signal).
void CloseOpenModals();
// Runs `work` on a thread of its own while the UI thread goes on with its events: the windows
// repaint and take input meanwhile, and the executor holds its posted calls as during a modal.
// True once `work` has returned. When the event loop is told to end first (the program quits),
// `callOff` runs on the UI thread to cut `work` short, the wait goes on without events until
// `work` has returned, and the answer is false. `work` must not touch the UI.
bool RunOffUIThread(const std::function<void()>& work, const std::function<void()>& callOff);

class UI_Executor {
public:
    UI_Executor();
    ~UI_Executor();
    UI_Executor(const UI_Executor&) = delete;
    UI_Executor& operator=(const UI_Executor&) = delete;

    void Post(std::function<void()> fn) { PostCall(std::move(fn), {}, false, false); }
    void Post(std::weak_ptr<const void> context, std::function<void()> fn) {
        PostCall(std::move(fn), std::move(context), true, false);
    }
    // A redraw runs even while a modal runs.
    void PostRedraw(std::weak_ptr<const void> context, std::function<void()> fn) {
        PostCall(std::move(fn), std::move(context), true, true);
    }
    // Runs what may run now (from the event loop).
    void Drain();
    // Asks the event loop for a drain when calls are waiting (the last modal has ended).
    void Wake();

private:
    struct Call {
        std::function<void()> fn;
        std::weak_ptr<const void> context;
        bool hasContext;
        bool redraw;
    };
    void PostCall(std::function<void()> fn, std::weak_ptr<const void> context, bool hasContext, bool redraw);
    void Schedule();  // with m_mutex held

    friend class UI_NodeManager;
    void Close();
    void DropAll();

    std::mutex m_mutex;                  // guards everything below
    QObject* m_receiver = nullptr;       // lives on the UI thread; null once closed
    std::deque<Call> m_calls;
    bool m_scheduled = false;
    bool m_draining = false;
    bool m_closed = false;
};

class UI_NodeManager {
public:
    // The manager of the UI thread, made by the first call (which must come from the UI thread);
    // it lives until the process ends, so a pointer taken on any thread stays valid.
    static UI_NodeManager* Get(bool create);
    // Drops every waiting call at the application's end (their objects are going away).
    static void Shutdown();
    UI_Executor& GetExecutor() { return m_executor; }

private:
    UI_Executor m_executor;
};

}  // namespace mrkui::ui
