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
#pragma once

#include <atomic>
#include <functional>
#include <string>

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

    explicit CConnectionSink(const tConnectionInfo& info) : m_info(info) {}

    void Advice() override { m_advised = true; }
    void UnAdvice() override { m_advised = false; }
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

    const tConnectionInfo m_info;
    std::atomic<bool> m_advised{false};
};

// The text before the first "?" (a stream name or URL without its query).
std::string WithoutQuery(const char* text);
