// Capture graph builder: graph ownership, one-pair rendering, pin search by direction, category,
// connection and major type, and interface search on the filter and up- or downstream.
#include <gtest/gtest.h>

#include "graph/capture_graph_builder.h"
#include "graph/graph_manager.h"
#include "test_filters.h"

namespace {

using namespace graph_test;

// Makes a builder with no graph attached yet: the fixture attaches one in SetUp, while the
// ownership test needs the bare state first. Creation is checked with EXPECT because gtest's fatal
// ASSERT cannot be used in a function that returns a value.
com_ptr<ICaptureGraphBuilder2> make_builder() {
    com_ptr<ICaptureGraphBuilder2> b;
    EXPECT_EQ(BrixFlvSDK::CreateInstance_CaptureGraphBuilder(GUID_NULL, nullptr, 0, IID_ICaptureGraphBuilder2,
                                                             reinterpret_cast<void**>(b.out())),
              S_OK);
    return b;
}

// Every test starts with a fresh builder already bound to its own empty graph. The builder cannot
// be shared between tests, since it accepts a graph only once.
struct Builder : ::testing::Test {
    com_ptr<IGraphBuilder> graph;
    com_ptr<ICaptureGraphBuilder2> builder = make_builder();
    // Holds the reference that came with each new filter; TearDown gives it back.
    std::vector<TestFilter*> filters;

    void SetUp() override {
        ASSERT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        ASSERT_EQ(builder->SetFiltergraph(graph), S_OK);
    }
    // The returned pointer is borrowed: it stays good until TearDown, and a test must not release
    // it. Pins are added afterwards, when the filter is already in the graph.
    TestFilter* add(const wchar_t* name) {
        auto* f = new TestFilter(nullptr, name);
        filters.push_back(f);
        graph->AddFilter(f, name);
        return f;
    }
    // The order matters: the builder lets go of the graph, then the graph is dropped while the
    // filters are still held here, and only then do the filters lose the fixture's reference.
    void TearDown() override {
        builder.reset();
        graph.reset();
        for (auto* f : filters) f->Release();
    }
};

TEST(CaptureGraphBuilder, FactoryAndGraphOwnership) {
    // A non-null start value, so the null check below proves that the factory clears the pointer
    // when it refuses the interface.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreateInstanceCaptureGraphBuilder(IID_IGraphBuilder, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    auto builder = make_builder();
    IGraphBuilder* none = nullptr;
    EXPECT_EQ(builder->GetFiltergraph(&none), E_UNEXPECTED);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, nullptr, nullptr, nullptr), E_UNEXPECTED);

    com_ptr<IGraphBuilder> first, second;
    CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(first.out()));
    CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(second.out()));
    // A refused null does not use up the single assignment: the next call still succeeds. After
    // that a different graph is turned away and the first one stays, as GetFiltergraph confirms.
    EXPECT_EQ(builder->SetFiltergraph(nullptr), E_POINTER);
    EXPECT_EQ(builder->SetFiltergraph(first), S_OK);
    EXPECT_EQ(builder->SetFiltergraph(second), E_UNEXPECTED);
    com_ptr<IGraphBuilder> got;
    EXPECT_EQ(builder->GetFiltergraph(got.out()), S_OK);
    EXPECT_EQ(got.get(), first.get());

    // These four answer E_NOTIMPL even with null arguments, so the arguments are not judged first.
    EXPECT_EQ(builder->SetOutputFileName(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(builder->ControlStream(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), E_NOTIMPL);
    EXPECT_EQ(builder->AllocCapFile(nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(builder->CopyCaptureFile(nullptr, nullptr, 0, nullptr), E_NOTIMPL);
}

// The audio pin is added first and the call asks for capture and audio, yet the destination takes
// only video. The video pair must therefore be the one connected, which shows that the offered
// types decide and not the request.
TEST_F(Builder, RenderStreamConnectsOnePairPerCall) {
    TestFilter* src = add(L"Src");
    TestOutputPin* audio = src->add_output(L"Audio");
    audio->m_offered.emplace_back(44100, 2, 16);
    TestOutputPin* video = src->add_output(L"Video");
    video->m_offered.emplace_back(MEDIASUBTYPE_YV12, 16, 16, 0);
    TestFilter* dst = add(L"Dst");
    TestInputPin* in = dst->add_input(L"In");
    // Only the major type is given; with subtype and format left as GUID_NULL, the YV12 offer
    // still fits.
    in->m_accept = kaze::DS::MediaType(MEDIATYPE_Video, GUID_NULL, GUID_NULL, 0, false);

    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, static_cast<IBaseFilter*>(src),
                                    nullptr, dst),
              S_OK);  // category and type play no part
    com_ptr<IPin> peer;
    EXPECT_EQ(video->ConnectedTo(peer.out()), S_OK);
    EXPECT_EQ(audio->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
    // The only input is now taken by the video pin, so the remaining audio pin has no partner.
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(src), nullptr, dst), E_FAIL);

    // Not a filter, or no destination: refused without touching them.
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, static_cast<IPin*>(in), nullptr, dst), E_INVALIDARG);
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(src), nullptr, nullptr), E_INVALIDARG);
}

// The order in which pins are added is part of the test: outputs Capture, Preview, Audio and Bare
// are pins 0 to 3, and In is pin 4.
TEST_F(Builder, FindPinByDirectionCategoryConnectionAndType) {
    TestFilter* f = add(L"F");
    TestOutputPin* capture = f->add_output(L"Capture");
    capture->m_category = PIN_CATEGORY_CAPTURE;
    capture->m_offered.emplace_back(MEDIASUBTYPE_RGB24, 8, 8, 0);
    TestOutputPin* preview = f->add_output(L"Preview");
    preview->m_category = PIN_CATEGORY_PREVIEW;
    preview->m_offered.emplace_back(MEDIASUBTYPE_RGB24, 8, 8, 0);
    TestOutputPin* audio = f->add_output(L"Audio");
    audio->m_offered.emplace_back(44100, 1, 16);
    f->add_output(L"Bare");  // offers no type
    f->add_input(L"In");

    // A null category or type leaves that condition out.
    struct Row {
        const char* name;
        PIN_DIRECTION dir;
        const GUID* category;
        const GUID* type;
        BOOL unconnected;
        // Counts from zero among the pins that pass the other conditions, not among all pins. For
        // video, Capture is 0 and Preview is 1, so 2 finds nothing; for inputs, index 0 is already
        // the filter's pin 4.
        int index;
        IPin* want;  // null: E_FAIL
    } rows[] = {
        {"first output", PINDIR_OUTPUT, nullptr, nullptr, FALSE, 0, capture},
        {"fourth output", PINDIR_OUTPUT, nullptr, nullptr, FALSE, 3, f->pin(3)},
        {"index equal to count", PINDIR_OUTPUT, nullptr, nullptr, FALSE, 4, nullptr},
        {"input", PINDIR_INPUT, nullptr, nullptr, FALSE, 0, f->pin(4)},
        {"preview category", PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, FALSE, 0, preview},
        {"category needs the property set", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 1, nullptr},
        {"audio type", PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, FALSE, 0, audio},
        {"second video type", PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, FALSE, 1, preview},
        {"no third video type", PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, FALSE, 2, nullptr},
        {"negative index", PINDIR_OUTPUT, nullptr, nullptr, FALSE, -1, nullptr},
    };
    for (const auto& r : rows) {
        // Starts non-null so that a failing row also proves the output is set to null.
        IPin* pin = reinterpret_cast<IPin*>(0x1);
        const HRESULT hr = builder->FindPin(static_cast<IBaseFilter*>(f), r.dir, r.category, r.type, r.unconnected,
                                            r.index, &pin);
        EXPECT_EQ(hr, r.want ? S_OK : E_FAIL) << r.name;
        EXPECT_EQ(pin, r.want) << r.name;
        // A found pin comes with a reference that the caller must release.
        if (pin) pin->Release();
    }
    IPin* pin = nullptr;
    // A null source gives E_FAIL here, not E_POINTER, and so does a direction outside the two
    // defined values.
    EXPECT_EQ(builder->FindPin(nullptr, PINDIR_OUTPUT, nullptr, nullptr, FALSE, 0, &pin), E_FAIL);
    EXPECT_EQ(builder->FindPin(static_cast<IBaseFilter*>(f), PIN_DIRECTION(2), nullptr, nullptr, FALSE, 0, &pin), E_FAIL);

    // Unconnected only: once the capture pin is connected it no longer counts.
    TestFilter* sink = add(L"Sink");
    ASSERT_EQ(graph->ConnectDirect(capture, sink->add_input(L"In"), nullptr), S_OK);
    // The first row found Capture at index 0 in the same search; with connected pins left out,
    // Preview moves from index 1 to index 0.
    ASSERT_EQ(builder->FindPin(static_cast<IBaseFilter*>(f), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, &pin), S_OK);
    EXPECT_EQ(pin, static_cast<IPin*>(preview));
    pin->Release();
}

// Only one object carries the marker at a time, so a success tells which one the search reached.
// The flags must be cleared between cases to keep that true.
TEST_F(Builder, FindInterfaceOnPinsUpAndDownstream) {
    // F0 -> F1 -> F2; only F2's spare output pin answers ITestMarker.
    TestFilter* f0 = add(L"F0");
    TestFilter* f1 = add(L"F1");
    TestFilter* f2 = add(L"F2");
    TestOutputPin* out0 = f0->add_output(L"Out");
    TestInputPin* in1 = f1->add_input(L"In");
    TestOutputPin* out1 = f1->add_output(L"Out");
    TestInputPin* in2 = f2->add_input(L"In");
    TestOutputPin* spare = f2->add_output(L"Spare");
    spare->m_marker = true;
    ASSERT_EQ(graph->ConnectDirect(out0, in1, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(out1, in2, nullptr), S_OK);

    struct Row {
        const char* name;
        // Also carries the search direction: the LOOK_ values are passed in place of a pin
        // category, and null searches everywhere.
        const GUID* category;
        TestFilter* from;
        HRESULT hr;
    } rows[] = {
        {"anywhere, two connections downstream", nullptr, f0, S_OK},
        {"downstream only", &LOOK_DOWNSTREAM_ONLY, f0, S_OK},
        {"upstream only from the top", &LOOK_UPSTREAM_ONLY, f0, E_FAIL},
        {"anywhere on the filter's own pin", nullptr, f2, S_OK},
        {"preview category", &PIN_CATEGORY_PREVIEW, f2, E_FAIL},
        {"capture category without the property set", &PIN_CATEGORY_CAPTURE, f2, E_FAIL},
    };
    for (const auto& r : rows) {
        ITestMarker* m = nullptr;
        EXPECT_EQ(builder->FindInterface(r.category, nullptr, r.from, IID_ITestMarker, reinterpret_cast<void**>(&m)), r.hr)
            << r.name;
        // Only a success hands over a reference, so only those rows call the marker and release
        // it.
        if (SUCCEEDED(r.hr)) {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->marker(), 7);
            m->Release();
        }
    }

    // Looking up from the bottom finds a marker on an upstream filter's pin.
    spare->m_marker = false;
    // The path is F2's input, F1's output, F1's input, then this pin, which is itself connected:
    // the upstream search does not skip connected pins.
    out0->m_marker = true;
    ITestMarker* m = nullptr;
    EXPECT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, f2, IID_ITestMarker, reinterpret_cast<void**>(&m)), S_OK);
    if (m) m->Release();

    // The capture category searches unconnected capture pins that say so.
    out0->m_marker = false;
    spare->m_marker = true;
    // This is what changes the result: the last table row made the same call with the marker set
    // but no category, and got E_FAIL.
    spare->m_category = PIN_CATEGORY_CAPTURE;
    m = nullptr;
    EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, f2, IID_ITestMarker, reinterpret_cast<void**>(&m)), S_OK);
    if (m) m->Release();

    // The filter itself is asked only by the anywhere search.
    spare->m_marker = false;
    // F1 keeps its marker for the last check too, where a downstream search from F0 passes through
    // F1 without asking the filter itself.
    f1->m_marker = true;
    m = nullptr;
    EXPECT_EQ(builder->FindInterface(nullptr, nullptr, f1, IID_ITestMarker, reinterpret_cast<void**>(&m)), S_OK);
    if (m) m->Release();
    // Downstream only: the pins' own refusal is the answer.
    EXPECT_EQ(builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, f0, IID_ITestMarker, reinterpret_cast<void**>(&m)),
              E_NOINTERFACE);
}

}  // namespace
