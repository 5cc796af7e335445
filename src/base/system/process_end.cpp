// The process's end cleanups, run once whether the process exits or execs.
#include "base/system/process_end.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace kaze::OS {

namespace {

std::mutex g_lock;
// Never freed: exit handlers may run after static objects are destroyed.
std::vector<void (*)()>* g_cleanups = nullptr;  // guarded by g_lock

}  // namespace

void AtProcessEnd(void (*cleanup)()) {
    std::lock_guard lock(g_lock);
    if (g_cleanups == nullptr) {
        g_cleanups = new std::vector<void (*)()>;
        std::atexit(RunProcessEnd);
    }
    g_cleanups->push_back(cleanup);
}

void RunProcessEnd() {
    for (;;) {
        void (*cleanup)() = nullptr;
        {
            std::lock_guard lock(g_lock);
            if (g_cleanups == nullptr || g_cleanups->empty()) return;
            cleanup = g_cleanups->back();
            g_cleanups->pop_back();
        }
        cleanup();
    }
}

}  // namespace kaze::OS
