// BrixFlvSDK::Allocator: the pool of media samples every pin embeds and lends to its peer, its
// samples, the owner-pin interface and IAllocatorConfig (the CMultiMediaSample bundle lives in
// graph/multi_media_sample.h).
//
// Contract
// - The allocator has no lock and no reference count of its own: both belong to its owner pin
//   (pin_t). AddRef/Release forward to the owner; every sample handed out holds one owner reference,
//   so the owner (and the allocator inside it) outlives every sample.
// - Every operation takes the owner's lock (pin_t::mutex()). GetBuffer may wait for a sample on a
//   condition that releases that lock one level only, so a caller must not hold the owner's lock
//   when it calls GetBuffer in a mode that can wait. ReleaseBuffer and Decommit wake all waiters.
// - Samples are reference-counted with the atomic shims, outside the lock; the last Release returns a
//   sample to its allocator from whatever thread holds it.
// - Samples still out when the allocator is committed again or given new properties are orphaned:
//   they stay valid for their holders and are freed on their last release.
// - GetBuffer hands out every sample with its prefix bytes zeroed (see the carrier rule).
// - Auto-grow adds samples instead of waiting, up to a bound (extra samples and bytes) that holders
//   downstream widen by what they keep (ReserveGrowth); past the bound GetBuffer behaves as with
//   auto-grow off.
// - Every sample has a number no other sample of the process has had (sample_id), so whoever writes
//   a buffer can tell it again across hand-outs.
// - Sized by what is in flight: a pool keeps the samples it committed, or as many as were out at once
//   over the current and the last window of hand-outs; a sample beyond that goes when it comes back
//   or, free, when a window ends (cBuffers follows). A pool that grew in a burst gives that memory
//   back once the burst is over. Limits in graph/pool_limits.h.
// - A decommit gives back what the run grew: cBuffers returns to the count SetProperties stored, so
//   every commit makes that many samples and bounds its growth as the first did.
// - Buffers of kMappedBufferBytes and more are mapped on their own: only the pages written count,
//   and the memory goes back to the system with the sample.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>

#include "base/threads/sync_object.h"
#include "base/streams/io_stream.h"
#include "graph/interfaces.h"
#include "graph/multi_media_sample.h"

namespace BrixFlvSDK {

struct IAllocatorConfig : IUnknown {
    virtual HRESULT SetBufferCount(long count) = 0;
    virtual HRESULT GetRequestedBufferCount(long* count) = 0;
    virtual HRESULT GetActualBufferCount(long* count) = 0;
    virtual HRESULT GetRequestedAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT GetActualAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT SetAllocatorNoWait(BOOL noWait) = 0;
    virtual HRESULT GetAllocatorNoWait(BOOL* noWait) = 0;
    virtual HRESULT SetNotifyTimeout(long threshold) = 0;
    virtual HRESULT GetNotifyTimeout(long* threshold) = 0;
    virtual HRESULT SetNotifyMaxBuffers(long threshold) = 0;
    virtual HRESULT GetNotifyMaxBuffers(long* threshold) = 0;
    virtual HRESULT SetNotifyWait(long threshold) = 0;
    virtual HRESULT GetNotifyWait(long* threshold) = 0;
    virtual HRESULT SetNotifyPostWait(long threshold) = 0;
    virtual HRESULT GetNotifyPostWait(long* threshold) = 0;
    virtual HRESULT SetAutoGrow(BOOL autoGrow) = 0;
    virtual HRESULT GetAutoGrow(BOOL* autoGrow) = 0;
    virtual HRESULT SetNotifyAutoGrow(long threshold) = 0;
    virtual HRESULT GetNotifyAutoGrow(long* threshold) = 0;
};

// What a sample answers beside its buffer: times, media times, flags, data length and media type,
// and IMediaSample2's property block over them. The pool's samples and the views that show their
// buffers (graph/sample_view.h) share it. No lock: the holder that stamps a sample is its only writer.
class SampleProperties : public IMediaSample2 {
public:
    // IUnknown and IMediaSample.
    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL b) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL b) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG len) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** out) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL b) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    HRESULT SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

protected:
    SampleProperties();
    ~SampleProperties();
    SampleProperties(const SampleProperties&) = delete;
    SampleProperties& operator=(const SampleProperties&) = delete;
    // As a sample is handed out: no times, no media times, flags clear, no data, no media type.
    void reset_properties();
    void detach_media_type();
    bool has_media_type() const;

private:
    static constexpr REFERENCE_TIME kNotSet = 0x7FFFFFFFFFFFFFFFLL;

    bool m_sync = false, m_preroll = false, m_discontinuity = false;
    REFERENCE_TIME m_start = kNotSet, m_stop = kNotSet;
    LONGLONG m_mediaStart = kNotSet, m_mediaStop = kNotSet;
    LONG m_actual = 0;
    AM_MEDIA_TYPE m_mt{};
};

class Allocator : public IMemAllocator {
public:
    // The owner: supplies the lock, the lifetime and receives notifications (which it may ignore).
    class pin_t {
    public:
        virtual ULONG AddRef() = 0;
        virtual ULONG Release() = 0;
        virtual kaze::OS::Mutex& mutex() const = 0;
        virtual void notify_wait(long /*active*/) {}
        virtual void notify_postwait() {}
        virtual void notify_timeout() {}
        virtual void notify_max_buffers(long /*active*/, long /*cBuffers*/) {}
        virtual void notify_autogrow(long /*cBuffers*/) {}

    protected:
        ~pin_t() = default;
    };

    class Sample final : public SampleProperties {
    public:
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT GetPointer(BYTE** ppBuffer) override;
        LONG GetSize() override;

    private:
        friend class Allocator;
        Sample() = default;

        Allocator* m_allocator = nullptr;
        LONG m_refcount = 0;
        Sample* m_next = nullptr;
        std::uint64_t m_id = 0;
        BYTE* m_buf = nullptr;
        LONG m_buflen = 0;
        LONG m_off = 0;
        bool m_mapped = false;  // m_buf is a mapping of its own
        ALLOCATOR_PROPERTIES m_props{};  // the allocator's properties when this sample was made
        // Guarded by the owner's lock: left out by a recommit or new properties; freed on last release.
        bool m_orphan = false;
    };

    explicit Allocator(pin_t* owner);
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;
    ~Allocator();

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    HRESULT SetNoWait(BOOL noWait);
    HRESULT GetNoWait(BOOL* noWait);
    HRESULT SetAutoGrow(BOOL autoGrow);
    HRESULT GetAutoGrow(BOOL* autoGrow);
    HRESULT GrowIfFull();

    // Bytes a sample has free in front of its data pointer: its allocator's prefix when it is one of
    // ours, 0 for a sample of any other allocator (nothing may be written before its data).
    static LONG prefix_of(IMediaSample* sample);

    // Whether `sample` is one of ours whose pool is dry at its bound: committed, growing, with no
    // sample free and no more to make, so its next GetBuffer waits for a sample to come back.
    // `active` gets the samples out. Takes that pool's lock (its owner's), so a caller may hold a
    // lock under which it releases such samples, never one taken under the pool's lock.
    static bool dry_at_bound(IMediaSample* sample, LONG* active = nullptr);

    // Bound of auto-grow: at most `extraSamples` beyond the count of the last commit, and never past
    // `maxBytes` of sample memory in all. Defaults: pool_limits::kGrowSamples, kGrowBytes.
    HRESULT SetAutoGrowLimit(long extraSamples, long long maxBytes);

    // A holder that keeps up to `samples` of this pool's samples past the call that handed them on
    // (a queue downstream) widens the bound of auto-grow by that many samples and their bytes, so
    // whoever fills the pool never waits for what the holder keeps; a negative count gives back
    // what was reserved. Reservations add up and outlast commits; a sender waiting at the old bound
    // grows at once.
    HRESULT ReserveGrowth(long samples);
    // The pool a sample of ours came from (null for any other sample); the sample keeps it alive.
    static Allocator* pool_of(IMediaSample* sample);
    // A number no other sample of any pool of this process ever had (0 for a sample not ours): what
    // its buffer holds stays known to whoever last wrote it, across hand-outs.
    static std::uint64_t sample_id(IMediaSample* sample);

    static std::atomic<unsigned int> m_uAllocatorCount;  // commits so far in the process; numbers the log folders

private:
    friend class Sample;
    Sample* make_sample();
    void destroy_sample(Sample* p);
    void orphan_samples_out();
    bool may_grow() const;
    // The samples the pool keeps: what it committed, or the most out at once over the current and
    // the last window of hand-outs when that is more (under the owner's lock).
    LONG need() const;

    pin_t* m_owner;
    std::condition_variable_any m_wake;
    unsigned long long m_wake_generation = 0;  // bumped at every return of a sample and at decommit
    Sample* m_sample_pool = nullptr;
    bool m_no_wait = false;
    bool m_auto_grow = true;
    ALLOCATOR_PROPERTIES m_props{0, 0, 0, 0};
    bool m_committed = false;
    LONG m_active_samples = 0;
    LONG m_peak_active = 0;
    LONG m_free_samples = 0;
    LONG m_free_limit = 0x7FFFFFFF;
    CIOStream m_log;
    std::map<std::uint64_t, Sample*> m_used_samples_map;
    // Auto-grow bound; guarded by the owner's lock like everything above.
    LONG m_negotiated_buffers = 0;  // cBuffers as SetProperties stored it; a decommit returns to it
    LONG m_committed_buffers = 0;
    long m_grow_extra;
    long long m_grow_max_bytes;
    long m_reserved = 0;  // by holders downstream (ReserveGrowth)
    // Samples out at once: the most in the current window of hand-outs and in the one before.
    long m_window_handouts = 0;
    LONG m_window_peak = 0;
    LONG m_last_window_peak = 0;
};

}  // namespace BrixFlvSDK

KAZE_INTERFACE_ID(BrixFlvSDK::IAllocatorConfig, BrixFlvSDK::IID_IAllocatorConfig);
