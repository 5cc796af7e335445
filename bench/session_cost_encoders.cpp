// The encoders of a session profile alone, for bench/session_cost: the same encodes of the same
// frames as the session, with nothing around them. The frames are the test pattern at the profile's
// capture size, converted to YV12 and scaled to every output size with the routines the session's
// filters use, made ahead on a thread of their own whose CPU is not counted. The encodes run on the
// main thread one stream after another, as the encoder filters drive them: H.264 through the kit
// (one CH264Encoder per stream), VP6 through one codec instance per stream (CBrixVp6Encoder).
// Frames are paced at the profile's frame rate unless --unpaced.
// Prints one line: cpu=SECONDS frames=N peak_kib=KIB
// Usage: session_cost_encoders PROFILE FRAMES [--unpaced]
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/control/video_encoder_values.h"
#include "process_usage.h"
#include "filters/pp_scaler.h"
#include "graph/media_type.h"
#include "graph/own_ids.h"
#include "graph/published_ids.h"
#include "platform/capture_devices/test_pattern.h"
#include "settings/startup_profile.h"
#include "video_encoders/h264_encoder.h"
#include "video_encoders/vp6_encoder_instance.h"
#include "vp6/encoder/color_convert.h"
#include "vp6/encoder/input_stage.h"

namespace {

using bench::peak_kib;
using bench::process_cpu;

struct Size {
    int w, h;
};

// Stream s is sizes[s] at kbps[s]: the two vectors are parallel, and read_plan cuts them to one
// length, so later loops index both by either one's size.
struct Plan {
    Size input{};
    double fps = 0;
    int format = 0;  // 1 VP6, 2 H.264
    std::vector<Size> sizes;
    std::vector<int> kbps;
    EncoderSettings vp6;
    H264EncoderSettings h264;
};

// The clock belongs to the calling thread, so this must run on the thread being measured;
// FrameMaker calls it from inside its own run().
double thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Text that does not start with a number gives 0, which read_plan then rejects for the capture
// width and height.
int number(const std::wstring& text) { return std::atoi(std::string(text.begin(), text.end()).c_str()); }

bool read_plan(const char* path, Plan& plan) {
    CStartupProfile profile;
    const std::string narrow(path);
    profile.Initialize(CStartupProfile::WString(std::wstring(narrow.begin(), narrow.end())));
    CStartupProfile::WString title, text;
    if (profile.Read(title, text) < 0) return false;
    plan.input = {number(profile.m_videoWidth), number(profile.m_videoHeight)};
    // Parsed as floating point, unlike the sizes and rates, so that a rate such as 29.97 keeps its
    // fraction.
    plan.fps = std::atof(std::string(profile.m_videoFrameRate.begin(), profile.m_videoFrameRate.end()).c_str());
    plan.format = profile.m_videoFormat;
    for (const auto& s : profile.m_outputSizes) plan.sizes.push_back({number(s.m_width), number(s.m_height)});
    for (const auto& r : profile.m_videoDatarates) plan.kbps.push_back(number(r));
    plan.vp6 = profile.m_vp6Settings;
    plan.h264 = profile.m_h264Settings;
    // A stream needs both a size and a rate, so the longer list is cut: three sizes with two rates
    // leave two streams.
    const std::size_t n = std::min(plan.sizes.size(), plan.kbps.size());
    plan.sizes.resize(n);
    plan.kbps.resize(n);
    return n > 0 && plan.fps > 0 && plan.input.w > 0 && plan.input.h > 0;
}

// One frame of every stream, YV12, each picture exactly its stream's size.
using Pictures = std::vector<std::vector<uint8_t>>;

// Makes the session's pictures ahead of the encodes: the pattern drawn, converted, scaled.
class FrameMaker {
public:
    // Only a reference to the plan is kept, so the plan must outlive the maker. The thread starts
    // last, once the ring and every scaler pair are in place, because run() reads them without
    // taking the lock.
    FrameMaker(const Plan& plan, int frames) : m_plan(plan), m_frames(frames), m_ring(kRing) {
        InitCCLib();
        for (const Size& s : plan.sizes) {
            brix_ppscaler* luma = nullptr;
            brix_ppscaler* chroma = nullptr;
            // A stream at the capture size keeps two null scalers, which run() takes as the sign
            // to copy the picture instead of scaling it.
            if (s.w != plan.input.w || s.h != plan.input.h) {
                brix_ppscaler_init(&luma, 2, plan.input.w, plan.input.h, s.w, s.h, 1);
                brix_ppscaler_init(&chroma, 2, plan.input.w / 2, plan.input.h / 2, s.w / 2, s.h / 2, 1);
            }
            m_scalers.push_back({luma, chroma});
        }
        m_thread = std::thread([this] { run(); });
    }
    // The flag is set under the lock so that the thread cannot miss it between testing its
    // condition and going to sleep. The join comes before the scalers are destroyed, since the
    // thread may still be in the middle of a frame that uses them.
    ~FrameMaker() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
        for (auto& [luma, chroma] : m_scalers) {
            if (luma) brix_ppscaler_destroy(&luma);
            if (chroma) brix_ppscaler_destroy(&chroma);
        }
    }
    // Waits for frame k; valid until done(k).
    const Pictures& get(int k) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return m_made > k; });
        return m_ring[std::size_t(k % kRing)];
    }
    // Frames are to be given back in order, as m_used = k + 1 frees every frame up to k at once.
    void done(int k) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_used = k + 1;
        }
        m_changed.notify_all();
    }
    double cpu() const { return m_cpu.load(); }

private:
    // Frames the maker may be ahead of the encoder. With 4, frames 0 to 3 are made at once and
    // frame 4, which goes into slot 0 again, waits for done(0).
    static constexpr int kRing = 4;

    void run() {
        const Size in = m_plan.input;
        std::vector<uint8_t> bgra(std::size_t(in.w) * in.h * 4), yv12(std::size_t(in.w) * in.h * 3 / 2);
        for (int k = 0; k < m_frames; ++k) {
            {
                std::unique_lock<std::mutex> hold(m_lock);
                // The lock is held only for this test. Drawing and scaling then write the slot
                // unlocked: its old frame has been given back, and the new one stays hidden from
                // get() until m_made is raised.
                m_changed.wait(hold, [&] { return m_stop || k - m_used < kRing; });
                if (m_stop) break;
            }
            capdev::DrawTestPattern(bgra.data(), in.w, in.h, uint32_t(k));
            const std::size_t luma = std::size_t(in.w) * in.h;
            uint8_t* y = yv12.data();
            // YV12 puts V before U, each a quarter of the luma size. At 640x480 luma takes 307200
            // bytes, V starts at 307200 and U at 384000.
            uint8_t* v = y + luma;
            uint8_t* u = v + luma / 4;
            RGB32toYV12(bgra.data(), in.w, in.h, y, u, v, in.w * 4, in.w);
            Pictures& slot = m_ring[std::size_t(k % kRing)];
            // From the second round of the ring on, this and the resize of each picture change
            // nothing, so the buffers are reused without new allocations.
            slot.resize(m_plan.sizes.size());
            for (std::size_t s = 0; s < m_plan.sizes.size(); ++s) {
                const Size o = m_plan.sizes[s];
                std::vector<uint8_t>& p = slot[s];
                p.resize(std::size_t(o.w) * o.h * 3 / 2);
                auto [lumaScaler, chromaScaler] = m_scalers[s];
                if (!lumaScaler) {
                    std::memcpy(p.data(), yv12.data(), p.size());
                    continue;
                }
                const std::size_t oluma = std::size_t(o.w) * o.h;
                brix_ppscaler_resize(lumaScaler, y, p.data(), in.w, o.w);
                brix_ppscaler_resize(chromaScaler, v, p.data() + oluma, in.w / 2, o.w / 2);
                brix_ppscaler_resize(chromaScaler, u, p.data() + oluma + oluma / 4, in.w / 2, o.w / 2);
            }
            {
                // Publishing the frame under the lock also makes the finished pixels visible to
                // the thread that wakes in get().
                std::lock_guard<std::mutex> hold(m_lock);
                m_made = k + 1;
            }
            m_changed.notify_all();
            // Stored after every frame because run(plan, ...) reads the figure while this thread
            // may still exist; hence the atomic.
            m_cpu = thread_cpu();
        }
        m_cpu = thread_cpu();
    }

    const Plan& m_plan;
    const int m_frames;
    std::vector<Pictures> m_ring;
    std::vector<std::pair<brix_ppscaler*, brix_ppscaler*>> m_scalers;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_made = 0, m_used = 0;  // guarded by m_lock
    bool m_stop = false;
    std::atomic<double> m_cpu{0};
    std::thread m_thread;
};

// Encodes `frames` frames with one encoder per stream; `encode(k, pictures)` does one frame.
template <class Encode>
double run(const Plan& plan, int frames, bool paced, Encode encode) {
    FrameMaker maker(plan, frames);
    const double cpu0 = process_cpu();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < frames; ++k) {
        const Pictures& pictures = maker.get(k);
        // Each deadline is counted from the start, not from the previous frame, so a slow encode
        // does not shift the later ones: at 30 fps frame 15 is due at 0.5 s. A deadline already
        // past returns at once.
        if (paced) std::this_thread::sleep_until(start + std::chrono::duration<double>(k / plan.fps));
        encode(k, pictures);
        maker.done(k);
    }
    return process_cpu() - cpu0 - maker.cpu();
}

// Opens every encoder before the first frame, so setup stays out of the figure. A refused stream
// ends the run with -1, which main turns into exit code 1.
double run_h264(const Plan& plan, int frames, bool paced) {
    const int spacing = TWCore::KeyFrameSpacing(plan.fps, plan.h264.m_keyframeFrequency);
    const H264Profiles profile = plan.h264.m_profile == H264EncoderSettings::kMain ? H264_MAIN : H264_BASELINE;
    const H264Levels level = TWCore::H264LevelCode(plan.h264.Level());
    std::vector<std::unique_ptr<brixds::CH264Encoder>> encoders;
    for (std::size_t s = 0; s < plan.sizes.size(); ++s) {
        auto e = std::make_unique<brixds::CH264Encoder>(unsigned(s), [](brixds::tUIDAndConfRecord, tCallbackInfo) {});
        // As the filter sets a stream up: profile first (it resets the rest), then the others.
        e->SetProfile(profile);
        e->SetLevel(level);
        e->SetWidthHeight(unsigned(plan.sizes[s].w), unsigned(plan.sizes[s].h));
        e->SetKeyFrameInterval(spacing);
        // The profile holds kilobits per second and the encoder is given bits: 500 becomes 500000.
        e->SetBitrate(unsigned(plan.kbps[s]) * 1000);
        e->SetFrameRate(plan.fps);
        if (e->InitEncoder() != 0) {
            std::fprintf(stderr, "stream %zu: the kit refused its settings\n", s + 1);
            return -1;
        }
        encoders.push_back(std::move(e));
    }
    const double cpu = run(plan, frames, paced, [&](int, const Pictures& pictures) {
        for (std::size_t s = 0; s < encoders.size(); ++s) {
            // No preview is wanted here, so the buffer is null and its length zero.
            unsigned length = 0;
            encoders[s]->PutFrame(const_cast<uint8_t*>(pictures[s].data()), plan.sizes[s].w, plan.sizes[s].h,
                                  h264_fourcc('Y', 'V', '1', '2'), nullptr, length);
        }
    });
    const double cpu0 = process_cpu();
    for (auto& e : encoders) e->UnInitialize();  // the flush of what the encoders hold is theirs
    return cpu + process_cpu() - cpu0;
}

BITMAPINFO header_of(const GUID& subtype, Size s, REFERENCE_TIME frameTime) {
    const kaze::DS::MediaType type(subtype, s.w, s.h, frameTime);
    BITMAPINFO header;
    // Clears the colour entry that follows the header as well, since only bmiHeader is filled
    // below.
    std::memset(&header, 0, sizeof header);
    header.bmiHeader = *kaze::ds_bitmapinfoheader(type);
    return header;
}

double run_vp6(const Plan& plan, int frames, bool paced) {
    const EncoderSettings& v = plan.vp6;
    const int spacing = TWCore::KeyFrameSpacing(plan.fps, v.m_keyframeFrequency);
    const int intervalMs = TWCore::VP6KeyFrameIntervalMs(v.m_keyframeFrequency);
    const int buffer = TWCore::VP6BufferLevelMs(v.m_datarateWindow);
    // In units of 100 ns, rounded to the nearest: 30 fps gives 333333.
    const REFERENCE_TIME frameTime = REFERENCE_TIME(10000000.0 / plan.fps + 0.5);
    const std::size_t n = plan.sizes.size();
    // One place for each stream and one for this thread, which waits at the end of every frame.
    // Declared before the encoders, so it outlives the pointers they hold to it.
    brixds::VP6FrameBarrier barrier(std::ptrdiff_t(n + 1));
    std::vector<std::unique_ptr<brixds::CBrixVp6Encoder>> encoders;
    for (std::size_t s = 0; s < n; ++s) {
        auto e = std::make_unique<brixds::CBrixVp6Encoder>(unsigned(s), &barrier);
        const Size size = plan.sizes[s];
        // As the filter sets an instance up for one stream of its size.
        unsigned rate = unsigned(plan.kbps[s]);
        unsigned q = unsigned(TWCore::VP6MaxQuantizer(plan.kbps[s], plan.fps, size.w, size.h, v.m_quality));
        e->SetOutputStreams(1);
        e->SetWidthHeight(unsigned(size.w), unsigned(size.h));
        e->SetBitrates(1, &rate);
        // Frames per thousand seconds, worked back from the rounded frame time: 333333 gives 30000
        // and 333667 gives 29970.
        e->SetFrameRate(long(10000000000LL / frameTime));
        e->SetMode(0);
        e->SetEndUsage(0);
        e->SetAllowDF(1);
        e->SetNoiseSensitivity(TWCore::VP6NoiseSensitivity(v.m_noiseReduction));
        e->SetSpeed(TWCore::VP6Speed(v.m_cpuUsage));
        e->SetMaximumBufferLevel(buffer);
        e->SetOptimalBufferLevel(buffer);
        e->SetStartingBufferLevel(buffer);
        e->SetQuantizerMax(1, &q);
        e->SetForceKeyFrameInterval(spacing);
        BITMAPINFO in = header_of(MEDIASUBTYPE_YV12, size, frameTime);
        in.bmiHeader.biSizeImage =
            uint32_t(YV12Source_InputSize(in.bmiHeader.biCompression, in.bmiHeader.biBitCount, size.w, size.h));
        e->SetRawBmiHeader(in);
        BITMAPINFO out[brixds::CBrixVp6Encoder::kStreams];
        for (BITMAPINFO& o : out) {
            o = header_of(MEDIASUBTYPE_FLV4, size, frameTime);
            o.bmiHeader.biCompression = brixds::kVP62Handler;
            // Twelve bits a pixel, in bytes: 640x480 gives 307200 * 12 / 8 = 460800. The 64-bit
            // product keeps the multiplication by 12 from overflowing.
            o.bmiHeader.biSizeImage = uint32_t((int64_t(size.w) * size.h & 0x3FFFFFFF) * 12 / 8);
        }
        e->SetCompressedBmiHeader(out);
        if (FAILED(e->InitEncoder())) {
            std::fprintf(stderr, "stream %zu: the codec did not open\n", s + 1);
            return -1;
        }
        encoders.push_back(std::move(e));
    }
    std::vector<std::vector<unsigned char>> outputs(n);
    for (std::size_t s = 0; s < n; ++s) outputs[s].resize(std::size_t(plan.sizes[s].w) * plan.sizes[s].h * 3);
    long long lastKey = -1;
    const double cpu = run(plan, frames, paced, [&](int k, const Pictures& pictures) {
        const long long start = k * frameTime;
        // The filter's rule: a key frame once the interval has passed since the last one.
        const bool forced = lastKey < 0 || start - lastKey >= (long long)intervalMs * 10000;
        std::vector<unsigned long> sizes(n), flags(n);
        std::vector<unsigned char*> out(n);
        for (std::size_t s = 0; s < n; ++s) {
            out[s] = outputs[s].data();
            sizes[s] = outputs[s].size();
            // A stream that refuses its frame will not reach the barrier, so this thread arrives
            // in its place; otherwise the wait below would never end.
            if (FAILED(encoders[s]->PutFrame(pictures[s].data(), forced ? 1 : 0, &out[s], &sizes[s], &flags[s], start)))
                (void)barrier.arrive();
        }
        barrier.arrive_and_wait();
        for (std::size_t s = 0; s < n; ++s)
            if (flags[s] == 0x10) lastKey = start;
    });
    const double cpu0 = process_cpu();
    for (auto& e : encoders) e->UnInitialize();
    return cpu + process_cpu() - cpu0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROFILE FRAMES [--unpaced]\n", argv[0]);
        return 2;
    }
    Plan plan;
    if (!read_plan(argv[1], plan)) {
        std::fprintf(stderr, "%s: no profile with video to encode\n", argv[1]);
        return 2;
    }
    // Zero, negative or non-numeric counts become one frame.
    const int frames = std::max(1, std::atoi(argv[2]));
    const bool paced = !(argc > 3 && std::strcmp(argv[3], "--unpaced") == 0);
    // Stays -1 when the profile's format is neither 1 nor 2, so that case leaves through the same
    // failure exit as an encoder that did not open.
    double cpu = -1;
    if (plan.format == 2) cpu = run_h264(plan, frames, paced);
    else if (plan.format == 1) cpu = run_vp6(plan, frames, paced);
    if (cpu < 0) return 1;
    // The peak is the whole process's and so includes the maker's ring and scalers, unlike the CPU
    // figure.
    std::printf("cpu=%.3f frames=%d peak_kib=%ld\n", cpu, frames, peak_kib());
    return 0;
}
