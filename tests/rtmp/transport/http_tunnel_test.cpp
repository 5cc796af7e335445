// The HTTP tunnel without a network: post URLs, the "/open/1" session id, the reader's handling of
// responses (poll interval, invalid leading bytes, bodies split across reads), Break, and the
// limit of two responses waiting ahead of the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "rtmp/transport/http_socket.h"
#include "rtmp/rtmp_test_util.h"

namespace {

// Default ports are left out of the URL; any other port is written, whatever the scheme.
TEST(RtmpTunnel, PostUrls) {
    const struct {
        int port;
        bool https;
        const char* url;
    } cases[] = {
        {80, false, "http://example.org/send/abc/0"},
        {443, true, "https://example.org/send/abc/0"},
        {8080, false, "http://example.org:8080/send/abc/0"},
        {80, true, "https://example.org:80/send/abc/0"},
        {443, false, "http://example.org:443/send/abc/0"},
    };
    for (const auto& c : cases) EXPECT_EQ(THttpPost::BuildURL("example.org", "/send/abc/0", c.port, c.https), c.url);
}

// A session id is up to 31 characters ended by a line feed, within the first 32 bytes; nothing
// that would change the path of later posts is taken.
TEST(RtmpTunnel, SessionIds) {
    const std::string id31(31, 'a'), id32(32, 'a');
    const struct {
        std::string reply;
        bool ok;
        std::string id;
    } cases[] = {
        {"abc\n", true, "abc"},
        {id31 + "\n", true, id31},
        {id31 + "\nmore after the line", true, id31},
        {id32 + "\n", false, ""},
        {id32, false, ""},
        {"\n", false, ""},
        {"", false, ""},
        {"abc", false, ""},
        {"a/b\n", false, ""},
        {"a b\n", false, ""},
        {"a?b\n", false, ""},
        {"a\rb\n", false, ""},
        {std::string("a\0b\n", 4), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string id = "left over";
        EXPECT_EQ(THttpSocket::ParseSessionId(reinterpret_cast<const uint8_t*>(c.reply.data()), c.reply.size(), id), c.ok);
        EXPECT_EQ(id, c.id);
    }
}

// Each response's leading byte sets the poll interval ((byte >> 1) × 32 ms) and is no part of
// the stream; the bodies follow one another whole, whatever the reader's chunk size.
TEST(RtmpTunnel, ResponsesAndPollInterval) {
    const struct {
        uint8_t first;
        unsigned interval;
    } cases[] = {{0x01, 0}, {0x03, 32}, {0x05, 64}, {0x21, 512}, {0xFF, 127 * 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first));
        THttpSocket tunnel;
        tunnel.SetSessionForTest("s1");
        const Bytes a = {c.first, 'a', 'b', 'c', 'd'}, b = {0x01, 'e', 'f', 'g', 'h', 'i'};
        tunnel.AcceptResponse(a.data(), a.size());
        uint8_t buffer[8];
        std::string got;
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(tunnel.Receive(buffer, 1), 1);
            got.push_back(static_cast<char>(buffer[0]));
        }
        EXPECT_EQ(got, "abcd");
        EXPECT_EQ(tunnel.PollInterval(), c.interval);
        tunnel.AcceptResponse(b.data(), b.size());
        ASSERT_EQ(tunnel.Receive(buffer, 8), 5);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "efghi");
        EXPECT_EQ(tunnel.PollInterval(), 0u);
    }
}

// A response with an even leading byte, or none at all, ends the stream.
TEST(RtmpTunnel, InvalidLeadingByte) {
    for (const Bytes& body : {Bytes{0x04, 'a'}, Bytes{0x00}, Bytes{}}) {
        THttpSocket tunnel;
        tunnel.SetSessionForTest("s1");
        tunnel.AcceptResponse(body.data(), body.size());
        uint8_t buffer[8];
        EXPECT_EQ(tunnel.Receive(buffer, 8), -1);
    }
    THttpSocket closed;
    uint8_t buffer[8];
    EXPECT_EQ(closed.Receive(buffer, 8), 0);  // no session: no stream
}

// A Break while the reader waits for a response ends the wait at its next turn, once.
TEST(RtmpTunnel, BreakEndsAnIdleWait) {
    THttpSocket tunnel;
    tunnel.SetSessionForTest("s1");
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point broke, returned;
    int result = 0;
    std::thread reader([&] {
        uint8_t buffer[8];
        result = tunnel.Receive(buffer, 8);
        returned = std::chrono::steady_clock::now();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the reader is in its wait
    EXPECT_FALSE(done.load());
    broke = std::chrono::steady_clock::now();
    tunnel.Break();
    reader.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(returned - broke, std::chrono::milliseconds(500));  // one 20 ms turn, with room for a busy machine
    const Bytes body = {0x01, 'x'};
    tunnel.AcceptResponse(body.data(), body.size());
    uint8_t buffer[8];
    EXPECT_EQ(tunnel.Receive(buffer, 8), 1);  // the break was used up
}

// With two responses unread, a post waits until the reader has taken one, or until a close has
// broken the reader off.
TEST(RtmpTunnel, AtMostTwoResponsesAhead) {
    THttpSocket tunnel;
    tunnel.SetSessionForTest("s1");
    const Bytes body = {0x01, 'x'};
    tunnel.AcceptResponse(body.data(), body.size());
    tunnel.AcceptResponse(body.data(), body.size());
    std::atomic<bool> posted{false};
    std::thread writer([&] {
        const uint8_t byte = 0;
        tunnel.Post("/send", &byte, 1);  // no server behind it: the request itself fails
        posted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(posted.load());
    uint8_t buffer[8];
    EXPECT_EQ(tunnel.Receive(buffer, 8), 1);  // the first response read to its end...
    EXPECT_EQ(tunnel.Receive(buffer, 8), 1);  // ...and left for the second one
    writer.join();
    EXPECT_TRUE(posted.load());

    // A close breaks the reader off: a post waiting for it goes ahead at once, as nothing will
    // read again (else the last posts would wait out the close's grace and be cut off).
    tunnel.AcceptResponse(body.data(), body.size());
    tunnel.AcceptResponse(body.data(), body.size());
    posted = false;
    std::thread last([&] {
        const uint8_t byte = 0;
        tunnel.Post("/send", &byte, 1);
        posted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(posted.load());
    tunnel.Break();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!posted.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(posted.load());
    tunnel.Cancel();
    last.join();
}

// Content types that would add header lines are refused.
TEST(RtmpTunnel, ContentType) {
    THttpSocket tunnel;
    EXPECT_TRUE(tunnel.SetContentType("application/x-fcs"));
    EXPECT_FALSE(tunnel.SetContentType("text/plain\r\nX-Other: 1"));
    EXPECT_FALSE(tunnel.SetContentType("text/plain\nX-Other: 1"));
}

}  // namespace
