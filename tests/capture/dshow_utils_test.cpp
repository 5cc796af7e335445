// Graph-building helpers: creating capture sources, connecting free pins, removing chains that
// meet again, and setting capture formats with their read-back and restore.
#include "capture/dshow_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/video_source_filter.h"
#include "graph/graph_manager.h"
#include "graph/media_type.h"
#include "graph/own_ids.h"
#include "graph/pin_walk.h"
#include "graph/published_ids.h"
#include "graph/result_codes.h"
#include "graph/test_filters.h"
#include "platform/capture_devices/synthetic_devices.h"
#include "common/scoped_env.h"

namespace {

using test_support::ScopedEnv;
using graph_test::Journal;
using graph_test::TestFilter;
using kaze::com_ptr;
using kaze::DS::MediaType;
namespace du = TWCore::DShowUtils;

// Runs the DShowUtils helpers against graph and builder objects, mostly with small fake filters
// whose pins and recorded formats can be inspected afterwards. A typical test adds filters to a
// graph, connects them, calls one helper and then reads back pin peers, filter names or stored
// formats; the last two set formats on the capture source over the synthetic devices. Ownership
// follows COM counting: a pointer from new or from FilterInstance carries one reference that has
// to be released or handed over. Filters join the graph before their pins are connected.
const std::wstring kPattern = L"Halvane Test Pattern";
const std::wstring kTone = L"Halvane Test Tone";

// The graph arrives already counted, as COM out parameters do, and the returned com_ptr owns that
// reference.
com_ptr<IGraphBuilder> NewGraph() {
    com_ptr<IGraphBuilder> g;
    CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(g.out()));
    return g;
}

// A null graph is allowed and gives a builder with no graph set, which the crossbar check below
// uses.
com_ptr<ICaptureGraphBuilder2> NewBuilder(IGraphBuilder* graph) {
    com_ptr<ICaptureGraphBuilder2> b;
    CreateInstanceCaptureGraphBuilder(IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(b.out()));
    if (b && graph) b->SetFiltergraph(graph);
    return b;
}

// A filter that is its own stream configuration: it records every format set and, when asked to
// snap, stores widths rounded up to a multiple of 16 as some devices do.
class ConfigFilter : public TestFilter, public IAMStreamConfig {
public:
    // The starting format is 320 x 240 at 666666 units of 100 ns, about 15 frames a second. The
    // restore test expects exactly these values back.
    explicit ConfigFilter(Journal* j) : TestFilter(j, L"Config"), current(MEDIASUBTYPE_RGB32, 320, 240, 666666) {}
    // Answers for the one extra interface and leaves the rest to TestFilter. The cast is needed
    // because the IAMStreamConfig part sits at its own address within the object; a plain this
    // would hand out the wrong table of methods.
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv && iid == IID_IAMStreamConfig) {
            *ppv = static_cast<IAMStreamConfig*>(this);
            AddRef();
            return S_OK;
        }
        return TestFilter::QueryInterface(iid, ppv);
    }
    // Both bases bring in AddRef and Release. Forwarding them keeps a single count, whichever
    // interface a caller holds.
    ULONG AddRef() override { return TestFilter::AddRef(); }
    ULONG Release() override { return TestFilter::Release(); }

    HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override {
        // Records the request before any rounding, so set shows what was asked for and current
        // what the device made of it.
        set.emplace_back(*pmt);
        MediaType stored(*pmt);
        // Adding 15 and clearing the low four bits rounds up: 88 becomes 103 and then 96, while
        // 320 stays 320.
        if (BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(stored); bih && snap) bih->biWidth = (bih->biWidth + 15) & ~15;
        current = stored;
        return S_OK;
    }
    // The caller gets its own copy and has to free it, so later changes to current do not reach a
    // format already read.
    HRESULT GetFormat(AM_MEDIA_TYPE** pmt) override {
        current.copy(*pmt, true);
        return *pmt ? S_OK : E_OUTOFMEMORY;
    }
    // Claims no capabilities, so SetVideoFormat has to manage without a list to choose from.
    HRESULT GetNumberOfCapabilities(int* count, int* size) override {
        *count = 0;
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        return S_OK;
    }
    HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return VFW_S_NO_MORE_ITEMS; }

    MediaType current;
    // In order of arrival: the requested format first, then the old one if it was put back.
    std::vector<MediaType> set;
    bool snap = false;
};

// A sink with two inputs that counts how often it left a graph.
class Mux : public TestFilter {
public:
    explicit Mux(Journal* j) : TestFilter(j, L"Mux") {
        // The order matters: a search for the first free input finds Video before Sound.
        video = add_input(L"Video");
        sound = add_input(L"Sound");
    }
    HRESULT JoinFilterGraph(IFilterGraph* g, LPCWSTR name) override {
        // A graph passes null here when it lets a filter go, so left counts removals.
        if (!g) ++left;
        return TestFilter::JoinFilterGraph(g, name);
    }
    graph_test::TestInputPin* video;
    graph_test::TestInputPin* sound;
    int left = 0;
};

// The two flags choose which pins exist; the pointer to a missing pin stays null.
class Single : public TestFilter {
public:
    Single(Journal* j, const wchar_t* label, bool in, bool out) : TestFilter(j, label) {
        if (in) input = add_input(L"In");
        if (out) output = add_output(L"Out");
    }
    graph_test::TestInputPin* input = nullptr;
    graph_test::TestOutputPin* output = nullptr;
};

// Names come in the graph's enumeration order, which the comparisons below only rely on when a
// single filter is left. If the graph cannot be enumerated, the list is empty.
std::vector<std::wstring> FilterNames(IGraphBuilder* graph) {
    std::vector<std::wstring> names;
    com_ptr<IEnumFilters> e;
    if (FAILED(graph->EnumFilters(e.out())) || !e) return names;
    for (;;) {
        // Declared inside the loop, so each filter's reference is dropped before the next is
        // fetched.
        com_ptr<IBaseFilter> f;
        ULONG n = 0;
        if (e->Next(1, f.out(), &n) != S_OK || !f) break;
        FILTER_INFO info{};
        f->QueryFilterInfo(&info);
        // QueryFilterInfo returns the graph with a reference added; keeping it would stop the
        // graph from ever being freed.
        if (info.pGraph) info.pGraph->Release();
        names.emplace_back(info.achName);
    }
    return names;
}

TEST(DShowUtils, FilterInstanceMakesASourceOfTheCategorysKind) {
    struct Case {
        const GUID* category;
        std::wstring name;
        HRESULT result;
        bool video, sound;
    };
    const Case cases[] = {
        {&CLSID_VideoInputDeviceCategory, kPattern, S_OK, true, false},
        {&CLSID_AudioInputDeviceCategory, kTone, S_OK, false, true},
        {&CLSID_VideoInputDeviceCategory, L"No Such Camera", E_FAIL, false, false},  // made, but not named
    };
    for (const Case& c : cases) {
        IBaseFilter* raw = nullptr;
        EXPECT_EQ(du::FilterInstance(*c.category, c.name, raw), c.result);
        ASSERT_NE(raw, nullptr);  // the caller owns the filter whatever the naming gave
        // Both categories in the table produce this class, so the cast holds even for the camera
        // that was not found. That one has neither pin, since pins depend on the device that was
        // named.
        auto* source = static_cast<CVideoSourceFilter*>(raw);
        EXPECT_EQ(source->VideoPin() != nullptr, c.video);
        EXPECT_EQ(source->AudioPin() != nullptr, c.sound);
        raw->Release();
    }
    // A marker address that is never followed. It shows that an unsupported category leaves the
    // argument unwritten, which a null start could not tell apart from being cleared.
    IBaseFilter* untouched = reinterpret_cast<IBaseFilter*>(0x1);
    EXPECT_EQ(du::FilterInstance(CLSID_LegacyAmFilterCategory, kPattern, untouched), E_FAIL);
    EXPECT_EQ(untouched, reinterpret_cast<IBaseFilter*>(0x1));
}

TEST(DShowUtils, OnlyTheSyntheticDigitizerInDvModeIsDv) {
    EXPECT_FALSE(du::isDriverDV(kPattern));
    // Set after the first question, so the same name changes its answer: the mode is looked up on
    // each call and not remembered.
    ScopedEnv dv("HALVANE_TEST_DV", "1");
    EXPECT_TRUE(du::isDriverDV(kPattern));
    EXPECT_FALSE(du::isDriverDV(kTone));  // a sound input is no video digitizer
    EXPECT_FALSE(du::isDriverDV(L"DV Video"));  // the digitizer's name is not one of its inputs
    EXPECT_FALSE(du::IsSourceMSDV(kPattern));
    EXPECT_EQ(du::SetCrossbarPins(NewBuilder(nullptr), nullptr, 0, 1), E_FAIL);
}

TEST(DShowUtils, ConnectDirectTakesTheFirstFreePair) {
    Journal j;
    auto graph = NewGraph();
    com_ptr<graph_test::FanOut> tee(new graph_test::FanOut(&j, L"Tee"));
    // The object starts with one reference and the com_ptr adds its own. Releasing the first
    // leaves the com_ptr as sole owner; the other tests repeat this after each new filter.
    tee->Release();
    com_ptr<Single> first(new Single(&j, L"First", true, false));
    first->Release();
    com_ptr<Mux> mux(new Mux(&j));
    mux->Release();
    for (auto [f, n] : {std::pair<IBaseFilter*, const wchar_t*>{tee, L"Tee"}, {first, L"First"}, {mux, L"Mux"}})
        ASSERT_EQ(graph->AddFilter(f, n), S_OK);
    // Uses up the tee's first output, so the helper has to skip it and join tee->b to the mux's
    // first input.
    ASSERT_EQ(graph->ConnectDirect(tee->a, first->input, nullptr), S_OK);

    ASSERT_EQ(du::ConnectDirect(graph, tee.get(), mux.get()), S_OK);
    EXPECT_TRUE(kaze::graph_detail::peer_of(tee->b) == static_cast<IPin*>(mux->video));
    EXPECT_EQ(kaze::graph_detail::peer_of(mux->sound), nullptr);
    // The mux still has its sound input free, so the missing output alone causes the failure.
    EXPECT_EQ(du::ConnectDirect(graph, tee.get(), mux.get()), E_FAIL);  // no free output left

    com_ptr<Single> lone(new Single(&j, L"Lone", false, true));
    lone->Release();
    ASSERT_EQ(graph->AddFilter(lone, L"Lone"), S_OK);
    // Here the start is a given output pin, not a filter. The video input is taken, so the
    // connection lands on sound.
    EXPECT_EQ(du::ConnectDirect(graph, lone->output, mux.get()), S_OK);
    EXPECT_TRUE(kaze::graph_detail::peer_of(mux->sound) == static_cast<IPin*>(lone->output));
}

// A builder whose RenderStream always fails, to see the fall-back at work.
class RefusingBuilder : public ICaptureGraphBuilder2 {
public:
    explicit RefusingBuilder(IGraphBuilder* graph) : m_graph(graph) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts: the object lives on the stack, so releasing it must never delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SetFiltergraph(IGraphBuilder*) override { return E_NOTIMPL; }
    // Follows the COM rule that a returned interface carries a reference for the caller. With no
    // graph it fails with a code of its own, which the test can recognise when the helper passes
    // it on.
    HRESULT GetFiltergraph(IGraphBuilder** out) override {
        *out = m_graph;
        if (m_graph) m_graph->AddRef();
        return m_graph ? S_OK : E_UNEXPECTED;
    }
    HRESULT SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter**, IFileSinkFilter**) override { return E_NOTIMPL; }
    HRESULT FindInterface(const GUID*, const GUID*, IBaseFilter*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT RenderStream(const GUID*, const GUID*, IUnknown*, IBaseFilter*, IBaseFilter*) override {
        ++renders;
        return E_NOTIMPL;
    }
    HRESULT ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD,
                          WORD) override {
        return E_NOTIMPL;
    }
    HRESULT AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
    HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override { return E_NOTIMPL; }
    HRESULT FindPin(IUnknown*, PIN_DIRECTION, const GUID*, const GUID*, BOOL, int, IPin**) override { return E_NOTIMPL; }
    int renders = 0;

private:
    // Borrowed and not counted, so the graph has to outlive this builder.
    IGraphBuilder* m_graph;
};

TEST(DShowUtils, ConnectWithCategoryFallsBackOnlyWhenAsked) {
    Journal j;
    auto graph = NewGraph();
    com_ptr<Single> up(new Single(&j, L"Up", false, true));
    com_ptr<Single> down(new Single(&j, L"Down", true, false));
    up->Release();
    down->Release();
    ASSERT_EQ(graph->AddFilter(up, L"Up"), S_OK);
    ASSERT_EQ(graph->AddFilter(down, L"Down"), S_OK);

    RefusingBuilder refusing(graph);
    // Without permission to fall back, the builder's own error comes through and no pin is
    // connected.
    EXPECT_EQ(du::ConnectWithCategory(&refusing, up.get(), down.get(), &PIN_CATEGORY_CAPTURE, false), E_NOTIMPL);
    EXPECT_EQ(kaze::graph_detail::peer_of(up->output), nullptr);
    EXPECT_EQ(du::ConnectWithCategory(&refusing, up.get(), down.get(), &PIN_CATEGORY_CAPTURE, true), S_OK);
    EXPECT_TRUE(kaze::graph_detail::peer_of(up->output) == static_cast<IPin*>(down->input));
    // One call from each attempt: rendering is tried first even when the fall-back is allowed.
    EXPECT_EQ(refusing.renders, 2);
    RefusingBuilder graphless(nullptr);
    // The graph is fetched before anything is rendered, so its absence ends the call at once, and
    // allowing the fall-back makes no difference.
    EXPECT_EQ(du::ConnectWithCategory(&graphless, up.get(), down.get(), nullptr, true), E_UNEXPECTED);
    EXPECT_EQ(graphless.renders, 0);

    // The framework's own builder renders directly.
    ASSERT_EQ(graph->Disconnect(up->output), S_OK);
    // Disconnect breaks only the side it is given, so both pins need their own call before they
    // can be connected again.
    ASSERT_EQ(graph->Disconnect(down->input), S_OK);
    EXPECT_EQ(du::ConnectWithCategory(NewBuilder(graph), up.get(), down.get(), nullptr, false), S_OK);
    EXPECT_TRUE(kaze::graph_detail::peer_of(up->output) == static_cast<IPin*>(down->input));
}

// The shape is Source to Tee, Tee to Left and Right, and both of those into Mux. A walk down the
// connections therefore reaches Mux twice, but may remove it only once.
TEST(DShowUtils, RemovingADiamondTakesTheSharedSinkOnce) {
    Journal j;
    auto graph = NewGraph();
    com_ptr<Single> source(new Single(&j, L"Source", false, true));
    com_ptr<graph_test::FanOut> tee(new graph_test::FanOut(&j, L"Tee"));
    com_ptr<graph_test::PassThrough> left(new graph_test::PassThrough(&j, L"Left"));
    com_ptr<graph_test::PassThrough> right(new graph_test::PassThrough(&j, L"Right"));
    com_ptr<Mux> mux(new Mux(&j));
    com_ptr<Single> other(new Single(&j, L"Other", false, true));
    for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{source, tee, left, right, mux, other}) f->Release();
    ASSERT_EQ(graph->AddFilter(source, L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(tee, L"Tee"), S_OK);
    ASSERT_EQ(graph->AddFilter(left, L"Left"), S_OK);
    ASSERT_EQ(graph->AddFilter(right, L"Right"), S_OK);
    ASSERT_EQ(graph->AddFilter(mux, L"Mux"), S_OK);
    ASSERT_EQ(graph->AddFilter(other, L"Other"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->output, tee->in, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(tee->a, left->in, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(tee->b, right->in, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(left->out, mux->video, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(right->out, mux->sound, nullptr), S_OK);

    // A filter without output connections: nothing to do.
    EXPECT_EQ(du::RemoveFiltersFurtherDownstream(graph, mux.get()), S_OK);
    // All six filters remain, the mux that was asked about among them.
    EXPECT_EQ(FilterNames(graph).size(), 6u);

    EXPECT_EQ(du::RemoveFiltersDownstreamFromSources(graph, nullptr), E_FAIL);
    // This call takes the starting filter as well: Source, Tee, Left, Right and Mux all go, and
    // the unconnected Other stays.
    EXPECT_EQ(du::RemoveFiltersDownstream(graph, source.get()), S_OK);
    // A second removal along the other branch would make this 2.
    EXPECT_EQ(mux->left, 1);
    EXPECT_EQ(FilterNames(graph), std::vector<std::wstring>{L"Other"});

    // Keeping the head: only what hangs below it goes.
    com_ptr<Single> tail(new Single(&j, L"Tail", true, false));
    tail->Release();
    ASSERT_EQ(graph->AddFilter(tail, L"Tail"), S_OK);
    ASSERT_EQ(du::ConnectDirect(graph, other.get(), tail.get()), S_OK);
    EXPECT_EQ(du::RemoveFiltersDownstreamFromSources(graph, other.get()), S_OK);
    EXPECT_EQ(FilterNames(graph), std::vector<std::wstring>{L"Other"});
}

TEST(DShowUtils, SetVideoFormatWritesTheRequestedFormat) {
    struct Case {
        GUID subtype;
        int width, height;
        double fps;
        REFERENCE_TIME period;
        WORD bits;
        DWORD image;
    };
    // The period is 10,000,000 divided by the rate with the fraction cut off: 15 gives 666666.67,
    // stored as 666666. The image size is width x height x bits / 8, so YV12 at 176 x 144 gives
    // 25344 x 12 / 8 = 38016. MJPG has no fixed frame size, so its bits and size are 0.
    const Case cases[] = {
        {MEDIASUBTYPE_RGB32, 320, 240, 29.97, 333667, 32, 307200},
        {MEDIASUBTYPE_RGB32, 320, 240, 15.0, 666666, 32, 307200},
        {MEDIASUBTYPE_YUY2, 640, 480, 30.0, 333333, 16, 614400},
        {MEDIASUBTYPE_YV12, 176, 144, 1.0, 10000000, 12, 38016},
        {MEDIASUBTYPE_MJPG, 640, 480, 25.0, 400000, 0, 0},
    };
    Journal j;
    for (const Case& c : cases) {
        // A new filter for each case, so set starts empty and the count below belongs to this
        // format alone.
        com_ptr<ConfigFilter> f(new ConfigFilter(&j));
        f->Release();
        auto builder = NewBuilder(NewGraph());
        ASSERT_EQ(du::SetVideoFormat(builder, f.get(), c.subtype, c.width, c.height, c.fps), S_OK);
        // Exactly one call means the read-back matched and nothing was restored. It also guards
        // the access to set[0].
        ASSERT_EQ(f->set.size(), 1u);
        const MediaType& t = f->set[0];
        const auto* vih = kaze::ds_videoinfoheader(t);
        ASSERT_NE(vih, nullptr);
        EXPECT_EQ(t.majortype, MEDIATYPE_Video);
        EXPECT_EQ(t.formattype, FORMAT_VideoInfo);
        // The size of a VIDEOINFOHEADER: 48 bytes of rectangles, rates and period, then the
        // 40-byte bitmap header.
        EXPECT_EQ(t.cbFormat, 88u);
        EXPECT_EQ(vih->AvgTimePerFrame, c.period);
        EXPECT_EQ(vih->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(vih->bmiHeader.biSizeImage, c.image);
        EXPECT_EQ(t.lSampleSize, c.image);
        // For YUY2, YV12 and MJPG, the first part of the subtype GUID is the FourCC code.
        EXPECT_EQ(vih->bmiHeader.biCompression, c.subtype.Data1);
        EXPECT_EQ(vih->bmiHeader.biSize, 40u);
        EXPECT_EQ(vih->bmiHeader.biPlanes, 1);
    }
}

TEST(DShowUtils, SetVideoFormatRefusesRatesWithoutAPeriod) {
    Journal j;
    com_ptr<ConfigFilter> f(new ConfigFilter(&j));
    f->Release();
    auto builder = NewBuilder(NewGraph());
    // Each value lacks a usable period in its own way: zero, negative and not-a-number rates have
    // none, infinity gives 0, 1e-300 gives one far beyond 64 bits, and 2e7 gives 0.5, which is cut
    // to 0.
    for (double fps : {0.0, -15.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-300, 2e7}) {
        EXPECT_EQ(du::SetVideoFormat(builder, f.get(), MEDIASUBTYPE_RGB32, 320, 240, fps), E_INVALIDARG) << fps;
    }
    // The rate is checked before the device is touched, so a refused call leaves its format alone.
    EXPECT_TRUE(f->set.empty());
}

TEST(DShowUtils, SetVideoFormatPutsTheOldFormatBackWhenTheReadBackDiffers) {
    Journal j;
    com_ptr<ConfigFilter> f(new ConfigFilter(&j));
    f->Release();
    f->snap = true;
    auto builder = NewBuilder(NewGraph());
    EXPECT_EQ(du::SetVideoFormat(builder, f.get(), MEDIASUBTYPE_RGB32, 88, 72, 15.0), E_FAIL);  // reads back 96 wide
    // The first entry is the 88-wide request, the second the old format being put back. The count
    // must hold before set[1] is read.
    ASSERT_EQ(f->set.size(), 2u);
    // The snapping is still on while the old format is restored, but 320 is already a multiple of
    // 16 and passes unchanged.
    EXPECT_EQ(kaze::ds_width(f->set[1]), 320);
    EXPECT_EQ(kaze::ds_width(f->current), 320);
    EXPECT_EQ(kaze::ds_height(f->current), 240);
    EXPECT_EQ(kaze::ds_framerate(f->current), 666666);

    // 96 needs no rounding, so the read-back agrees and the same device now accepts the format.
    EXPECT_EQ(du::SetVideoFormat(builder, f.get(), MEDIASUBTYPE_RGB32, 96, 72, 15.0), S_OK);
    EXPECT_EQ(kaze::ds_width(f->current), 96);
}

TEST(DShowUtils, SetVideoFormatOnTheCaptureSource) {
    auto graph = NewGraph();
    auto builder = NewBuilder(graph);
    IBaseFilter* raw = nullptr;
    ASSERT_EQ(du::FilterInstance(CLSID_VideoInputDeviceCategory, kPattern, raw), S_OK);
    com_ptr<IBaseFilter> source;
    // attach takes over the reference FilterInstance returned without adding one, so no Release
    // follows as it does after new.
    source.attach(raw);
    ASSERT_EQ(graph->AddFilter(source, L"SOURCE"), S_OK);
    EXPECT_EQ(du::SetVideoFormat(builder, source, MEDIASUBTYPE_RGB32, 640, 480, 30.0), S_OK);
    // raw stays valid for as long as source holds the filter, so the camera can be read directly
    // to see what reached the device.
    auto* camera = &static_cast<CVideoSourceFilter*>(raw)->Camera();
    EXPECT_EQ(camera->Width(), 640);
    EXPECT_EQ(camera->Height(), 480);
    // The device cannot go this large; the pin keeps the last good size.
    EXPECT_NE(du::SetVideoFormat(builder, source, MEDIASUBTYPE_RGB32, 4096, 2160, 30.0), S_OK);
    EXPECT_EQ(camera->Width(), 640);
    EXPECT_NE(du::SetVideoFormat(builder, source, MEDIASUBTYPE_YUY2, 640, 480, 30.0), S_OK);  // RGB32 only
    EXPECT_EQ(graph->RemoveFilter(source), S_OK);
}

TEST(DShowUtils, SetAudioCaptureFormatOnADeviceThatKeepsOnlyStereo44k) {
    // In force before the source is created, so the device is already narrowed when it is opened.
    ScopedEnv formats("HALVANE_TEST_SOUND_FORMATS", "44100x2");
    auto graph = NewGraph();
    auto builder = NewBuilder(graph);
    IBaseFilter* raw = nullptr;
    ASSERT_EQ(du::FilterInstance(CLSID_AudioInputDeviceCategory, kTone, raw), S_OK);
    com_ptr<IBaseFilter> source;
    source.attach(raw);
    ASSERT_EQ(graph->AddFilter(source, L"AUDIO SOURCE"), S_OK);
    CAudioFromCameraOutputPin* pin = static_cast<CVideoSourceFilter*>(raw)->AudioPin();
    ASSERT_NE(pin, nullptr);

    EXPECT_EQ(du::SetAudioCaptureFormat(builder, source, 2, 44100, 16), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(pin->GetAllocatorProperties(&props), S_OK);
    // 44100 frames x 2 channels x 2 bytes is 176400 bytes a second, and half of that is 88200.
    EXPECT_EQ(props.cbBuffer, 88200);  // 500 ms of stereo 16-bit at 44.1 kHz
    EXPECT_EQ(props.cBuffers, 0);      // -1 leaves the count alone
    // Read from the device and not from the pin, to show that the format got all the way through.
    const capdev::SoundFormat kept = static_cast<CVideoSourceFilter*>(raw)->Camera().SoundFormat();
    EXPECT_EQ(kept, (capdev::SoundFormat{44100, 2, 16}));

    EXPECT_NE(du::SetAudioCaptureFormat(builder, source, 1, 44100, 16), S_OK);  // built, then refused
    // Such a channel count does not fit the 16-bit field of a wave format, and the byte rate would
    // overflow its 32 bits. The call has to refuse with E_INVALIDARG before building a format from
    // wrapped values.
    EXPECT_EQ(du::SetAudioCaptureFormat(builder, source, 0xFFFFFFFFu, 0xFFFFFFFFu, 16), E_INVALIDARG);
    EXPECT_EQ(graph->RemoveFilter(source), S_OK);
}

}  // namespace
