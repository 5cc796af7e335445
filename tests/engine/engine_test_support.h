// Engine test support: a front-end sink that records every status in order and lets a test wait
// for one, and an owning pointer that destroys an engine the way front ends do.
#pragma once

#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/core_interfaces.h"
#include "engine/core/tidewell_core.h"

namespace engine_test {

struct Status {
    std::wstring category, event, text1, text2;
};

class RecordingSink : public TWCore::ITidewellCoreSink {
public:
    void OnStatus(const std::wstring& category, const std::wstring& event, const std::wstring& text1,
                  const std::wstring& text2) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_statuses.push_back({category, event, text1, text2});
        }
        m_changed.notify_all();
    }

    std::vector<Status> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_statuses, {});
    }

    // Waits (generously) until a status with this event has arrived; true when it did.
    bool wait_for(const std::wstring& event, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return wait_until([&](const Status& s) { return s.event == event; }, limit);
    }
    // Waits until a status recorded (and not yet taken) satisfies `match`.
    template <class Match>
    bool wait_until(Match match, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const Status& s : m_statuses)
                if (match(s)) return true;
            return false;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Status> m_statuses;
};

struct DestroyCore {
    void operator()(TWCore::ITidewellCore* core) const { ITWDestroyCore(core); }
};
using CorePtr = std::unique_ptr<TWCore::TidewellCore, DestroyCore>;

}  // namespace engine_test
