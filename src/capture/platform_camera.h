// PlatformCamera: one capture device behind a capture source filter. A video camera delivers BGRA
// frames stamped in milliseconds; a sound camera gathers PCM chunks into packets with start and end
// times, keeps the capture clock that video can be slaved to, and watches for DV drift.
//
// Contract: owned by its CVideoSourceFilter. The engine thread prepares, starts, stops and
// configures it; the pin's worker thread calls Idle, and the frame, packet, timecode and event
// functions run on that thread inside Idle with the camera's locks held. Lock order: m_lock, then
// m_idleLock; a sound camera's DV check then takes the video camera's locks (sound before video).
// ShowPropertyPage runs on the UI thread and calls the settings presenter with no lock held.
// Results are 16-bit error codes, 0 for success; ShowPropertyPage answers an HRESULT.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/com/com_base.h"
#include "base/streams/io_stream.h"
#include "base/threads/sync_object.h"
#include "platform/capture_devices/capture_backend.h"

enum eSourceType : int32_t { eSourceVideo = 1, eSourceAudio = 2 };

// The sound clock a video grabber is slaved to; an opaque handle for the filter interfaces.
struct TimeBaseRecord {
    std::shared_ptr<capdev::CaptureClock> clock;
};

struct Rect {
    int16_t top, left, bottom, right;
};
using Fixed = int32_t;  // 16.16

struct tCameraFrame {
    const char* data;
    long length;
    int width;
    int height;
    int stride;
    int64_t time;  // milliseconds
    void* context;
    int64_t number = -1;  // the device's frame number (capdev::VideoFrame), -1 when it has none
    // The device's own drawing of the frame (capdev::VideoFrame::draw), or null.
    const std::function<void(uint8_t* bgra, uint64_t held)>* draw = nullptr;
};
struct tCameraPacket {
    const char* data;
    long length;
    int64_t start;  // milliseconds
    int64_t end;
    void* context;
};
using CameraFrameFunction = void (*)(const tCameraFrame& frame);
// Whether the frame function's context takes another frame now (capdev::CaptureCallbacks::wantsFrame).
using CameraFrameWantedFunction = bool (*)(void* context);
using CameraPacketFunction = void (*)(const tCameraPacket& packet);
using CameraTimecodeFunction = std::function<void(int64_t* time, unsigned char* text)>;
using CameraEventFunction = std::function<void(unsigned int)>;
using CameraRestartFunction = std::function<int(int64_t& time, int mode, int lower, int upper)>;
using CameraDVFixFunction = std::function<void()>;

class IDecompressorCallback {
public:
    virtual void DecompressorDataProc(const char* data, long length, long long time) = 0;
protected:
    ~IDecompressorCallback() = default;
};

class PlatformCamera : public IDecompressorCallback {
public:
    explicit PlatformCamera(eSourceType type);
    virtual ~PlatformCamera();
    PlatformCamera(const PlatformCamera&) = delete;
    PlatformCamera& operator=(const PlatformCamera&) = delete;

    int PrepareCapture(const char* name);
    int UnprepareCapture();
    int StartCapture();
    int StopCapture();
    int Idle();

    int SetVideoSize(const Rect& rect);
    int ValidateVideoSize(const Rect& rect);
    int SetFramerate(Fixed rate);
    // Whether the opened video device takes this pixel format (FOURCC text, "RGB32" for BGRA).
    bool AcceptsPixelFormat(const std::string& fourcc);
    int GetFramerate(Fixed* rate);

    int SetChannels(int channels);
    int SetSamplerate(int hz);
    int SetBitsPerSample(int bits);
    int SetAudioBufferSize(long bytes);
    int IsRateSupported(int hz) const { (void)hz; return 1; }
    int ConfigureAudio();
    int ConfigureAudioVolume(float level);

    int SetSoundTimeBase(TimeBaseRecord* tb);
    // The clock this camera's frames are stamped on: the sound clock it is slaved to, else its
    // device's (the steady clock).
    std::shared_ptr<capdev::CaptureClock> FrameClock();
    int GetSoundTimeBase(TimeBaseRecord*& tb);
    // The device's settings dialog, shown by the installed presenter (UI thread only, elsewhere
    // E_FAIL; blocks while the dialog is open). Capture stops for it and starts again after; on OK
    // the chosen controls are set and kept for the device. No presenter, or a device without
    // controls: E_NOTIMPL.
    HRESULT ShowPropertyPage();
    void SetEventNotifyCallback(CameraEventFunction fn);
    void SetDVFixInvokedCallback(CameraDVFixFunction fn);
    void Default();
    void Reset();
    void DestroyOutputBuffer();

    void DecompressorDataProc(const char* data, long length, long long time) override;
    int VideoRestartCallback(int64_t& time, int mode, int lower, int upper);

    // Set directly by the filter and the pins.
    void SetFrameFunction(CameraFrameFunction fn, void* context, CameraFrameWantedFunction wanted = nullptr);
    void SetSoundPacketFunction(CameraPacketFunction fn, void* context);
    void SetTimecodeFunction(CameraTimecodeFunction fn);
    void SetRestartFunction(CameraRestartFunction fn, int lower, int upper);
    CameraRestartFunction RestartFunction() const;

    bool IsDV() const { return m_dv; }
    bool IsDeviceLost() const { return m_deviceLost; }
    bool IsCapturing() const { return m_capturing; }
    bool TimecodeSupported() const { return m_timecodeSupported; }
    int DecompressorKind() const { return m_decompressorKind; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    capdev::SoundFormat SoundFormat() const;
    unsigned long AudioBufferCapacity() const { return m_bufferCapacity; }
    int CameraNumber() const { return m_cameraNumber; }

    // Process-wide camera counters (created ever, alive now).
    static int CamerasCreated();
    static int CamerasAlive();

private:
    // What the settings dialog needs to start capture again where it left off.
    struct ResumePoint {
        bool capturing = false;
        int64_t offset = 0;       // m_restartOffset then
        int64_t startMicros = 0;  // m_captureStartMicros then
    };
    void ResumeCapture(const ResumePoint& resume);
    int IdleLocked();
    int AllocateOutputBuffer();
    void ResetDataPath();
    int VideoBranch(const capdev::VideoFrame& frame);
    int SoundBranch(const capdev::SoundChunk& chunk);
    void FlushSoundPacket();
    void OnDeviceLost();
    uint32_t BytesPerSecond() const;

    CIOStream m_log;
    const eSourceType m_type;
    const int m_cameraNumber;

    // guarded by m_lock (recursive): everything below; m_idleLock is taken after it by Idle.
    kaze::OS::Mutex m_lock;
    kaze::OS::Mutex m_idleLock;
    std::unique_ptr<capdev::CaptureChannel> m_video;
    std::unique_ptr<capdev::CaptureChannel> m_sound;
    std::string m_deviceName;
    int m_channels = 2, m_sampleRate = 44100, m_bits = 16;
    std::vector<char> m_buffer;
    unsigned long m_bufferCapacity = 0;  // 0: compute from the format
    unsigned long m_bufferFill = 0;
    bool m_timecodeSupported = false;
    int m_width = 320, m_height = 240;
    Fixed m_frameRate = 0;
    bool m_dv = false;
    bool m_deviceLost = false;
    bool m_lostToReport = false;  // the event function is called once Idle has let go of the locks
    bool m_capturing = false;
    TimeBaseRecord m_ownTimeBase;      // handed out by GetSoundTimeBase
    TimeBaseRecord* m_soundTimeBase = nullptr;
    std::shared_ptr<capdev::CaptureClock> m_slaveClock;

    CameraFrameFunction m_frameFn = nullptr;
    CameraFrameWantedFunction m_frameWantedFn = nullptr;
    void* m_frameContext = nullptr;
    CameraPacketFunction m_packetFn = nullptr;
    void* m_packetContext = nullptr;
    CameraTimecodeFunction m_timecodeFn;
    CameraEventFunction m_eventFn;
    CameraRestartFunction m_restartFn;
    int m_restartLower = 0, m_restartUpper = 0;
    CameraDVFixFunction m_dvFixFn;

    // Data path.
    bool m_decompressorReady = false;
    int m_decompressorKind = 3;  // 1 sequence (large pictures), 2 session, 3 none
    int m_videoTimeScale = 0;
    int m_soundTimeScale = 0;
    int32_t m_lastSoundTime = 0;
    int64_t m_wrapBase = 0;
    int64_t m_bufferStartTime = 0;  // milliseconds; 64-bit so capture can run past 24.8 days
    int64_t m_chunkTime = 0;
    int64_t m_chunkDuration = 0;
    int64_t m_restartOffset = 0;
    int64_t m_captureStartMicros = 0;  // the channel's clock when capture last started
    int64_t m_lastVideoTime = 0;
    int64_t m_frameNumber = -1;  // of the frame DecompressorDataProc passes on; guarded by m_lock
    // The drawing of that frame, when the device draws and the frame is whole; guarded by m_lock.
    const std::function<void(uint8_t* bgra, uint64_t held)>* m_frameDraw = nullptr;
};
