// Synthetic capture devices: paced test pattern frames and test tone chunks on the capture clock.
#include "platform/capture_devices/synthetic_devices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/capture_devices/test_pattern.h"

namespace capdev {
namespace {

std::atomic<uint64_t> g_wholePaints{0};

std::mutex g_switchLock;
std::map<std::string, std::string> g_switches;  // guarded by g_switchLock

std::string env(const char* name) {
    {
        std::lock_guard lock(g_switchLock);
        if (auto it = g_switches.find(name); it != g_switches.end()) return it->second;
    }
    const char* v = std::getenv(name);
    return v ? v : "";
}

int64_t env_int(const char* name, int64_t fallback) {
    const std::string v = env(name);
    if (v.empty()) return fallback;
    return std::strtoll(v.c_str(), nullptr, 10);
}

bool busy(MediaKind kind) {
    const std::string b = env("HALVANE_TEST_BUSY");
    return b == "all" || (b == "video" && kind == MediaKind::Video) || (b == "sound" && kind == MediaKind::Sound);
}

bool stalls(MediaKind kind) {
    const std::string s = env("HALVANE_TEST_STALL");
    return (s == "video" && kind == MediaKind::Video) || (s == "sound" && kind == MediaKind::Sound);
}

bool loses(MediaKind kind) {
    const std::string k = env("HALVANE_TEST_LOSE_KIND");
    return k.empty() || (k == "video" && kind == MediaKind::Video) || (k == "sound" && kind == MediaKind::Sound);
}

int32_t wrap32(int64_t ticks) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ticks))); }

// Shared start, pause and loss handling; subclasses deliver what is due.
class SyntheticChannel : public CaptureChannel {
public:
    explicit SyntheticChannel(MediaKind kind)
        : clock_(SteadyCaptureClock()), startTicks_(env_int("HALVANE_TEST_START_TICKS", 0)), kind_(kind) {}
    void SetClock(std::shared_ptr<CaptureClock> clock) override { clock_ = clock ? std::move(clock) : SteadyCaptureClock(); }
    std::shared_ptr<CaptureClock> Clock() const override { return clock_; }
    int Start() override {
        if (lost_) return kCaptureDeviceLost;
        // Read at every start: a test may let a device go away in one session and not in the next.
        loseAfterMicros_ = loses(kind_) ? env_int("HALVANE_TEST_LOSE_AFTER_MS", -1) * 1000 : -1;
        stalled_ = stalls(kind_);
        startMicros_ = clock_->NowMicros();
        running_ = true;
        Restart();
        return kCaptureOk;
    }
    int Pause() override {
        running_ = false;
        return kCaptureOk;
    }
    int Stop() override {
        running_ = false;
        return kCaptureOk;
    }
    void SetDeviceLostListener(std::function<void()> listener) override { lostListener_ = std::move(listener); }
    int Idle(const CaptureCallbacks& callbacks) override {
        if (lost_) return kCaptureDeviceLost;
        if (!running_) return kCaptureOk;
        const int64_t elapsed = clock_->NowMicros() - startMicros_;
        if (loseAfterMicros_ >= 0 && elapsed >= loseAfterMicros_) {
            lost_ = true;
            running_ = false;
            if (lostListener_) lostListener_();
            return kCaptureDeviceLost;
        }
        if (!stalled_) Deliver(elapsed, callbacks);
        return kCaptureOk;
    }

protected:
    virtual void Restart() = 0;
    virtual void Deliver(int64_t elapsedMicros, const CaptureCallbacks& callbacks) = 0;

    std::shared_ptr<CaptureClock> clock_;
    const int64_t startTicks_;

private:
    const MediaKind kind_;
    int64_t loseAfterMicros_ = -1;
    bool stalled_ = false;
    int64_t startMicros_ = 0;
    bool running_ = false;
    bool lost_ = false;
    std::function<void()> lostListener_;
};

// A comma-separated list from the environment.
std::vector<std::string> env_list(const char* name) {
    std::vector<std::string> out;
    std::stringstream list(env(name));
    std::string item;
    while (std::getline(list, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

class PatternChannel : public SyntheticChannel {
public:
    PatternChannel() : SyntheticChannel(MediaKind::Video) {
        // Test settings: the pixel formats and frame rates the pattern takes (all when unset).
        formats_ = env_list("HALVANE_TEST_VIDEO_SUBTYPES");
        for (const std::string& r : env_list("HALVANE_TEST_FRAME_RATES")) rates_.push_back(std::strtod(r.c_str(), nullptr));
        const std::string jump = env("HALVANE_TEST_DV_JUMP");
        if (const auto colon = jump.find(':'); colon != std::string::npos) {
            jumpFrame_ = std::strtoll(jump.c_str(), nullptr, 10);
            jumpMillis_ = std::strtoll(jump.c_str() + colon + 1, nullptr, 10);
        }
        grain_ = env("HALVANE_TEST_GRAIN") == "1";
        SetVideoSize(320, 240);
    }
    MediaKind Kind() const override { return MediaKind::Video; }
    int TimeScale() const override { return kSyntheticVideoTimeScale; }
    int SetVideoSize(int width, int height) override {
        if (width < 32 || height < 32 || width > 1920 || height > 1080) return kCaptureUnsupported;
        // Only noted: the capture filter tries every size it lists, and the picture is made and
        // painted when a frame at the size is due. One of another size is let go.
        width_ = width;
        height_ = height;
        if (static_cast<size_t>(width) * height * 4 != pixelBytes_) {
            pixels_.reset();
            pixelBytes_ = 0;
        }
        painter_.Forget();
        return kCaptureOk;
    }
    int SetFrameRate(uint32_t fixedRate) override {
        if (!rates_.empty()) {
            const double fps = fixedRate / 65536.0;
            if (!std::any_of(rates_.begin(), rates_.end(), [&](double r) { return std::fabs(r - fps) < 0.005; }))
                return kCaptureUnsupported;
        }
        rate_ = fixedRate ? fixedRate : (30u << 16);
        return kCaptureOk;
    }
    bool AcceptsPixelFormat(const std::string& fourcc) const override {
        if (formats_.empty()) return CaptureChannel::AcceptsPixelFormat(fourcc);
        return std::find(formats_.begin(), formats_.end(), fourcc) != formats_.end();
    }
    int GetFrameRate(uint32_t* fixedRate) const override {
        *fixedRate = rate_;
        return kCaptureOk;
    }
    int SetControl(const std::string& name, int32_t value) override {
        for (const Control& c : kControls) {
            if (name != c.key) continue;
            if (value < c.minimum || value > c.maximum) return kCaptureUnsupported;
            adjustment_.*c.member = value;
            return kCaptureOk;
        }
        return kCaptureUnsupported;
    }
    std::vector<PictureControl> ListControls() const override {
        std::vector<PictureControl> list;
        for (const Control& c : kControls)
            list.push_back(PictureControl{c.key, c.label, c.minimum, c.maximum, 1, c.defaultValue, adjustment_.*c.member});
        return list;
    }
    bool SupportsTimecode() const override { return true; }
    int GetTimecode(int32_t time, uint8_t tc[4]) const override {
        const int64_t ticks = static_cast<int64_t>(static_cast<uint32_t>(time - wrap32(startTicks_)));
        const int64_t frame = ticks * rate_ / (static_cast<int64_t>(kSyntheticVideoTimeScale) << 16);
        const int64_t fps = std::max<int64_t>(1, (rate_ + 0x8000) >> 16);
        const int64_t seconds = frame / fps;
        tc[0] = static_cast<uint8_t>(seconds / 3600 % 24);
        tc[1] = static_cast<uint8_t>(seconds / 60 % 60);
        tc[2] = static_cast<uint8_t>(seconds % 60);
        tc[3] = static_cast<uint8_t>(frame % fps);
        return kCaptureOk;
    }

private:
    void Restart() override {
        next_ = 0;
        firstFrameMicros_ = env_int("HALVANE_TEST_FIRST_FRAME_MS", 0) * 1000;
    }
    void Deliver(int64_t elapsed, const CaptureCallbacks& cb) override {
        if (elapsed < firstFrameMicros_) return;
        // Like a camera's driver, which fills its few buffers while nobody asks: every frame that
        // fell due since the last call comes, in order, each at its own time, as fast as the
        // consumer takes them; only frames older than the buffers hold are skipped, and their
        // numbers show it.
        const int64_t due = elapsed * rate_ / (int64_t{1000000} << 16);
        next_ = std::max(next_, due - (kHeldFrames - 1));
        for (; next_ <= due && (!cb.wantsFrame || cb.wantsFrame()); ++next_) DeliverFrame(next_, cb);
    }
    void DeliverFrame(int64_t due, const CaptureCallbacks& cb) {
        const size_t bytes = static_cast<size_t>(width_) * height_ * 4;
        if (bytes != pixelBytes_) {
            // Not cleared: the first frame at a size is drawn whole.
            pixels_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
            pixelBytes_ = bytes;
            painter_.Forget();
        }
        if (grain_) {
            // Grain changes the whole picture every frame.
            DrawTestPattern(pixels_.get(), width_, height_, static_cast<uint32_t>(due));
            AddTestGrain(pixels_.get(), width_, height_, static_cast<uint32_t>(due));
            AdjustPicture(pixels_.get(), width_, height_, adjustment_);
            painter_.Forget();
            ++g_wholePaints;
        } else if (painter_.Paint(pixels_.get(), width_, height_, static_cast<uint32_t>(due), adjustment_)) {
            ++g_wholePaints;
        }
        int64_t ticks = startTicks_ + due * (static_cast<int64_t>(kSyntheticVideoTimeScale) << 16) / rate_;
        if (jumpFrame_ >= 0 && due >= jumpFrame_) ticks += jumpMillis_ * kSyntheticVideoTimeScale / 1000;
        if (!cb.onFrame) return;
        VideoFrame frame{pixels_.get(), pixelBytes_, width_, height_, width_ * 4, wrap32(ticks), due};
        // Drawn again where the consumer wants it, from what that buffer still holds: cheaper than a
        // copy. Grain changes every pixel, so there a copy is as cheap.
        const std::function<void(uint8_t*, uint64_t)> draw = [&](uint8_t* bgra, uint64_t held) {
            painter_.Paint(held, bgra, width_, height_, static_cast<uint32_t>(due), adjustment_);
        };
        if (!grain_) frame.draw = &draw;
        cb.onFrame(frame);
    }

    // As many frames as a camera's driver buffers (the V4L2 backend asks for four).
    static constexpr int64_t kHeldFrames = 4;

    int width_ = 0, height_ = 0;
    std::vector<std::string> formats_;
    std::vector<double> rates_;
    uint32_t rate_ = 30u << 16;
    int64_t next_ = 0;
    int64_t firstFrameMicros_ = 0;
    int64_t jumpFrame_ = -1, jumpMillis_ = 0;
    bool grain_ = false;
    PictureAdjustment adjustment_;
    std::unique_ptr<uint8_t[]> pixels_;  // made at the first frame of a size
    size_t pixelBytes_ = 0;
    TestPatternPainter painter_;  // what pixels_ holds between frames

    struct Control {
        const char* key;
        const char* label;
        int PictureAdjustment::*member;
        int minimum, maximum, defaultValue;
    };
    using A = PictureAdjustment;
    static constexpr Control kControls[] = {
        {"brightness", "Brightness", &A::brightness, A::kMinBrightness, A::kMaxBrightness, A::kDefaultBrightness},
        {"contrast", "Contrast", &A::contrast, A::kMinContrast, A::kMaxContrast, A::kDefaultContrast},
        {"saturation", "Saturation", &A::saturation, A::kMinSaturation, A::kMaxSaturation, A::kDefaultSaturation}};
};

class ToneChannel : public SyntheticChannel {
public:
    ToneChannel() : SyntheticChannel(MediaKind::Sound) {
        std::stringstream list(env("HALVANE_TEST_SOUND_FORMATS"));
        std::string item;
        while (std::getline(list, item, ',')) {
            SoundFormat f;
            f.sampleRate = static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 10));
            const auto x = item.find('x');
            f.channels = x == std::string::npos ? 2 : static_cast<uint16_t>(std::atoi(item.c_str() + x + 1));
            if (f.sampleRate) accepted_.push_back(f);
        }
        if (!accepted_.empty()) kept_ = accepted_.front();
    }
    MediaKind Kind() const override { return MediaKind::Sound; }
    int TimeScale() const override { return static_cast<int>(kept_.sampleRate); }
    int SetSoundFormat(const SoundFormat& f) override {
        if (Accepts(f)) kept_ = f;
        else if (!accepted_.empty()) kept_ = accepted_.front();
        return kCaptureOk;  // like a device: it keeps what it can, the caller reads back
    }
    int GetSoundFormat(SoundFormat* f) const override {
        *f = kept_;
        return kCaptureOk;
    }
    int SetChunkSeconds(float seconds) override {
        if (!(seconds > 0)) return kCaptureUnsupported;
        chunkSeconds_ = seconds;
        return kCaptureOk;
    }
    int SetGain(float gain) override {
        gain_ = std::clamp(gain, 0.0f, 1.0f);
        return kCaptureOk;
    }

private:
    bool Accepts(const SoundFormat& f) const {
        if (f.bitsPerSample != 16 || f.channels < 1 || f.channels > 2 || f.sampleRate < 5000 || f.sampleRate > 96000)
            return false;
        if (accepted_.empty()) return true;
        return std::any_of(accepted_.begin(), accepted_.end(), [&](const SoundFormat& a) {
            return a.sampleRate == f.sampleRate && a.channels == f.channels;
        });
    }
    void Restart() override { chunk_ = 0; }
    void Deliver(int64_t elapsed, const CaptureCallbacks& cb) override {
        const uint32_t frames = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(chunkSeconds_ * kept_.sampleRate)));
        const int64_t available = elapsed * kept_.sampleRate / 1000000;
        const size_t bytes = static_cast<size_t>(frames) * kept_.channels * 2;
        if (buffer_.size() != bytes) buffer_.assign(bytes, 0);
        while ((chunk_ + 1) * static_cast<int64_t>(frames) <= available) {
            const uint64_t first = static_cast<uint64_t>(chunk_) * frames;
            SynthesizeTone(buffer_.data(), frames, kept_.sampleRate, kept_.channels, first);
            if (gain_ < 1.0f) ApplyGain();
            ++chunk_;
            if (cb.onSound)
                cb.onSound(SoundChunk{buffer_.data(), buffer_.size(), wrap32(startTicks_ + static_cast<int64_t>(first)), 0});
        }
    }
    void ApplyGain() {
        for (size_t i = 0; i + 1 < buffer_.size(); i += 2) {
            auto s = static_cast<int16_t>(buffer_[i] | (buffer_[i + 1] << 8));
            s = static_cast<int16_t>(std::lround(s * gain_));
            buffer_[i] = static_cast<uint8_t>(s);
            buffer_[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
        }
    }

    std::vector<SoundFormat> accepted_;
    SoundFormat kept_;
    float chunkSeconds_ = 0.25f;
    float gain_ = 1.0f;
    int64_t chunk_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace

uint64_t TestPatternWholePaints() { return g_wholePaints.load(); }

void SetTestSwitch(const std::string& name, const char* value) {
    std::lock_guard lock(g_switchLock);
    if (value) g_switches[name] = value;
    else g_switches.erase(name);
}

std::vector<DeviceInfo> SyntheticBackend::ListDevices(MediaKind kind) {
    const bool dv = env("HALVANE_TEST_DV") == "1";
    DeviceInfo d;
    if (kind == MediaKind::Video) {
        d.name = dv ? "DV Video" : kTestPatternName;
        d.inputs = {kTestPatternName};
        d.uid = "synthetic:pattern";
    } else {
        d.name = dv ? "DV Audio" : kTestToneName;
        d.inputs = {kTestToneName};
        d.uid = "synthetic:tone";
    }
    return {d};
}

int SyntheticBackend::Open(MediaKind kind, const DeviceInfo& device, size_t input, std::unique_ptr<CaptureChannel>* out) {
    if (input >= device.inputs.size()) return kCaptureNoDevice;
    if (busy(kind)) return kCaptureBusy;
    if (kind == MediaKind::Video) *out = std::make_unique<PatternChannel>();
    else *out = std::make_unique<ToneChannel>();
    return kCaptureOk;
}

}  // namespace capdev
