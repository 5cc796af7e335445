// Publishing through the HTTP tunnel, plain (rtmpt://) and over TLS (rtmps://), to nginx behind
// the scripted server's gateway: the recording holds every frame and decodes cleanly, also after
// half a minute sent in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/run_program.h"
#include "rtmp/net_sinks.h"
#include "peers/peer_process.h"
#include "rtmp/transport/http_post.h"
#include "rtmp/net/net_connection.h"
#include "rtmp/rtmp_session_harness.h"
#include "rtmp/test_media.h"

namespace {

using halvane::peers::PeerProcess;
using rtmp_test::NetSink;
using rtmp_test::StreamSink;
using rtmp_test::WaitUntil;

// Publishes generated media through the tunnel to a real nginx and checks the file it recorded.
// Both tests follow the same path: start the fixture, connect, publish, send every tag, let the
// queue drain, close the stream and destroy the connection. Only then is the recording checked,
// since nginx logs the session when the connection ends. This first test sends two seconds of
// media as fast as it can over each scheme, with a new nginx each time; the second keeps to the
// clock over rtmpt.
TEST(RtmpTunnelToNginx, PublishRecording) {
    if (!test_support::ProgramAvailable("ffprobe") || !test_support::ProgramAvailable("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    const auto media = rtmp_test::MakeMedia(2);
    for (const std::string scheme : {"rtmpt", "rtmps"}) {
        SCOPED_TRACE(scheme);
        std::string error;
        auto nginx = PeerProcess::Start("nginx_fixture.py", {"--tunnel", scheme}, &error);
        ASSERT_TRUE(nginx) << error;
        ASSERT_FALSE(nginx->value("tunnel").empty());
        // The CA file is a static setting rather than one of the connection, so it is set before
        // connecting and cleared after the block.
        THttpPost::SetCAFile(scheme == "rtmps" ? nginx->value("cert") : "");
        {
            // Declared before the connection that reports to it, so that it outlives it.
            NetSink netSink;
            INetConnection* conn = nullptr;
            IVRCreateNetConnection(&conn, &netSink);
            conn->connect((scheme + "://127.0.0.1:" + nginx->value("tunnel") + "/live").c_str(), nullptr, 0);
            ASSERT_NE(netSink.Wait("status NetConnection.Connect.Success", 20000), "");
            StreamSink sink;
            INetStream* stream = conn->createStream(&sink);
            ASSERT_TRUE(stream->publish("inst", "live"));
            ASSERT_NE(sink.Wait("status NetStream.Publish.Start", 20000), "");
            for (const auto& tag : media)
                ASSERT_TRUE(stream->sendMessage(tag.time, tag.type, tag.body.data(), static_cast<unsigned>(tag.body.size())));
            // An accepted message may still be queued, so the close waits until everything has
            // left the queue.
            ASSERT_TRUE(WaitUntil([&] { return stream->getQueueLength() == 0; }, 30000));
            EXPECT_TRUE(stream->close());
            EXPECT_NE(sink.Wait("status NetStream.Unpublish.Success", 20000), "");
            EXPECT_TRUE(conn->destroyStream(stream));
            IVRDestroyNetConnection(conn);
        }
        THttpPost::SetCAFile("");
        rtmp_test::ExpectNginxRecording(nginx->value("prefix"), "inst", media);
    }
}

// Half a minute of media sent as it is made: nginx says nothing back for seconds at a time while it
// records, and the tunnel must carry the whole publish as one session, one recording.
TEST(RtmpTunnelToNginx, HalfAMinuteInRealTime) {
    if (!test_support::ProgramAvailable("ffprobe") || !test_support::ProgramAvailable("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    // The last tags lie just under 31000 ms, which keeps the sending loop going for more than half
    // a minute.
    const auto media = rtmp_test::MakeMedia(31);
    std::string error;
    auto nginx = PeerProcess::Start("nginx_fixture.py", {"--tunnel", "rtmpt"}, &error);
    ASSERT_TRUE(nginx) << error;
    {
        NetSink netSink;
        INetConnection* conn = nullptr;
        IVRCreateNetConnection(&conn, &netSink);
        conn->connect(("rtmpt://127.0.0.1:" + nginx->value("tunnel") + "/live").c_str(), nullptr, 0);
        ASSERT_NE(netSink.Wait("status NetConnection.Connect.Success", 20000), "");
        StreamSink sink;
        INetStream* stream = conn->createStream(&sink);
        ASSERT_TRUE(stream->publish("long", "live"));
        ASSERT_NE(sink.Wait("status NetStream.Publish.Start", 20000), "");
        const auto start = std::chrono::steady_clock::now();
        for (const auto& tag : media) {
            // Waits for a point counted from the common start, not for a gap between tags, so time
            // spent sending does not add up. A tag that is already late goes out at once.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(tag.time));
            ASSERT_TRUE(stream->sendMessage(tag.time, tag.type, tag.body.data(), static_cast<unsigned>(tag.body.size())));
        }
        ASSERT_TRUE(WaitUntil([&] { return stream->getQueueLength() == 0; }, 30000));
        // Checked before the test's own close, so a closed status counted here can only mean that
        // the connection ended during the publish.
        EXPECT_EQ(netSink.Count("status NetConnection.Connect.Closed"), 0) << "the tunnel was cut";
        EXPECT_TRUE(stream->close());
        EXPECT_NE(sink.Wait("status NetStream.Unpublish.Success", 20000), "");
        EXPECT_TRUE(conn->destroyStream(stream));
        // Ends the connection, which the wait for the access-log line below depends on.
        IVRDestroyNetConnection(conn);
    }
    rtmp_test::ExpectNginxRecording(nginx->value("prefix"), "long", media);
}

}  // namespace
