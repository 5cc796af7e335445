// kaze::DS::BaseSourceFilter and kaze::DS::BaseSourcePin: the base of every filter that produces
// media by itself. Each connected output pin runs one worker thread that takes a sample from the
// allocator in use, lets the derived pin fill it (FillBuffer) and delivers it to the peer's
// IMemInputPin::Receive, for as long as the filter is paused or running.
//
// Contract
// - Threads: the control thread (the graph manager's caller) calls the filter's and pins' IBaseFilter
//   and IPin operations; each connected pin has one worker thread that calls FillBuffer,
//   OnThreadCreate, OnThreadStartPlay and OnThreadDestroy. Samples are released by whichever thread
//   holds them last.
// - Locks, in order: the filter's state-change lock (serialises Run, Pause, Stop, UnRegisterPins),
//   then the filter lock (filter_lock(): guards state, pins, connections; shared by every pin and by
//   each pin's own allocator). Requests to the pin threads (start, stop, exit) are sent while only
//   the state-change lock is held, never the filter lock, so a pin thread waiting on its allocator or
//   reporting an error cannot deadlock with a state change. Stop returns after every pin thread has
//   ended. OnThreadCreate and OnThreadDestroy run while the control thread waits for their answer.
// - Lifetime: pins forward AddRef/Release to their filter; the derived filter owns and destroys its
//   pins, after stopping the filter.
// - A pin whose delivery loop ends on a failed GetBuffer or Receive posts EC_ERRORABORT (param1 the
//   failure) to the graph's event sink and logs it, unless the failure is the one a stopping
//   downstream gives (VFW_E_WRONG_STATE, VFW_E_NOT_COMMITTED) or the pin is being stopped; it then
//   waits for the next start. A FillBuffer that keeps failing drops its samples with a growing pause
//   (at most 64 ms) instead of spinning.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads/sync_object.h"
#include "graph/allocator.h"
#include "graph/base_filter.h"
#include "graph/com_ptr.h"
#include "base/streams/io_stream.h"
#include "base/threads/thread.h"

namespace kaze::DS {

class BaseSourcePin;

class BaseSourceFilter : public BaseFilter {
public:
    BaseSourceFilter();
    BaseSourceFilter(const BaseSourceFilter&) = delete;
    BaseSourceFilter& operator=(const BaseSourceFilter&) = delete;

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** ppv) override;  // E_NOTIMPL: the derived filter answers
    ULONG AddRef() override;
    ULONG Release() override;
    // IPersist
    HRESULT GetClassID(CLSID* pClassID) override;
    // IMediaFilter
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(IReferenceClock** pClock) override;
    // IBaseFilter
    HRESULT EnumPins(IEnumPins** ppEnum) override;
    HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;

    virtual ~BaseSourceFilter();
    int pins() const override;
    IPin* pin(int index) override;
    virtual HRESULT OnFilterRun() { return S_OK; }
    virtual HRESULT OnFilterStop() { return S_OK; }

    // Deactivates every pin as Stop does, then empties the list (the pins are not destroyed).
    HRESULT UnRegisterPins();

    kaze::OS::Mutex& filter_lock() const { return m_lock; }
    FILTER_STATE state() const;
    // The graph's event sink, with a reference (empty outside a graph).
    com_ptr<IMediaEventSink> event_sink();

protected:
    friend class BaseSourcePin;
    void add_pin(BaseSourcePin* pin);

private:
    void initialise(const std::vector<BaseSourcePin*>& pins);
    void finalise(const std::vector<BaseSourcePin*>& pins);
    std::vector<BaseSourcePin*> pin_list() const;

    IFilterGraph* m_pGraph = nullptr;  // not counted; guarded by m_lock
    LONG m_nReferences = 1;
    FILTER_STATE m_state = State_Stopped;  // guarded by m_lock
    REFERENCE_TIME m_tStart = 0;           // guarded by m_lock
    com_ptr<IReferenceClock> m_pClock;     // guarded by m_lock
    std::wstring m_name;                   // guarded by m_lock
    mutable kaze::OS::Mutex m_lock;
    std::vector<BaseSourcePin*> m_pins;  // guarded by m_lock; not counted
    std::mutex m_stateChange;           // taken before m_lock, never by a pin thread
};

class BaseSourcePin : public BasePin,
                      private BrixFlvSDK::Allocator::pin_t,
                      private kaze::OS::Thread {
public:
    BaseSourcePin(BaseSourceFilter* filter, const wchar_t* id, PIN_DIRECTION dir, const wchar_t* name);
    BaseSourcePin(const BaseSourcePin&) = delete;
    BaseSourcePin& operator=(const BaseSourcePin&) = delete;

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** ppv) override;  // E_NOTIMPL: the derived pin answers
    ULONG AddRef() override;
    ULONG Release() override;
    // IPin
    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pPin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;
    HRESULT QueryId(LPWSTR* Id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    virtual ~BaseSourcePin();
    // Bodies over the offered-types list; derived pins declare them and normally forward here.
    int mediatypes() const override = 0;
    HRESULT mediatype(int index, MediaType& mt) override = 0;
    unsigned int ThreadProc() override;
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnFilterRun() { return S_OK; }
    virtual HRESULT OnFilterStop() { return S_OK; }
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    kaze::OS::Mutex& mutex() const override;

    bool connected() const;
    const wchar_t* id() const { return m_pId; }
    void commit();
    void decommit();
    // Start and stop the worker thread. Called by the filter without its lock held.
    HRESULT Active();
    HRESULT Inactive();

    // Worker-thread commands.
    enum { CMD_INIT = 0, CMD_PAUSE = 1, CMD_RUN = 2, CMD_STOP = 3, CMD_EXIT = 4 };

protected:
    BaseSourceFilter* m_pFilter;
    const wchar_t* m_pId;  // the caller's string, not a copy
    PIN_DIRECTION m_dir;
    std::wstring m_name;
    com_ptr<IPin> m_pPeer;                     // guarded by the filter lock
    MediaType m_mt;                            // guarded by the filter lock
    com_ptr<IMemAllocator> m_pMemAllocator;    // guarded by the filter lock; read by the pin thread while it runs
    BrixFlvSDK::Allocator m_allocator;
    std::vector<MediaType> m_mediatypes;       // guarded by the filter lock
    ALLOCATOR_PROPERTIES m_request{0, 0, 0, 0};
    com_ptr<IMemInputPin> m_pMemInputPin;      // guarded by the filter lock; read by the pin thread while it runs

private:
    HRESULT DoBufferProcessingLoop();
    void report_delivery_failure(const char* what, HRESULT hr);
    bool pause_after_failed_fill(unsigned int& backoffMs);

    std::atomic<bool> m_stopping{false};
    CIOStream m_log;
};

}  // namespace kaze::DS
