// V4L2 capture: memory-mapped streaming, polled without blocking from the pin's thread.
#include "platform/capture_devices/v4l2_backend.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>

#include "platform/capture_devices/pixel_convert.h"
#include "platform/capture_devices/v4l2_controls.h"

namespace capdev {
namespace {

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

// The ioctls and mappings of an open descriptor, which it closes.
class DescriptorDevice : public V4l2Device {
public:
    explicit DescriptorDevice(int fd) : fd_(fd) {}
    ~DescriptorDevice() override { close(fd_); }
    int Ioctl(unsigned long request, void* arg) override { return xioctl(fd_, request, arg); }
    void* Map(size_t length, uint32_t offset) override {
        return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
    }
    void Unmap(void* address, size_t length) override { munmap(address, length); }

private:
    int fd_;
};

// The control ioctls on the channel's device.
class DeviceControls : public V4l2ControlDevice {
public:
    explicit DeviceControls(V4l2Device& device) : device_(device) {}
    bool QueryControl(v4l2_queryctrl& query) override { return device_.Ioctl(VIDIOC_QUERYCTRL, &query) == 0; }
    bool GetControl(v4l2_control& control) override { return device_.Ioctl(VIDIOC_G_CTRL, &control) == 0; }
    bool SetControl(const v4l2_control& control) override {
        v4l2_control c = control;
        return device_.Ioctl(VIDIOC_S_CTRL, &c) == 0;
    }

private:
    V4l2Device& device_;
};

struct Candidate {
    uint32_t fourcc;
    PixelFormat format;
};
// Uncompressed first: cheaper to convert than decoding JPEG.
const Candidate kCandidates[] = {{V4L2_PIX_FMT_YUYV, PixelFormat::YUYV},   {V4L2_PIX_FMT_UYVY, PixelFormat::UYVY},
                                 {V4L2_PIX_FMT_NV12, PixelFormat::NV12},   {V4L2_PIX_FMT_BGR24, PixelFormat::BGR24},
                                 {V4L2_PIX_FMT_RGB24, PixelFormat::RGB24}, {V4L2_PIX_FMT_MJPEG, PixelFormat::MJPEG}};

class V4l2Channel : public CaptureChannel {
public:
    explicit V4l2Channel(std::unique_ptr<V4l2Device> device)
        : device_(std::move(device)), clock_(SteadyCaptureClock()), controls_(std::make_unique<DeviceControls>(*device_)) {}
    ~V4l2Channel() override { Stop(); }
    MediaKind Kind() const override { return MediaKind::Video; }
    int TimeScale() const override { return 30000; }
    int SetVideoSize(int width, int height) override {
        if (width <= 0 || height <= 0) return kCaptureUnsupported;
        width_ = width;
        height_ = height;
        return kCaptureOk;
    }
    int SetFrameRate(uint32_t fixedRate) override {
        rate_ = fixedRate;
        return kCaptureOk;
    }
    int GetFrameRate(uint32_t* fixedRate) const override {
        *fixedRate = rate_;
        return kCaptureOk;
    }
    void SetClock(std::shared_ptr<CaptureClock> clock) override { clock_ = clock ? std::move(clock) : SteadyCaptureClock(); }
    std::shared_ptr<CaptureClock> Clock() const override { return clock_; }
    void SetDeviceLostListener(std::function<void()> listener) override { lost_listener_ = std::move(listener); }
    int SetControl(const std::string& name, int32_t value) override { return SetV4l2Control(*controls_, name, value); }
    std::vector<PictureControl> ListControls() const override { return ListV4l2Controls(*controls_); }

    int Start() override {
        if (streaming_) return kCaptureOk;
        if (lost_) return kCaptureDeviceLost;
        if (int rc = Negotiate(); rc != kCaptureOk) return rc;
        v4l2_requestbuffers req{};
        req.count = kDriverBuffers;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (device_->Ioctl(VIDIOC_REQBUFS, &req) == -1 || req.count == 0) return Failed();
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = req.type;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (device_->Ioctl(VIDIOC_QUERYBUF, &buf) == -1) return Failed();
            void* p = device_->Map(buf.length, buf.m.offset);
            if (p == MAP_FAILED) return Failed();
            maps_.push_back({p, buf.length});
            if (device_->Ioctl(VIDIOC_QBUF, &buf) == -1) return Failed();
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (device_->Ioctl(VIDIOC_STREAMON, &type) == -1) return Failed();
        streaming_ = true;
        start_micros_ = clock_->NowMicros();
        last_ticks_ = -1;
        return kCaptureOk;
    }
    int Pause() override { return Stop(); }
    int Stop() override {
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            device_->Ioctl(VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        for (auto& m : maps_) device_->Unmap(m.first, m.second);
        maps_.clear();
        held_.clear();
        spare_.clear();
        v4l2_requestbuffers req{};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        device_->Ioctl(VIDIOC_REQBUFS, &req);
        return kCaptureOk;
    }
    int Idle(const CaptureCallbacks& cb) override {
        if (lost_) return kCaptureDeviceLost;
        const auto wanted = [&] { return !cb.wantsFrame || cb.wantsFrame(); };
        // Frames taken in an earlier call and not wanted then come first, in order.
        while (!held_.empty() && wanted()) {
            const Held& h = held_.front();
            if (Convert(h.bytes.data(), uint32_t(h.bytes.size()))) Hand(h.ticks, h.number, cb);
            Recycle();
        }
        if (!held_.empty() || !streaming_) return kCaptureOk;
        // Every frame the driver holds, not only the oldest: a call that comes late takes what was
        // captured meanwhile, before the driver runs out of buffers and loses frames. One round of
        // the buffers at most, so a fast device cannot keep the caller here.
        v4l2_buffer taken[kDriverBuffers];
        size_t count = 0;
        int rc = kCaptureOk;
        while (count < std::min(maps_.size(), kDriverBuffers)) {
            v4l2_buffer& buf = taken[count];
            buf = v4l2_buffer{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (device_->Ioctl(VIDIOC_DQBUF, &buf) == -1) {
                if (errno != EAGAIN) rc = errno == ENODEV || errno == EIO ? kCaptureDeviceLost : kCaptureFailed;
                break;
            }
            ++count;
        }
        int64_t ticks[kDriverBuffers];
        CaptureTicks(taken, count, ticks);
        // The first wanted frame is converted and handed over before the others are: what the
        // consumer does not take now is copied aside, so the driver has every buffer back at once.
        for (size_t i = 0; i < count; ++i) {
            const v4l2_buffer& buf = taken[i];
            const auto* data = static_cast<const uint8_t*>(maps_[buf.index].first);
            const uint32_t length = std::min<uint32_t>(buf.bytesused, uint32_t(maps_[buf.index].second));
            if (wanted()) {
                const bool ok = Convert(data, length);
                Requeue(buf);
                if (ok) Hand(ticks[i], int64_t(buf.sequence), cb);  // a torn frame: the next one will do
            } else {
                Hold(data, length, ticks[i], int64_t(buf.sequence));
                Requeue(buf);
            }
        }
        return rc == kCaptureDeviceLost ? Lost() : rc;
    }

private:
    // The driver's buffers (VIDIOC_REQBUFS asks for this many and takes what it gets up to it).
    static constexpr size_t kDriverBuffers = 4;

    // A frame taken from the driver but not yet wanted: its bytes as the driver wrote them.
    struct Held {
        std::vector<uint8_t> bytes;
        int64_t ticks = 0;
        int64_t number = -1;
    };

    void Hold(const uint8_t* data, uint32_t length, int64_t ticks, int64_t number) {
        std::vector<uint8_t> bytes;
        if (!spare_.empty()) {
            bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        bytes.assign(data, data + length);  // in the spare's storage when it is large enough
        held_.push_back(Held{std::move(bytes), ticks, number});
    }
    void Recycle() {
        spare_.push_back(std::move(held_.front().bytes));
        held_.pop_front();
    }
    void Requeue(const v4l2_buffer& taken) {
        v4l2_buffer buf = taken;
        device_->Ioctl(VIDIOC_QBUF, &buf);
    }
    bool Convert(const uint8_t* data, uint32_t length) {
        return ConvertToBGRA(format_, data, length, device_width_, device_height_, stride_, converted_);
    }
    void Hand(int64_t ticks, int64_t number, const CaptureCallbacks& cb) {
        scaled_.resize(static_cast<size_t>(width_) * height_ * 4);
        ScaleBGRA(converted_.data(), device_width_, device_height_, scaled_.data(), width_, height_);
        if (cb.onFrame)
            cb.onFrame(VideoFrame{scaled_.data(), scaled_.size(), width_, height_, width_ * 4,
                                  static_cast<int32_t>(static_cast<uint32_t>(ticks)), number});
    }
    // When each of the `count` frames just taken was captured, in ticks since the start on the
    // channel's clock. A driver that stamps its buffers on the monotonic clock tells how long each
    // waited; of any other, the frames taken in one call were captured a frame apart, the newest
    // now. None is stamped before the start or within a millisecond of the frame before.
    void CaptureTicks(const v4l2_buffer* taken, size_t count, int64_t* ticks) {
        const int64_t now = clock_->NowMicros();
        timespec mono{};
        clock_gettime(CLOCK_MONOTONIC, &mono);
        for (size_t i = 0; i < count; ++i) {
            int64_t micros = now;
            if ((taken[i].flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
                const int64_t waited = (int64_t(mono.tv_sec) - taken[i].timestamp.tv_sec) * 1000000 +
                                       mono.tv_nsec / 1000 - taken[i].timestamp.tv_usec;
                if (waited > 0) micros -= waited;
            } else {
                micros -= int64_t(count - 1 - i) * FrameMicros();
            }
            int64_t t = std::max<int64_t>(0, (micros - start_micros_) * TimeScale() / 1000000);
            if (last_ticks_ >= 0) t = std::max(t, last_ticks_ + TimeScale() / 1000);
            last_ticks_ = t;
            ticks[i] = t;
        }
    }
    // The driver's frame period when it tells one a camera may have, else the one asked, else a
    // 30th of a second. Bounded, so the stamps placed a period apart cannot overflow.
    int64_t FrameMicros() const {
        constexpr int64_t kShortest = 100, kLongest = 60 * int64_t{1000000};
        const auto plausible = [](int64_t micros) { return micros >= kShortest && micros <= kLongest; };
        if (plausible(driver_frame_micros_)) return driver_frame_micros_;
        const int64_t asked = rate_ ? int64_t{65536} * 1000000 / rate_ : 0;
        return plausible(asked) ? asked : 1000000 / 30;
    }
    int Negotiate() {
        bool found = false;
        for (const auto& c : kCandidates) {
            v4l2_format fmt{};
            fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            fmt.fmt.pix.width = static_cast<uint32_t>(width_);
            fmt.fmt.pix.height = static_cast<uint32_t>(height_);
            fmt.fmt.pix.pixelformat = c.fourcc;
            fmt.fmt.pix.field = V4L2_FIELD_ANY;
            if (device_->Ioctl(VIDIOC_S_FMT, &fmt) == -1 || fmt.fmt.pix.pixelformat != c.fourcc) continue;
            format_ = c.format;
            device_width_ = static_cast<int>(fmt.fmt.pix.width);
            device_height_ = static_cast<int>(fmt.fmt.pix.height);
            stride_ = static_cast<int>(fmt.fmt.pix.bytesperline);
            if (stride_ == 0) stride_ = device_width_ * (c.format == PixelFormat::RGB24 || c.format == PixelFormat::BGR24 ? 3 : 2);
            found = true;
            break;
        }
        if (!found) return kCaptureUnsupported;
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (rate_) {
            parm.parm.capture.timeperframe.numerator = 65536;
            parm.parm.capture.timeperframe.denominator = rate_;
            device_->Ioctl(VIDIOC_S_PARM, &parm);  // a camera with a fixed rate keeps its own
        }
        driver_frame_micros_ = 0;
        parm = v4l2_streamparm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (device_->Ioctl(VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.denominator)
            driver_frame_micros_ = int64_t(parm.parm.capture.timeperframe.numerator) * 1000000 /
                                   parm.parm.capture.timeperframe.denominator;
        return kCaptureOk;
    }
    int Failed() {
        const bool gone = errno == ENODEV;
        Stop();
        return gone ? Lost() : kCaptureFailed;
    }
    int Lost() {
        if (!lost_) {
            lost_ = true;
            if (lost_listener_) lost_listener_();
        }
        return kCaptureDeviceLost;
    }

    const std::unique_ptr<V4l2Device> device_;
    std::shared_ptr<CaptureClock> clock_;
    const std::unique_ptr<V4l2ControlDevice> controls_;
    int width_ = 320, height_ = 240;
    uint32_t rate_ = 0;
    int64_t driver_frame_micros_ = 0;  // read back at each start; 0 when the driver does not say
    PixelFormat format_ = PixelFormat::YUYV;
    int device_width_ = 0, device_height_ = 0, stride_ = 0;
    bool streaming_ = false, lost_ = false;
    int64_t start_micros_ = 0;
    int64_t last_ticks_ = -1;  // the last frame's capture time; -1 before the first
    std::vector<std::pair<void*, size_t>> maps_;
    std::deque<Held> held_;
    std::vector<std::vector<uint8_t>> spare_;  // bytes of held frames handed over, for the next ones
    std::vector<uint8_t> converted_, scaled_;
    std::function<void()> lost_listener_;
};

}  // namespace

std::string V4l2InputName(const std::string& deviceName, const std::string& inputName, size_t inputCount) {
    return inputCount <= 1 ? deviceName : deviceName + ": " + inputName;
}

std::vector<DeviceInfo> V4l2Backend::ListDevices(MediaKind kind) {
    std::vector<DeviceInfo> devices;
    if (kind != MediaKind::Video) return devices;
    for (int n = 0; n < 64; ++n) {
        const std::string path = "/dev/video" + std::to_string(n);
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap{};
        const bool capture = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 &&
                             (((cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities) &
                              V4L2_CAP_VIDEO_CAPTURE) && (cap.capabilities & V4L2_CAP_STREAMING);
        if (capture) {
            DeviceInfo d;
            d.name.assign(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
            d.uid = path;
            std::vector<std::string> inputs;
            for (uint32_t i = 0;; ++i) {
                v4l2_input in{};
                in.index = i;
                if (xioctl(fd, VIDIOC_ENUMINPUT, &in) == -1) break;
                inputs.emplace_back(reinterpret_cast<const char*>(in.name), strnlen(reinterpret_cast<const char*>(in.name), sizeof in.name));
            }
            if (inputs.empty()) inputs.push_back(d.name);
            d.inputs = inputs;
            devices.push_back(d);
        }
        close(fd);
    }
    MakeNamesUnique(devices);
    for (auto& d : devices) {
        const size_t count = d.inputs.size();
        for (auto& in : d.inputs) in = V4l2InputName(d.name, in, count);
    }
    return devices;
}

int V4l2Backend::Open(MediaKind kind, const DeviceInfo& device, size_t input, std::unique_ptr<CaptureChannel>* out) {
    if (kind != MediaKind::Video || input >= device.inputs.size()) return kCaptureNoDevice;
    const int fd = open(device.uid.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? kCaptureBusy : kCaptureNoDevice;
    int index = static_cast<int>(input);
    if (xioctl(fd, VIDIOC_S_INPUT, &index) == -1 && device.inputs.size() > 1) {
        const bool busy = errno == EBUSY;
        close(fd);
        return busy ? kCaptureBusy : kCaptureFailed;
    }
    *out = OpenV4l2Channel(std::make_unique<DescriptorDevice>(fd));
    return kCaptureOk;
}

std::unique_ptr<CaptureChannel> OpenV4l2Channel(std::unique_ptr<V4l2Device> device) {
    return std::make_unique<V4l2Channel>(std::move(device));
}

}  // namespace capdev
