// The video road of a live session under load: a test-pattern source (RGB32, painted into one
// picture as the synthetic camera paints it and copied into each sample as a capture pin copies a
// camera's picture), the tee, the frame-rate controller,
// the YV12 converter, crop, deinterlace, resize to 1-3 sizes, the multi-size frame-rate controller
// and the VP6 or H.264 encoder into null sinks, logs off. The source pushes as fast as the branch
// takes frames, but never has more frames in flight than a live session holds (see window()), so no
// controller drops one and the pools hold what a session's pools hold: the rate at the sinks is what
// the branch sustains. Prints one table:
//   fps        frames per second sustained (source to the last sink)
//   drops      frames the frame-rate controllers dropped in that run (0: sustained without drops)
//   lat50/99   milliseconds from a frame's push to its arrival at the last stream's sink, in a
//              separate run paced at 30 frames a second (as a camera delivers, never waiting)
//   win/live   the frames in flight the source allows in the first run, and the most that were in
//              flight in the paced run
//   cpu/frame  process CPU milliseconds per frame, whole branch
//   stages     CPU ms per frame of each stage, from runs cut after it (copy: source, tee and the
//              controller's copy; conv: RGB32 to YV12; crop: crop and deinterlace; resize; encode)
//   peak MiB   peak resident memory during the run, each run in a process of its own as a session
//              is (in one process for all, what earlier runs left resident even after trimming
//              reached 128 MiB and counted in every later run's peak)
// and, for 720p with three H.264 streams, the branch's CPU per frame beside that of the three
// encodes run alone.
// Usage: encoding_branch_bench [frames per run, default 150] [only this input, e.g. 1920x1080]
//        [only this many outputs] [only this codec: vp6, base, main]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "filters/crop.h"
#include "filters/deinterlace.h"
#include "filters/fps_controller.h"
#include "filters/inf_tee.h"
#include "filters/resize.h"
#include "filters/yuv12.h"
#include "graph/graph_manager.h"
#include "graph/test_filters.h"
#include "platform/capture_devices/test_pattern.h"
#include "process_usage.h"
#include "video_encoders/h264_encoder_filter.h"
#include "video_encoders/vp6_encoder_filter.h"

namespace {

using bench::peak_kib;
using bench::process_cpu;

using kaze::com_ptr;

constexpr REFERENCE_TIME kFrame = 333333;
constexpr int kDistinct = 30;
// Hand-off threads on the road: the tee's branch, the frame-rate controller, the multi-size
// frame-rate controller, and the H.264 filter's result thread.
constexpr int kHandOffs = 3;
constexpr int kH264HandOffs = 4;

enum class Codec { none, vp6, h264_baseline, h264_main };
enum class Stage { copy, conversion, crop, resize, encode };

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The peak counts from just before the graph runs: its building is part of it, the process it was
// forked from is not.
void reset_peak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// What a run shares between the source and the sinks.
struct Flow {
    int total = 0;
    int window = 0;      // frames in flight at most while not paced
    bool paced = false;  // frames pushed at 30 a second (from the first push), never waiting
    int mostInFlight = 0;
    double start = 0;
    std::vector<double> pushed;
    std::mutex m;
    std::condition_variable arrived;
    int pushedCount = 0;
    int delivered = 0;  // frames that reached the last stream's sink
    std::vector<double> latency;
    double first = 0, last = 0;
};

class PatternPin final : public kaze::DS::BaseSourcePin {
public:
    PatternPin(kaze::DS::BaseSourceFilter* f, int w, int h, Flow& flow)
        : BaseSourcePin(f, L"Out", PINDIR_OUTPUT, L"Out"), m_w(w), m_h(h), m_flow(flow), m_picture(std::size_t(w) * h * 4) {
        m_mediatypes.emplace_back(MEDIASUBTYPE_RGB32, w, h, kFrame);
    }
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
    HRESULT FillBuffer(IMediaSample* s) override {
        int k;
        {
            std::unique_lock<std::mutex> hold(m_flow.m);
            if (m_flow.pushedCount >= m_flow.total) return E_FAIL;
            // The sample being filled here is the window's frame the camera fills, so the frames
            // pushed and not yet through are one fewer. The guard only ends a wait for a branch
            // that lost a frame.
            if (!m_flow.paced)
                m_flow.arrived.wait_for(hold, std::chrono::seconds(5),
                                        [&] { return m_flow.pushedCount - m_flow.delivered < m_flow.window - 1; });
            k = m_flow.pushedCount++;
            m_flow.mostInFlight = std::max(m_flow.mostInFlight, m_flow.pushedCount - m_flow.delivered);
            if (k == 0) m_flow.start = now();
        }
        if (m_flow.paced) {
            const double due = m_flow.start + k / 30.0;
            const double wait = due - now();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
        m_painter.Paint(m_picture.data(), m_w, m_h, uint32_t(k % kDistinct), capdev::PictureAdjustment{});
        BYTE* p = nullptr;
        s->GetPointer(&p);
        if (s->GetSize() < LONG(m_picture.size())) return E_FAIL;
        std::copy(m_picture.begin(), m_picture.end(), p);
        s->SetActualDataLength(LONG(m_picture.size()));
        REFERENCE_TIME t0 = k * kFrame, t1 = t0 + kFrame;
        s->SetTime(&t0, &t1);
        s->SetSyncPoint(TRUE);
        std::lock_guard<std::mutex> hold(m_flow.m);
        m_flow.pushed[std::size_t(k)] = now();
        return S_OK;
    }

private:
    int m_w, m_h;
    Flow& m_flow;
    std::vector<uint8_t> m_picture;
    capdev::TestPatternPainter m_painter;
};

class PatternSource final : public kaze::DS::BaseSourceFilter {
public:
    PatternSource(int w, int h, Flow& flow) : m_pin(new PatternPin(this, w, h, flow)) {}
    ~PatternSource() override { delete m_pin; }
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
    PatternPin* out() { return m_pin; }

private:
    PatternPin* m_pin;
};

// Counts what arrives; the last stream's sink measures and releases the source.
class NullSink final : public graph_test::TestFilter {
public:
    NullSink(Flow& flow, bool measures, bool h264) : TestFilter(nullptr, L"Null"), m_flow(flow), m_measures(measures), m_h264(h264) {
        in = add_input(L"In");
    }
    HRESULT on_receive(graph_test::TestInputPin*, IMediaSample* s) override {
        if (!m_measures) return S_OK;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        if (m_h264 && p && s->GetActualDataLength() > 0 && p[0] == 0) return S_OK;  // a decoder configuration
        REFERENCE_TIME t0 = 0, t1 = 0;
        s->GetTime(&t0, &t1);
        const auto k = std::size_t(t0 / kFrame);
        const double t = now();
        std::lock_guard<std::mutex> hold(m_flow.m);
        if (k < m_flow.pushed.size() && m_flow.pushed[k] > 0) m_flow.latency.push_back(t - m_flow.pushed[k]);
        if (m_flow.delivered == 0) m_flow.first = t;
        m_flow.last = t;
        ++m_flow.delivered;
        m_flow.arrived.notify_all();
        return S_OK;
    }
    graph_test::TestInputPin* in;

private:
    Flow& m_flow;
    bool m_measures, m_h264;
};

template <class Make>
com_ptr<IBaseFilter> make(Make m) {
    com_ptr<IBaseFilter> f;
    m(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out()));
    return f;
}

com_ptr<IPin> pin(IBaseFilter* f, const wchar_t* id) {
    com_ptr<IPin> p;
    f->FindPin(id, p.out());
    return p;
}

struct Result {
    bool ok = false;
    int window = 0, mostInFlight = 0;
    double fps = 0, lat50 = 0, lat99 = 0, cpuPerFrame = 0;
    long peakKiB = 0;
    double drops = 0;  // frames the controllers dropped
};

struct Size {
    int w, h;
};

void configure(brixds::CH264Encoder& e, Size z, H264Profiles profile) {
    e.SetProfile(profile);
    e.SetLevel(z.w * z.h > 1280 * 720 ? 40 : 31);
    e.SetWidthHeight(unsigned(z.w), unsigned(z.h));
    e.SetFrameRate(30.0);
    e.SetBitrate(unsigned(std::max(150, int(int64_t(z.w) * z.h * 30 / 100000))) * 1000);
    e.SetKeyFrameInterval(33);
}

// Pictures an H.264 encoder of this size takes before its first coded picture comes out: what it
// holds back to reorder B pictures and to spread pictures over its frame threads.
int h264_held(Size z, H264Profiles profile) {
    int coded = 0;
    brixds::CH264Encoder e(0, [&](brixds::tUIDAndConfRecord r, tCallbackInfo) { coded += r.bConfRecord ? 0 : 1; });
    configure(e, z, profile);
    if (e.InitEncoder() != 0) return 0;
    std::vector<uint8_t> picture(std::size_t(z.w) * z.h * 3 / 2, 128);
    int calls = 0;
    for (; coded == 0 && calls <= H264_MAX_PREVIEW_DELAY; ++calls) {
        unsigned length = 0;
        e.PutFrame(picture.data(), z.w, z.h, h264_fourcc('Y', 'V', '1', '2'), nullptr, length, false);
    }
    e.UnInitialize();
    return calls - 1;
}

// Frames a live session holds in flight: the one the camera is filling, one at each hand-off
// thread, and what the encoder of the largest stream holds back (VP6 holds none: each picture
// leaves the encoder with the call that brought it).
int window(Codec codec, const std::vector<Size>& sizes) {
    if (codec == Codec::none || codec == Codec::vp6) return 1 + kHandOffs;
    return 1 + kH264HandOffs + h264_held(sizes.front(), codec == Codec::h264_main ? H264_MAIN : H264_BASELINE);
}

// One run of `frames` frames through the branch cut after `stage`.
Result run_branch(Size input, const std::vector<Size>& sizes, Codec codec, Stage stage, int frames, bool paced = false) {
    Result r;
    Flow flow;
    flow.total = frames;
    flow.window = window(codec, sizes);
    flow.paced = paced;
    flow.pushed.assign(std::size_t(frames), 0.0);
    const int streams = int(sizes.size());
    const bool encodes = stage == Stage::encode;

    com_ptr<IGraphBuilder> graph;
    CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out()));
    auto* source = new PatternSource(input.w, input.h, flow);
    std::vector<NullSink*> sinks;
    const int sinkCount = encodes ? streams : 1;
    for (int s = 0; s < sinkCount; ++s)
        sinks.push_back(new NullSink(flow, s == sinkCount - 1, encodes && codec != Codec::vp6));
    std::vector<com_ptr<IBaseFilter>> chain;
    chain.push_back(make(brixds::CreateInstanceInfTee));
    chain.push_back(make(brixds::CreateInstanceFpsController));
    if (stage >= Stage::conversion) chain.push_back(make(brixds::CreateInstanceYUV12));
    if (stage >= Stage::crop) {
        chain.push_back(make(brixds::CreateInstanceCrop));
        chain.push_back(make(brixds::CreateInstanceDeinterlace));
        com_ptr<brixds::ICrop> crop;
        chain[chain.size() - 2].QueryInterface(crop);
        crop->set_crop(brixds::tagRECT{0, 0, 0, 0});
    }
    if (stage >= Stage::resize) {
        chain.push_back(make(brixds::CreateInstanceResize));
        com_ptr<brixds::IResize> sizer;
        chain.back().QueryInterface(sizer);
        std::vector<brixds::IResize::tSize> s;
        for (const Size& z : sizes) s.push_back({z.w, z.h});
        sizer->set_preserve_aspect_ratio(false);
        sizer->set_size(streams, s.data());
        sizer->set_OutputStreams(streams);
    }
    if (encodes) {
        chain.push_back(make(brixds::CreateInstanceFpsController));
        com_ptr<brixds::IFpsController> multi;
        chain.back().QueryInterface(multi);
        multi->set_MultiMediaSampleSupport(true);
        std::vector<int> rates;
        for (const Size& z : sizes) rates.push_back(std::max(150, int(int64_t(z.w) * z.h * 30 / 100000)));  // ~0.1 bit/pixel
        if (codec == Codec::vp6) {
            chain.push_back(make(brixds::CreateInstanceVP62Glint8E));
            com_ptr<brixds::IVP62Glint8E2> vp6;
            chain.back().QueryInterface(vp6);
            std::vector<brixds::IVP62Glint8E::tSize> s;
            for (const Size& z : sizes) s.push_back({z.w, z.h});
            vp6->set_OutputStreams(streams);
            vp6->set_OutputVideoSizes(streams, s.data());
            vp6->set_MultiTargetBitRate(streams, rates.data());
        } else {
            chain.push_back(make(brixds::CreateInstanceH264Compressor));
            com_ptr<brixds::IH264Compressor> h264;
            chain.back().QueryInterface(h264);
            std::vector<brixds::IH264Compressor::tSize> s;
            std::vector<H264Profiles> profiles;
            for (const Size& z : sizes) {
                s.push_back({z.w, z.h});
                profiles.push_back(codec == Codec::h264_main ? H264_MAIN : H264_BASELINE);
            }
            h264->set_OutputStreams(streams);
            h264->set_TargetBitRates(streams, rates.data());
            h264->set_Profiles(streams, profiles.data());
            h264->set_OutputVideoSizes(streams, s.data());
        }
    }
    graph->AddFilter(source, L"SOURCE");
    for (std::size_t k = 0; k < chain.size(); ++k) graph->AddFilter(chain[k], (L"F" + std::to_wstring(k)).c_str());
    for (std::size_t k = 0; k < sinks.size(); ++k) graph->AddFilter(sinks[k], (L"S" + std::to_wstring(k)).c_str());

    bool connected = SUCCEEDED(graph->ConnectDirect(source->out(), pin(chain[0], L"Input"), nullptr)) &&
                     SUCCEEDED(graph->ConnectDirect(pin(chain[0], L"Output1"), pin(chain[1], L"Input"), nullptr));
    for (std::size_t k = 2; connected && k < chain.size(); ++k)
        connected = SUCCEEDED(graph->ConnectDirect(pin(chain[k - 1], L"Output"), pin(chain[k], L"Input"), nullptr));
    if (connected && encodes) {
        for (int s = 0; connected && s < streams; ++s)
            connected = SUCCEEDED(graph->ConnectDirect(pin(chain.back(), (L"Output" + std::to_wstring(s + 1)).c_str()),
                                                       sinks[std::size_t(s)]->in, nullptr));
    } else if (connected) {
        connected = SUCCEEDED(graph->ConnectDirect(pin(chain.back(), L"Output"), sinks[0]->in, nullptr));
    }
    com_ptr<IMediaControl> control;
    graph.QueryInterface(control);
    if (connected) {
        reset_peak();
        const double cpu0 = process_cpu();
        if (SUCCEEDED(control->Run())) {
            // Encoders hold the last few pictures back: the run ends when the source has pushed
            // everything and the sinks stopped growing.
            std::unique_lock<std::mutex> hold(flow.m);
            for (int seen = -1; flow.delivered < frames;) {
                if (flow.pushedCount >= frames && flow.delivered == seen) break;
                seen = flow.pushedCount >= frames ? flow.delivered : -1;
                flow.arrived.wait_for(hold, std::chrono::seconds(1));
            }
            hold.unlock();
            const double cpu1 = process_cpu();
            r.peakKiB = peak_kib();
            r.window = flow.window;
            r.mostInFlight = flow.mostInFlight;
            control->Stop();
            for (auto& f : chain) {
                com_ptr<brixds::IFpsController> pace;
                double d = 0;
                if (SUCCEEDED(f.QueryInterface(pace)) && SUCCEEDED(pace->get_SourceDroppedFrameAvg(d))) r.drops += d;
            }
            hold.lock();
            const int n = flow.delivered;
            r.ok = n >= frames - 16;
            if (n > 1) r.fps = (n - 1) / (flow.last - flow.first);
            r.cpuPerFrame = (cpu1 - cpu0) * 1000.0 / std::max(1, n);
            std::vector<double> l = flow.latency;
            std::sort(l.begin(), l.end());
            if (!l.empty()) {
                r.lat50 = l[l.size() / 2] * 1000.0;
                r.lat99 = l[std::min(l.size() - 1, l.size() * 99 / 100)] * 1000.0;
            }
        }
    }
    for (auto* s : sinks) graph->RemoveFilter(s);
    graph->RemoveFilter(source);
    chain.clear();
    control.reset();
    graph.reset();
    for (auto* s : sinks) s->Release();
    source->Release();
    return r;
}

// run_branch in a child process: the child's memory and CPU are the run's own.
Result run_alone(Size input, const std::vector<Size>& sizes, Codec codec, Stage stage, int frames, bool paced = false) {
    static_assert(std::is_trivially_copyable_v<Result>);
    Result r;
    int channel[2];
    if (pipe(channel) != 0) return r;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const Result mine = run_branch(input, sizes, codec, stage, frames, paced);
        const bool sent = write(channel[1], &mine, sizeof mine) == ssize_t(sizeof mine);
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    if (child > 0) {
        if (read(channel[0], &r, sizeof r) != ssize_t(sizeof r)) r = Result{};
        waitpid(child, nullptr, 0);
    }
    close(channel[0]);
    return r;
}

// CPU milliseconds per frame of the same H.264 encodes alone: one kit encoder per size, driven
// directly with ready YV12 pictures of the pattern, one after another as the filter does.
double encoders_alone(Size input, const std::vector<Size>& sizes, H264Profiles profile, int frames) {
    std::vector<std::unique_ptr<brixds::CH264Encoder>> encoders;
    std::vector<std::vector<std::vector<uint8_t>>> pictures;
    for (const Size& z : sizes) {
        auto e = std::make_unique<brixds::CH264Encoder>(0, [](brixds::tUIDAndConfRecord, tCallbackInfo) {});
        configure(*e, z, profile);
        if (e->InitEncoder() != 0) return 0;
        encoders.push_back(std::move(e));
        // The pattern drawn at this size, its luma taken from green, flat chroma.
        std::vector<std::vector<uint8_t>> set;
        std::vector<uint8_t> bgra(std::size_t(z.w) * z.h * 4);
        for (int k = 0; k < kDistinct; ++k) {
            capdev::DrawTestPattern(bgra.data(), z.w, z.h, uint32_t(k));
            std::vector<uint8_t> yv12(std::size_t(z.w) * z.h * 3 / 2, 128);
            for (std::size_t i = 0; i < std::size_t(z.w) * z.h; ++i) yv12[i] = bgra[i * 4 + 1];
            set.push_back(std::move(yv12));
        }
        pictures.push_back(std::move(set));
    }
    (void)input;
    const double cpu0 = process_cpu();
    for (int f = 0; f < frames; ++f)
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            unsigned length = 0;
            encoders[s]->PutFrame(pictures[s][std::size_t(f % kDistinct)].data(), sizes[s].w, sizes[s].h,
                                  h264_fourcc('Y', 'V', '1', '2'), nullptr, length);
        }
    for (auto& e : encoders) e->UnInitialize();
    return (process_cpu() - cpu0) * 1000.0 / frames;
}

const char* codec_name(Codec c) {
    switch (c) {
    case Codec::vp6: return "VP6";
    case Codec::h264_baseline: return "H.264 base";
    case Codec::h264_main: return "H.264 main";
    default: return "-";
    }
}

const char* codec_key(Codec c) {
    switch (c) {
    case Codec::vp6: return "vp6";
    case Codec::h264_baseline: return "base";
    case Codec::h264_main: return "main";
    default: return "-";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 150;
    const std::string onlyInput = argc > 2 ? argv[2] : "";
    const int onlyStreams = argc > 3 ? std::atoi(argv[3]) : 0;
    const std::string onlyCodec = argc > 4 ? argv[4] : "";
    const bool everything = onlyInput.empty() && onlyStreams == 0 && onlyCodec.empty();
    struct Input {
        const char* name;
        Size size;
        std::vector<Size> outputs;  // the first 1, 2 or 3 are used
    };
    const Input inputs[] = {{"1280x720", {1280, 720}, {{1280, 720}, {640, 360}, {320, 180}}},
                            {"1920x1080", {1920, 1080}, {{1920, 1080}, {960, 540}, {480, 270}}}};
    std::printf("encoding branch, %d frames per run\n", frames);
    std::printf("%-10s %-11s %-3s %7s %5s %8s %8s %8s %9s %6s %6s %6s %7s %7s %8s\n", "input", "codec", "out", "fps",
                "drops", "lat50ms", "lat99ms", "win/live", "cpu/frm", "copy", "conv", "crop", "resize", "encode", "peakMiB");
    for (const Input& in : inputs) {
        if (!onlyInput.empty() && onlyInput != in.name) continue;
        for (int streams = 1; streams <= 3; ++streams) {
            if (onlyStreams && onlyStreams != streams) continue;
            const std::vector<Size> outs(in.outputs.begin(), in.outputs.begin() + streams);
            // The stages before the encoder, each from a run cut after it.
            double stage[4] = {};
            const Stage cuts[4] = {Stage::copy, Stage::conversion, Stage::crop, Stage::resize};
            double before = 0;
            for (int c = 0; everything && c < 4; ++c) {
                const Result r = run_alone(in.size, outs, Codec::none, cuts[c], frames);
                stage[c] = std::max(0.0, r.cpuPerFrame - before);
                before = r.cpuPerFrame;
            }
            for (Codec codec : {Codec::vp6, Codec::h264_baseline, Codec::h264_main}) {
                if (!onlyCodec.empty() && onlyCodec != codec_key(codec)) continue;
                const Result r = run_alone(in.size, outs, codec, Stage::encode, frames);
                const Result live = run_alone(in.size, outs, codec, Stage::encode, 90, true);
                std::printf("%-10s %-11s %-3d %7.1f %5.0f %8.1f %8.1f %5d/%-2d %9.2f %6.2f %6.2f %6.2f %7.2f %7.2f %8.1f%s\n",
                            in.name, codec_name(codec), streams, r.fps, r.drops, live.lat50, live.lat99, r.window,
                            live.mostInFlight, r.cpuPerFrame, stage[0], stage[1],
                            stage[2], stage[3], std::max(0.0, r.cpuPerFrame - before), double(r.peakKiB) / 1024.0,
                            r.ok ? "" : "  (incomplete)");
                std::fflush(stdout);
            }
        }
    }
    if (!everything) return 0;
    // The branch's overhead over the encodes themselves: 720p input, three streams, H.264.
    const std::vector<Size> three = inputs[0].outputs;
    for (Codec codec : {Codec::h264_baseline, Codec::h264_main}) {
        const Result r = run_alone(inputs[0].size, three, codec, Stage::encode, frames);
        const double alone =
            encoders_alone(inputs[0].size, three, codec == Codec::h264_main ? H264_MAIN : H264_BASELINE, frames);
        std::printf("%s 1280x720 3 streams: branch %.2f ms CPU/frame, the three encodes alone %.2f ms: ratio %.2f\n",
                    codec_name(codec), r.cpuPerFrame, alone, alone > 0 ? r.cpuPerFrame / alone : 0.0);
    }
    return 0;
}
