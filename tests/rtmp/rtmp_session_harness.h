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

#include "net_sinks.h"
#include "peers/peer_process.h"
#include "rtmp/messages/qb_command.h"
#include "rtmp/net/tele_socket.h"

namespace rtmp_test {

// The number after `"key": ` in a JSON record line, or -1.
inline double JsonNumber(const std::string& line, const std::string& key) {
    auto pos = line.find("\"" + key + "\": ");
    if (pos == std::string::npos) return -1;
    return std::strtod(line.c_str() + pos + key.size() + 4, nullptr);
}

// Record lines of a scripted server holding every one of `needles`.
inline int CountRecords(const halvane::peers::PeerProcess& peer, const std::vector<std::string>& needles) {
    int n = 0;
    for (const auto& line : peer.RecordLines()) {
        bool all = true;
        for (const auto& x : needles) all = all && line.find(x) != std::string::npos;
        n += all;
    }
    return n;
}

class Session : public MessageHandler {
public:
    // Statuses as "code|level|description|detail|redirect" ("-" for null).
    int Count(const std::string& prefix) { return m_statuses.Count(prefix); }
    // Waits until a status starts with `prefix`; returns it, or "" after the time-out.
    std::string WaitStatus(const std::string& prefix, int timeoutMs = 10000) { return m_statuses.Wait(prefix, timeoutMs); }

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
        m_statuses.Add(Text(code) + "|" + Text(level) + "|" + Text(desc) + "|" + Text(detail) + "|" + Text(redirect));
    }
    void onCommand(const char*, unsigned, const unsigned char*, unsigned) override {}
    void onResult(unsigned, const unsigned char*, unsigned) override {}
    void onError(unsigned, const unsigned char*, unsigned) override {}
    void onStreamControl(unsigned, int) override {}

private:
    Lines m_statuses;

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
