// QBMessageStream: outgoing queue, fetch for the chunk writer and the video drop policy.
#include "rtmp/chunks/message_stream.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "rtmp/transport/rtmp_logger.h"

// Keeps two linked message queues, one bound for the chunk writer and one for received messages.
// SendMessage passes an outgoing message through the drop policy and the queue limit, links it in
// and wakes the writer, which pulls it out again through the fetch callback set on the context
// here. m_queueLock guards both queues and the drop statistics; since the writer fetches with its
// own lock held, it is woken after m_queueLock is released. The queued byte total, the
// newest-video pointer and the waiting count have to change along with the outgoing list.
QBMessageStream::QBMessageStream(IQueueConnection* connection, IQueueStream* stream)
    : m_connection(connection), m_stream(stream) {
    m_context = new TChunkContext;
    m_context->SetCallbacks(&QBMessageStream::GetNextMessage, this);
}

QBMessageStream::~QBMessageStream() {
    // Once taken, the context is no longer deleted here, because a registered context belongs to
    // the writer. It still carries this object as its fetch data, so fetching must have ended
    // before the stream is destroyed.
    if (!m_contextTaken) delete m_context;
    deleteMessages(m_out);
    deleteMessages(m_in);
}

TChunkContext* QBMessageStream::TakeChunkContext() {
    m_contextTaken = true;
    return m_context;
}

bool QBMessageStream::isKeyFrame(const QBMessage* msg) {
    // Tests one bit of the frame type in the upper four bits: 0x17 passes, 0x27 does not. The
    // length check keeps an empty body from being read.
    return msg->getMsgType() == kVideo && msg->getMsgLen() >= 1 && (msg->getBody()[0] & 0x10) != 0;
}

bool QBMessageStream::isSpecialMsg(const QBMessage* msg) {
    // Codec 7 with packet type 0 is the AVC sequence header, for example a body starting 0x17
    // 0x00. It carries decoder setup, not a picture, so the drop policy spares it.
    return msg->getMsgType() == kVideo && msg->getMsgLen() >= 2 && (msg->getBody()[0] & 0x0F) == 7 &&
           msg->getBody()[1] == 0;
}

namespace {
bool IsMedia(const QBMessage* m) { return m->getMsgType() == QBMessageStream::kAudio || m->getMsgType() == QBMessageStream::kVideo; }
}  // namespace

void QBMessageStream::AdjustWaiting(int delta) {
    // The load and the store are two steps, so writers need the lock to avoid losing an update;
    // GetMessagesWaiting reads the atomic without it.
    std::lock_guard<TMutex> guard(m_counterLock);
    int v = m_waiting.load(std::memory_order_relaxed) + delta;
    m_waiting.store(v < 0 ? 0 : v, std::memory_order_relaxed);
}

int QBMessageStream::GetMessagesWaiting() { return m_waiting.load(std::memory_order_relaxed); }

QBMessage* QBMessageStream::CreateMessage(int type, const void* data, int length, int time) {
    if (length < 0) return nullptr;
    auto* msg = new (std::nothrow) QBMessage(static_cast<unsigned>(length));
    if (!msg) return nullptr;
    // A capacity other than the one asked for is treated as a failed allocation. An empty message
    // skips write, so length 0 is valid and data is not used then.
    if (msg->getCapacity() != static_cast<unsigned>(length) || (length && !msg->write(data, static_cast<unsigned>(length)))) {
        delete msg;
        return nullptr;
    }
    msg->setMsgType(static_cast<uint8_t>(type));
    msg->setMsgTime(static_cast<uint32_t>(time));
    msg->setStreamID(m_stream ? m_stream->GetStreamId() : 0);
    return msg;
}

void QBMessageStream::SendMessage(int type, const void* data, int length, int time) {
    SendMessage(CreateMessage(type, data, length, time));
}

// Takes ownership of msg in every outcome. Null is accepted, so a failed CreateMessage can be
// passed straight in. Audio and video without a stream id are deleted, while other types may wait
// in the queue for one.
void QBMessageStream::SendMessage(QBMessage* msg) {
    if (!msg) return;
    if (IsMedia(msg) && msg->getStreamID() == 0) {
        delete msg;
        return;
    }
    int removed = 0;
    bool queued;
    {
        // The count is adjusted under the same lock as the append. Otherwise a fetch could take
        // the message first, its decrement would be clamped at 0, and the late increment would
        // leave 1 waiting for good. If one message is queued and three old ones are evicted, the
        // change is 1 - 3 = -2.
        std::lock_guard<TMutex> guard(m_queueLock);
        queued = appendMessage(m_out, msg, m_limit, m_discard, &removed);
        // Messages that never reach the writer are not waiting for it.
        AdjustWaiting((queued ? 1 : 0) - removed);
    }
    if (m_connection) m_connection->WakeWriter();
}

// prev must be the node directly before msg, or null when msg is the head. The message is detached
// but not deleted, and no totals are touched.
void QBMessageStream::Unlink(Queue& q, QBMessage* prev, QBMessage* msg) {
    (prev ? prev->next : q.head) = msg->next;
    if (q.tail == msg) q.tail = prev;
    msg->next = nullptr;
}

// Removal from m_out that keeps the totals right; call it before deleting msg, whose type and
// length it reads. Clearing m_lastVideo prevents a dangling pointer, and DropQueuedVideo then
// looks for a replacement itself.
void QBMessageStream::removeMessageFromSend(QBMessage* prev, QBMessage* msg) {
    Unlink(m_out, prev, msg);
    if (IsMedia(msg)) m_queuedBytes -= msg->getMsgLen();
    if (msg == m_lastVideo) m_lastVideo = nullptr;
}

int QBMessageStream::countMessages(const Queue& q) {
    int n = 0;
    for (QBMessage* m = q.head; m; m = m->next) ++n;
    return n;
}

// Frees the nodes without adjusting any totals, so a caller emptying m_out in a live stream must
// reset them, as ClearOutQueue does.
void QBMessageStream::deleteMessages(Queue& q) {
    while (q.head) {
        QBMessage* next = q.head->next;
        delete q.head;
        q.head = next;
    }
    q.tail = nullptr;
}

// Owns msg from here on: it is either linked in or deleted, with false returned. Runs with
// m_queueLock held. The drop policy applies to m_out alone and sees the queue before msg joins it.
bool QBMessageStream::appendMessage(Queue& q, QBMessage* msg, int limit, int discard, int* removed) {
    bool out = &q == &m_out;
    if (out && shouldDropMsg(msg, removed)) {
        Logger::Instance()->LogString("AutoAdjust: Frame dropped[%d].\n", static_cast<int>(msg->getMsgTime()));
        delete msg;
        return false;
    }
    // Evicts from the head, oldest first and whatever the type. With limit 100 and discard 10, the
    // append that finds 100 messages leaves 90 and then adds its own, making 91. With discard 0
    // nothing is evicted and the queue still grows. A limit of -1 skips the count.
    if (limit != -1 && countMessages(q) >= limit) {
        for (int i = 0; i < discard && q.head; ++i) {
            QBMessage* head = q.head;
            if (out) removeMessageFromSend(nullptr, head);
            else Unlink(q, nullptr, head);
            delete head;
            if (out) ++*removed;
        }
    }
    msg->next = nullptr;
    (q.tail ? q.tail->next : q.head) = msg;
    q.tail = msg;
    if (out && IsMedia(msg)) m_queuedBytes += msg->getMsgLen();
    if (out && msg->getMsgType() == kVideo) m_lastVideo = msg;
    return true;
}

// Measures the backlog as the time from the oldest to the newest queued video: 1000 and 3500 give
// 2500. A single video, or none, gives 0. When the queue is empty, *bytes is left as the caller
// set it. The caller holds m_queueLock.
int QBMessageStream::BufferLengthLocked(long* bytes) {
    QBMessage* first = nullptr;
    for (QBMessage* m = m_out.head; m && !first; m = m->next)
        if (m->getMsgType() == kVideo) first = m;
    if (m_out.head && bytes) *bytes = m_queuedBytes;
    if (!first || !m_lastVideo) return 0;
    return static_cast<int>(m_lastVideo->getMsgTime() - first->getMsgTime());
}

int QBMessageStream::getBufferLength(long& bytes) {
    std::lock_guard<TMutex> guard(m_queueLock);
    return BufferLengthLocked(&bytes);
}

// Averages the recorded growth percentages, skipping slots not yet filled; 0 before the first key
// frame has been recorded.
int QBMessageStream::getBufferROI() {
    std::lock_guard<TMutex> guard(m_queueLock);
    unsigned sum = 0, n = 0;
    for (int i = 0; i < 5; ++i)
        if (m_growthValid[i]) sum += static_cast<unsigned>(m_growth[i]), ++n;
    return n ? static_cast<int>(sum / n) : 0;
}

int QBMessageStream::getDroppedFrames() {
    std::lock_guard<TMutex> guard(m_queueLock);
    return m_droppedFrames;
}

void QBMessageStream::SetDropMode(int mode, int parameter) {
    std::lock_guard<TMutex> guard(m_queueLock);
    m_dropMode = mode;
    m_dropParam = parameter;
}

// Applies to both queues from the next append on; messages already queued are not trimmed here.
void QBMessageStream::SetQueueLimit(int limit, int discard) {
    std::lock_guard<TMutex> guard(m_queueLock);
    m_limit = limit;
    m_discard = discard;
}

// Drops queued video chosen by pick; with untilKey, stops at the first queued key frame. An AVC
// sequence header stays: without it the server could decode nothing that follows.
int QBMessageStream::DropQueuedVideo(bool (*pick)(const QBMessage*, void*), void* arg, bool untilKey) {
    int dropped = 0;
    QBMessage* prev = nullptr;
    for (QBMessage* m = m_out.head; m;) {
        QBMessage* next = m->next;
        // The sequence header is excluded before the key frame test because it can carry the key
        // bit too, and would otherwise end an untilKey walk early.
        if (m->getMsgType() == kVideo && !isSpecialMsg(m)) {
            if (untilKey && isKeyFrame(m)) break;
            if (!pick || pick(m, arg)) {
                removeMessageFromSend(prev, m);
                delete m;
                ++dropped;
                // prev stays on the last message kept, which is now the one directly before next.
                m = next;
                continue;
            }
        }
        prev = m;
        m = next;
    }
    m_droppedFrames += dropped;
    if (dropped && !m_lastVideo) {
        // The newest video went: the newest one left measures the buffer from now on.
        for (QBMessage* m = m_out.head; m; m = m->next)
            if (m->getMsgType() == kVideo) m_lastVideo = m;
    }
    return dropped;
}

// Returns true if msg itself must be refused; it may also delete older queued video, adding that
// number to *removed. The statistics are updated before the mode is looked at, so they stay
// current in every mode. The caller holds m_queueLock.
bool QBMessageStream::shouldDropMsg(const QBMessage* msg, int* removed) {
    if (msg->getMsgType() != kVideo) return false;
    if (isSpecialMsg(msg)) {
        Logger::Instance()->LogString("Special video msg found. st=%f\n", msg->getMsgTime() / 1000.0);
        return false;
    }
    uint32_t t = msg->getMsgTime();
    double e = BufferLengthLocked(nullptr);
    Logger::Instance()->LogString("Info: Buffer=%.2f\n", e);
    bool key = isKeyFrame(msg);
    uint32_t g = t - m_lastKeyTime;
    if (key) {
        m_intervals[m_intervalPos] = g;
        m_intervalValid[m_intervalPos] = true;
        m_intervalPos = (m_intervalPos + 1) % 4;
        int growth = 0;
        // Growth is the share of the last key frame interval that piled up unsent. If the buffer
        // rose from 500 to 900 over 2000, that is 400 * 100 / 2000 = 20. A shrinking buffer counts
        // as 0 and a value above 100 as 99. The zero check avoids a division by zero when two key
        // frames share a time.
        if (g != 0) {
            double v = std::trunc((e - m_bufferAtKey) * 100.0 / g);
            growth = v > 100 ? 99 : v < 0 ? 0 : static_cast<int>(v);
        }
        m_growth[m_growthPos] = growth;
        m_growthValid[m_growthPos] = true;
        m_growthPos = (m_growthPos + 1) % 5;
        m_lastKeyTime = t;
        m_bufferAtKey = e;
    }
    unsigned isum = 0, in = 0, gsum = 0, gn = 0;
    for (int i = 0; i < 4; ++i)
        if (m_intervalValid[i]) isum += m_intervals[i], ++in;
    for (int i = 0; i < 5; ++i)
        if (m_growthValid[i]) gsum += static_cast<unsigned>(m_growth[i]), ++gn;
    // m is the mean key frame interval, 5000 until one is known, and o the mean growth in percent.
    unsigned m = in ? isum / in : 5000;
    unsigned o = gn ? gsum / gn : 0;

    if (m_dropMode == kAdaptive) {
        if (key) {
            // An arriving key frame can be decoded without the video before it, so old video can
            // go. With m = 2000, a backlog of 4000 or more loses all queued video but sequence
            // headers; from 2000 up, video is dropped only as far as the first queued key frame,
            // so what remains starts decodable.
            if (e >= 2.0 * m) {
                *removed += DropQueuedVideo(nullptr, nullptr, false);
            } else if (e >= m) {
                *removed += DropQueuedVideo(nullptr, nullptr, true);
            } else if (!m_droppedSinceKey && e > 0) {
                // With a smaller backlog, just the tail of the previous group is cut. For t =
                // 10000, g = 2000 and o = 20 the cut is at 9600, and queued video later than that
                // goes. As o is at most 100, the cut never falls before the previous key frame.
                // This is skipped if frames of that group were already refused on arrival.
                struct Cut {
                    uint32_t from;
                } cut{t - static_cast<uint32_t>(g * o) / 100};
                *removed += DropQueuedVideo([](const QBMessage* q, void* a) { return q->getMsgTime() > static_cast<Cut*>(a)->from; }, &cut, false);
            }
            m_droppedSinceKey = 0;
            return false;
        }
        // Refuses the end of a group before it is queued: with m = 2000 and o = 20, frames more
        // than 1600 after the last key frame are dropped. Stored growth never exceeds 100, so the
        // unsigned 100 - o cannot wrap.
        double limit = std::trunc(static_cast<double>((100 - o) * m) / 100.0);
        if (o >= 1 && static_cast<double>(t - m_lastKeyTime) > limit) {
            ++m_droppedFrames;
            // Read in kFinish mode: if the mode changes after this drop, video is still refused
            // until a key frame, since frames following a gap depend on missing ones.
            m_dropUntilKey = 1;
            m_droppedSinceKey = 1;
            return true;
        }
        return false;
    }
    if (m_dropMode == kFinish && m_dropUntilKey) {
        if (key) {
            m_dropUntilKey = 0;
            return false;
        }
        ++m_droppedFrames;
        Logger::Instance()->LogString("Dropping video st=%f\n", t / 1000.0);
        return true;
    }
    return false;
}

// Takes the first message that may be sent; one held back for its stream id can be overtaken by
// later ones. The caller holds m_queueLock and owns the result.
QBMessage* QBMessageStream::TakeNext() {
    QBMessage* prev = nullptr;
    for (QBMessage* m = m_out.head; m; prev = m, m = m->next) {
        if (m_stream && m->getStreamID() == 0) continue;  // waits for its stream's id
        removeMessageFromSend(prev, m);
        return m;
    }
    return nullptr;
}

QBMessage* QBMessageStream::Fetch(uint32_t* streamId, uint32_t* time) {
    std::lock_guard<TMutex> guard(m_queueLock);
    for (;;) {
        QBMessage* msg = nullptr;
        if (m_connection) {
            bool blocked = false;
            msg = m_connection->GetBlockingMessage(&blocked);
            // While the connection reports blocked, the queue stays untouched and the writer is
            // told there is nothing to send.
            if (blocked) return nullptr;
        }
        if (!msg) msg = TakeNext();
        if (!msg) return nullptr;
        *streamId = msg->getStreamID();
        *time = msg->getMsgTime();
        Logger::Instance()->LogString("QBMessage deque  type=%u time=%u length=%u\n", msg->getMsgType(), msg->getMsgTime(), msg->getMsgLen());
        AdjustWaiting(-1);
        // Resize requests are consumed here and the loop goes on, so the writer gets the next
        // sendable message instead of a false empty result.
        if (msg->getMsgType() != kResize) return msg;
        // A local request: applied here, never sent.
        if (msg->getMsgLen() >= 5 && m_connection) {
            // The body holds one byte followed by a four-byte size in host order; memcpy is used
            // because offset 1 may be unaligned. A shorter body is discarded without being
            // applied.
            uint32_t size;
            std::memcpy(&size, msg->getBody() + 1, 4);
            m_connection->SetPendingResize(msg->getBody()[0], size);
        }
        delete msg;
    }
}

// Adapts the plain callback to the object: self is the pointer given to SetCallbacks in the
// constructor, and the slot is not used.
QBMessage* QBMessageStream::GetNextMessage(void* self, int, uint32_t* streamId, uint32_t* time) {
    return static_cast<QBMessageStream*>(self)->Fetch(streamId, time);
}

void QBMessageStream::UpdateStreamId() {
    {
        std::lock_guard<TMutex> guard(m_queueLock);
        uint32_t id = m_stream ? m_stream->GetStreamId() : 0;
        // Restamps the whole outgoing queue, which releases messages TakeNext was holding back
        // with id 0 once the stream has its id.
        for (QBMessage* m = m_out.head; m; m = m->next) m->setStreamID(id);
    }
    if (m_connection) m_connection->WakeWriter();
}

void QBMessageStream::ClearOutQueue() {
    std::lock_guard<TMutex> guard(m_queueLock);
    // Counted before deletion so the waiting count can be lowered by the same number. The two
    // resets stand in for removeMessageFromSend, which is bypassed; m_lastVideo would otherwise
    // point to freed memory.
    int n = countMessages(m_out);
    deleteMessages(m_out);
    m_queuedBytes = 0;
    m_lastVideo = nullptr;
    AdjustWaiting(-n);
}

void QBMessageStream::ReceiveMsg(QBMessage* msg) {
    if (!msg) return;
    std::lock_guard<TMutex> guard(m_queueLock);
    int removed = 0;
    // removed is ignored because the waiting count covers outgoing messages only.
    appendMessage(m_in, msg, m_limit, m_discard, &removed);
}

void QBMessageStream::Append(QBMessage* msg) {
    if (!msg) return;
    std::lock_guard<TMutex> guard(m_queueLock);
    int removed = 0;
    // Unlike ReceiveMsg, passes -1 so that no received message is evicted to make room.
    appendMessage(m_in, msg, -1, 0, &removed);
}

// Detaches the oldest received message of the type, or of any type for -1; the caller then owns
// it.
QBMessage* QBMessageStream::GetMessage(int type) {
    std::lock_guard<TMutex> guard(m_queueLock);
    QBMessage* prev = nullptr;
    for (QBMessage* m = m_in.head; m; prev = m, m = m->next) {
        if (type == -1 || m->getMsgType() == type) {
            Unlink(m_in, prev, m);
            return m;
        }
    }
    return nullptr;
}

QBMessage* QBMessageStream::PopFront(uint32_t* time) {
    std::lock_guard<TMutex> guard(m_queueLock);
    QBMessage* m = m_in.head;
    if (!m) return nullptr;
    Unlink(m_in, nullptr, m);
    if (time) *time = m->getMsgTime();
    return m;
}

// Peeks at the time of the first match and leaves it queued; -1 means no match.
long QBMessageStream::CheckMessageTime(int type) {
    std::lock_guard<TMutex> guard(m_queueLock);
    for (QBMessage* m = m_in.head; m; m = m->next)
        if (type == -1 || m->getMsgType() == type) return static_cast<long>(m->getMsgTime());
    return -1;
}

// The callback's result decides: 0 keeps the message, 1 deletes it, 2 empties the queue and stops,
// and anything else stops with the message kept. It runs under m_queueLock and must not remove
// messages itself, since next is already saved. Returns how many are left.
int QBMessageStream::Iterate(void* data, IterateFn callback, void* callbackData) {
    std::lock_guard<TMutex> guard(m_queueLock);
    QBMessage* prev = nullptr;
    for (QBMessage* m = m_in.head; m;) {
        QBMessage* next = m->next;
        int r = callback(data, m, callbackData);
        if (r == 1) {
            Unlink(m_in, prev, m);
            delete m;
        } else if (r == 2) {
            deleteMessages(m_in);
            break;
        } else if (r != 0) {
            break;
        } else {
            prev = m;
        }
        m = next;
    }
    return countMessages(m_in);
}
