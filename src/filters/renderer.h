// brixds::FilterRenderer: the end of a preview branch. It hands every video sample it receives to a
// display callback set by its owner (the desktop program's preview panels) and tells the owner
// through a second callback when the graph stops. It draws nothing and paces nothing. Its custom
// interface IVideoWindow has the one operation SetDisplayCallback.
//
// Contract
// - Lifetime: made by CreateInstanceRenderer with one reference on its inner non-delegating unknown;
//   destroyed by the last Release. The pin and the pin's own allocator have no count of their own:
//   they count on the filter. The graph is kept without a reference; the peer, the announced
//   allocator and the upstream seeking face are counted and released by Disconnect,
//   DynamicDisconnect and the destructor. The callbacks are dropped with the filter, never called
//   from its destructor.
// - Threads: state changes and connections come from the graph's thread; Receive runs on the thread
//   that delivers (a tee branch's thread or an encoder's preview thread); SetDisplayCallback may be
//   called from any thread at any time.
// - Locks, in this order: the filter lock (state, connection, pin queries), then the display lock
//   (enable flag, callbacks, the first-frame record, and every callback call). Receive takes only
//   the display lock and reads the state without a lock.
// - Callbacks: the frame callback runs on the delivering thread and the stop callback on the thread
//   that stops the filter, each under the display lock and never under the filter lock. A sample is
//   valid only during the frame callback (a callback that keeps it adds its own reference). Neither
//   callback may block or wait on another thread: the display lock holds up every other delivery
//   and every SetDisplayCallback meanwhile. Once SetDisplayCallback has returned, no callback it
//   replaced is running or will run.
// - Connections: the input pin takes any media type, also while the filter runs (an encoder's
//   preview pin reconnects at a new size while running); Disconnect needs a stopped filter,
//   DynamicDisconnect (IPinConnection) does not.
// - Blocking: only on the two locks; SetDisplayCallback waits for a frame callback in progress.
//
// State transitions: stopped -> paused or running opens the log and forgets the first frame;
// running <-> paused changes only the state; paused or running -> stopped refuses further samples
// (VFW_E_WRONG_STATE) and calls the stop callback once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/io_stream.h"
#include "base/sync_object.h"
#include "graph/allocator.h"
#include "graph/base_filter.h"
#include "graph/com_ptr.h"
#include "graph/media_type.h"

// The preview renderer's own interface: the published identifier, one operation of its own.
struct IVideoWindow : IUnknown {
    // Sets, under the display lock, whether frames are handed on and the two callbacks (empty ones
    // clear them). S_OK.
    virtual HRESULT SetDisplayCallback(bool enable, std::function<void()> stop,
                                       std::function<void(IMediaSample*)> frame) = 0;
};

KAZE_INTERFACE_ID(IVideoWindow, IID_IVideoWindow);

namespace brixds {

class FilterRenderer;

// The plumbing of the renderer's pin: identity, peer, connection type and the list it offers (the
// connection type alone, the empty type while unconnected).
class PinRenderer : public kaze::DS::BasePin, public BrixFlvSDK::Allocator::pin_t {
public:
    PinRenderer(FilterRenderer* filter, const wchar_t* id, PIN_DIRECTION dir);
    PinRenderer(const PinRenderer&) = delete;
    PinRenderer& operator=(const PinRenderer&) = delete;
    ~PinRenderer() override;

    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;

    int mediatypes() const override;
    HRESULT mediatype(int index, kaze::DS::MediaType& mt) override;
    kaze::OS::Mutex& mutex() const override;

    // Under the filter lock.
    bool connected() const { return m_connected != nullptr; }

protected:
    FilterRenderer* m_pFilter;
    const wchar_t* m_id;
    PIN_DIRECTION m_dir;
    std::wstring m_name;
    // guarded by the filter lock
    kaze::com_ptr<IPin> m_connected;
    kaze::DS::MediaType m_mt;
    kaze::com_ptr<IMemAllocator> m_pMemAllocator;
    std::vector<kaze::DS::MediaType> m_mediatypes;
    BrixFlvSDK::Allocator m_allocator;
};

class PinInputRenderer final : public PinRenderer, public IMemInputPin, public IPinConnection {
public:
    explicit PinInputRenderer(FilterRenderer* filter);
    ~PinInputRenderer() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return PinRenderer::AddRef(); }
    ULONG Release() override { return PinRenderer::Release(); }

    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    // Allowed in every state: null arguments E_POINTER, the current peer again E_NOTIMPL, another
    // pin while connected VFW_E_ALREADY_CONNECTED.
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    // VFW_E_NOT_STOPPED unless the filter is stopped; then as DynamicDisconnect.
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    // Nothing follows the renderer to pass a segment to.
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return VFW_E_NOT_CONNECTED; }

    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG n, LONG* done) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }

    HRESULT DynamicQueryAccept(const AM_MEDIA_TYPE* mt) override { return QueryAccept(mt); }
    HRESULT NotifyEndOfStream(HANDLE) override { return S_OK; }
    HRESULT IsEndPin() override { return S_OK; }
    // Drops the connection in any state: S_OK, or S_FALSE when there was none.
    HRESULT DynamicDisconnect() override;

private:
    friend class FilterRenderer;
    void update_mediatypes();
    // Under the filter lock.
    HRESULT drop_connection();

    kaze::com_ptr<IMediaSeeking> m_pMediaSeeking;  // guarded by the filter lock
    // guarded by the display lock
    bool m_firstFrameSeen = false;
    std::chrono::steady_clock::time_point m_firstFrameWallTime{};
    REFERENCE_TIME m_firstFrameStartTime = 0;
    CIOStream m_log;  // has its own lock
};

class FilterRenderer final : public kaze::DS::BaseFilter, public IVideoWindow {
public:
    class nondelegating_t final : public IUnknown {
    public:
        explicit nondelegating_t(FilterRenderer* filter) : m_pFilter(filter) {}
        HRESULT QueryInterface(REFIID iid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;

    private:
        LONG m_nReferences = 1;
        FilterRenderer* m_pFilter;
    };

    FilterRenderer(long* lockCounter, IUnknown* outer);
    FilterRenderer(const FilterRenderer&) = delete;
    FilterRenderer& operator=(const FilterRenderer&) = delete;
    ~FilterRenderer() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // The renderer has no class identifier: E_NOTIMPL.
    HRESULT GetClassID(CLSID* clsid) override;
    // Calls the stop callback, once, after the filter lock is released, when the filter was
    // paused or running.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** e) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
    int pins() const override { return 1; }
    IPin* pin(int index) override;

    HRESULT SetDisplayCallback(bool enable, std::function<void()> stop,
                               std::function<void(IMediaSample*)> frame) override;

    kaze::OS::Mutex& lock() const { return m_lock; }
    bool stopped() const { return m_state.load() == State_Stopped; }
    IUnknown* nondelegating() { return &m_nondelegating; }

private:
    friend class PinRenderer;
    friend class PinInputRenderer;

    // Under the filter lock, on leaving the stopped state.
    void start_step();
    // Under neither lock: takes the display lock itself.
    void render(IMediaSample* sample);

    // First, so it outlives the pin and its allocator, which lock it.
    mutable kaze::OS::Mutex m_lock;
    PinInputRenderer m_input;
    long* m_pLock;
    nondelegating_t m_nondelegating;
    IUnknown* m_pUnknown;
    // guarded by m_lock; the state is also read without it by Receive
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    REFERENCE_TIME m_tStart = 0;
    kaze::com_ptr<IReferenceClock> m_pClock;
    IFilterGraph* m_pFilterGraph = nullptr;
    std::wstring m_name;
    // guarded by m_displayLock (taken after m_lock, never before it)
    mutable kaze::OS::Mutex m_displayLock;
    bool m_displayEnabled = false;
    std::function<void()> m_stopCallback;
    std::function<void(IMediaSample*)> m_frameCallback;
};

HRESULT CreateInstanceRenderer(long* lockCounter, IUnknown* outer, const GUID& iid, void** out);

}  // namespace brixds
