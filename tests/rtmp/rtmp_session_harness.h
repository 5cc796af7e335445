// A connection driven through TeleSocket for tests against the peers of tests/peers/: every
// handler call is recorded and can be waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "rtmp/qb_command.h"
#include "rtmp/tele_socket.h"

namespace rtmp_test {

// The number after `"key": ` in a JSON record line, or -1.
inline double JsonNumber(const std::string& line, const std::string& key) {
    auto pos = line.find("\"" + key + "\": ");
    if (pos == std::string::npos) return -1;
    return std::strtod(line.c_str() + pos + key.size() + 4, nullptr);
}

class Session : public MessageHandler {
public:
    // Statuses as "code|level|description|detail|redirect" ("-" for null).
    std::vector<std::string> Statuses() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_statuses;
    }
    int Count(const std::string& prefix) {
        std::lock_guard<std::mutex> g(m_lock);
        int n = 0;
        for (const auto& s : m_statuses) n += s.rfind(prefix, 0) == 0;
        return n;
    }
    // Waits until a status starts with `prefix`; returns it, or "" after the time-out.
    std::string WaitStatus(const std::string& prefix, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> g(m_lock);
        std::string found;
        m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& s : m_statuses)
                if (s.rfind(prefix, 0) == 0) return found = s, true;
            return false;
        });
        return found;
    }
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_commands;
    }

    // The connect command with the two properties every server needs.
    void SendConnect(const std::string& app, const std::string& tcUrl) {
        QBCommand c;
        c.setMethodName("connect");
        c.setTrxID(QBData(1));
        c.setResponseData(GlintStringPtr(new GlintString("app")), QBData(app.c_str()));
        c.setResponseData(GlintStringPtr(new GlintString("tcUrl")), QBData(tcUrl.c_str()));
        socket.Queue().SendMessage(c.getCommandResponse());
    }
    // A call with transaction id 0 and the given string argument.
    void SendCall(const std::string& name, const std::string& arg = "") {
        QBCommand c;
        c.setMethodName(name.c_str());
        c.setTrxID(QBData(0));
        if (!arg.empty()) c.setUserArg(QBData(arg.c_str()));
        socket.Queue().SendMessage(c.getCommandResponse());
    }

    void onStreamMessage(unsigned, unsigned, int, const unsigned char*, unsigned) override {}
    void onSOMessage(unsigned, int, const unsigned char*, unsigned) override {}
    void onStatus(const char* code, const char* level, const char* desc, const char* detail, const char* redirect) override {
        auto s = [](const char* t) { return std::string(t ? t : "-"); };
        std::lock_guard<std::mutex> g(m_lock);
        m_statuses.push_back(s(code) + "|" + s(level) + "|" + s(desc) + "|" + s(detail) + "|" + s(redirect));
        m_cv.notify_all();
    }
    void onCommand(const char* name, unsigned id, const unsigned char*, unsigned) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_commands.push_back(std::string(name) + " " + std::to_string(id));
        m_cv.notify_all();
    }
    void onResult(unsigned, const unsigned char*, unsigned) override {}
    void onError(unsigned, const unsigned char*, unsigned) override {}
    void onStreamControl(unsigned, int) override {}

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::string> m_statuses;
    std::vector<std::string> m_commands;

public:
    // Last, so it goes first: its threads call the recorder above until they end.
    TeleSocket socket{this};
};

// Polls `done` every 5 ms up to the time-out.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace rtmp_test
