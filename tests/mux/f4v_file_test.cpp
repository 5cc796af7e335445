// F4V files end to end through the file-writer manager, as the engine's file adapter drives a
// writer: H.264 with B frames and non-IDR intra pictures (made with libx264 here, since the
// project's kit makes every intra picture an IDR) beside AAC from libavcodec, written as two
// pieces (FWClose, FWSetFileSize(0), FWOpen, FWSetParameters, the cached configurations again).
// Our walker checks the layout; ffprobe reads every packet and ffmpeg decodes each piece.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <x264.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mux/f4v_reader.h"
#include "mux/file_writer_manager.h"
#include "mux/media_probe.h"
#include "mux/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Packet {
    unsigned kind;  // 1 sound, 2 video
    uint32_t time;  // ms
    Bytes body;     // FLV tag body
    int source = -1;  // video: the picture's place in source order
    int type = 0;     // video: the encoder's frame type
};

constexpr int kWidth = 160, kHeight = 96, kFrames = 100;

// 4 s of a moving picture at 25 frames a second: two B frames between anchors, no B pyramid,
// IDR pictures at 0 and 50, non-IDR I pictures forced at 20, 35 and 70. Returns the AVC
// configuration body and the pictures in decoding order.
std::vector<Packet> encodeVideo(Packet& config) {
    x264_param_t p;
    x264_param_default_preset(&p, "veryfast", nullptr);
    p.i_width = kWidth;
    p.i_height = kHeight;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = 25;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 25;
    p.i_threads = 1;
    p.i_bframe = 2;
    p.i_bframe_adaptive = X264_B_ADAPT_NONE;
    p.i_bframe_pyramid = X264_B_PYRAMID_NONE;
    p.i_keyint_max = 1000;
    p.i_scenecut_threshold = 0;
    p.b_annexb = 0;  // 4-byte lengths in front of the NAL units
    p.b_repeat_headers = 0;
    p.rc.i_rc_method = X264_RC_CQP;
    p.rc.i_qp_constant = 30;
    x264_param_apply_profile(&p, "high");
    x264_t* encoder = x264_encoder_open(&p);
    EXPECT_NE(encoder, nullptr);
    std::vector<Packet> out;
    if (!encoder) return out;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_encoder_headers(encoder, &nals, &count);
    Bytes sps, pps;
    for (int i = 0; i < count; ++i) {
        const Bytes unit(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
        if (nals[i].i_type == NAL_SPS) sps = unit;
        if (nals[i].i_type == NAL_PPS) pps = unit;
    }
    config.kind = 2;
    config.time = 0;
    config.body = {0x17, 0x00, 0, 0, 0, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8),
                   uint8_t(sps.size())};
    config.body.insert(config.body.end(), sps.begin(), sps.end());
    config.body.insert(config.body.end(), {0x01, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
    config.body.insert(config.body.end(), pps.begin(), pps.end());

    x264_picture_t in, pic;
    x264_picture_alloc(&in, X264_CSP_I420, kWidth, kHeight);
    auto collect = [&](int size) {
        if (size <= 0) return;
        Packet v;
        v.kind = 2;
        v.time = uint32_t(out.size() * 40);
        v.source = int(pic.i_pts);
        v.type = pic.i_type;
        // The composition time, as our encoder filter sets it: from the encoder's own times.
        const uint32_t cts = uint32_t(pic.i_pts - pic.i_dts) * 40;
        v.body = {uint8_t(pic.b_keyframe ? 0x17 : 0x27), 0x01, uint8_t(cts >> 16), uint8_t(cts >> 8), uint8_t(cts)};
        v.body.insert(v.body.end(), nals[0].p_payload, nals[0].p_payload + size);
        out.push_back(std::move(v));
    };
    for (int f = 0; f < kFrames; ++f) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) in.img.plane[0][y * in.img.i_stride[0] + x] = uint8_t(x * 2 + y + f * 3);
        for (int c = 1; c < 3; ++c)
            for (int y = 0; y < kHeight / 2; ++y)
                for (int x = 0; x < kWidth / 2; ++x) in.img.plane[c][y * in.img.i_stride[c] + x] = uint8_t(128 + c * f);
        in.i_pts = f;
        in.i_type = f == 0 || f == 50 ? X264_TYPE_IDR : f == 20 || f == 35 || f == 70 ? X264_TYPE_I : X264_TYPE_AUTO;
        collect(x264_encoder_encode(encoder, &nals, &count, &in, &pic));
    }
    while (x264_encoder_delayed_frames(encoder) > 0) collect(x264_encoder_encode(encoder, &nals, &count, nullptr, &pic));
    x264_picture_clean(&in);
    x264_encoder_close(encoder);
    return out;
}

// 4 s of a 440 Hz tone as AAC-LC, 44.1 kHz stereo: the configuration body and the frames.
std::vector<Packet> encodeSound(Packet& config) {
    std::vector<Packet> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    EXPECT_NE(ctx, nullptr);
    if (!ctx) return out;
    ctx->sample_rate = 44100;
    av_channel_layout_default(&ctx->ch_layout, 2);
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->bit_rate = 96000;
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    config.kind = 1;
    config.time = 0;
    config.body = {0xAF, 0x00};
    config.body.insert(config.body.end(), ctx->extradata, ctx->extradata + ctx->extradata_size);

    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            Packet a;
            a.kind = 1;
            a.time = uint32_t(out.size() * 1024 * 1000 / 44100);
            a.body = {0xAF, 0x01};
            a.body.insert(a.body.end(), packet->data, packet->data + packet->size);
            out.push_back(std::move(a));
            av_packet_unref(packet);
        }
    };
    long sample = 0;
    for (int k = 0; k < 4 * 44100 / 1024; ++k) {
        frame->nb_samples = ctx->frame_size;
        frame->format = ctx->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        frame->sample_rate = 44100;
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < frame->nb_samples; ++i, ++sample)
            for (int c = 0; c < 2; ++c)
                reinterpret_cast<float*>(frame->data[c])[i] = 0.3f * std::sin(2 * M_PI * 440 * sample / 44100.0);
        frame->pts = sample - frame->nb_samples;
        avcodec_send_frame(ctx, frame);
        av_frame_unref(frame);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

// A field ffprobe prints as a number or as text; -1 when absent.
long field(const nlohmann::json& object, const char* key) {
    if (!object.contains(key)) return -1;
    const nlohmann::json& v = object[key];
    return v.is_number() ? v.get<long>() : std::stol(v.get<std::string>());
}

// Reads a piece back: our walker's view and ffprobe's, and ffmpeg's full decode.
void checkPiece(const std::string& path, const std::string& scratch, const std::vector<Packet>& written) {
    SCOPED_TRACE(path);
    const f4v_test::File f = f4v_test::readF4v(path);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.moov()->size, 690344u);
    EXPECT_EQ(f.fragments.front().mdat->offset, 690372u);
    EXPECT_EQ(f.iso.boxes().back().name(), "moof");

    std::vector<const Packet*> video, sound;
    for (const Packet& p : written) (p.kind == 2 ? video : sound).push_back(&p);
    ASSERT_EQ(f.track(1).size(), video.size());
    ASSERT_EQ(f.track(2).size(), sound.size());

    std::string log;
    EXPECT_EQ(media_probe::RunFfmpegDecode(path, scratch, log), 0) << log;
    EXPECT_EQ(log, "");
    const media_probe::Probe probe = media_probe::RunFfprobe(path, scratch);
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe.codec("video"), "h264");
    EXPECT_EQ(probe.codec("audio"), "aac");
    EXPECT_EQ(probe.stream("audio").value("sample_rate", ""), "44100");

    struct Kind {
        const char* name;
        uint32_t track;
        const std::vector<const Packet*>& packets;
    } kinds[] = {{"video", 1, video}, {"audio", 2, sound}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const auto packets = probe.packets(k.name);
        ASSERT_EQ(packets.size(), k.packets.size());
        const uint32_t start = k.packets.front()->time;
        long previous = -1;
        std::vector<std::pair<long, int>> shown;  // (pts, place in source order)
        for (size_t i = 0; i < packets.size(); ++i) {
            const long dts = field(packets[i], "dts");
            EXPECT_GT(dts, previous) << i;
            EXPECT_EQ(dts, long(k.packets[i]->time - start)) << i;
            previous = dts;
            shown.emplace_back(field(packets[i], "pts"), k.packets[i]->source);
            EXPECT_EQ(field(packets[i], "size"), long(k.packets[i]->body.size() - (k.track == 1 ? 5 : 2))) << i;
        }
        // The durations add up to the span of the times written plus the last interval, in the
        // samples and in the track's header.
        const long span = long(k.packets.back()->time - start) +
                          long(k.packets.back()->time - k.packets[k.packets.size() - 2]->time);
        long total = 0;
        for (const f4v_test::Sample& s : f.track(k.track)) total += s.duration;
        EXPECT_EQ(total, span);
        EXPECT_EQ(field(probe.stream(k.name), "duration_ts"), span);
        if (k.track == 1) {
            std::sort(shown.begin(), shown.end());
            for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1].second, shown[i].second) << i;
        }
    }
}

TEST(F4vFile, H264AndAacInTwoPiecesThroughTheManager) {
    if (!media_probe::Available()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    Packet avcConfig, aacConfig;
    const std::vector<Packet> pictures = encodeVideo(avcConfig);
    const std::vector<Packet> frames = encodeSound(aacConfig);
    ASSERT_EQ(pictures.size(), size_t(kFrames));
    int bFrames = 0, nonIdrIntra = 0;
    size_t cut = 0;  // the IDR that starts the second piece
    for (size_t i = 0; i < pictures.size(); ++i) {
        bFrames += pictures[i].type == X264_TYPE_B;
        nonIdrIntra += pictures[i].type == X264_TYPE_I;
        if (pictures[i].type == X264_TYPE_IDR && i > 0) cut = i;
    }
    ASSERT_GE(bFrames, 40);
    ASSERT_GE(nonIdrIntra, 2);
    ASSERT_GT(cut, 0u);

    // Decoding order interleaved by time, sound first when earlier, as the multiplexer sends.
    std::vector<Packet> all(pictures.begin(), pictures.end());
    all.insert(all.end(), frames.begin(), frames.end());
    std::stable_sort(all.begin(), all.end(), [](const Packet& a, const Packet& b) { return a.time < b.time; });

    mux_test::TempDir dir;
    FileWriterManager manager;
    IFileWriter* w = manager.GetFileWriter(F4V);
    ASSERT_NE(w, nullptr);
    tFileInfo info{};
    info.videoPresent = 1;
    info.videoCodec = 1;
    info.videoWidth = kWidth;
    info.videoHeight = kHeight;
    info.audioPresent = 1;
    info.audioCodec = 5;
    auto write = [&](const Packet& p) {
        Bytes body = p.body;
        return w->FWWrite(p.kind, p.kind == 2 ? 1 : 5, body.data(), body.size(), p.time);
    };
    std::vector<Packet> first, second;
    ASSERT_EQ(w->FWOpen(dir.wide("one.f4v").c_str()), S_OK);
    ASSERT_EQ(w->FWSetParameters(&info), S_OK);
    ASSERT_EQ(write(avcConfig), S_OK);
    ASSERT_EQ(write(aacConfig), S_OK);
    bool secondPiece = false;
    for (const Packet& p : all) {
        if (!secondPiece && p.kind == 2 && p.source == pictures[cut].source) {
            // The engine's cut: finish this piece, start the next with the cached configurations.
            ASSERT_EQ(w->FWClose(), S_OK);
            w->FWSetFileSize(0);
            w->FWSetFileDuration(0, 0);
            ASSERT_EQ(w->FWOpen(dir.wide("two.f4v").c_str()), S_OK);
            ASSERT_EQ(w->FWSetParameters(&info), S_OK);
            ASSERT_EQ(write(avcConfig), S_OK);
            ASSERT_EQ(write(aacConfig), S_OK);
            secondPiece = true;
        }
        ASSERT_EQ(write(p), S_OK) << p.kind << " at " << p.time;
        (secondPiece ? second : first).push_back(p);
    }
    EXPECT_TRUE(manager.CloseFileWriter(w));

    checkPiece(dir.file("one.f4v"), dir.path, first);
    checkPiece(dir.file("two.f4v"), dir.path, second);
}

}  // namespace
