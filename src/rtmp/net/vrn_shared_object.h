// Remote shared objects of a net connection over the RTMP shared-object message (type 19, AMF0):
// VrnSharedObject (what createSharedObject hands out), VrnSharedObjectEngine (one per name, URI and
// persistence, shared by the objects made for it, holding the properties as slots), the session's
// store of engines (VrnSOStore, SOHandle), and the message reader that turns server events into
// synchronisation records for the sink.
//
// Contract
// - The net connection owns the objects and the store; both are freed with its session (close or
//   destruction), never while its read thread may run.
// - An object without an engine (an illegal name, a storage type other than 0 and 1) answers every
//   call with false or 0 and sends nothing.
// - connect, setProperty, getProperty and send come from any thread; Receive comes on the session's
//   read thread and calls the sink there, without the engine's lock. An engine's lock guards its
//   slots and its use-success wait.
// - Every length read from a message is checked against the bytes left (64-bit arithmetic).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "rtmp/net/net_connection.h"
#include "rtmp/messages/qb_data.h"
#include "rtmp/transport/rtmp_platform.h"
#include "rtmp/net/shared_object.h"

class TeleSocket;

struct Slot {
    static constexpr int kPending = 1;  // a change was sent and awaits the server's success
    static constexpr int kDirty = 2;
    static constexpr int kValid = 4;    // in step with the server
    std::string name;
    QBData value;
    int version = 0;
    int state = kValid;
};

struct SyncInfo {
    std::string code;
    std::string name;
    QBData value;
};

struct SOHandle {
    std::string name;
    std::string uri;
    bool persistent = false;
    bool operator==(const SOHandle& other) const {
        return name == other.name && uri == other.uri && persistent == other.persistent;
    }
};

class VrnSharedObjectEngine {
public:
    // Event types of the shared-object message.
    enum : uint8_t {
        kUse = 1, kRequestChange = 3, kChange = 4, kSuccess = 5, kSendMessage = 6, kStatus = 7, kClear = 8,
        kRemove = 9, kRequestRemove = 10, kUseSuccess = 11,
    };

    VrnSharedObjectEngine(std::string name, std::string uri, bool persistent, TeleSocket* session, ISharedObjectSink* sink);

    const std::string& name() const { return m_name; }
    bool persistent() const { return m_persistent; }

    void Use();
    void SetProperty(const std::string& name, const QBData& value);
    // The property's value as AMF0 bytes; false without a slot of that name.
    bool GetProperty(const std::string& name, std::vector<uint8_t>& bytes);
    void Send(const char* method, const unsigned char* args, unsigned len);
    // The events of a message whose name (and its length) has been read: `data` starts at the
    // version word.
    void Receive(const unsigned char* data, size_t length);

    // The body of a message of this object with one event (tests and the message builders).
    std::vector<uint8_t> Message(uint32_t version, uint8_t type, const std::vector<uint8_t>& body) const;

private:
    void UpdateServer(Slot& slot);  // m_lock held
    void Queue(std::vector<uint8_t> body);
    Slot* Find(const std::string& name);  // m_lock held

    const std::string m_name;
    const std::string m_uri;
    const bool m_persistent;
    const uint32_t m_flags;
    TeleSocket* const m_session;
    ISharedObjectSink* const m_sink;
    TMutex m_lock;
    bool m_waitingForUse = true;  // guarded by m_lock
    std::list<Slot> m_slots;      // guarded by m_lock; newest first
};

// One entry of the session's store: which engine serves which handle.
struct VrnSOStore {
    SOHandle handle;
    std::unique_ptr<VrnSharedObjectEngine> engine;
};

class VrnSharedObject : public ISharedObject {
public:
    // `store` belongs to the session; the engine comes from it or is added to its front.
    VrnSharedObject(TeleSocket* session, std::list<VrnSOStore>* store, const char* name, int storage,
                    const std::string& uri, ISharedObjectSink* sink);

    bool connect() override;
    unsigned getProperty(const char* name, unsigned char* buffer, unsigned size) override;
    bool setProperty(const char* name, const unsigned char* value, unsigned len) override;
    bool send(const char* method, const unsigned char* args, unsigned len) override;

    VrnSharedObjectEngine* engine() const { return m_engine; }

    static bool isNameLegal(const char* name);

private:
    VrnSharedObjectEngine* m_engine = nullptr;
};

// A received type-19 message handed to the engine it names in `store` (by name and persistence
// flag); messages for unknown objects and broken headers are dropped.
void ReceiveSharedObjectMessage(std::list<VrnSOStore>& store, const unsigned char* data, size_t length);
