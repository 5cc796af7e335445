// QBChunkInputStream: handshake input, chunk reassembly, received protocol control messages and
// acknowledgements, with every length from the server bounded before it is trusted.
#include "rtmp/chunks/chunk_input_stream.h"

#include <algorithm>
#include <new>

#include "base/streams/byte_fields.h"
#include "rtmp/messages/qb_command.h"
#include "rtmp/transport/rtmp_platform.h"

namespace {
// Indexed by the top two bits of a chunk's first byte. The shorter headers are prefixes of the
// 11-byte one, so the fields they leave out keep the values already in the context's header image.
constexpr int kHeaderSizes[4] = {11, 7, 3, 0};
// Upper bound of the first body allocation. A header that announces 10 MB costs 65536 bytes until
// payload really arrives, then StartPayload grows the buffer.
constexpr unsigned kInitialBody = 65536;
}  // namespace

// Reset does not touch the handshake buffer, so it is freed here in case the connection ended
// between S1 and S2.
QBChunkInputStream::~QBChunkInputStream() {
    Reset();
    delete[] m_handshake;
}

void QBChunkInputStream::SetCallbacks(TChunkRead read, void* data) {
    m_read = read;
    m_readData = data;
}

void QBChunkInputStream::SetEventCallback(TChunkEvent event, void* data) {
    m_event = event;
    m_eventData = data;
}

// Deleting a context also deletes its half-received message, which is why the counters can simply
// go to zero. Handshake progress, chunk size, window, byte counts and the error flag are kept.
void QBChunkInputStream::Reset() {
    while (m_contexts) {
        TChunkContext* next = m_contexts->m_next;
        delete m_contexts;
        m_contexts = next;
    }
    m_current = nullptr;
    m_contextCount = 0;
    m_partialCount = 0;
    m_pendingBytes = 0;
    // Bytes after a reset cannot belong to a chunk whose context is gone.
    m_state = kBasic;
    m_pieceOffset = 0;
    m_pieceRemaining = 0;
}

// Calls the callback at most once and moves offset and remaining together, so a later call resumes
// at the right byte: with 11 wanted and 4 delivered, offset grows by 4 and remaining is 7. A piece
// of length 0 completes without a call, which type-3 headers and empty bodies depend on.
void QBChunkInputStream::Read(uint8_t* dest, int& offset, int& remaining, bool& more, bool& complete) {
    if (remaining > 0 && m_read) {
        bool m = false;
        int n = m_read(m_readData, dest + offset, remaining, &m);
        // A negative or too large answer must not move offset backwards or past the piece.
        n = std::clamp(n, 0, remaining);
        more = m;
        offset += n;
        remaining -= n;
        m_bytesRead += static_cast<uint32_t>(n);
    }
    complete = remaining == 0;
}

// Returns whether the reader may go on. With no callback set, events count as accepted.
bool QBChunkInputStream::Raise(int event, void* first, void* second) {
    if (!m_event) {
        // This is the event whose message changes owner, so with nobody to take it, it has to be
        // freed here.
        if (event == QBChunkOutputStream::kEventAckDue) delete static_cast<QBMessage*>(first);
        return true;
    }
    if (m_event(m_eventData, event, first, second)) return true;
    // The flag stops ReadMessage's loop even where the caller ignores the result.
    Fail();
    return false;
}

// True once S0, S1 and S2 were read and accepted. Progress lives in m_versionRead and
// m_handshakeRemaining, so a short read returns false and the next call goes on from the same
// byte.
bool QBChunkInputStream::Handshake(bool& more) {
    bool complete = false;
    if (!m_versionRead) {
        uint8_t s0 = 0;
        int offset = 0, remaining = 1;
        Read(&s0, offset, remaining, more, complete);
        if (!complete) return false;
        m_versionRead = 1;
        // The cast is signed: bytes from 0x80 up turn negative, pass the next test and are stopped
        // by the comparison with 3 further down.
        m_version = static_cast<int8_t>(s0);
        if (m_version >= 4) {
            Fail();
            return false;
        }
        if (!Raise(QBChunkOutputStream::kEventS0, reinterpret_cast<void*>(uintptr_t{s0}), nullptr)) return false;
        if (m_version != 3) {
            m_acksEnabled = 0;
            Raise(QBChunkOutputStream::kEventOldVersion, nullptr, nullptr);
            Fail();  // no other version is spoken, whatever the event's answer
            return false;
        }
    }
    while (m_handshakeRemaining > 0) {
        if (!m_handshake) {
            m_handshake = new (std::nothrow) uint8_t[kHandshakeSize];
            if (!m_handshake) {
                Fail();
                return false;
            }
        }
        // One counter covers both parts. At 3072 S1 begins at offset 0; after 1000 bytes it is
        // 2072, which leaves 536 to read at offset 1000; at 1536 S2 begins at offset 0 of the same
        // buffer.
        bool s1 = m_handshakeRemaining > kHandshakeSize;
        int remaining = s1 ? m_handshakeRemaining - kHandshakeSize : m_handshakeRemaining;
        int offset = kHandshakeSize - remaining;
        if (m_handshakeRemaining == 2 * kHandshakeSize) m_s1Start = GetTime();  // until S1's first byte
        int before = remaining;
        Read(m_handshake, offset, remaining, more, complete);
        // Must come before the completeness test, or the bytes of a short read would be forgotten.
        m_handshakeRemaining -= before - remaining;
        if (!complete) return false;
        if (s1) {
            m_s1Elapsed = GetTime() - m_s1Start;
            // The buffer is only lent: S2 overwrites it, so the callback has to copy what it
            // needs. The elapsed time travels as a number inside the pointer argument.
            if (!Raise(QBChunkOutputStream::kEventS1, m_handshake, reinterpret_cast<void*>(uintptr_t{m_s1Elapsed})))
                return false;
        } else {
            // The answer is kept until the buffer is freed, so a refusal does not leak it.
            bool ok = Raise(QBChunkOutputStream::kEventS2, m_handshake, nullptr);
            delete[] m_handshake;
            m_handshake = nullptr;
            if (!ok) return false;
        }
    }
    return true;
}

TChunkContext* QBChunkInputStream::FindContext(int csid) {
    for (TChunkContext* c = m_contexts; c; c = c->m_next)
        if (c->m_csid == csid) return c;
    return nullptr;
}

// Gives up a half-received message but keeps the context and its header image, against which later
// short headers are still read.
void QBChunkInputStream::DropPartial(TChunkContext* ctx) {
    if (!ctx->m_msg) return;
    // The capacity was added to the total, not the bytes received, so the capacity comes off, and
    // before the message is deleted.
    m_pendingBytes -= ctx->m_msg->getCapacity();
    --m_partialCount;
    delete ctx->m_msg;
    ctx->m_msg = nullptr;
    ctx->m_bytesDone = 0;
}

// Runs when the basic header is complete: finds or creates the context of the id and sets up the
// read of the message header.
void QBChunkInputStream::StartHeader(int csid) {
    TChunkContext* ctx = FindContext(csid);
    if (!ctx) {
        // Each seen id costs a context for the life of the connection, so their number is capped.
        if (m_contextCount >= kMaxChunkStreams) {
            Fail();
            return;
        }
        ctx = new (std::nothrow) TChunkContext;
        if (!ctx) {
            Fail();
            return;
        }
        ctx->m_csid = csid;
        ctx->m_next = m_contexts;
        m_contexts = ctx;
        ++m_contextCount;
    }
    m_current = ctx;
    int fmt = m_basic[0] >> 6;
    if (fmt == 0) ctx->m_msgTime = 0;  // the time accumulator: a type-0 header gives an absolute time
    m_state = kMessageHeader;
    m_pieceOffset = 0;
    // The bytes go over the start of the stored image. A first byte of 0x83 means format 2 on id
    // 3: three bytes replace the timestamp, while length, type and stream id stay.
    m_pieceRemaining = kHeaderSizes[fmt];
}

// Runs once per chunk, not per message. An empty m_msg means a new message starts; otherwise the
// chunk continues the one in progress.
void QBChunkInputStream::StartPayload() {
    TChunkContext* ctx = m_current;
    if (!ctx->m_msg) {
        uint32_t length = ctx->GetMsgLen();
        if (length > kMaxMessageLength) {
            Fail();
            return;
        }
        unsigned capacity = std::min<unsigned>(length, kInitialBody);
        if (m_partialCount >= kMaxPartialMessages || m_pendingBytes + capacity > kMaxPendingBytes) {
            Fail();
            return;
        }
        auto* msg = new (std::nothrow) QBMessage(capacity);
        // The accounting adds and later subtracts getCapacity(), so a message with any other
        // capacity than requested is treated as a failed allocation.
        if (!msg || msg->getCapacity() != capacity) {
            delete msg;
            Fail();
            return;
        }
        // Done only when a message starts, so continuation chunks do not add the delta again. A
        // type-0 header with 1000 gives 1000, and a following delta of 40 gives 1040.
        ctx->m_msgTime += ctx->GetMsgDelta();
        msg->setMsgType(ctx->GetMsgTypeId());
        msg->setStreamID(ctx->GetMsgStreamId());
        msg->setMsgTime(ctx->m_msgTime);
        msg->setMsgLen(length);
        ctx->m_msg = msg;
        ctx->m_bytesDone = 0;
        ++m_partialCount;
        m_pendingBytes += capacity;
    }
    // The length of a message in progress is its own: header bytes that change mid-message
    // cannot make the rest of it larger than its buffer was sized for.
    QBMessage* msg = ctx->m_msg;
    uint32_t length = msg->getMsgLen();
    // With chunk size 128 a message of 300 bytes arrives as 128, 128 and 44.
    uint32_t piece = std::min<uint32_t>(static_cast<uint32_t>(m_chunkSize), length - ctx->m_bytesDone);
    uint32_t need = ctx->m_bytesDone + piece;
    unsigned capacity = msg->getCapacity();
    if (need > capacity) {
        // Doubles, but never beyond the message length: at length 200000 the capacity goes from
        // 65536 to 131072 to 200000. Growing before the read keeps the payload state from writing
        // past the buffer.
        unsigned grown = std::min<unsigned>(std::max<unsigned>(need, 2 * capacity), length);
        if (m_pendingBytes - capacity + grown > kMaxPendingBytes || !msg->reallocBuffer(grown)) {
            Fail();
            return;
        }
        m_pendingBytes += grown - capacity;
    }
    m_state = kPayload;
    m_pieceOffset = static_cast<int>(ctx->m_bytesDone);
    m_pieceRemaining = static_cast<int>(piece);
}

// Runs the chunk state machine until a message is complete, input runs short or the error flag is
// set. Null covers the last two, and HasError tells them apart. The position is kept in members,
// so a call may stop inside any piece.
QBMessage* QBChunkInputStream::ReadMessage(bool& more) {
    more = false;
    if (m_error) return nullptr;
    if (m_handshakeRemaining > 0 || !m_versionRead) {
        if (!Handshake(more)) return nullptr;
    }
    bool complete = false;
    while (!m_error) {
        switch (m_state) {
            case kBasic: {
                if (m_pieceRemaining == 0) {
                    m_pieceOffset = 0;
                    m_pieceRemaining = 1;
                }
                Read(m_basic, m_pieceOffset, m_pieceRemaining, more, complete);
                if (!complete) return nullptr;
                m_pieceOffset = 0;
                int low = m_basic[0] & 0x3F;
                if (low <= 1) {
                    // The two-byte form does not send this byte, yet the id formula below uses it,
                    // so an old value has to go.
                    m_basic[2] = 0;
                    m_state = kExtendedId;
                    m_pieceOffset = 1;
                    m_pieceRemaining = low + 1;
                } else {
                    StartHeader(low);
                }
                break;
            }
            case kExtendedId:
                Read(m_basic, m_pieceOffset, m_pieceRemaining, more, complete);
                if (!complete) return nullptr;
                // A marker of 0 followed by 10 gives id 74; a marker of 1 followed by 10 and 2
                // gives 10 + 512 + 64 = 586.
                StartHeader(m_basic[1] + 256 * m_basic[2] + 64);
                break;
            case kMessageHeader:
                Read(m_current->GetHeaderImage(), m_pieceOffset, m_pieceRemaining, more, complete);
                if (!complete) return nullptr;
                if (m_current->HasExtendedTimestamp()) {
                    m_state = kExtendedTime;
                    // The extended time is stored right behind the 11 header bytes. A type-3
                    // header leaves the image unchanged, so its chunk reads these four bytes again
                    // if the previous one did.
                    m_pieceOffset = 11;
                    m_pieceRemaining = 4;
                } else {
                    StartPayload();
                }
                break;
            case kExtendedTime:
                Read(m_current->GetHeaderImage(), m_pieceOffset, m_pieceRemaining, more, complete);
                if (!complete) return nullptr;
                StartPayload();
                break;
            case kPayload: {
                TChunkContext* ctx = m_current;
                Read(ctx->m_msg->getBody(), m_pieceOffset, m_pieceRemaining, more, complete);
                // m_pieceOffset counts from the start of the body, not of the chunk, so it can be
                // taken over as it is.
                ctx->m_bytesDone = static_cast<uint32_t>(m_pieceOffset);
                if (!complete) return nullptr;
                m_state = kBasic;
                m_pieceOffset = 0;
                m_pieceRemaining = 0;
                // An unfinished message stays in its context while the loop goes on, so chunks of
                // other streams may come in between.
                if (ctx->m_bytesDone < ctx->m_msg->getMsgLen()) break;
                QBMessage* msg = ctx->m_msg;
                m_pendingBytes -= msg->getCapacity();
                --m_partialCount;
                // Detached before it is handed on: neither a later Reset nor an abort naming this
                // same chunk stream may delete it a second time.
                ctx->m_msg = nullptr;
                ctx->m_bytesDone = 0;
                // Messages on chunk stream 2 are consumed here and the loop continues, so a new
                // chunk size already holds for the next chunk.
                if (ctx->m_csid == 2) {
                    ApplyProtocolMsg(msg);
                    break;
                }
                return msg;
            }
        }
    }
    return nullptr;
}

// Owns msg and frees it at the end, so the cases must break and not return.
void QBChunkInputStream::ApplyProtocolMsg(QBMessage* msg) {
    QBControl body(msg->getMsgType(), msg->getBody(), static_cast<int>(msg->getMsgLen()));
    switch (msg->getMsgType()) {
        case 1: {
            uint32_t size = body.GetDWord();
            // 0 would never finish a chunk and the top bit makes no sense as a size: both end the read.
            if (body.HasError() || size == 0 || size > 0x7FFFFFFF) Fail();
            else m_chunkSize = static_cast<int>(size);
            break;
        }
        case 2: {
            uint32_t csid = body.GetDWord();
            if (body.HasError()) {
                Fail();
                break;
            }
            // An id without a context or without a half-received message changes nothing.
            for (TChunkContext* c = m_contexts; c; c = c->m_next)
                if (static_cast<uint32_t>(c->m_csid) == csid) DropPartial(c);
            break;
        }
        case 3:
            if (msg->getMsgLen() < 4) Fail();
            else Raise(QBChunkOutputStream::kEventAckReceived, msg, nullptr);
            break;
        case 4: Raise(QBChunkOutputStream::kEventUserControl, msg, nullptr); break;
        case 5: {
            uint32_t window = body.GetDWord();
            if (body.HasError()) {
                Fail();
                break;
            }
            m_window = window;
            if (Raise(QBChunkOutputStream::kEventWindowSize, reinterpret_cast<void*>(uintptr_t{window}), nullptr))
                TriggerAck(1);
            break;
        }
        case 6:
            if (msg->getMsgLen() < 5) Fail();
            else Raise(QBChunkOutputStream::kEventPeerBandwidth, msg, nullptr);
            break;
        default: Fail(); break;
    }
    delete msg;
}

// Raises an acknowledgement once more than window >> shift bytes arrived since the last one; a
// larger shift acknowledges earlier.
void QBChunkInputStream::TriggerAck(unsigned shift) {
    if (!m_acksEnabled || m_error) return;
    // Unsigned subtraction stays right when the 32-bit count wraps.
    uint32_t since = m_bytesRead - m_bytesAtLastAck;
    // The shift is capped because shifting a 32-bit value by 32 or more is undefined.
    if (since <= m_window >> std::min(shift, 31u)) return;
    if (m_bytesRead > 0xEFFFFFFF) m_bytesRead = m_bytesAtLastAck = since;
    m_bytesAtLastAck = m_bytesRead;
    QBMessage* ack = NewQBMessage();
    uint8_t seq[4];
    kaze::Bytes::PutBE32(seq, m_bytesRead);
    if (!ack || !ack->write(seq, 4)) {
        delete ack;
        return;
    }
    // The message passes to the callback without a type; QBChunkOutputStream's handler sets it to
    // 3.
    Raise(QBChunkOutputStream::kEventAckDue, ack, nullptr);
}
