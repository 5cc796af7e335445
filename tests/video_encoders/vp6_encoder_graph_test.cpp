// The VP6 encoder in a running graph: a source of planar pictures, the resize filter making two
// sizes, the encoder with a sink per stream and the preview renderer; every frame of both streams
// arrives in order and decodes with our decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "filters/renderer.h"
#include "filters/resize.h"
#include "graph/source_filter.h"
#include "vp6_filter_rig.h"

namespace {

using namespace vp6filter_test;
using tSize = brixds::IVP62Glint8E::tSize;

// Picture n carries the stamps [n * kFrame, (n + 1) * kFrame). REFERENCE_TIME counts 100 ns units,
// so 333333 is about 30 frames a second and the 24 pictures cover about 0.8 s.
constexpr int kWidth = 320, kHeight = 240, kFrames = 24;
constexpr REFERENCE_TIME kFrame = 333333;

// Pushes kFrames moving YV12 pictures, then nothing more.
class PicturePin final : public kaze::DS::BaseSourcePin {
public:
    explicit PicturePin(kaze::DS::BaseSourceFilter* f) : BaseSourcePin(f, L"Out", PINDIR_OUTPUT, L"Out") {
        m_mediatypes.emplace_back(MEDIASUBTYPE_YV12, kWidth, kHeight, kFrame);
    }
    // Answers for IUnknown and IPin alone. Every other interface gets a null pointer and
    // E_NOINTERFACE, and a successful query adds a reference that the caller must release.
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IPin) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    int mediatypes() const override { return BaseSourcePin::mediatypes(); }
    HRESULT mediatype(int i, kaze::DS::MediaType& mt) override { return BaseSourcePin::mediatype(i, mt); }
    // Fills one sample with picture m_next and stamps it. A YV12 picture takes width * height * 3
    // / 2 bytes, here 320 * 240 * 3 / 2 = 115200, and the sample must hold at least that much
    // before anything is copied. Once 24 pictures have gone out, every further call fails, which
    // is how the stream ends.
    HRESULT FillBuffer(IMediaSample* s) override {
        if (m_next >= kFrames) return E_FAIL;
        const std::vector<uint8_t> px = picture(kWidth, kHeight, m_next);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        if (s->GetSize() < LONG(px.size())) return E_FAIL;
        std::copy(px.begin(), px.end(), p);
        s->SetActualDataLength(LONG(px.size()));
        // Each picture starts exactly where the one before it stops: picture 2 runs from 666666 to
        // 999999. The test later derives the expected stamps from the same formula.
        REFERENCE_TIME t0 = m_next * kFrame, t1 = t0 + kFrame;
        s->SetTime(&t0, &t1);
        s->SetSyncPoint(TRUE);
        // Advanced only on success, so a call refused for a small buffer does not use up a picture
        // number.
        ++m_next;
        return S_OK;
    }

private:
    int m_next = 0;
};

class PictureSource final : public kaze::DS::BaseSourceFilter {
public:
    // The filter owns its pin: made here, deleted in the destructor. out() lends the pointer
    // without adding a reference.
    PictureSource() : m_pin(new PicturePin(this)) {}
    ~PictureSource() override { delete m_pin; }
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
            *ppv = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    PicturePin* out() { return m_pin; }

private:
    PicturePin* m_pin;
};

template <class Pred>
bool eventually(Pred pred) {
    // Generous: under ThreadSanitizer and a loaded machine the encoder runs many times slower.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look, for a condition that came true during the final sleep.
    return pred();
}

TEST(Vp6EncoderGraph, TwoStreamsAndAPreviewFromAResizedSource) {
    com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
    auto* source = new PictureSource;
    com_ptr<IBaseFilter> resize, vp6, renderer;
    ASSERT_EQ(brixds::CreateInstanceResize(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(resize.out())), S_OK);
    ASSERT_EQ(brixds::CreateInstanceVP62Glint8E(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(vp6.out())), S_OK);
    ASSERT_EQ(brixds::CreateInstanceRenderer(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(renderer.out())),
              S_OK);
    StreamSink* sinks[2] = {new StreamSink(L"Big"), new StreamSink(L"Small")};
    graph->AddFilter(source, L"Source");
    graph->AddFilter(resize, L"Resize");
    graph->AddFilter(vp6, L"VP62_GL8 Compressor");
    graph->AddFilter(renderer, L"Renderer");
    graph->AddFilter(sinks[0], L"Big");
    graph->AddFilter(sinks[1], L"Small");

    // The encoder's streams and the decoders below both take their sizes from this list. The
    // resize filter gets the same sizes in the same order, so output k of the encoder is fed a
    // picture of its own size.
    const std::vector<tSize> sizes{{kWidth, kHeight}, {160, 120}};
    com_ptr<brixds::IResize> sizer;
    ASSERT_EQ(resize.QueryInterface(sizer), S_OK);
    const brixds::IResize::tSize resized[2] = {{kWidth, kHeight}, {160, 120}};
    ASSERT_EQ(sizer->set_size(2, resized), S_OK);
    ASSERT_EQ(sizer->set_OutputStreams(2), S_OK);
    com_ptr<brixds::IVP62Glint8E2> control;
    ASSERT_EQ(vp6.QueryInterface(control), S_OK);
    ASSERT_EQ(control->set_OutputStreams(2), S_OK);
    ASSERT_EQ(control->set_OutputVideoSizes(2, const_cast<tSize*>(sizes.data())), S_OK);
    int rates[2] = {400, 150};
    ASSERT_EQ(control->set_MultiTargetBitRate(2, rates), S_OK);

    // Atomic because the callback may count on a streaming thread while the test thread polls the
    // value.
    std::atomic<int> previews{0};
    com_ptr<IVideoWindow> window;
    ASSERT_EQ(renderer.QueryInterface(window), S_OK);
    window->SetDisplayCallback(true, nullptr, [&](IMediaSample*) { ++previews; });

    // Uses EXPECT_EQ because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    auto find = [](IBaseFilter* f, const wchar_t* id) {
        com_ptr<IPin> p;
        EXPECT_EQ(f->FindPin(id, p.out()), S_OK) << std::string(id, id + std::wcslen(id));
        return p;
    };
    ASSERT_EQ(graph->ConnectDirect(source->out(), find(resize, L"Input"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(find(resize, L"Output"), find(vp6, L"Input"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(find(vp6, L"Output1"), sinks[0]->in, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(find(vp6, L"Output2"), sinks[1]->in, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(find(vp6, L"Preview"), find(renderer, L"Input"), nullptr), S_OK);

    com_ptr<IMediaControl> control2;
    ASSERT_EQ(graph.QueryInterface(control2), S_OK);
    ASSERT_EQ(control2->Run(), S_OK);
    // Waits for at least kFrames; the exact count is checked after Stop, so a surplus frame fails
    // there.
    EXPECT_TRUE(eventually([&] { return sinks[0]->got().size() >= kFrames && sinks[1]->got().size() >= kFrames; }));
    EXPECT_TRUE(eventually([&] { return previews.load() > 0; }));
    ASSERT_EQ(control2->Stop(), S_OK);

    for (int s = 0; s < 2; ++s) {
        const std::vector<Got> got = sinks[s]->got();
        // Must be an ASSERT, since the code below indexes got[0] to got[kFrames - 1].
        ASSERT_EQ(got.size(), std::size_t(kFrames)) << s;
        // One decoder lives through the whole stream, because frames between key frames are
        // predicted from earlier ones and must be decoded in order.
        StreamDecoder decoder(sizes[std::size_t(s)].width, sizes[std::size_t(s)].height);
        EXPECT_TRUE(got[0].sync);
        for (int n = 0; n < kFrames; ++n) {
            EXPECT_EQ(got[std::size_t(n)].start, n * kFrame) << "stream " << s << " frame " << n;
            EXPECT_TRUE(decoder.decode(got[std::size_t(n)].bytes)) << "stream " << s << " frame " << n;
        }
    }
    // The source and sinks are raw pointers holding the test's own references, so they leave the
    // graph first and are released by hand last.
    for (auto* sink : sinks) graph->RemoveFilter(sink);
    graph->RemoveFilter(source);
    graph.reset();
    for (auto* sink : sinks) sink->Release();
    source->Release();
}

}  // namespace
