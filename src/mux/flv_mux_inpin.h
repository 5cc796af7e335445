// BrixFlvMux::Inpin and its two pins, InpinVideo and InpinAudio: the multiplexer's inputs. They
// check the upstream format at connection, record what every FLV tag needs (codec id and VP6
// adjustment byte; the sound byte and the Nellymoser grouping), lend their embedded allocator, and
// hand samples, end of stream and flushes straight to the output pin.
//
// Contract
// - Lifetime and lock as BrixFlvMux::Pin: members of the filter, no lock of their own; state calls
//   take the filter lock without limit. The embedded allocator takes the same lock.
// - Threads: connection and configuration calls come from the graph's thread while the filter is
//   stopped. Receive, EndOfStream and the flush calls come from the upstream delivery thread; they
//   take no lock here, the output pin takes the filter lock for them.
// - Allocator notifications run on the thread that asks the allocator for a buffer, under the
//   filter lock; they reach every advised IAllocatorNotifySink and, for event codes above 0x7FFF,
//   the graph's IMediaEventSink. A growing pool's wait for a sample (it is at its bound) also tells
//   the output pin, for which it is a full queue.
// - Taken without the lock: QueryAccept, the video size and frame-rate getters (read by the engine,
//   which may hold its own channel lock while the streaming thread holds ours and waits for that
//   channel), the allocator's no-wait and auto-grow modes (the allocator locks itself), and the
//   reference counting.
// - Connection records (guarded by the filter lock, read by the output pin when a stream starts
//   and while it builds tags): video m_codec_id, m_vp6_adjustment, m_vih; audio
//   m_audio_tag_header, m_wfx, m_nelly_frames_per_tag. A disconnection leaves them as they were;
//   the next connection replaces them.
#pragma once

#include <atomic>

#include "graph/allocator.h"
#include "mux/flv_mux_connection_point.h"
#include "mux/flv_mux_interfaces.h"
#include "mux/flv_mux_pin.h"

namespace BrixFlvMux {

class Inpin : public Pin,
              public IMemInputPin,
              public ISpecifyPropertyPages,
              public BrixFlvSDK::IAllocatorConfig {
public:
    Inpin(Filter* filter, const wchar_t* id, const wchar_t* name);
    ~Inpin() override;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return Pin::AddRef(); }
    ULONG Release() override { return Pin::Release(); }

    // IPin: an input pin never starts a connection.
    HRESULT Connect(IPin* pin, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;
    unsigned connection_point_count() const override { return 1; }
    IConnectionPoint* connection_point(unsigned i) override;

    // IMemInputPin
    HRESULT GetAllocator(IMemAllocator** out) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG n, LONG* done) override;
    HRESULT ReceiveCanBlock() override;

    // Nothing in the system asks an input pin for pages: none are offered, nothing is allocated.
    HRESULT GetPages(CAUUID* pages) override;

    // IAllocatorConfig
    HRESULT SetBufferCount(long count) override;
    HRESULT GetRequestedBufferCount(long* count) override;
    HRESULT GetActualBufferCount(long* count) override;
    HRESULT GetRequestedAllocator(IMemAllocator** out) override;
    HRESULT GetActualAllocator(IMemAllocator** out) override;
    HRESULT SetAllocatorNoWait(BOOL noWait) override;
    HRESULT GetAllocatorNoWait(BOOL* noWait) override;
    HRESULT SetNotifyTimeout(long code) override;
    HRESULT GetNotifyTimeout(long* code) override;
    HRESULT SetNotifyMaxBuffers(long code) override;
    HRESULT GetNotifyMaxBuffers(long* code) override;
    HRESULT SetNotifyWait(long code) override;
    HRESULT GetNotifyWait(long* code) override;
    HRESULT SetNotifyPostWait(long code) override;
    HRESULT GetNotifyPostWait(long* code) override;
    HRESULT SetAutoGrow(BOOL autoGrow) override;
    HRESULT GetAutoGrow(BOOL* autoGrow) override;
    HRESULT SetNotifyAutoGrow(long code) override;
    HRESULT GetNotifyAutoGrow(long* code) override;

    // Allocator::pin_t: relayed to the advised sinks, then to the graph.
    void notify_wait(long active) override;
    void notify_postwait() override;
    void notify_timeout() override;
    void notify_max_buffers(long active, long buffers) override;
    void notify_autogrow(long buffers) override;

    using AllocatorNotifyPoint = CConnectionPoint<BrixFlvSDK::IAllocatorNotifySink>;

protected:
    // Steps 1 to 3 of a connection, under the filter lock: arguments, not connected yet, stopped.
    HRESULT begin_connection(IPin* from, const AM_MEDIA_TYPE* mt) const;
    // The last step: the pin keeps `from` (counted).
    void finish_connection(IPin* from);
    // Posts `code` to the graph's event sink when it is a user code (above 0x7FFF).
    void post_event(long code, LONG_PTR p1, LONG_PTR p2);

    // Guarded by the filter lock.
    kaze::com_ptr<IMemAllocator> m_memalloc;  // announced by the upstream pin
    long m_buffer_count = 0;
    long m_notify_timeout = 0, m_notify_max_buffers = 0, m_notify_wait = 0, m_notify_postwait = 0,
         m_notify_autogrow = 0;
    AllocatorNotifyPoint AllocatorNotify;
};

class InpinVideo final : public Inpin {
public:
    static constexpr int kPreferredMediaTypeCount = 9;

    explicit InpinVideo(Filter* filter);
    ~InpinVideo() override;

    HRESULT ReceiveConnection(IPin* from, const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Receive(IMediaSample* sample) override;

    int preferred_mt_count() const override { return kPreferredMediaTypeCount; }
    const AM_MEDIA_TYPE& preferred_mt(int i) const override;

    // For the filter's IFlvMetaData; no lock. Unconnected: 0.0 and S_FALSE.
    HRESULT GetWidth(double* out) const;
    HRESULT GetHeight(double* out) const;
    HRESULT GetFramerate(double* out) const;

    // Under the filter lock.
    int codec_id() const { return m_codec_id; }
    BYTE vp6_adjustment() const { return m_vp6_adjustment; }
    const VIDEOINFOHEADER& vih() const { return m_vih; }

private:
    AM_MEDIA_TYPE m_preferred_mt[kPreferredMediaTypeCount]{};
    // Guarded by the filter lock.
    VIDEOINFOHEADER m_vih{};
    BYTE m_vp6_adjustment = 0;
    int m_codec_id = 0;
    // Copies for the lock-free getters; valid while m_video_connected is set.
    std::atomic<bool> m_video_connected{false};
    std::atomic<double> m_width{0}, m_height{0}, m_framerate{0};

    friend class Inpin;
};

class InpinAudio final : public Inpin {
public:
    static constexpr int kPreferredMediaTypeCount = 3;
    // The FourCC form of the wave-format tag 0xFF, and the Nellymoser subtype (also SubFormat).
    static constexpr GUID MEDIASUBTYPE_AAC = AACTrans::MEDIASUBTYPE_AAC;
    static constexpr GUID MEDIASUBTYPE_NM = MEDIASUBTYPE_NM_VALUE;

    explicit InpinAudio(Filter* filter);
    ~InpinAudio() override;

    HRESULT ReceiveConnection(IPin* from, const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Receive(IMediaSample* sample) override;

    int preferred_mt_count() const override { return kPreferredMediaTypeCount; }
    const AM_MEDIA_TYPE& preferred_mt(int i) const override;

    // Under the filter lock.
    BYTE audio_tag_header() const { return BYTE(m_audio_tag_header); }
    const WAVEFORMATEXTENSIBLE& wfx() const { return m_wfx; }
    int nelly_frames_per_tag() const { return m_nelly_frames_per_tag; }

private:
    AM_MEDIA_TYPE m_preferred_mt[kPreferredMediaTypeCount]{};
    // Guarded by the filter lock.
    uint32_t m_audio_tag_header = 0;
    WAVEFORMATEXTENSIBLE m_wfx{};
    int m_nelly_frames_per_tag = 0;
};

}  // namespace BrixFlvMux
