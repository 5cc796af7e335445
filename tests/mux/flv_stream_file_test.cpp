// From encoded samples to an FLV file: the multiplexer fed by the project's H.264 kit and
// hand-made silent MP3 frames, or by the project's VP6 encoder, writing through FlvFileWriter with
// the test playing the engine's file adapter. H.264 files are checked by ffprobe and ffmpeg; the
// VP6 file only by our walker and our own VP6 decoder.
#include <gtest/gtest.h>

#include "mux/flv_reader.h"
#include "mux/media_probe.h"
#include "mux/flv_file_rig.h"
#include "mux/mux_rig.h"
#include "video_encoders/h264_test_support.h"
#include "vp6/decoder/decoder.h"
#include "vp6/driver/vp6_driver.h"

namespace {

using namespace mux_test;

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo, no padding: 417 bytes of silence.
Bytes silent_mp3_frame() {
    Bytes f(417, 0);
    f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x90, f[3] = 0x00;
    return f;
}

// The placeholder was overwritten in place with the final onMetaData (padded to its length), and
// the tags after it are intact.
void check_walk(const flv_test::File& f, uint8_t flags, const FileAdapter& adapter) {
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.flags, flags);
    ASSERT_FALSE(f.tags.empty());
    const flv_test::Tag& meta = f.tags[0];
    EXPECT_EQ(meta.type, 18);
    EXPECT_EQ(meta.offset, 13u);
    ASSERT_EQ(meta.body.size(), adapter.reserved);
    ASSERT_LE(adapter.final_metadata.size(), meta.body.size());
    EXPECT_TRUE(std::equal(adapter.final_metadata.begin(), adapter.final_metadata.end(), meta.body.begin()));
    const flv_test::Script s = flv_test::parseScript(meta.body);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.name, "onMetaData");
    EXPECT_DOUBLE_EQ(s.value.find("duration")->number, adapter.duration);
}

TEST(FlvStreamFile, H264AndMp3ThroughTheMultiplexer) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    constexpr int kW = 160, kH = 120, kFrames = 125;  // 5 s at 25 fps
    TempDir dir;
    const std::string path = dir.path + "/h264.flv";

    const std::vector<H264Sample> video = encode_h264(kW, kH, kFrames);
    ASSERT_FALSE(video.empty());

    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("FLV7", kW, kH, 400'000)), S_OK);
    ASSERT_EQ(rig.connect_audio(mp3_type(44100, 2)), S_OK);
    FileAdapter adapter(rig.outpin(), path, true, true);
    rig.run();

    int picture = 0, audio = 0;
    const Bytes mp3 = silent_mp3_frame();
    auto audio_time = [](int i) { return REFERENCE_TIME(i) * 1152 * 10'000'000 / 44100; };
    for (const H264Sample& v : video) {
        ASSERT_EQ(rig.send_video(v.time, v.bytes, v.key), S_OK);
        if (v.config) continue;
        ++picture;
        // The sound encoder's thread keeps pace with the pictures.
        for (; audio_time(audio) < v.time + 400'000; ++audio) ASSERT_EQ(rig.send_audio(audio_time(audio), mp3), S_OK);
    }
    ASSERT_EQ(picture, kFrames);
    rig.stop();

    const flv_test::File f = flv_test::readFlv(path);
    check_walk(f, 0x05, adapter);
    // Sound beyond one frame after the last picture is released: the first frame at or after
    // 5.0 s is the last one written.
    int expected_audio = 0;
    for (int i = 0; i < audio; ++i) {
        ++expected_audio;
        if (audio_time(i) >= kFrames * 400'000LL) break;
    }

    std::string log;
    EXPECT_EQ(media_probe::RunFfmpegDecode(path, dir.path, log), 0) << log;
    EXPECT_EQ(log, "");
    const media_probe::Probe probe = media_probe::RunFfprobe(path, dir.path);
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe.codec("video"), "h264");
    EXPECT_EQ(probe.codec("audio"), "mp3");
    const auto video_packets = probe.packets("video");
    const auto audio_packets = probe.packets("audio");
    EXPECT_EQ(video_packets.size(), size_t(kFrames));
    EXPECT_EQ(audio_packets.size(), size_t(expected_audio));
    for (const auto* packets : {&video_packets, &audio_packets}) {
        long last = -1;
        for (const auto& p : *packets) {
            const long dts = p.value("dts", -1L);
            EXPECT_GT(dts, last);
            last = dts;
        }
    }
    EXPECT_NEAR(probe.duration(), adapter.duration, 0.05);
    EXPECT_NEAR(adapter.duration, 5.0, 0.05);
}

// ---- VP6 ----------------------------------------------------------------------------------

constexpr uint32_t kVP62 = MakeFourCC('V', 'P', '6', '2');

template <typename A = int, typename B = int>
intptr_t Send(VP6DriverInstance* d, uint32_t message, A p1 = 0, B p2 = 0) {
    auto param = [](auto v) {
        if constexpr (std::is_pointer_v<decltype(v)>)
            return reinterpret_cast<intptr_t>(v);
        else
            return static_cast<intptr_t>(v);
    };
    return DriverProcVP6(reinterpret_cast<uintptr_t>(d), 0, message, param(p1), param(p2));
}

// The visible planes of a reconstruction, row by row.
Bytes visible(const BrixYV12Buffer& b, int w, int h) {
    Bytes out;
    for (int y = 0; y < h; ++y) out.insert(out.end(), b.lumaStart + y * b.lumaStride, b.lumaStart + y * b.lumaStride + w);
    for (const unsigned char* plane : {b.uStart, b.vStart})
        for (int y = 0; y < h / 2; ++y) out.insert(out.end(), plane + y * b.chromaStride, plane + y * b.chromaStride + w / 2);
    return out;
}

TEST(FlvStreamFile, Vp6ThroughTheMultiplexerDecodesToTheReconstruction) {
    constexpr int kW = 160, kH = 90, kFrames = 20;  // 90 rows: the decoder crops 6 of 96
    TempDir dir;
    const std::string path = dir.path + "/vp6.flv";

    ICOPEN open{};
    open.dwSize = 36;
    open.fccType = MakeFourCC('v', 'i', 'd', 'c');
    open.fccHandler = kVP62;
    open.dwFlags = ICMODE_COMPRESS;
    auto* d = reinterpret_cast<VP6DriverInstance*>(DriverProcVP6(0, 0, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&open)));
    ASSERT_NE(d, nullptr);
    BITMAPINFOHEADER in{};
    in.biSize = 40;
    in.biWidth = kW;
    in.biHeight = kH;
    in.biPlanes = 1;
    in.biBitCount = 12;
    in.biCompression = MakeFourCC('Y', 'V', '1', '2');
    in.biSizeImage = kW * kH * 3 / 2;
    BITMAPINFOHEADER out = in;
    out.biCompression = kVP62;
    ASSERT_EQ(Send(d, ICM_COMPRESS_BEGIN, &in, &out), ICERR_OK);

    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", kW, kH, 400'000)), S_OK);
    FileAdapter adapter(rig.outpin(), path, true, false);
    rig.run();
    std::vector<Bytes> reconstructions;
    Bytes buffer(size_t(kW) * kH * 2 + 4096);
    for (int f = 0; f < kFrames; ++f) {
        Bytes picture = h264test::MakeI420(kW, kH, f);  // same layout as YV12 for a gradient test
        int32_t stamp[2] = {int32_t(f * 400'000), 0};
        Send(d, VP6_SET_TIMESTAMP, stamp);
        BITMAPINFOHEADER input = in, output = out;
        input.biHeight = -kH;
        uint32_t flags = 0;
        ICCOMPRESS c{};
        c.lpbiOutput = &output;
        c.lpOutput = buffer.data();
        c.lpbiInput = &input;
        c.lpInput = picture.data();
        c.lpdwFlags = &flags;
        ASSERT_EQ(Send(d, ICM_COMPRESS, &c, sizeof c), ICERR_OK) << f;
        reconstructions.push_back(visible(d->encoder->cpi->fs.lastFrame, kW, kH));
        ASSERT_EQ(rig.send_video(f * 400'000LL, Bytes(buffer.begin(), buffer.begin() + output.biSizeImage),
                                 (flags & 0x10) != 0),
                  S_OK);
    }
    rig.stop();
    Send(d, ICM_COMPRESS_END);
    Send(d, DRV_CLOSE);

    const flv_test::File file = flv_test::readFlv(path);
    check_walk(file, 0x01, adapter);
    PB_INSTANCE* pbi = nullptr;
    ASSERT_EQ(VP6_StartDecoder(&pbi, kW, kH), 0);
    int frame = 0;
    for (const flv_test::Tag& t : file.tags) {
        if (t.type != 9) continue;
        ASSERT_LT(frame, kFrames);
        EXPECT_EQ(t.videoCodec(), 4);
        EXPECT_EQ(t.frameType(), frame == 0 ? 1 : 2);
        EXPECT_EQ(t.body[1], 0x06);  // no columns and six rows to crop
        EXPECT_EQ(t.time, uint32_t(frame * 40));
        ASSERT_EQ(VP6_DecodeFrameToYUV(pbi, const_cast<unsigned char*>(t.body.data()) + 2, int32_t(t.body.size() - 2)), 0)
            << frame;
        EXPECT_EQ(visible(pbi->fs.lastFrame, kW, kH), reconstructions[size_t(frame)]) << "frame " << frame;
        ++frame;
    }
    EXPECT_EQ(frame, kFrames);
    VP6_StopDecoder(&pbi);
}

}  // namespace
