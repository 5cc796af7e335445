// The VP6 settings record and one encoder instance: defaults, the codec block built from the record,
// the messages an instance sends and when, failures that must still end the frame, and a real
// codec instance whose frames decode to its own reconstruction.
#include "video_encoders/vp6_encoder_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scripted_vp6_driver.h"
#include "vp6/decoder/decoder.h"

namespace {

using brixds::CBrixVp6Encoder;
using brixds::Config;
using vp6test::Message;
using vp6test::ScriptedDriver;

int32_t at(const std::vector<uint8_t>& block, size_t offset) {
    int32_t v;
    std::memcpy(&v, block.data() + offset, 4);
    return v;
}

// The two sets of defaults differ only where the record says they do; unused streams stay 0.
TEST(VP6Config, FilterAndInstanceDefaults) {
    Config f, i;
    brixds::config_filter_defaults(f, 20);
    brixds::config_instance_defaults(i);
    EXPECT_EQ(f.handler, brixds::kVP62Handler);
    EXPECT_EQ(f.frameRateDenominator, 1);
    EXPECT_EQ(i.frameRateDenominator, 1000);
    EXPECT_EQ(f.alphaTargetBitRate[0], 60);  // 300 x 20 / 100
    EXPECT_EQ(i.alphaTargetBitRate[0], 30);  // 300 / 10
    for (int s = 1; s < Config::kStreams; ++s) {
        EXPECT_EQ(f.TargetBitRate[s], 0);
        EXPECT_EQ(f.Quality[s], 0);
        EXPECT_EQ(f.alphaQuality[s], 0);
    }
    EXPECT_STREQ(f.FirstPassFile, "vp6.fpf");
    EXPECT_EQ(f.field2060, 1000);
    // Beyond the two differences the records are the same bytes.
    f.frameRateDenominator = i.frameRateDenominator;
    f.alphaTargetBitRate[0] = i.alphaTargetBitRate[0];
    EXPECT_EQ(std::memcmp(&f, &i, sizeof f), 0);
}

// Names from outside: only bare file names (or none) may stand in the first-pass field.
TEST(VP6Config, FirstPassNames) {
    struct Case {
        const char* name;
        bool allowed;
    } cases[] = {{"", true},          {"vp6.fpf", true},   {"pass one.stats", true}, {"/tmp/x.fpf", false},
                 {"../x.fpf", false}, {"dir/x.fpf", false}, {".", false},             {"..", false}};
    for (const Case& c : cases) EXPECT_EQ(brixds::config_first_pass_name_allowed(c.name), c.allowed) << c.name;
    const std::string longName(600, 'a');
    EXPECT_FALSE(brixds::config_first_pass_name_allowed(longName.c_str()));
    EXPECT_FALSE(brixds::config_first_pass_name_allowed(nullptr));

    Config c;
    std::memset(&c, 'x', sizeof c);
    brixds::config_terminate_names(c);
    EXPECT_EQ(strnlen(c.FirstPassFile, Config::kNameSize), size_t(Config::kNameSize - 1));
    EXPECT_EQ(strnlen(c.ThirdName, Config::kNameSize), size_t(Config::kNameSize - 1));
}

// Every field of the block comes from its own record field: a record with a distinct value in each
// field shows any field read from the wrong place; the gaps stay zero.
TEST(VP6Config, CodecBlockLayout) {
    Config c;
    std::memset(&c, 0, sizeof c);
    int32_t* words = reinterpret_cast<int32_t*>(&c);
    for (size_t k = 0; k < sizeof c / 4; ++k) words[k] = int32_t(1000 + k);
    std::memset(c.FirstPassFile, 0, sizeof c.FirstPassFile);
    std::strcpy(c.FirstPassFile, "first");
    std::memset(c.SecondName, 'b', sizeof c.SecondName);  // unterminated: the block must end it
    std::memset(c.ThirdName, 0, sizeof c.ThirdName);
    uint8_t block[brixds::kVP6SetStateSize];
    brixds::BuildCodecState(c, block);
    const std::vector<uint8_t> b(block, block + sizeof block);
    auto rec = [&](size_t offset) { return int32_t(1000 + offset / 4); };
    const struct {
        size_t block, record;
    } map[] = {{0, 0},       {4, 4},       {12, 12},     {16, 16},     {20, 28},     {24, 68},     {28, 108},
               {32, 112},    {36, 116},    {64, 144},    {68, 148},    {88, 168},    {92, 172},    {96, 176},
               {100, 180},   {104, 184},   {132, 212},   {140, 220},   {148, 228},   {176, 256},   {184, 264},
               {188, 268},   {192, 272},   {1732, 1812}, {1736, 1816}, {1740, 1856}, {1744, 1896}, {1748, 1936},
               {1756, 1980}, {1760, 2020}, {1764, 2060}};
    for (const auto& m : map) EXPECT_EQ(at(b, m.block), rec(m.record)) << "block offset " << m.block;
    for (size_t zero : {size_t(8), size_t(136), size_t(144), size_t(180), size_t(1752), size_t(1768), size_t(1772)})
        EXPECT_EQ(at(b, zero), 0) << "block offset " << zero;
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 196), "first");
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(block + 708), 512), 511u);
    for (size_t k = 1776; k < sizeof block; ++k) ASSERT_EQ(block[k], 0) << k;
}

struct InstanceFixture : ::testing::Test {
    static constexpr int kW = 64, kH = 48;
    void SetUp() override { ScriptedDriver::get().reset(); }

    // An instance set up as the filter sets it up: size, one stream, headers.
    void configure(CBrixVp6Encoder& e, int w = kW, int h = kH) {
        e.SetOutputStreams(1);
        e.SetWidthHeight(unsigned(w), unsigned(h));
        e.SetFrameRate(29970);
        BITMAPINFO in{};
        in.bmiHeader.biSize = 40;
        in.bmiHeader.biPlanes = 1;
        in.bmiHeader.biBitCount = 12;
        in.bmiHeader.biCompression = 0x32315659;  // YV12
        in.bmiHeader.biSizeImage = uint32_t(w * h * 3 / 2);
        in.bmiHeader.biHeight = h;
        e.SetRawBmiHeader(in);
        BITMAPINFO out = in;
        out.bmiHeader.biCompression = brixds::kVP62Handler;
        e.SetCompressedBmiHeader(&out);
    }

    std::vector<uint8_t> picture = std::vector<uint8_t>(kW * kH * 3 / 2, 128);
    std::vector<uint8_t> output = std::vector<uint8_t>(kW * kH * 2);
};

// Open, frames and close in the order the codec needs them: settings before compression begins,
// the time stamp before every compress, settings changed between frames sent once before the next
// compress, and the input described top-down. The same whether the instance's thread compresses
// (PutFrame) or the caller does (EncodeFrameHere, which must then not wait at the barrier itself).
TEST_F(InstanceFixture, MessageOrder) {
    for (bool here : {false, true}) {
        SCOPED_TRACE(here ? "EncodeFrameHere" : "PutFrame");
        ScriptedDriver::get().reset();
        brixds::VP6FrameBarrier barrier(2);
        {
            CBrixVp6Encoder e(0, &barrier, &ScriptedDriver::entry);
            configure(e, 640, 480);
            ASSERT_EQ(e.InitEncoder(), S_OK);
            const uintptr_t h = e.handle();
            ASSERT_NE(h, 0u);
            unsigned char* out[1] = {output.data()};
            for (int frame = 0; frame < 3; ++frame) {
                if (frame == 2) {
                    const unsigned rate = 777;
                    ASSERT_EQ(e.SetBitrates(1, &rate), S_OK);
                }
                unsigned long sizes[1] = {static_cast<unsigned long>(output.size())};
                unsigned long flags = 0;
                const long long t = frame * 100000LL;
                ASSERT_EQ(here ? e.EncodeFrameHere(picture.data(), 0, out, sizes, &flags, t)
                               : e.PutFrame(picture.data(), 0, out, sizes, &flags, t),
                          S_OK);
                barrier.arrive_and_wait();
                EXPECT_EQ(sizes[0], 100u);
            }
            e.UnInitialize();
            EXPECT_EQ(ScriptedDriver::get().codes(h),
                      (std::vector<uint32_t>{DRV_OPEN, ICM_SETSTATE, 0x4094, ICM_COMPRESS_BEGIN, 0x4097,
                                             ICM_COMPRESS, 0x4097, ICM_COMPRESS, ICM_SETSTATE, 0x4097, ICM_COMPRESS,
                                             ICM_COMPRESS_END, DRV_CLOSE}));
        }
        const auto messages = ScriptedDriver::get().snapshot();
        std::vector<Message> states, compresses;
        for (const auto& m : messages) {
            if (m.code == ICM_SETSTATE) states.push_back(m);
            if (m.code == ICM_COMPRESS) compresses.push_back(m);
        }
        ASSERT_EQ(states.size(), 2u);
        EXPECT_EQ(at(states[0].block, 40), 224);  // KeyFrameDataTarget (640 + 480) / 5
        EXPECT_EQ(at(states[0].block, 28), 29970);
        EXPECT_EQ(at(states[0].block, 32), 1000);
        EXPECT_EQ(at(states[1].block, 20), 777);
        ASSERT_EQ(compresses.size(), 3u);
        for (const auto& c : compresses) {
            EXPECT_EQ(c.inputHeight, -480);
            EXPECT_EQ(c.thread == std::this_thread::get_id(), here);
        }
    }
}

// A compress that fails, or a codec that never opened, still ends the frame at the barrier with
// nothing written; a codec that fails to open is reported by InitEncoder.
TEST_F(InstanceFixture, FailuresStillReachTheBarrier) {
    brixds::VP6FrameBarrier barrier(2);
    unsigned char* out[1] = {output.data()};
    {
        ScriptedDriver::get().failCompress = true;
        CBrixVp6Encoder e(0, &barrier, &ScriptedDriver::entry);
        configure(e);
        ASSERT_EQ(e.InitEncoder(), S_OK);
        unsigned long sizes[1] = {static_cast<unsigned long>(output.size())};
        unsigned long flags = 7;
        ASSERT_EQ(e.PutFrame(picture.data(), 1, out, sizes, &flags, 0), S_OK);
        barrier.arrive_and_wait();
        EXPECT_EQ(sizes[0], 0u);
        EXPECT_EQ(flags, 0u);
    }
    for (bool failOpen : {true, false}) {
        ScriptedDriver::get().reset();
        ScriptedDriver::get().failOpen = failOpen;
        ScriptedDriver::get().failBegin = !failOpen;
        CBrixVp6Encoder e(0, &barrier, &ScriptedDriver::entry);
        configure(e);
        EXPECT_EQ(e.InitEncoder(), E_FAIL);
        unsigned long sizes[1] = {static_cast<unsigned long>(output.size())};
        unsigned long flags = 7;
        ASSERT_EQ(e.PutFrame(picture.data(), 0, out, sizes, &flags, 0), S_OK);
        barrier.arrive_and_wait();
        EXPECT_EQ(sizes[0], 0u);
        EXPECT_EQ(flags, 0u);
        sizes[0] = static_cast<unsigned long>(output.size());
        flags = 7;
        ASSERT_EQ(e.EncodeFrameHere(picture.data(), 0, out, sizes, &flags, 0), S_OK);
        barrier.arrive_and_wait();
        EXPECT_EQ(sizes[0], 0u);
        EXPECT_EQ(flags, 0u);
    }
    // An instance whose thread never started takes no frame, on either path; the caller arrives
    // in its place.
    CBrixVp6Encoder idle(0, &barrier, &ScriptedDriver::entry);
    configure(idle);
    unsigned long sizes[1] = {static_cast<unsigned long>(output.size())};
    unsigned long flags = 0;
    EXPECT_EQ(idle.PutFrame(picture.data(), 0, out, sizes, &flags, 0), E_FAIL);
    EXPECT_EQ(idle.EncodeFrameHere(picture.data(), 0, out, sizes, &flags, 0), E_FAIL);
    (void)barrier.arrive();
    barrier.arrive_and_wait();
}

// Each frame states its own buffer's capacity: a short frame does not make the next one's room short.
TEST_F(InstanceFixture, EveryFrameStatesItsBufferCapacity) {
    brixds::VP6FrameBarrier barrier(2);
    CBrixVp6Encoder e(0, &barrier, &ScriptedDriver::entry);
    configure(e);
    ASSERT_EQ(e.InitEncoder(), S_OK);
    unsigned char* out[1] = {output.data()};
    for (uint32_t produced : {40u, 900u}) {
        ScriptedDriver::get().compressedSize = produced;
        unsigned long sizes[1] = {1000};
        unsigned long flags = 0;
        ASSERT_EQ(e.PutFrame(picture.data(), 0, out, sizes, &flags, 0), S_OK);
        barrier.arrive_and_wait();
        EXPECT_EQ(sizes[0], produced);
    }
    e.UnInitialize();
    for (const auto& m : ScriptedDriver::get().snapshot()) {
        if (m.code == ICM_COMPRESS) {
            EXPECT_EQ(m.outputCapacity, 1000u);
        }
    }
}

// Requests and setters the instance refuses.
TEST_F(InstanceFixture, RefusedRequestsAndSettings) {
    CBrixVp6Encoder e(0, nullptr, &ScriptedDriver::entry);
    configure(e);
    ASSERT_TRUE(e.Start());
    EXPECT_EQ(e.Request(2), 0x8000FFFFu);  // a frame before the codec is open
    const unsigned rates[2] = {100, 200};
    EXPECT_EQ(e.SetBitrates(2, rates), E_INVALIDARG);
    unsigned rate = 0;
    e.GetBitrate(0, rate);
    EXPECT_EQ(rate, 300u);
    EXPECT_EQ(e.SetOutputStreams(11), E_INVALIDARG);
    EXPECT_EQ(e.Request(1), 0u);
    EXPECT_EQ(e.Request(9), unsigned(E_NOTIMPL));
    // Nothing was compressed by the early request.
    for (const auto& m : ScriptedDriver::get().snapshot()) {
        EXPECT_NE(m.code, uint32_t(ICM_COMPRESS));
    }
}

// The real codec: a forced key frame comes back flagged, and every frame decodes with our decoder
// to the instance's own reconstruction.
TEST_F(InstanceFixture, RealCodecFramesDecodeToTheReconstruction) {
    constexpr int w = 96, h = 64;
    brixds::VP6FrameBarrier barrier(2);
    CBrixVp6Encoder e(0, &barrier);
    configure(e, w, h);
    ASSERT_EQ(e.InitEncoder(), S_OK);
    PB_INSTANCE* pbi = nullptr;
    ASSERT_EQ(VP6_StartDecoder(&pbi, w, h), 0);
    std::vector<uint8_t> in(w * h * 3 / 2), out(w * h * 2), decoded(w * h * 3 / 2), recon(w * h * 3 / 2);
    for (int frame = 0; frame < 8; ++frame) {
        for (size_t k = 0; k < in.size(); ++k) in[k] = uint8_t((k * 7 + frame * 13) & 0xFF);
        unsigned char* outs[1] = {out.data()};
        unsigned long sizes[1] = {static_cast<unsigned long>(out.size())};
        unsigned long flags = 0;
        const unsigned key = frame == 5 ? 1 : 0;
        ASSERT_EQ(e.PutFrame(in.data(), key, outs, sizes, &flags, frame * 333333LL), S_OK);
        barrier.arrive_and_wait();
        ASSERT_GT(sizes[0], 0u) << frame;
        EXPECT_EQ(flags, frame == 0 || frame == 5 ? 0x10u : 0u) << frame;
        ASSERT_EQ(VP6_DecodeFrameToYUV(pbi, out.data(), int32_t(sizes[0])), 0) << frame;
        // The reconstruction as the codec hands it out for previews, in YV12.
        BITMAPINFO ref{};
        ref.bmiHeader.biSize = 40;
        ref.bmiHeader.biWidth = w;
        ref.bmiHeader.biHeight = h;
        ref.bmiHeader.biPlanes = 1;
        ref.bmiHeader.biBitCount = 12;
        ref.bmiHeader.biCompression = 0x32315659;
        ASSERT_EQ(e.GetPreviewFrame(&ref, recon.data(), 0), S_OK);
        const BrixYV12Buffer& d = pbi->fs.lastFrame;
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(d.lumaStart + y * d.lumaStride, recon.data() + y * w, w), 0) << frame << " row " << y;
    }
    VP6_StopDecoder(&pbi);
}

}  // namespace
