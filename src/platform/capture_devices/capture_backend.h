// Capture backends: what the platform camera needs of a capture device, over V4L2 cameras, ALSA
// sound inputs and the built-in synthetic devices.
//
// Contract: `ListCaptureDevices` and `OpenCaptureChannel` may be called from any thread. A
// `CaptureChannel` belongs to one camera: the camera serialises every call under its own lock, and
// `Idle` runs on the caller's (a pin's) thread and delivers pending frames and sound through the
// given callbacks before it returns. The device-lost listener may run on that same thread.
// Results are 0 for success or a negative error code (kCapture* below).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capdev {

enum : int {
    kCaptureOk = 0,
    kCaptureFailed = -1,
    kCaptureNoDevice = -2,
    kCaptureBusy = -3,
    kCaptureUnsupported = -4,
    kCaptureDeviceLost = -5,
};

enum class MediaKind { Video, Sound };

// The capture clock in place of a sound device's time base: a video channel started on a sound
// channel's clock stamps its frames on that clock. Microseconds, monotonic.
class CaptureClock {
public:
    virtual ~CaptureClock() = default;
    virtual int64_t NowMicros() const = 0;
};
std::shared_ptr<CaptureClock> SteadyCaptureClock();

// A clock that tests move by hand, also while capture threads read it.
class ManualCaptureClock : public CaptureClock {
public:
    int64_t NowMicros() const override { return now_.load(); }
    void Advance(int64_t micros) { now_ += micros; }
private:
    std::atomic<int64_t> now_{0};
};

struct DeviceInfo {
    std::string name;                 // unique among the listed devices of its kind
    std::vector<std::string> inputs;  // a camera input or a sound input; the camera opens by input name
    bool available = true;
    std::string uid;                  // backend-specific identity ("/dev/video0", "hw:1", "synthetic:tone")
};

struct SoundFormat {
    uint32_t sampleRate = 44100;
    uint16_t channels = 2;
    uint16_t bitsPerSample = 16;
    bool operator==(const SoundFormat&) const = default;
};

// A decoded frame: BGRA, top-down, exactly the size last set; valid only during the callback.
struct VideoFrame {
    const uint8_t* data;
    size_t length;
    int width;
    int height;
    int stride;
    int32_t time;  // in the channel's time scale, wrapping like a 32-bit grabber time
    // The device's count of frames since capture started, this one included in the count of those
    // before it; a jump tells how many it skipped. -1 when the device does not number its frames.
    int64_t number = -1;
    // Set by a device that draws its pictures: draws this frame's picture (the bytes of `data`)
    // into a buffer of `length` bytes with the same stride, so a consumer need not copy it. `held`
    // names what that buffer holds: the name of a picture this device drew into it earlier, with
    // nothing written there since, is brought up to date; 0, or a name it does not know, is drawn
    // whole. Valid only during the callback.
    const std::function<void(uint8_t* bgra, uint64_t held)>* draw = nullptr;
};

// A chunk of interleaved little-endian PCM; valid only during the callback.
struct SoundChunk {
    const uint8_t* data;
    size_t length;
    int32_t time;  // in the channel's time scale (the sample rate), wrapping at 32 bits
    int writeType; // 0 data, 1 reserve (no data)
};

// A picture control as the device describes it, with its current value.
struct PictureControl {
    std::string name;   // the key SetControl and the per-device settings use ("brightness", ...)
    std::string label;  // what the settings dialog shows
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t step = 1;
    int32_t defaultValue = 0;
    int32_t value = 0;
};

struct CaptureCallbacks {
    std::function<void(const VideoFrame&)> onFrame;
    std::function<void(const SoundChunk&)> onSound;
    // Asked before each frame: whether the consumer takes another one in this call. A device that
    // holds several frames keeps the rest for its next Idle, which the consumer makes as soon as
    // the frame it took is on its way; so the first frame after a pause goes out before the others
    // are drawn or converted. Null: every frame.
    std::function<bool()> wantsFrame;
};

class CaptureChannel {
public:
    virtual ~CaptureChannel() = default;
    virtual MediaKind Kind() const = 0;
    virtual int TimeScale() const = 0;

    // Video: the picture is scaled in software to exactly this size.
    virtual int SetVideoSize(int width, int height) { (void)width; (void)height; return kCaptureUnsupported; }
    // Frames per second in 16.16 fixed point; 0 means as fast as the device goes.
    virtual int SetFrameRate(uint32_t fixedRate) { (void)fixedRate; return kCaptureUnsupported; }
    virtual int GetFrameRate(uint32_t* fixedRate) const { (void)fixedRate; return kCaptureUnsupported; }
    // A named picture control ("brightness", "contrast", "saturation", "hue", "gain", "sharpness").
    virtual int SetControl(const std::string& name, int32_t value) { (void)name; (void)value; return kCaptureUnsupported; }
    // The picture controls the device offers, current values included; empty when it has none.
    virtual std::vector<PictureControl> ListControls() const { return {}; }
    // Whether the device takes this pixel format (FOURCC text, "RGB32" for 32-bit BGRA). Every
    // device delivers BGRA; the capture pin converts to another accepted format itself.
    virtual bool AcceptsPixelFormat(const std::string& fourcc) const { return fourcc == "RGB32"; }
    virtual bool SupportsTimecode() const { return false; }
    // Hours, minutes, seconds, frames of the frame at `time`.
    virtual int GetTimecode(int32_t time, uint8_t timecode[4]) const { (void)time; (void)timecode; return kCaptureUnsupported; }

    // Sound: the device may keep another format than the one asked; read it back to know.
    virtual int SetSoundFormat(const SoundFormat& format) { (void)format; return kCaptureUnsupported; }
    virtual int GetSoundFormat(SoundFormat* format) const { (void)format; return kCaptureUnsupported; }
    virtual int SetChunkSeconds(float seconds) { (void)seconds; return kCaptureUnsupported; }
    virtual int SetGain(float gain) { (void)gain; return kCaptureUnsupported; }

    virtual void SetClock(std::shared_ptr<CaptureClock> clock) = 0;
    virtual std::shared_ptr<CaptureClock> Clock() const = 0;
    virtual int Start() = 0;
    virtual int Pause() = 0;
    virtual int Stop() = 0;
    virtual int Idle(const CaptureCallbacks& callbacks) = 0;
    // Called once when the device goes away while open.
    virtual void SetDeviceLostListener(std::function<void()> listener) = 0;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    virtual std::vector<DeviceInfo> ListDevices(MediaKind kind) = 0;
    // Opens the device `device.uid` on its input `input`.
    virtual int Open(MediaKind kind, const DeviceInfo& device, size_t input, std::unique_ptr<CaptureChannel>* out) = 0;
};

// Real devices first (V4L2 cameras, ALSA inputs), then the synthetic ones.
std::vector<DeviceInfo> ListCaptureDevices(MediaKind kind);
// Opens the listed device that has an input named `inputName` (input names are unique).
int OpenCaptureChannel(MediaKind kind, const std::string& inputName, std::unique_ptr<CaptureChannel>* out,
                       DeviceInfo* opened = nullptr);

// Names made unique within one backend's list: the second "Cam" becomes "Cam [2]".
void MakeNamesUnique(std::vector<DeviceInfo>& devices);
// The name without a trailing bracketed suffix ("Cam [2]" gives "Cam"); the name itself otherwise.
std::string NameWithoutSuffix(const std::string& name);

}  // namespace capdev
