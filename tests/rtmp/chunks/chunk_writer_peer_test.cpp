// The chunk writer against an independent peer: the scripted test server reads our handshake and
// chunks with its own parser and records what it understood.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rtmp/chunk_test_util.h"
#include "peers/peer_process.h"
#include "rtmp/transport/platform_socket.h"
#include "rtmp/messages/qb_command.h"

namespace {

using halvane::peers::PeerProcess;

// Write callback for the chunk stream, with the socket as its data pointer. A socket may take only
// part of a buffer, so it loops; on an error it returns the count sent so far, and a result below
// length is how the failure shows.
int SendAll(void* data, const uint8_t* bytes, int length) {
    auto* sock = static_cast<PlatformPrimitiveSocket*>(data);
    int sent = 0;
    while (sent < length) {
        int n = sock->Send(bytes + sent, length - sent);
        if (n < 0) break;
        sent += n;
    }
    return sent;
}

// Fills buf with exactly n bytes however the stream splits them, since one receive may return only
// part of a handshake block.
bool ReceiveAll(PlatformPrimitiveSocket& sock, uint8_t* buf, int n) {
    for (int got = 0; got < n;) {
        int r = sock.Receive(buf + got, n - got);
        if (r < 0) return false;
        got += r;
    }
    return true;
}

// Catches handshake bytes or chunk headers that only our own decoder accepts.
TEST(ChunkWriterAgainstServer, HandshakeAndChunksAreUnderstood) {
    std::string error;
    auto server = PeerProcess::ScriptedServer("publish_ok", &error);
    ASSERT_TRUE(server) << error;
    PlatformPrimitiveSocket sock;
    ASSERT_TRUE(sock.Connect("127.0.0.1", server->port(), 0));
    QBChunkOutputStream out;
    out.SetCallbacks(&SendAll, &sock);

    bool attempted = false;
    out.WriteMessage(attempted);  // C0 and C1
    uint8_t s0 = 0;
    ASSERT_TRUE(ReceiveAll(sock, &s0, 1));
    // The version byte travels in the pointer argument itself; nothing is dereferenced.
    EXPECT_TRUE(out.HandleFlowControlEvent(QBChunkOutputStream::kEventS0, reinterpret_cast<void*>(uintptr_t{s0}), nullptr));
    std::vector<uint8_t> s1(1536), s2(1536);
    // The time spent reading S1 is measured because the S1 event takes it, again packed into a
    // pointer, beside the 1536 bytes.
    unsigned start = GetTime();
    ASSERT_TRUE(ReceiveAll(sock, s1.data(), 1536));
    unsigned elapsed = GetTime() - start;
    out.HandleFlowControlEvent(QBChunkOutputStream::kEventS1, s1.data(), reinterpret_cast<void*>(uintptr_t{elapsed}));
    out.WriteMessage(attempted);  // C2
    ASSERT_TRUE(ReceiveAll(sock, s2.data(), 1536));

    Source commands, media, late;
    // Registers a chunk context that pulls its messages from the given source. Ids are handed out
    // in registration order from 3, as RTMP keeps chunk stream 2 for protocol control.
    auto add = [&](Source* s) {
        auto* ctx = new TChunkContext;
        ctx->SetCallbacks(&Source::Fetch, s);
        out.Register(ctx, 10, 0);
        return ctx->GetChunkStreamId();
    };
    EXPECT_EQ(add(&commands), 3);
    EXPECT_EQ(add(&media), 4);
    EXPECT_EQ(add(&late), 5);

    QBCommand connect;
    connect.setMethodName("connect");
    connect.setTrxID(QBData(1));
    connect.setResponseData(GlintStringPtr(new GlintString("app")), QBData("live"));
    connect.setResponseData(GlintStringPtr(new GlintString("tcUrl")), QBData("rtmp://127.0.0.1/live"));
    QBMessage* cmd = connect.getCommandResponse();
    commands.queue.push_back(cmd);
    media.streamId = 1;
    media.Add(8, 600, 10);
    // Same type and length as the message before, 20 ms later, so a compressed header with a time
    // delta is possible; the server must still arrive at the absolute time 30.
    media.Add(8, 600, 30);
    late.streamId = 1;
    // 0x01000005 is 16777221, above the 24-bit limit of 0xFFFFFF, so the time has to go in the
    // extended timestamp field.
    late.Add(9, 300, 0x01000005);
    // Runs until the writer finds nothing more to send; the bound keeps a writer that never
    // settles from hanging the test.
    for (int i = 0; i < 1000; ++i) {
        std::unique_ptr<QBMessage> done(out.WriteMessage(attempted));
        if (!attempted) break;
    }

    std::string hs = server->WaitForRecord({"\"kind\": \"handshake\""});
    // The server judges the C2 echo against the S1 it sent itself, independently of our decoder.
    EXPECT_NE(hs.find("\"c2_echo\": true"), std::string::npos) << hs;
    EXPECT_NE(hs.find("\"c1_zero\": \"00000000\""), std::string::npos) << hs;
    std::string c = server->WaitForRecord({"\"kind\": \"msg\"", "\"name\": \"connect\""});
    EXPECT_NE(c.find("\"csid\": 3"), std::string::npos) << c;
    EXPECT_NE(c.find("\"tcUrl\": \"rtmp://127.0.0.1/live\""), std::string::npos) << c;
    // Type 1 is Set Chunk Size; the announced 600 equals the body length of the queued type 8
    // messages.
    std::string size = server->WaitForRecord({"\"kind\": \"msg\"", "\"type\": 1,", "\"value\": 600"});
    EXPECT_NE(size, "");
    std::string second = server->WaitForRecord({"\"kind\": \"msg\"", "\"type\": 8,", "\"timestamp\": 30"});
    EXPECT_NE(second.find("\"length\": 600"), std::string::npos) << second;
    std::string ext = server->WaitForRecord({"\"kind\": \"msg\"", "\"type\": 9,"});
    EXPECT_NE(ext.find("\"timestamp\": 16777221"), std::string::npos) << ext;
    EXPECT_NE(ext.find("\"ext\": true"), std::string::npos) << ext;
    if (::testing::Test::HasFailure())
        for (const auto& line : server->RecordLines()) std::cerr << line << "\n";
}

}  // namespace
