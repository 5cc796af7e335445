// TeleSocket: connection lifetime, the blocking slot and the dispatch of server commands.
#include "rtmp/net/tele_socket.h"

#include <algorithm>

#include "rtmp/messages/info_object.h"
#include "rtmp/transport/rtmp_logger.h"
#include "rtmp/messages/str_util.h"

TeleSocket::TeleSocket(MessageHandler* handler) : m_handler(handler) {
    m_queue = std::make_unique<QBMessageStream>(this, nullptr);
    m_io = std::make_unique<TSocketIO>(this);
    m_context = m_queue->TakeChunkContext();
    m_io->Writer().Register(m_context.load(), 10, 2);  // chunk stream 3
}

TeleSocket::~TeleSocket() {
    Close(true);
    // The transport goes first: its threads and the chunk writer (which owns the queue's chunk
    // context) must be gone before the queue the context fetches from.
    m_io.reset();
    m_queue.reset();
    ClearBlockingSlot();
}

bool TeleSocket::Connect(const char* host, int port, int type) {
    if (m_io->Connected()) return true;
    return m_io->Connect(host, port, type);
}

void TeleSocket::Close(bool wait) {
    m_connected = false;
    // The connection's commands end with it; the writer drops the context at its next turn (and
    // owns it from then on, so it is given up once only).
    if (TChunkContext* ctx = m_context.exchange(nullptr)) m_io->Writer().Unregister(ctx);
    m_io->Close(wait);
    while (!m_io->ThreadsDone(wait)) DoSleep(20);
}

void TeleSocket::SetBlockingMessage(QBMessage* msg) {
    {
        std::lock_guard<TMutex> guard(m_blockingLock);
        delete m_blocking;
        m_blocking = msg;
        m_blocked = false;
    }
    m_io->WakeWriter();
}

void TeleSocket::ClearBlockingSlot() {
    std::lock_guard<TMutex> guard(m_blockingLock);
    delete m_blocking;
    m_blocking = nullptr;
    m_blocked = false;
}

QBMessage* TeleSocket::GetBlockingMessage(bool* blocked) {
    std::lock_guard<TMutex> guard(m_blockingLock);
    if (m_blocked) {
        *blocked = true;
        return nullptr;
    }
    QBMessage* msg = m_blocking;
    if (msg) {
        m_blocking = nullptr;
        m_blocked = true;
    }
    return msg;
}

void TeleSocket::DoOnStatus(const char* code, const char* level, const char* description, const char* detail,
                            const char* redirect) {
    if (m_handler) m_handler->onStatus(code, level, description, detail, redirect);
}

void TeleSocket::OnClose(const char* description) {
    m_connected = false;
    DoOnStatus("NetConnection.Connect.Closed", "status", description, nullptr, nullptr);
}

void TeleSocket::DoStreamMessage(const unsigned char* data, unsigned length, unsigned time, int type,
                                 unsigned streamId) {
    if (m_handler) m_handler->onStreamMessage(streamId, time, type, data, length);
}

void TeleSocket::ReceiveContainerMessage(QBMessage* msg) {
    if (m_handler && msg->getMsgLen() > 0) m_handler->onSOMessage(msg->getMsgTime(), msg->getMsgType(), msg->getBody(), msg->getMsgLen());
    delete msg;
}

void TeleSocket::OnStreamControl(unsigned streamId, int eventType) {
    if (m_handler) m_handler->onStreamControl(streamId, eventType);
}

void TeleSocket::DoOnStatus(QBSimpleParser& parser, bool withServerVersion) {
    GlintString version;
    if (withServerVersion && !ReadServerVersion(parser, version)) parser.GetAnonymousNull();
    TInfoObject info;
    ReadInfoObject(parser, info);
    DoOnStatus(OrNull(info.code), OrNull(info.level), OrNull(info.description),
               version.IsEmpty() ? nullptr : version.c_str(), OrNull(info.redirect));
}

void TeleSocket::ReceiveCmdMessage(QBMessage* msg) {
    std::unique_ptr<QBMessage> owned(msg);
    QBSimpleParser parser(msg->getBody(), static_cast<int>(msg->getMsgLen()));
    GlintString name;
    if (!parser.GetAnonymousString(name)) return;
    double number = 0;
    unsigned id = 0;
    // A transaction id is a whole number; anything else (negative, huge, NaN) asks for no reply.
    if (parser.GetAnonymousDouble(number) && number >= 0 && number < 4294967296.0) id = static_cast<unsigned>(number);
    bool isError = StrEqual(name.c_str(), "_error");
    bool isResult = StrEqual(name.c_str(), "_result");

    if (id == 1 && (isError || isResult)) {
        // The reply to "connect": its info object is the connection's status.
        if (isError) {
            m_connected = false;
            parser.skipVar();
            DoOnStatus(parser, false);
        } else {
            m_connected = true;
            ClearBlockingSlot();
            DoOnStatus(parser, true);
        }
        return;
    }
    parser.skipVar();  // the command object
    QBDataParser& p = parser.Parser();
    size_t pos = std::min(p.GetPosition(), p.GetSize());
    const unsigned char* rest = msg->getBody() + pos;
    unsigned restLength = static_cast<unsigned>(p.GetSize() - pos);
    if (isError) {
        if (m_handler) m_handler->onError(id, rest, restLength);
    } else if (isResult) {
        if (m_handler) m_handler->onResult(id, rest, restLength);
    } else if (StrEqual(name.c_str(), "onStatus")) {
        DoOnStatus(parser, false);
    } else if (StrEqual(name.c_str(), "close")) {
        Logger::Instance()->LogString("The server closed the connection\n");
        Close(false);
    } else if (m_handler) {
        m_handler->onCommand(name.c_str(), id, rest, restLength);
    }
}
