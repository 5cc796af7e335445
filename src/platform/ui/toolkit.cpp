#include "platform/ui/toolkit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define HALVANE_RACE_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALVANE_RACE_CHECKER 1
#endif
#endif
#if defined(HALVANE_RACE_CHECKER)
#include <sanitizer/tsan_interface.h>
#endif

namespace mrkcore {

UTF16String AsciiToUTF16(const char* text) {
    UTF16String out;
    for (const char* p = text; p && *p; ++p) out.push_back(char16_t(static_cast<unsigned char>(*p)));
    return out;
}

UTF16String UTF8ToUTF16(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toStdU16String();
}

std::string UTF16ToUTF8(const UTF16String& text) { return QString::fromStdU16String(text).toStdString(); }

QString ToQString(const UTF16String& text) { return QString::fromStdU16String(text); }

UTF16String FromQString(const QString& text) { return text.toStdU16String(); }

namespace config {
namespace {
ErrorManager* g_errorManager = nullptr;
Localizer* g_localizer = nullptr;
}  // namespace

void SetErrorManager(ErrorManager* manager) { g_errorManager = manager; }
ErrorManager* GetErrorManager() { return g_errorManager; }
void SetLocalizer(Localizer* localizer) { g_localizer = localizer; }
Localizer* GetLocalizer() { return g_localizer; }

void RaiseToolkitError(const char* key) {
    if (g_errorManager) g_errorManager->ThrowError(kErrorNormal, key, 0, 0, true);
    throw std::runtime_error(key);
}

}  // namespace config

namespace xml {
namespace {
DocParserFactory* g_parserFactory = nullptr;
}

void SetParserFactory(DocParserFactory* factory) { g_parserFactory = factory; }

std::unique_ptr<AbstractDocParser> GetParser(std::unique_ptr<AbstractParseHandler> handler) {
    if (!g_parserFactory) return nullptr;
    return g_parserFactory->GetParser(handler);
}

}  // namespace xml
}  // namespace mrkcore

namespace mrkui::ui {

void Dispatch(const std::function<void()>& fn) {
    auto* manager = mrkcore::config::GetErrorManager();
    if (!manager) {
        try {
            fn();
        } catch (...) {
        }
        return;
    }
    manager->ExecuteFunctionWithTopLevelExceptionHandler([&] {
        fn();
        return 0;
    });
    manager->ShowPendingErrors();
}

namespace {
ModalHook* g_modalHook = nullptr;
int g_modalDepth = 0;
int g_waitDepth = 0;  // RunOffUIThread calls under way
std::vector<QPointer<QDialog>> g_openDialogs;  // innermost last

bool CallsHeld() { return g_modalDepth > 0 || g_waitDepth > 0; }

// Held calls run from the event loop once the last modal or wait is gone, never inside the
// handler that ran it.
void ModalEnded() {
    if (!CallsHeld())
        if (auto* manager = UI_NodeManager::Get(false)) manager->GetExecutor().Wake();
}
}  // namespace

void SetModalHook(ModalHook* hook) { g_modalHook = hook; }
bool ModalRunning() { return g_modalDepth > 0; }

int RunModalRequest(ModalRequest& request, const std::function<int()>& run) {
    ++g_modalDepth;
    int result = 0;
    try {
        result = g_modalHook ? g_modalHook->Answer(request) : run();
    } catch (...) {
        --g_modalDepth;
        ModalEnded();
        throw;
    }
    --g_modalDepth;
    ModalEnded();
    return result;
}

int RunModal(QDialog& dialog, const std::u16string& title, const std::u16string& text) {
    ModalRequest request;
    request.kind = ModalRequest::kDialog;
    request.title = title.empty() ? mrkcore::FromQString(dialog.windowTitle()) : title;
    request.text = text;
    request.dialog = &dialog;
    g_openDialogs.emplace_back(&dialog);
    int result = 0;
    try {
        result = RunModalRequest(request, [&] { return dialog.exec() == QDialog::Accepted ? 1 : 0; });
    } catch (...) {
        g_openDialogs.pop_back();
        throw;
    }
    g_openDialogs.pop_back();
    return result;
}

bool RunOffUIThread(const std::function<void()>& work, const std::function<void()>& callOff) {
    std::atomic<bool> done{false};
    QEventLoop loop;
    bool returned = false;
    // The loop looks for the work's end itself, every few milliseconds: the worker hands nothing
    // to the UI thread through Qt, whose hand-offs the race checker cannot see.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (!done) return;
        returned = true;
        loop.quit();
    });
    look.start(10);
    ++g_waitDepth;
    std::thread worker([&] {
        work();
        done = true;
    });
    // Ends by the look above, or earlier when the program quits (at once when it began to).
    loop.exec();
    look.stop();
    if (!returned && callOff) callOff();
    worker.join();
    --g_waitDepth;
    ModalEnded();
    return returned;
}

void CloseOpenModals() {
    for (auto it = g_openDialogs.rbegin(); it != g_openDialogs.rend(); ++it)
        if (*it) (*it)->reject();
    // Message boxes and file dialogs of the platform are not ours to list: close whatever is modal.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
        if (QApplication::activeModalWidget() == modal) break;
    }
}

namespace {

QEvent::Type DrainEventType() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// Qt's event queue orders everything the posting thread wrote before the request is delivered,
// but through futexes in code the race checker does not see: the post and the delivery tell it
// themselves. In other builds both do nothing.
void HandOver([[maybe_unused]] const QObject* receiver) {
#if defined(HALVANE_RACE_CHECKER)
    __tsan_release(const_cast<QObject*>(receiver));
#endif
}

void TakeOver([[maybe_unused]] const QObject* receiver) {
#if defined(HALVANE_RACE_CHECKER)
    __tsan_acquire(const_cast<QObject*>(receiver));
#endif
}

// Lives on the UI thread and drains its executor when a drain request reaches it. The request is
// a plain event made before the hand-over, so nothing of it is written after the post.
class DrainReceiver final : public QObject {
public:
    explicit DrainReceiver(UI_Executor& executor) : m_executor(executor) {}

protected:
    // Drain requests are the only events of a user type it receives; the event is not read before
    // the hand-over is taken.
    void customEvent(QEvent*) override {
        TakeOver(this);
        m_executor.Drain();
    }

private:
    UI_Executor& m_executor;
};

}  // namespace

UI_Executor::UI_Executor() : m_receiver(new DrainReceiver(*this)) {}

UI_Executor::~UI_Executor() { Close(); }

void UI_Executor::Close() {
    QObject* receiver = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_calls.clear();
        receiver = m_receiver;
        m_receiver = nullptr;
    }
    // The receiver belongs to the UI thread; posted drains addressed to it die with it.
    if (receiver && QCoreApplication::instance()) receiver->deleteLater();
    else delete receiver;
}

void UI_Executor::DropAll() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

void UI_Executor::PostCall(std::function<void()> fn, std::weak_ptr<const void> context, bool hasContext,
                           bool redraw) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_calls.push_back(Call{std::move(fn), std::move(context), hasContext, redraw});
    Schedule();
}

void UI_Executor::Wake() {
    std::lock_guard lock(m_mutex);
    if (!m_calls.empty()) Schedule();
}

void UI_Executor::Schedule() {
    if (m_scheduled || !m_receiver) return;
    m_scheduled = true;
    auto* request = new QEvent(DrainEventType());
    HandOver(m_receiver);
    QCoreApplication::postEvent(m_receiver, request);
}

void UI_Executor::Drain() {
    std::unique_lock lock(m_mutex);
    m_scheduled = false;
    if (m_draining || CallsHeld()) {
        // Inside a modal's loop only redraws go through; the rest keep their order for later.
        std::vector<Call> redraws;
        std::deque<Call> held;
        for (auto& call : m_calls) {
            if (call.redraw) redraws.push_back(std::move(call));
            else held.push_back(std::move(call));
        }
        m_calls.swap(held);
        lock.unlock();
        for (auto& call : redraws)
            if (!call.hasContext || !call.context.expired()) Dispatch(call.fn);
        return;
    }
    m_draining = true;
    while (!m_calls.empty() && !m_closed) {
        Call call = std::move(m_calls.front());
        m_calls.pop_front();
        lock.unlock();
        if (!call.hasContext || !call.context.expired()) Dispatch(call.fn);
        lock.lock();
    }
    m_draining = false;
}

namespace {
std::atomic<UI_NodeManager*> g_nodeManager{nullptr};
}

UI_NodeManager* UI_NodeManager::Get(bool create) {
    UI_NodeManager* manager = g_nodeManager.load();
    if (!manager && create) {
        static UI_NodeManager instance;
        g_nodeManager = manager = &instance;
    }
    return manager;
}

void UI_NodeManager::Shutdown() {
    if (auto* manager = g_nodeManager.load()) manager->m_executor.DropAll();
}

}  // namespace mrkui::ui
