// The multiplexer's stream engine driven through its pins with hand-made samples and a capturing
// output channel: interleaving, time stamps and their failures, end of stream, tag bodies byte for
// byte, onMetaData and onFI.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>
#include <filesystem>

#include "base/streams/buf_stream.h"
#include "common/private_test_folder.h"
#include "common/scoped_env.h"
#include "filters/inf_tee.h"
#include "graph/pool_limits.h"
#include "mux/flv_file_writer.h"
#include "mux/flv_reader.h"
#include "mux/mux_rig.h"

namespace {

using namespace mux_test;
using BrixFlvSDK::kPacketAudio;
using BrixFlvSDK::kPacketMetadataSize;
using BrixFlvSDK::kPacketScript;
using BrixFlvSDK::kPacketVideo;

// "V" or "A" and the time of every audio and video packet, in output order.
std::string order(const std::vector<Packet>& packets) {
    std::string s;
    for (const Packet& p : packets) {
        if (p.kind != kPacketAudio && p.kind != kPacketVideo) continue;
        if (!s.empty()) s += ' ';
        s += (p.kind == kPacketVideo ? "V" : "A") + std::to_string(p.time);
    }
    return s;
}

Bytes mp3_frame(uint8_t fill = 0) { return Bytes(417, fill); }

// ---- interleaving -------------------------------------------------------------------------

// Each row would catch sound and video swapping places: sound goes first only when strictly
// earlier, video wins a tie, and Nellymoser waits until a tag is full.
TEST(FlvStreamInterleave, Table) {
    struct Sample {
        char medium;  // 'V' or 'A'
        int ms;
        int bytes;  // sound only
    };
    struct Row {
        const char* what;
        kaze::DS::MediaType audio;
        std::vector<Sample> samples;
        std::string want;
    } rows[] = {
        {"equal times: video first", mp3_type(),
         {{'A', 0, 417}, {'V', 0, 0}, {'A', 40, 417}, {'V', 40, 0}, {'V', 80, 0}},
         "V0 A0 V40 A40"},
        {"sound strictly earlier goes first", mp3_type(),
         {{'V', 0, 0}, {'A', 0, 417}, {'A', 26, 417}, {'A', 52, 417}, {'V', 40, 0}, {'V', 80, 0}},
         "V0 A0 A26 V40 A52"},
        {"Nellymoser waits for four frames", nelly_type(44100),
         {{'V', 0, 0}, {'A', 0, 128}, {'V', 40, 0}, {'A', 10, 64}, {'V', 80, 0}, {'A', 20, 64}, {'V', 120, 0}},
         "V0 A0"},
        {"Nellymoser at 8 kHz: a tag per frame", nelly_type(8000),
         {{'V', 0, 0}, {'A', 0, 64}, {'A', 8, 64}, {'V', 40, 0}, {'V', 80, 0}},
         "V0 A0 A8"},
    };
    for (Row& r : rows) {
        MuxRig rig;
        ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
        ASSERT_EQ(rig.connect_audio(r.audio), S_OK);
        rig.run();
        for (const Sample& s : r.samples) {
            const REFERENCE_TIME t = s.ms * kMs;
            const HRESULT hr = s.medium == 'V' ? rig.send_video(t, Bytes(50, 1), true)
                                               : rig.send_audio(t, Bytes(size_t(s.bytes), 2), 10 * kMs);
            ASSERT_EQ(hr, S_OK) << r.what;
        }
        EXPECT_EQ(order(rig.packets), r.want) << r.what;
    }
}

// A long interleaved run: every sample goes out once, and packet times never decrease.
TEST(FlvStreamInterleave, TimesNeverDecrease) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
    ASSERT_EQ(rig.connect_audio(mp3_type()), S_OK);
    rig.run();
    // 25 fps video and 26.122 ms MP3 frames, pushed in bursts as two encoder threads would.
    int v = 0, a = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 1 + round % 3; ++i, ++v) ASSERT_EQ(rig.send_video(v * 400'000, Bytes(60, 1), v % 25 == 0), S_OK);
        for (int i = 0; i < 1 + (round + 1) % 4; ++i, ++a) ASSERT_EQ(rig.send_audio(a * 261'224, mp3_frame()), S_OK);
    }
    rig.stop();
    uint32_t last = 0;
    int videos = 0, sounds = 0;
    for (const Packet& p : rig.packets) {
        if (p.kind != kPacketAudio && p.kind != kPacketVideo) continue;
        EXPECT_GE(p.time, last);
        last = p.time;
        (p.kind == kPacketVideo ? videos : sounds)++;
    }
    EXPECT_EQ(videos, v);
    // Sound past one frame after the last video frame is released at the end.
    const REFERENCE_TIME limit = (v - 1) * 400'000LL + 400'000;
    int expected = 0;
    for (int i = 0; i < a; ++i) {
        ++expected;
        if (i * 261'224LL >= limit) break;
    }
    EXPECT_EQ(sounds, expected);
}

// ---- time stamps --------------------------------------------------------------------------

TEST(FlvStreamTimes, FirstKeyFrameStartsTheStream) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
    rig.run();
    ASSERT_EQ(rig.send_video(1'600 * kMs, Bytes(10, 1), false), S_OK);  // no key frame yet: dropped
    ASSERT_EQ(rig.send_video(2'000 * kMs, Bytes(10, 1), true), S_OK);
    ASSERT_EQ(rig.send_video(2'040 * kMs, Bytes(10, 1), false), S_OK);
    EXPECT_EQ(order(rig.packets), "V0 V2040");
    EXPECT_EQ(rig.packets.front().kind, kPacketMetadataSize);
    EXPECT_EQ(rig.of_kind(kPacketVideo)[0].data[0], 0x14);
}

// A packet earlier than the last one handed out is counted but not sent; a sound sample earlier
// than the previous sound sample is moved 5 ms after it instead.
TEST(FlvStreamTimes, BackwardSamples) {
    MuxRig video;
    ASSERT_EQ(video.connect_video(video_type("VP62", 320, 240)), S_OK);
    video.run();
    for (int ms : {0, 100, 99, 140}) ASSERT_EQ(video.send_video(ms * kMs, Bytes(10, 1), ms == 0), S_OK);
    EXPECT_EQ(order(video.packets), "V0 V100 V140");
    long frames = 0;
    video.outpin().GetVideoFramesTotal(&frames);
    EXPECT_EQ(frames, 4);

    MuxRig sound;
    ASSERT_EQ(sound.connect_audio(mp3_type()), S_OK);
    sound.run();
    for (int ms : {100, 80, 130}) ASSERT_EQ(sound.send_audio(ms * kMs, mp3_frame()), S_OK);
    EXPECT_EQ(order(sound.packets), "A100 A105 A130");
}

TEST(FlvStreamTimes, GivingUpOnNegativeTimes) {
    struct Row {
        const char* what;
        bool audio;
        int negatives;  // dropped before the event
    } rows[] = {{"31 sound samples", true, 31}, {"16 frames at 15 fps", false, 16}};
    for (const Row& r : rows) {
        MuxRig rig;
        ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240, 666'666)), S_OK);
        ASSERT_EQ(rig.connect_audio(mp3_type()), S_OK);
        rig.run();
        for (int i = 0; i < r.negatives; ++i) {
            ASSERT_EQ(r.audio ? rig.send_audio(-kMs, mp3_frame()) : rig.send_video(-kMs, Bytes(9, 1), true), S_OK);
            EXPECT_TRUE(rig.events().empty()) << r.what << " " << i;
        }
        ASSERT_EQ(r.audio ? rig.send_audio(5 * kMs, mp3_frame()) : rig.send_video(5 * kMs, Bytes(9, 1), true), S_OK);
        const std::vector<Event> ev = rig.events();
        ASSERT_EQ(ev.size(), 1u) << r.what;
        EXPECT_EQ(ev[0].code, 0x8003);
        // From now on the run is over for both media.
        ASSERT_EQ(rig.send_video(10 * kMs, Bytes(9, 1), true), S_OK);
        ASSERT_EQ(rig.send_audio(10 * kMs, mp3_frame()), S_OK);
        EXPECT_EQ(order(rig.packets), "") << r.what;
        EXPECT_TRUE(rig.events().empty());
    }
}

TEST(FlvStreamTimes, FullQueueReportedOnce) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
    ASSERT_EQ(rig.connect_audio(mp3_type()), S_OK);
    ASSERT_EQ(rig.outpin().SetVideoBufferNotifySize(1.0), S_OK);
    rig.run();
    // No sound arrives: the video waits for it.
    for (int i = 0; i <= 30; ++i) ASSERT_EQ(rig.send_video(i * 400'000, Bytes(9, 1), i == 0), S_OK);
    std::vector<Event> ev = rig.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, 0x8001);
    ASSERT_EQ(rig.send_audio(0, mp3_frame()), S_OK);  // ignored like everything after
    EXPECT_TRUE(rig.events().empty());
    EXPECT_EQ(order(rig.packets), "");
}

// Milliseconds since the start of the reference month on 30-day months.
TEST(FlvStreamTimes, StreamOffset) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_audio(mp3_type()), S_OK);
    BrixFlvMux::Outpin& out = rig.outpin();
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;  // March
    when.tm_mday = 3;
    when.tm_hour = 1;
    const auto clock = std::chrono::system_clock::from_time_t(timegm(&when)) + std::chrono::milliseconds(250);
    out.set_clock([clock] { return clock; });
    out.SetStreamSynchronization(true);
    out.SetReferenceTime(2, 2024);
    rig.run();
    ASSERT_EQ(out.SetStreamOffset(true), S_OK);
    ASSERT_EQ(rig.send_audio(40 * kMs, mp3_frame()), S_OK);
    ASSERT_EQ(rig.packets.size(), 2u);
    EXPECT_EQ(rig.packets[0].kind, kPacketMetadataSize);
    EXPECT_EQ(rig.packets[0].time, 2'768'400'250u);
    EXPECT_EQ(rig.packets[1].time, 2'768'400'290u);

    // A reference month long gone: the offset passes 2^32 ms and the packet times wrap.
    MuxRig late;
    ASSERT_EQ(late.connect_audio(mp3_type()), S_OK);
    late.outpin().set_clock([clock] { return clock; });
    late.outpin().SetStreamSynchronization(true);
    late.outpin().SetReferenceTime(1, 2020);
    late.run();
    late.outpin().SetStreamOffset(true);
    ASSERT_EQ(late.send_audio(0, mp3_frame()), S_OK);
    const uint64_t full = ((50ull * 30 + 2) * 86'400 + 3'600) * 1'000 + 250;
    EXPECT_EQ(late.packets.back().time, uint32_t(full));
}

// ---- end of stream ------------------------------------------------------------------------

// After video ends (40 ms frames, last at 10 s), AAC goes out up to the first tag at or after
// 10.04 s, that one included; the rest is released.
TEST(FlvStreamEnd, AacSettledAfterVideo) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240, 400'000)), S_OK);
    ASSERT_EQ(rig.connect_audio(aac_type()), S_OK);
    const unsigned char asc[] = {0x12, 0x10};
    rig.outpin().SetASCHeader(asc, 2);
    rig.run();
    ASSERT_EQ(rig.send_video(0, Bytes(9, 1), true), S_OK);
    ASSERT_EQ(rig.send_video(10'000 * kMs, Bytes(9, 1), false), S_OK);
    for (int ms = 9'990; ms <= 10'105; ms += 23) ASSERT_EQ(rig.send_audio(ms * kMs, Bytes(20, 3), 23 * kMs), S_OK);
    EXPECT_EQ(order(rig.packets), "A0 V0 A9990 V10000");  // A0: the sequence header
    ASSERT_EQ(rig.filter->video_pin().EndOfStream(), S_OK);
    EXPECT_EQ(rig.filter->video_pin().EndOfStream(), S_FALSE);
    EXPECT_EQ(order(rig.packets), "A0 V0 A9990 V10000 A10013 A10036 A10059");
    EXPECT_EQ(rig.send_video(10'100 * kMs, Bytes(9, 1), false), VFW_E_SAMPLE_REJECTED_EOS);
}

// The AVC decoder configuration goes out in queue order with its own time, uncounted; the end of
// sequence closes an H.264 stream at the time of its last frame.
TEST(FlvStreamEnd, AvcSequencePackets) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("FLV7", 320, 240)), S_OK);
    rig.run();
    const Bytes config = {0x00, 0x00, 0x00, 0x00, 0x01, 0x42, 0xC0, 0x1E, 0xFF};
    ASSERT_EQ(rig.send_video(500 * kMs, config, true), S_OK);
    ASSERT_EQ(rig.send_video(500 * kMs, {0x01, 0x00, 0x00, 0x50, 0, 0, 0, 2, 0x65, 0x88}, true), S_OK);
    ASSERT_EQ(rig.send_video(540 * kMs, {0x01, 0x00, 0x00, 0x28, 0, 0, 0, 2, 0x41, 0x9A}, false), S_OK);
    rig.stop();
    const std::vector<Packet> video = rig.of_kind(kPacketVideo);
    ASSERT_EQ(video.size(), 4u);
    EXPECT_EQ(video[0].data, (Bytes{0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x42, 0xC0, 0x1E, 0xFF}));
    EXPECT_EQ(video[0].time, 0u);
    EXPECT_EQ(video[1].data, (Bytes{0x17, 0x01, 0x00, 0x00, 0x50, 0, 0, 0, 2, 0x65, 0x88}));
    EXPECT_EQ(video[2].data, (Bytes{0x27, 0x01, 0x00, 0x00, 0x28, 0, 0, 0, 2, 0x41, 0x9A}));
    EXPECT_EQ(video[2].time, 540u);
    EXPECT_EQ(video[3].data, (Bytes{0x17, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(video[3].time, 540u);
    for (const Packet& p : video) EXPECT_EQ(p.codec, BrixFlvSDK::kCodecH264);
    long frames = 0;
    rig.outpin().GetVideoFramesTotal(&frames);
    EXPECT_EQ(frames, 2);
    // H.264 streams go to F4V files: no onMetaData reserve.
    EXPECT_TRUE(rig.of_kind(kPacketMetadataSize).empty());
}

// ---- tag bodies ---------------------------------------------------------------------------

TEST(FlvStreamBodies, ByteForByte) {
    // VP6 key frame of 1000 bytes at 320x240, and an inter frame at 330x250.
    {
        MuxRig rig;
        ASSERT_EQ(rig.connect_video(video_type("VP62", 330, 250)), S_OK);
        rig.run();
        Bytes frame(1000);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7);
        ASSERT_EQ(rig.send_video(0, frame, true), S_OK);
        ASSERT_EQ(rig.send_video(40 * kMs, frame, false), S_OK);
        ASSERT_EQ(rig.send_video(80 * kMs, {}, false), S_OK);  // dropped by the encoder
        const std::vector<Packet> v = rig.of_kind(kPacketVideo);
        ASSERT_EQ(v.size(), 2u);
        ASSERT_EQ(v[0].length, 1002u);
        EXPECT_EQ(v[0].data[0], 0x14);
        EXPECT_EQ(v[0].data[1], 0x66);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), v[0].data.begin() + 2));
        EXPECT_EQ(v[1].data[0], 0x24);
        EXPECT_EQ(v[0].codec, BrixFlvSDK::kCodecFlvVideo);
        long dropped = 0;
        rig.outpin().GetVideoFramesDropped(&dropped);
        EXPECT_EQ(dropped, 1);
    }
    // A frame from an allocator without a prefix is copied, never written in front of its data.
    {
        MuxRig rig;
        ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
        ALLOCATOR_PROPERTIES props{2, 4096, 1, 0}, actual{};
        ASSERT_EQ(rig.video_out->allocator()->SetProperties(&props, &actual), S_OK);
        rig.run();
        ASSERT_EQ(rig.send_video(0, Bytes(100, 9), true), S_OK);
        ASSERT_EQ(rig.of_kind(kPacketVideo).size(), 1u);
        Bytes want = {0x14, 0x00};
        want.insert(want.end(), 100, 9);
        EXPECT_EQ(rig.of_kind(kPacketVideo)[0].data, want);
    }
    // AAC: the sequence header from SetASCHeader, then raw frames.
    {
        MuxRig rig;
        ASSERT_EQ(rig.connect_audio(aac_type()), S_OK);
        const unsigned char asc[] = {0x12, 0x10};
        rig.outpin().SetASCHeader(asc, 2);
        rig.run();
        ASSERT_EQ(rig.send_audio(0, {0x21, 0x1B}), S_OK);
        const std::vector<Packet> a = rig.of_kind(kPacketAudio);
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0].data, (Bytes{0xAF, 0x00, 0x12, 0x10}));
        EXPECT_EQ(a[0].time, 0u);
        EXPECT_EQ(a[1].data, (Bytes{0xAF, 0x01, 0x21, 0x1B}));
        EXPECT_EQ(a[1].codec, BrixFlvSDK::kCodecAAC);
    }
    // Nellymoser at 44.1 kHz: 128 + 64 + 64 bytes make one tag of 257.
    {
        MuxRig rig;
        ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
        ASSERT_EQ(rig.connect_audio(nelly_type(44100)), S_OK);
        rig.run();
        ASSERT_EQ(rig.send_video(0, Bytes(9, 1), true), S_OK);
        ASSERT_EQ(rig.send_audio(1 * kMs, Bytes(128, 1), kMs), S_OK);
        ASSERT_EQ(rig.send_audio(2 * kMs, Bytes(64, 2), kMs), S_OK);
        ASSERT_EQ(rig.send_audio(3 * kMs, Bytes(64, 3), kMs), S_OK);
        ASSERT_EQ(rig.send_video(40 * kMs, Bytes(9, 1), false), S_OK);
        const std::vector<Packet> a = rig.of_kind(kPacketAudio);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(a[0].length, 257u);
        EXPECT_EQ(a[0].data[0], 0x6E);
        EXPECT_EQ(a[0].data[1], 1);
        EXPECT_EQ(a[0].data[129], 2);
        EXPECT_EQ(a[0].data[256], 3);
        EXPECT_EQ(a[0].time, 1u);
        EXPECT_EQ(a[0].codec, BrixFlvSDK::kCodecNellymoser);
    }
}

// ---- onMetaData ---------------------------------------------------------------------------

flv_test::Script serialize(BrixGlint::IEcmaArray* array) {
    Bytes body = {0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'};
    body.resize(13 + array->GetSize());
    BrixFlvSDK::CBufStream stream(body.data() + 13, uint32_t(body.size() - 13));
    EXPECT_EQ(array->Write(&stream), S_OK);
    return flv_test::parseScript(body);
}

TEST(FlvStreamMetadata, KeysAndReservedSize) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240, 400'000)), S_OK);
    ASSERT_EQ(rig.connect_audio(mp3_type()), S_OK);
    rig.outpin().PutString("title", "session");
    rig.run();
    BrixGlint::IEcmaArray* meta = rig.outpin().GetIEcmArray();
    const uint32_t size = meta->GetSize();
    ASSERT_EQ(rig.send_audio(0, mp3_frame()), S_OK);
    ASSERT_EQ(rig.packets.size(), 1u);
    const Packet& reserve = rig.packets[0];
    EXPECT_EQ(reserve.kind, kPacketMetadataSize);
    EXPECT_TRUE(reserve.null_data);
    EXPECT_EQ(reserve.length, 13 + size + BrixFlvMux::Outpin::kMetadataRoom);

    const flv_test::Script s = serialize(meta);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.value.keys, (std::vector<std::string>{"creationdate", "duration", "framerate", "height", "kazeversion",
                                                      "lastkeyframetimestamp", "lasttimestamp", "title", "width"}));
    const std::string date = s.value.find("creationdate")->text;
    EXPECT_EQ(date.size(), 25u);
    EXPECT_EQ(date.back(), '\n');
    EXPECT_EQ(s.value.find("framerate")->number, 25.0);
    EXPECT_EQ(s.value.find("kazeversion")->text, "3.1.0.8703");
    for (int i = 1; i < 40; ++i) ASSERT_EQ(rig.send_audio(i * 261'224, mp3_frame()), S_OK);
    ASSERT_EQ(rig.send_video(0, Bytes(9, 1), true), S_OK);
    ASSERT_EQ(rig.send_video(1'000 * kMs, Bytes(9, 1), false), S_OK);
    EXPECT_EQ(serialize(meta).value.find("lastkeyframetimestamp")->number, 0.0);
    EXPECT_EQ(serialize(meta).value.find("lasttimestamp")->number, 1000.0);  // the frame at 1 s
    rig.stop();
    EXPECT_EQ(meta->GetCount(), 0u);  // cleared at the end of the stream
}

// Metadata and a cue point added during the run still fit the file's reserved onMetaData tag.
TEST(FlvStreamMetadata, AdditionsMidwayFitTheReserve) {
    const std::string folder = test_support::TempFolder("halvane_mux_");
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "/a.flv";
    FlvFileWriter writer;
    ASSERT_EQ(writer.FWOpen(std::wstring(path.begin(), path.end()).c_str()), S_OK);
    tFileInfo info{};
    info.videoPresent = info.audioPresent = 1;
    writer.FWSetParameters(&info);

    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
    ASSERT_EQ(rig.connect_audio(mp3_type()), S_OK);
    rig.outpin().SetOutputChannel(3, [&](BrixFlvSDK::tPacket& p) {
        return long(writer.FWWrite(unsigned(p.kind), unsigned(p.codec), p.data, p.length, p.timestamp));
    });
    rig.run();
    ASSERT_EQ(rig.send_video(0, Bytes(9, 1), true), S_OK);
    BrixFlvSDK::CEcmaArray cue;
    cue.AddRef();
    cue.PutNumber("time", 1.0);
    cue.PutString("name", "chapter two");
    cue.PutString("type", "navigation");
    ASSERT_EQ(rig.outpin().PutCuePoint(&cue), S_OK);
    ASSERT_EQ(rig.outpin().PutString("description", std::string(300, 'd').c_str()), S_OK);
    ASSERT_EQ(rig.send_video(40 * kMs, Bytes(9, 1), false), S_OK);

    // The engine's file adapter writes the final onMetaData when the multiplexer asks for it.
    BrixGlint::IEcmaArray* meta = rig.outpin().GetIEcmArray();
    meta->PutNumber("duration", 0.04);
    Bytes body = {0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'};
    body.resize(13 + meta->GetSize());
    BrixFlvSDK::CBufStream stream(body.data() + 13, uint32_t(body.size() - 13));
    ASSERT_EQ(meta->Write(&stream), S_OK);
    EXPECT_EQ(writer.FWWrite(4, 0, body.data(), body.size(), 0), S_OK);
    rig.stop();
    writer.FWClose();

    const flv_test::File f = flv_test::readFlv(path);
    ASSERT_EQ(f.error, "");
    const flv_test::Script s = flv_test::parseScript(f.tags.at(0).body);
    ASSERT_EQ(s.error, "");
    const flv_test::Value* cues = s.value.find("cuepoints");
    ASSERT_NE(cues, nullptr);
    ASSERT_EQ(cues->keys, std::vector<std::string>{"0"});
    EXPECT_EQ(cues->values[0].find("name")->text, "chapter two");
    EXPECT_EQ(s.value.find("description")->text.size(), 300u);
    std::filesystem::remove_all(folder);
}

// ---- full queues -------------------------------------------------------------------------

// The sound reaches the multiplexer through a tee, as the engine's "Audio Encoder Tee" does: the
// upstream pin's samples come from the tee's pool.
class SoundThroughTee {
public:
    explicit SoundThroughTee(MuxRig& rig) : m_rig(rig) {
        EXPECT_EQ(brixds::CreateInstanceInfTee(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(m_tee.out())), S_OK);
        EXPECT_EQ(rig.graph->AddFilter(m_tee, L"Audio Encoder Tee"), S_OK);
    }
    ~SoundThroughTee() { m_tee->Stop(); }
    HRESULT connect(const AM_MEDIA_TYPE& mt) {
        com_ptr<IPin> in, out;
        EXPECT_EQ(m_tee->FindPin(L"Input", in.out()), S_OK);
        EXPECT_EQ(m_tee->FindPin(L"Output1", out.out()), S_OK);
        m_rig.audio_out->m_offered = {kaze::DS::MediaType(mt)};
        HRESULT hr = m_rig.graph->ConnectDirect(m_rig.audio_out, in, &mt);
        if (FAILED(hr)) return hr;
        ALLOCATOR_PROPERTIES props{8, 1 << 16, 1, 2}, actual{};
        EXPECT_EQ(m_rig.audio_out->allocator()->SetProperties(&props, &actual), S_OK);
        return m_rig.graph->ConnectDirect(out, &m_rig.filter->audio_pin(), nullptr);
    }
    void run() { ASSERT_EQ(m_tee->Run(0), S_OK); }

private:
    MuxRig& m_rig;
    com_ptr<IBaseFilter> m_tee;
};

// Runs `send` on a thread of its own, as an encoder delivers. A sender still waiting after 30 s,
// for a sample that only a stop gives back, is let go by decommitting the pools it takes samples
// from; false then.
bool SendOnItsOwnThread(MuxRig& rig, const std::function<void()>& send) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
        send();
        done = true;
    });
    for (int wait = 0; wait < 3000 && !done; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool finished = done;
    if (!finished) {
        rig.video_out->allocator()->Decommit();
        rig.audio_out->allocator()->Decommit();
    }
    sender.join();
    return finished;
}

// One medium ahead of the other by 3 or 10 s, as after a paused process (the sound's backlog
// comes at once, the pictures from their next frame) or with a camera slow to start: the waiting
// medium's queue holds the skew and it all goes out in time order, with no full-queue event.
// Caught before: the pool of the queued medium stopped growing 64 samples past its start (about
// 1.7 s of MP3, 2 s of pictures), which counted as a full queue and restarted the session.
TEST(FlvStreamQueue, SkewUpToTheNotifySizeIsHeld) {
    struct Case {
        const char* name;
        bool sound_first;
        int skew_seconds;
    };
    for (const Case c : {Case{"sound 3 s ahead", true, 3}, Case{"sound 10 s ahead", true, 10},
                         Case{"pictures 3 s ahead", false, 3}, Case{"pictures 10 s ahead", false, 10}}) {
        SCOPED_TRACE(c.name);
        MuxRig rig;
        ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240, 333'333)), S_OK);
        ASSERT_EQ(rig.connect_audio(mp3_type()), S_OK);
        rig.outpin().SetVideoBufferNotifySize(30.0);  // the engine's
        rig.outpin().SetAudioBufferNotifySize(30.0);
        rig.run();
        constexpr REFERENCE_TIME kFrame = 333'333, kSound = 261'224;
        const REFERENCE_TIME skew = c.skew_seconds * 10'000'000LL;
        // The medium that comes late starts at the skew.
        REFERENCE_TIME v = c.sound_first ? skew : 0, a = c.sound_first ? 0 : skew;
        int videos = 0, sounds = 0;
        HRESULT hr = S_OK;
        auto send_video = [&] {
            hr = rig.send_video(v, Bytes(9, 1), videos == 0);
            v += kFrame;
            ++videos;
        };
        auto send_sound = [&] {
            hr = rig.send_audio(a, mp3_frame());
            a += kSound;
            ++sounds;
        };
        ASSERT_TRUE(SendOnItsOwnThread(rig, [&] {
            while (hr == S_OK && (c.sound_first ? a < skew : v < skew)) c.sound_first ? send_sound() : send_video();
            while (hr == S_OK && (v < skew + 10'000'000 || a < skew + 10'000'000)) a <= v ? send_sound() : send_video();
        })) << "the sender waited at its pool's bound after " << videos << " pictures and " << sounds << " sounds";
        ASSERT_EQ(hr, S_OK);
        EXPECT_TRUE(rig.events().empty());
        rig.stop();

        EXPECT_EQ(rig.of_kind(kPacketVideo).size(), size_t(videos));
        EXPECT_EQ(rig.of_kind(kPacketAudio).size(), size_t(sounds));
        uint32_t last = 0;
        for (const Packet& p : rig.packets) {
            if (p.kind != kPacketAudio && p.kind != kPacketVideo) continue;
            EXPECT_GE(p.time, last) << order(rig.packets);
            last = p.time;
        }
    }
}

struct StalledCase {
    const char* name;
    bool pictures_flow;  // else the sound flows, the pictures stall
    bool tee;            // the sound comes through a tee
    bool times_stand_still;
};

// Samples of the flowing medium sent on a thread of their own until the first event, which the
// sender reads itself (the sound's as they come off the tee). The samples sent, or -1 when the
// sender waited at its pool's bound.
int SendUntilTheEvent(MuxRig& rig, const StalledCase& c, std::vector<Event>& events) {
    const REFERENCE_TIME step = c.pictures_flow ? 666'667 : 261'224;
    int sent = 0;
    events.clear();
    const bool finished = SendOnItsOwnThread(rig, [&] {
        for (int k = 0; k < 4000 && events.empty(); ++k) {
            const REFERENCE_TIME t = c.times_stand_still ? 0 : REFERENCE_TIME(k) * step;
            if (FAILED(c.pictures_flow ? rig.send_video(t, Bytes(9, 1), k == 0) : rig.send_audio(t, mp3_frame()))) break;
            ++sent;
            if (c.tee) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a tee's branch keeps only its newest
            events = rig.events();
        }
    });
    EXPECT_TRUE(finished) << "the sender waited at its pool's bound after " << sent << " samples";
    return finished ? sent : -1;
}

// A medium that stops for good: every sample of the other stays queued, its pool growing with the
// queue, until the queue spans its notify size: then 0x8001 once and the rest of the run ignored;
// also when that pool is not the multiplexer's own but a tee's upstream of it, whose samples the
// multiplexer holds all the same. With times that stand still a queue spans nothing: its pool
// stops at what its notify size holds of the shortest samples, and that counts as a full queue
// too. Catches a pool that makes its sender wait, one that grows without bound, and one that stops
// before the queue spans its notify size.
TEST(FlvStreamQueue, StalledMediumFillsTheOtherQueueToItsBound) {
    using Case = StalledCase;
    constexpr double kNotify = 5.0;
    for (const Case c : {Case{"sound stalled", true, false, false},
                         Case{"pictures stalled, sound through a tee", false, true, false},
                         Case{"sound stalled, the pictures' times standing still", true, false, true}}) {
        SCOPED_TRACE(c.name);
        MuxRig rig;
        std::optional<SoundThroughTee> tee;
        if (c.tee) tee.emplace(rig);
        ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
        ASSERT_EQ(tee ? tee->connect(mp3_type()) : rig.connect_audio(mp3_type()), S_OK);
        rig.outpin().SetVideoBufferNotifySize(kNotify);
        rig.outpin().SetAudioBufferNotifySize(kNotify);
        rig.run();
        if (tee) tee->run();
        const REFERENCE_TIME step = c.pictures_flow ? 666'667 : 261'224;
        std::vector<Event> events;
        const int sent = SendUntilTheEvent(rig, c, events);
        ASSERT_GE(sent, 0);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, 0x8001);
        if (c.times_stand_still) {
            const long most = long(kNotify * kaze::DS::pool_limits::kQueuedSamplesPerSecond);
            EXPECT_GE(sent, most);
            EXPECT_LE(sent, most + kaze::DS::pool_limits::kGrowSamples + 8);  // the rig's pool starts with 8
        } else {
            EXPECT_GT(double(sent - 1) * double(step) / 1e7, kNotify);
            EXPECT_LT(double(sent - 1) * double(step) / 1e7, kNotify + 1.0);
        }
        EXPECT_TRUE(rig.of_kind(kPacketVideo).empty());
        EXPECT_TRUE(rig.of_kind(kPacketAudio).empty());
        // Ignored: the run is over for the multiplexer.
        EXPECT_EQ(c.pictures_flow ? rig.send_audio(0, mp3_frame()) : rig.send_video(0, Bytes(9, 1), true), S_OK);
        EXPECT_TRUE(rig.of_kind(kPacketVideo).empty());
        EXPECT_TRUE(rig.of_kind(kPacketAudio).empty());
        EXPECT_TRUE(rig.events().empty());
    }
}

// A session restarted after the full-queue event runs its graph again: each run starts its pools
// from the count agreed at connection and stops at the same bound. Caught before: a stop kept what
// the run had grown, so the sound's pool made 193 samples at every later start (8, 193, 193), and
// with times that stand still each run's bound was a run's growth above the last (1072, 2136, 3200
// samples).
TEST(FlvStreamQueue, ARunAfterAStopStartsFromTheAgreedPoolAndStopsAtTheSameBound) {
    constexpr double kNotify = 5.0;
    for (const StalledCase c : {StalledCase{"pictures stalled", false, false, false},
                                StalledCase{"sound stalled, the pictures' times standing still", true, false, true}}) {
        SCOPED_TRACE(c.name);
        MuxRig rig;
        ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
        ASSERT_EQ(rig.connect_audio(mp3_type()), S_OK);
        rig.outpin().SetVideoBufferNotifySize(kNotify);
        rig.outpin().SetAudioBufferNotifySize(kNotify);
        IMemAllocator* pool = c.pictures_flow ? rig.video_out->allocator() : rig.audio_out->allocator();
        std::vector<LONG> atStart;
        std::vector<int> bounds;
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            rig.run();
            ALLOCATOR_PROPERTIES props{};
            ASSERT_EQ(pool->GetProperties(&props), S_OK);
            atStart.push_back(props.cBuffers);
            std::vector<Event> events;
            bounds.push_back(SendUntilTheEvent(rig, c, events));
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].code, 0x8001);
            rig.stop();
        }
        EXPECT_EQ(atStart, std::vector<LONG>(3, 8)) << "the rig's pools are agreed at 8";
        EXPECT_EQ(bounds, std::vector<int>(3, bounds[0]));
    }
}

// ---- onFI ---------------------------------------------------------------------------------

// Also catches a false alarm per onFI packet in the crash log.
TEST(FlvStreamTimecode, OnFIPacing) {
    const size_t logged = test_support::CrashLog().size();
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
    rig.outpin().SetSystemTimecodeEnabled(true);
    rig.outpin().SetTimecodeFrameInterval(10'000'000);
    rig.run();
    for (int ms = 0; ms <= 4'800; ms += 400) ASSERT_EQ(rig.send_video(ms * kMs, Bytes(9, 1), ms == 0), S_OK);
    std::vector<uint32_t> times;
    for (const Packet& p : rig.of_kind(kPacketScript)) {
        times.push_back(p.time);
        EXPECT_EQ(p.codec, BrixFlvSDK::kCodecFlvVideo);
        const flv_test::Script s = flv_test::parseScript(p.data);
        ASSERT_EQ(s.error, "");
        EXPECT_EQ(s.name, "onFI");
        EXPECT_EQ(s.value.keys, (std::vector<std::string>{"sd", "st"}));
        EXPECT_EQ(s.value.find("sd")->text.size(), 10u);
        EXPECT_EQ(s.value.find("st")->text.size(), 12u);
    }
    EXPECT_EQ(times, (std::vector<uint32_t>{0, 1'200, 2'400, 3'200, 4'400}));
    EXPECT_EQ(test_support::CrashLog().substr(logged), "");
}

// Device time codes: matched by time, older ones discarded; the text is taken with a bound.
TEST(FlvStreamTimecode, DeviceTimecodes) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
    rig.outpin().SetDeviceTimecodeEnabled(true);
    BrixFlvSDK::tTimecodeCallback deliver;
    ASSERT_EQ(rig.outpin().GetTimecodeCallback(deliver), S_OK);
    rig.run();
    char unterminated[16];
    std::memset(unterminated, '7', sizeof unterminated);
    deliver(0, unterminated);
    char at2[] = "00:00:02:00";
    deliver(2'000 * kMs, at2);
    char at2_02[] = "00:00:02:01";
    deliver(2'020 * kMs, at2_02);
    for (int ms : {0, 2'000, 2'040, 2'080}) ASSERT_EQ(rig.send_video(ms * kMs, Bytes(9, 1), ms == 0), S_OK);
    std::vector<std::string> codes;
    for (const Packet& p : rig.of_kind(kPacketScript)) codes.push_back(flv_test::parseScript(p.data).value.find("tc")->text);
    EXPECT_EQ(codes, (std::vector<std::string>{"777777777777", "00:00:02:00", "undefined", "undefined"}));
}

}  // namespace
