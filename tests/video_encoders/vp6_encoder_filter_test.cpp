// The VP6 encoder filter: the instance plan, the control interface's ranges, the key-frame rule,
// the dynamic bit rate, failures that must not hang a frame, persistence, and three streams of real
// VP6 that decode to their encoders' reconstructions.
#include "video_encoders/vp6_encoder_filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "common/memory_stream.h"
#include "scripted_vp6_driver.h"
#include "vp6_filter_rig.h"

namespace {

using brixds::Config;
using brixds::FilterVP62Glint8E;
using brixds::IVP62Glint8E;
using vp6test::ScriptedDriver;
using namespace vp6filter_test;
using tSize = IVP62Glint8E::tSize;

constexpr REFERENCE_TIME kFrame100ms = 1000000;

// Streams of sizes larger in both directions come first; sizes that are not (equal, or larger in
// one direction only) keep their stream order.
TEST(Vp6Filter, InstancesOrderedLargerInBothDimensionsFirst) {
    const struct Case {
        std::vector<tSize> sizes;
        std::vector<int> order;
    } cases[] = {
        {{{320, 240}, {640, 480}, {160, 120}}, {1, 0, 2}},
        {{{320, 240}, {320, 240}, {640, 480}}, {2, 0, 1}},
        {{{640, 240}, {320, 480}}, {0, 1}},
        {{{160, 120}, {320, 240}, {640, 480}, {320, 240}}, {2, 1, 3, 0}},
    };
    for (const Case& c : cases) {
        Vp6Rig rig;
        ASSERT_EQ(rig.vp6->set_OutputStreams(int(c.sizes.size())), S_OK);
        std::vector<tSize> sizes = c.sizes;
        ASSERT_EQ(rig.vp6->set_OutputVideoSizes(int(sizes.size()), sizes.data()), S_OK);
        std::vector<int> order;
        for (const auto& entry : rig.impl().instance_table()) {
            ASSERT_EQ(entry.streams.size(), 1u);
            order.push_back(entry.streams[0].index);
        }
        EXPECT_EQ(order, c.order);
        bool shared = true;
        EXPECT_EQ(rig.vp6->get_StreamEncoderInfo(0, &shared), S_OK);
        EXPECT_FALSE(shared);
    }
}

// Every setter of the control interface with the values it takes and those it refuses; a refused
// value leaves the getter's answer as it was.
TEST(Vp6Filter, SetterRanges) {
    Vp6Rig rig;
    IVP62Glint8E* v = rig.vp6.get();
    using Set = std::function<HRESULT(int)>;
    using Get = std::function<int()>;
    auto get = [](HRESULT (IVP62Glint8E::*g)(int*), IVP62Glint8E* f) {
        return [=] {
            int x = -12345;
            EXPECT_EQ((f->*g)(&x), S_OK);
            return x;
        };
    };
    auto set = [](HRESULT (IVP62Glint8E::*s)(int), IVP62Glint8E* f) { return [=](int x) { return (f->*s)(x); }; };
    const int big = 1 << 30;
    const struct Row {
        const char* name;
        Set set;
        Get get;
        std::vector<int> ok, refused;
        HRESULT refusal;
    } rows[] = {
#define ROW(N, ok, bad) {#N, set(&IVP62Glint8E::set_##N, v), get(&IVP62Glint8E::get_##N, v), ok, bad, E_INVALIDARG}
        ROW(KeyFrameDataTarget, (std::vector<int>{1, big}), (std::vector<int>{0, -1})),
        ROW(AutoKeyFrameEnabled, (std::vector<int>{0, 1}), (std::vector<int>{-1, 2})),
        ROW(AutoKeyFrameThreshold, (std::vector<int>{0, 100}), (std::vector<int>{-1, 101})),
        ROW(MinimumDistanceToKeyFrame, (std::vector<int>{1, big}), (std::vector<int>{0})),
        ROW(ForceKeyFrameEvery, (std::vector<int>{0, big}), (std::vector<int>{-1})),
        ROW(NoiseSensitivity, (std::vector<int>{0, 6}), (std::vector<int>{-1})),
        ROW(AllowDF, (std::vector<int>{0, 1}), (std::vector<int>{2})),
        ROW(Speed, (std::vector<int>{0, 16}), (std::vector<int>{-1, 17})),
        ROW(FixedQ, (std::vector<int>{0, 1}), (std::vector<int>{2})),
        ROW(StartingBufferLevel, (std::vector<int>{0, 300000}), (std::vector<int>{-1, 300001})),
        ROW(OptimalBufferLevel, (std::vector<int>{0, 300000}), (std::vector<int>{-1, 300001})),
        ROW(DropFramesWaterMark, (std::vector<int>{0, 100}), (std::vector<int>{101})),
        ROW(ErrorResilientMode, (std::vector<int>{0, 1}), (std::vector<int>{2})),
        ROW(BestAllowedQ, (std::vector<int>{0, 63}), (std::vector<int>{64})),
        ROW(UnderShootPct, (std::vector<int>{0, 100}), (std::vector<int>{101})),
        ROW(MaxAllowedDatarate, (std::vector<int>{0, big}), (std::vector<int>{-1})),
        ROW(MaximumBufferLevel, (std::vector<int>{0, 300000}), (std::vector<int>{300001})),
        ROW(TwoPassVBREnabled, (std::vector<int>{0, 1}), (std::vector<int>{2})),
        ROW(TwoPassVBRBias, (std::vector<int>{0, 100}), (std::vector<int>{101})),
        ROW(TwoPassVBRMaxSection, (std::vector<int>{0, big}), (std::vector<int>{-1})),
        ROW(TwoPassVBRMinSection, (std::vector<int>{0, big}), (std::vector<int>{-1})),
        ROW(Mode, (std::vector<int>{0, 5}), (std::vector<int>{-1, 6})),
        ROW(EndUsage, (std::vector<int>{0, 100}), (std::vector<int>{101})),
        ROW(Sharpness, (std::vector<int>{0, 10}), (std::vector<int>{11})),
        ROW(DeleteFirstPassFile, (std::vector<int>{0, 1}), (std::vector<int>{2})),
#undef ROW
        {"PreviewIndex", set(&IVP62Glint8E::set_PreviewIndex, v), nullptr, {0}, {-1, 1}, E_INVALIDARG},
        {"OutputStreams", set(&IVP62Glint8E::set_OutputStreams, v), nullptr, {1, 10}, {0, 11}, E_FAIL},
        {"TargetBitRate", set(&IVP62Glint8E::set_TargetBitRate, v),
         [v] {
             int r = 0;
             v->get_TargetBitRate(0, &r);
             return r;
         },
         {1, 5000}, {0, -3}, E_INVALIDARG},
        {"QuantizerMax", set(&IVP62Glint8E::set_QuantizerMax, v),
         [v] {
             int q[10] = {};
             v->get_QuantizerMax(q);
             return q[0];
         },
         {0, 63}, {-1, 64}, E_INVALIDARG},
    };
    for (const Row& r : rows) {
        for (int value : r.ok) {
            EXPECT_EQ(r.set(value), S_OK) << r.name << " " << value;
            if (r.get) {
                EXPECT_EQ(r.get(), value) << r.name;
            }
        }
        const int kept = r.get ? r.get() : 0;
        for (int value : r.refused) {
            EXPECT_EQ(r.set(value), r.refusal) << r.name << " " << value;
            if (r.get) {
                EXPECT_EQ(r.get(), kept) << r.name << " after " << value;
            }
        }
    }
    ASSERT_EQ(v->set_OutputStreams(1), S_OK);

    // Setters that switch their feature on, and the calls that are not offered.
    ASSERT_EQ(v->set_AutoKeyFrameEnabled(0), S_OK);
    ASSERT_EQ(v->set_AutoKeyFrameThreshold(50), S_OK);
    int x = 0;
    v->get_AutoKeyFrameEnabled(&x);
    EXPECT_EQ(x, 1);
    ASSERT_EQ(v->set_FixedQ(1), S_OK);
    ASSERT_EQ(v->set_BestAllowedQ(10), S_OK);
    v->get_FixedQ(&x);
    EXPECT_EQ(x, 0);
    ASSERT_EQ(v->set_TwoPassVBREnabled(0), S_OK);
    ASSERT_EQ(v->set_TwoPassVBRMinSection(5), S_OK);
    v->get_TwoPassVBREnabled(&x);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(v->set_Default(0, 0), E_INVALIDARG);
    EXPECT_EQ(v->set_Key(0), E_NOTIMPL);
    EXPECT_EQ(v->set_AlphaOn(true), E_FAIL);  // no RGB32 input
    EXPECT_EQ(v->get_TargetBitRate(10, &x), E_INVALIDARG);

    // Multi-stream setters store all or nothing, within the ten streams.
    ASSERT_EQ(v->set_OutputStreams(3), S_OK);
    int rates[3] = {100, 0, 300};
    EXPECT_EQ(v->set_MultiTargetBitRate(3, rates), E_INVALIDARG);
    rates[1] = 200;
    EXPECT_EQ(v->set_MultiTargetBitRate(4, rates), E_INVALIDARG);
    v->get_TargetBitRate(2, &x);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(v->set_MultiTargetBitRate(3, rates), S_OK);
    v->get_TargetBitRate(2, &x);
    EXPECT_EQ(x, 300);
    int q[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(v->set_MultiQuantizerMax(11, q), E_INVALIDARG);
    q[1] = 64;
    EXPECT_EQ(v->set_MultiQuantizerMax(3, q), E_INVALIDARG);
    q[1] = 2;
    EXPECT_EQ(v->set_MultiQuantizerMax(3, q), S_OK);
    int got[3] = {};
    v->get_QuantizerMax(got);
    EXPECT_EQ(got[2], 3);

    // First-pass names: bare file names only, always read back with a terminator.
    char name[] = "pass.fpf";
    EXPECT_EQ(v->set_FirstPassFile(name), S_OK);
    for (const char* bad : {"/tmp/pass.fpf", "../pass.fpf", "sub/pass.fpf", ".."}) {
        std::string copy = bad;
        EXPECT_EQ(v->set_FirstPassFile(copy.data()), E_INVALIDARG) << bad;
    }
    std::string tooLong(512, 'a');
    EXPECT_EQ(v->set_FirstPassFile(tooLong.data()), E_INVALIDARG);
    char buffer[16];
    char* out = buffer;
    EXPECT_EQ(v->get_FirstPassFile(&out, int(sizeof buffer)), S_OK);
    EXPECT_STREQ(buffer, "pass.fpf");
    EXPECT_EQ(v->get_FirstPassFile(&out, 4), E_INVALIDARG);
    EXPECT_STREQ(buffer, "");

    // GetInfo cuts a short buffer and ends it.
    com_ptr<IAMVideoCompression> compression;
    ASSERT_EQ(rig.filter.QueryInterface(compression), S_OK);
    wchar_t version[8] = {L'x', L'x'};
    int bytes = 8;
    EXPECT_EQ(compression->GetInfo(version, &bytes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(version[0], L'6');
    EXPECT_EQ(version[1], 0);
    int need = 0;
    EXPECT_EQ(compression->GetInfo(nullptr, &need, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(need, int(8 * sizeof(wchar_t)));
}

struct ScriptedFilter : ::testing::Test {
    void SetUp() override { ScriptedDriver::get().reset(); }
    // The handle of the codec that encodes stream `index`, found by the first compress of a frame of
    // that stream's size.
    static uintptr_t handle_of(Vp6Rig& rig, int index) {
        const auto& table = rig.impl().instance_table();
        for (std::size_t k = 0; k < table.size(); ++k)
            if (table[k].streams[0].index == index) return rig.impl().instance(int(k))->handle();
        return 0;
    }
};

// With a key-frame interval of 2000 ms and 100 ms frames, a key frame is forced on the first frame
// and then whenever 2 s have passed since the last key frame, the codec's own key frames included.
// An interval of five minutes (beyond 32 bits in 100-ns units) forces only the first.
TEST_F(ScriptedFilter, KeyFramesEveryIntervalCountingTheCodecsOwn) {
    const struct {
        int intervalMs;
        std::vector<int> forced, keys;
    } cases[] = {
        {2000, {0, 20, 45, 70}, {0, 20, 25, 45, 50, 70}},
        {300000, {0}, {0, 25, 50}},
    };
    for (const auto& c : cases) {
        ScriptedDriver::get().reset();
        ScriptedDriver::get().keyEvery = 25;  // the codec chooses frames 25 and 50 itself
        Vp6Rig rig(&ScriptedDriver::entry);
        ASSERT_EQ(rig.connect({{64, 48}}), S_OK);
        ASSERT_EQ(rig.vp6->set_KeyFrameInterval(c.intervalMs), S_OK);
        ASSERT_EQ(rig.run(), S_OK);
        for (int n = 0; n < 75; ++n) ASSERT_EQ(rig.push(n * kFrame100ms, (n + 1) * kFrame100ms, n), S_OK);
        std::vector<int> forced, keys;
        int n = 0;
        for (const auto& m : ScriptedDriver::get().snapshot())
            if (m.code == ICM_COMPRESS) {
                if (m.compressFlags == 1) forced.push_back(n);
                ++n;
            }
        const auto got = rig.sinks[0]->got();
        ASSERT_EQ(got.size(), 75u);
        for (std::size_t k = 0; k < got.size(); ++k)
            if (got[k].sync) keys.push_back(int(k));
        EXPECT_EQ(forced, c.forced) << c.intervalMs;
        EXPECT_EQ(keys, c.keys) << c.intervalMs;
    }
}

// The published faces: property pages, compression information, and the stream configuration
// the engine reads before the outputs connect.
TEST(Vp6Filter, PublishedFaces) {
    Vp6Rig rig;
    com_ptr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(rig.filter.QueryInterface(pages), S_OK);
    CAUUID ids{};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 2u);
    EXPECT_EQ(ids.pElems[0], brixds::CLSID_VP62Glint8EProperties);
    EXPECT_EQ(ids.pElems[1], brixds::CLSID_VP62Glint8EAdvancedProperties);
    CoTaskMemFree(ids.pElems);
    CLSID clsid{};
    rig.filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, brixds::CLSID_VP62Glint8E);
    com_ptr<brixds::IVP62Glint8E> first;
    EXPECT_EQ(rig.filter.QueryInterface(first), S_OK);

    com_ptr<IAMVideoCompression> compression;
    ASSERT_EQ(rig.filter.QueryInterface(compression), S_OK);
    ASSERT_EQ(compression->put_KeyFrameRate(25), S_OK);
    LONG rate = 0;
    compression->get_KeyFrameRate(&rate);
    EXPECT_EQ(rate, 25);
    EXPECT_EQ(compression->put_PFramesPerKeyFrame(3), E_NOTIMPL);
    LONG capabilities = 0;
    wchar_t description[64] = {};
    int bytes = int(sizeof description);
    compression->GetInfo(nullptr, nullptr, description, &bytes, nullptr, nullptr, nullptr, &capabilities);
    EXPECT_STREQ(description, L"VP62 Glint 8 Encoder");
    EXPECT_EQ(capabilities, 7);

    com_ptr<IAMStreamConfig> config;
    ASSERT_EQ(rig.filter.QueryInterface(config), S_OK);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 1);
    std::vector<BYTE> caps(std::size_t(size), 0xCC);
    AM_MEDIA_TYPE* mt = nullptr;
    EXPECT_EQ(config->GetStreamCaps(1, &mt, caps.data()), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(config->GetStreamCaps(0, &mt, caps.data()), S_OK);
    ASSERT_TRUE(mt);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_FLV4);  // the first type an unconnected output offers
    kaze::ds_delete(mt);
    VIDEO_STREAM_CONFIG_CAPS c;
    std::memcpy(&c, caps.data(), sizeof c);
    EXPECT_EQ(c.MinOutputSize.cx, 32);
    EXPECT_EQ(c.MaxOutputSize.cy, 1200);
    EXPECT_EQ(c.OutputGranularityX, 16);
    EXPECT_EQ(c.InputSize.cx, 0);
    kaze::DS::MediaType any(MEDIASUBTYPE_FLV4, 320, 240, 0);
    EXPECT_EQ(config->SetFormat(&any), VFW_E_NOT_CONNECTED);
}

// A dynamic bit rate with keyNow gives the next frame a forced key frame at the new rate: the new
// rate reaches the codec that encodes stream 0 (not the largest stream's) before that compress.
// Without keyNow and without a key-frame interval, the rate still arrives at the next frame.
TEST_F(ScriptedFilter, DynamicBitRateReachesStreamZeroBeforeItsCompress) {
    Vp6Rig rig(&ScriptedDriver::entry);
    ASSERT_EQ(rig.connect({{64, 48}, {128, 96}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    const uintptr_t zero = handle_of(rig, 0), one = handle_of(rig, 1);
    ASSERT_NE(zero, one);
    for (int n = 0; n < 3; ++n) ASSERT_EQ(rig.push(n * 333333, (n + 1) * 333333, n), S_OK);

    for (bool keyNow : {true, false}) {
        const std::size_t before = ScriptedDriver::get().snapshot().size();
        const int rate = keyNow ? 555 : 444;
        ASSERT_EQ(rig.vp6->set_TargetBitRateDynamic(1, rate, keyNow), S_OK);
        ASSERT_EQ(rig.push(10000000, 10333333, 9), S_OK);
        std::vector<uint32_t> codes;
        uint32_t flags = 0;
        int32_t sent = 0;
        int32_t otherRate = -1;
        const auto messages = ScriptedDriver::get().snapshot();
        for (std::size_t k = before; k < messages.size(); ++k) {
            const auto& m = messages[k];
            if (m.handle == one && m.code == ICM_SETSTATE) std::memcpy(&otherRate, m.block.data() + 20, 4);
            if (m.handle != zero) continue;
            codes.push_back(m.code);
            if (m.code == ICM_SETSTATE) std::memcpy(&sent, m.block.data() + 20, 4);
            if (m.code == ICM_COMPRESS) flags = m.compressFlags;
        }
        EXPECT_EQ(codes, (std::vector<uint32_t>{ICM_SETSTATE, 0x4097, ICM_COMPRESS})) << keyNow;
        EXPECT_EQ(sent, rate);
        EXPECT_EQ(flags, keyNow ? 1u : 0u);
        EXPECT_EQ(otherRate, 0);  // the larger stream keeps its own rate
        int readBack = 0;
        rig.vp6->get_TargetBitRate(0, &readBack);
        EXPECT_EQ(readBack, rate);
    }
    EXPECT_EQ(rig.vp6->set_TargetBitRateDynamic(0, 0, true), E_INVALIDARG);
    EXPECT_EQ(rig.vp6->set_OutputVideoSizes(1, rig.sizes.data()), VFW_E_NOT_STOPPED);
}

// A compress that fails ends its frame (nothing is sent for that stream), and a codec that does not
// open fails the start instead of running without it.
TEST_F(ScriptedFilter, FailuresEndTheFrameOrTheStart) {
    {
        Vp6Rig rig(&ScriptedDriver::entry);
        ASSERT_EQ(rig.connect({{64, 48}, {32, 24}}), S_OK);
        ASSERT_EQ(rig.run(), S_OK);
        ScriptedDriver::get().failCompress = true;
        EXPECT_EQ(rig.push(0, 333333, 0), S_OK);
        ScriptedDriver::get().failCompress = false;
        EXPECT_EQ(rig.push(333333, 666666, 1), S_OK);
        for (auto* sink : rig.sinks) EXPECT_EQ(sink->got().size(), 1u);
        rig.stop();
    }
    for (bool failOpen : {true, false}) {
        ScriptedDriver::get().reset();
        ScriptedDriver::get().failOpen = failOpen;
        ScriptedDriver::get().failBegin = !failOpen;
        Vp6Rig rig(&ScriptedDriver::entry);
        ASSERT_EQ(rig.connect({{64, 48}}), S_OK);
        EXPECT_EQ(rig.filter->Run(0), E_FAIL);
        FILTER_STATE state = State_Running;
        rig.filter->GetState(0, &state);
        EXPECT_EQ(state, State_Stopped);
        EXPECT_EQ(rig.impl().instance(0), nullptr);
        EXPECT_EQ(rig.filter->Stop(), S_OK);
    }
    Vp6Rig unconnected(&ScriptedDriver::entry);
    EXPECT_EQ(unconnected.filter->Run(0), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(unconnected.filter->Pause(), VFW_E_NOT_CONNECTED);
}

// The persisted stream: 4,113 bytes; loaded again it gives the saved record with the reset fields
// reset and the handler code restored; a short stream or a first-pass path loads nothing.
TEST(Vp6Filter, SaveAndLoad) {
    Vp6Rig rig;
    com_ptr<IPersistStream> persist;
    com_ptr<brixds::IVP62Glint8Prop> prop;
    ASSERT_EQ(rig.filter.QueryInterface(persist), S_OK);
    ASSERT_EQ(rig.filter.QueryInterface(prop), S_OK);
    Config* c = nullptr;
    ASSERT_EQ(prop->get_PropSettings(&c), S_OK);
    Config record = *c;
    record.Sharpness = 3;
    record.HScale = 5;
    record.AllowSpatialResampling = 1;
    record.ResampleUpWaterMark = 7;
    record.reserved180 = 9;
    record.TargetBitRate[4] = 800;
    ASSERT_EQ(prop->set_PropSettings(&record), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    test_support::MemoryStream stream;
    ASSERT_EQ(persist->Save(&stream, TRUE), S_OK);
    ASSERT_EQ(stream.bytes.size(), 4113u);
    ULARGE_INTEGER max{};
    persist->GetSizeMax(&max);
    EXPECT_EQ(max.QuadPart, 4114u);

    Config expected = record;
    expected.HScale = 1;
    expected.AllowSpatialResampling = 0;
    expected.ResampleUpWaterMark = 0;
    expected.reserved180 = 0;
    EXPECT_EQ(std::memcmp(stream.bytes.data(), &expected, sizeof expected), 0);

    // Another filter loads it; a changed handler code comes back as "VP62".
    Vp6Rig other;
    com_ptr<IPersistStream> otherPersist;
    com_ptr<brixds::IVP62Glint8Prop> otherProp;
    ASSERT_EQ(other.filter.QueryInterface(otherPersist), S_OK);
    ASSERT_EQ(other.filter.QueryInterface(otherProp), S_OK);
    std::memcpy(stream.bytes.data(), "XXXX", 4);
    ASSERT_EQ(otherPersist->Load(&stream), S_OK);
    EXPECT_EQ(otherPersist->IsDirty(), S_OK);
    ASSERT_EQ(otherProp->get_PropSettings(&c), S_OK);
    EXPECT_EQ(std::memcmp(c, &expected, sizeof expected), 0);

    test_support::MemoryStream shortStream;
    shortStream.bytes.assign(stream.bytes.begin(), stream.bytes.begin() + 4110);
    std::memcpy(shortStream.bytes.data() + offsetof(Config, Sharpness), "\x01\0\0\0", 4);
    EXPECT_LT(otherPersist->Load(&shortStream), 0);
    int sharpness = 0;
    other.vp6->get_Sharpness(&sharpness);
    EXPECT_EQ(sharpness, 3);

    test_support::MemoryStream pathStream;
    pathStream.bytes = stream.bytes;
    std::strcpy(reinterpret_cast<char*>(pathStream.bytes.data() + offsetof(Config, FirstPassFile)), "/etc/x");
    EXPECT_EQ(otherPersist->Load(&pathStream), E_INVALIDARG);
    Config withPath = expected;
    std::strcpy(withPath.FirstPassFile, "../x");
    EXPECT_EQ(otherProp->set_PropSettings(&withPath), E_INVALIDARG);
    ASSERT_EQ(otherProp->get_PropSettings(&c), S_OK);
    EXPECT_STREQ(c->FirstPassFile, "vp6.fpf");
}

// Three streams of real VP6, encoded in parallel: every frame of every stream decodes with our
// decoder to the reconstruction of the instance that encoded it, and key frames are marked.
TEST(Vp6Filter, ThreeRealStreamsDecodeToTheirReconstructions) {
    Vp6Rig rig;
    const std::vector<tSize> sizes{{176, 144}, {320, 240}, {96, 64}};
    ASSERT_EQ(rig.connect(sizes), S_OK);
    const int rates[3] = {200, 400, 100};
    ASSERT_EQ(rig.vp6->set_MultiTargetBitRate(3, const_cast<int*>(rates)), S_OK);
    ASSERT_EQ(rig.vp6->set_KeyFrameInterval(1000), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    std::vector<std::unique_ptr<StreamDecoder>> decoders;
    for (const tSize& s : sizes) decoders.push_back(std::make_unique<StreamDecoder>(s.width, s.height));
    const auto& table = rig.impl().instance_table();
    for (int n = 0; n < 40; ++n) {
        ASSERT_EQ(rig.push(n * 333333LL, (n + 1) * 333333LL, n), S_OK);
        for (std::size_t k = 0; k < table.size(); ++k) {
            const int stream = table[k].streams[0].index;
            const tSize size = sizes[std::size_t(stream)];
            const std::vector<Got> got = rig.sinks[std::size_t(stream)]->got();
            ASSERT_EQ(got.size(), std::size_t(n + 1)) << "stream " << stream;
            const Got& g = got.back();
            ASSERT_TRUE(decoders[std::size_t(stream)]->decode(g.bytes)) << "stream " << stream << " frame " << n;
            EXPECT_TRUE(decoders[std::size_t(stream)]->same_luma(reconstruction(rig.impl(), int(k), size.width, size.height)))
                << "stream " << stream << " frame " << n;
            EXPECT_EQ(g.start, n * 333333LL);
            EXPECT_EQ(g.stop, (n + 1) * 333333LL);
        }
    }
    // Key frames: the first, then none more than a second apart.
    for (auto* sink : rig.sinks) {
        const auto got = sink->got();
        ASSERT_EQ(got.size(), 40u);
        ASSERT_TRUE(got[0].sync);
        REFERENCE_TIME last = got[0].start;
        for (std::size_t n = 1; n < got.size(); ++n) {
            if (got[n].start - last >= 10000000) {
                EXPECT_TRUE(got[n].sync) << n;
            }
            if (got[n].sync) last = got[n].start;
        }
    }
}

}  // namespace
