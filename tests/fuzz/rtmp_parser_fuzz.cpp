// Fuzz entry point over the RTMP library's byte parsers, command decoding and the connection's
// dispatch of server commands.
#include <cstddef>
#include <cstdint>
#include <vector>
#include <algorithm>

#include "rtmp/chunks/chunk_output_stream.h"
#include "rtmp/messages/qb_command.h"
#include "rtmp/messages/info_object.h"
#include "rtmp/messages/qb_simple_parser.h"
#include "rtmp/net/tele_socket.h"

namespace {

// The transport's own walk over a received command: name, transaction id, skips, info strings.
void SimpleWalk(const uint8_t* data, int size) {
    QBSimpleParser p(data, size);
    GlintString name;
    long trx = 0;
    double d = 0;
    p.GetAnonymousString(name);
    p.GetAnonymousNumber(trx);
    p.GetAnonymousNull();
    for (int guard = 0; guard < 4096 && !p.Parser().HasError() && !p.Parser().AtEnd(); ++guard) {
        if (p.GetAnonymousString(name) || p.GetAnonymousDouble(d) || p.GetAnonymousNull()) continue;
        p.skipVar();
    }
}

// Takes every call and touches what it was given, so reads past the message show up.
struct Touching : MessageHandler {
    unsigned sum = 0;
    void Touch(const char* s) {
        for (; s && *s; ++s) sum += static_cast<unsigned char>(*s);
    }
    void Touch(const unsigned char* d, unsigned n) {
        for (unsigned i = 0; i < n; ++i) sum += d[i];
    }
    void onStreamMessage(unsigned, unsigned, int, const unsigned char* d, unsigned n) override { Touch(d, n); }
    void onSOMessage(unsigned, int, const unsigned char* d, unsigned n) override { Touch(d, n); }
    void onStatus(const char* a, const char* b, const char* c, const char* d, const char* e) override {
        Touch(a), Touch(b), Touch(c), Touch(d), Touch(e);
    }
    void onCommand(const char* name, unsigned, const unsigned char* d, unsigned n) override { Touch(name), Touch(d, n); }
    void onResult(unsigned, const unsigned char* d, unsigned n) override { Touch(d, n); }
    void onError(unsigned, const unsigned char* d, unsigned n) override { Touch(d, n); }
    void onStreamControl(unsigned, int) override {}
};

// A server command on stream 0 as the read thread hands it over, and the info object reader alone.
void Dispatch(const uint8_t* data, int size) {
    Touching handler;
    {
        TeleSocket socket(&handler);
        auto* msg = new QBMessage(static_cast<unsigned>(size));
        msg->setMsgType(20);
        msg->write(data, static_cast<unsigned>(size));
        socket.ReceiveCmdMessage(msg);
    }
    QBSimpleParser p(data, size);
    TInfoObject info;
    ReadInfoObject(p, info);
    GlintString version;
    QBSimpleParser q(data, size);
    ReadServerVersion(q, version);
}

// Every value read back must write out again without fault.
void ReadAndRewrite(const uint8_t* data, int size) {
    QBCSerializer r(data, size);
    QBCSerializer w;
    for (int guard = 0; guard < 4096 && !r.HasError() && !r.AtEnd(); ++guard) {
        QBData v;
        GlintStringPtr name;
        if (guard % 2) r.GetVar(&v, name, false);
        else r.GetVar(&v, false);
        w.PutVar(&v, name, false);
    }
    QBCSerializer s(data, size);
    while (!s.HasError() && !s.AtEnd()) s.skipVar();
}

int Swallow(void*, const uint8_t*, int length) { return length > 5 ? length / 2 : length; }

// Server messages reach the chunk writer as flow-control events: acknowledgements, peer
// bandwidth, S0 and S1. Records: event byte, length byte, body.
void WriterEvents(const uint8_t* data, int size) {
    QBChunkOutputStream out;
    out.SetCallbacks(&Swallow, nullptr);
    std::vector<uint8_t> s1(1536);
    for (int pos = 0; pos + 2 <= size;) {
        int event = data[pos] % 12;
        int len = std::min(static_cast<int>(data[pos + 1]), size - pos - 2);
        const uint8_t* body = data + pos + 2;
        pos += 2 + len;
        if (event == QBChunkOutputStream::kEventS1) {
            std::copy(body, body + len, s1.begin());
            out.HandleFlowControlEvent(event, s1.data(), reinterpret_cast<void*>(uintptr_t{static_cast<unsigned>(len)}));
        } else if (event == QBChunkOutputStream::kEventS0 || event == QBChunkOutputStream::kEventWindowSize) {
            out.HandleFlowControlEvent(event, reinterpret_cast<void*>(uintptr_t{len ? body[0] : 0u}), nullptr);
        } else {
            auto* msg = new QBMessage(static_cast<unsigned>(len));
            msg->write(body, static_cast<unsigned>(len));
            out.HandleFlowControlEvent(event, msg, nullptr);
            if (event != QBChunkOutputStream::kEventAckDue) delete msg;  // only the due acknowledgement is taken over
        }
        bool attempted = true;
        for (int i = 0; i < 8 && attempted; ++i) delete out.WriteMessage(attempted);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int n = static_cast<int>(size > 1 << 20 ? 1 << 20 : size) - 1;
    const uint8_t* body = data + 1;
    switch (data[0] % 5) {
        case 0:
            SimpleWalk(body, n);
            Dispatch(body, n);
            break;
        case 1: ReadAndRewrite(body, n); break;
        case 2: {
            QBCommand cmd(data[0] & 4 ? 18 : 20, body, n);
            QBMessage* reply = cmd.getCommandResponse();  // re-encode what was decoded
            delete reply;
            for (size_t i = 0; i < cmd.getArgCount(); ++i) {
                QBData text;
                cmd.getArg(static_cast<int>(i)).toString(text);
            }
            break;
        }
        case 3: {
            QBControl ctl(static_cast<unsigned char>(data[0] >> 2), body, n);
            while (!ctl.HasError()) ctl.GetDWord();
            QBDataParser p(body, n);
            int len = 0;
            while (!p.HasError()) {
                p.GetTag(len);
                delete[] p.GetString(data[0] & 8 ? 12 : 2);
                p.GetData(len, false);
            }
            break;
        }
        case 4: WriterEvents(body, n); break;
    }
    return 0;
}
