// brixds::FilterInfTee: the infinite tee, which hands every sample of its one input to any number
// of branches. Its output list grows: the last output pin is always free, and each successful
// output Connect appends the next ("Output1", "Output2", ...; names are never reused). Every
// connected output pin queues references to the upstream samples themselves (no copy, no allocator
// of its own) and delivers them downstream on a thread of its own, so a slow branch holds up neither
// the upstream thread nor the other branches.
//
// Contract
// - Lifetime: made by CreateInstanceInfTee (kaze::DS::create_filter); identity, aggregation, states,
//   clock, graph membership and pin search are kaze::DS::CommonFilter's. Every output pin holds one
//   reference on the filter's inner unknown; the inner Release ignores those, so the filter and all
//   its pins go when the last reference from outside does. Output pins are heap objects the filter
//   deletes; pins forward AddRef/Release to the filter.
// - Threads: graph calls (connections, states, queries, end-of-stream and flush forwarding) come from
//   the graph's thread; Receive from the upstream thread; one delivery thread per connected output
//   pin while the filter is paused or running.
// - Locks, in this order: the filter lock (state, pin list, connections), then one output pin's queue
//   lock (its queue alone), then the input pin's pool lock (mutex(): the pool upstream may fill,
//   whose samples come back on every branch's downstream threads). Receive takes the filter lock
//   only to read the state and walk the list, and each queue lock to append; a delivery thread
//   takes only its own queue lock, and never holds it across the downstream Receive. Stop sends the
//   stop requests without the filter lock. The pool has a lock of its own because the filter lock
//   is held across calls into the branches' peers (Connect, end-of-stream and flush forwarding),
//   while a peer may release one of the pool's samples, or ask whether the pool is dry, under a
//   lock of its own.
// - Queues: a branch keeps at most kMaxQueuedSamples samples; one arriving at a full queue pushes the
//   oldest out (counted in dropped()). A sample its downstream pin refuses is released at once. The
//   delivery thread sleeps until a sample is queued or it is stopped (brixds::DeliveryThread).
// - State transitions: stopped -> paused | running starts every connected output's delivery thread;
//   paused | running -> stopped stops those threads (without the lock), then releases what their
//   queues still hold. The output list changes only while stopped.
// - Demand: the input pin answers IPictureDemand (graph/picture_demand.h) for the pin upstream:
//   pictures are wanted while any connected branch wants them; the branches are asked without
//   the filter lock.
#pragma once

#include <atomic>
#include <deque>
#include <vector>

#include "base/threads/sync_object.h"
#include "filters/delivery_thread.h"
#include "graph/common_filter.h"
#include "graph/input_pin.h"
#include "graph/picture_demand.h"
#include "graph/pool_limits.h"
#include "graph/seeking_forwarder.h"
#include "graph/typed_pin.h"

namespace brixds {

class FilterInfTee;
class PinInputInfTee;
class PinOutputInfTee;

// What the tee's pins share: the owning filter.
class PinInfTee : public kaze::DS::TypedPin {
public:
    PinInfTee(FilterInfTee* filter, const wchar_t* id, PIN_DIRECTION dir);
    ~PinInfTee() override;

protected:
    FilterInfTee* m_pFilter;
};

class PinInputInfTee final : public kaze::DS::InputPin<PinInfTee>, public kaze::DS::IPictureDemand {
public:
    explicit PinInputInfTee(FilterInfTee* filter);
    ~PinInputInfTee() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return InputPin::AddRef(); }
    ULONG Release() override { return InputPin::Release(); }
    // S_OK while some connected branch wants pictures.
    HRESULT PicturesWanted() override;

    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }

    // A type is refused when the peer of a connected branch does not accept it (S_OK only).
    bool check_mediatype(const AM_MEDIA_TYPE& mt) const override;

    // The pool's own lock, never the filter lock (see Locks above).
    kaze::OS::Mutex& mutex() const override { return m_poolLock; }

private:
    friend class FilterInfTee;
    friend class PinOutputInfTee;
    void update_mediatypes();
    void connect_complete();
    // Calls `call` on the peer of every connected branch, in list order, under the filter lock; the
    // last result, or S_OK when no branch is connected.
    template <class Call>
    HRESULT to_branches(Call call);

    mutable kaze::OS::Mutex m_poolLock;  // the pin's own pool's
};

class PinOutputInfTee final : public PinInfTee, public kaze::DS::SeekingForwarder {
public:
    // Samples a branch may hold before the oldest is pushed out.
    static constexpr std::size_t kMaxQueuedSamples = kaze::DS::pool_limits::kTeeBranchSamples;

    PinOutputInfTee(FilterInfTee* filter, const wchar_t* id);
    ~PinOutputInfTee() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return PinInfTee::AddRef(); }
    ULONG Release() override { return PinInfTee::Release(); }

    HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }
    // IMediaSeeking comes from SeekingForwarder: every call goes to the pin upstream of the input.

    // The upstream pin and the peers of the other connected branches must all accept mt (S_OK).
    bool check_mediatype(const AM_MEDIA_TYPE& mt) const override;

    // Samples pushed out of this branch's full queue since the filter was made; any thread.
    unsigned long long dropped() const { return m_dropped.load(); }
    // Samples waiting in this branch's queue; any thread.
    std::size_t queued() const;

private:
    friend class FilterInfTee;
    friend class PinInputInfTee;

    void StartWorkerThread();
    void StopWorkerThread();
    // On the delivery thread: its start, and one queued sample downstream (false when none waits).
    void prepare_delivery();
    bool deliver_next();
    // Queues one reference to `sample` when this branch is connected, and wakes its thread.
    void Deliver(IMediaSample* sample);
    void ReleaseOutstandingSamples();
    void update_mediatypes();
    void notify_connect();
    HRESULT notify_disconnect();
    HRESULT connect_complete();
    kaze::com_ptr<IMediaSeeking> upstream_seeking() const override;

    kaze::com_ptr<IMemInputPin> m_pMemInputPin;  // guarded by the filter lock
    mutable kaze::OS::CriticalSection m_queueLock;
    std::deque<IMediaSample*> m_ListInputSamples;  // guarded by m_queueLock; one reference each
    std::atomic<unsigned long long> m_dropped{0};
    kaze::com_ptr<IMemInputPin> m_downstream;  // the transport, for the delivery thread's run only
    // Last, so it stops before what it delivers from goes.
    DeliveryThread m_thread{[this] { prepare_delivery(); }, [this] { return deliver_next(); }};
};

class FilterInfTee final : public kaze::DS::CommonFilter, public ISpecifyPropertyPages, public IPersistStream {
public:
    FilterInfTee(long* lockCounter, IUnknown* outer);
    ~FilterInfTee() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return CommonFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return CommonFilter::AddRef(); }
    ULONG Release() override { return CommonFilter::Release(); }
    HRESULT GetClassID(CLSID* clsid) override { return CommonFilter::GetClassID(clsid); }

    // One input pin, then the output pins in the order they were made.
    int pins() const override;
    IPin* pin(int index) override;

    // No property page and no settings.
    HRESULT GetPages(CAUUID*) override { return E_NOTIMPL; }
    HRESULT IsDirty() override { return E_NOTIMPL; }
    HRESULT Load(IStream*) override { return E_NOTIMPL; }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    PinInputInfTee& input() { return m_input; }
    // The output pin at `index` of the list (null out of range); under the filter lock.
    PinOutputInfTee* output(int index) const;
    int output_count() const { return m_NumOutputPins.load(); }

    // Asks the graph to reconnect `pin` (E_NOINTERFACE outside a graph).
    HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* mt);

private:
    friend class PinInputInfTee;
    friend class PinOutputInfTee;

    const GUID& class_id() const override;
    void* face(REFIID iid) override;
    HRESULT start_streaming() override;
    void stop_threads() override;
    void stop_streaming() override;
    LONG references_held_by_pins() const override { return m_NumOutputPins.load(); }

    // Appends a new free output pin named from the pin counter; false when it cannot be made.
    bool CreateNextOutputPin();

    PinInputInfTee m_input;
    // Guarded by the filter lock; changed only while stopped.
    std::atomic<int> m_NumOutputPins{0};  // read without the lock by the inner Release
    int m_nPinCounter = 0;
    std::vector<PinOutputInfTee*> m_outputs;
};

HRESULT CreateInstanceInfTee(long* lockCounter, IUnknown* outer, REFIID iid, void** out);

}  // namespace brixds
