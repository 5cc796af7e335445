// IConnectionSink and CConnectionSink: what a server connection reports (statuses, commands,
// stream data, log lines) and the text lines the connection manager makes of it.
//
// Contract
// - One CConnectionSink per connection-manager entry, owned by the manager; the server
//   connection holds it without owning it. Its calls come on the RTMP read thread (and the
//   manager's threads for LogMessage); each line goes to the callback without any lock of the
//   manager, so the callback must not block.
// - Lines are only passed on while the sink is advised (after a successful connect), except
//   LogMessage. Stream names appear without their query, and so do URLs: queries can carry tokens.
// - What a server says is bounded, so a server cannot flood the logs: each of its texts is cut to
//   kMaxServerText bytes, and a line already passed on in the current kRepeatWindowMs is only
//   counted. The counts come out as one summary line each when the window has passed (at the next
//   line or Flush) and before the sink is un-advised; at most kMaxDistinctLines different lines
//   pass in one window, the rest are counted together.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class IRetValue;

class IConnectionSink {
public:
    virtual ~IConnectionSink() = default;
    virtual void Advice() = 0;
    virtual void UnAdvice() = 0;
    virtual void NConStatus(const char* code, const char* level, const char* description, const char* info,
                            const char* url) = 0;
    virtual void NConCommand(const char* name, const unsigned char* data, unsigned len, IRetValue* reply) = 0;
    virtual void NSonStatus(const char* stream, const char* code, const char* level, const char* description,
                            const char* details) = 0;
    virtual void NSonCommand(const char* stream, const char* name, const unsigned char* data, unsigned len,
                             IRetValue* reply) = 0;
    virtual void NSonData(const char* stream, const char* name, const unsigned char* data, unsigned len) = 0;
    virtual void NSonMessage(const char* stream, unsigned time, int type, const unsigned char* data, unsigned len) = 0;
    virtual void LogMessage(const char* text) = 0;
};

class CConnectionSink : public IConnectionSink {
public:
    struct tConnectionInfo {
        std::string url;
        std::string name;  // the display name every line starts with
        std::function<void(const char*)> callback;
    };

    static constexpr size_t kMaxServerText = 256;
    static constexpr unsigned kRepeatWindowMs = 10000;
    static constexpr size_t kMaxDistinctLines = 64;

    explicit CConnectionSink(const tConnectionInfo& info) : m_info(info) {}

    void Advice() override { m_advised = true; }
    void UnAdvice() override {
        Flush(true);
        m_advised = false;
    }
    // The summaries of the lines counted in the current window, once it has passed (or at once
    // with `now`); the manager calls it on every periodic check.
    void Flush(bool now);
    bool IsAdvised() const { return m_advised.load(); }
    void NConStatus(const char* code, const char* level, const char* description, const char* info,
                    const char* url) override;
    void NConCommand(const char* name, const unsigned char* data, unsigned len, IRetValue* reply) override;
    void NSonStatus(const char* stream, const char* code, const char* level, const char* description,
                    const char* details) override;
    void NSonCommand(const char* stream, const char* name, const unsigned char* data, unsigned len,
                     IRetValue* reply) override;
    void NSonData(const char*, const char*, const unsigned char*, unsigned) override {}
    void NSonMessage(const char*, unsigned, int, const unsigned char*, unsigned) override {}
    void LogMessage(const char* text) override;

private:
    void Emit(const std::string& line, bool always = false);
    // A line made of server texts: counted instead when it already passed in this window.
    void EmitServerLine(const std::string& line);
    // The window's summary lines, and a fresh window (m_floodLock held).
    std::vector<std::string> CloseWindow();

    const tConnectionInfo m_info;
    std::atomic<bool> m_advised{false};

    struct tSeen {
        std::string line;
        long repeats = 0;
    };
    std::mutex m_floodLock;
    // guarded by m_floodLock
    std::vector<tSeen> m_seen;  // the lines passed in the current window
    long m_unshown = 0;         // lines over kMaxDistinctLines in the current window
    std::chrono::steady_clock::time_point m_windowStart = std::chrono::steady_clock::now();
};

// A server's text as it may go into a line: at most `limit` bytes, cut at a character boundary
// and marked with "...".
std::string ServerText(const char* text, size_t limit = CConnectionSink::kMaxServerText);

// The text before the first "?" (a stream name or URL without its query).
std::string WithoutQuery(const char* text);
