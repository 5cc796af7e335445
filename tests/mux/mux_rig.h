// A multiplexer in a graph for the tests: two small upstream filters standing in for the video and
// sound encoders, a capturing output channel and the graph's event queue. Samples are made in the
// multiplexer's own allocator (as the encoders do) and pushed on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graph/graph_manager.h"
#include "graph/test_filters.h"
#include "mux/flv_mux_filter.h"

namespace mux_test {

using Bytes = std::vector<uint8_t>;
using graph_test::TestFilter;
using graph_test::TestOutputPin;
using kaze::com_ptr;

constexpr REFERENCE_TIME kMs = 10'000;  // 100 ns units per millisecond

struct Packet {
    int32_t kind;
    int32_t codec;
    Bytes data;
    uint32_t length;
    uint32_t time;
    bool null_data;
};

inline kaze::DS::MediaType video_type(const char* fourcc, int width, int height, REFERENCE_TIME frame = 400'000,
                                      DWORD biSize = 40, ULONG block = sizeof(VIDEOINFOHEADER)) {
    kaze::DS::MediaType mt(MEDIATYPE_Video, BrixFlvSDK::FourCCGUID(fourcc), FORMAT_VideoInfo, block, true);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
    vih->AvgTimePerFrame = frame;
    vih->bmiHeader.biSize = biSize;
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biCompression = BrixFlvSDK::FourCCGUID(fourcc).Data1;
    return mt;
}

// A wave-format type whose block is exactly `block` bytes (so a read past it is caught by the
// address sanitizer); the record's fields beyond the block are dropped.
inline kaze::DS::MediaType audio_type(const GUID& subtype, WORD tag, DWORD rate, WORD channels, WORD bits,
                                      WORD cbSize, ULONG block, const GUID& subFormat = GUID_NULL) {
    WAVEFORMATEXTENSIBLE w{};
    w.Format.wFormatTag = tag;
    w.Format.nChannels = channels;
    w.Format.nSamplesPerSec = rate;
    w.Format.nAvgBytesPerSec = rate * channels * 2;
    w.Format.nBlockAlign = WORD(channels * 2);
    w.Format.wBitsPerSample = bits;
    w.Format.cbSize = cbSize;
    w.SubFormat = subFormat;
    kaze::DS::MediaType mt(MEDIATYPE_Audio, subtype, FORMAT_WaveFormatEx, block, true);
    std::memcpy(mt.pbFormat, &w, std::min<size_t>(block, sizeof w));
    return mt;
}

inline kaze::DS::MediaType mp3_type(DWORD rate = 44100, WORD channels = 2) {
    return audio_type(kaze::fourcc_guid(0x55), 0x55, rate, channels, 16, 12, 30);
}
inline kaze::DS::MediaType aac_type(DWORD rate = 44100, WORD channels = 2) {
    return audio_type(kaze::fourcc_guid(0xFF), 0xFF, rate, channels, 16, 2, 20);
}
inline kaze::DS::MediaType nelly_type(DWORD rate) {
    return audio_type(kaze::fourcc_guid(0xFFFF), 0xFFFF, rate, 1, 16, 0, 18 + 2);
}

// Events the graph's queue holds, oldest first, removed from it.
struct Event {
    LONG code;
    LONG_PTR p1, p2;
};

class MuxRig {
public:
    MuxRig() {
        EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        EXPECT_EQ(BrixFlvSDK::FlvMuxCreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(mux.out())), S_OK);
        filter = static_cast<BrixFlvMux::Filter*>(static_cast<kaze::DS::BaseFilter*>(mux.get()));
        EXPECT_EQ(graph->AddFilter(mux, L"FLV Muxer"), S_OK);
        video_src = new TestFilter(nullptr, L"video");
        video_out = video_src->add_output(L"Out");
        audio_src = new TestFilter(nullptr, L"audio");
        audio_out = audio_src->add_output(L"Out");
        EXPECT_EQ(graph->AddFilter(video_src, L"Video Encoder"), S_OK);
        EXPECT_EQ(graph->AddFilter(audio_src, L"Audio Encoder"), S_OK);
        video_src->Release();  // the graph holds them now
        audio_src->Release();
        outpin().SetOutputChannel(7, [this](BrixFlvSDK::tPacket& p) {
            Packet c{p.kind, p.codec, {}, p.length, p.timestamp, p.data == nullptr};
            if (p.data && p.kind != BrixFlvSDK::kPacketMetadataPair) c.data.assign(p.data, p.data + p.length);
            packets.push_back(std::move(c));
            return 0L;
        });
    }
    ~MuxRig() {
        stop();
        graph->Disconnect(video_out);
        graph->Disconnect(&filter->video_pin());
        graph->Disconnect(audio_out);
        graph->Disconnect(&filter->audio_pin());
    }

    BrixFlvMux::Outpin& outpin() { return filter->output_pin(); }

    HRESULT connect_video(const AM_MEDIA_TYPE& mt) { return connect(video_out, &filter->video_pin(), mt); }
    HRESULT connect_audio(const AM_MEDIA_TYPE& mt) { return connect(audio_out, &filter->audio_pin(), mt); }

    void run() {
        ASSERT_EQ(mux->Run(0), S_OK);
        ASSERT_EQ(video_src->Run(0), S_OK);
        ASSERT_EQ(audio_src->Run(0), S_OK);
    }
    void stop() {
        video_src->Stop();
        audio_src->Stop();
        mux->Stop();
    }

    HRESULT send_video(REFERENCE_TIME start, const Bytes& payload, bool key) {
        return send(video_out, start, start + 400'000, payload, key);
    }
    HRESULT send_audio(REFERENCE_TIME start, const Bytes& payload, REFERENCE_TIME duration = 261'224) {
        return send(audio_out, start, start + duration, payload, true);
    }
    // A sample of `out`'s allocator with these times and bytes, delivered to the multiplexer.
    HRESULT send(TestOutputPin* out, REFERENCE_TIME start, REFERENCE_TIME stop, const Bytes& payload, bool key) {
        IMediaSample* s = nullptr;
        const HRESULT got = out->allocator()->GetBuffer(&s, nullptr, nullptr, 0);
        if (FAILED(got)) return got;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        EXPECT_GE(s->GetSize(), LONG(payload.size()));
        if (!payload.empty()) std::memcpy(p, payload.data(), payload.size());
        s->SetActualDataLength(LONG(payload.size()));
        s->SetTime(&start, &stop);
        s->SetSyncPoint(key);
        const HRESULT hr = out->Deliver(s);
        s->Release();
        return hr;
    }

    std::vector<Event> events() {
        std::vector<Event> out;
        com_ptr<IMediaEvent> ev;
        graph.QueryInterface(ev);
        Event e{};
        while (ev->GetEvent(&e.code, &e.p1, &e.p2, 0) == S_OK) out.push_back(e);
        for (const Event& got : out) ev->FreeEventParams(got.code, got.p1, got.p2);
        return out;
    }

    // The packets of one kind, in output order.
    std::vector<Packet> of_kind(int32_t kind) const {
        std::vector<Packet> out;
        for (const Packet& p : packets)
            if (p.kind == kind) out.push_back(p);
        return out;
    }

    com_ptr<IGraphBuilder> graph;
    com_ptr<IBaseFilter> mux;
    BrixFlvMux::Filter* filter = nullptr;
    TestFilter* video_src = nullptr;
    TestFilter* audio_src = nullptr;
    TestOutputPin* video_out = nullptr;
    TestOutputPin* audio_out = nullptr;
    std::vector<Packet> packets;

private:
    HRESULT connect(TestOutputPin* out, IPin* in, const AM_MEDIA_TYPE& mt) {
        out->m_offered = {kaze::DS::MediaType(mt)};
        const HRESULT hr = graph->ConnectDirect(out, in, &mt);
        if (FAILED(hr)) return hr;
        // Room for the largest test frame, with the prefix the multiplexer asked for.
        ALLOCATOR_PROPERTIES props{8, 1 << 16, 1, 2}, actual{};
        EXPECT_EQ(out->allocator()->SetProperties(&props, &actual), S_OK);
        return hr;
    }
};

}  // namespace mux_test
