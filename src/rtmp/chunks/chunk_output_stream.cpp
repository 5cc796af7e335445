// QBChunkOutputStream: handshake output, chunk headers, weighted scheduling, send window.
#include "rtmp/chunks/chunk_output_stream.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/streams/byte_fields.h"
#include "rtmp/messages/qb_command.h"
#include "rtmp/transport/rtmp_logger.h"

namespace {
constexpr uint32_t kLcgMultiplier = 69069;  // the server only echoes the filler

using kaze::Bytes::GetBE24;
using kaze::Bytes::GetBE32;
using kaze::Bytes::PutBE24;
using kaze::Bytes::PutBE32;

// The queues are linked through the messages' own next pointer, so a message can be in one queue
// at a time. No lock is taken here: the caller holds m_lock.
void Append(QBMessage*& head, QBMessage*& tail, QBMessage* msg) {
    msg->next = nullptr;
    if (tail) tail->next = msg;
    else head = msg;
    tail = msg;
}

QBMessage* Pop(QBMessage*& head, QBMessage*& tail) {
    QBMessage* msg = head;
    if (!msg) return nullptr;
    head = msg->next;
    // Taking the last message must clear the tail too, or the next Append would link onto a
    // message that has already left the queue.
    if (!head) tail = nullptr;
    msg->next = nullptr;
    return msg;
}

void DeleteList(QBMessage*& head, QBMessage*& tail) {
    while (QBMessage* m = Pop(head, tail)) delete m;
}
}  // namespace

// ---- TChunkContext

TChunkContext::~TChunkContext() { delete m_msg; }

void TChunkContext::SetCallbacks(TChunkFetch fetch, void* data) {
    m_fetch = fetch;
    m_fetchData = data;
}

// A missing fetch callback counts as an empty source. The flag has a lock of its own, so it can be
// queried without the stream's m_lock.
QBMessage* TChunkContext::GetNextMessage(uint32_t* streamId, uint32_t* time) {
    QBMessage* msg = m_fetch ? m_fetch(m_fetchData, m_slot, streamId, time) : nullptr;
    if (!msg) {
        std::lock_guard<TMutex> guard(m_emptyLock);
        m_emptyOnRequest = 1;
    }
    return msg;
}

bool TChunkContext::WasEmptyOnRequest() {
    std::lock_guard<TMutex> guard(m_emptyLock);
    return m_emptyOnRequest != 0;
}

// A successful fetch does not clear the flag; it stays set until this call.
void TChunkContext::ResetEmptyOnRequest() {
    std::lock_guard<TMutex> guard(m_emptyLock);
    m_emptyOnRequest = 0;
}

// Sent chunks weighed by the context's share of all priorities; SelectContext takes the lowest
// value. With priorities 1000 and 500 (sum 1500), 10 chunks of the first and 5 of the second both
// score 15, so the first gets twice as many. Values below 1 are replaced to avoid dividing by
// zero.
float TChunkContext::ScheduleStatus(int sum) const {
    float priority = static_cast<float>(m_priority > 0 ? m_priority : 1);
    return static_cast<float>(m_sentCount) / (priority / static_cast<float>(sum > 0 ? sum : 1));
}

// Only the top two bits count, so the whole first byte of a basic header can be passed with its id
// bits.
int TChunkContext::GetHeaderSize(uint8_t fmtBits) {
    switch (fmtBits & 0xC0) {
        case 0x00: return 11;
        case 0x40: return 7;
        case 0x80: return 3;
        default: return 0;
    }
}

void TChunkContext::SetMsgDelta(uint32_t v) {
    // 0xFFFFFF in the three-byte field is the marker for the extended time, so that value itself
    // must take the long form. 0xFFFFFE still fits in three bytes; 0xFFFFFF writes the marker and
    // the full value at offset 11.
    if (v > 0xFFFFFE) {
        PutBE24(m_header, 0xFFFFFF);
        PutBE32(m_header + 11, v);
    } else {
        PutBE24(m_header, v);
        PutBE32(m_header + 11, 0);
    }
}

uint32_t TChunkContext::GetMsgDelta() const {
    if (HasExtendedTimestamp())
        return GetBE32(m_header + 11);
    return GetBE24(m_header);
}

uint32_t TChunkContext::GetMsgLen() const { return GetBE24(m_header + 3); }
void TChunkContext::SetMsgLen(uint32_t len) { PutBE24(m_header + 3, len); }

// The stream id is little-endian, unlike the other header fields: id 1 is stored as 01 00 00 00.
uint32_t TChunkContext::GetMsgStreamId() const {
    return static_cast<uint32_t>(m_header[7]) | static_cast<uint32_t>(m_header[8]) << 8 |
           static_cast<uint32_t>(m_header[9]) << 16 | static_cast<uint32_t>(m_header[10]) << 24;
}

void TChunkContext::SetMsgStreamId(uint32_t id) {
    m_header[7] = static_cast<uint8_t>(id);
    m_header[8] = static_cast<uint8_t>(id >> 8);
    m_header[9] = static_cast<uint8_t>(id >> 16);
    m_header[10] = static_cast<uint8_t>(id >> 24);
}

// ---- QBChunkOutputStream

QBChunkOutputStream::QBChunkOutputStream() {
    // The first acknowledgement measures its elapsed time from here.
    m_flow.m_lastAckTime = GetTime();
    m_protocol = new TChunkContext;
    // The id must be set before Register, which would otherwise assign one from 3 upwards.
    m_protocol->SetChunkStreamId(2);
    // Control messages thus pass through the same scheduler as the other contexts, with this
    // object's two queues as their source.
    m_protocol->SetCallbacks(&QBChunkOutputStream::GetNextMessage, this);
    Register(m_protocol, 1000, 0);
}

QBChunkOutputStream::~QBChunkOutputStream() {
    std::lock_guard<TMutex> guard(m_lock);
    m_current = nullptr;
    // Every context left belongs to us now, flagged or not.
    while (TChunkContext* ctx = m_contexts) {
        m_contexts = ctx->m_next;
        delete ctx;
    }
    m_protocol = nullptr;
    // Takes m_lock again on the same thread, as several methods here do, so TMutex has to be
    // recursive.
    Reset();
    delete[] m_flow.m_c2;
    m_flow.m_c2 = nullptr;
}

void QBChunkOutputStream::SetCallbacks(TChunkWrite write, void* data) {
    m_write = write;
    m_writeData = data;
}

// Takes ownership: the context is deleted by HandleUnregistration or the destructor. The list
// stays sorted by chunk stream id, and a new context gets the lowest free id from 3 up. With 2, 3
// and 5 in use the candidate goes 3, 4, then stops before 5, so the new one becomes 4.
void QBChunkOutputStream::Register(TChunkContext* ctx, int priority, int slot) {
    if (!ctx) return;
    std::lock_guard<TMutex> guard(m_lock);
    ctx->m_slot = slot;
    ctx->m_priority = priority;
    if (ctx->m_csid == 2) {
        ctx->m_next = m_contexts;
        m_contexts = ctx;
    } else {
        int candidate = 3;
        TChunkContext* prev = nullptr;
        TChunkContext* cur = m_contexts;
        while (cur && cur->m_csid <= candidate) {
            candidate = cur->m_csid + 1;
            prev = cur;
            cur = cur->m_next;
        }
        ctx->m_csid = candidate;
        ctx->m_next = cur;
        if (prev) prev->m_next = ctx;
        else m_contexts = ctx;
    }
    m_prioritySum += priority;
    // All counts start over together. A newcomer with count 0 among contexts with high counts
    // would otherwise win each pick until it caught up.
    ClearSchedule();
}

// Only sets a mark, since the writer may be in the middle of a chunk of this context. The deletion
// follows at a later selection, so the caller must not use ctx after this call.
void QBChunkOutputStream::Unregister(TChunkContext* ctx) {
    if (!ctx) return;
    std::lock_guard<TMutex> guard(m_lock);
    ctx->m_unregisterPending = 1;
}

// Deletes the marked contexts. It runs at the start of SelectContext, between two chunks, with
// m_lock held by WriteMessage.
void QBChunkOutputStream::HandleUnregistration() {
    bool removed = false;
    TChunkContext** link = &m_contexts;
    while (TChunkContext* ctx = *link) {
        // The context being written is passed over, because m_current still points to it; its mark
        // stays for a later round.
        if (!ctx->m_unregisterPending || ctx == m_current) {
            link = &ctx->m_next;
            continue;
        }
        *link = ctx->m_next;
        if (ctx->m_msg) {
            // The peer holds a half message on this chunk stream: tell it to drop it.
            QBControl abort;
            abort.setCtrlID(2);
            abort.setUserArg(QBData(ctx->m_csid), 2);
            if (QBMessage* m = abort.getControlResponse()) QueueProtocolMsg(m);
        }
        m_prioritySum -= ctx->m_priority;
        if (ctx == m_protocol) m_protocol = nullptr;
        // The context's destructor frees its half-sent message as well.
        delete ctx;
        removed = true;
    }
    // The ring remembers ids, and Register may give a freed id to a new context. Old entries would
    // then lower the count of the wrong one.
    if (removed) ClearSchedule();
}

// m_sentCount is the number of ring entries with the context's id, so both have to be cleared
// together. 0 marks an unused entry, as ids start at 2.
void QBChunkOutputStream::ClearSchedule() {
    std::lock_guard<TMutex> guard(m_lock);
    for (TChunkContext* ctx = m_contexts; ctx; ctx = ctx->m_next) ctx->m_sentCount = 0;
    std::fill(std::begin(m_ring), std::end(m_ring), 0);
    m_ringPos = 0;
}

void QBChunkOutputStream::DropQueues() {
    DeleteList(m_protoHead, m_protoTail);
    DeleteList(m_userHead, m_userTail);
    m_queuedControl = 0;
}

int QBChunkOutputStream::QueuedControlMessages() {
    std::lock_guard<TMutex> guard(m_lock);
    return m_queuedControl;
}

// Forgets the chunk in progress and the queued control messages. Handshake state, flow numbers and
// registered contexts are left alone.
void QBChunkOutputStream::Reset() {
    std::lock_guard<TMutex> guard(m_lock);
    m_current = nullptr;
    m_writeState = 2;
    m_pieceOffset = m_pieceRemaining = m_pieceSize = 0;
    DropQueues();
    ClearSchedule();
}

// Takes ownership. Null is accepted, so the result of getControlResponse can be passed on
// unchecked.
void QBChunkOutputStream::QueueProtocolMsg(QBMessage* msg) {
    if (!msg) return;
    std::lock_guard<TMutex> guard(m_lock);
    Append(m_protoHead, m_protoTail, msg);
    ++m_queuedControl;
}

void QBChunkOutputStream::QueueUserCtlMsg(QBMessage* msg) {
    if (!msg) return;
    std::lock_guard<TMutex> guard(m_lock);
    Append(m_userHead, m_userTail, msg);
    ++m_queuedControl;
}

// The fetch callback of chunk stream 2. Protocol messages go first; user control messages follow
// only when that queue is empty.
QBMessage* QBChunkOutputStream::GetNextMessage(void* self, int, uint32_t* streamId, uint32_t* time) {
    auto* out = static_cast<QBChunkOutputStream*>(self);
    std::lock_guard<TMutex> guard(out->m_lock);
    QBMessage* msg = Pop(out->m_protoHead, out->m_protoTail);
    if (!msg) msg = Pop(out->m_userHead, out->m_userTail);
    if (msg) {
        --out->m_queuedControl;
        if (streamId) *streamId = msg->getStreamID();
        if (time) *time = msg->getMsgTime();
    }
    return msg;
}

void QBChunkOutputStream::SendUserCtrlMsg(const unsigned char* data, int length) {
    // Null data is accepted only with length 0, which sends an empty body.
    if (length < 0 || (!data && length)) return;
    QBMessage* msg = new QBMessage(static_cast<unsigned>(length));
    msg->setMsgType(4);
    if (!msg->write(data, static_cast<unsigned>(length))) {
        delete msg;
        return;
    }
    QueueUserCtlMsg(msg);
}

// Only queues the message. m_chunkSize changes in ApplyProtocolMsg once the message is fully
// written, because the peer cuts everything before it by the old size.
void QBChunkOutputStream::SetMaxChunkSize(int size) {
    QBControl ctl;
    ctl.setCtrlID(1);
    ctl.setUserArg(QBData(size), 2);
    QueueProtocolMsg(ctl.getControlResponse());
}

void QBChunkOutputStream::SetPeerWindow(unsigned size) {
    QBControl ctl;
    ctl.setCtrlID(5);
    ctl.setUserArg(QBData(size), 2);
    QueueProtocolMsg(ctl.getControlResponse());
}

// Sets our own send window from the first value and, if the second is at least 1, asks the peer to
// limit its output.
void QBChunkOutputStream::SetBWLimit(long window, long peerBandwidth, short limitType) {
    std::lock_guard<TMutex> guard(m_lock);
    if (window > 0) {
        // Kept between 1000 and the largest int, so that the window can neither be close to zero
        // nor overflow.
        int v = static_cast<int>(std::min<long>(std::max<long>(window, 1000), 0x7FFFFFFF));
        int old = m_flow.m_window;
        // Type 0 sets the window outright. Type 1 can only lower it: 2500000 with a request of
        // 1000000 becomes 1000000, and a later request of 2000000 changes nothing. Any other type
        // counts only while the last limit was a type 0.
        if (limitType == 0) {
            m_flow.m_window = v;
            m_flow.m_hardLimit = 1;
        } else if (limitType == 1) {
            m_flow.m_window = std::min(m_flow.m_window, v);
            m_flow.m_hardLimit = 0;
        } else if (m_flow.m_hardLimit && v != m_flow.m_window) {
            m_flow.m_window = v;
        }
        // An unchanged window is not announced again.
        if (m_flow.m_window != old) {
            m_flow.m_sendLimit += static_cast<uint64_t>(m_flow.m_window);
            SetPeerWindow(static_cast<unsigned>(m_flow.m_window));
        }
    }
    if (peerBandwidth >= 1) {
        QBControl ctl;
        ctl.setCtrlID(6);
        ctl.setUserArg(QBData(static_cast<double>(std::max<long>(peerBandwidth, 1000))), 2);
        ctl.setUserArg(QBData(static_cast<int>(limitType)), 0);
        QueueProtocolMsg(ctl.getControlResponse());
    }
}

// Works out how far output may go after an acknowledgement. With window 100000, 300000 bytes
// written, 250000 at the last acknowledgement one second ago and sequence 280000: 50000 bytes were
// sent and 100000 allowed, so the excess is 0. Free room is 100000 - 20000 = 80000, the grant is
// max(30001, 100000), and the new limit is 400000.
void QBChunkOutputStream::HandleWinAckRecv(uint32_t sequence) {
    TChunkOutFlowCtl& f = m_flow;
    uint32_t now = GetTime();
    uint32_t window = static_cast<uint32_t>(f.m_window);
    const uint64_t written = f.m_bytesWritten;
    const uint64_t since = written - f.m_bytesAtLastAck;
    f.m_bytesAtLastAck = written;
    f.m_lastAckSeq = sequence;
    // The peer counts in 32 bits and wraps: what it has not acknowledged yet is the difference
    // modulo 2^32, so a wrapped sequence number needs no bookkeeping of its own.
    uint32_t unacknowledged = static_cast<uint32_t>(written) - sequence;
    // What the window, read as bytes per second, permits for the milliseconds since the last
    // acknowledgement. The product is 64-bit because it easily exceeds 32 bits.
    uint64_t allowed = static_cast<uint64_t>(window) * (now - f.m_lastAckTime) / 1000u;
    f.m_lastAckTime = now;
    uint64_t excess = since > allowed ? since - allowed : 0;
    // Signed: more unacknowledged bytes than the window means no free room at all.
    int64_t freeRoom = static_cast<int64_t>(window) - static_cast<int64_t>(unacknowledged);
    if (freeRoom < 0) {
        f.m_sendLimit = written;
    } else {
        // The larger of two grants: the free room less half the window, or the window less what
        // was sent too fast.
        int64_t grant = std::max<int64_t>(freeRoom - window / 2 + 1,
                                          static_cast<int64_t>(window) - static_cast<int64_t>(excess));
        // A negative grant holds output back below what was written, never below nothing.
        int64_t limit = static_cast<int64_t>(written) + grant;
        f.m_sendLimit = limit > 0 ? static_cast<uint64_t>(limit) : 0;
    }
}

// C2 is S1 sent back with the elapsed time in bytes 4 to 7. It is a copy because the reader reuses
// its buffer for S2. Setting m_c2 is also what lets WriteMessage leave handshake state 2.
void QBChunkOutputStream::HandleConnectAck(const uint8_t* s1, unsigned elapsed) {
    if (!s1) return;
    uint8_t* c2 = new uint8_t[kHandshakeSize];
    std::memcpy(c2, s1, kHandshakeSize);
    PutBE32(c2 + 4, elapsed);
    delete[] m_flow.m_c2;
    m_flow.m_c2 = c2;
    m_flow.m_c2Remaining = kHandshakeSize;
}

// Receives the reader's events; false makes the reader stop with an error. It takes m_lock because
// the writer uses the same queues and flow numbers.
bool QBChunkOutputStream::HandleFlowControlEvent(int event, void* first, void* second) {
    std::lock_guard<TMutex> guard(m_lock);
    switch (event) {
        case kEventAckDue: {
            auto* msg = static_cast<QBMessage*>(first);
            if (!msg) return true;
            msg->setMsgType(3);
            QueueProtocolMsg(msg);
            // Lifts the window stop in WriteMessage until the acknowledgement is written;
            // otherwise both sides could wait for each other.
            m_flow.m_ackPending = 1;
            return true;
        }
        case kEventAckReceived: {
            auto* msg = static_cast<QBMessage*>(first);
            if (!msg) return true;
            // The message still belongs to the reader, so it is only read here and not deleted.
            QBControl body(3, msg->getBody(), static_cast<int>(msg->getMsgLen()));
            uint32_t sequence = body.GetDWord();
            if (!body.HasError()) HandleWinAckRecv(sequence);
            return true;
        }
        case kEventS0: return static_cast<uint8_t>(reinterpret_cast<uintptr_t>(first)) >= 3;
        case kEventS1: HandleConnectAck(static_cast<const uint8_t*>(first), static_cast<unsigned>(reinterpret_cast<uintptr_t>(second))); return true;
        case kEventS2: return true;
        case kEventPeerBandwidth: {
            auto* msg = static_cast<QBMessage*>(first);
            if (!msg) return true;
            QBControl body(6, msg->getBody(), static_cast<int>(msg->getMsgLen()));
            int32_t size = static_cast<int32_t>(body.GetDWord());
            uint8_t type = body.GetByte();
            // The peer's limit applies to our sending, hence the window argument; with 0 as the
            // second value no type-6 message goes back.
            if (!body.HasError()) SetBWLimit(size, 0, type);
            return true;
        }
        case kEventWindowSize: return true;
        default: return false;  // 3 (old version) and anything unknown: the connection is closed
    }
}

// Chunk and handshake bytes both leave through here, so m_bytesWritten covers the whole
// connection, which HandleWinAckRecv needs to compare it with the peer's count. attempted is set
// even if nothing is taken, so the caller can tell a blocked connection from having nothing to
// send.
int QBChunkOutputStream::Offer(const uint8_t* bytes, int length, bool& attempted) {
    if (length <= 0 || !m_write) return 0;
    attempted = true;
    int n = m_write(m_writeData, bytes, length);
    // A negative result counts as nothing written.
    n = std::clamp(n, 0, length);
    m_flow.m_bytesWritten += static_cast<uint64_t>(n);
    return n;
}

bool QBChunkOutputStream::DoConnectAck(int version, bool& attempted) {
    if (m_handshakeWritten) return true;
    // Size 0 means not built yet. Later calls skip this part, so a resumed write continues the
    // same bytes and not a C1 with a new clock.
    if (!m_c0c1Size) {
        m_c0c1[0] = static_cast<uint8_t>(version);
        m_c0c1Size = 1;
        // Versions up to 2 send the single version byte; above that it is 1 + 1536 = 1537 bytes.
        if (version > 2) {
            uint8_t* c1 = m_c0c1 + 1;
            uint32_t clock = GetTime();
            PutBE32(c1, clock);
            std::memset(c1 + 4, 0, kHandshakeSize - 4);
            uint32_t x = clock & 0xFF;
            // Fills each second byte from offset 8; the ones between keep the zero from memset.
            for (int i = 8; i < kHandshakeSize; i += 2) {
                x = x * kLcgMultiplier + 1;
                c1[i] = static_cast<uint8_t>(x);
            }
            m_c0c1Size += kHandshakeSize;
        }
    }
    // Resumed until every byte is taken: a short write must not lose part of C1.
    m_c0c1Offset += Offer(m_c0c1 + m_c0c1Offset, m_c0c1Size - m_c0c1Offset, attempted);
    if (m_c0c1Offset < m_c0c1Size) return false;
    m_handshakeWritten = 1;
    return true;
}

// Chooses the context for the next chunk, or null if none has anything to send. Each round without
// success marks one context exhausted, so the loop ends after at most one round per context. The
// caller holds m_lock.
TChunkContext* QBChunkOutputStream::SelectContext(bool& newMessage) {
    HandleUnregistration();
    for (TChunkContext* ctx = m_contexts; ctx; ctx = ctx->m_next) ctx->m_exhausted = 0;
    TChunkContext* chosen = nullptr;
    for (;;) {
        chosen = nullptr;
        float best = 0;
        for (TChunkContext* ctx = m_contexts; ctx; ctx = ctx->m_next) {
            if (ctx->m_exhausted) continue;
            float score = ctx->ScheduleStatus(m_prioritySum);
            // The strict comparison leaves ties to the earlier context. The list is sorted by id,
            // so after a cleared schedule chunk stream 2 is asked first.
            if (!chosen || score < best) {
                chosen = ctx;
                best = score;
            }
        }
        if (!chosen) return nullptr;
        // A message already in progress gets its next chunk without a fetch, and newMessage =
        // false leads to a type-3 header.
        if (chosen->m_msg) {
            newMessage = false;
            break;
        }
        uint32_t streamId = 0, time = 0;
        if (QBMessage* msg = chosen->GetNextMessage(&streamId, &time)) {
            chosen->m_msg = msg;
            chosen->m_msgStreamId = streamId;
            chosen->m_msgTime = time;
            chosen->m_bytesDone = 0;
            newMessage = true;
            break;
        }
        chosen->m_exhausted = 1;
    }
    chosen->m_sentCount++;
    // The ring holds the last 100 picks. The entry about to be overwritten leaves its context's
    // count, so pick 101 removes pick 1 and old traffic stops weighing on the schedule.
    if (int old = m_ring[m_ringPos]) {
        for (TChunkContext* ctx = m_contexts; ctx; ctx = ctx->m_next) {
            if (ctx->m_csid == old) {
                ctx->m_sentCount--;
                break;
            }
        }
    }
    m_ring[m_ringPos] = chosen->m_csid;
    m_ringPos = (m_ringPos + 1) % 100;
    return chosen;
}

// Picks the shortest header the peer can complete from the previous one on this chunk stream. The
// stored image must match what the peer remembers, so fields change only when they are sent. Times
// 1000, 1040 and 1080 with equal length and type give a full header, then a three-byte one with
// delta 40, then none.
void QBChunkOutputStream::BuildHeader(TChunkContext* ctx, bool newMessage) {
    uint8_t fmt = 0xC0;
    if (newMessage) {
        QBMessage* msg = ctx->m_msg;
        uint32_t time = ctx->m_msgTime;
        // Signed and 64-bit, so a time that goes backwards shows as negative and gets a full
        // header with the absolute time.
        int64_t delta = static_cast<int64_t>(time) - static_cast<int64_t>(ctx->m_lastTime);
        if (ctx->m_msgStreamId != ctx->GetMsgStreamId() || ctx->m_lastTime == 0 || delta < 0) {
            fmt = 0x00;
            ctx->SetMsgTypeId(msg->getMsgType());
            ctx->SetMsgStreamId(ctx->m_msgStreamId);
            ctx->SetMsgLen(msg->getMsgLen());
            ctx->SetMsgDelta(time);
        } else if (msg->getMsgLen() == ctx->GetMsgLen() && msg->getMsgType() == ctx->GetMsgTypeId()) {
            if (static_cast<uint32_t>(delta) != ctx->GetMsgDelta()) {
                fmt = 0x80;
                ctx->SetMsgDelta(static_cast<uint32_t>(delta));
            }
        } else {
            fmt = 0x40;
            ctx->SetMsgTypeId(msg->getMsgType());
            ctx->SetMsgLen(msg->getMsgLen());
            ctx->SetMsgDelta(static_cast<uint32_t>(delta));
        }
    }
    int id = ctx->m_csid;
    // The reverse of the reader's id formula: 63 fits in the first byte, 64 becomes marker 0 and
    // byte 0, and 320 becomes marker 1 with bytes 0 and 1.
    if (id < 64) {
        m_basic[0] = static_cast<uint8_t>(fmt | id);
        m_pieceSize = 1;
    } else if (id < 320) {
        m_basic[0] = fmt;
        m_basic[1] = static_cast<uint8_t>(id - 64);
        m_pieceSize = 2;
    } else {
        m_basic[0] = static_cast<uint8_t>(fmt | 1);
        m_basic[1] = static_cast<uint8_t>((id - 64) % 256);
        m_basic[2] = static_cast<uint8_t>((id - 64) / 256);
        m_pieceSize = 3;
    }
    m_writeState = 2;
    m_pieceOffset = 0;
    m_pieceRemaining = m_pieceSize;
}

// Applies our own control message after its last byte is written, the same point in the stream at
// which the peer will apply it. Frees the message.
void QBChunkOutputStream::ApplyProtocolMsg(QBMessage* msg) {
    QBControl body(msg->getMsgType(), msg->getBody(), static_cast<int>(msg->getMsgLen()));
    if (msg->getMsgType() == 1) {
        uint32_t size = body.GetDWord();
        // Our own message, but a zero size would stall the writer on empty chunks.
        if (!body.HasError() && size >= 1 && size <= 0xFFFFFF) m_chunkSize = static_cast<int>(size);
    } else if (msg->getMsgType() == 3) {
        m_flow.m_ackPending = 0;
    }
    delete msg;
}

// Ends the current chunk and returns the message if this was its last one, else null. Giving up
// m_current after each chunk lets the scheduler put other contexts between the chunks of a long
// message.
QBMessage* QBChunkOutputStream::FinishChunk() {
    TChunkContext* ctx = m_current;
    QBMessage* msg = ctx->m_msg;
    ctx->m_bytesDone += static_cast<uint32_t>(m_pieceSize);
    unsigned length = msg->getMsgLen();
    QBMessage* done = nullptr;
    if (ctx->m_bytesDone < length) {
        int wanted = static_cast<int>(std::min<unsigned>(length, 1024));
        // Type 8 is audio. A message that needs several chunks asks for a larger size: 300 bytes
        // at chunk size 128 requests 300, and 1024 is the most it asks for.
        if (msg->getMsgType() == 8 && wanted > m_chunkSize) SetMaxChunkSize(wanted);
    } else {
        // The base for the next message's delta.
        ctx->m_lastTime = ctx->m_msgTime;
        // Detached first, because ApplyProtocolMsg deletes the message and otherwise the caller
        // takes it over.
        ctx->m_msg = nullptr;
        ctx->m_bytesDone = 0;
        if (ctx->m_csid == 2) {
            ApplyProtocolMsg(msg);
        } else {
            Logger::Instance()->LogString("QBMessage completed type=%u time=%u length=%u\n", msg->getMsgType(),
                                          msg->getMsgTime(), length);
            done = msg;
        }
    }
    m_current = nullptr;
    m_writeState = 2;
    m_pieceOffset = m_pieceRemaining = m_pieceSize = 0;
    return done;
}

// Writes the handshake first, then at most one chunk per call. Null can mean a blocked write,
// nothing to send, a closed window or a chunk that did not end a message for the caller; attempted
// shows whether any write was tried.
QBMessage* QBChunkOutputStream::WriteMessage(bool& attempted) {
    std::lock_guard<TMutex> guard(m_lock);
    attempted = false;
    TChunkOutFlowCtl& f = m_flow;
    if (f.m_handshakeState == 1) {
        if (!DoConnectAck(f.m_version, attempted)) return nullptr;
        f.m_handshakeState = 2;
    }
    if (f.m_handshakeState == 2) {
        // C2 can only be built from S1, so no chunk goes out until the reader has delivered it.
        if (!f.m_c2) return nullptr;
        // With 1000 bytes remaining, the write continues at offset 536.
        f.m_c2Remaining -= Offer(f.m_c2 + kHandshakeSize - f.m_c2Remaining, f.m_c2Remaining, attempted);
        if (f.m_c2Remaining > 0) return nullptr;
        delete[] f.m_c2;
        f.m_c2 = nullptr;
        f.m_handshakeState = 3;
    }
    // Output stops only ten windows past the limit: with limit 400000 and window 100000, above
    // 1400000 bytes written.
    if (!f.m_ackPending && f.m_bytesWritten > f.m_sendLimit + 10u * static_cast<uint64_t>(f.m_window)) return nullptr;
    // A chunk already begun must be finished first; another header inside it would break the
    // peer's parsing.
    if (!m_current) {
        bool newMessage = false;
        m_current = SelectContext(newMessage);
        if (!m_current) return nullptr;
        BuildHeader(m_current, newMessage);
    }
    // The pieces are basic header (2), message header (3), extended time (4) and payload (5). An
    // empty piece passes straight through, and a short write leaves state and offset for the next
    // call.
    for (;;) {
        TChunkContext* ctx = m_current;
        const uint8_t* piece = nullptr;
        switch (m_writeState) {
            case 2: piece = m_basic; break;
            case 3: piece = ctx->GetHeaderImage(); break;
            case 4: piece = ctx->GetHeaderImage() + 11; break;
            default: piece = ctx->m_msg->getBody() + ctx->m_bytesDone; break;
        }
        int n = Offer(piece + m_pieceOffset, m_pieceRemaining, attempted);
        m_pieceOffset += n;
        m_pieceRemaining -= n;
        if (m_pieceRemaining > 0) return nullptr;
        switch (m_writeState) {
            case 2:
                m_writeState = 3;
                m_pieceSize = TChunkContext::GetHeaderSize(m_basic[0]);
                break;
            case 3:
                m_writeState = 4;
                // Tested for type-3 chunks too, so the extended time is repeated in each chunk,
                // just as the reader expects it.
                m_pieceSize = ctx->HasExtendedTimestamp() ? 4 : 0;
                break;
            case 4:
                m_writeState = 5;
                m_pieceSize = static_cast<int>(std::min<unsigned>(static_cast<unsigned>(m_chunkSize),
                                                                  ctx->m_msg->getMsgLen() - ctx->m_bytesDone));
                break;
            default: return FinishChunk();
        }
        m_pieceOffset = 0;
        m_pieceRemaining = m_pieceSize;
    }
}

int QBChunkOutputStream::GetWindow() {
    std::lock_guard<TMutex> guard(m_lock);
    return m_flow.m_window;
}

int QBChunkOutputStream::GetChunkSize() {
    std::lock_guard<TMutex> guard(m_lock);
    return m_chunkSize;
}

// A copy made under the lock, so its numbers belong to the same moment.
TChunkOutFlowCtl QBChunkOutputStream::GetFlowCtl() {
    std::lock_guard<TMutex> guard(m_lock);
    TChunkOutFlowCtl copy = m_flow;
    copy.m_c2 = nullptr;  // the caller gets the numbers, not our buffer
    return copy;
}
