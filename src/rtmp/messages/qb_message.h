// QBMessage: one RTMP message (header fields and a growable body) as it sits in queues and
// passes through the chunk layer.
//
// Contract: created with NewQBMessage or new, freed with DeleteQBMessage or delete; whoever holds
// the pointer owns it (queues, the chunk writer's contexts, the reader's callers). One thread at a
// time; nothing blocks. The header is kept as the 11 bytes of an FLV tag header: type, length
// (24 bits big-endian), time (low 24 bits big-endian, then the high 8 bits), stream id (24 bits
// big-endian). Every body allocation carries 4 zero bytes past its capacity.
#pragma once

#include <cstdint>

class QBMessage {
public:
    enum : uint32_t { kMaxLength = 0xFFFFFF };

    explicit QBMessage(unsigned capacity);
    ~QBMessage();
    QBMessage(const QBMessage&) = delete;
    QBMessage& operator=(const QBMessage&) = delete;

    QBMessage* clone() const;
    int getMsgSlot() const;

    bool reallocBuffer(unsigned n);
    bool setSize(unsigned n);
    bool write(const void* data, unsigned n);
    void writeResizeMsg(const void* data, unsigned n);
    void terminateString();
    void encodeString(const char* text);

    void setMsgType(uint8_t type) { m_header[0] = type; }
    void setMsgLen(unsigned len);
    void setMsgTime(uint32_t time);
    void setStreamID(uint32_t id);

    uint8_t getMsgType() const { return m_header[0]; }
    unsigned getMsgLen() const;
    uint32_t getMsgTime() const;
    uint32_t getStreamID() const;
    unsigned getCapacity() const { return m_capacity; }
    uint8_t* getBody() { return m_body; }
    const uint8_t* getBody() const { return m_body; }
    const uint8_t* getHeaderBytes() const { return m_header; }

    QBMessage* next = nullptr;  // list link for the queues

private:
    unsigned m_capacity = 0;
    uint8_t m_header[11] = {};
    uint8_t* m_body = nullptr;
};

QBMessage* NewQBMessage();
void DeleteQBMessage(QBMessage* msg);
QBMessage* CloneQBMessage(const QBMessage* msg);
