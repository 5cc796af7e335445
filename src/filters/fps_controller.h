// brixds::FilterFpsController: the frame-rate controller, which decouples a video source from a
// slower consumer. Its input queues every arriving frame and returns at once; a delivery thread of
// its own hands the queued frames downstream one at a time. While the consumer keeps up the queue
// stays short; when it falls behind, the queue is held to the rate at which frames were delivered
// over the last second (in the first second: the source's rate, at least 15), and each arrival at a
// full queue drops one queued frame chosen at random, so the survivors stay spread over time. It
// measures the rates of arriving, delivered and dropped frames, and tells its owner once per start
// that the first frame has come (brixds::IFpsController). Frames that never arrived count as
// dropped too: a capture source numbers its frames in their media times, and a jump in those
// numbers is frames the device skipped (downstream of the first controller frames carry none).
//
// Contract
// - A transform filter (filters/transform_filter.h) made by CreateInstanceFpsController, departing
//   from it only through its hooks: the input path queues instead of transforming (receive_sample),
//   the delivery thread is the filter's, the output pin has no seeking face, and there is no
//   property page and no persisted setting.
// - Frames: never copied. A plain frame is queued as a view of its sample (graph/sample_view.h:
//   stamped as a copy would be, its buffer the upstream one), with multi-size samples switched on
//   the carrier itself, with one reference on it and on each sample it carries; a dropped or cleared
//   carrier gives each back once. Nothing downstream writes into what it is handed, so a queued
//   frame keeps its bytes.
// - Pools: a queued frame keeps its samples out of the pools upstream. For each pool the frames
//   come from, the controller reserves growth (Allocator::ReserveGrowth) for its queue's bound (a
//   second of frames, at least the first second's floor; graph/pool_limits.h) and the two frames
//   around it, times the samples one frame holds of that pool, so whoever fills those pools (a live
//   source) never waits for the queue; a stalled consumer makes the queue drop, not the source
//   wait. The reservations are given back at stop. The output pool is negotiated but unused.
// - Threads: the upstream thread in Receive; the delivery thread; the owner's thread in the
//   interface. Getters may be called from any thread at any time (atomics); setters too.
// - Locks, in this order: the filter lock (state, connections, log name), then the queue lock (the
//   queue, the windows, the drop choice); apart from them, the reservation lock (the reservations),
//   then a pool's lock. A pool's lock is its owner's: our input pool's is the filter lock, and a
//   pool upstream is guarded by the lock of the filter that owns it (resize passes its input frame
//   on as a view of a sample of its input pool), which the graph takes before ours: a connection,
//   start or stop upstream commits or decommits our input pool under it. So no pool is called and
//   no queued frame let go under the filter lock or the queue lock, and the reservation lock is
//   never taken under either. Receive takes the filter and queue locks to judge and to append, and
//   the reservation lock between them; the delivery thread takes only the queue lock, and calls
//   downstream with no lock held. The first-frame callback runs on the upstream thread under no
//   lock; the callback lock only guards its replacement.
// - State transitions: stopped -> paused | running resets the statistics and the first-frame flag,
//   opens the log, starts the delivery thread, commits the output pool and opens the input;
//   paused | running -> stopped closes the input, stops the thread, releases every queued frame
//   unseen and gives back the reservations (these three without the filter lock), then decommits
//   the pool. Frames that arrive while the input is closed are refused (VFW_E_WRONG_STATE), and while
//   the output is unconnected too (VFW_E_NOT_CONNECTED).
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/streams/io_stream.h"
#include "base/threads/sync_object.h"
#include "filters/delivery_thread.h"
#include "filters/rate_window.h"
#include "filters/transform_filter.h"

namespace brixds {

struct IFpsController : IUnknown {
    virtual HRESULT get_SourceFramerateCurr(double& v) = 0;
    virtual HRESULT get_SourceFramerateAvg(double& v) = 0;
    virtual HRESULT get_SourceDroppedFrameCurr(double& v) = 0;
    virtual HRESULT get_SourceDroppedFrameAvg(double& v) = 0;
    virtual HRESULT set_MultiMediaSampleSupport(bool on) = 0;
    virtual HRESULT set_LogFilesName(const wchar_t* name) = 0;
    virtual HRESULT SetCallbackToCore(std::function<void(bool)> f) = 0;
};

class FilterFpsController final : public TransformFilter, public IFpsController {
public:
    // Picks the queued frame to drop among n (0 is the oldest); the result is taken modulo n.
    using DropChooser = std::function<std::size_t(std::size_t n)>;

    FilterFpsController(long* lockCounter, IUnknown* outer);
    ~FilterFpsController() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return TransformFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return TransformFilter::AddRef(); }
    ULONG Release() override { return TransformFilter::Release(); }

    // No property page and no persisted settings.
    HRESULT GetPages(CAUUID*) override { return E_NOTIMPL; }
    HRESULT IsDirty() override { return E_NOTIMPL; }
    HRESULT Load(IStream*) override { return E_NOTIMPL; }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // IFpsController
    HRESULT get_SourceFramerateCurr(double& v) override;
    HRESULT get_SourceFramerateAvg(double& v) override;
    HRESULT get_SourceDroppedFrameCurr(double& v) override;
    HRESULT get_SourceDroppedFrameAvg(double& v) override;
    HRESULT set_MultiMediaSampleSupport(bool on) override;
    HRESULT set_LogFilesName(const wchar_t* name) override;
    HRESULT SetCallbackToCore(std::function<void(bool)> f) override;

    // Replaces the random drop choice (a per-filter generator seeded at construction); tests pass
    // a fixed one. Any thread.
    void set_drop_chooser(DropChooser chooser);
    // Frames waiting for delivery; any thread.
    std::size_t queued() const;

private:
    struct Queued {
        IMediaSample* frame;  // one reference
        bool carrier;         // held as a carrier: one reference on each sample it carries too
        REFERENCE_TIME start, stop;
    };

    const GUID& class_id() const override;
    const GUID& property_page_id() const override { return GUID_NULL; }
    void* face(REFIID iid) override;
    void input_types(std::vector<kaze::DS::MediaType>& list) const override;
    bool check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const override;
    bool check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const override;
    void output_types(std::vector<kaze::DS::MediaType>& list) const override;
    HRESULT process(const Frame&, const Frame&) override { return E_UNEXPECTED; }
    void adjust_allocator(ALLOCATOR_PROPERTIES& props) const override;
    HRESULT input_requirements(ALLOCATOR_PROPERTIES& props) override;
    bool output_seeking() const override { return false; }
    HRESULT receive_sample(IMediaSample* in) override;
    HRESULT start_streaming() override;
    void stop_threads() override;
    void stop_streaming() override;

    // The queue limit for a frame starting at `start` (under the queue lock).
    std::size_t limit(std::int64_t start, REFERENCE_TIME frameTime) const;
    // Gives back a queued frame's references.
    static void let_go(const Queued& q);
    // Reserves growth in the pools whose samples `frame` holds (itself, or the carrier and what it
    // carries), for the queue's bound; takes the reservation lock, never under the filter lock.
    void reserve_for(const Queued& frame, long bound);
    void give_back_reservations();
    void clear_queue();
    // On the delivery thread: its start, and the oldest queued frame downstream (false when none).
    void prepare_delivery();
    bool deliver_next();

    CIOStream m_log;

    // One pool upstream and the growth reserved in it.
    struct Reservation {
        kaze::com_ptr<IMemAllocator> hold;  // keeps the pool's owner alive
        BrixFlvSDK::Allocator* pool;
        long samples;
    };

    // Guarded by the filter lock.
    std::wstring m_logName = L"FpsConroller";
    kaze::com_ptr<IMemInputPin> m_downstream;  // set at start, read by the delivery thread
    long m_queueBound = 0;                     // frames the queue and delivery may hold; set at start

    // Guarded by m_reserveLock.
    kaze::OS::CriticalSection m_reserveLock;
    std::vector<Reservation> m_reservations;

    // Guarded by m_queueLock.
    mutable kaze::OS::CriticalSection m_queueLock;
    std::deque<Queued> m_queue;
    RateWindow m_sourceWindow{RateWindow::Edge::old_entry_leaves};
    RateWindow m_outputWindow{RateWindow::Edge::old_entry_stays};
    RateWindow m_droppedWindow{RateWindow::Edge::old_entry_stays};
    DropChooser m_chooser;
    long long m_lastNumber = -1;  // the media-time number of the last numbered frame; -1 none yet

    // Read from any thread.
    std::atomic<bool> m_open{false};  // frames accepted: from a start until its stop begins; set under the filter lock
    std::atomic<bool> m_multi{false};
    std::atomic<double> m_sourceRate{0.0};
    std::atomic<double> m_outputRate{0.0};
    std::atomic<unsigned long long> m_framesReceived{0};
    std::atomic<unsigned long long> m_droppedInWindow{0};
    std::atomic<unsigned long long> m_framesDropped{0};
    std::atomic<long long> m_lastStart{0};
    std::atomic<bool> m_firstFrameSeen{false};

    kaze::OS::CriticalSection m_callbackLock;
    std::function<void(bool)> m_firstFrame;  // guarded by m_callbackLock

    // Last, so it stops before what it delivers from goes.
    DeliveryThread m_thread{[this] { prepare_delivery(); }, [this] { return deliver_next(); }};
};

// The controller's pins are the skeleton's.
using PinFpsController = TransformPin;
using PinInputFpsController = TransformInputPin;
using PinOutputFpsController = TransformOutputPin;

HRESULT CreateInstanceFpsController(long* lockCounter, IUnknown* outer, REFIID iid, void** out);

}  // namespace brixds

KAZE_INTERFACE_ID(brixds::IFpsController, brixds::IID_IFpsController);
