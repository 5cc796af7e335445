// Recording sinks for net connection and net stream tests: every call becomes a line that a test
// can wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "rtmp/net/net_connection.h"
#include "rtmp/net/net_stream.h"

namespace rtmp_test {

class Lines {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.push_back(line);
        m_cv.notify_all();
    }
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    int Count(const std::string& prefix) {
        int n = 0;
        for (const auto& l : All()) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // The first line starting with `prefix`, waiting up to the time-out; "" when none came.
    std::string Wait(const std::string& prefix, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> g(m_lock);
        std::string found;
        m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& l : m_lines)
                if (l.rfind(prefix, 0) == 0) return found = l, true;
            return false;
        });
        return found;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
};

inline std::string Text(const char* s) { return s ? s : "-"; }

// "status code|level|description|version|redirect" and "command name".
class NetSink : public INetConnectionSink, public Lines {
public:
    // Called for each server command that may be answered; may fill the reply.
    std::function<void(const char* name, IRetValue* reply)> answer;
    void onStatus(const char* code, const char* level, const char* desc, const char* version, const char* redirect) override {
        Add("status " + Text(code) + "|" + Text(level) + "|" + Text(desc) + "|" + Text(version) + "|" + Text(redirect));
    }
    void onCommand(const char* name, const unsigned char*, unsigned, IRetValue* reply) override {
        if (answer && reply) answer(name, reply);
        Add("command " + Text(name) + (reply ? " reply" : " noreply"));
    }
};

// "status code|level|description|details", "data name", "message type time".
class StreamSink : public INetStreamSink, public Lines {
public:
    std::function<void(const char* code)> onStatusHook;
    void onStatus(const char* code, const char* level, const char* desc, const char* details) override {
        if (onStatusHook) onStatusHook(code);
        Add("status " + Text(code) + "|" + Text(level) + "|" + Text(desc) + "|" + Text(details));
    }
    void onData(const char* name, const unsigned char*, unsigned) override { Add("data " + Text(name)); }
    void onMessage(unsigned time, int type, const unsigned char*, unsigned) override {
        Add("message " + std::to_string(type) + " " + std::to_string(time));
    }
};

// "result hex" and "error code|level|description".
class ResultLines : public OnResultHandler, public Lines {
public:
    void onResult(const unsigned char* data, unsigned len) override {
        std::string hex;
        char b[3];
        for (unsigned i = 0; i < len; ++i) std::snprintf(b, sizeof b, "%02x", data[i]), hex += b;
        Add("result " + hex);
    }
    void onError(const char* code, const char* level, const char* desc) override {
        Add("error " + Text(code) + "|" + Text(level) + "|" + Text(desc));
    }
};

}  // namespace rtmp_test
