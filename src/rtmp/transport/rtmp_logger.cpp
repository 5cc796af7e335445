// Logger: the RTMP library's process-wide component log.
#include "rtmp/transport/rtmp_logger.h"

#include <atomic>
#include <mutex>

namespace {
// Holds the process's single log: Instance creates it under g_loggerLock and later calls read the
// pointer without locking.
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_loggerLock;
}  // namespace

Logger* Logger::Instance() {
    Logger* log = g_logger.load(std::memory_order_acquire);
    if (log) return log;
    std::lock_guard<std::mutex> guard(g_loggerLock);
    // Another thread may have created the log while this one waited for the lock.
    log = g_logger.load(std::memory_order_relaxed);
    if (!log) {
        log = new Logger;
        log->init("rtmplog.txt", L"rtmp", false);
        // Published only after init, so a reader without the lock never gets a log that is not set
        // up.
        g_logger.store(log, std::memory_order_release);
    }
    return log;
}

void Logger::CloseLogger() {
    std::lock_guard<std::mutex> guard(g_loggerLock);
    delete g_logger.exchange(nullptr);
}
