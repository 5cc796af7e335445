// The engine's sound branch into an FLV file, in real time: the capture source on the built-in
// test tone -> "Audio Resampler" -> one encoder filter -> the multiplexer's audio pin, beside H.264
// pictures from the project's kit that the test hands to the multiplexer's video pin at their own
// pace. The file adapter writes what the multiplexer packs; the test then reads the file back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "audio_encoders/resampler.h"
#include "capture/video_source_filter.h"
#include "graph/graph_manager.h"
#include "mux/flv_file_rig.h"
#include "mux/flv_reader.h"
#include "mux/media_probe.h"
#include "mux/mux_rig.h"
#include "platform/capture_devices/synthetic_devices.h"

namespace sound_flv {

using kaze::com_ptr;
using kaze::DS::MediaType;
using mux_test::Bytes;

struct Encoder {
    // Makes the encoder filter (one reference for the caller) and sets what the engine sets on it
    // right after making it.
    std::function<com_ptr<IBaseFilter>()> make;
    // Runs once the encoder's input is connected: the output format, and whatever the engine
    // hands the multiplexer from the encoder (the AAC configuration).
    std::function<void(IBaseFilter* encoder, BrixFlvMux::Outpin& mux)> configure;
};

struct SoundFlvRig {
    // `rate` and `channels`: what the resampler hands the encoder.
    SoundFlvRig(const Encoder& encoder, int rate, int channels, const std::string& path) {
        EXPECT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
        graph.QueryInterface(control);

        source = new CVideoSourceFilter(eSourceAudio);
        EXPECT_EQ(source->SetSourceName(capdev::kTestToneName), S_OK);
        MediaType capture(44100, 2, 16);
        EXPECT_EQ(source->AudioPin()->SetFormat(&capture), S_OK);
        ALLOCATOR_PROPERTIES chunk{-1, 44100 * 4 / 10, 0, 0};  // 100 ms a sample
        EXPECT_EQ(source->AudioPin()->SuggestAllocatorProperties(&chunk), S_OK);
        EXPECT_EQ(graph->AddFilter(source, L"Audio Source"), S_OK);
        source->Release();  // the graph holds it

        EXPECT_EQ(BrixFlvSDK::CreateInstance_AudioResampler(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(resampler.out())),
                  S_OK);
        EXPECT_EQ(graph->AddFilter(resampler, L"Audio Resampler"), S_OK);
        com_ptr<IPin> rin, rout, ein, eout;
        resampler->FindPin(L"Input", rin.out());
        resampler->FindPin(L"Output", rout.out());
        com_ptr<IAMStreamConfig> rconfig;
        rout.QueryInterface(rconfig);
        MediaType pcm(rate, channels, 16);
        EXPECT_EQ(rconfig->SetFormat(&pcm), S_OK);
        EXPECT_EQ(graph->ConnectDirect(source->AudioPin(), rin, nullptr), S_OK);

        EXPECT_EQ(BrixFlvSDK::FlvMuxCreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(mux.out())), S_OK);
        mux_filter = static_cast<BrixFlvMux::Filter*>(static_cast<kaze::DS::BaseFilter*>(mux.get()));
        EXPECT_EQ(graph->AddFilter(mux, L"FLV Muxer"), S_OK);

        this->encoder = encoder.make();
        EXPECT_EQ(graph->AddFilter(this->encoder, L"Audio Encoder"), S_OK);
        this->encoder->FindPin(L"Input", ein.out());
        this->encoder->FindPin(L"Output", eout.out());
        EXPECT_EQ(graph->ConnectDirect(rout, ein, nullptr), S_OK);
        if (encoder.configure) encoder.configure(this->encoder, mux_filter->output_pin());
        EXPECT_EQ(graph->ConnectDirect(eout, &mux_filter->audio_pin(), nullptr), S_OK);

        video = new graph_test::TestFilter(nullptr, L"video");
        video_out = video->add_output(L"Out");
        EXPECT_EQ(graph->AddFilter(video, L"Video Encoder"), S_OK);
        video->Release();
        const MediaType vt = mux_test::video_type("FLV7", kWidth, kHeight, 400'000);
        video_out->m_offered = {vt};
        EXPECT_EQ(graph->ConnectDirect(video_out, &mux_filter->video_pin(), &vt), S_OK);
        ALLOCATOR_PROPERTIES props{8, 1 << 16, 1, 2}, actual{};
        EXPECT_EQ(video_out->allocator()->SetProperties(&props, &actual), S_OK);

        adapter = std::make_unique<mux_test::FileAdapter>(mux_filter->output_pin(), path, true, true);
    }

    ~SoundFlvRig() {
        if (control) control->Stop();
        adapter.reset();
        com_ptr<IEnumFilters> filters;
        if (graph && graph->EnumFilters(filters.out()) == S_OK) {
            IBaseFilter* f = nullptr;
            std::vector<com_ptr<IBaseFilter>> all;
            while (filters->Next(1, &f, nullptr) == S_OK) {
                all.emplace_back(f);
                f->Release();
            }
            for (auto& filter : all) {
                com_ptr<IEnumPins> pins;
                filter->EnumPins(pins.out());
                IPin* p = nullptr;
                while (pins && pins->Next(1, &p, nullptr) == S_OK) {
                    graph->Disconnect(p);
                    p->Release();
                }
            }
        }
    }

    // Runs the graph for `frames` pictures at 25 a second, handing each picture over when its time
    // has come on the steady clock, then stops it once the sound has caught up.
    void run(int frames) {
        const std::vector<mux_test::H264Sample> pictures = mux_test::encode_h264(kWidth, kHeight, frames);
        ASSERT_EQ(control->Run(), S_OK);
        ASSERT_EQ(source->StartRecord(), S_OK);
        const auto start = std::chrono::steady_clock::now();
        for (const auto& v : pictures) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(v.time / 10));
            IMediaSample* s = nullptr;
            ASSERT_EQ(video_out->allocator()->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
            BYTE* p = nullptr;
            s->GetPointer(&p);
            ASSERT_GE(s->GetSize(), LONG(v.bytes.size()));
            std::memcpy(p, v.bytes.data(), v.bytes.size());
            s->SetActualDataLength(LONG(v.bytes.size()));
            REFERENCE_TIME t0 = v.time, t1 = v.time + 400'000;
            s->SetTime(&t0, &t1);
            s->SetSyncPoint(v.key);
            EXPECT_EQ(video_out->Deliver(s), S_OK);
            s->Release();
        }
        // The sound lags by a capture chunk and the encoder's delay.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(frames * 40 + 600));
        ASSERT_EQ(control->Stop(), S_OK);
    }

    static constexpr int kWidth = 160, kHeight = 120;
    com_ptr<IGraphBuilder> graph;
    com_ptr<IMediaControl> control;
    CVideoSourceFilter* source = nullptr;  // owned by the graph
    com_ptr<IBaseFilter> resampler, encoder, mux;
    BrixFlvMux::Filter* mux_filter = nullptr;
    graph_test::TestFilter* video = nullptr;  // owned by the graph
    graph_test::TestOutputPin* video_out = nullptr;
    std::unique_ptr<mux_test::FileAdapter> adapter;
};

// The audio tags of a file, and ffprobe's and ffmpeg's view of it. Fails the test on a file our
// walker cannot read or ffmpeg cannot decode without error.
struct Checked {
    flv_test::File file;
    std::vector<flv_test::Tag> audio;
    media_probe::Probe probe;
};

inline Checked check_file(const std::string& path, const std::string& dir) {
    Checked c;
    c.file = flv_test::readFlv(path);
    EXPECT_EQ(c.file.error, "");
    EXPECT_EQ(c.file.flags, 0x05);
    for (const flv_test::Tag& t : c.file.tags)
        if (t.type == 8) c.audio.push_back(t);
    std::string log;
    EXPECT_EQ(media_probe::RunFfmpegDecode(path, dir, log), 0) << log;
    EXPECT_EQ(log, "");
    c.probe = media_probe::RunFfprobe(path, dir);
    EXPECT_EQ(c.probe.error, "");
    EXPECT_EQ(c.probe.codec("video"), "h264");
    return c;
}

}  // namespace sound_flv
