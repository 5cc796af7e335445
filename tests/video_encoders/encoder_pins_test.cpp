// The encoder's pins on the VP6 filter: output pins made on demand with their stream's type and
// pool, the preview pin's category, type agreement, size change while running and thread, and the
// input pin's screening, frame-rate limit, carrier checks and forwarding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>

#include "filters/renderer.h"
#include "graph/pin_category.h"
#include "scripted_vp6_driver.h"
#include "vp6_filter_rig.h"

namespace {

using brixds::IVP62Glint8E;
using vp6test::ScriptedDriver;
using namespace vp6filter_test;
using tSize = IVP62Glint8E::tSize;

std::wstring id_of(IPin* p) {
    LPWSTR id = nullptr;
    p->QueryId(&id);
    std::wstring s = id ? id : L"";
    CoTaskMemFree(id);
    return s;
}

kaze::DS::MediaType connection_of(IPin* p) {
    AM_MEDIA_TYPE mt{};
    p->ConnectionMediaType(&mt);
    kaze::DS::MediaType out(mt);
    kaze::ds_delete(mt);
    return out;
}

struct PinsFixture : ::testing::Test {
    void SetUp() override { ScriptedDriver::get().reset(); }
};

// Pins appear one by one as outputs connect, named from a counter that never goes back; a pin keeps
// its place (and so its stream) when it is disconnected and connected again.
TEST_F(PinsFixture, OutputPinsGrowAndKeepTheirStreams) {
    Vp6Rig rig(&ScriptedDriver::entry);
    ASSERT_EQ(rig.impl().pins(), 3);
    EXPECT_TRUE(rig.pin(L"Output1"));
    EXPECT_TRUE(rig.pin(L"Preview"));
    EXPECT_FALSE(rig.pin(L"Output2"));

    auto* early = new StreamSink(L"Early");
    rig.graph->AddFilter(early, L"Early");
    EXPECT_EQ(rig.pin(L"Output1")->Connect(early->in, nullptr), E_UNEXPECTED);  // input first

    ASSERT_EQ(rig.connect({{640, 480}, {320, 240}}), S_OK);
    ASSERT_EQ(rig.impl().pins(), 5);
    EXPECT_EQ(id_of(rig.pin(L"Output3")), L"Output3");
    PIN_INFO info{};
    rig.pin(L"Output2")->QueryPinInfo(&info);
    EXPECT_STREQ(info.achName, L"Output2");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    info.pFilter->Release();
    EXPECT_EQ(rig.pin(L"Output1")->Connect(early->in, nullptr), VFW_E_ALREADY_CONNECTED);

    // Output1 leaves and comes back: it still carries stream 0, and one more pin appears.
    ASSERT_EQ(rig.graph->Disconnect(rig.sinks[0]->in), S_OK);
    ASSERT_EQ(rig.graph->Disconnect(rig.pin(L"Output1")), S_OK);
    EXPECT_EQ(rig.impl().pins(), 5);
    ASSERT_EQ(rig.graph->ConnectDirect(rig.pin(L"Output1"), rig.sinks[0]->in, nullptr), S_OK);
    EXPECT_EQ(rig.impl().pins(), 6);
    EXPECT_TRUE(rig.pin(L"Output4"));
    EXPECT_EQ(kaze::ds_width(connection_of(rig.pin(L"Output1"))), 640);

    ASSERT_EQ(rig.run(), S_OK);
    EXPECT_EQ(rig.pin(L"Output3")->Connect(early->in, nullptr), VFW_E_NOT_STOPPED);
    EXPECT_EQ(rig.pin(L"Output1")->Disconnect(), VFW_E_NOT_STOPPED);
    rig.stop();
    rig.graph->RemoveFilter(early);
    early->Release();
}

// The type an output connects with: its stream's size, FLV4, or FLV5 when alpha was switched on
// for an RGB32 input; the image size is a 12-bit frame of that size.
TEST_F(PinsFixture, OutputTypesAtTheirStreamsSize) {
    {
        Vp6Rig rig(&ScriptedDriver::entry);
        ASSERT_EQ(rig.connect({{640, 480}, {321, 240}}), S_OK);
        const struct {
            const wchar_t* pin;
            int w, h;
            unsigned long image;
        } expected[] = {{L"Output1", 640, 480, 460800}, {L"Output2", 321, 240, 115680}};
        for (const auto& e : expected) {
            const kaze::DS::MediaType mt = connection_of(rig.pin(e.pin));
            EXPECT_EQ(mt.subtype, MEDIASUBTYPE_FLV4);
            EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
            EXPECT_EQ(mt.cbFormat, 88u);
            EXPECT_EQ(kaze::ds_width(mt), e.w);
            EXPECT_EQ(kaze::ds_height(mt), e.h);
            EXPECT_EQ(kaze::ds_bitmapinfoheader(mt)->biSizeImage, e.image);
            EXPECT_EQ(kaze::ds_bitmapinfoheader(mt)->biBitCount, 12);
            EXPECT_EQ(kaze::ds_framerate(mt), 333333);
        }
    }
    for (bool alpha : {true, false}) {
        Vp6Rig rig(&ScriptedDriver::entry);
        rig.sizes = {{64, 48}};
        ASSERT_EQ(rig.vp6->set_OutputVideoSizes(1, rig.sizes.data()), S_OK);
        rig.src->out()->set_types({kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 64, 48, 333333)});
        ASSERT_EQ(rig.graph->ConnectDirect(rig.src->out(), rig.in, nullptr), S_OK);
        bool editable = false;
        rig.vp6->get_AlphaEdit(&editable);
        EXPECT_TRUE(editable);
        ASSERT_EQ(rig.vp6->set_AlphaOn(alpha), S_OK);
        auto* sink = new StreamSink(L"Out");
        rig.graph->AddFilter(sink, L"Out");
        rig.sinks.push_back(sink);
        ASSERT_EQ(rig.graph->ConnectDirect(rig.pin(L"Output1"), sink->in, nullptr), S_OK);
        EXPECT_EQ(connection_of(rig.pin(L"Output1")).subtype, alpha ? MEDIASUBTYPE_FLV5 : MEDIASUBTYPE_FLV4);
        EXPECT_EQ(rig.vp6->set_AlphaOn(!alpha), E_FAIL);  // the output is connected now
    }
}

// What an output pin asks of the downstream pool, and connections it refuses: a stream beyond the
// ten, or one without a size.
TEST_F(PinsFixture, OutputPoolsAndRefusedConnections) {
    const struct {
        ALLOCATOR_PROPERTIES asked;
        ALLOCATOR_PROPERTIES set;
    } cases[] = {
        {{0, -1, -1, -1}, {2, 460800, 1, 0}},
        {{1, 100, 0, -1}, {2, 460800, 1, 0}},
        {{4, 1048576, 16, 8}, {4, 1048576, 16, 8}},
        {{-1, -1, -1, -1}, {2, 460800, 1, 0}},
    };
    for (const auto& c : cases) {
        Vp6Rig rig(&ScriptedDriver::entry);
        rig.sizes = {{640, 480}};
        ASSERT_EQ(rig.vp6->set_OutputVideoSizes(1, rig.sizes.data()), S_OK);
        rig.src->out()->set_types({kaze::DS::MediaType(MEDIASUBTYPE_YV12, 640, 480, 333333)});
        ASSERT_EQ(rig.graph->ConnectDirect(rig.src->out(), rig.in, nullptr), S_OK);
        auto* sink = new StreamSink(L"Out");
        rig.graph->AddFilter(sink, L"Out");
        rig.sinks.push_back(sink);
        sink->in->m_requirements = c.asked;
        ASSERT_EQ(rig.graph->ConnectDirect(rig.pin(L"Output1"), sink->in, nullptr), S_OK);
        ALLOCATOR_PROPERTIES got{};
        ASSERT_TRUE(sink->in->m_allocator);
        ASSERT_EQ(sink->in->m_allocator->GetProperties(&got), S_OK);
        EXPECT_EQ(got.cBuffers, c.set.cBuffers);
        EXPECT_EQ(got.cbBuffer, c.set.cbBuffer);
        EXPECT_EQ(got.cbAlign, c.set.cbAlign);
        EXPECT_EQ(got.cbPrefix, c.set.cbPrefix);
    }

    Vp6Rig rig(&ScriptedDriver::entry);
    ASSERT_EQ(rig.vp6->set_OutputStreams(10), S_OK);
    std::vector<tSize> sizes(10, tSize{32, 32});
    sizes[9] = {0, 0};
    ASSERT_EQ(rig.vp6->set_OutputVideoSizes(10, sizes.data()), S_OK);
    rig.src->out()->set_types({kaze::DS::MediaType(MEDIASUBTYPE_YV12, 32, 32, 333333)});
    ASSERT_EQ(rig.graph->ConnectDirect(rig.src->out(), rig.in, nullptr), S_OK);
    std::vector<StreamSink*> sinks;
    for (int k = 0; k < 9; ++k) {
        auto* sink = new StreamSink(L"S");
        rig.sinks.push_back(sink);
        rig.graph->AddFilter(sink, nullptr);
        wchar_t id[20];
        std::swprintf(id, 20, L"Output%d", k + 1);
        ASSERT_EQ(rig.graph->ConnectDirect(rig.pin(id), sink->in, nullptr), S_OK) << k;
    }
    auto* extra = new StreamSink(L"Extra");
    rig.sinks.push_back(extra);
    rig.graph->AddFilter(extra, L"Extra");
    // Stream 9 has no size: nothing could be encoded into a buffer for it.
    EXPECT_EQ(rig.pin(L"Output10")->Connect(extra->in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    sizes[9] = {32, 32};
    ASSERT_EQ(rig.vp6->set_OutputVideoSizes(10, sizes.data()), S_OK);
    ASSERT_EQ(rig.pin(L"Output10")->Connect(extra->in, nullptr), S_OK);
    auto* beyond = new StreamSink(L"Beyond");
    rig.sinks.push_back(beyond);
    rig.graph->AddFilter(beyond, L"Beyond");
    EXPECT_EQ(rig.pin(L"Output11")->Connect(beyond->in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
}

// The pins' other answers: QueryAccept, calls an output pin never takes, seeking without an upstream
// seeker, internal connections with the caller's count, and the input's one-byte prefix.
TEST_F(PinsFixture, PinAnswers) {
    Vp6Rig rig(&ScriptedDriver::entry);
    com_ptr<IPin> out = rig.pin(L"Output1");
    const kaze::DS::MediaType flat(MEDIASUBTYPE_FLV4, 0, 0, 0);
    EXPECT_EQ(out->QueryAccept(&flat), S_FALSE);
    const kaze::DS::MediaType sized(MEDIASUBTYPE_FLV4, 320, 240, 0);
    EXPECT_EQ(out->QueryAccept(&sized), S_OK);
    EXPECT_EQ(out->EndOfStream(), E_UNEXPECTED);
    com_ptr<IMediaSeeking> seeking;
    ASSERT_EQ(out.QueryInterface(seeking), S_OK);
    LONGLONG d = 0;
    EXPECT_EQ(seeking->GetDuration(&d), VFW_E_WRONG_STATE);

    ASSERT_EQ(rig.connect({{320, 240}, {160, 120}}), S_OK);
    EXPECT_EQ(rig.transport->ReceiveCanBlock(), S_OK);
    ALLOCATOR_PROPERTIES p{};
    ASSERT_EQ(rig.transport->GetAllocatorRequirements(&p), S_OK);
    EXPECT_EQ(p.cbPrefix, 1);
    EXPECT_EQ(p.cBuffers, -1);
    IPin* pins[4] = {};
    ULONG n = 0;
    EXPECT_EQ(rig.in->QueryInternalConnections(pins, &n), S_FALSE);
    n = 2;  // three output pins now
    EXPECT_EQ(rig.in->QueryInternalConnections(pins, &n), S_FALSE);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(pins[0], nullptr);
    n = 4;
    ASSERT_EQ(rig.in->QueryInternalConnections(pins, &n), S_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(id_of(pins[2]), L"Output3");
    for (ULONG k = 0; k < n; ++k) pins[k]->Release();
    EXPECT_EQ(rig.in->EndOfStream(), S_OK);
}

// The preview pin category, as a table of property calls.
TEST_F(PinsFixture, PreviewCategory) {
    Vp6Rig rig(&ScriptedDriver::entry);
    com_ptr<IKsPropertySet> ks;
    ASSERT_EQ(rig.pin(L"Preview").QueryInterface(ks), S_OK);
    const GUID other = kaze::guid_from_string("01234567-89AB-CDEF-0123-456789ABCDEF");
    struct Case {
        const GUID* set;
        DWORD id;
        bool buffer;
        DWORD size;
        bool returnedPointer;
        HRESULT hr;
        DWORD returned;
    } cases[] = {
        {&AMPROPSETID_Pin, 0, true, 16, true, S_OK, 16},
        {&AMPROPSETID_Pin, 0, true, 15, true, E_INVALIDARG, 0},
        {&AMPROPSETID_Pin, 0, true, 16, false, E_POINTER, 0},
        {&AMPROPSETID_Pin, 0, false, 0, true, S_OK, 16},
        {&AMPROPSETID_Pin, 0, false, 4, true, E_POINTER, 0},
        {&AMPROPSETID_Pin, 1, true, 16, true, E_PROP_ID_UNSUPPORTED, 0},
        {&other, 0, true, 16, true, E_PROP_SET_UNSUPPORTED, 0},
    };
    for (const Case& c : cases) {
        GUID category = GUID_NULL;
        DWORD returned = 99;
        EXPECT_EQ(ks->Get(*c.set, c.id, nullptr, 0, c.buffer ? &category : nullptr, c.size,
                          c.returnedPointer ? &returned : nullptr),
                  c.hr);
        if (c.returnedPointer) {
            EXPECT_EQ(returned, c.returned);
        }
        if (c.hr == S_OK && c.buffer) {
            EXPECT_EQ(category, PIN_CATEGORY_PREVIEW);
        }
    }
    DWORD support = 0;
    EXPECT_EQ(ks->QuerySupported(AMPROPSETID_Pin, 0, &support), S_OK);
    EXPECT_EQ(support, 1u);
    EXPECT_EQ(ks->QuerySupported(AMPROPSETID_Pin, 1, &support), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(ks->Set(AMPROPSETID_Pin, 0, nullptr, 0, nullptr, 0), E_NOTIMPL);
}

// The renderer's side of a preview: the byte count of every picture shown.
struct PreviewSeen {
    std::mutex m;
    std::vector<int> sizes;
    void frame(IMediaSample* s) {
        std::lock_guard<std::mutex> hold(m);
        sizes.push_back(s->GetActualDataLength());
    }
    std::size_t count() {
        std::lock_guard<std::mutex> hold(m);
        return sizes.size();
    }
    int last() {
        std::lock_guard<std::mutex> hold(m);
        return sizes.empty() ? 0 : sizes.back();
    }
};

// The preview pin agrees on a type with the renderer (RGB32 at the input size), changes to the
// chosen stream's size while running, and, with a downstream pin that cannot change while
// running, keeps its size and clears the wish while pictures keep coming.
TEST_F(PinsFixture, PreviewFollowsTheChosenStream) {
    Vp6Rig rig;
    ASSERT_EQ(rig.connect({{640, 480}, {320, 240}}), S_OK);
    int rates[2] = {300, 200};
    rig.vp6->set_MultiTargetBitRate(2, rates);
    com_ptr<IBaseFilter> renderer;
    const com_ptr<IVideoWindow> window = rig.connect_renderer(renderer);
    ASSERT_TRUE(window);
    PreviewSeen seen;
    window->SetDisplayCallback(true, nullptr, [&](IMediaSample* s) { seen.frame(s); });
    kaze::DS::MediaType mt = connection_of(rig.pin(L"Preview"));
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(kaze::ds_bitmapinfoheader(mt)->biSizeImage, 1228800u);

    ASSERT_EQ(renderer->Run(0), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    EXPECT_EQ(rig.pin(L"Preview")->Disconnect(), VFW_E_NOT_STOPPED);
    int frame = 0;
    // Pictures are delivered on the preview pin's own thread: frames go on until enough arrived.
    auto push_until = [&](std::size_t pictures) {
        while (seen.count() < pictures) {
            ASSERT_LT(frame, 400) << "no preview picture";
            ASSERT_EQ(rig.push(frame * 333333LL, (frame + 1) * 333333LL, frame), S_OK);
            ++frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    push_until(1);
    EXPECT_EQ(rig.vp6->set_PreviewIndex(2), E_INVALIDARG);
    ASSERT_EQ(rig.vp6->set_PreviewIndex(1), S_OK);
    ASSERT_EQ(rig.push(frame * 333333LL, (frame + 1) * 333333LL, frame), S_OK);
    ++frame;
    mt = connection_of(rig.pin(L"Preview"));
    EXPECT_EQ(kaze::ds_width(mt), 320);
    EXPECT_EQ(kaze::ds_bitmapinfoheader(mt)->biSizeImage, 307200u);
    push_until(seen.count() + 2);
    EXPECT_EQ(seen.last(), 307200);
    rig.stop();
    renderer->Stop();
    rig.graph->RemoveFilter(renderer);
}

// Catches: the codec's reconstruction turned into a preview picture while the renderer has nobody
// watching, or not at all while somebody does.
TEST_F(PinsFixture, PreviewPicturesOnlyWhileWatched) {
    Vp6Rig rig(&ScriptedDriver::entry);
    ASSERT_EQ(rig.connect({{64, 48}}), S_OK);
    com_ptr<IBaseFilter> renderer;
    const com_ptr<IVideoWindow> window = rig.connect_renderer(renderer);
    ASSERT_TRUE(window);
    ASSERT_EQ(renderer->Run(0), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    auto references = [] {
        int n = 0;
        for (const vp6test::Message& m : ScriptedDriver::get().snapshot()) n += m.code == 0x4084;
        return n;
    };
    int frame = 0;
    for (; frame < 5; ++frame) ASSERT_EQ(rig.push(frame * 333333LL, (frame + 1) * 333333LL, frame), S_OK);
    EXPECT_EQ(references(), 0);
    window->SetDisplayCallback(true, nullptr, [](IMediaSample*) {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (references() == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(rig.push(frame * 333333LL, (frame + 1) * 333333LL, frame), S_OK);
        ++frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(references(), 0);
    rig.stop();
    renderer->Stop();
    rig.graph->RemoveFilter(renderer);
}

TEST_F(PinsFixture, PreviewWithoutSizeChangeKeepsItsSize) {
    Vp6Rig rig(&ScriptedDriver::entry);
    ASSERT_EQ(rig.connect({{64, 48}, {32, 24}}), S_OK);
    auto* shower = new StreamSink(L"Shower");
    rig.sinks.push_back(shower);
    rig.graph->AddFilter(shower, L"Shower");
    // A pin that takes only compressed video refuses every RGB32 offer and stays apart.
    shower->in->m_accept = kaze::DS::MediaType(MEDIATYPE_Video, MEDIASUBTYPE_FLV4, GUID_NULL, 0, false);
    EXPECT_LT(rig.pin(L"Preview")->Connect(shower->in, nullptr), 0);
    com_ptr<IPin> peer;
    EXPECT_EQ(rig.pin(L"Preview")->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
    shower->in->m_accept = kaze::DS::MediaType();
    ASSERT_EQ(rig.graph->ConnectDirect(rig.pin(L"Preview"), shower->in, nullptr), S_OK);
    EXPECT_EQ(kaze::ds_width(connection_of(rig.pin(L"Preview"))), 64);
    ASSERT_EQ(rig.run(), S_OK);
    ASSERT_EQ(rig.vp6->set_PreviewIndex(1), S_OK);
    for (int n = 0; n < 30; ++n) ASSERT_EQ(rig.push(n * 333333LL, (n + 1) * 333333LL, n), S_OK);
    EXPECT_EQ(kaze::ds_width(connection_of(rig.pin(L"Preview"))), 64);
    // The scripted codec draws no picture: only the hand-over is seen, never a failure.
    rig.stop();
    // Disconnected, its thread is gone; connected again, a new one serves.
    ASSERT_EQ(rig.graph->Disconnect(shower->in), S_OK);
    ASSERT_EQ(rig.graph->Disconnect(rig.pin(L"Preview")), S_OK);
    EXPECT_FALSE(rig.impl().preview_pin().Running());
    ASSERT_EQ(rig.graph->ConnectDirect(rig.pin(L"Preview"), shower->in, nullptr), S_OK);
    EXPECT_TRUE(rig.impl().preview_pin().Running());
}

// An input pin that can be reconnected while running but takes pictures of one width only.
class ChoosyPin final : public graph_test::TestInputPin, public IPinConnection {
public:
    ChoosyPin(graph_test::TestFilter* f, int width) : TestInputPin(f, L"In"), m_width(width) {}
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv && iid == IID_IPinConnection) {
            *ppv = static_cast<IPinConnection*>(this);
            AddRef();
            return S_OK;
        }
        return TestInputPin::QueryInterface(iid, ppv);
    }
    ULONG AddRef() override { return TestInputPin::AddRef(); }
    ULONG Release() override { return TestInputPin::Release(); }
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override {
        if (mt && kaze::ds_width(*mt) != m_width) return VFW_E_TYPE_NOT_ACCEPTED;
        return TestInputPin::ReceiveConnection(connector, mt);
    }
    HRESULT DynamicQueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT NotifyEndOfStream(HANDLE) override { return S_OK; }
    HRESULT IsEndPin() override { return S_OK; }
    HRESULT DynamicDisconnect() override { return Disconnect(); }

private:
    int m_width;
};

class ChoosySink final : public graph_test::TestFilter {
public:
    explicit ChoosySink(int width) : TestFilter(nullptr, L"Choosy"), in(new ChoosyPin(this, width)) {
        m_pins.push_back(static_cast<graph_test::TestInputPin*>(in));
        increment_pins_version();
    }
    HRESULT on_receive(graph_test::TestInputPin*, IMediaSample*) override {
        ++pictures;
        return S_OK;
    }
    ChoosyPin* in;
    std::atomic<int> pictures{0};
};

// A size change the renderer refuses keeps the old connection (and pool) in place, gives no
// picture for that frame and is tried again with the next; a change it takes lets pictures resume.
TEST_F(PinsFixture, RefusedPreviewChangeKeepsTheOldConnection) {
    Vp6Rig rig(&ScriptedDriver::entry);
    ASSERT_EQ(rig.connect({{64, 48}, {32, 24}}), S_OK);
    auto* choosy = new ChoosySink(64);
    rig.graph->AddFilter(choosy, L"Choosy");
    ASSERT_EQ(rig.graph->ConnectDirect(rig.pin(L"Preview"), choosy->in, nullptr), S_OK);
    choosy->Run(0);
    ASSERT_EQ(rig.run(), S_OK);
    ASSERT_EQ(rig.vp6->set_PreviewIndex(1), S_OK);
    for (int n = 0; n < 5; ++n) ASSERT_EQ(rig.push(n * 333333LL, (n + 1) * 333333LL, n), S_OK);
    EXPECT_EQ(kaze::ds_width(connection_of(rig.pin(L"Preview"))), 64);
    EXPECT_EQ(kaze::ds_width(choosy->in->m_mt), 64);
    com_ptr<IPin> peer;
    EXPECT_EQ(rig.pin(L"Preview")->ConnectedTo(peer.out()), S_OK);
    EXPECT_EQ(choosy->pictures.load(), 0);

    ASSERT_EQ(rig.vp6->set_PreviewIndex(0), S_OK);
    int n = 5;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (choosy->pictures.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(rig.push(n * 333333LL, (n + 1) * 333333LL, n), S_OK);
        ++n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(choosy->pictures.load(), 0);
    rig.stop();
    choosy->Stop();
    rig.graph->Disconnect(choosy->in);
    rig.graph->Disconnect(rig.pin(L"Preview"));
    rig.graph->RemoveFilter(choosy);
    choosy->Release();
}

// Time-stamp screening: equal times pass, one unit back is dropped; after one second's worth of bad
// frames in a row the next frame raises the wrong-time-stamp event, once, and the rest of the run is
// ignored until the filter starts again.
TEST_F(PinsFixture, TimeStampScreening) {
    Vp6Rig rig(&ScriptedDriver::entry);
    ASSERT_EQ(rig.connect({{64, 48}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    ASSERT_EQ(rig.push(1000, 334333, 0), S_OK);
    ASSERT_EQ(rig.push(1000, 334333, 1), S_OK);
    ASSERT_EQ(rig.push(999, 334332, 2), S_OK);
    EXPECT_EQ(rig.sinks[0]->got().size(), 2u);
    double dropped = 0;
    rig.vp6->get_EncoderDroppedFrameAvg(dropped);
    EXPECT_EQ(dropped, 1.0);

    // 30 frames a second: 31 bad frames (the one above and 30 more) are dropped one by one.
    for (int n = 0; n < 30; ++n) ASSERT_EQ(rig.push(n % 2 ? -5 : 500, 600, n), S_OK);
    EXPECT_EQ(rig.events(0x8003), 0);
    ASSERT_EQ(rig.push(5000000, 5333333, 40), S_OK);  // the 32nd, good or not
    EXPECT_EQ(rig.events(0x8003), 1);
    for (int n = 0; n < 5; ++n) ASSERT_EQ(rig.push(6000000 + n * 333333LL, 6333333 + n * 333333LL, 50 + n), S_OK);
    EXPECT_EQ(rig.events(0x8003), 0);
    EXPECT_EQ(rig.sinks[0]->got().size(), 2u);

    rig.stop();
    ASSERT_EQ(rig.run(), S_OK);
    ASSERT_EQ(rig.push(100, 333433, 60), S_OK);
    EXPECT_EQ(rig.sinks[0]->got().size(), 3u);
}

// The frame-rate limit drops one frame in N of those that pass screening: 50 percent every second
// frame, 75 (taken as 70) every third, 100 none.
TEST_F(PinsFixture, FrameRateLimitDropsOneInN) {
    const struct {
        int percent;
        std::vector<int> sent;
    } cases[] = {{50, {0, 2, 4, 6, 8}}, {75, {0, 1, 3, 4, 6, 7, 9}}, {100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    for (const auto& c : cases) {
        Vp6Rig rig(&ScriptedDriver::entry);
        ASSERT_EQ(rig.connect({{64, 48}}), S_OK);
        ASSERT_EQ(rig.run(), S_OK);
        ASSERT_EQ(rig.vp6->set_OutputFrameRateDynamic(0, c.percent), S_OK);
        for (int n = 0; n < 10; ++n) ASSERT_EQ(rig.push(n * 333333LL, (n + 1) * 333333LL, n), S_OK);
        std::vector<int> sent;
        for (const Got& g : rig.sinks[0]->got()) sent.push_back(int(g.start / 333333));
        EXPECT_EQ(sent, c.sent) << c.percent;
        double fps = 0;
        rig.vp6->get_EncoderFramerateCurr(fps);
        EXPECT_EQ(fps, double(c.sent.size())) << c.percent;
    }
}

// A sample that is no carrier (no mark, or no prefix to hold one), or carries another number of
// pictures than there are streams, is refused before anything is read from it or encoded.
TEST_F(PinsFixture, ForeignCarriersAreRefused) {
    Vp6Rig rig(&ScriptedDriver::entry);
    ASSERT_EQ(rig.connect({{64, 48}, {32, 24}}), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    com_ptr<IMediaSample> wrongCount = rig.carrier(0, 333333, 0, 1);
    EXPECT_EQ(rig.transport->Receive(wrongCount), E_INVALIDARG);
    com_ptr<IMediaSample> unmarked = rig.carrier(0, 333333, 0);
    BYTE* p = nullptr;
    unmarked->GetPointer(&p);
    p[-1] = 0;
    EXPECT_EQ(rig.transport->Receive(unmarked), E_INVALIDARG);
    EXPECT_EQ(rig.transport->Receive(nullptr), E_POINTER);
    // A whole record, marked, in a sample of a pool without a prefix: the byte before its data is
    // not the sample's (here the pool's alignment padding, which happens to hold the mark).
    com_ptr<IMediaSample> good = rig.carrier(0, 333333, 0);
    BYTE* record = nullptr;
    good->GetPointer(&record);
    bool tried = false;
    for (int attempt = 0; attempt < 8 && !tried; ++attempt) {
        test_support::LoosePool bare(kCarrierLength, 1, 0, 4096);
        com_ptr<IMediaSample> s = bare.take();
        if (4096 + kCarrierLength - 1 - s->GetSize() < 1) continue;  // no padding before this one
        BYTE* q = nullptr;
        s->GetPointer(&q);
        std::memcpy(q, record, std::size_t(kCarrierLength));
        q[-1] = CMultiMediaSample::kBundleMark;
        s->SetActualDataLength(kCarrierLength);
        EXPECT_EQ(rig.transport->Receive(s), E_INVALIDARG);
        tried = true;
    }
    EXPECT_TRUE(tried);
    rig.pictures.clear();
    for (auto* sink : rig.sinks) EXPECT_TRUE(sink->got().empty());
    for (const auto& m : ScriptedDriver::get().snapshot()) EXPECT_NE(m.code, uint32_t(ICM_COMPRESS));
}

}  // namespace
