// CAutoRestart: the restart interval, the restart, and the exec that ends it.
#include "cli/auto_restart.h"

#include <signal.h>

#include <cstring>

#include "base/files/file_system.h"
#include "base/system/ignored_stop_signals.h"
#include "base/system/process_start.h"
#include "base/text/text_conversion.h"
#include "cli/tidewell_cmd.h"

CAutoRestart::CAutoRestart(CTidewellCmd* owner, std::chrono::milliseconds minute)
    : kaze::OS::Thread(false), m_owner(owner), m_minute(minute) {}

CAutoRestart::~CAutoRestart() {
    SetStopEvent(true);
    Close();
}

bool CAutoRestart::Begin() {
    {
        std::lock_guard lock(m_lock);
        m_stop = false;
    }
    return Start();
}

void CAutoRestart::SetStopEvent(bool stop) {
    {
        std::lock_guard lock(m_lock);
        m_stop = stop;
    }
    m_wake.notify_all();
}

unsigned int CAutoRestart::ThreadProc() {
    if (m_owner == nullptr) return 0;
    const int interval = m_owner->RestartMinutes();
    if (interval <= 0) return 0;
    while (m_minutesElapsed.load() < interval) {
        std::unique_lock lock(m_lock);
        const auto deadline = std::chrono::steady_clock::now() + m_minute;
        m_wake.wait_until(lock, deadline, [&] { return m_stop; });
        if (m_stop) return 0;
        ++m_minutesElapsed;
    }
    m_owner->RestartNow();
    return 0;
}

void CAutoRestart::ReplaceProcess(const tImage& image, const CmdConsole::Writer& console) {
    // One that came after main stopped watching was meant for this process: it ends here.
    sigset_t pending;
    sigpending(&pending);
    const sigset_t inUse = kaze::OS::StopSignalsInUse();
    for (const int signal : kaze::OS::kStopSignals) {
        if (sigismember(&inUse, signal) && sigismember(&pending, signal)) {
            if (image.release) image.release();
            return;
        }
    }
    const int error = PlatformProcess::Replace(image.program, image.args, image.environment);
    if (image.release) image.release();
    const std::wstring line = CmdConsole::TimeStamp() + L"exec failed. " +
                              PlatformStringConversion::PlatformUTF8ToUTF32(image.program) + L": " +
                              PlatformStringConversion::PlatformUTF8ToUTF32(std::strerror(error));
    console(CmdConsole::ToUTF8(line + L"\n"));
    // In the log's own form, after the "Closing Application." the session wrote there last.
    if (image.log) {
        const std::string bytes = PlatformStringConversion::UTF32ToUTF16LEBytes(line + L"\r\n");
        image.log->Write(bytes.data(), static_cast<unsigned long>(bytes.size()));
    }
}
