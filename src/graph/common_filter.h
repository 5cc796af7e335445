// kaze::DS::CommonFilter: the plumbing every media filter shares (identity with an inner
// non-delegating unknown and aggregation, the module counter, the state machine, the clock, graph
// membership and name, pin enumeration and search, graph events) and the factory helper
// kaze::DS::create_filter<F>. A filter class adds its pins, its further faces and its data path.
//
// Contract
// - Lifetime: a filter is made only through create_filter (one reference on the inner unknown,
//   taken by the QueryInterface the factory answers with). Every face's IUnknown goes to the
//   controlling unknown (the aggregating object's, else the inner one); pins forward theirs to the
//   filter. The inner Release destroys the filter when its count falls to
//   references_held_by_pins() (0 unless the filter's own pins hold references on it). The graph is
//   kept without a reference; the clock is counted.
// - Lock: one recursive filter lock (lock()), the first member, so it outlives everything the
//   derived filter and its pins hold; always taken without a time limit. It guards the state, the
//   start time, the clock, the graph and the name, and whatever the derived filter puts under it.
// - Threads: control calls (state changes, graph membership, pin search) come from the graph's
//   thread; state() and lock() may be read from any thread.
// - State transitions (FILTER_STATE):
//     Stopped -> Paused | Running    start_streaming(), under the lock; a failure is returned by
//                                    Pause or Run and the filter stays stopped
//     Paused <-> Running             only the state (a second Run keeps the first start time)
//     Paused | Running -> Stopped    stop_threads() without the lock, then, when still not
//                                    stopped, stop_streaming() under the lock
//   stop_threads runs without the lock because the filter's own threads may be inside a
//   downstream call that needs it to return; a Stop therefore waits for them without blocking
//   the upstream thread or the graph's queries.
// - Hooks (a filter overrides only what differs):
//     required  class_id()                 GetClassID answers it
//     required  pins(), pin(i)             (kaze::DS::BaseFilter) the pins, without references
//     optional  face(iid)                  a further face for the inner QueryInterface, without a
//                                          reference; default none
//     optional  initialise()               runs once after construction, before the factory's
//                                          QueryInterface (virtual calls are safe there); default
//                                          nothing
//     optional  start_streaming()          leaving the stopped state, under the lock; a failure keeps
//                                          the filter stopped and is returned; default S_OK
//     optional  stop_threads()             entering it, without the lock; default nothing
//     optional  stop_streaming()           entering it, under the lock; default nothing
//     optional  references_held_by_pins()  default 0
#pragma once

#include <new>
#include <string>

#include "base/threads/sync_object.h"
#include "graph/base_filter.h"
#include "graph/com_ptr.h"

namespace kaze::DS {

class CommonFilter : public BaseFilter {
public:
    // The object's own identity: the one real reference count.
    class nondelegating_t final : public IUnknown {
    public:
        explicit nondelegating_t(CommonFilter* filter) : m_pFilter(filter) {}
        HRESULT QueryInterface(REFIID iid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;

    private:
        LONG m_nReferences = 1;
        CommonFilter* m_pFilter;
    };

    CommonFilter(const CommonFilter&) = delete;
    CommonFilter& operator=(const CommonFilter&) = delete;
    ~CommonFilter() override;

    // IUnknown, on every face: forwarded to the controlling unknown.
    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // IPersist
    HRESULT GetClassID(CLSID* clsid) override;
    // IMediaFilter
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    HRESULT EnumPins(IEnumPins** e) override;
    // Under the lock, the pins in pin(i) order by their QueryId; the match counted.
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    kaze::OS::Mutex& lock() const { return m_lock; }
    FILTER_STATE state() const;
    bool stopped() const { return state() == State_Stopped; }
    REFERENCE_TIME start_time() const;
    // The graph joined, without a reference; under the lock.
    IFilterGraph* graph() const { return m_pFilterGraph; }
    IUnknown* nondelegating() { return &m_nondelegating; }

protected:
    // The module counter (may be null) is counted up for the filter's life.
    CommonFilter(long* lockCounter, IUnknown* outer);

    virtual const GUID& class_id() const = 0;
    virtual void* face(REFIID) { return nullptr; }
    virtual void initialise() {}
    virtual HRESULT start_streaming() { return S_OK; }
    virtual void stop_threads() {}
    virtual void stop_streaming() {}
    virtual LONG references_held_by_pins() const { return 0; }

    // Posts an event to the graph's event sink; false when the filter is in no graph or the graph
    // has no sink. Safe under the filter lock: the sink takes only its own lock.
    bool notify_graph(LONG code, LONG_PTR param1, LONG_PTR param2);

private:
    template <class F, class Counter>
    friend HRESULT create_filter(Counter*, IUnknown*, REFIID, void**);

    // First, so it outlives the derived filter's pins and their allocators, which lock it.
    mutable kaze::OS::Mutex m_lock;
    long* m_pLock;
    nondelegating_t m_nondelegating;
    IUnknown* m_pUnknown;
    // Guarded by m_lock.
    FILTER_STATE m_state = State_Stopped;
    REFERENCE_TIME m_tStart = 0;
    kaze::com_ptr<IReferenceClock> m_pClock;
    IFilterGraph* m_pFilterGraph = nullptr;
    std::wstring m_name;
};

// The factory every filter's CreateInstanceX calls: E_INVALIDARG for an outer unknown with any
// identifier but IID_IUnknown, E_OUTOFMEMORY when the filter cannot be made; otherwise the answer
// of its QueryInterface, after which the creation reference is dropped (so a refused identifier
// destroys the new filter at once). The module counter goes to F's constructor as given.
template <class F, class Counter>
HRESULT create_filter(Counter* lockCounter, IUnknown* outer, REFIID iid, void** out) {
    if (outer && iid != IID_IUnknown) {
        if (out) *out = nullptr;
        return E_INVALIDARG;
    }
    F* filter = new (std::nothrow) F(lockCounter, outer);
    if (!filter) {
        if (out) *out = nullptr;
        return E_OUTOFMEMORY;
    }
    static_cast<CommonFilter*>(filter)->initialise();
    IUnknown* inner = filter->nondelegating();
    const HRESULT hr = inner->QueryInterface(iid, out);
    inner->Release();
    return hr;
}

}  // namespace kaze::DS
