// ALSA capture: hardware parameters tested for exact rates and channel counts, reads without
// blocking from the pin's thread, chunks of the asked duration.
#include "platform/capture_devices/alsa_backend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace capdev {
namespace {

// Captures from one open PCM handle, which it owns and closes. The caller sets the format and
// calls Start, then keeps calling Idle, which reads what the device has ready into pending_ and
// passes it to the callback in chunks of a set duration. Start resets the counters and Stop ends
// reading. A read error other than an overrun or a suspend marks the channel lost for good, after
// which Start and Idle only report the loss.
class AlsaChannel : public CaptureChannel {
public:
    explicit AlsaChannel(snd_pcm_t* pcm) : pcm_(pcm), clock_(SteadyCaptureClock()) {}
    ~AlsaChannel() override { snd_pcm_close(pcm_); }
    MediaKind Kind() const override { return MediaKind::Sound; }
    // Chunk times count frames, so a second has as many ticks as the sample rate.
    int TimeScale() const override { return static_cast<int>(kept_.sampleRate); }

    int SetSoundFormat(const SoundFormat& f) override {
        if (Supports(f)) kept_ = f;
        return kCaptureOk;  // the caller reads back what the device kept
    }
    int GetSoundFormat(SoundFormat* f) const override {
        *f = kept_;
        return kCaptureOk;
    }
    int SetChunkSeconds(float seconds) override {
        // Written as a negation so that NaN is refused too.
        if (!(seconds > 0)) return kCaptureUnsupported;
        chunk_seconds_ = seconds;
        return kCaptureOk;
    }
    int SetGain(float gain) override {
        gain_ = std::clamp(gain, 0.0f, 1.0f);
        return kCaptureOk;
    }
    void SetClock(std::shared_ptr<CaptureClock> clock) override { clock_ = clock ? std::move(clock) : SteadyCaptureClock(); }
    std::shared_ptr<CaptureClock> Clock() const override { return clock_; }
    void SetDeviceLostListener(std::function<void()> listener) override { lost_listener_ = std::move(listener); }

    int Start() override {
        if (lost_) return kCaptureDeviceLost;
        // Hardware parameters cannot be changed while the stream runs, so it is stopped first.
        snd_pcm_drop(pcm_);
        if (Apply(kept_) < 0 || snd_pcm_prepare(pcm_) < 0 || snd_pcm_start(pcm_) < 0) return kCaptureFailed;
        frames_done_ = 0;
        pending_.clear();
        running_ = true;
        return kCaptureOk;
    }
    // Nothing is kept for resuming: Start clears the partial chunk and counts time from 0 again.
    int Pause() override { return Stop(); }
    int Stop() override {
        running_ = false;
        snd_pcm_drop(pcm_);
        return kCaptureOk;
    }
    int Idle(const CaptureCallbacks& cb) override {
        if (lost_) return kCaptureDeviceLost;
        if (!running_) return kCaptureOk;
        const size_t frame_bytes = static_cast<size_t>(kept_.channels) * kept_.bitsPerSample / 8;
        // At 0.25 s and 44100 Hz a chunk is 11025 frames. The minimum of one frame keeps the
        // delivery loop from running forever on chunks of zero bytes.
        const size_t chunk_frames = std::max<size_t>(1, std::lround(chunk_seconds_ * kept_.sampleRate));
        uint8_t block[16384];
        for (;;) {
            const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, block, sizeof block / frame_bytes);
            if (n == -EAGAIN) break;
            if (n == -EPIPE || n == -ESTRPIPE) {  // overrun: start again, times continue from the clock
                // Leaving the loop instead of reading on lets complete chunks go out now; the next
                // Idle reads the restarted stream.
                snd_pcm_prepare(pcm_);
                snd_pcm_start(pcm_);
                break;
            }
            if (n < 0) return Lost();
            if (n == 0) break;
            if (gain_ < 1.0f && kept_.bitsPerSample == 16) ApplyGain(block, static_cast<size_t>(n) * kept_.channels);
            pending_.insert(pending_.end(), block, block + static_cast<size_t>(n) * frame_bytes);
        }
        while (pending_.size() >= chunk_frames * frame_bytes) {
            // The time of the chunk's first frame: 0, 11025, 22050 for chunks of 11025 frames.
            // Only the low 32 bits are kept.
            const auto time = static_cast<int32_t>(static_cast<uint32_t>(frames_done_));
            // The pointer goes into pending_, whose bytes the erase below moves, so the callback
            // has to copy what it wants to keep.
            if (cb.onSound) cb.onSound(SoundChunk{pending_.data(), chunk_frames * frame_bytes, time, 0});
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(chunk_frames * frame_bytes));
            frames_done_ += chunk_frames;
        }
        return kCaptureOk;
    }

private:
    static snd_pcm_format_t Format(uint16_t bits) { return bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE; }
    bool Supports(const SoundFormat& f) const {
        if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return false;
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        // The tests query the device's full parameter space and configure nothing; the final 0
        // asks for exactly this rate, not a near one.
        return snd_pcm_hw_params_any(pcm_, hw) >= 0 &&
               snd_pcm_hw_params_test_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
               snd_pcm_hw_params_test_format(pcm_, hw, Format(f.bitsPerSample)) == 0 &&
               snd_pcm_hw_params_test_channels(pcm_, hw, f.channels) == 0 &&
               snd_pcm_hw_params_test_rate(pcm_, hw, f.sampleRate, 0) == 0;
    }
    // Each set call narrows the space for the next; the device takes the result only in the
    // closing snd_pcm_hw_params call.
    int Apply(const SoundFormat& f) {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        if (snd_pcm_hw_params_any(pcm_, hw) < 0) return -1;
        if (snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return -1;
        if (snd_pcm_hw_params_set_format(pcm_, hw, Format(f.bitsPerSample)) < 0) return -1;
        if (snd_pcm_hw_params_set_channels(pcm_, hw, f.channels) < 0) return -1;
        if (snd_pcm_hw_params_set_rate(pcm_, hw, f.sampleRate, 0) < 0) return -1;
        return snd_pcm_hw_params(pcm_, hw);
    }
    void ApplyGain(uint8_t* pcm, size_t samples) const {
        for (size_t i = 0; i < samples; ++i) {
            int16_t s;
            // A byte buffer promises no alignment for int16_t, hence memcpy. As gain_ is at most
            // 1, the product stays in range: 1001 at 0.5 gives 501.
            std::memcpy(&s, pcm + 2 * i, 2);
            s = static_cast<int16_t>(std::lround(s * gain_));
            std::memcpy(pcm + 2 * i, &s, 2);
        }
    }
    int Lost() {
        // The flag is set before the listener runs, so the notice goes out once even if the
        // listener calls back into the channel.
        if (!lost_) {
            lost_ = true;
            running_ = false;
            if (lost_listener_) lost_listener_();
        }
        return kCaptureDeviceLost;
    }

    snd_pcm_t* pcm_;
    std::shared_ptr<CaptureClock> clock_;
    SoundFormat kept_;
    float chunk_seconds_ = 0.25f;
    float gain_ = 1.0f;
    bool running_ = false, lost_ = false;
    uint64_t frames_done_ = 0;
    std::vector<uint8_t> pending_;
    std::function<void()> lost_listener_;
};

}  // namespace

std::vector<DeviceInfo> AlsaBackend::ListDevices(MediaKind kind) {
    std::vector<DeviceInfo> devices;
    if (kind != MediaKind::Sound) return devices;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        const std::string hw = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
        snd_ctl_card_info_t* info;
        snd_ctl_card_info_alloca(&info);
        std::string card_name = hw;
        if (snd_ctl_card_info(ctl, info) == 0) card_name = snd_ctl_card_info_get_name(info);
        int dev = -1;
        while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
            snd_pcm_info_t* pcm;
            snd_pcm_info_alloca(&pcm);
            snd_pcm_info_set_device(pcm, static_cast<unsigned>(dev));
            snd_pcm_info_set_subdevice(pcm, 0);
            snd_pcm_info_set_stream(pcm, SND_PCM_STREAM_CAPTURE);
            // The query fails for a device without a capture stream, which keeps playback-only
            // devices out of the list.
            if (snd_ctl_pcm_info(ctl, pcm) < 0) continue;
            DeviceInfo d;
            d.name = card_name;
            // Gives a string such as hw:0,2, which Open passes to ALSA as it is.
            d.uid = hw + "," + std::to_string(dev);
            devices.push_back(d);
        }
        snd_ctl_close(ctl);
    }
    MakeNamesUnique(devices);
    // Filled after the renaming, so that the single input carries the final name.
    for (auto& d : devices) d.inputs = {d.name};
    return devices;
}

int AlsaBackend::Open(MediaKind kind, const DeviceInfo& device, size_t input, std::unique_ptr<CaptureChannel>* out) {
    if (kind != MediaKind::Sound || input >= device.inputs.size()) return kCaptureNoDevice;
    snd_pcm_t* pcm = nullptr;
    // Idle reads until the device answers EAGAIN; without the non-blocking mode it would wait
    // inside the read instead.
    const int rc = snd_pcm_open(&pcm, device.uid.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0) return rc == -EBUSY ? kCaptureBusy : kCaptureNoDevice;
    *out = std::make_unique<AlsaChannel>(pcm);
    return kCaptureOk;
}

}  // namespace capdev
