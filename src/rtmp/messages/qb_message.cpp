// QBMessage: header fields in FLV tag order and an exactly-sized growable body.
#include "rtmp/messages/qb_message.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Keeps one message as an 11-byte header array plus a separate heap body. The used length exists
// only in header bytes 1 to 3, while m_capacity tracks the room in the body. The writing methods
// read that length, grow the body through reallocBuffer to just the size needed, copy, and store
// the new length last, so a failed allocation leaves the message as it was. Allocation failures
// come back as null or false instead of exceptions wherever AllocBody is used.
uint8_t* AllocBody(unsigned capacity) {
    uint8_t* p = new (std::nothrow) uint8_t[static_cast<size_t>(capacity) + 4];
    if (p) std::memset(p, 0, static_cast<size_t>(capacity) + 4);
    return p;
}
}  // namespace

QBMessage::QBMessage(unsigned capacity) {
    m_body = AllocBody(capacity);
    // A constructor cannot return failure, so a failed allocation shows as capacity 0 with a
    // minimal body; clone compares capacities to notice it.
    m_capacity = m_body ? capacity : 0;
    if (!m_body) m_body = AllocBody(0);
}

QBMessage::~QBMessage() { delete[] m_body; }

QBMessage* QBMessage::clone() const {
    QBMessage* copy = new (std::nothrow) QBMessage(m_capacity);
    if (!copy) return nullptr;
    if (copy->m_capacity != m_capacity) {
        delete copy;
        return nullptr;
    }
    std::memcpy(copy->m_header, m_header, sizeof m_header);
    // The whole capacity is copied, not just the message length. The list link is left out, so a
    // clone starts outside any queue.
    std::memcpy(copy->m_body, m_body, m_capacity);
    return copy;
}

int QBMessage::getMsgSlot() const {
    switch (getMsgType()) {
        case 9: return 1;
        case 8: return 0;
        default: return 2;
    }
}

// Also shrinks: only the first n bytes survive, and the length in the header is not adjusted. On
// failure the old body stays in place; on success pointers taken earlier from getBody are dead.
bool QBMessage::reallocBuffer(unsigned n) {
    uint8_t* fresh = AllocBody(n);
    if (!fresh) return false;
    if (m_body) std::memcpy(fresh, m_body, std::min(m_capacity, n));
    delete[] m_body;
    m_body = fresh;
    m_capacity = n;
    return true;
}

bool QBMessage::setSize(unsigned n) {
    if (n > kMaxLength) return false;  // the 24-bit length field could not describe it
    // A smaller size only lowers the length; the capacity and the bytes behind it stay.
    if (m_capacity < n && !reallocBuffer(n)) return false;
    setMsgLen(n);
    return true;
}

bool QBMessage::write(const void* data, unsigned n) {
    unsigned len = getMsgLen();
    // Subtracting avoids the wrap that len + n could suffer with a huge n. The length is a 24-bit
    // value, so the difference cannot go negative: at 0xFFFFF0 there is room for 15 more bytes.
    if (n > kMaxLength - len) return false;
    if (len + n > m_capacity && !reallocBuffer(len + n)) return false;
    if (n) std::memcpy(m_body + len, data, n);
    setMsgLen(len + n);
    return true;
}

void QBMessage::writeResizeMsg(const void* data, unsigned n) {
    unsigned len = getMsgLen();
    // Overwrites the last n bytes without changing the length: with length 10 and n 4, bytes 6 to
    // 9 are replaced. The second test covers a length set by setMsgLen beyond the allocated body.
    if (n > len || len > m_capacity) return;
    std::memcpy(m_body + len - n, data, n);
}

void QBMessage::terminateString() {
    // Looks at the last byte of the capacity, not of the message: a zero there already stops a
    // scan of the body, and the length stays unchanged. Otherwise the appended zero counts in the
    // length.
    if (m_capacity && m_body[m_capacity - 1] == 0) return;
    uint8_t zero = 0;
    write(&zero, 1);
}

void QBMessage::encodeString(const char* text) {
    if (!text) return;
    static const char kHex[] = "0123456789ABCDEF";
    char piece[256];
    size_t used = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            piece[used++] = static_cast<char>(c);
        } else if (c == ' ') {
            piece[used++] = '+';
        } else {
            // Byte 0xC3 becomes "%C3". Reading the text as unsigned keeps both hex indexes within
            // 0 to 15.
            piece[used++] = '%';
            piece[used++] = kHex[c >> 4];
            piece[used++] = kHex[c & 0xF];
        }
        // One character adds at most 3 bytes, so flushing from 250 on means piece never holds more
        // than 252 of its 256.
        if (used >= 253 - 3) {
            write(piece, static_cast<unsigned>(used));
            used = 0;
        }
    }
    if (used) write(piece, static_cast<unsigned>(used));
}

void QBMessage::setMsgLen(unsigned len) {
    // Bits above the low 24 are dropped here; setSize and write check kMaxLength before calling.
    m_header[1] = static_cast<uint8_t>(len >> 16);
    m_header[2] = static_cast<uint8_t>(len >> 8);
    m_header[3] = static_cast<uint8_t>(len);
}

void QBMessage::setMsgTime(uint32_t time) {
    m_header[4] = static_cast<uint8_t>(time >> 16);
    m_header[5] = static_cast<uint8_t>(time >> 8);
    m_header[6] = static_cast<uint8_t>(time);
    // The top byte goes last: 0x01020304 is stored as 02 03 04 01.
    m_header[7] = static_cast<uint8_t>(time >> 24);
}

void QBMessage::setStreamID(uint32_t id) {
    m_header[8] = static_cast<uint8_t>(id >> 16);
    m_header[9] = static_cast<uint8_t>(id >> 8);
    m_header[10] = static_cast<uint8_t>(id);
}

unsigned QBMessage::getMsgLen() const {
    return static_cast<unsigned>(m_header[1]) << 16 | static_cast<unsigned>(m_header[2]) << 8 | m_header[3];
}

uint32_t QBMessage::getMsgTime() const {
    return static_cast<uint32_t>(m_header[7]) << 24 | static_cast<uint32_t>(m_header[4]) << 16 |
           static_cast<uint32_t>(m_header[5]) << 8 | m_header[6];
}

uint32_t QBMessage::getStreamID() const {
    return static_cast<uint32_t>(m_header[8]) << 16 | static_cast<uint32_t>(m_header[9]) << 8 | m_header[10];
}

QBMessage* NewQBMessage() { return new QBMessage(1024); }

void DeleteQBMessage(QBMessage* msg) { delete msg; }

QBMessage* CloneQBMessage(const QBMessage* msg) { return msg ? msg->clone() : nullptr; }
