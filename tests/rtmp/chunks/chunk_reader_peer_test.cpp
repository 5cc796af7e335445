// The chunk reader against an independent peer: the scripted test server writes handshakes,
// chunks and hostile input with its own encoder, and records the acknowledgements we send back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peers/peer_process.h"
#include "rtmp/chunks/chunk_input_stream.h"
#include "rtmp/transport/platform_socket.h"
#include "rtmp/messages/qb_command.h"

namespace {

using halvane::peers::PeerProcess;

// One client connection: our writer and reader over a blocking socket, with the events the
// socket I/O layer would relay passed straight to the writer.
struct Client {
    PlatformPrimitiveSocket sock;
    QBChunkOutputStream out;
    QBChunkInputStream in;
    bool closed = false;
    std::vector<uint32_t> acks;  // sequence numbers we acknowledged
    uint32_t window = 0;         // the last window the server announced

    static int Send(void* data, const uint8_t* bytes, int length) {
        auto* c = static_cast<Client*>(data);
        int sent = 0;
        while (sent < length) {
            int n = c->sock.Send(bytes + sent, length - sent);
            if (n < 0) break;
            sent += n;
        }
        return sent;
    }
    static int Receive(void* data, uint8_t* dest, int wanted, bool* more) {
        auto* c = static_cast<Client*>(data);
        *more = false;
        if (c->closed) return 0;
        int n = c->sock.Receive(dest, wanted);
        if (n <= 0) c->closed = true;
        return n > 0 ? n : 0;
    }
    static bool Event(void* data, int event, void* first, void* second) {
        auto* c = static_cast<Client*>(data);
        if (event == QBChunkOutputStream::kEventUserControl) return true;  // the socket layer's own
        if (event == QBChunkOutputStream::kEventWindowSize) c->window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(first));
        if (event == QBChunkOutputStream::kEventAckDue) {
            const uint8_t* b = static_cast<QBMessage*>(first)->getBody();
            c->acks.push_back(static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]));
        }
        bool ok = c->out.HandleFlowControlEvent(event, first, second);
        c->Flush();  // C2 and acknowledgements go out at once, as the write thread would send them
        return ok;
    }
    void Flush() {
        bool attempted = true;
        for (int i = 0; i < 1000 && attempted; ++i) delete out.WriteMessage(attempted);
    }

    bool Connect(int port) {
        if (!sock.Connect("127.0.0.1", port, 0)) return false;
        out.SetCallbacks(&Send, this);
        in.SetCallbacks(&Receive, this);
        in.SetEventCallback(&Event, this);
        Flush();  // C0 and C1
        auto* ctx = new TChunkContext;
        ctx->SetCallbacks(&FetchCommand, this);
        out.Register(ctx, 10, 0);
        QBCommand connect;
        connect.setMethodName("connect");
        connect.setTrxID(QBData(1));
        connect.setResponseData(GlintStringPtr(new GlintString("app")), QBData("live"));
        connect.setResponseData(GlintStringPtr(new GlintString("tcUrl")), QBData("rtmp://127.0.0.1/live"));
        pending = connect.getCommandResponse();
        return true;
    }
    QBMessage* pending = nullptr;
    static QBMessage* FetchCommand(void* data, int, uint32_t* sid, uint32_t* time) {
        auto* c = static_cast<Client*>(data);
        QBMessage* m = c->pending;
        c->pending = nullptr;
        *sid = 0;
        *time = 0;
        return m;
    }
    ~Client() { delete pending; }

    struct Received {
        uint8_t type;
        unsigned length;
        std::string text;  // the body as characters, for finding names in AMF0
    };
    // Reads messages until `stop` is found in one, the reader stops or the server closes.
    std::vector<Received> ReadUntil(const std::string& stop) {
        std::vector<Received> got;
        while (!in.HasError() && !closed) {
            bool more = false;
            std::unique_ptr<QBMessage> m(in.ReadMessage(more));
            in.TriggerAck(1);
            Flush();  // the handshake's C2 may wait for the connect command's context
            if (!m) continue;
            const char* body = reinterpret_cast<const char*>(m->getBody());
            got.push_back({m->getMsgType(), m->getMsgLen(), std::string(body, std::min(m->getMsgLen(), 4096u))});
            if (got.back().text.find(stop) != std::string::npos) break;
        }
        return got;
    }
};

bool Has(const std::vector<Client::Received>& got, const std::string& text) {
    for (const auto& r : got)
        if (r.text.find(text) != std::string::npos) return true;
    return false;
}

// The connect reply arrives after the server's window, bandwidth, stream begin and chunk size,
// with plain and compressed headers; with a small window our acknowledgements are what the
// server counted.
TEST(ChunkReaderAgainstServer, ConnectReplyWindowAndAcknowledgements) {
    struct Case {
        const char* scenario;
        uint32_t window;
        int chunkSize;
    } cases[] = {{"publish_ok", 2500000, 4096}, {"compressed_headers", 2500000, 128}, {"small_window", 5000, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::string error;
        auto server = PeerProcess::ScriptedServer(c.scenario, &error);
        ASSERT_TRUE(server) << error;
        Client client;
        ASSERT_TRUE(client.Connect(server->port()));
        auto got = client.ReadUntil("_result");
        EXPECT_FALSE(client.in.HasError());
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().type, 20);
        EXPECT_TRUE(Has(got, "NetConnection.Connect.Success"));
        EXPECT_EQ(client.window, c.window);
        EXPECT_EQ(client.in.GetWindow(), c.window);
        EXPECT_EQ(client.in.GetChunkSize(), c.chunkSize);
        if (c.window == 5000) {
            ASSERT_FALSE(client.acks.empty());
            std::string ack = server->WaitForRecord({"\"kind\": \"msg\"", "\"type\": 3,", "\"value\": " + std::to_string(client.acks[0]) + ","});
            EXPECT_NE(ack, "");
        } else {
            EXPECT_TRUE(client.acks.empty());
        }
    }
}

// Hostile server input ends in a refusal or is read through; the reader never hangs or grows.
// The server closes after it, once everything it sent has reached the client, so every case ends
// whatever the load.
TEST(ChunkReaderAgainstServer, HostileInput) {
    enum Outcome { kRefused, kReadThrough, kEither };
    struct Case {
        const char* kind;
        Outcome outcome;
    } cases[] = {
        {"chunk_size_0", kRefused},       {"chunk_size_top_bit", kRefused}, {"oversized_length", kRefused},
        {"length_over_limit", kRefused},  {"many_chunk_streams", kRefused}, {"bad_protocol_type", kRefused},
        {"length_at_limit", kReadThrough}, {"deep_amf", kReadThrough},       {"truncated_amf", kEither},
        {"type3_first", kEither},          {"garbage", kEither},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string scenario = std::string(R"({"on": {"connect": {"answer": "success", "after": [{"send": "hostile", "kind": ")") +
                               c.kind + R"("}, {"close": true, "drain": true}]}}})";
        std::string error;
        auto server = PeerProcess::ScriptedServer(scenario, &error);
        ASSERT_TRUE(server) << error;
        Client client;
        ASSERT_TRUE(client.Connect(server->port()));
        auto got = client.ReadUntil("NetConnection.Test.After");
        EXPECT_TRUE(Has(got, "NetConnection.Connect.Success"));
        bool after = Has(got, "NetConnection.Test.After");
        if (c.outcome == kRefused) {
            EXPECT_TRUE(client.in.HasError());
            EXPECT_FALSE(after);
        }
        if (c.outcome == kReadThrough) {
            EXPECT_FALSE(client.in.HasError());
        }
        if (std::string(c.kind) == "deep_amf") {
            bool deep = false;  // 20000 nested objects are only bytes to the chunk layer
            for (const auto& r : got) deep |= r.type == 20 && r.length > 140000;
            EXPECT_TRUE(deep) << got.size() << " messages, last " << got.back().length;
        }
        if (std::string(c.kind) == "length_at_limit") {
            bool big = false;
            for (const auto& r : got) big |= r.type == 18 && r.length == 10485760;
            EXPECT_TRUE(big);
            EXPECT_TRUE(after);
            EXPECT_FALSE(client.acks.empty());  // 10 MB is far past half the window
        }
    }
}

}  // namespace
