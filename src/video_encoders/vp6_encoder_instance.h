// brixds::CBrixVp6Encoder: one VP6 codec instance with a worker thread of its own, and the eight
// BRIX*Wrap wrappers that turn its calls into the codec driver's messages.
//
// Contract
// - Made by the VP6 encoder filter when it leaves the stopped state, one per output stream, and
//   deleted by it when it stops (the destructor ends the thread and closes the codec when the
//   filter has not). Not copyable.
// - Threads: the filter's receiving thread calls the setters, InitEncoder, PutFrame,
//   EncodeFrameHere and UnInitialize; the instance's own thread runs the codec (open, settings,
//   compress, close), but for the frames EncodeFrameHere compresses on the filter's thread.
//   Requests: 1 open the codec (answered with the outcome), 2 compress one frame (answered as soon
//   as the frame is taken, before it is compressed), 3 close the codec and end (answered once the
//   codec is closed; also ends a thread still waiting for 1). Another code before 1 gets
//   0x8000FFFF, an unknown one afterwards E_NOTIMPL.
// - Every request 2 ends at the frame barrier, whether the compress worked or not (a failed frame
//   reports size 0 and flags 0), so the filter's wait always opens.
// - Locks: the instance lock (the thread object's second critical section) guards the frame
//   hand-off members between PutFrame and the compress. The settings record and its dirty flag are
//   written by the filter only between frames (after the barrier opened, before the next PutFrame),
//   so the request hand-over orders them with the compress; the instance takes no lock for them.
// - The driver entry is DriverProcVP6 unless the owner names another (tests script one).
// - Results are HRESULT-style: 0 success, E_INVALIDARG, E_FAIL.
#pragma once

#include <barrier>
#include <cstdint>

#include "base/com/com_base.h"
#include "base/formats/bitmap_info.h"
#include "base/threads/thread.h"
#include "video_encoders/vp6_config.h"

namespace brixds {

// The codec driver's entry: (driver id, driver handle, message, parameter 1, parameter 2).
using VP6DriverEntry = intptr_t (*)(uintptr_t, uintptr_t, uint32_t, intptr_t, intptr_t);
// The default entry, the VP6 codec's own.
VP6DriverEntry vp6_default_driver();

using VP6FrameBarrier = std::barrier<>;

// The codec settings block ICM_SETSTATE carries: 1,776 bytes built from a record, sent in a
// zeroed buffer of the 2,288 bytes the message states.
inline constexpr int32_t kVP6SetStateSize = 0x8F0;
void BuildCodecState(const Config& c, uint8_t (&block)[kVP6SetStateSize]);

// The wrappers: each sends one message (two for BRIXCompress2Wrap) and answers the driver's
// result; 0 is success, and BRIXOpenWrap answers the codec handle (0 when opening failed).
uintptr_t BRIXOpenWrap(VP6DriverEntry driver, uint32_t fccType, uint32_t fccHandler, uint32_t flags);
intptr_t BRIXCloseWrap(VP6DriverEntry driver, uintptr_t handle);
intptr_t BRIXSetStateWrap(VP6DriverEntry driver, uintptr_t handle, const Config* settings, int32_t size);
intptr_t BRIXCompressBeginWrap(VP6DriverEntry driver, uintptr_t handle, const BITMAPINFO* in, BITMAPINFO* out);
intptr_t BRIXCompress2Wrap(VP6DriverEntry driver, uintptr_t handle, uint32_t flags, int streams,
                           BITMAPINFO** outHeaders, void** outBuffers, const BITMAPINFO* inHeader,
                           const void* inBuffer, uint32_t* chunkId, uint32_t* flagsWord, int32_t frameNumber,
                           uint32_t frameSize, uint32_t quality, BITMAPINFO* prevHeader, void* prevFrame,
                           int64_t time);
intptr_t BRIXCompressEndWrap(VP6DriverEntry driver, uintptr_t handle);
intptr_t BRIXGetReferenceWrap(VP6DriverEntry driver, uintptr_t handle, const BITMAPINFO* header, void* buffer,
                              int position);
intptr_t BRIXEncodeAlphaWrap(VP6DriverEntry driver, uintptr_t handle, bool set, int32_t* value);

class CBrixVp6Encoder : public kaze::OS::Thread {
public:
    static constexpr int kStreams = 10;

    CBrixVp6Encoder(unsigned index, VP6FrameBarrier* barrier, VP6DriverEntry driver = vp6_default_driver());
    ~CBrixVp6Encoder() override;

    // Settings (filter's receiving thread, between frames). Record setters mark the settings to be
    // sent again before the next frame.
    void SetDefault();
    unsigned GetNoOfCores() const { return unsigned(m_settings.processors); }
    void SetNoOfCores(unsigned n) { m_settings.processors = int32_t(n); }
    HRESULT GetWidthHeight(unsigned& width, unsigned& height) const;
    HRESULT SetWidthHeight(const unsigned& width, const unsigned& height);
    HRESULT GetFrameRate(long& rate) const;
    HRESULT SetFrameRate(long rate);
    HRESULT GetBitrate(int i, unsigned& rate) const;
    HRESULT SetBitrates(int n, const unsigned* rates);
    HRESULT GetQuantizerMax(int i, unsigned* q) const;
    HRESULT SetQuantizerMax(int n, const unsigned* q);
    HRESULT SetMode(int v);
    HRESULT GetMode(int* v) const;
    HRESULT SetEndUsage(int v);
    HRESULT GetEndUsage(int* v) const;
    HRESULT SetAllowDF(int v);
    HRESULT GetAllowDF(int* v) const;
    HRESULT SetNoiseSensitivity(int v);
    HRESULT GetNoiseSensitivity(int* v) const;
    HRESULT SetSpeed(int v);
    HRESULT GetSpeed(int* v) const;
    HRESULT SetMaximumBufferLevel(int v);
    HRESULT GetMaximumBufferLevel(int* v) const;
    HRESULT SetOptimalBufferLevel(int v);
    HRESULT GetOptimalBufferLevel(int* v) const;
    HRESULT SetStartingBufferLevel(int v);
    HRESULT GetStartingBufferLevel(int* v) const;
    HRESULT SetForceKeyFrameInterval(int n);
    HRESULT GetForceKeyFrameInterval(int* n) const;
    HRESULT SetOutputStreams(int n);
    void SetRawBmiHeader(const BITMAPINFO& header);
    void SetCompressedBmiHeader(const BITMAPINFO* headers);

    const Config& settings() const { return m_settings; }
    const BITMAPINFO& input_header() const { return m_inputHeader; }
    const BITMAPINFO& output_header(int stream) const { return m_outputHeaders[stream]; }
    unsigned index() const { return m_index; }
    // The codec handle; 0 while closed. Only the filter reads it, between frames.
    uintptr_t handle() const { return m_hBrix; }
    VP6DriverEntry driver() const { return m_driver; }

    // Starts the thread and has it open the codec; answers the outcome (E_FAIL when the codec did
    // not open, so the filter does not start with it).
    HRESULT InitEncoder();
    // Closes the codec and ends the thread.
    HRESULT UnInitialize();
    // Hands one frame to the thread and returns once it is taken; the compress then runs while the
    // caller goes on, and ends at the frame barrier. `sizes[s]` holds the capacity of `out[s]` on
    // the way in and the compressed length (0 for a failed frame) once the barrier opened; `flags`
    // gets 0x10 for a key frame. Answers E_FAIL when the thread did not take the frame (no thread
    // runs): the caller must then arrive at the barrier in its place.
    HRESULT PutFrame(const unsigned char* in, unsigned key, unsigned char** out, unsigned long* sizes,
                     unsigned long* flags, long long time);
    // As PutFrame, but compresses on the calling thread and arrives at the barrier without waiting
    // there: for the filter's own share of a frame, which it would otherwise spend waiting at the
    // barrier while a thread of its own was woken to do the work. The instance's thread must be
    // idle between frames (it is: only the filter's thread sends it requests).
    HRESULT EncodeFrameHere(const unsigned char* in, unsigned key, unsigned char** out, unsigned long* sizes,
                            unsigned long* flags, long long time);
    HRESULT GetPreviewFrame(BITMAPINFO* header, unsigned char* buffer, int position);

protected:
    unsigned int ThreadProc() override;

private:
    HRESULT CreateBrixEncoder();
    HRESULT DestroyBrixEncoder();
    // Keeps the frame hand-off members; false when no thread runs (the frame is not taken).
    bool take_frame(const unsigned char* in, unsigned key, unsigned char** out, unsigned long* sizes,
                    unsigned long* flags, long long time);
    // The compress of the frame taken; then arrives at the barrier, waiting there when `wait`.
    void OnCmdEncodeFrame(bool wait = true);
    HRESULT Compress(uint32_t flags, BITMAPINFO** headers, void** buffers, uint32_t* flagsWord, int64_t time);
    HRESULT set_field(int32_t& field, int value);

    unsigned m_index;
    VP6DriverEntry m_driver;
    uintptr_t m_hBrix = 0;                 // the thread's, except between frames
    BITMAPINFO m_outputHeaders[kStreams];  // set by the filter before InitEncoder
    BITMAPINFO m_inputHeader;
    Config m_settings;
    int32_t m_streamLimit = 1;
    bool m_dirty = false;
    int32_t m_frames = 0;

    // The frame hand-off; guarded by m_csSecond.
    const unsigned char* m_pBufferIn = nullptr;
    unsigned m_key = 0;
    long long m_time = 0;
    unsigned char** m_pBuffersOut = nullptr;
    unsigned long* m_pSizes = nullptr;
    unsigned long* m_pFlags = nullptr;

    VP6FrameBarrier* m_pBarrier;
};

}  // namespace brixds
