// VrnNetStream and StreamCreate: stream creation, held commands, publish/play and sending.
#include "rtmp/net/vrn_net_stream.h"

#include <mutex>

#include "rtmp/messages/qb_command.h"
#include "rtmp/messages/qb_simple_parser.h"
#include "rtmp/transport/rtmp_logger.h"
#include "rtmp/net/vrn_net_connection.h"

namespace {

// Uses transaction id 0, so no answer is matched to these commands. The arguments go out in list
// order. The stream id is left to the caller, since it may not be known yet, and the result can be
// null.
QBMessage* StreamCommand(const char* name, std::initializer_list<QBData> args) {
    QBCommand cmd;
    cmd.setMethodName(name);
    cmd.setTrxID(QBData(0));
    for (const QBData& a : args) cmd.setUserArg(a);
    return cmd.getCommandResponse();
}

}  // namespace

// ---- StreamCreate

void StreamCreate::onResult(const unsigned char* data, unsigned len) {
    // Finish deletes this handler, so it has to be the last statement here and in onError.
    m_stream->onStreamCreate(data, len);
    Finish();
}

void StreamCreate::onError(const char* code, const char* level, const char* description) {
    m_stream->onStreamCreateError(code, level, description);
    Finish();
}

void StreamCreate::Finish() {
    // The connection took the response entry away before calling: nothing can reach us again.
    m_stream->forgetCreate();
    delete this;
}

// ---- VrnNetStream

VrnNetStream::VrnNetStream(VrnNetConnection* connection, INetStreamSink* sink)
    : m_connection(connection), m_transport(std::make_unique<TeleStream>(connection->session())), m_sink(sink) {
    auto* create = new StreamCreate(connection, this);
    // With a handler given, 0 can only mean failure, and the handler is then still ours to delete.
    unsigned id = connection->streamCall("createStream", nullptr, 0, create);
    if (id == 0) {
        delete create;  // not connected: nothing was sent and no table holds it
        return;
    }
    // Setting the id after the call is in time: createStream holds the state lock around this
    // constructor, and the connection needs that lock to deliver the answer.
    create->SetId(id);
    m_createId = id;
}

VrnNetStream::~VrnNetStream() {
    // If the answer is still outstanding, this removes and deletes the waiting StreamCreate, which
    // would otherwise call into a destroyed stream. The exchange makes sure the id is used once.
    if (unsigned id = m_createId.exchange(0)) m_connection->removeUnusedResponseMapEntry(id);
    // Declared outside the locked block so that the transport is destroyed after m_lock has been
    // released.
    std::unique_ptr<TeleStream> transport;
    {
        std::lock_guard<TMutex> g(m_lock);
        // Held commands were never handed to the transport, so they are still owned here.
        for (QBMessage* m : m_pending) delete m;
        m_pending.clear();
        // Taken under the lock, so a last measurement on another thread is ordered before the end.
        transport = std::move(m_transport);
    }
    // The transport's own end sends closeStream (on the connection's chunk stream, since its own
    // goes with it) and deleteStream; a close through its queue here would never leave it.
    transport.reset();
}

void VrnNetStream::forgetCreate() { m_createId = 0; }

// Commands held in m_pending are not dropped here; they stay until the destructor frees them.
void VrnNetStream::CreateFailed(const char* description) {
    Logger::Instance()->LogString("createStream failed: %s\n", description);
    if (m_sink) m_sink->onStatus("NetStream.Create.Failed", "error", description, "");
}

// Runs with the connection's state lock held and takes m_lock inside it. The id is checked, then
// claimed in the connection's map, then given to the transport; after that the held commands go
// out.
void VrnNetStream::onStreamCreate(const unsigned char* data, unsigned len) {
    std::lock_guard<TMutex> g(m_lock);
    m_createId = 0;
    QBSimpleParser parser(data, static_cast<int>(len));
    double value = 0;
    // The range test comes before the cast to long, because converting a double that does not fit
    // is undefined. Writing it as a negated range also rejects NaN. The last comparison rejects
    // fractions: 5.5 becomes 5 and no longer matches.
    bool number = parser.GetAnonymousDouble(value) && !parser.Parser().HasError();
    // Stream ids travel in 24 bits; 0 is the connection itself.
    if (!number || !(value >= 1 && value <= 16777215) || value != static_cast<double>(static_cast<long>(value))) {
        CreateFailed("The server answered createStream without a stream id.");
        return;
    }
    long id = static_cast<long>(value);
    // Must succeed before m_streamId is set, or this stream would send under an id that belongs to
    // another one.
    if (!m_connection->removeDuplicateStreamEntries(this, id)) {
        CreateFailed(kStreamIdInUse);
        return;
    }
    m_streamId = id;
    m_transport->SetStreamId(static_cast<uint32_t>(id));
    // These commands were built before the id was known, so each is stamped with it now, in the
    // order the calls were made.
    for (QBMessage* cmd : m_pending) {
        cmd->setStreamID(static_cast<uint32_t>(id));
        if (m_publishing) m_transport->Publish(cmd);
        else m_transport->Play(cmd);
    }
    m_pending.clear();
    // Reported after the held commands are passed on, so whatever the sink issues in response
    // comes behind them.
    if (m_sink) m_sink->onStatus("Success", "status", "StreamCreated", "");
}

void VrnNetStream::onStreamCreateError(const char* code, const char* level, const char* description) {
    if (m_sink) m_sink->onStatus(code, level, description, "");
}

// Before the stream id is known the command is held, and true means held, not accepted by the
// server; onStreamCreate passes it on. A missing type is sent as an empty string.
bool VrnNetStream::publish(const char* name, const char* type) {
    std::lock_guard<TMutex> g(m_lock);
    if (!m_transport || !name || !*name) return false;
    QBMessage* cmd = StreamCommand("publish", {QBData(name), QBData(type ? type : "")});
    if (!cmd) return false;
    if (m_streamId > 0) {
        cmd->setStreamID(static_cast<uint32_t>(m_streamId.load()));
        return m_transport->Publish(cmd);
    }
    m_pending.push_back(cmd);
    m_publishing = true;
    return true;
}

bool VrnNetStream::unpublish() {
    std::lock_guard<TMutex> g(m_lock);
    if (!m_transport) return false;
    if (m_streamId <= 0) {
        m_publishing = false;
        return false;
    }
    // Publishing is ended by the same "publish" command, with the boolean false in place of a
    // name.
    QBMessage* cmd = StreamCommand("publish", {QBData(false)});
    if (!cmd) return false;
    cmd->setStreamID(static_cast<uint32_t>(m_streamId.load()));
    return m_transport->Unpublish(cmd);
}

bool VrnNetStream::play(const char* name, double start, double length, bool resetA, bool resetB) {
    std::lock_guard<TMutex> g(m_lock);
    if (!m_transport || !name || !*name) return false;
    // Packs the two switches into one number: resetA adds 1 and resetB adds 2, so both together
    // send 3.
    double flags = (resetA ? 1 : 0) + (resetB ? 2 : 0);
    QBMessage* cmd = StreamCommand("play", {QBData(name), QBData(start), QBData(length), QBData(flags)});
    if (!cmd) return false;
    if (m_streamId > 0) {
        cmd->setStreamID(static_cast<uint32_t>(m_streamId.load()));
        return m_transport->Play(cmd);
    }
    m_pending.push_back(cmd);
    m_publishing = false;
    return true;
}

bool VrnNetStream::seek(double time) {
    if (!m_transport) return false;
    QBMessage* cmd = StreamCommand("seek", {QBData(time)});
    if (!cmd) return false;
    cmd->setStreamID(m_transport->GetStreamId());
    // Moves the transport's time to the target at once, without waiting for the server; pause
    // sends this time in its own command.
    m_transport->SetTime(time);
    return m_transport->Seek(cmd);
}

bool VrnNetStream::pause(bool on) {
    std::lock_guard<TMutex> g(m_lock);
    if (!m_transport) return false;
    QBMessage* cmd = StreamCommand("pause", {QBData(on), QBData(m_transport->GetTime())});
    if (!cmd) return false;
    m_transport->SetPaused(on);
    return m_transport->Pause(cmd);
}

// Audio and video are switched in two places: the flag makes onStreamMessage drop what still
// arrives, and the command tells the server. Data (18) has the flag alone, so the server is not
// told. The flag changes first and stays changed even if the command cannot be built.
bool VrnNetStream::receive(int type, bool on) {
    if (!m_transport) return false;
    const char* name = nullptr;
    if (type == 8) {
        m_receiveAudio = on;
        name = "receiveAudio";
    } else if (type == 9) {
        m_receiveVideo = on;
        name = "receiveVideo";
    } else if (type == 18) {
        m_receiveData = on;
        return true;
    } else {
        return false;
    }
    QBMessage* cmd = StreamCommand(name, {QBData(on)});
    if (!cmd) return false;
    cmd->setStreamID(m_transport->GetStreamId());
    return m_transport->Receive(cmd);
}

bool VrnNetStream::send(const char* name, const unsigned char* data, unsigned len, double time) {
    std::lock_guard<TMutex> g(m_lock);
    if (!m_transport || !name) return false;
    QBCommand cmd;
    cmd.setMethodName(name);
    if (data && len) cmd.setUserArg(data, len);
    // Builds a data message rather than a command, so it carries a time, and no answer is filed
    // for it.
    QBMessage* msg = cmd.getDataResponse();
    if (!msg) return false;
    m_transport->Send(msg, time);
    return true;
}

bool VrnNetStream::sendMessage(double time, int type, const unsigned char* data, unsigned len) {
    std::lock_guard<TMutex> g(m_lock);
    if (!m_transport) return false;
    m_transport->Send(time, type, data, len);
    return true;
}

// Does nothing on a stream that has no id yet, and still returns true. The object itself stays
// until destroyStream or the connection removes it.
bool VrnNetStream::close() {
    std::lock_guard<TMutex> g(m_lock);
    if (m_transport && m_transport->GetStreamId() != 0) m_transport->Close();
    return true;
}

// When the transport is gone the result is 0 and bytes is left unwritten, so callers should
// initialise it.
double VrnNetStream::getBufferLength(long* bytes) {
    std::lock_guard<TMutex> g(m_lock);
    return m_transport ? m_transport->GetBufferLength(bytes) : 0;
}

int VrnNetStream::getFrameDropped() {
    std::lock_guard<TMutex> g(m_lock);
    return m_transport ? m_transport->GetFrameDropped() : 0;
}

int VrnNetStream::getBufferRateOfIncrease() {
    std::lock_guard<TMutex> g(m_lock);
    return m_transport ? m_transport->GetBufferRateOfIncrease() : 0;
}

bool VrnNetStream::sendAutoAdjustCtrlMsg(unsigned mode, unsigned value) {
    if (!m_transport) return false;
    m_transport->SendAutoAdjustCtrlMsg(mode, value);
    return true;
}

// Leaves out untouched when there is no transport.
void VrnNetStream::getUpstreamBandwidth(unsigned* out) {
    if (out && m_transport) m_transport->GetUpStreamBandWidth(out);
}

int VrnNetStream::getQueueLength() {
    std::lock_guard<TMutex> g(m_lock);
    return m_transport ? m_transport->Queue().GetMessagesWaiting() : 0;
}

double VrnNetStream::getTime() {
    std::lock_guard<TMutex> g(m_lock);
    return m_transport ? m_transport->GetTime() : 0;
}

double VrnNetStream::getBufferTime() {
    std::lock_guard<TMutex> g(m_lock);
    // The transport counts in milliseconds and this interface in seconds: 2500 becomes 2.5.
    // Dividing by 1000.0 keeps the fraction.
    return m_transport ? m_transport->GetBufferTime() / 1000.0 : 0;
}

void VrnNetStream::setBufferTime(double seconds) {
    std::lock_guard<TMutex> g(m_lock);
    // Converts back to milliseconds, so 0.25 becomes 250, and passes the product through ClampTime
    // before the transport gets it.
    if (m_transport) m_transport->SetBufferTime(TeleStream::ClampTime(seconds * 1000.0));
}

// The connection calls this for each message it forwards to onMessage, so the stream's time
// follows the incoming media.
void VrnNetStream::setCurrentTime(double seconds) {
    if (m_transport) m_transport->SetTime(seconds);
}
