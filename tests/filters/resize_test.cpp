// The resize filter: streams grouped by size into one carrier, copies and scaled planes in each
// entry, the carrier's mark, length and times, settings taken at start, its interface's refusals,
// its offered types and its persistence.
#include "filters/resize.h"

#include <functional>
#include <mutex>

#include "filters/pp_scaler.h"
#include "video_rig.h"

namespace {

using namespace filters_test;
using brixds::FilterResize;
using brixds::IResize;
using tSize = IResize::tSize;

// What one carrier brought: its own stamp, and each entry's identity, bytes and stamp.
struct Delivery {
    HRESULT read = E_FAIL;
    BYTE mark = 0;
    LONG length = 0;
    REFERENCE_TIME start = 0, stop = 0;
    int count = 0;
    struct Entry {
        IMediaSample* sample;
        std::vector<BYTE> bytes;
        REFERENCE_TIME start, stop;
        bool sync, preroll;
        BYTE* data = nullptr;
        bool discontinuity = false;
        HRESULT mediaTime = S_OK;
        LONG capacity = 0;
    };
    std::vector<Entry> entries;
};

// A sink that takes carriers apart while it has them; asks for the one-byte prefix.
class CarrierSink final : public graph_test::TestFilter {
public:
    CarrierSink() : TestFilter(nullptr, L"Carriers") {
        in = add_input(L"In");
        in->m_requirements = ALLOCATOR_PROPERTIES{-1, -1, -1, 1};
    }
    HRESULT on_receive(graph_test::TestInputPin*, IMediaSample* s) override {
        Delivery d;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        d.mark = p[-1];
        d.length = s->GetActualDataLength();
        s->GetTime(&d.start, &d.stop);
        CMultiMediaSample record;
        d.read = CMultiMediaSample::read_from(s, record);
        d.count = record.count;
        for (int k = 0; k < record.count; ++k) {
            IMediaSample* e = record.samples[k];
            BYTE* q = nullptr;
            e->GetPointer(&q);
            Delivery::Entry entry{e, std::vector<BYTE>(q, q + e->GetActualDataLength()), 0, 0,
                                  e->IsSyncPoint() == S_OK, e->IsPreroll() == S_OK};
            e->GetTime(&entry.start, &entry.stop);
            entry.data = q;
            entry.discontinuity = e->IsDiscontinuity() == S_OK;
            LONGLONG m0 = 0, m1 = 0;
            entry.mediaTime = e->GetMediaTime(&m0, &m1);
            entry.capacity = e->GetSize();
            d.entries.push_back(std::move(entry));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_got.push_back(std::move(d));
        return S_OK;
    }
    std::vector<Delivery> got() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_got;
    }
    graph_test::TestInputPin* in;

private:
    std::mutex m_mutex;
    std::vector<Delivery> m_got;
};

com_ptr<IBaseFilter> make_resize() {
    com_ptr<IBaseFilter> f;
    EXPECT_EQ(brixds::CreateInstanceResize(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    return f;
}

struct ResizeRig {
    ResizeRig() {
        EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        graph->AddFilter(src, L"Source");
        graph->AddFilter(filter, L"Resize");
        graph->AddFilter(sink, L"Sink");
        filter->FindPin(L"Input", in.out());
        filter->FindPin(L"Output", out.out());
        EXPECT_EQ(filter.QueryInterface(resize), S_OK);
        EXPECT_EQ(in.QueryInterface(transport), S_OK);
    }
    ~ResizeRig() {
        filter->Stop();
        sink->Stop();
        transport.reset();
        resize.reset();
        in.reset();
        out.reset();
        filter.reset();
        graph.reset();
        src->Release();
        sink->Release();
    }
    FilterResize& impl() { return *static_cast<FilterResize*>(static_cast<brixds::TransformFilter*>(filter.get())); }

    // Streams of the given sizes, an input of w x h connected, the output connected to the sink.
    HRESULT connect(int w, int h, std::vector<tSize> sizes, const GUID& sub = MEDIASUBTYPE_YV12) {
        if (!sizes.empty()) {
            EXPECT_EQ(resize->set_size(int(sizes.size()), sizes.data()), S_OK);
        }
        EXPECT_EQ(resize->set_OutputStreams(int(sizes.size())), S_OK);
        src->out()->set_types({kaze::DS::MediaType(sub, w, h, 400000)});
        HRESULT hr = graph->ConnectDirect(src->out(), in, nullptr);
        if (FAILED(hr)) return hr;
        return graph->ConnectDirect(out, sink->in, nullptr);
    }
    void start() {
        sink->Pause();
        filter->Pause();
    }
    // Pushes one frame through the input pin's Receive; `stamp` may mark the sample first, and
    // `data` learns where its bytes were.
    HRESULT push(const std::vector<BYTE>& frame, REFERENCE_TIME t0 = 1000, REFERENCE_TIME t1 = 401000,
                 const std::function<void(IMediaSample*)>& stamp = {}, BYTE** data = nullptr) {
        LoosePool pool(LONG(frame.size()));
        com_ptr<IMediaSample> s = pool.take();
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::copy(frame.begin(), frame.end(), p);
        s->SetActualDataLength(LONG(frame.size()));
        s->SetTime(&t0, &t1);
        s->SetSyncPoint(FALSE);
        if (stamp) stamp(s);
        if (data) *data = p;
        return transport->Receive(s);
    }

    com_ptr<IBaseFilter> filter = make_resize();
    com_ptr<IResize> resize;
    com_ptr<IGraphBuilder> graph;
    graph_test::CountingSource* src = new graph_test::CountingSource(nullptr, L"Src");
    CarrierSink* sink = new CarrierSink;
    com_ptr<IPin> in, out;
    com_ptr<IMemInputPin> transport;
};

// A planar frame whose three planes hold different patterns.
std::vector<BYTE> yv12_frame(int w, int h) {
    std::vector<BYTE> v(std::size_t(w) * h * 3 / 2);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = pattern(i);
    return v;
}

// What the precise scaler makes of one plane, on the calling thread.
std::vector<BYTE> scaled_plane(const BYTE* src, int w, int h, int stride, int ow, int oh) {
    brix_ppscaler* s = nullptr;
    EXPECT_EQ(brix_ppscaler_init(&s, 2, w, h, ow, oh, 1), BRIX_PPS_OK);
    std::vector<BYTE> out(std::size_t(ow) * oh);
    brix_ppscaler_resize(s, src, out.data(), stride, ow);
    brix_ppscaler_destroy(&s);
    return out;
}

std::vector<BYTE> scaled_frame(const std::vector<BYTE>& in, int w, int h, int ow, int oh) {
    std::vector<BYTE> out = scaled_plane(in.data(), w, h, w, ow, oh);
    const std::size_t chromaIn = std::size_t(w / 2) * (h / 2);
    for (std::size_t plane = 0; plane < 2; ++plane) {
        const std::vector<BYTE> c =
            scaled_plane(in.data() + std::size_t(w) * h + plane * chromaIn, w / 2, h / 2, w / 2, ow / 2, oh / 2);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// Equal sizes are scaled once and share one sample; a size equal to the input holds its bytes; the
// other size holds the scaler's planes; the carrier and every entry carry the input's times.
TEST(Resize, StreamsOfOneSizeShareOneSample) {
    ResizeRig rig;
    ASSERT_EQ(rig.connect(640, 480, {{640, 480}, {320, 240}, {640, 480}}), S_OK);
    rig.start();
    const auto distinct = rig.impl().distinct_sizes();
    ASSERT_EQ(distinct.size(), 2u);
    EXPECT_EQ(distinct[0].width, 640);
    EXPECT_EQ(distinct[0].streams, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(distinct[1].width, 320);
    EXPECT_EQ(distinct[1].streams, (std::vector<std::int32_t>{1}));

    const std::vector<BYTE> frame = yv12_frame(640, 480);
    ASSERT_EQ(rig.push(frame, 1000, 401000), S_OK);
    ASSERT_EQ(rig.push(frame, 401000, 801000), S_OK);
    const auto got = rig.sink->got();
    ASSERT_EQ(got.size(), 2u);
    const std::vector<BYTE> small = scaled_frame(frame, 640, 480, 320, 240);
    for (const Delivery& d : got) {
        ASSERT_EQ(d.read, S_OK);
        EXPECT_EQ(d.mark, CMultiMediaSample::kBundleMark);
        EXPECT_EQ(d.length, LONG(sizeof(CMultiMediaSample)));
        ASSERT_EQ(d.count, 3);
        EXPECT_EQ(d.entries[0].sample, d.entries[2].sample);
        EXPECT_NE(d.entries[0].sample, d.entries[1].sample);
        EXPECT_EQ(d.entries[0].bytes, frame);
        EXPECT_EQ(d.entries[1].bytes, small);
        for (const auto& e : d.entries) {
            EXPECT_EQ(e.start, d.start);
            EXPECT_EQ(e.stop, d.stop);
            EXPECT_TRUE(e.sync);
            EXPECT_FALSE(e.preroll);
        }
    }
    EXPECT_EQ(got[0].start, 1000);
    EXPECT_EQ(got[0].stop, 401000);
    EXPECT_EQ(got[1].start, 401000);
}

// Catches a size equal to the input's copied rather than passed on, or passed on reading other
// than the copy did: the entry shows the input's own buffer, stamped as an entry (the input's times
// and discontinuity, its whole frame's length, a sync point, no preroll, no media time), whatever
// the input said of itself; equal sizes that are not neighbours in the order share it; the scaled
// entry is untouched by it.
TEST(Resize, SizeOfTheInputIsPassedOnUncopied) {
    const struct {
        const char* what;
        bool discontinuity, sync, preroll;
        LONGLONG number;  // -1: none
    } cases[] = {
        {"plain", false, false, false, -1},
        {"discontinuity", true, false, false, -1},
        {"sync point and number", false, true, false, 12},
    };
    ResizeRig rig;
    // 640x480 and 800x200 are neither larger than the other: the two 640x480 streams stay apart.
    ASSERT_EQ(rig.connect(640, 480, {{640, 480}, {800, 200}, {640, 480}, {320, 240}}), S_OK);
    rig.start();
    ASSERT_EQ(rig.impl().distinct_sizes().size(), 4u);
    const std::vector<BYTE> frame = yv12_frame(640, 480);
    std::vector<BYTE*> buffers;
    REFERENCE_TIME t = 1000;
    for (const auto& c : cases) {
        BYTE* data = nullptr;
        ASSERT_EQ(rig.push(frame, t, t + 400000, [&](IMediaSample* s) {
            s->SetDiscontinuity(c.discontinuity);
            s->SetSyncPoint(c.sync);
            s->SetPreroll(c.preroll);
            LONGLONG next = c.number + 1;
            if (c.number >= 0) s->SetMediaTime(const_cast<LONGLONG*>(&c.number), &next);
        }, &data), S_OK);
        buffers.push_back(data);
        t += 400000;
    }
    const auto got = rig.sink->got();
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_EQ(got[i].count, 4);
        const Delivery::Entry& same = got[i].entries[0];
        EXPECT_EQ(same.data, buffers[i]);
        EXPECT_EQ(got[i].entries[2].sample, same.sample);
        EXPECT_EQ(same.bytes, frame);
        EXPECT_EQ(same.start, REFERENCE_TIME(1000 + 400000 * i));
        EXPECT_EQ(same.stop, same.start + 400000);
        EXPECT_EQ(same.discontinuity, cases[i].discontinuity);
        EXPECT_TRUE(same.sync);
        EXPECT_FALSE(same.preroll);
        EXPECT_EQ(same.mediaTime, VFW_E_MEDIA_TIME_NOT_SET);
        EXPECT_EQ(got[i].entries[3].bytes, scaled_frame(frame, 640, 480, 320, 240));
        EXPECT_NE(got[i].entries[3].data, buffers[i]);
    }
}

// The pool is sized for the largest stream even when stream 0 (the connection's size) is smaller,
// sizes are grouped larger-first, and a size left unset means the input size.
TEST(Resize, LargerLaterStreamsAndUnsetSizes) {
    ResizeRig rig;
    ASSERT_EQ(rig.resize->set_size(2, std::vector<tSize>{{176, 144}, {352, 288}}.data()), S_OK);
    ASSERT_EQ(rig.resize->set_OutputStreams(3), S_OK);  // stream 2 keeps no size: the input's
    rig.src->out()->set_types({kaze::DS::MediaType(MEDIASUBTYPE_I420, 320, 240, 400000)});
    ASSERT_EQ(rig.graph->ConnectDirect(rig.src->out(), rig.in, nullptr), S_OK);
    ASSERT_EQ(rig.graph->ConnectDirect(rig.out, rig.sink->in, nullptr), S_OK);
    AM_MEDIA_TYPE mt{};
    rig.out->ConnectionMediaType(&mt);
    EXPECT_EQ(kaze::ds_width(mt), 176);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_I420);
    kaze::ds_delete(mt);
    rig.start();
    const auto distinct = rig.impl().distinct_sizes();
    ASSERT_EQ(distinct.size(), 3u);
    EXPECT_EQ(distinct[0].width, 352);

    const std::vector<BYTE> frame = yv12_frame(320, 240);
    ASSERT_EQ(rig.push(frame), S_OK);
    const auto got = rig.sink->got();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].count, 3);
    EXPECT_EQ(got[0].entries[0].bytes, scaled_frame(frame, 320, 240, 176, 144));
    EXPECT_EQ(got[0].entries[1].bytes, scaled_frame(frame, 320, 240, 352, 288));
    EXPECT_EQ(got[0].entries[2].bytes, frame);
}

// Catches every picture taken from one pool sized for the largest frame: each scaled size has
// buffers that hold that size's frame, frame after frame; a stream of the input's size is still the
// input itself; the output pin's pool is still agreed for the largest frame.
TEST(Resize, EachSizeHasBuffersOfItsOwnSize) {
    ResizeRig rig;
    ASSERT_EQ(rig.connect(640, 480, {{160, 120}, {640, 480}, {320, 240}, {160, 120}}), S_OK);
    rig.start();
    const std::vector<BYTE> frame = yv12_frame(640, 480);
    std::vector<BYTE*> inputs;
    for (REFERENCE_TIME t = 0; t < 4 * 400000; t += 400000) {
        BYTE* data = nullptr;
        ASSERT_EQ(rig.push(frame, t, t + 400000, {}, &data), S_OK);
        inputs.push_back(data);
    }
    const auto got = rig.sink->got();
    ASSERT_EQ(got.size(), inputs.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].count, 4);
        const auto& e = got[i].entries;
        EXPECT_EQ(e[0].capacity, LONG(160 * 120 * 3 / 2));
        EXPECT_EQ(e[2].capacity, LONG(320 * 240 * 3 / 2));
        EXPECT_EQ(e[3].sample, e[0].sample);
        EXPECT_EQ(e[1].data, inputs[i]);
        EXPECT_EQ(e[0].bytes, scaled_frame(frame, 640, 480, 160, 120));
        EXPECT_EQ(e[2].bytes, scaled_frame(frame, 640, 480, 320, 240));
    }
    com_ptr<IMemAllocator> agreed;
    ASSERT_EQ(rig.transport->GetAllocator(agreed.out()), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(agreed->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cbBuffer, LONG(640 * 480 * 3 / 2));
}

TEST(Resize, NoStreamsStillDeliversAnEmptyCarrier) {
    ResizeRig rig;
    ASSERT_EQ(rig.connect(64, 48, {}), S_OK);
    rig.start();
    ASSERT_EQ(rig.push(yv12_frame(64, 48)), S_OK);
    const auto got = rig.sink->got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].read, S_OK);
    EXPECT_EQ(got[0].count, 0);
    EXPECT_EQ(got[0].mark, CMultiMediaSample::kBundleMark);
}

// Changing the streams while running must not send frames the scalers were not made for: the
// count and sizes of the start hold until the next start.
TEST(Resize, SettingsApplyAtTheNextStart) {
    ResizeRig rig;
    ASSERT_EQ(rig.connect(128, 96, {{64, 48}, {32, 24}}), S_OK);
    rig.start();
    ASSERT_EQ(rig.resize->set_OutputStreams(1), S_OK);
    ASSERT_EQ(rig.push(yv12_frame(128, 96)), S_OK);
    rig.filter->Stop();
    ASSERT_EQ(rig.resize->set_OutputStreams(2), S_OK);
    ASSERT_EQ(rig.resize->set_OutputStreams(1), S_OK);
    rig.filter->Pause();
    ASSERT_EQ(rig.push(yv12_frame(128, 96)), S_OK);
    const auto got = rig.sink->got();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].count, 2);
    EXPECT_EQ(got[0].entries[1].bytes.size(), 32u * 24 * 3 / 2);
    EXPECT_EQ(got[1].count, 1);
    EXPECT_EQ(got[1].entries[0].bytes.size(), 64u * 48 * 3 / 2);
}

// A frame while stopped is refused and nothing is delivered; the aspect flag changes no pixel.
TEST(Resize, StoppedFramesAndTheAspectFlag) {
    ResizeRig rig;
    ASSERT_EQ(rig.connect(96, 64, {{48, 32}}), S_OK);
    const std::vector<BYTE> frame = yv12_frame(96, 64);
    EXPECT_NE(rig.push(frame), S_OK);
    LoosePool pool(LONG(frame.size()));
    com_ptr<IMediaSample> in = pool.take(), entry = pool.take();
    IMediaSample* entries[1] = {entry.get()};
    EXPECT_EQ(rig.impl().transform(in, entries, 1), VFW_E_WRONG_STATE);
    EXPECT_TRUE(rig.sink->got().empty());

    rig.start();
    ASSERT_EQ(rig.push(frame), S_OK);
    rig.filter->Stop();
    ASSERT_EQ(rig.resize->set_preserve_aspect_ratio(true), S_OK);
    bool flag = false;
    EXPECT_EQ(rig.resize->get_preserve_aspect_ratio(&flag), S_OK);
    EXPECT_TRUE(flag);
    rig.filter->Pause();
    ASSERT_EQ(rig.push(frame), S_OK);
    const auto got = rig.sink->got();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].entries[0].bytes, got[1].entries[0].bytes);
}

// Every refusal of the interface leaves the settings as they were.
TEST(Resize, InterfaceRefusals) {
    ResizeRig rig;
    IResize& r = *rig.resize;
    EXPECT_EQ(r.set_OutputStreams(11), E_INVALIDARG);
    EXPECT_EQ(r.set_OutputStreams(-1), E_INVALIDARG);
    EXPECT_EQ(r.set_OutputStreams(10), S_OK);
    EXPECT_EQ(r.set_OutputStreams(0), S_OK);

    const tSize good[2] = {{320, 240}, {160, 120}};
    ASSERT_EQ(r.set_size(2, good), S_OK);
    std::vector<tSize> eleven(11, tSize{64, 48});
    struct Case {
        const char* what;
        int n;
        tSize size;
        HRESULT expected;
    };
    for (const Case& c : {Case{"no sizes", 0, {64, 48}, E_INVALIDARG}, Case{"eleven", 11, {64, 48}, E_INVALIDARG},
                          Case{"zero width", 1, {0, 48}, E_INVALIDARG}, Case{"zero height", 1, {64, 0}, E_INVALIDARG},
                          Case{"odd width", 1, {63, 48}, E_INVALIDARG}, Case{"odd height", 1, {64, 47}, E_INVALIDARG},
                          Case{"negative", 1, {-64, 48}, E_INVALIDARG}}) {
        SCOPED_TRACE(c.what);
        std::fill(eleven.begin(), eleven.end(), c.size);
        EXPECT_EQ(r.set_size(c.n, eleven.data()), c.expected);
    }
    EXPECT_EQ(r.set_size(1, nullptr), E_POINTER);
    tSize s{};
    for (int i : {-1, 10, 1000}) EXPECT_EQ(r.get_size(i, &s), E_INVALIDARG) << i;
    EXPECT_EQ(r.get_size(0, nullptr), E_POINTER);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(r.get_size(i, &s), S_OK);
        EXPECT_EQ(s.width, good[i].width);
        EXPECT_EQ(s.height, good[i].height);
    }
    int w = -1, h = -1;
    EXPECT_EQ(r.get_input_size(&w, nullptr), E_POINTER);
    EXPECT_EQ(r.get_input_size(&w, &h), S_OK);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

// With only the input connected a new first size changes the offered output types at once; with
// the output connected the sizes are refused.
TEST(Resize, OfferedTypesFollowTheFirstSize) {
    ResizeRig rig;
    const auto first_offer = [&] {
        com_ptr<IEnumMediaTypes> e;
        rig.out->EnumMediaTypes(e.out());
        AM_MEDIA_TYPE* mt = nullptr;
        EXPECT_EQ(e->Next(1, &mt, nullptr), S_OK);
        kaze::DS::MediaType result(*mt);
        kaze::ds_delete(mt);
        return result;
    };
    EXPECT_EQ(first_offer().formattype, FORMAT_None);  // nothing known before the input connects
    rig.src->out()->set_types({kaze::DS::MediaType(MEDIASUBTYPE_YV12, 320, 240, 333667)});
    ASSERT_EQ(rig.graph->ConnectDirect(rig.src->out(), rig.in, nullptr), S_OK);
    kaze::DS::MediaType offer = first_offer();
    EXPECT_EQ(kaze::ds_width(offer), 320) << "no first size yet: the input size";
    const tSize size{160, 120};
    ASSERT_EQ(rig.resize->set_size(1, &size), S_OK);
    offer = first_offer();
    EXPECT_EQ(offer.subtype, MEDIASUBTYPE_YV12);
    EXPECT_EQ(kaze::ds_width(offer), 160);
    EXPECT_EQ(kaze::ds_height(offer), 120);
    EXPECT_EQ(kaze::ds_framerate(offer), 333667);
    int w = 0, h = 0;
    EXPECT_EQ(rig.resize->get_input_size(&w, &h), S_OK);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    ASSERT_EQ(rig.resize->set_OutputStreams(1), S_OK);
    ASSERT_EQ(rig.graph->ConnectDirect(rig.out, rig.sink->in, nullptr), S_OK);
    const tSize other{80, 60};
    EXPECT_EQ(rig.resize->set_size(1, &other), E_UNEXPECTED);
    tSize s{};
    rig.resize->get_size(0, &s);
    EXPECT_EQ(s.width, 160);
}

// Odd input sizes, a format change between input and output and an odd first size are refused.
TEST(Resize, RefusedTypes) {
    ResizeRig rig;
    EXPECT_TRUE(FAILED(rig.connect(321, 240, {{160, 120}})));
    EXPECT_TRUE(FAILED(rig.connect(320, 240, {{160, 120}}, MEDIASUBTYPE_RGB32)));
    ASSERT_EQ(rig.connect(320, 240, {{160, 120}}), S_OK);
    rig.graph->Disconnect(rig.out);
    rig.graph->Disconnect(rig.sink->in);
    const kaze::DS::MediaType i420(MEDIASUBTYPE_I420, 160, 120, 400000);
    EXPECT_EQ(rig.out->Connect(rig.sink->in, &i420), VFW_E_TYPE_NOT_ACCEPTED);

    // A stored first size that planar frames cannot have refuses every output type.
    MemoryStream odd;
    odd.bytes = {161, 0, 0, 0, 120, 0, 0, 0, 0};
    com_ptr<IPersistStream> persist;
    ASSERT_EQ(rig.filter.QueryInterface(persist), S_OK);
    ASSERT_EQ(persist->Load(&odd), S_OK);
    const kaze::DS::MediaType yv12(MEDIASUBTYPE_YV12, 160, 120, 400000);
    EXPECT_EQ(rig.out->Connect(rig.sink->in, &yv12), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(Resize, PersistsFirstSizeAndAspectFlag) {
    ResizeRig rig;
    const tSize sizes[2] = {{640, 360}, {320, 180}};
    ASSERT_EQ(rig.resize->set_size(2, sizes), S_OK);
    ASSERT_EQ(rig.resize->set_preserve_aspect_ratio(true), S_OK);
    com_ptr<IPersistStream> persist;
    ASSERT_EQ(rig.filter.QueryInterface(persist), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ULARGE_INTEGER max{};
    persist->GetSizeMax(&max);
    EXPECT_EQ(max.QuadPart, 9u);
    MemoryStream stream;
    ASSERT_EQ(persist->Save(&stream, TRUE), S_OK);
    EXPECT_EQ(stream.bytes, (std::vector<BYTE>{0x80, 0x02, 0, 0, 0x68, 0x01, 0, 0, 1}));
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    ResizeRig other;
    com_ptr<IPersistStream> otherPersist;
    ASSERT_EQ(other.filter.QueryInterface(otherPersist), S_OK);
    ASSERT_EQ(otherPersist->Load(&stream), S_OK);
    EXPECT_EQ(otherPersist->IsDirty(), S_OK);
    bool flag = false;
    other.resize->get_preserve_aspect_ratio(&flag);
    EXPECT_TRUE(flag);
    tSize s{};
    other.resize->get_size(0, &s);
    EXPECT_EQ(s.width, 0) << "the size list itself is not persisted";
    MemoryStream again;
    otherPersist->Save(&again, FALSE);
    EXPECT_EQ(again.bytes, stream.bytes);
}

}  // namespace
