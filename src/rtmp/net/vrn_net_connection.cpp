// VrnNetConnection: connect, calls and transaction ids, replies to server commands, and the
// routing of what the server sends.
#include "rtmp/net/vrn_net_connection.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "rtmp/messages/info_object.h"
#include "rtmp/messages/qb_command.h"
#include "rtmp/messages/qb_simple_parser.h"
#include "rtmp/transport/rtmp_logger.h"
#include "rtmp/messages/str_util.h"
#include "rtmp/net/url_resolution.h"
#include "rtmp/net/vrn_net_stream.h"
#include "rtmp/net/vrn_shared_object.h"

namespace {

GlintStringPtr Name(const char* text) { return GlintStringPtr(new GlintString(text)); }

// How a sink answers a server command.
class RetValue : public IRetValue {
public:
    // Records success even when there are no bytes, so a sink can answer with an empty result.
    // Repeated calls append, and the bytes are copied, so the sink's buffer is free again once
    // this returns.
    void setResult(const unsigned char* data, unsigned len) override {
        m_result = true;
        if (data && len) m_bytes.insert(m_bytes.end(), data, data + len);
    }
    // Stores the four texts in the fixed order level, code, description, details, which Reply
    // reads back by index. A null text becomes an empty string, because building a std::string
    // from null is undefined.
    void setError(const char* level, const char* code, const char* description, const char* details) override {
        for (const char* s : {level, code, description, details}) m_info.emplace_back(s ? s : "");
    }

    // Success wins: once setResult was called, any error texts are ignored. A sink that called
    // neither method produces a failure reply with four empty texts, so the server still gets an
    // answer for its id.
    QBMessage* Reply(unsigned id) const {
        QBCommand cmd;
        cmd.setTrxID(QBData(static_cast<double>(id)));
        if (m_result) {
            cmd.setResponseSuccess();
            if (!m_bytes.empty()) cmd.setUserArg(m_bytes.data(), static_cast<unsigned>(m_bytes.size()));
        } else {
            // The index check covers the case where setError was never called and m_info is empty.
            auto info = [&](size_t i) { return i < m_info.size() ? m_info[i] : std::string(); };
            cmd.setResponseFailure();
            cmd.setInfoObj(Name(info(0).c_str()), Name(info(1).c_str()), Name(info(2).c_str()), info(3).c_str());
        }
        return cmd.getCommandResponse();
    }

private:
    bool m_result = false;
    std::vector<unsigned char> m_bytes;
    std::vector<std::string> m_info;
};

}  // namespace

// A null sink yields a null connection in *out, so callers must check the pointer. A null out does
// nothing.
void IVRCreateNetConnection(INetConnection** out, INetConnectionSink* sink) {
    if (!out) return;
    *out = sink ? new VrnNetConnection(sink) : nullptr;
}

void IVRDestroyNetConnection(INetConnection* connection) {
    if (!connection) return;
    // Closing first gives queued commands their chance to leave; the destructor by itself closes
    // the session without that wait.
    connection->close();
    delete connection;
}

VrnNetConnection::VrnNetConnection(INetConnectionSink* sink)
    : m_sink(sink), m_session(std::make_unique<TeleSocket>(this)) {}

// The order matters. The session is closed first but destroyed last, because the streams and
// shared objects hold pointers to it. The streams go before m_responses is cleared: a stream still
// waiting for createStream looks up its handler there to delete it, and would find nothing in an
// emptied table.
VrnNetConnection::~VrnNetConnection() {
    m_session->Close(true);
    {
        std::lock_guard<TMutex> g(m_stateLock);
        DeleteStreamsAndObjects();
        // Handlers still waiting are not ours, except that nothing may reach them any more.
        m_responses.clear();
    }
    m_session.reset();
}

// Collects each stream once, however many keys it stands under, so that none is deleted twice. The
// map is emptied before the deletes, so no lookup can find a dying stream. The shared objects were
// given the address of m_soStore and therefore go before its contents.
void VrnNetConnection::DeleteStreamsAndObjects() {
    std::vector<VrnNetStream*> streams;
    for (auto& [key, s] : m_streams)
        if (std::find(streams.begin(), streams.end(), s) == streams.end()) streams.push_back(s);
    m_streams.clear();
    for (VrnNetStream* s : streams) delete s;
    for (VrnSharedObject* o : m_sharedObjects) delete o;
    m_sharedObjects.clear();
    m_soStore.clear();
}

// Anything without one of the two prefixes counts as plain RTMP, so an unknown scheme is not
// refused here.
int VrnNetConnection::parseProto(const char* url) {
    if (StripPrefix(url, "rtmpt:")) return TSocketIO::kRtmpt;
    if (StripPrefix(url, "rtmps:")) return TSocketIO::kRtmps;
    return TSocketIO::kRtmp;
}

// A known name has its value replaced in place; a new one goes to the front, and connect sends the
// list in that order. Any accepted header, not just flashVer, sets m_headersSet and so stops
// connect from adding its default flashVer.
bool VrnNetConnection::addHeader(const char* name, const char* value) {
    if (!name || !value) return false;
    m_headersSet = true;
    std::string v = value;
    if (StrEqual(name, "flashVer")) v = (v.empty() ? std::string("Orvoc/1.0") : v) + " (compatible; Orvoc/1.0)";
    for (Header& h : m_headers) {
        if (h.name == name) {
            h.value = v;
            return true;
        }
    }
    m_headers.push_front({name, v});
    return true;
}

// Returns true on every path, so the result says nothing about success: failures reach the sink
// through onStatus, on the caller's thread and with the state lock held. Calling it while
// connected changes nothing.
bool VrnNetConnection::connect(const char* url, const unsigned char* args, unsigned len) {
    std::lock_guard<TMutex> g(m_stateLock);
    if (m_session->IsConnected()) return true;
    int proto = parseProto(url);
    UrlResolution target(url ? url : "");
    if (!url || !target.IsValid() || target.GetHost().IsEmpty()) {
        Logger::Instance()->LogString("Connect refused: the URL names no usable server\n");
        onStatus("NetConnection.Connect.Failed", "error", "Invalid server URL", nullptr, nullptr);
        return true;
    }
    // Stored once the URL has passed the checks; getURI and createSharedObject read it from here.
    m_strURI = url;
    m_session->SetURL(url);
    if (!m_session->Connect(target.GetHost().c_str(), target.GetPort(), proto)) {
        onStatus("NetConnection.Connect.Failed", "error", "Connection failed", nullptr, nullptr);
        return true;
    }
    if (!m_headersSet) addHeader("flashVer", "");

    QBCommand cmd;
    cmd.setMethodName("connect");
    // The fixed id 1 matches the start value of m_trx, which NextTransactionId raises before use,
    // so no later call can share it.
    cmd.setTrxID(QBData(1));
    const char* path = target.GetPath().c_str();
    // The application name is the path without its leading slash: "/live/room" is sent as
    // "live/room".
    cmd.setResponseData(Name("app"), QBData(*path == '/' ? path + 1 : path));
    cmd.setResponseData(Name("tcUrl"), QBData(url));
    cmd.setResponseData(Name("type"), QBData("nonprivate"));
    bool swfUrl = false;
    for (const Header& h : m_headers) {
        // Headers are added after the fixed properties, not merged with them, so a header named
        // "app" would be a second entry rather than a replacement.
        cmd.setResponseData(Name(h.name.c_str()), QBData(h.value.c_str()));
        swfUrl |= h.name == "swfUrl";
    }
    // Without a swfUrl header the server URL itself fills that property.
    if (!swfUrl) cmd.setResponseData(Name("swfUrl"), QBData(url));
    // Zero or a negative value means the codecs were not set, and the property is left out.
    if (m_audioCodecs >= 1) cmd.setResponseData(Name("audioCodecs"), QBData(m_audioCodecs.load()));
    if (m_videoCodecs >= 1) cmd.setResponseData(Name("videoCodecs"), QBData(m_videoCodecs.load()));
    if (args && len) cmd.setUserArg(args, len);
    m_session->Queue().SendMessage(cmd.getCommandResponse());
    return true;
}

unsigned VrnNetConnection::NextTransactionId() {
    std::lock_guard<TMutex> g(m_trxLock);
    return ++m_trx;
}

// Returns 1 once the message is queued, which does not mean it was sent, and 0 when no message
// could be built.
unsigned VrnNetConnection::Queue(const char* method, unsigned id, const unsigned char* args, unsigned len) {
    QBCommand cmd;
    cmd.setMethodName(method);
    cmd.setTrxID(QBData(static_cast<double>(id)));
    if (args && len) cmd.setUserArg(args, len);
    QBMessage* msg = cmd.getCommandResponse();
    if (!msg) return 0;
    m_session->Queue().SendMessage(msg);
    return 1;
}

// The handler is filed before the message is queued, so an answer cannot arrive ahead of its
// entry. On failure the entry is taken back and the handler still belongs to the caller. Without a
// handler the id is 0 even when the call was queued, so 0 signals failure only to callers that
// passed one.
unsigned VrnNetConnection::streamCall(const char* method, const unsigned char* args, unsigned len,
                                      OnResultHandler* handler) {
    std::lock_guard<TMutex> g(m_stateLock);
    if (!method || !m_session->IsConnected()) return 0;
    unsigned id = handler ? NextTransactionId() : 0;
    if (handler) m_responses[id] = handler;
    if (!Queue(method, id, args, len)) {
        if (handler) m_responses.erase(id);
        return 0;
    }
    return id;
}

// Unlike streamCall, this reports just whether the connection was up and a method was named. If
// the message cannot be built the entry is taken back, and the handler will not be called.
bool VrnNetConnection::call(const char* method, const unsigned char* args, unsigned len, OnResultHandler* handler) {
    std::lock_guard<TMutex> g(m_stateLock);
    if (!method || !m_session->IsConnected()) return false;
    unsigned id = handler ? NextTransactionId() : 0;
    if (handler) m_responses[id] = handler;
    if (!Queue(method, id, args, len) && handler) m_responses.erase(id);
    return true;
}

bool VrnNetConnection::close() {
    // After this no message of the connection is dispatched: the dispatch in progress ends first.
    m_session->IO().StopReading();
    // Taken after StopReading, not before: a dispatch holds the transport's read lock while it
    // waits for this one, so asking for the two in the opposite order could block both threads for
    // good.
    std::lock_guard<TMutex> g(m_stateLock);
    if (m_session->IsConnected()) {
        // Pointers the caller got from createStream and createSharedObject are dead from here on.
        // When the connection is already down this is skipped, and the objects live until the
        // destructor.
        DeleteStreamsAndObjects();
        // The last commands (the streams' deleteStream among them) go out before the close, within
        // a bound: a stalled link must not hold the close.
        unsigned begin = GetTime();
        // Ends at the first of three events: the queue is empty, the transport has stopped, or
        // kDrainMs has passed.
        while (m_session->Queue().GetMessagesWaiting() > 0 && !m_session->IO().IsStopped() && GetTime() - begin < kDrainMs)
            DoSleep(2);
        // This wait gets a full kDrainMs of its own; the time spent in the loop above is not
        // deducted.
        m_session->IO().WaitForWriteTurns(kDrainMs);
        Logger::Instance()->LogString("The connection has been closed.\n");
    }
    m_session->Close(true);
    return true;
}

bool VrnNetConnection::isConnected() { return m_session->IsConnected(); }

// The body is one byte that selects the buffer, then the size in four bytes in the machine's own
// byte order. On a little-endian machine 65536 for the socket buffer gives 01 00 00 01 00.
bool VrnNetConnection::setOutputBufferSize(unsigned long size, WriteBufferType_t which) {
    uint8_t body[5];
    body[0] = which == kSocketBuffer ? 1 : 0;
    // Where unsigned long has 64 bits, a plain cast would turn 4294967296 into 0; the limit makes
    // it 4294967295.
    uint32_t value = static_cast<uint32_t>(std::min<unsigned long>(size, 0xFFFFFFFFul));
    std::memcpy(body + 1, &value, 4);
    auto* msg = new QBMessage(5);
    msg->setMsgType(24);
    msg->write(body, 5);
    m_session->Queue().SendMessage(msg);
    return true;
}

unsigned long VrnNetConnection::getOutputBufferSize(WriteBufferType_t which) {
    int size = which == kSocketBuffer ? m_session->IO().getSocketBufferSize() : m_session->IO().getRTMPBufferSize();
    // A negative size would become a huge number in the unsigned result, so it is reported as 0.
    return size > 0 ? static_cast<unsigned long>(size) : 0;
}

// On input size is the room in buffer; when that is too small, or buffer is null, it returns the
// bytes needed, including the closing zero. A 20-character URL needs 21. Size 0 with false means
// there is no connection.
bool VrnNetConnection::getURI(char* buffer, unsigned& size) {
    std::lock_guard<TMutex> g(m_stateLock);
    if (!m_session->IsConnected()) {
        size = 0;
        return false;
    }
    unsigned need = static_cast<unsigned>(m_strURI.size()) + 1;
    if (!buffer || size < need) {
        size = need;
        return false;
    }
    std::memcpy(buffer, m_strURI.c_str(), need);
    return true;
}

// The constructor already sends createStream and takes the state lock again, which the recursive
// lock allows. Holding it until the stream is in the map keeps the answer from being handled too
// early. Provisional keys start at 4294967296, far above the largest accepted server id of
// 16777215, so the two cannot collide.
INetStream* VrnNetConnection::createStream(INetStreamSink* sink) {
    std::lock_guard<TMutex> g(m_stateLock);
    auto* stream = new VrnNetStream(this, sink);
    m_streams[m_provisional++] = stream;
    return stream;
}

// The pointer is only compared until it is found in the map, so a stream that was already
// destroyed gives false. The scan goes on after a match to remove every key of the stream before
// the delete.
bool VrnNetConnection::destroyStream(INetStream* stream) {
    std::lock_guard<TMutex> g(m_stateLock);
    VrnNetStream* found = nullptr;
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        if (static_cast<INetStream*>(it->second) == stream) {
            found = it->second;
            it = m_streams.erase(it);
        } else {
            ++it;
        }
    }
    if (!found) return false;
    delete found;
    return true;
}

ISharedObject* VrnNetConnection::createSharedObject(const char* name, StorageType_t storage, ISharedObjectSink* sink) {
    std::lock_guard<TMutex> g(m_stateLock);
    // The object receives pointers to the session and to m_soStore, so it must not outlive this
    // connection.
    auto* object = new VrnSharedObject(m_session.get(), &m_soStore, name, static_cast<int>(storage), m_strURI, sink);
    m_sharedObjects.push_back(object);
    return object;
}

bool VrnNetConnection::destroySharedObject(ISharedObject* object) {
    std::lock_guard<TMutex> g(m_stateLock);
    auto it = std::find_if(m_sharedObjects.begin(), m_sharedObjects.end(),
                           [&](VrnSharedObject* o) { return static_cast<ISharedObject*>(o) == object; });
    if (it == m_sharedObjects.end()) return false;
    delete *it;
    m_sharedObjects.erase(it);
    return true;
}

// Moves a stream from its provisional key to its server id, for example from 4294967296 to 1. The
// id is checked first, so a refusal leaves the map as it was. It is refused only when a different
// stream holds it.
bool VrnNetConnection::removeDuplicateStreamEntries(VrnNetStream* stream, long id) {
    std::lock_guard<TMutex> g(m_stateLock);
    auto taken = m_streams.find(static_cast<uint64_t>(id));
    if (taken != m_streams.end() && taken->second != stream) return false;
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        if (it->second == stream) {
            m_streams.erase(it);
            // Needed because the erase has invalidated the iterator.
            break;
        }
    }
    m_streams[static_cast<uint64_t>(id)] = stream;
    return true;
}

// Deletes the handler as well, unlike onResult and onError, which leave that to the handler. An id
// whose answer has already arrived is no longer in the table and is ignored.
void VrnNetConnection::removeUnusedResponseMapEntry(unsigned id) {
    std::lock_guard<TMutex> g(m_stateLock);
    auto it = m_responses.find(id);
    if (it == m_responses.end()) return;
    OnResultHandler* handler = it->second;
    m_responses.erase(it);
    delete handler;
}

bool VrnNetConnection::sendMessage(const unsigned char* data, unsigned len, unsigned time, int type, unsigned streamId) {
    std::lock_guard<TMutex> g(m_stateLock);
    if (!m_session->IsConnected()) return false;
    // Data longer than QBMessage::kMaxLength is cut to that length, and the call still returns
    // true.
    QBMessage* msg = m_session->Queue().CreateMessage(type, data, static_cast<int>(std::min<unsigned>(len, QBMessage::kMaxLength)),
                                                      static_cast<int>(time));
    if (!msg) return false;
    msg->setStreamID(streamId);
    m_session->Queue().SendMessage(msg);
    return true;
}

// ---- dispatch, on the read thread

void VrnNetConnection::onStatus(const char* code, const char* level, const char* description, const char* detail,
                                const char* redirect) {
    if (m_sink) m_sink->onStatus(code, level, description, detail, redirect);
}

// Each entry serves one answer: an unknown id or a second answer to the same id is dropped.
void VrnNetConnection::onResult(unsigned id, const unsigned char* data, unsigned length) {
    std::lock_guard<TMutex> g(m_stateLock);
    auto it = m_responses.find(id);
    if (it == m_responses.end()) return;
    OnResultHandler* handler = it->second;
    m_responses.erase(it);  // before the call: a handler may delete itself
    handler->onResult(data, length);
}

void VrnNetConnection::onError(unsigned id, const unsigned char* data, unsigned length) {
    std::lock_guard<TMutex> g(m_stateLock);
    auto it = m_responses.find(id);
    if (it == m_responses.end()) return;
    OnResultHandler* handler = it->second;
    m_responses.erase(it);
    QBSimpleParser parser(data, static_cast<int>(length));
    TInfoObject info;
    ReadInfoObject(parser, info);
    // The texts belong to the local info object, so a handler must copy what it wants to keep.
    handler->onError(info.code.c_str(), info.level.c_str(), info.description.c_str());
}

// Id 0 means the server expects no answer, and the sink then gets a null reply object. Otherwise
// the reply lives on this stack, so the sink must fill it before returning. With no sink, a
// nonzero id is still answered, as a failure with empty texts.
void VrnNetConnection::onCommand(const char* name, unsigned id, const unsigned char* data, unsigned length) {
    RetValue reply;
    if (m_sink) m_sink->onCommand(name, data, length, id ? &reply : nullptr);
    if (id == 0) return;
    if (QBMessage* msg = reply.Reply(id)) m_session->Queue().SendMessage(msg);
}

void VrnNetConnection::onSOMessage(unsigned, int type, const unsigned char* data, unsigned length) {
    if (type != 19 || !data) return;  // AMF0 shared-object messages only
    std::lock_guard<TMutex> g(m_stateLock);
    ReceiveSharedObjectMessage(m_soStore, data, length);
}

// Routes by server id, so a stream gets nothing until its createStream answer has filed it under
// that id.
void VrnNetConnection::onStreamMessage(unsigned streamId, unsigned time, int type, const unsigned char* data,
                                       unsigned length) {
    std::lock_guard<TMutex> g(m_stateLock);
    auto it = m_streams.find(streamId);
    if (it == m_streams.end()) return;
    VrnNetStream* stream = it->second;
    INetStreamSink* sink = stream->sink();
    if (!sink) return;
    // Enforces the receive switches locally, for media that arrives although the stream has turned
    // it off.
    if ((type == 9 && !stream->receivesVideo()) || (type == 8 && !stream->receivesAudio())) return;
    if (type == 18 || type == 20) {
        if (!stream->receivesData()) return;
        QBSimpleParser parser(data, static_cast<int>(length));
        GlintString name;
        if (!parser.GetAnonymousString(name) || parser.Parser().HasError()) return;
        if (StrEqual(name.c_str(), "onStatus") || StrEqual(name.c_str(), "_error")) {
            // A type 20 message carries a transaction number and one more value between the name
            // and the info object; in type 18 the info object follows the name directly.
            if (type == 20) {
                double id;
                parser.GetAnonymousDouble(id);
                parser.skipVar();
            }
            TInfoObject info;
            ReadInfoObject(parser, info);
            sink->onStatus(info.code.c_str(), info.level.c_str(), info.description.c_str(), nullptr);
            return;
        }
        // The limit keeps length - pos from wrapping below zero. With 20 bytes and a name that
        // ends at 13, the sink gets the last 7.
        size_t pos = std::min(parser.Parser().GetPosition(), static_cast<size_t>(length));
        sink->onData(name.c_str(), data + pos, static_cast<unsigned>(length - pos));
        return;
    }
    stream->setCurrentTime(static_cast<double>(time));
    sink->onMessage(time, type, data, length);
}
