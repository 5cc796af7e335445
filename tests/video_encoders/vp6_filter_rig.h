// A graph around the VP6 encoder filter for its tests: an upstream pin that offers the input type,
// one recording sink per output stream, carriers of planar pictures pushed into the input pin by
// hand, and the stream decoded with our own VP6 decoder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/sample_pool.h"
#include "filters/renderer.h"
#include "graph/graph_manager.h"
#include "graph/test_filters.h"
#include "video_encoders/vp6_encoder_filter.h"
#include "vp6/decoder/decoder.h"

namespace vp6filter_test {

using kaze::com_ptr;
using test_support::LoosePool;

// What a sink received: payload and stamp of every sample, and where it came among the arrivals at
// the sinks sharing a counter (-1 without one).
struct Got {
    std::vector<uint8_t> bytes;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false, preroll = false, discontinuity = false;
    long arrival = -1;
};

class StreamSink final : public graph_test::TestFilter {
public:
    explicit StreamSink(const wchar_t* label) : TestFilter(nullptr, label) { in = add_input(L"In"); }
    HRESULT on_receive(graph_test::TestInputPin*, IMediaSample* s) override {
        if (FAILED(fail)) return fail;
        Got g;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        g.bytes.assign(p, p + s->GetActualDataLength());
        s->GetTime(&g.start, &g.stop);
        g.sync = s->IsSyncPoint() == S_OK;
        g.preroll = s->IsPreroll() == S_OK;
        g.discontinuity = s->IsDiscontinuity() == S_OK;
        if (arrivals) g.arrival = (*arrivals)++;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_got.push_back(std::move(g));
        return S_OK;
    }
    std::vector<Got> got() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_got;
    }
    graph_test::TestInputPin* in;
    HRESULT fail = S_OK;
    std::atomic<long>* arrivals = nullptr;  // set before the sink runs

private:
    std::mutex m_mutex;
    std::vector<Got> m_got;
};

// A planar 4:2:0 picture whose content moves with `frame`.
inline std::vector<uint8_t> picture(int w, int h, int frame) {
    std::vector<uint8_t> v(std::size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[std::size_t(y) * w + x] = uint8_t(((x + frame * 3) * 5 + y * 3) / 2 + ((x / 16 + y / 16) % 2) * 60);
    for (std::size_t k = std::size_t(w) * h; k < v.size(); ++k) v[k] = uint8_t(100 + (k + frame) % 40);
    return v;
}

// What both encoder filters' rigs share: a graph with the filter under test (made by `create`,
// adjusted by `configure` before it joins the graph), streams of given sizes each connected to a
// sink of its own, and carriers of planar pictures pushed into the input pin by hand. Stream k's
// picture of frame f shows frame f + k when `kShiftByStream`, else frame f.
template <class Impl, class Codec, REFERENCE_TIME kFrameTime, bool kShiftByStream>
class EncoderRig {
public:
    using tSize = typename Codec::tSize;
    using Create = HRESULT (*)(long*, IUnknown*, REFIID, void**);

    EncoderRig(Create create, const wchar_t* name, const std::function<void(Impl&)>& configure) {
        EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        EXPECT_EQ(create(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.out())), S_OK);
        EXPECT_EQ(filter.QueryInterface(codec), S_OK);
        if (configure) configure(impl());
        graph->AddFilter(src, L"Source");
        graph->AddFilter(filter, name);
        filter->FindPin(L"Input", in.out());
        EXPECT_EQ(in.QueryInterface(transport), S_OK);
    }
    ~EncoderRig() {
        stop();
        for (auto* s : sinks) graph->RemoveFilter(s);
        transport.reset();
        in.reset();
        codec.reset();
        graph.reset();
        filter.reset();
        for (auto* s : sinks) s->Release();
        src->Release();
    }
    EncoderRig(const EncoderRig&) = delete;
    EncoderRig& operator=(const EncoderRig&) = delete;

    Impl& impl() { return *static_cast<Impl*>(filter.get()); }
    com_ptr<IPin> pin(const wchar_t* id) {
        com_ptr<IPin> p;
        filter->FindPin(id, p.out());
        return p;
    }

    // Streams of these sizes, the input connected as `sub` at the first size (the carrier's type),
    // and every output connected to a sink of its own.
    HRESULT connect(std::vector<tSize> s, const GUID& sub = MEDIASUBTYPE_YV12, REFERENCE_TIME frame = kFrameTime) {
        sizes = s;
        EXPECT_EQ(codec->set_OutputStreams(int(s.size())), S_OK);
        EXPECT_EQ(codec->set_OutputVideoSizes(int(s.size()), s.data()), S_OK);
        src->out()->set_types({kaze::DS::MediaType(sub, s[0].width, s[0].height, frame)});
        HRESULT hr = graph->ConnectDirect(src->out(), in, nullptr);
        if (FAILED(hr)) return hr;
        for (std::size_t k = 0; k < s.size(); ++k) {
            wchar_t id[20];
            std::swprintf(id, 20, L"Output%d", int(k + 1));
            auto* sink = new StreamSink(id);
            graph->AddFilter(sink, id);
            sinks.push_back(sink);
            hr = graph->ConnectDirect(pin(id), sink->in, nullptr);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    // A preview renderer added to the graph as "Renderer" and connected to the preview pin; its
    // window, through which a test says who watches (empty when that failed).
    com_ptr<IVideoWindow> connect_renderer(com_ptr<IBaseFilter>& renderer) {
        com_ptr<IVideoWindow> window;
        com_ptr<IPin> rin;
        if (FAILED(brixds::CreateInstanceRenderer(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(renderer.out()))) ||
            FAILED(graph->AddFilter(renderer, L"Renderer")) || FAILED(renderer->FindPin(L"Input", rin.out())) ||
            FAILED(graph->ConnectDirect(pin(L"Preview"), rin, nullptr)))
            return window;
        renderer.QueryInterface(window);
        return window;
    }
    HRESULT run() {
        for (auto* s : sinks) s->Run(0);
        return filter->Run(0);
    }
    void stop() {
        if (filter) filter->Stop();
        for (auto* s : sinks) s->Stop();
    }

    // One carrier: a picture per stream, each made at its own size, times [start, stop).
    com_ptr<IMediaSample> carrier(REFERENCE_TIME start, REFERENCE_TIME stop, int frame, int count = -1) {
        if (count < 0) count = int(sizes.size());
        CMultiMediaSample record;
        record.count = count;
        for (int k = 0; k < count; ++k) {
            const tSize size = sizes[std::size_t(k) % sizes.size()];
            const std::vector<uint8_t> px = picture(size.width, size.height, kShiftByStream ? frame + k : frame);
            LoosePool& pool = pool_for(LONG(px.size()));
            com_ptr<IMediaSample> s = pool.take();
            BYTE* p = nullptr;
            s->GetPointer(&p);
            std::copy(px.begin(), px.end(), p);
            s->SetActualDataLength(LONG(px.size()));
            s->SetTime(&start, &stop);
            pictures.push_back(s);
            record.samples[k] = s;
        }
        com_ptr<IMediaSample> c = m_carriers.take();
        EXPECT_EQ(record.write_to(c), S_OK);
        return c;
    }
    HRESULT push(REFERENCE_TIME start, REFERENCE_TIME stop, int frame) {
        com_ptr<IMediaSample> c = carrier(start, stop, frame);
        const HRESULT hr = transport->Receive(c);
        pictures.clear();
        return hr;
    }

    com_ptr<IGraphBuilder> graph;
    com_ptr<IBaseFilter> filter;
    com_ptr<Codec> codec;
    com_ptr<IPin> in;
    com_ptr<IMemInputPin> transport;
    graph_test::CountingSource* src = new graph_test::CountingSource(nullptr, L"Src");
    std::vector<StreamSink*> sinks;
    std::vector<tSize> sizes;
    std::vector<com_ptr<IMediaSample>> pictures;

private:
    LoosePool& pool_for(LONG bytes) {
        auto& p = m_pools[bytes];
        if (!p) p = std::make_unique<LoosePool>(bytes, 12);
        return *p;
    }
    std::map<LONG, std::unique_ptr<LoosePool>> m_pools;
    LoosePool m_carriers{LONG(kCarrierLength), 4, 1};
};

class Vp6Rig : public EncoderRig<brixds::FilterVP62Glint8E, brixds::IVP62Glint8E2, 333333, true> {
public:
    explicit Vp6Rig(brixds::VP6DriverEntry driver = nullptr)
        : EncoderRig(brixds::CreateInstanceVP62Glint8E, L"VP62_GL8 Compressor",
                     [driver](brixds::FilterVP62Glint8E& f) {
                         if (driver) f.set_driver(driver);
                     }) {}

    // Graph events with this code since the last call (the queue is emptied, as the engine does).
    int events(LONG code) {
        com_ptr<IMediaEvent> e;
        graph.QueryInterface(e);
        int n = 0;
        LONG c = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (e->GetEvent(&c, &p1, &p2, 0) == S_OK)
            if (c == code) ++n;
        static_cast<CFilterGraphManager*>(graph.get())->RemoveEvents();
        return n;
    }

    com_ptr<brixds::IVP62Glint8E2>& vp6 = codec;
};

// One decoder per stream; each frame is checked against the picture the encoder reconstructed.
class StreamDecoder {
public:
    StreamDecoder(int w, int h) : m_w(w), m_h(h) { EXPECT_EQ(VP6_StartDecoder(&m_pbi, w, h), 0); }
    ~StreamDecoder() { VP6_StopDecoder(&m_pbi); }
    bool decode(const std::vector<uint8_t>& bytes) {
        return VP6_DecodeFrameToYUV(m_pbi, bytes.data(), int32_t(bytes.size())) == 0;
    }
    // The decoded luma against a YV12 picture of the same size, row by row.
    bool same_luma(const std::vector<uint8_t>& yv12) const {
        const BrixYV12Buffer& d = m_pbi->fs.lastFrame;
        for (int y = 0; y < m_h; ++y)
            if (std::memcmp(d.lumaStart + y * d.lumaStride, yv12.data() + std::size_t(y) * m_w, std::size_t(m_w)))
                return false;
        return true;
    }

private:
    int m_w, m_h;
    PB_INSTANCE* m_pbi = nullptr;
};

// The reconstruction of the instance of table entry k, in YV12.
inline std::vector<uint8_t> reconstruction(brixds::FilterVP62Glint8E& f, int k, int w, int h) {
    std::vector<uint8_t> out(std::size_t(w) * h * 3 / 2);
    BITMAPINFO ref{};
    ref.bmiHeader.biSize = 40;
    ref.bmiHeader.biWidth = w;
    ref.bmiHeader.biHeight = h;
    ref.bmiHeader.biPlanes = 1;
    ref.bmiHeader.biBitCount = 12;
    ref.bmiHeader.biCompression = 0x32315659;
    brixds::CBrixVp6Encoder* e = f.instance(k);
    EXPECT_TRUE(e);
    if (e) {
        EXPECT_EQ(e->GetPreviewFrame(&ref, out.data(), 0), S_OK);
    }
    return out;
}

}  // namespace vp6filter_test
