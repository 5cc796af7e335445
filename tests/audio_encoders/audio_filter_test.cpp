// The audio filter skeleton as every audio filter shows it: identity and aggregation, pin
// enumeration and lookup, the connection frames and their refusals, the order of SetFormat,
// media-type enumeration, forwarding and stream caps. Each filter joins the suite with one row of
// kFilters, connected the way the engine connects it. A small probe filter below covers what
// needs a filter of our own: state transitions and ReceiveMultiple.
#include "audio_encoders/audio_filter.h"

#include <gtest/gtest.h>

#include "audio_encoders/aac_filter.h"
#include "audio_encoders/audio_types.h"
#include "audio_encoders/mp3_filter.h"
#include "audio_encoders/nellymoser_filter.h"
#include "pcm_graph.h"

namespace {

using audio_test::AudioGraph;
using audio_test::FilterCase;
using audio_test::pcm;
using kaze::com_ptr;
using kaze::DS::MediaType;
namespace AF = BrixFlvSDK::AudioFilter;

// An input-first filter offering three PCM types on its input; it passes samples through and
// counts them, so the base's ReceiveMultiple and connection order can be seen.
class Probe;
class ProbeIn final : public AF::Inpin {
public:
    explicit ProbeIn(AF::Filter* f) : AF::Inpin(f) {
        for (int i = 0; i < 3; ++i) m_table[i] = pcm(8000 * (i + 1), 1);
    }
    HRESULT accept_connection(IPin*, const AM_MEDIA_TYPE& mt) override {
        if (!AF::is_wave_audio(mt)) return VFW_E_TYPE_NOT_ACCEPTED;
        set_connection_type(mt);
        filter()->outpin().notify_connect();
        return S_OK;
    }
    HRESULT query_accept(const AM_MEDIA_TYPE& mt) override { return AF::is_wave_audio(mt) ? S_OK : S_FALSE; }
    HRESULT allocator_requirements(ALLOCATOR_PROPERTIES& p) override {
        p = {1, 4096, 2, 0};
        return S_OK;
    }
    HRESULT receive(IMediaSample* s) override {
        ++received;
        return s->GetActualDataLength() == 0 ? S_FALSE : S_OK;
    }
    int received = 0;

private:
    int preferred_count() const override { return 3; }
    const AM_MEDIA_TYPE& preferred(int i) const override { return m_table[i]; }
    MediaType m_table[3];
};

class ProbeOut final : public AF::Outpin {
public:
    explicit ProbeOut(AF::Filter* f) : AF::Outpin(f, AF::FormatOrder::input_first) {}
    HRESULT connect_type(const AM_MEDIA_TYPE*, bool& made) override {
        made = false;
        return has_connection_type() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT query_accept(const AM_MEDIA_TYPE&) override { return S_OK; }
    HRESULT check_format(const AM_MEDIA_TYPE& mt) override { return AF::is_wave_audio(mt) ? S_OK : E_FAIL; }
    void store_format(const AM_MEDIA_TYPE& mt) override { set_connection_type(mt); }
    LONG min_buffer_size() const override { return 1024; }
    void stream_caps(int, AM_MEDIA_TYPE&, AUDIO_STREAM_CONFIG_CAPS&) override {}
    void notify_connect() override {
        if (!connected() && !format_set()) set_connection_type(filter()->inpin().connection_mt());
    }

private:
    int preferred_count() const override { return 1; }
    const AM_MEDIA_TYPE& preferred(int) const override { return m_type; }
    MediaType m_type = pcm(44100, 2);
};

class Probe final : public AF::Filter {
public:
    Probe(unsigned long* lockCount, IUnknown* outer) : AF::Filter(lockCount, outer, "probelib"), in(this), out(this) {
        set_pins(&in, &out);
    }
    const GUID& class_id() const override { return BrixNMTrans::CLSID_NMTrans; }
    void prepare() override { ++prepares; }
    void teardown() override { ++teardowns; }
    ProbeIn in;
    ProbeOut out;
    int prepares = 0, teardowns = 0;
};

const FilterCase kFilters[] = {
    audio_test::resampler_case(44100, 2, 22050, 2),
    audio_test::mp3_case(44100, 2, 128),
    audio_test::aac_case(44100, 2, 128),
    FilterCase{"nellymoser", BrixNMTrans::CreateInstance, BrixNMTrans::CLSID_NMTrans, nullptr, true, 22050, 1,
               [](IAMStreamConfig* c) {
                   MediaType fmt = audio_test::nm_offer(22050);
                   return c->SetFormat(&fmt);
               },
               2, 1024, L"PCM", L"Nellymoser"},
};

// Our record keeps two bytes after cbSize; a stated size of 40 is the published extensible record.
// Faults caught: a sub-format read at the wrong offset or past a short block.
TEST(AudioFilter, WaveFormatLayouts) {
    const AF::WaveFormat w = AF::nm_extensible_format(22050, BrixNMTrans::MEDIASUBTYPE_NM);
    const AF::PackedExtensible packed = AF::packed_extensible(w);
    const struct {
        const char* what;
        const void* block;
        ULONG size;
        bool extensible;
    } rows[] = {{"our record", &w, 44, true}, {"published record", packed.bytes, 40, true}, {"WAVEFORMATEX", &w, 18, false}};
    for (const auto& r : rows) {
        std::vector<BYTE> block(static_cast<const BYTE*>(r.block), static_cast<const BYTE*>(r.block) + r.size);
        const AM_MEDIA_TYPE mt = AF::wave_type(BrixNMTrans::MEDIASUBTYPE_NM, 64, block.data(), r.size);
        AF::WaveFormat got{};
        ASSERT_TRUE(AF::read_wave_format(mt, got)) << r.what;
        EXPECT_EQ(got.Format.nSamplesPerSec, 22050u) << r.what;
        EXPECT_EQ(got.Format.cbSize, 22) << r.what;
        EXPECT_EQ(got.SubFormat, r.extensible ? BrixNMTrans::MEDIASUBTYPE_NM : GUID_NULL) << r.what;
        EXPECT_EQ(got.dwChannelMask, r.extensible ? 4u : 0u) << r.what;
        EXPECT_EQ(AF::is_nm_extensible(mt, got), r.extensible) << r.what;
    }
    AF::WaveFormat got{};
    const AM_MEDIA_TYPE shorter = AF::wave_type(MEDIASUBTYPE_PCM, 2, &w, 17);
    EXPECT_FALSE(AF::read_wave_format(shorter, got));
}

class AudioFilterSuite : public ::testing::TestWithParam<FilterCase> {
protected:
    com_ptr<IBaseFilter> make(unsigned long* locks = nullptr) {
        com_ptr<IBaseFilter> f;
        EXPECT_EQ(GetParam().create(locks, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
        if (GetParam().configure) GetParam().configure(f);
        return f;
    }
};

// An outer object for aggregation: counts the questions the inner filter forwards to it.
struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID, void** out) override {
        ++questions;
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    int questions = 0;
};

// Faults caught: aggregation accepted with a non-IUnknown id, a face not reached, the module
// lock counter not balanced, an inner unknown that does not delegate.
TEST_P(AudioFilterSuite, CreationIdentityAndAggregation) {
    const FilterCase& c = GetParam();
    unsigned long locks = 0;
    Outer outer;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.create(&locks, &outer, IID_IBaseFilter, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(locks, 0u);

    IUnknown* inner = nullptr;
    ASSERT_EQ(c.create(&locks, &outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    EXPECT_EQ(locks, 1u);
    IBaseFilter* face = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&face)), S_OK);
    void* other = nullptr;
    EXPECT_EQ(face->QueryInterface(IID_IPin, &other), E_NOINTERFACE);
    EXPECT_EQ(outer.questions, 1);  // the face asked the outer object
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(locks, 0u);

    com_ptr<IBaseFilter> f = make();
    const GUID unknownControl = kaze::guid_from_string("01234567-89AB-CDEF-0123-456789ABCDEF");
    const struct {
        const GUID* iid;
        HRESULT expected;
    } faces[] = {{&IID_IUnknown, S_OK},
                 {&IID_IBaseFilter, S_OK},
                 {&IID_IMediaFilter, S_OK},
                 {&IID_IPersist, S_OK},
                 {c.control_iid ? c.control_iid : &unknownControl, c.control_iid ? S_OK : E_NOINTERFACE},
                 {&IID_IPin, E_NOINTERFACE},
                 {&IID_IAMStreamConfig, E_NOINTERFACE}};
    for (const auto& row : faces) {
        IUnknown* p = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(f->QueryInterface(*row.iid, reinterpret_cast<void**>(&p)), row.expected) << *row.iid;
        if (row.expected == S_OK)
            p->Release();
        else
            EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(f->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    CLSID clsid{};
    EXPECT_EQ(f->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, c.clsid);
    LPWSTR vendor = nullptr;
    EXPECT_EQ(f->QueryVendorInfo(&vendor), E_NOTIMPL);
}

TEST_P(AudioFilterSuite, PinEnumerationAndLookup) {
    com_ptr<IBaseFilter> f = make();
    com_ptr<IEnumPins> e;
    ASSERT_EQ(f->EnumPins(e.out()), S_OK);
    IPin* pins[3] = {};
    ULONG n = 0;
    EXPECT_EQ(e->Next(3, pins, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    PIN_DIRECTION d0, d1;
    pins[0]->QueryDirection(&d0);
    pins[1]->QueryDirection(&d1);
    EXPECT_EQ(d0, PINDIR_INPUT);
    EXPECT_EQ(d1, PINDIR_OUTPUT);
    EXPECT_EQ(pins[2], nullptr);
    pins[0]->Release();
    pins[1]->Release();

    e->Reset();
    EXPECT_EQ(e->Next(0, pins, &n), E_INVALIDARG);
    EXPECT_EQ(e->Next(2, pins, nullptr), S_FALSE);  // without a count only one pin is handed out
    EXPECT_EQ(pins[1], nullptr);
    pins[0]->Release();
    e->Reset();
    EXPECT_EQ(e->Skip(2), S_FALSE);
    EXPECT_EQ(e->Next(1, pins, &n), S_FALSE);
    EXPECT_EQ(n, 0u);

    // Lookup is by id, never by the name the connection gave the pin.
    AudioGraph g(GetParam());
    com_ptr<IPin> found;
    EXPECT_EQ(g.filter->FindPin(L"Input", found.out()), S_OK);
    EXPECT_TRUE(found == g.in.get());
    EXPECT_EQ(g.filter->FindPin(GetParam().in_name, found.out()), VFW_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    for (IPin* pin : {g.in.get(), g.out.get()}) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        info.pFilter->Release();
        EXPECT_STREQ(info.achName, pin == g.in.get() ? GetParam().in_name : GetParam().out_name);
    }
    LPWSTR id = nullptr;
    ASSERT_EQ(g.in->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"Input");
    CoTaskMemFree(id);
}

// Faults caught: a second Run that moves the start time, preparation run twice, teardown on a
// stopped filter, a state not reported at once.
TEST(AudioFilter, StateTransitions) {
    Probe* p = new Probe(nullptr, nullptr);
    com_ptr<IBaseFilter> f;
    f.attach(p);
    FILTER_STATE s;
    const struct {
        int call;  // 0 stop, 1 pause, 2 run
        REFERENCE_TIME t;
        FILTER_STATE state;
        REFERENCE_TIME start;
        int prepares, teardowns;
    } steps[] = {
        {0, 0, State_Stopped, 0, 0, 0},  {2, 5, State_Running, 5, 1, 0}, {2, 9, State_Running, 5, 1, 0},
        {1, 0, State_Paused, 5, 1, 0},   {1, 0, State_Paused, 5, 1, 0},  {2, 7, State_Running, 7, 1, 0},
        {0, 0, State_Stopped, 7, 1, 1},  {0, 0, State_Stopped, 7, 1, 1}, {1, 0, State_Paused, 7, 2, 1},
        {0, 0, State_Stopped, 7, 2, 2},
    };
    for (const auto& st : steps) {
        const HRESULT hr = st.call == 0 ? f->Stop() : st.call == 1 ? f->Pause() : f->Run(st.t);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(f->GetState(0, &s), S_OK);
        EXPECT_EQ(s, st.state);
        EXPECT_EQ(p->start_time(), st.start);
        EXPECT_EQ(p->prepares, st.prepares);
        EXPECT_EQ(p->teardowns, st.teardowns);
    }
    EXPECT_EQ(f->GetState(0, nullptr), E_POINTER);
}

// Faults caught: reconnection from the same pin treated as new, connection changes while running,
// SetFormat in the wrong order, types forgotten while another pin still holds them.
TEST_P(AudioFilterSuite, ConnectionRefusalsAndDisconnection) {
    const FilterCase& c = GetParam();
    {
        // SetFormat in the wrong order: an input-first filter needs its input, an output-first
        // filter refuses once its input is connected (below).
        com_ptr<IBaseFilter> f = make();
        com_ptr<IPin> out;
        f->FindPin(L"Output", out.out());
        com_ptr<IAMStreamConfig> config;
        ASSERT_EQ(out.QueryInterface(config), S_OK);
        AM_MEDIA_TYPE* fmt = nullptr;
        EXPECT_EQ(config->GetFormat(&fmt), VFW_E_NOT_CONNECTED);
        if (!c.output_first) {
            EXPECT_EQ(c.set_format(config), VFW_E_NOT_CONNECTED);
        }
        EXPECT_EQ(config->SetFormat(nullptr), S_OK);
    }
    AudioGraph g(c);
    com_ptr<IPin> upstream;
    ASSERT_EQ(g.in->ConnectedTo(upstream.out()), S_OK);
    MediaType any = pcm(c.in_rate, c.in_channels);
    EXPECT_EQ(g.in->ReceiveConnection(upstream, &any), E_NOTIMPL);
    EXPECT_EQ(g.in->ReceiveConnection(g.sink->in, &any), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(g.in->ReceiveConnection(nullptr, &any), E_POINTER);
    EXPECT_EQ(g.in->Connect(upstream, &any), E_UNEXPECTED);
    EXPECT_EQ(g.out->ReceiveConnection(upstream, &any), E_UNEXPECTED);
    EXPECT_EQ(g.out->EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(g.out->Connect(g.sink->in, nullptr), VFW_E_ALREADY_CONNECTED);

    ASSERT_EQ(g.control->Pause(), S_OK);
    EXPECT_EQ(g.in->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(g.out->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(c.set_format(g.config), VFW_E_NOT_STOPPED);
    ASSERT_EQ(g.control->Stop(), S_OK);
    AM_MEDIA_TYPE* fixed = nullptr;
    ASSERT_EQ(g.config->GetFormat(&fixed), S_OK);
    if (c.output_first) {
        EXPECT_EQ(g.config->SetFormat(fixed), VFW_E_ALREADY_CONNECTED);
    }
    kaze::ds_delete(fixed);

    // The fixed format outlives both disconnections; after SetFormat(NULL) a disconnection forgets.
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(g.out->ConnectionMediaType(&mt), S_OK);
    const MediaType before(mt);
    kaze::ds_delete(mt);
    ASSERT_EQ(g.graph->Disconnect(g.out), S_OK);
    ASSERT_EQ(g.graph->Disconnect(g.in), S_OK);
    EXPECT_EQ(g.in->Disconnect(), S_FALSE);
    EXPECT_EQ(g.out->Disconnect(), S_FALSE);
    ASSERT_EQ(g.out->ConnectionMediaType(&mt), S_OK);  // the format answers before a connection
    EXPECT_TRUE(MediaType(mt) == before);
    kaze::ds_delete(mt);
    EXPECT_EQ(g.config->SetFormat(nullptr), S_OK);
    EXPECT_EQ(g.out->Disconnect(), S_FALSE);
    EXPECT_EQ(g.out->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(g.in->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    for (IPin* pin : {g.in.get(), g.out.get()}) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        info.pFilter->Release();
        EXPECT_STREQ(info.achName, pin == g.in.get() ? L"Input" : L"Output");
    }
}

// Once connected, each pin offers exactly its connection type.
TEST_P(AudioFilterSuite, ConnectedPinsOfferTheirConnectionType) {
    AudioGraph g(GetParam());
    for (IPin* pin : {g.in.get(), g.out.get()}) {
        com_ptr<IEnumMediaTypes> e;
        ASSERT_EQ(pin->EnumMediaTypes(e.out()), S_OK);
        AM_MEDIA_TYPE* types[2] = {};
        ULONG n = 0;
        EXPECT_EQ(e->Next(2, types, &n), S_FALSE);
        ASSERT_EQ(n, 1u);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(pin->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(MediaType(*types[0]) == MediaType(mt));
        kaze::ds_delete(mt);
        BrixFlvSDK::AudioFilter::free_media_type(types[0]);
    }
}

// A multi-type pin: an enumerator made before the connection goes out of sync when the pin takes
// its connection type, and after Reset offers exactly that type. SetFormat of an input-first
// filter needs the input connected.
TEST(AudioFilter, MediaTypeEnumerationFollowsTheConnection) {
    Probe* p = new Probe(nullptr, nullptr);
    com_ptr<IBaseFilter> f;
    f.attach(p);
    com_ptr<IEnumMediaTypes> e;
    ASSERT_EQ(p->in.EnumMediaTypes(e.out()), S_OK);
    AM_MEDIA_TYPE* types[4] = {};
    ULONG n = 0;
    ASSERT_EQ(e->Next(1, types, &n), S_OK);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(types[0]->pbFormat)->nSamplesPerSec, 8000u);
    AF::free_media_type(types[0]);
    com_ptr<IEnumMediaTypes> clone;
    ASSERT_EQ(e->Clone(clone.out()), S_OK);
    EXPECT_EQ(clone->Next(4, types, &n), S_FALSE);
    EXPECT_EQ(n, 2u);
    for (ULONG i = 0; i < n; ++i) AF::free_media_type(types[i]);

    MediaType fmt = pcm(44100, 1);
    EXPECT_EQ(p->out.SetFormat(&fmt), VFW_E_NOT_CONNECTED);

    graph_test::TestFilter up(nullptr, L"up");
    auto* upPin = up.add_output(L"Out");
    MediaType offered = pcm(32000, 2);
    ASSERT_EQ(p->in.ReceiveConnection(upPin, &offered), S_OK);
    EXPECT_EQ(e->Next(1, types, &n), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Next(4, types, &n), S_FALSE);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(types[0]->pbFormat)->nSamplesPerSec, 32000u);
    EXPECT_EQ(types[0]->cbFormat, 44u);
    AF::free_media_type(types[0]);
    EXPECT_EQ(p->out.SetFormat(&fmt), S_OK);
    EXPECT_EQ(p->in.Disconnect(), S_OK);
}

// ReceiveMultiple of the skeleton stops at the first answer other than S_OK.
TEST(AudioFilter, ReceiveMultipleStopsAtFirstNonOk) {
    Probe* p = new Probe(nullptr, nullptr);
    com_ptr<IBaseFilter> f;
    f.attach(p);
    BrixFlvSDK::Allocator* alloc = nullptr;
    ASSERT_EQ(p->in.GetAllocator(reinterpret_cast<IMemAllocator**>(&alloc)), S_OK);
    ALLOCATOR_PROPERTIES props{3, 64, 2, 0}, actual{};
    ASSERT_EQ(alloc->SetProperties(&props, &actual), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* s[3] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(alloc->GetBuffer(&s[i], nullptr, nullptr, 0), S_OK);
        s[i]->SetActualDataLength(i == 1 ? 0 : 8);
    }
    LONG done = -1;
    EXPECT_EQ(p->in.ReceiveMultiple(s, 3, &done), S_FALSE);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(p->in.received, 2);
    EXPECT_EQ(p->in.ReceiveMultiple(s, 3, nullptr), E_POINTER);
    EXPECT_EQ(p->in.ReceiveMultiple(nullptr, 3, &done), E_POINTER);
    for (IMediaSample* x : s) x->Release();
    alloc->Decommit();
    alloc->Release();
}

// Flow calls go straight downstream; seeking needs an upstream IMediaSeeking; the allocator
// negotiated at connection holds the filter's smallest buffer.
TEST_P(AudioFilterSuite, ForwardingDownstreamSeekingAndAllocator) {
    AudioGraph g(GetParam());
    EXPECT_EQ(g.in->EndOfStream(), S_OK);
    EXPECT_EQ(g.in->NewSegment(0, 10, 1.0), S_OK);
    com_ptr<IMediaSeeking> seek;
    ASSERT_EQ(g.out.QueryInterface(seek), S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(seek->GetDuration(&duration), VFW_E_WRONG_STATE);  // the test source has no seeking
    com_ptr<IMemInputPin> input;
    ASSERT_EQ(g.in.QueryInterface(input), S_OK);
    EXPECT_EQ(input->ReceiveCanBlock(), S_FALSE);  // the sink's answer
    ASSERT_NE(g.sink->in->m_allocator, nullptr);
    ALLOCATOR_PROPERTIES props{};
    g.sink->in->m_allocator->GetProperties(&props);
    EXPECT_GE(props.cbBuffer, GetParam().min_buffer);
    EXPECT_GE(props.cBuffers, 1);
    EXPECT_EQ(props.cbAlign, 2);

    ASSERT_EQ(g.graph->Disconnect(g.out), S_OK);
    ASSERT_EQ(g.graph->Disconnect(g.sink->in), S_OK);
    EXPECT_EQ(g.in->EndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(g.in->BeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(input->ReceiveCanBlock(), S_OK);
}

TEST_P(AudioFilterSuite, StreamCapsAndPages) {
    AudioGraph g(GetParam());
    int count = 0, size = 0;
    EXPECT_EQ(g.config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, GetParam().capabilities);
    EXPECT_EQ(size, 52);
    EXPECT_EQ(g.config->GetNumberOfCapabilities(nullptr, &size), E_POINTER);
    AM_MEDIA_TYPE* mt = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    BYTE* c = reinterpret_cast<BYTE*>(&caps);
    EXPECT_EQ(g.config->GetStreamCaps(count, &mt, c), E_INVALIDARG);
    EXPECT_EQ(g.config->GetStreamCaps(-1, &mt, c), E_INVALIDARG);
    EXPECT_EQ(g.config->GetStreamCaps(0, nullptr, c), E_POINTER);
    EXPECT_EQ(g.config->GetStreamCaps(0, &mt, nullptr), E_POINTER);
    for (int i : {0, count - 1}) {
        ASSERT_EQ(g.config->GetStreamCaps(i, &mt, c), S_OK);
        EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
        EXPECT_EQ(mt->formattype, FORMAT_WaveFormatEx);
        EXPECT_GE(mt->cbFormat, 18u);
        EXPECT_EQ(caps.guid, MEDIATYPE_Audio);
        kaze::ds_delete(mt);
    }

    for (IPin* pin : {g.in.get(), g.out.get()}) {
        com_ptr<ISpecifyPropertyPages> pages;
        ASSERT_EQ(pin->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(pages.out())), S_OK);
        CAUUID list{};
        ASSERT_EQ(pages->GetPages(&list), S_OK);
        ASSERT_EQ(list.cElems, 1u);
        EXPECT_EQ(list.pElems[0], BrixFlvSDK::CLSID_FmtPage);
        CoTaskMemFree(list.pElems);
        EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, AudioFilterSuite, ::testing::ValuesIn(kFilters),
                         [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

}  // namespace
