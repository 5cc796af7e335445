// The audio level meter in a graph: channel pins made from the input format (and formats refused),
// the level of each sample width, the once-a-second gate, channel settings checked only while
// connected, callbacks per channel, and pins removed with the input.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "filters/audio_level.h"
#include "gated_sink.h"
#include "graph/graph_manager.h"
#include "graph/test_filters.h"

namespace {

using filters_test::GatedSink;
using graph_test::TestFilter;
using graph_test::TestOutputPin;
using kaze::com_ptr;
using kaze::DS::MediaType;

constexpr REFERENCE_TIME kHalfSecond = 5'000'000;

// Levels handed to one channel's callback, in order.
struct Levels {
    std::mutex m;
    std::vector<float> got;
    brixds::LevelCallback callback() {
        return [this](float level) {
            std::lock_guard<std::mutex> lock(m);
            got.push_back(level);
        };
    }
    std::vector<float> take() {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(got, {});
    }
};

struct MeterRig {
    com_ptr<IGraphBuilder> graph;
    com_ptr<IBaseFilter> filter;
    TestFilter* up = new TestFilter(nullptr, L"Up");
    TestOutputPin* upOut = up->add_output(L"Out");
    int channels = 0, bits = 0;

    MeterRig() {
        EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        EXPECT_EQ(brixds::CreateInstanceAudioLevel(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.out())), S_OK);
        graph->AddFilter(up, L"Up");
        graph->AddFilter(filter, L"Audio Monitor");
    }
    ~MeterRig() {
        filter->Stop();
        up->Stop();
        filter.reset();
        graph.reset();
        up->Release();
    }
    brixds::FilterAudioLevel& impl() { return *static_cast<brixds::FilterAudioLevel*>(filter.get()); }
    brixds::IAudioLevel& meter() { return impl(); }
    com_ptr<IPin> pin(const wchar_t* id) {
        com_ptr<IPin> p;
        filter->FindPin(id, p.out());
        return p;
    }
    HRESULT connect(int ch, int b) {
        channels = ch;
        bits = b;
        upOut->m_offered = {MediaType(44100, ch, b)};
        const HRESULT hr = graph->ConnectDirect(upOut, pin(L"Input"), nullptr);
        if (SUCCEEDED(hr)) {
            ALLOCATOR_PROPERTIES want{4, 4096, 1, 0}, got{};
            upOut->allocator()->SetProperties(&want, &got);
        }
        return hr;
    }
    void run() {
        up->Pause();
        filter->Pause();
    }
    // One sample of `frames` frames, every channel holding `value` (bytes of the given width, little
    // endian); no times when start is negative.
    HRESULT deliver(std::int32_t value, REFERENCE_TIME start, int frames = 64) {
        com_ptr<IMediaSample> s;
        EXPECT_EQ(upOut->allocator()->GetBuffer(s.out(), nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        const int bytes = bits / 8;
        for (int i = 0; i < frames * channels; ++i)
            for (int k = 0; k < bytes; ++k) p[i * bytes + k] = BYTE(std::uint32_t(value) >> (8 * k));
        s->SetActualDataLength(frames * channels * bytes);
        REFERENCE_TIME stop = start + 1;
        s->SetTime(start < 0 ? nullptr : &start, start < 0 ? nullptr : &stop);
        return upOut->Deliver(s);
    }
};

// Catches pins that are not made per channel or misnamed, and formats that would divide by zero or
// make a pin per bogus channel.
TEST(AudioLevel, ChannelPinsComeFromTheInputFormat) {
    {
        MeterRig rig;
        EXPECT_EQ(rig.impl().pins(), 1);
        ASSERT_EQ(rig.connect(2, 16), S_OK);
        EXPECT_EQ(rig.impl().pins(), 3);
        com_ptr<IPin> second = rig.pin(L"Channel 1");
        ASSERT_TRUE(second);
        PIN_INFO info{};
        second->QueryPinInfo(&info);
        EXPECT_STREQ(info.achName, L"Channel 1");
        info.pFilter->Release();
        EXPECT_TRUE(rig.pin(L"Channel 0"));
    }
    const struct {
        int channels, bits;
        HRESULT expected;
    } cases[] = {{0, 16, VFW_E_TYPE_NOT_ACCEPTED}, {2, 4, VFW_E_TYPE_NOT_ACCEPTED}, {9, 16, VFW_E_TYPE_NOT_ACCEPTED},
                 {8, 8, S_OK}, {1, 24, S_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits);
        MeterRig rig;
        EXPECT_EQ(rig.connect(c.channels, c.bits), c.expected);
        EXPECT_EQ(rig.impl().pins(), c.expected == S_OK ? 1 + c.channels : 1);
    }
}

// Catches a wrong peak (sign, clipping at full scale, 8-bit offset) or level formula, and a width
// other than 8 or 16 bits read as if it were one.
TEST(AudioLevel, LevelOfEachSampleWidth) {
    const struct {
        int bits;
        std::int32_t value;
        float level;
    } cases[] = {{16, -32768, 0.9999934f},  // counted as 32767: just below full scale
                 {16, 3277, 0.5000133f},    // -20 dB
                 {16, 0, 0.0f},
                 {8, 0, 0.9982969f},  // 128 below the centre counts as 127
                 {8, 128, 0.0f},
                 {24, 0x7FFFFF, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, value " << c.value);
        MeterRig rig;
        ASSERT_EQ(rig.connect(1, c.bits), S_OK);
        Levels levels;
        rig.meter().set_callbacks({levels.callback()});
        rig.run();
        EXPECT_EQ(rig.deliver(c.value, 0), S_OK);
        const std::vector<float> got = levels.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NEAR(got[0], c.level, 1e-6);
    }
}

// Catches a gate that measures every sample, one that never reopens after a pause, and a sample
// without times that is skipped or measured against garbage.
TEST(AudioLevel, OneMeasurementPerSecondOfStreamTime) {
    MeterRig rig;
    ASSERT_EQ(rig.connect(1, 16), S_OK);
    Levels levels;
    rig.meter().set_callbacks({levels.callback()});
    rig.run();
    for (int k = 0; k < 5; ++k) EXPECT_EQ(rig.deliver(3277, k * kHalfSecond), S_OK);
    EXPECT_EQ(levels.take().size(), 3u);  // 0 s, 1 s, 2 s
    EXPECT_EQ(rig.deliver(3277, -1), S_OK);
    EXPECT_EQ(levels.take().size(), 1u);

    rig.filter->Stop();
    EXPECT_EQ(rig.deliver(3277, 3 * kHalfSecond), S_OK);  // skipped by the gate: accepted, not measured
    EXPECT_EQ(rig.deliver(3277, 20 * kHalfSecond), VFW_E_WRONG_STATE);
    rig.filter->Pause();
    EXPECT_EQ(rig.deliver(3277, 0), S_OK);  // earlier than the last measured one, yet measured
    EXPECT_EQ(levels.take().size(), 1u);
}

// Catches channel numbers checked while unconnected (or not at all while connected), a stored range
// that does not reach the pin, and callbacks read past the list.
TEST(AudioLevel, ChannelSettingsAndCallbacks) {
    MeterRig rig;
    float range = 0;
    EXPECT_EQ(rig.meter().set_range(-5, -60.0f), S_OK);
    EXPECT_EQ(rig.meter().get_range(-5, &range), S_OK);
    EXPECT_EQ(range, -60.0f);
    EXPECT_EQ(rig.meter().get_range(7, &range), S_FALSE);
    EXPECT_EQ(range, -40.0f);
    EXPECT_EQ(rig.meter().set_range(1, -60.0f), S_OK);  // before the input connects

    ASSERT_EQ(rig.connect(2, 16), S_OK);
    EXPECT_EQ(rig.meter().set_flags(2, 0), E_INVALIDARG);
    EXPECT_EQ(rig.meter().set_flags(-1, 0), E_INVALIDARG);
    Levels first;
    rig.meter().set_callbacks({first.callback()});  // fewer callbacks than channels
    rig.run();
    EXPECT_EQ(rig.deliver(3277, 0), S_OK);
    EXPECT_NEAR(first.take().at(0), 0.5000133f, 1e-6);
    EXPECT_NEAR(rig.impl().output(1)->level(), 0.6666755f, 1e-6);  // floor 0.001, scale -1/3
}

// Catches channel pins that outlive the input's connection, a pin list whose version does not
// change, callbacks (and what they hold) that survive a disconnection, removed pins that pile up
// over reconnections, and a seeking face that answers with nothing upstream.
TEST(AudioLevel, DisconnectingTheInputRemovesTheChannelPins) {
    MeterRig rig;
    ASSERT_EQ(rig.connect(2, 16), S_OK);
    auto* sink = new GatedSink;
    rig.graph->AddFilter(sink, L"Picture");
    ASSERT_EQ(rig.graph->ConnectDirect(rig.pin(L"Channel 0"), sink->in, nullptr), S_OK);
    EXPECT_EQ(sink->in->m_mt.subtype, MEDIASUBTYPE_RGB24);  // the pin's own first picture type
    com_ptr<IMediaSeeking> seeking;
    rig.pin(L"Channel 0")->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.out()));
    ASSERT_TRUE(seeking);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), E_NOINTERFACE);
    seeking.reset();

    Levels levels;
    // What a callback holds (a view of the desktop program, say) is let go with the pins.
    const auto token = std::make_shared<int>(0);
    brixds::LevelCallback holding = [token, &levels](float level) { levels.callback()(level); };
    rig.meter().set_callbacks({holding, holding});
    holding = nullptr;
    EXPECT_EQ(token.use_count(), 3);
    IPin* const first = rig.pin(L"Channel 0").get();
    const LONG version = rig.impl().pins_version();
    EXPECT_EQ(rig.graph->Disconnect(rig.pin(L"Input")), S_OK);
    EXPECT_EQ(rig.impl().pins(), 1);
    EXPECT_NE(rig.impl().pins_version(), version);
    EXPECT_FALSE(sink->in->m_peer);  // the channel's peer was let go as well
    EXPECT_EQ(token.use_count(), 1);

    // Reconnections serve the channels with the pins made first: none piles up.
    for (int k = 0; k < 3; ++k) {
        rig.graph->Disconnect(rig.upOut);
        ASSERT_EQ(rig.connect(2, 16), S_OK);
        EXPECT_EQ(rig.pin(L"Channel 0").get(), first);
        if (k < 2) {
            EXPECT_EQ(rig.graph->Disconnect(rig.pin(L"Input")), S_OK);
        }
    }
    rig.run();
    EXPECT_EQ(rig.deliver(3277, 0), S_OK);
    EXPECT_TRUE(levels.take().empty());
    rig.graph->RemoveFilter(sink);
    sink->Release();
}

}  // namespace
