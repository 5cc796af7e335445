// INetConnection and its callbacks: the client end of one RTMP connection as the connection
// module sees it, and the C entry points that make and release one.
//
// Contract
// - IVRCreateNetConnection makes a connection for a sink (none for a null sink);
//   IVRDestroyNetConnection closes and deletes it. The sink must outlive the connection.
// - Calls come from the connection manager's and the engine's threads; the connection serialises
//   them with its own lock. connect returns at once: the outcome arrives through
//   INetConnectionSink::onStatus ("NetConnection.Connect.Success", ".Failed", ".Rejected",
//   ".Closed").
// - Every sink, result handler and reply call runs on the connection's read thread (a connect
//   failure on its write thread), most of them while the connection's lock is held: they must not
//   block, must not call back into the connection manager and must not close or destroy the
//   connection they are called from.
// - Result handlers are not owned by the connection, except that a handler which deletes itself
//   after its answer is never reached again.
#pragma once

class INetStream;
class INetStreamSink;
class ISharedObject;
class ISharedObjectSink;

class OnResultHandler {
public:
    virtual ~OnResultHandler() = default;
    virtual void onResult(const unsigned char* data, unsigned len) = 0;
    virtual void onError(const char* code, const char* level, const char* description) = 0;
};

// How a sink answers a server command; the level comes first here.
class IRetValue {
public:
    virtual ~IRetValue() = default;
    virtual void setResult(const unsigned char* data, unsigned len) = 0;
    virtual void setError(const char* level, const char* code, const char* description, const char* details) = 0;
};

class INetConnectionSink {
public:
    virtual ~INetConnectionSink() = default;
    virtual void onStatus(const char* code, const char* level, const char* description, const char* serverVersion,
                          const char* redirect) = 0;
    // `reply` is null for a command that asks for no answer (transaction id 0).
    virtual void onCommand(const char* name, const unsigned char* data, unsigned len, IRetValue* reply) = 0;
};

class INetConnection {
public:
    enum WriteBufferType_t { kRtmpBuffer = 0, kSocketBuffer = 1 };
    enum StorageType_t { kTemporary = 0, kPersistent = 1 };

    virtual ~INetConnection() = default;
    // False while not connected. `args` are AMF0 values sent after a null command object.
    virtual bool call(const char* method, const unsigned char* args, unsigned len, OnResultHandler* handler) = 0;
    virtual bool close() = 0;
    virtual bool connect(const char* url, const unsigned char* args, unsigned len) = 0;
    // Queued as a local request; sizes outside 4096..262144 are refused when it is applied.
    virtual bool setOutputBufferSize(unsigned long size, WriteBufferType_t which) = 0;
    virtual unsigned long getOutputBufferSize(WriteBufferType_t which) = 0;
    virtual bool addHeader(const char* name, const char* value) = 0;
    virtual bool getURI(char* buffer, unsigned& size) = 0;
    virtual void SetAudioProps(int codecs) = 0;
    virtual void SetVideoProps(int codecs) = 0;
    virtual bool isConnected() = 0;
    virtual INetStream* createStream(INetStreamSink* sink) = 0;
    virtual bool destroyStream(INetStream* stream) = 0;
    virtual ISharedObject* createSharedObject(const char* name, StorageType_t storage, ISharedObjectSink* sink) = 0;
    virtual bool destroySharedObject(ISharedObject* object) = 0;
};

void IVRCreateNetConnection(INetConnection** out, INetConnectionSink* sink);
void IVRDestroyNetConnection(INetConnection* connection);
