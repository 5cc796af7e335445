// The AAC filter on the engine's sound branch: the built-in test tone through the resampler and
// the AAC filter into the multiplexer beside H.264, with the filter's configuration handed to the
// multiplexer as the engine does. Every packet goes to an FLV file and, through a net stream, to
// the nginx fixture, which records it; our walker, ffprobe and ffmpeg check both files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "audio_encoders/aac_filter.h"
#include "pcm_graph.h"
#include "peers/peer_process.h"
#include "rtmp/net/net_connection.h"
#include "rtmp/net_sinks.h"
#include "sound_flv_rig.h"

namespace {

using kaze::com_ptr;

// The engine's stream adapter, reduced to what reaches a server: sound, video and onFI packets as
// messages of their FLV types, with their times.
long send_to_stream(INetStream* stream, const BrixFlvSDK::tPacket& p) {
    const int type = p.kind == BrixFlvSDK::kPacketAudio   ? 8
                     : p.kind == BrixFlvSDK::kPacketVideo ? 9
                     : p.kind == BrixFlvSDK::kPacketScript  ? 18
                                                          : 0;
    if (type && p.data) stream->sendMessage(double(p.timestamp), type, p.data, p.length);
    return 0;
}

// Polls `done` every 20 ms for up to `timeoutMs`.
bool wait_until(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Checks an AAC file beside H.264: LC, 44.1 kHz, stereo, no empty packet, a clean decode.
void check_aac(const std::string& path, const std::string& dir) {
    SCOPED_TRACE(path);
    std::string log;
    EXPECT_EQ(media_probe::RunFfmpegDecode(path, dir, log), 0) << log;
    EXPECT_EQ(log, "");
    const media_probe::Probe probe = media_probe::RunFfprobe(path, dir);
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe.codec("video"), "h264");
    const nlohmann::json audio = probe.stream("audio");
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(audio.value("codec_name", ""), "aac");
    EXPECT_EQ(audio.value("profile", ""), "LC");
    EXPECT_EQ(audio.value("sample_rate", ""), "44100");
    EXPECT_EQ(audio.value("channels", 0), 2);
    const auto packets = probe.packets("audio");
    EXPECT_GE(packets.size(), size_t(2.8 * 44100 / 1024));
    for (const auto& p : packets) EXPECT_GT(std::stol(p.value("size", "0")), 0L);
}

TEST(AacEncoderFlv, TestToneIntoAnFlvFileAndAServerRecording) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    mux_test::TempDir dir;
    const std::string path = dir.path + "/aac.flv";
    std::string error;
    auto nginx = halvane::peers::PeerProcess::Start("nginx_fixture.py", {}, &error);
    ASSERT_TRUE(nginx) << error;
    rtmp_test::NetSink netSink;
    INetConnection* net = nullptr;
    IVRCreateNetConnection(&net, &netSink);
    ASSERT_NE(net, nullptr);
    net->connect(("rtmp://127.0.0.1:" + std::to_string(nginx->port()) + "/live").c_str(), nullptr, 0);
    ASSERT_NE(netSink.Wait("status NetConnection.Connect.Success"), "");
    rtmp_test::StreamSink streamSink;
    INetStream* stream = net->createStream(&streamSink);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->publish("aac", "live"));
    ASSERT_NE(streamSink.Wait("status NetStream.Publish.Start"), "");

    const sound_flv::Encoder aac{
        [] {
            com_ptr<IBaseFilter> f;
            EXPECT_EQ(BrixFlvSDK::AACTransCreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
            audio_test::aac_lc(f);
            return f;
        },
        [](IBaseFilter* encoder, BrixFlvMux::Outpin& mux) {
            com_ptr<IPin> out;
            encoder->FindPin(L"Output", out.out());
            com_ptr<IAMStreamConfig> config;
            ASSERT_EQ(out.QueryInterface(config), S_OK);
            ASSERT_EQ(audio_test::select_bitrate(config, 128, 2), S_OK);
            com_ptr<AACTrans::IAACparams> params;
            ASSERT_EQ(encoder->QueryInterface(IID_IAACParams, reinterpret_cast<void**>(params.out())), S_OK);
            int length = 0;
            char* bytes = nullptr;
            ASSERT_EQ(params->GetAACConfig(length, bytes), S_OK);
            com_ptr<BrixFlvSDK::IAACConfig> asc;
            ASSERT_EQ(mux.QueryInterface(BrixFlvSDK::IID_IAACConfig, reinterpret_cast<void**>(asc.out())), S_OK);
            EXPECT_EQ(asc->SetASCHeader(reinterpret_cast<const unsigned char*>(bytes), length), S_OK);
        }};
    {
        sound_flv::SoundFlvRig rig(aac, 44100, 2, path);
        // The engine's output channel: every packet to the file and to the server.
        mux_test::FileAdapter* file = rig.adapter.get();
        rig.mux_filter->output_pin().SetOutputChannel(1, [file, stream](BrixFlvSDK::tPacket& p) {
            send_to_stream(stream, p);
            return long(file->write(p));
        });
        rig.run(75);
    }
    EXPECT_TRUE(wait_until([&] { return stream->getQueueLength() == 0; }, 30000));
    EXPECT_TRUE(stream->close());
    EXPECT_NE(streamSink.Wait("status NetStream.Unpublish.Success"), "");
    EXPECT_TRUE(net->destroyStream(stream));
    IVRDestroyNetConnection(net);

    const sound_flv::Checked c = sound_flv::check_file(path, dir.path);
    check_aac(path, dir.path);

    // The sequence header first, with the filter's configuration; then non-empty raw frames.
    ASSERT_GE(c.audio.size(), 2u);
    EXPECT_EQ(c.audio[0].aacPacketType(), 0);
    EXPECT_EQ(c.audio[0].body, (std::vector<uint8_t>{0xAF, 0x00, 0x12, 0x10}));
    for (size_t i = 1; i < c.audio.size(); ++i) {
        EXPECT_EQ(c.audio[i].aacPacketType(), 1) << i;
        EXPECT_GT(c.audio[i].body.size(), 2u) << i;
    }

    // nginx writes its recording when the publisher leaves.
    const std::string prefix = nginx->value("prefix");
    ASSERT_TRUE(wait_until([&] {
        std::ifstream access(prefix + "/access.log");
        std::stringstream text;
        text << access.rdbuf();
        return text.str().find("aac") != std::string::npos;
    }, 20000));
    check_aac(prefix + "/rec/aac.flv", dir.path);
}

}  // namespace
