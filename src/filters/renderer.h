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
// - Locks: the filter lock (state, connection, pin queries) and the display lock (enable flag,
//   callbacks, the first-frame record, and every callback call). The display lock is never taken
//   under the filter lock, so a callback may query the filter. Receive reads the state and then
//   takes only the display lock.
// - Callbacks: the frame callback runs on the delivering thread and the stop callback on the thread
//   that stops the filter, each under the display lock and never under the filter lock. A sample is
//   valid only during the frame callback (a callback that keeps it adds its own reference). Neither
//   callback may block or wait on another thread: the display lock holds up every other delivery
//   and every SetDisplayCallback meanwhile. Once SetDisplayCallback has returned, no callback it
//   replaced is running or will run.
// - Demand: the input pin answers IPictureDemand (graph/picture_demand.h): pictures are wanted
//   while display is enabled with a frame callback, so nothing upstream makes pictures for a
//   renderer nobody watches. Read without a lock; SetDisplayCallback changes it.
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

#include "base/streams/io_stream.h"
#include "base/threads/sync_object.h"
#include "graph/common_filter.h"
#include "graph/input_pin.h"
#include "graph/picture_demand.h"
#include "graph/typed_pin.h"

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

// The renderer's pin class: the common pin of the media filters (graph/typed_pin.h).
using PinRenderer = kaze::DS::TypedPin;

class PinInputRenderer final : public kaze::DS::InputPin<PinRenderer>, public IPinConnection,
                               public kaze::DS::IPictureDemand {
public:
    explicit PinInputRenderer(FilterRenderer* filter);
    ~PinInputRenderer() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return PinRenderer::AddRef(); }
    ULONG Release() override { return PinRenderer::Release(); }

    // Allowed in every state: null arguments E_POINTER, the current peer again E_NOTIMPL, another
    // pin while connected VFW_E_ALREADY_CONNECTED.
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    // VFW_E_NOT_STOPPED unless the filter is stopped; then as DynamicDisconnect.
    HRESULT Disconnect() override;
    // Any type is taken: the renderer only hands samples on.
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override { return mt ? S_OK : E_POINTER; }
    HRESULT QueryInternalConnections(IPin**, ULONG* n) override { return n ? E_NOTIMPL : E_POINTER; }
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    // Nothing follows the renderer to pass a segment to.
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return VFW_E_NOT_CONNECTED; }

    bool check_mediatype(const AM_MEDIA_TYPE&) const override { return true; }

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }

    HRESULT DynamicQueryAccept(const AM_MEDIA_TYPE* mt) override { return QueryAccept(mt); }
    HRESULT NotifyEndOfStream(HANDLE) override { return S_OK; }
    HRESULT IsEndPin() override { return S_OK; }
    // Drops the connection in any state: S_OK, or S_FALSE when there was none.
    HRESULT DynamicDisconnect() override;

    // S_OK while the frame callback is set and enabled; any thread, no lock.
    HRESULT PicturesWanted() override;

private:
    // Under the filter lock.
    void update_mediatypes();
    HRESULT drop_connection();

    FilterRenderer* m_pFilter;
};

class FilterRenderer final : public kaze::DS::CommonFilter, public IVideoWindow {
public:
    FilterRenderer(long* lockCounter, IUnknown* outer);
    ~FilterRenderer() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return CommonFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return CommonFilter::AddRef(); }
    ULONG Release() override { return CommonFilter::Release(); }
    // The renderer has no class identifier: E_NOTIMPL.
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    // Calls the stop callback, once, after the filter lock is released, when the filter was
    // paused or running.
    HRESULT Stop() override;
    int pins() const override { return 1; }
    IPin* pin(int index) override { return index == 0 ? &m_input : nullptr; }

    HRESULT SetDisplayCallback(bool enable, std::function<void()> stop,
                               std::function<void(IMediaSample*)> frame) override;

private:
    friend class PinInputRenderer;

    const GUID& class_id() const override { return GUID_NULL; }
    void* face(REFIID iid) override;
    HRESULT start_streaming() override;
    void stop_streaming() override;
    // On the delivering thread, under neither lock: takes the display lock itself.
    void render(IMediaSample* sample);

    PinInputRenderer m_input;
    bool m_stopCallbackDue = false;  // guarded by the filter lock
    // Set on every start, under the filter lock; the next frame takes it and starts a new record.
    std::atomic<bool> m_newRun{true};
    CIOStream m_log;  // has its own lock
    // guarded by m_displayLock, which is never taken under the filter lock
    mutable kaze::OS::Mutex m_displayLock;
    bool m_displayEnabled = false;
    std::function<void()> m_stopCallback;
    std::function<void(IMediaSample*)> m_frameCallback;
    std::chrono::steady_clock::time_point m_firstFrameWallTime{};
    // Display enabled with a frame callback: written under m_displayLock, read by PicturesWanted.
    std::atomic<bool> m_consumer{false};
    REFERENCE_TIME m_firstFrameStartTime = 0;
};

HRESULT CreateInstanceRenderer(long* lockCounter, IUnknown* outer, const GUID& iid, void** out);

}  // namespace brixds
