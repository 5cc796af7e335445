// PlatformCamera: device set-up and control, and the frame and sound data path, over the capture
// backends.
#include "capture/platform_camera.h"

#include "capture/device_settings.h"
#include "platform/capture_devices/device_settings_presenter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Runs one capture device, video or sound, behind a single object. PrepareCapture opens the
// channel, StartCapture and StopCapture run it, and UnprepareCapture closes it; in between, the
// owner calls Idle repeatedly, and the channel hands over its data from inside that call. Pictures
// go through VideoBranch and DecompressorDataProc to the frame function, while SoundBranch gathers
// chunks into a buffer that FlushSoundPacket passes on. Delivered times are milliseconds since the
// start plus m_restartOffset, which carries the timeline across a restart. Methods holding m_lock
// call others that take it again, so the lock has to admit its own thread repeatedly.
std::atomic<int> g_camerasCreated{0};
std::atomic<int> g_camerasAlive{0};

constexpr int kFailed = -1;
// A quarter second per chunk, against a default buffer of half a second: two such chunks make up
// one packet.
constexpr float kChunkSeconds = 0.25f;

// The settings dialog is modal UI: it runs on the process's main thread, where the program's
// window system lives.
bool OnUiThread() { return syscall(SYS_gettid) == getpid(); }

const wchar_t* SectionFor(eSourceType type) {
    return type == eSourceVideo ? L"Video/Source" : type == eSourceAudio ? L"Audio/Source" : nullptr;
}

}  // namespace

int PlatformCamera::CamerasCreated() { return g_camerasCreated.load(); }
int PlatformCamera::CamerasAlive() { return g_camerasAlive.load(); }

// The number comes from a counter that is not decremented, so it stays unique in the process and
// tells cameras apart in the log. A type with no section leaves the log without its init call.
PlatformCamera::PlatformCamera(eSourceType type) : m_type(type), m_cameraNumber(++g_camerasCreated) {
    const int alive = ++g_camerasAlive;
    if (const wchar_t* section = SectionFor(type)) m_log.init("platformdevice.txt", section, false);
    m_log.LogString("PlatformCamrea%d[total including Me=%d] created.", m_cameraNumber, alive);
}

PlatformCamera::~PlatformCamera() {
    const int alive = --g_camerasAlive;
    m_log.LogString("PlatformCamrea%d[total including Me=%d] destroyed.", m_cameraNumber, alive);
}

// Opens the named device and gives it the settings stored so far. Every failure, including a call
// on a camera that is already open, ends in UnprepareCapture, so no channel stays open after a
// failed call.
int PlatformCamera::PrepareCapture(const char* name) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_deviceName = name ? name : "";
    m_dv = false;
    int result = 0;
    if (m_video || m_sound) {
        result = kFailed;
    } else if (m_type == eSourceVideo) {
        capdev::DeviceInfo device;
        if (capdev::OpenCaptureChannel(capdev::MediaKind::Video, m_deviceName, &m_video, &device) == capdev::kCaptureOk) {
            m_dv = device.name == "DV Video";
            // Settings the device cannot take are left out: they were meant for another model.
            for (const auto& [control, value] : TWCore::LoadDeviceSettings(m_deviceName)) m_video->SetControl(control, value);
            m_video->SetVideoSize(m_width, m_height);
            // A rate of 0 means none was chosen, and the device keeps its own.
            if (m_frameRate) m_video->SetFrameRate(static_cast<uint32_t>(m_frameRate));
            m_timecodeSupported = m_video->SupportsTimecode();
        } else {
            m_video.reset();
            result = kFailed;
        }
    } else if (m_type == eSourceAudio) {
        capdev::DeviceInfo device;
        if (capdev::OpenCaptureChannel(capdev::MediaKind::Sound, m_deviceName, &m_sound, &device) == capdev::kCaptureOk) {
            m_dv = device.name == "DV Audio";
            m_sound->SetSoundFormat(SoundFormat());
            m_sound->SetChunkSeconds(kChunkSeconds);
            if (AllocateOutputBuffer() != 0) result = kFailed;
        } else {
            m_sound.reset();
            result = kFailed;
        }
    } else {
        result = kFailed;
    }
    // Replaces a restart function set earlier on a video camera. Idle calls m_restartFn only for a
    // sound camera, so this one is there to be fetched with RestartFunction and given to the sound
    // side.
    if (result == 0 && m_video) m_restartFn = [this](int64_t& t, int mode, int lo, int hi) { return VideoRestartCallback(t, mode, lo, hi); };
    if (result != 0) {
        UnprepareCapture();
        m_log.LogString("PlatformCamrea%d capture failed.", m_cameraNumber);
    } else {
        m_log.LogString("PlatformCamrea%d capture succeeded.", m_cameraNumber);
    }
    return result;
}

// May be called with nothing open, as PrepareCapture does after a failure. A running capture is
// stopped before its channel is released.
int PlatformCamera::UnprepareCapture() {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (m_video || m_sound) {
        if (m_capturing) StopCapture();
        m_video.reset();
        m_sound.reset();
        DestroyOutputBuffer();
    }
    // The time base record belongs to the caller, so only the pointer is dropped; the shared clock
    // reference is given up with it.
    m_soundTimeBase = nullptr;
    m_slaveClock.reset();
    m_log.LogString("PlatformCamrea%d unprepeare capture.", m_cameraNumber);
    return 0;
}

// Forgets the device times and the gathered sound of the previous run. m_restartOffset is left out
// on purpose of the restart paths: they set it around StartCapture, which calls this.
void PlatformCamera::ResetDataPath() {
    m_wrapBase = 0;
    m_lastSoundTime = 0;
    m_bufferFill = 0;
    m_lastVideoTime = 0;
    m_chunkTime = 0;
}

int PlatformCamera::StartCapture() {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    ResetDataPath();
    m_capturing = true;
    capdev::CaptureChannel* channel = m_video ? m_video.get() : m_sound.get();
    if (!channel) return kFailed;
    // A time base given through SetSoundTimeBase takes effect here, at the next start, and not
    // while capture is running.
    if (m_soundTimeBase && m_soundTimeBase->clock) {
        channel->SetClock(m_soundTimeBase->clock);
        if (m_video) m_log.LogString("SoundBase set for video grabber");
    }
    if (m_sound) {
        // Once a loss has been noted, a sound camera is not started again.
        if (m_deviceLost) return kFailed;
        m_log.LogString("SoundBase set for audio grabber");
    }
    // ResumeCapture subtracts two of these readings to find how long the capture was off.
    m_captureStartMicros = channel->Clock() ? channel->Clock()->NowMicros() : 0;
    const int rc = channel->Start();
    if (rc == 0) m_log.LogString("PlatformCamrea%d start capture succeded.", m_cameraNumber);
    return rc == 0 ? 0 : kFailed;
}

int PlatformCamera::StopCapture() {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if ((m_video || m_sound) && m_capturing) {
        // Cleared before the channel stops, so that VideoBranch drops a frame that still arrives
        // during the stop.
        m_capturing = false;
        capdev::CaptureChannel* channel = m_video ? m_video.get() : m_sound.get();
        // The backends stop synchronously: no settling pause, so nothing sleeps under the lock.
        channel->Pause();
        channel->Stop();
        // Stopping puts the timeline back to zero. Code that wants times to go on has to save the
        // offset before this call or set it afterwards, as ShowPropertyPage and IdleLocked do.
        m_restartOffset = 0;
        m_decompressorReady = false;
        m_decompressorKind = 3;
    }
    m_log.LogString("PlatformCamrea%d stop capture.", m_cameraNumber);
    return 0;
}

// The right and bottom edges are taken as width and height, so the rectangle has to start at 0, 0.
// With no open device the size is kept for PrepareCapture; a size the device refuses leaves the
// stored one unchanged.
int PlatformCamera::SetVideoSize(const Rect& rect) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (m_video) {
        if (m_video->SetVideoSize(rect.right, rect.bottom) != capdev::kCaptureOk) return kFailed;
    }
    m_width = rect.right;
    m_height = rect.bottom;
    return 0;
}

int PlatformCamera::ValidateVideoSize(const Rect& rect) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (!m_video) return kFailed;
    // Trying the size on the device changes what it captures; put the current size back.
    const int rc = m_video->SetVideoSize(rect.right, rect.bottom);
    m_video->SetVideoSize(m_width, m_height);
    return rc == capdev::kCaptureOk ? 0 : kFailed;
}

int PlatformCamera::SetFramerate(Fixed rate) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    // Stored before the device is checked: with no device open the call returns kFailed, yet
    // PrepareCapture will use the rate.
    m_frameRate = rate;
    if (!m_video) return kFailed;
    return m_video->SetFrameRate(static_cast<uint32_t>(rate)) == capdev::kCaptureOk ? 0 : kFailed;
}

bool PlatformCamera::AcceptsPixelFormat(const std::string& fourcc) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    return m_video && m_video->AcceptsPixelFormat(fourcc);
}

int PlatformCamera::GetFramerate(Fixed* rate) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    uint32_t r = 0;
    // `rate` is written only on success.
    if (!m_video || m_video->GetFrameRate(&r) != capdev::kCaptureOk) return kFailed;
    *rate = static_cast<Fixed>(r);
    return 0;
}

// This and the next two setters only store a value. The device gets the sound format in
// PrepareCapture or ConfigureAudio.
int PlatformCamera::SetChannels(int channels) {
    m_channels = channels;
    return 0;
}
int PlatformCamera::SetSamplerate(int hz) {
    m_sampleRate = hz;
    return 0;
}
int PlatformCamera::SetBitsPerSample(int bits) {
    m_bits = bits;
    return 0;
}
// Sets the capacity in bytes without allocating. SoundBranch grows the buffer to match if the
// capacity rises after it was allocated.
int PlatformCamera::SetAudioBufferSize(long bytes) {
    if (bytes <= 0) return kFailed;
    m_bufferCapacity = static_cast<unsigned long>(bytes);
    return 0;
}

capdev::SoundFormat PlatformCamera::SoundFormat() const {
    return capdev::SoundFormat{static_cast<uint32_t>(m_sampleRate), static_cast<uint16_t>(m_channels),
                               static_cast<uint16_t>(m_bits)};
}

// 44100 Hz, 2 channels and 16 bits give 44100 * 2 * 2 = 176400. The result is 0 below 8 bits, so
// callers check it before dividing.
uint32_t PlatformCamera::BytesPerSecond() const {
    return static_cast<uint32_t>(m_sampleRate) * static_cast<uint32_t>(m_channels) * static_cast<uint32_t>(m_bits / 8);
}

int PlatformCamera::AllocateOutputBuffer() {
    // A capacity that is already set is kept. Otherwise it is half a second of sound: 2 * 2 *
    // 44100 * 0.5 = 88200 bytes for 16-bit stereo at 44100 Hz.
    if (m_bufferCapacity == 0)
        m_bufferCapacity = static_cast<unsigned long>((m_bits / 8) * m_channels * m_sampleRate * 0.5);
    try {
        m_buffer.assign(m_bufferCapacity, 0);
    } catch (const std::bad_alloc&) {
        return kFailed;
    }
    m_bufferFill = 0;
    return 0;
}

void PlatformCamera::DestroyOutputBuffer() {
    m_buffer.clear();
    // clear() alone keeps the memory; this asks the vector to give it back.
    m_buffer.shrink_to_fit();
    m_bufferFill = 0;
}

// Sends the stored format to the open device, renews the buffer and reads the format back, since a
// device may accept the call and keep something else. A failure after the first step does not
// restore the earlier format.
int PlatformCamera::ConfigureAudio() {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (!m_sound) return kFailed;
    const capdev::SoundFormat asked = SoundFormat();
    if (m_sound->SetSoundFormat(asked) != capdev::kCaptureOk) return kFailed;
    DestroyOutputBuffer();
    if (AllocateOutputBuffer() != 0) return kFailed;
    capdev::SoundFormat kept;
    if (m_sound->GetSoundFormat(&kept) != capdev::kCaptureOk) return kFailed;
    if (!(kept == asked)) return kFailed;
    // Zero makes SoundBranch ask the device for its time scale again, as the new format may have
    // changed it.
    m_soundTimeScale = 0;
    return 0;
}

int PlatformCamera::ConfigureAudioVolume(float level) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (!m_sound) return kFailed;
    return m_sound->SetGain(level) == capdev::kCaptureOk ? 0 : kFailed;
}

int PlatformCamera::SetSoundTimeBase(TimeBaseRecord* tb) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    // Only the pointer is stored, so the record has to outlive its use here, which ends with
    // UnprepareCapture or another call of this method.
    m_soundTimeBase = tb;
    m_slaveClock = tb ? tb->clock : nullptr;  // keeps the clock alive while slaved to it
    return 0;
}

// Picks the clock in order of preference: the shared time base, then the open channel's own clock,
// then the steady clock.
std::shared_ptr<capdev::CaptureClock> PlatformCamera::FrameClock() {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (m_soundTimeBase && m_soundTimeBase->clock) return m_soundTimeBase->clock;
    capdev::CaptureChannel* channel = m_video ? m_video.get() : m_sound.get();
    if (channel && channel->Clock()) return channel->Clock();
    return capdev::SteadyCaptureClock();
}

int PlatformCamera::GetSoundTimeBase(TimeBaseRecord*& tb) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    // Without a sound channel the answer is 0 and `tb` is left as it was, so callers have to look
    // at `tb` as well as the result.
    if (!m_sound) return 0;
    m_ownTimeBase.clock = m_sound->Clock();
    if (!m_ownTimeBase.clock) return kFailed;
    // Points into this camera, so it must not be used after the camera is gone.
    tb = &m_ownTimeBase;
    return 0;
}

// Works in three stages: under the lock it stops the capture and copies the controls, without the
// lock it shows the dialog, and under the lock again it applies the values and resumes.
HRESULT PlatformCamera::ShowPropertyPage() {
    if (!OnUiThread()) return E_FAIL;
    const capdev::DeviceSettingsPresenter presenter = capdev::InstalledDeviceSettingsPresenter();
    std::string device;
    std::vector<capdev::PictureControl> controls;
    ResumePoint resume;
    {
        kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
        if (!m_video) return E_FAIL;
        // Without a dialog to show the device is left running: a session loses no frames.
        if (!presenter) return E_NOTIMPL;
        // Taken before StopCapture, which clears both the capturing flag and the offset.
        resume = ResumePoint{m_capturing, m_restartOffset, m_captureStartMicros};
        StopCapture();
        controls = m_video->ListControls();
        device = m_deviceName;
        if (controls.empty()) {
            ResumeCapture(resume);
            return E_NOTIMPL;
        }
    }

    // No lock is held while the dialog runs: it may take minutes, and the pins keep idling. The
    // camera is stopped, so nothing is delivered or reported meanwhile.
    std::vector<capdev::PictureControl> chosen = controls;
    const bool accepted = presenter(device, chosen);

    TWCore::DeviceControls values;
    if (accepted) {
        for (const capdev::PictureControl& offered : controls) {
            const auto it = std::find_if(chosen.begin(), chosen.end(),
                                         [&](const capdev::PictureControl& c) { return c.name == offered.name; });
            // A control absent from the dialog's answer keeps its offered value, and others are
            // held to the device's range: 130 for a range of 0 to 100 becomes 100. Controls the
            // device did not offer are ignored.
            const int32_t value = it == chosen.end() ? offered.value : std::clamp(it->value, offered.minimum, offered.maximum);
            values.emplace_back(offered.name, value);
        }
        if (!TWCore::SaveDeviceSettings(device, values))
            m_log.LogString("PlatformCamrea%d device settings could not be saved.", m_cameraNumber);
    }
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    // The camera may have been closed, or opened on another device, while the dialog ran: the
    // values belong to the device they were chosen for.
    if (m_video && m_deviceName == device)
        for (const auto& [name, value] : values) m_video->SetControl(name, value);
    // Also reached when the dialog was cancelled; `values` is then empty and nothing is set.
    ResumeCapture(resume);
    return S_OK;
}

// Capture stopped for the settings dialog starts again with its times going on from where they
// were, as if the device had kept running; a camera that was not capturing stays stopped.
void PlatformCamera::ResumeCapture(const ResumePoint& resume) {
    // A capture that somebody started while the dialog was open is left alone.
    if (!resume.capturing || !m_video || m_capturing) return;
    StartCapture();
    // Set after StartCapture, which renews m_captureStartMicros. With an old offset of 2000 ms and
    // starts at 1000000 and 6500000 microseconds, the new offset is 2000 + 5500 = 7500 ms.
    m_restartOffset = resume.offset + (m_captureStartMicros - resume.startMicros) / 1000;
}

void PlatformCamera::SetEventNotifyCallback(CameraEventFunction fn) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    // Has an effect only on an open sound camera, so it has to follow PrepareCapture. An empty
    // function is ignored and does not remove an earlier one.
    if (!fn || !m_sound) return;
    m_eventFn = std::move(fn);
    m_sound->SetDeviceLostListener([this] { OnDeviceLost(); });
}

// Runs inside the backend's Idle with the camera's locks held: only note the loss here. Idle
// reports it once the locks are released, since the event sink takes the filter's lock, under
// which the filter stops this camera.
void PlatformCamera::OnDeviceLost() {
    if (m_eventFn) {
        // Two flags with different lifetimes: this one keeps StartCapture from starting the device
        // again, while m_lostToReport is cleared by Idle once it has taken up the report.
        m_deviceLost = true;
        m_lostToReport = true;
    }
}

void PlatformCamera::SetDVFixInvokedCallback(CameraDVFixFunction fn) { m_dvFixFn = std::move(fn); }

void PlatformCamera::Default() {
    m_channels = 2;
    m_sampleRate = 44100;
    m_bits = 16;
}

void PlatformCamera::Reset() {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    ResetDataPath();
}

// Under the lock: a sound camera's thread may be in this camera's Idle, which reads them together.
void PlatformCamera::SetFrameFunction(CameraFrameFunction fn, void* context, CameraFrameWantedFunction wanted) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_frameFn = fn;
    m_frameWantedFn = wanted;
    m_frameContext = context;
}
void PlatformCamera::SetSoundPacketFunction(CameraPacketFunction fn, void* context) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_packetFn = fn;
    m_packetContext = context;
}
void PlatformCamera::SetTimecodeFunction(CameraTimecodeFunction fn) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_timecodeFn = std::move(fn);
}
// The function and its limits change under one lock because IdleLocked passes them on together.
void PlatformCamera::SetRestartFunction(CameraRestartFunction fn, int lower, int upper) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_restartFn = std::move(fn);
    m_restartLower = lower;
    m_restartUpper = upper;
}
CameraRestartFunction PlatformCamera::RestartFunction() const { return m_restartFn; }

// IdleLocked has released both locks when it returns. The event function is copied under the lock
// and called after it is released, and clearing the flag first gives one report for each loss
// noted.
int PlatformCamera::Idle() {
    const int result = IdleLocked();
    CameraEventFunction report;
    {
        kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
        if (m_lostToReport) {
            m_lostToReport = false;
            report = m_eventFn;
        }
    }
    if (report) report(1);
    return result;
}

int PlatformCamera::IdleLocked() {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    // Taken after m_lock, the same order as in VideoRestartCallback; the reverse order in one
    // place could deadlock two threads.
    kaze::OS::Lock idle(m_idleLock, kaze::OS::kInfinite);
    capdev::CaptureChannel* channel = m_video ? m_video.get() : m_sound.get();
    if (m_capturing && channel) {
        capdev::CaptureCallbacks callbacks;
        callbacks.onFrame = [this](const capdev::VideoFrame& f) { VideoBranch(f); };
        callbacks.onSound = [this](const capdev::SoundChunk& c) { SoundBranch(c); };
        // Left unset when there is no such function, so the channel can tell that nobody asked to
        // choose frames.
        if (m_frameWantedFn) callbacks.wantsFrame = [this] { return m_frameWantedFn(m_frameContext); };
        if (channel->Idle(callbacks) != capdev::kCaptureOk) return kFailed;
    }
    // m_chunkTime is 0 until a chunk with a later time arrives, so a capture that has just started
    // is not judged yet.
    if (m_sound && m_restartFn && m_capturing && m_chunkTime != 0) {
        int64_t t = m_restartOffset + m_chunkTime;
        // Mode 0 asks whether a restart is needed and may move `t`, which is passed by reference.
        // Both calls run with this camera's locks held.
        if (m_restartFn(t, 0, m_restartLower, m_restartUpper) != 0) {
            // Keeps the new start beyond the sound already taken: offset 0, chunk time 10000 and
            // duration 250 give at least 10251 ms.
            t = std::max(t, m_restartOffset + m_chunkTime + m_chunkDuration + 1);
            StopCapture();
            m_log.LogString("Reiniting the capture at time %lf seconds\n", static_cast<double>(t) / 1000);
            m_chunkTime = 0;
            // Has to follow StopCapture, which sets the offset to 0.
            m_restartOffset = t;
            m_bufferFill = 0;
            m_wrapBase = 0;
            // Mode 1 passes on the agreed time, so that the other side restarts from the same `t`
            // as the sound does below.
            m_restartFn(t, 1, m_restartLower, m_restartUpper);
            StartCapture();
        }
    }
    return 0;
}

// Called by the channel from within IdleLocked, on the same thread.
int PlatformCamera::VideoBranch(const capdev::VideoFrame& frame) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (!m_capturing) return 0;
    if (!m_decompressorReady) {
        // Large pictures went through the decompression sequence; the backends decode both alike.
        m_decompressorKind = (m_width > 720 && m_height > 576) ? 1 : 2;
        m_decompressorReady = true;
    }
    // Zero means not asked yet; the scale is the number of device time units in a second.
    if (m_videoTimeScale == 0) m_videoTimeScale = m_video->TimeScale();
    // The backend's picture is already the decoded one: the pin copies it once, into its sample, or
    // has a device that draws its pictures draw it there.
    const size_t bytes = std::min(frame.length, static_cast<size_t>(m_width) * m_height * 4);
    m_frameNumber = frame.number;
    // A drawing makes the whole frame: only one of exactly the bytes passed on may stand for them.
    m_frameDraw = frame.length == bytes ? frame.draw : nullptr;
    DecompressorDataProc(reinterpret_cast<const char*>(frame.data), static_cast<long>(bytes),
                         static_cast<long long>(frame.time));
    // The frame function has returned by now, so the drawing must not be left for a later call to
    // find.
    m_frameDraw = nullptr;
    return 0;
}

// Stamps the frame and delivers it, then its timecode if wanted. With a scale of 500, device time
// 1500 is 3000 ms; an offset of 1000 makes the frame time 4000, while m_lastVideoTime stays at
// 3000 because VideoRestartCallback adds the offset itself.
void PlatformCamera::DecompressorDataProc(const char* data, long length, long long time) {
    if (!m_frameFn || m_videoTimeScale <= 0) return;
    m_lastVideoTime = static_cast<int64_t>(time * (1000.0 / m_videoTimeScale));
    tCameraFrame frame{data, length, m_width, m_height, m_width * 4,
                       static_cast<int64_t>(time * 1000.0 / m_videoTimeScale) + m_restartOffset, m_frameContext,
                       m_frameNumber, m_frameDraw};
    m_frameFn(frame);
    if (m_timecodeFn && m_timecodeSupported) {
        uint8_t tc[4];
        if (m_video->GetTimecode(static_cast<int32_t>(time), tc) == capdev::kCaptureOk) {
            // Four values of up to three digits, three colons and the terminator need exactly 16
            // characters.
            char text[16];
            std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", tc[0], tc[1], tc[2], tc[3]);
            // Milliseconds to units of 100 ns: 4000 becomes 40000000.
            int64_t hns = frame.time * 10000;
            m_timecodeFn(&hns, reinterpret_cast<unsigned char*>(text));
        }
    }
}

void PlatformCamera::FlushSoundPacket() {
    if (m_bufferFill == 0 || !m_packetFn) return;
    const uint32_t bps = BytesPerSecond();
    // The packet points into m_buffer, which is filled again after the call, so the receiver has
    // to use or copy the bytes before it returns.
    tCameraPacket packet{m_buffer.data(), static_cast<long>(m_bufferFill), m_bufferStartTime + m_restartOffset, 0,
                         m_packetContext};
    // The end follows from the byte count: 88200 bytes at 176400 per second last 500 ms.
    packet.end = packet.start + (bps ? static_cast<int64_t>(m_bufferFill) * 1000 / bps : 0);
    m_packetFn(packet);
    m_bufferFill = 0;
}

// Extends the device's 32-bit time to 64 bits, makes room, appends the chunk and flushes once the
// buffer is more than half full.
int PlatformCamera::SoundBranch(const capdev::SoundChunk& chunk) {
    if (m_soundTimeScale == 0) m_soundTimeScale = m_sound->TimeScale();
    if (chunk.writeType == 1) {
        m_log.LogString("SGDataProc: writeType == seqGrabWriteReserve [time=%d timescale=%d] Ignored.", chunk.time,
                        m_soundTimeScale);
        return 0;
    }
    if (m_soundTimeScale <= 0) return kFailed;
    // A real wrap crosses from near +2^31 to near -2^31; a device whose clock restarts from zero
    // also goes from positive to small values, and must not add 2^32 to every later stamp.
    if (m_lastSoundTime >= 1 && chunk.time < 1) {
        // After 2147480000 a stamp of -2147480000 is a wrap: adding 4294967296 gives 2147487296,
        // which is 7296 units later.
        if (m_lastSoundTime > (1 << 30) && chunk.time < -(1 << 30)) {
            m_wrapBase += int64_t{1} << 32;
            m_log.LogString("Int overflow occured [time=%d] New base=%lld", chunk.time, static_cast<long long>(m_wrapBase));
        } else {
            m_log.LogString("Device clock reset [time=%d] from %d", chunk.time, m_lastSoundTime);
        }
    }
    m_lastSoundTime = chunk.time;
    const int64_t t = m_wrapBase + chunk.time;
    const uint32_t bps = BytesPerSecond();
    // Never drop sound: a chunk that does not fit goes after the packet already gathered, and a
    // chunk larger than the whole buffer gets a buffer of its size.
    if (chunk.data && chunk.length != 0 && m_bufferFill + chunk.length > m_bufferCapacity) {
        FlushSoundPacket();
        if (chunk.length > m_bufferCapacity) {
            m_log.LogString("Sound chunk of %zu bytes exceeds the buffer of %lu; buffer grown.", chunk.length, m_bufferCapacity);
            m_bufferCapacity = static_cast<unsigned long>(chunk.length);
            m_buffer.assign(m_bufferCapacity, 0);
            m_bufferFill = 0;
        }
    }
    // A packet carries the time of its first chunk, so the start is set only while the buffer is
    // empty.
    if (m_bufferFill == 0) m_bufferStartTime = static_cast<int64_t>(t * (1000.0 / m_soundTimeScale));
    m_chunkTime = static_cast<int64_t>(t * (1000.0 / m_soundTimeScale));
    // IdleLocked adds this to the chunk time to find where the sound ends.
    m_chunkDuration = bps ? static_cast<int64_t>(chunk.length) * 1000 / bps : 0;
    // Checked again because FlushSoundPacket keeps the data when no packet function is set; the
    // copy must still stay within the capacity.
    if (chunk.data && chunk.length != 0 && m_bufferFill + chunk.length <= m_bufferCapacity) {
        if (m_buffer.size() < m_bufferCapacity) m_buffer.resize(m_bufferCapacity);
        std::memcpy(m_buffer.data() + m_bufferFill, chunk.data, chunk.length);
        m_bufferFill += static_cast<unsigned long>(chunk.length);
    }
    // True when more than half is used. With 88200 bytes, a first chunk of 44100 is exactly half
    // and waits; the second one triggers the flush.
    if (m_bufferFill > m_bufferCapacity - m_bufferFill && m_packetFn) FlushSoundPacket();
    return 0;
}

// Mode 0 compares `t` with the last picture and stops the capture when they are too far apart;
// mode 1 starts it again at the agreed time. A result of 1 tells the caller to go ahead with the
// restart.
int PlatformCamera::VideoRestartCallback(int64_t& t, int mode, int lower, int upper) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    kaze::OS::Lock idle(m_idleLock, kaze::OS::kInfinite);
    if (mode == 0) {
        // Positive when `t` is ahead of the picture. With limits of -500 and 500, `t` = 10000 and
        // a last picture at 9200 give 800, which calls for a restart.
        const auto d = static_cast<int32_t>(static_cast<uint32_t>(t - m_lastVideoTime - m_restartOffset));
        if (d > upper || d < lower) {
            // The new start lies at least 30 ms after the last picture, so times do not run
            // backwards: `t` = 8000 with a last picture at 9200 becomes 9230.
            t = std::max(t, m_lastVideoTime + m_restartOffset + 30);
            StopCapture();
            return 1;
        }
        return 0;
    }
    if (mode == 1) {
        m_log.LogString("Reiniting the capture at time %lf seconds\n", static_cast<double>(t) / 1000);
        // Mode 0 stopped the capture and so cleared the offset; from here on, frame times count
        // from `t`.
        m_restartOffset = t;
        if (m_dvFixFn) m_dvFixFn();
        StartCapture();
        return 0;
    }
    return 0;
}
