// IOutputManagerSink: what the engine's output manager tells the engine (connection and stream
// messages, connection state changes, reconnection given up).
//
// Contract: implemented by the engine, called on the connection manager's and the multiplexers'
// threads; every call returns at once (it logs, sets a flag or calls the front end's sink). Texts
// are UTF-8; URLs are the servers' UTF-8 keys.
#pragma once

#include <string>

class IOutputManagerSink {
public:
    virtual ~IOutputManagerSink() = default;
    virtual void OnMessage(const char* text) = 0;
    virtual void NotifyStateChange() = 0;
    virtual void NotifyReconnectExpire(std::string url, bool disconnected) = 0;
    // A session file could not be written: the session goes on as when its disk ran short.
    virtual void NotifyFileWriteFailed() {}
    // A session file could not be created: the files stop, and so does a session with no stream.
    virtual void NotifyFileCreateFailed() {}
};
