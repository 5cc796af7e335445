// ISharedObject and ISharedObjectSink: a remote shared object of a net connection.
//
// Contract: made by INetConnection::createSharedObject and owned by the net connection. The
// connection manager does not use shared objects. An object made without an engine (an illegal
// name, an unknown storage type, or while shared objects are not served) answers every call with
// false or 0 and sends nothing. Calls come from the connection's callers; sink calls come on the
// connection's read thread.
#pragma once

class ISharedObjectSink {
public:
    virtual ~ISharedObjectSink() = default;
    virtual void onSend(const char* method, const unsigned char* args, unsigned len) = 0;
    virtual void onSync(const char* code, const char* name, const unsigned char* value, unsigned len) = 0;
};

class ISharedObject {
public:
    virtual ~ISharedObject() = default;
    virtual bool connect() = 0;
    virtual unsigned getProperty(const char* name, unsigned char* buffer, unsigned size) = 0;
    virtual bool setProperty(const char* name, const unsigned char* value, unsigned len) = 0;
    virtual bool send(const char* method, const unsigned char* args, unsigned len) = 0;
};
