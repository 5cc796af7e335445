// A V4L2 camera channel over a driver of our own that holds the frames it captured until they are
// taken: the frames a late call finds are stamped when they were captured and handed over one at a
// time as the consumer takes them, the first before the others are converted, while the driver
// gets every buffer back at once.
#include "platform/capture_devices/v4l2_backend.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <vector>

#include "platform/capture_devices/pixel_convert.h"

namespace capdev {
namespace {

constexpr uint32_t kOffsetStep = 1 << 16;

// Answers the streaming ioctls as a driver does: YUYV only, the buffers asked for (four at most),
// each either with the driver (waiting to be filled, or filled and waiting to be taken) or with the
// channel. Capture() fills the oldest empty buffer; the rest is what VIDIOC_DQBUF gives.
class FakeDriver : public V4l2Device {
public:
    int Ioctl(unsigned long request, void* arg) override {
        switch (request) {
            case VIDIOC_S_FMT: {
                auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
                if (pix.pixelformat != V4L2_PIX_FMT_YUYV) return Fail(EINVAL);
                width = int(pix.width);
                height = int(pix.height);
                pix.bytesperline = pix.width * 2;
                pix.sizeimage = pix.bytesperline * pix.height;
                return 0;
            }
            case VIDIOC_S_PARM:
                return 0;
            case VIDIOC_G_PARM:
                static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe = period;
                return 0;
            case VIDIOC_REQBUFS: {
                auto* req = static_cast<v4l2_requestbuffers*>(arg);
                req->count = std::min<uint32_t>(req->count, 4);
                buffers.assign(req->count, std::vector<uint8_t>(size_t(width) * height * 2));
                empty.clear();
                filled.clear();
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* buf = static_cast<v4l2_buffer*>(arg);
                buf->length = uint32_t(buffers[buf->index].size());
                buf->m.offset = buf->index * kOffsetStep;
                return 0;
            }
            case VIDIOC_QBUF:
                empty.push_back(static_cast<v4l2_buffer*>(arg)->index);
                return 0;
            case VIDIOC_DQBUF: {
                if (filled.empty()) return Fail(EAGAIN);
                *static_cast<v4l2_buffer*>(arg) = filled.front();
                filled.pop_front();
                return 0;
            }
            case VIDIOC_STREAMON:
            case VIDIOC_STREAMOFF:
                return 0;
            default:
                return Fail(EINVAL);
        }
    }
    void* Map(size_t, uint32_t offset) override { return buffers[offset / kOffsetStep].data(); }
    void Unmap(void*, size_t) override {}

    // Fills the oldest empty buffer with frame `sequence` (its luma tells it apart), stamped
    // `stamp` on the clock `flags` names.
    void Capture(uint32_t sequence, uint32_t flags, timeval stamp) {
        ASSERT_FALSE(empty.empty()) << "the driver has no buffer left";
        const uint32_t index = empty.front();
        empty.pop_front();
        std::vector<uint8_t>& bytes = buffers[index];
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 2 ? 128 : Luma(sequence);
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = index;
        buf.bytesused = uint32_t(bytes.size());
        buf.sequence = sequence;
        buf.flags = flags;
        buf.timestamp = stamp;
        filled.push_back(buf);
    }
    static uint8_t Luma(uint32_t sequence) { return uint8_t(40 + 30 * sequence); }
    // Buffers the driver has to capture into or holds filled: all of them while the channel keeps none.
    size_t WithDriver() const { return empty.size() + filled.size(); }

    int width = 0, height = 0;
    v4l2_fract period{1001, 30000};  // the frame period the driver tells
    std::vector<std::vector<uint8_t>> buffers;
    std::deque<uint32_t> empty;
    std::deque<v4l2_buffer> filled;

private:
    static int Fail(int error) {
        errno = error;
        return -1;
    }
};

struct Handed {
    int64_t number;
    int32_t time;  // ticks of 1/30000 s
    uint8_t blue;  // of the first pixel
};

struct HeldFrames {
    const char* name;
    uint32_t flags;        // the clock the driver stamps its buffers on
    v4l2_fract period;     // the frame period the driver tells
    int64_t periodMicros;  // the one the frames are captured at
};

// Four frames a frame period apart (29.97 a second, as the driver says), the newest captured one
// second after the start, all four still in the driver when the channel is next asked. A driver
// that stamps on the monotonic clock tells when each was captured; for one on another clock the
// frames are placed a frame period apart, the newest now; a period no camera has (1e8 s) counts as
// none told, and no rate was asked, so a 30th of a second. Caught before: such frames were stamped
// now, a millisecond apart, and all four converted before the first went on its way; the period
// of 1e8 s overflowed the stamps.
TEST(V4l2Channel, FramesHeldByTheDriverAreStampedAFrameApartAndHandedOverOneAtATime) {
    constexpr int64_t kNtscMicros = int64_t{1001} * 1000000 / 30000;
    const HeldFrames rows[] = {
        {"copied stamps", V4L2_BUF_FLAG_TIMESTAMP_COPY, {1001, 30000}, kNtscMicros},
        {"unknown stamps", V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN, {1001, 30000}, kNtscMicros},
        {"monotonic stamps", V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, {1001, 30000}, kNtscMicros},
        {"copied stamps, a period of 1e8 s told", V4L2_BUF_FLAG_TIMESTAMP_COPY, {100000000, 1}, 1000000 / 30},
    };
    for (const HeldFrames& row : rows) {
        SCOPED_TRACE(row.name);
        auto owned = std::make_unique<FakeDriver>();
        FakeDriver* driver = owned.get();
        driver->period = row.period;
        std::unique_ptr<CaptureChannel> channel = OpenV4l2Channel(std::move(owned));
        auto clock = std::make_shared<ManualCaptureClock>();
        channel->SetClock(clock);
        ASSERT_EQ(channel->SetVideoSize(8, 4), kCaptureOk);
        ASSERT_EQ(channel->Start(), kCaptureOk);
        ASSERT_EQ(driver->WithDriver(), 4u);

        clock->Advance(1000000);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t nowMicros = int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        for (uint32_t k = 0; k < 4; ++k) {
            const int64_t at = nowMicros - (3 - k) * row.periodMicros;
            driver->Capture(k, row.flags, timeval{time_t(at / 1000000), suseconds_t(at % 1000000)});
        }

        // The capture pin takes one frame and asks for the next once that one is on its way.
        std::vector<Handed> handed;
        bool holding = false;
        CaptureCallbacks cb;
        cb.onFrame = [&](const VideoFrame& f) {
            handed.push_back({f.number, f.time, f.data[0]});
            holding = true;
        };
        cb.wantsFrame = [&] { return !holding; };
        for (size_t call = 1; call <= 4; ++call) {
            holding = false;
            ASSERT_EQ(channel->Idle(cb), kCaptureOk);
            ASSERT_EQ(handed.size(), call) << "one frame a call";
            EXPECT_EQ(driver->WithDriver(), 4u) << "the driver has its buffers back";
        }
        holding = false;
        ASSERT_EQ(channel->Idle(cb), kCaptureOk);
        EXPECT_EQ(handed.size(), 4u);

        for (uint32_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(handed[k].number, int64_t(k));
            const int64_t capturedMicros = 1000000 - (3 - int64_t(k)) * row.periodMicros;
            EXPECT_NEAR(handed[k].time, double(capturedMicros * 30000 / 1000000), 30.0);  // within a millisecond
            std::vector<uint8_t> raw(8 * 4 * 2), expected;
            for (size_t i = 0; i < raw.size(); ++i) raw[i] = i % 2 ? 128 : FakeDriver::Luma(k);
            ASSERT_TRUE(ConvertToBGRA(PixelFormat::YUYV, raw.data(), raw.size(), 8, 4, 16, expected));
            EXPECT_EQ(handed[k].blue, expected[0]) << "the picture of its own frame";
        }
        EXPECT_EQ(channel->Stop(), kCaptureOk);
    }
}

}  // namespace
}  // namespace capdev
