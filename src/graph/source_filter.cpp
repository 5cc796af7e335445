// The push source base: filter state, pin connection, and one delivery thread per connected pin.
#include "graph/source_filter.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <new>
#include <thread>

#include "graph/check.h"
#include "graph/enumerators.h"

namespace kaze::DS {

namespace {

// Cuts to 127 characters so the terminator fits: a 200-character name loses its last 73.
void copy_name(WCHAR (&dst)[128], const std::wstring& src) {
    const size_t n = std::min<size_t>(src.size(), 127);
    std::wmemcpy(dst, src.data(), n);
    dst[n] = 0;
}

}  // namespace

// ---- BaseSourceFilter ---------------------------------------------------------------------

BaseSourceFilter::BaseSourceFilter() = default;

BaseSourceFilter::~BaseSourceFilter() = default;

HRESULT BaseSourceFilter::QueryInterface(REFIID, void**) { return E_NOTIMPL; }

ULONG BaseSourceFilter::AddRef() { return ULONG(InterlockedIncrement(&m_nReferences)); }

ULONG BaseSourceFilter::Release() {
    return kaze::release_reference(m_nReferences, "m_nReferences > 0", [this] { delete this; });
}

HRESULT BaseSourceFilter::GetClassID(CLSID*) { return E_NOTIMPL; }
HRESULT BaseSourceFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// Called from the pin's constructor, before the derived part exists, so it may only store the
// pointer. No reference is taken: a pin's AddRef counts on the filter, which would then hold
// itself alive.
void BaseSourceFilter::add_pin(BaseSourcePin* pin) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_pins.push_back(pin);
    increment_pins_version();
}

// Returns a copy so that state changes can go through the pins without holding m_lock, which the
// pins' own methods need.
std::vector<BaseSourcePin*> BaseSourceFilter::pin_list() const {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    return m_pins;
}

FILTER_STATE BaseSourceFilter::state() const {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    return m_state;
}

int BaseSourceFilter::pins() const {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    return int(m_pins.size());
}

IPin* BaseSourceFilter::pin(int index) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (index < 0 || index >= int(m_pins.size())) return nullptr;
    return m_pins[size_t(index)];
}

void BaseSourceFilter::initialise(const std::vector<BaseSourcePin*>& pins) {
    for (BaseSourcePin* p : pins) {
        KAZE_CHECK_TEXT(p, "pPin");
        if (!p) continue;
        // Commit comes before Active because the thread that Active starts asks the allocator for
        // a buffer straight away.
        p->commit();
        p->Active();
    }
}

void BaseSourceFilter::finalise(const std::vector<BaseSourcePin*>& pins) {
    for (BaseSourcePin* p : pins) {
        if (!p) continue;
        // Inactive ends the thread before this decommit. Inactive decommits by itself only when
        // the thread is running, so this call covers the pins without one.
        p->Inactive();
        p->decommit();
    }
}

HRESULT BaseSourceFilter::Pause() {
    // m_stateChange serialises whole transitions, while m_lock is held only for short reads and
    // writes. Holding m_lock across initialise would block the new threads whenever they need it.
    std::lock_guard<std::mutex> change(m_stateChange);
    bool start = false;
    {
        kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
        // Pins are started only when leaving State_Stopped. Going from running to paused changes
        // m_state alone, and the delivery threads carry on.
        start = m_state == State_Stopped;
    }
    if (start) initialise(pin_list());
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_state = State_Paused;
    return S_OK;
}

HRESULT BaseSourceFilter::Run(REFERENCE_TIME tStart) {
    std::lock_guard<std::mutex> change(m_stateChange);
    bool start = false;
    {
        kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
        start = m_state == State_Stopped;
    }
    if (start) initialise(pin_list());
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    // A second Run while running keeps the first m_tStart, but OnFilterRun is still called, under
    // m_lock.
    if (m_state != State_Running) {
        m_state = State_Running;
        m_tStart = tStart;
    }
    OnFilterRun();
    return S_OK;
}

HRESULT BaseSourceFilter::Stop() {
    std::lock_guard<std::mutex> change(m_stateChange);
    bool active = false;
    {
        kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
        OnFilterStop();
        active = m_state != State_Stopped;
    }
    // m_state keeps its old value until finalise returns, so Connect and Disconnect go on
    // answering VFW_E_NOT_STOPPED while the threads are being ended.
    if (active) finalise(pin_list());
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_state = State_Stopped;
    return S_OK;
}

HRESULT BaseSourceFilter::UnRegisterPins() {
    std::lock_guard<std::mutex> change(m_stateChange);
    // The threads are ended before the list is emptied, because finalise reaches the pins through
    // that list.
    finalise(pin_list());
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_pins.clear();
    increment_pins_version();
    return S_OK;
}

// The timeout is not used: Pause, Run and Stop do their work before they return. A call made
// during a change gets the state from before it.
HRESULT BaseSourceFilter::GetState(DWORD, FILTER_STATE* s) {
    if (!s) return E_POINTER;
    *s = state();
    return S_OK;
}

HRESULT BaseSourceFilter::SetSyncSource(IReferenceClock* clock) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_pClock = clock;
    return S_OK;
}

HRESULT BaseSourceFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    *clock = m_pClock.get();
    // Having no clock is a valid answer: S_OK with a null pointer, so callers must test the
    // pointer as well as the result.
    if (*clock) (*clock)->AddRef();
    return S_OK;
}

HRESULT BaseSourceFilter::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) kaze::DS::EnumPins(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT BaseSourceFilter::FindPin(LPCWSTR id, IPin** out) {
    if (!id || !out) return E_POINTER;
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    for (BaseSourcePin* p : m_pins) {
        // Pins without an id are passed over and the first match wins. The reference handed out
        // counts on the filter.
        if (p && p->id() && std::wcscmp(p->id(), id) == 0) {
            p->AddRef();
            *out = p;
            return S_OK;
        }
    }
    *out = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT BaseSourceFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    copy_name(info->achName, m_name);
    info->pGraph = m_pGraph;
    // The caller receives this reference and must release it; pGraph is null while the filter is
    // in no graph.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

// A null graph is how a filter is told that it has left its graph; a null name is kept as an empty
// one.
HRESULT BaseSourceFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    m_pGraph = graph;
    m_name = name ? name : L"";
    return S_OK;
}

// Hands out a counted sink so that Notify can be called after m_lock is released. It is empty when
// there is no graph or the graph does not offer the interface.
com_ptr<IMediaEventSink> BaseSourceFilter::event_sink() {
    com_ptr<IMediaEventSink> sink;
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (m_pGraph) m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(sink.out()));
    return sink;
}

// ---- BaseSourcePin ------------------------------------------------------------------------

BaseSourcePin::BaseSourcePin(BaseSourceFilter* filter, const wchar_t* id, PIN_DIRECTION dir, const wchar_t* name)
    : kaze::OS::Thread(false),
      m_pFilter(filter),
      m_pId(id),
      m_dir(dir),
      m_name(name ? name : L""),
      m_mt(GUID_NULL, GUID_NULL, FORMAT_None, 0, false),
      m_allocator(this) {
    if (m_pFilter) m_pFilter->add_pin(this);
}

BaseSourcePin::~BaseSourcePin() {
    // A derived pin stops its filter before destroying itself; this only guards against a thread
    // left behind.
    if (Running()) {
        // Set before the requests so that a delivery call failing during the shutdown is not
        // posted as an error.
        m_stopping = true;
        Request(CMD_STOP);
        Request(CMD_EXIT);
    }
    Close();
    m_pMemInputPin.reset();
    m_pMemAllocator.reset();
    m_pPeer.reset();
}

HRESULT BaseSourcePin::QueryInterface(REFIID, void**) { return E_NOTIMPL; }
// A pin has no count of its own: a reference to a pin keeps the whole filter alive, and with it
// the pins it owns.
ULONG BaseSourcePin::AddRef() { return m_pFilter->AddRef(); }
ULONG BaseSourcePin::Release() { return m_pFilter->Release(); }

// All pins of a filter share the filter's lock, so a pin can check the filter state and change its
// connection in one step.
kaze::OS::Mutex& BaseSourcePin::mutex() const {
    KAZE_CHECK(m_pFilter);
    return m_pFilter->filter_lock();
}

int BaseSourcePin::mediatypes() const {
    kaze::OS::Lock lock(mutex(), kaze::OS::kInfinite);
    return int(m_mediatypes.size());
}

HRESULT BaseSourcePin::mediatype(int index, MediaType& mt) {
    kaze::OS::Lock lock(mutex(), kaze::OS::kInfinite);
    // Past the end mt stays untouched. Connect relies on this: a pin without types proposes the
    // GUID_NULL type it prepared.
    if (index < 0 || index >= int(m_mediatypes.size())) return S_FALSE;
    mt = m_mediatypes[size_t(index)];
    return S_OK;
}

bool BaseSourcePin::connected() const {
    kaze::OS::Lock lock(mutex(), kaze::OS::kInfinite);
    return m_pPeer != nullptr;
}

// The caller's media type is ignored; the pin proposes its own first type. The lock must be
// re-entrant, since mediatype() takes it again on this thread. No member is changed until the
// receiver has accepted.
HRESULT BaseSourcePin::Connect(IPin* receive, const AM_MEDIA_TYPE*) {
    if (!receive) return E_POINTER;
    kaze::OS::Lock lock(mutex(), kaze::OS::kInfinite);
    if (m_pPeer) return VFW_E_ALREADY_CONNECTED;
    if (m_pFilter->state() != State_Stopped) return VFW_E_NOT_STOPPED;
    KAZE_CHECK(m_pMemInputPin == 0);
    KAZE_CHECK(m_pMemAllocator == 0);

    com_ptr<IMemInputPin> pMemInputPin;
    HRESULT hr = receive->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(pMemInputPin.out()));
    if (FAILED(hr)) return hr;
    KAZE_CHECK(pMemInputPin);
    if (!pMemInputPin) return E_NOINTERFACE;

    MediaType proposed(GUID_NULL, GUID_NULL, FORMAT_None, 0, false);
    mediatype(0, proposed);
    hr = receive->ReceiveConnection(this, &proposed);
    if (FAILED(hr)) return hr;

    m_mt = proposed;
    m_pMemInputPin = pMemInputPin;

    com_ptr<IMemAllocator> allocator;
    // The receiver's allocator is preferred; the pin's own m_allocator serves when none is
    // offered.
    if (FAILED(m_pMemInputPin->GetAllocator(allocator.out())) || !allocator)
        allocator = static_cast<IMemAllocator*>(&m_allocator);
    m_pMemAllocator = allocator;

    // The requirements call may fail or fill only some fields, so each starts at -1 and is raised
    // below. An untouched set ends as 1 buffer of the minimum size, alignment 1 and prefix 0.
    ALLOCATOR_PROPERTIES props{-1, -1, -1, -1};
    m_pMemInputPin->GetAllocatorRequirements(&props);
    props.cBuffers = std::max<LONG>(props.cBuffers, 1);
    LONG minimum = 0;
    if (m_mt.majortype == MEDIATYPE_Video && m_mt.pbFormat && ds_video_format(m_mt.formattype)) {
        minimum = LONG(ds_bitmapinfoheader(m_mt)->biSizeImage);
    } else if (m_mt.majortype == MEDIATYPE_Audio && m_mt.pbFormat && m_mt.cbFormat >= sizeof(WAVEFORMATEX)) {
        const WAVEFORMATEX* w = ds_waveformatex(m_mt);
        // One second of sound: 2 channels at 44100 Hz and 16 bits give 2 * 44100 * 2 = 176400
        // bytes. A receiver asking for more keeps its larger size.
        minimum = LONG(w->nChannels) * LONG(w->nSamplesPerSec) * LONG(w->wBitsPerSample / 8);
    }
    props.cbBuffer = std::max(props.cbBuffer, minimum);
    props.cbAlign = std::max<LONG>(props.cbAlign, 1);
    props.cbPrefix = std::max<LONG>(props.cbPrefix, 0);
    ALLOCATOR_PROPERTIES actual{};
    hr = m_pMemAllocator->SetProperties(&props, &actual);
    KAZE_CHECK(SUCCEEDED(hr));
    m_pMemInputPin->NotifyAllocator(m_pMemAllocator, FALSE);

    // Set last, because connected() judges by m_pPeer alone; the early returns above leave the pin
    // unconnected.
    m_pPeer = receive;
    return S_OK;
}

// This pin starts connections and sends data, so the calls meant for a receiving pin are refused.
HRESULT BaseSourcePin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }
HRESULT BaseSourcePin::EndOfStream() { return E_UNEXPECTED; }
HRESULT BaseSourcePin::BeginFlush() { return E_UNEXPECTED; }
HRESULT BaseSourcePin::EndFlush() { return E_UNEXPECTED; }
HRESULT BaseSourcePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return E_UNEXPECTED; }
HRESULT BaseSourcePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT BaseSourcePin::Disconnect() {
    kaze::OS::Lock lock(mutex(), kaze::OS::kInfinite);
    if (m_pFilter->state() != State_Stopped) return VFW_E_NOT_STOPPED;
    // Only this end is cleared; the peer needs a Disconnect call of its own. A pin that was not
    // connected answers S_FALSE.
    if (m_pPeer) {
        m_pMemInputPin.reset();
        m_pMemAllocator.reset();
        m_pPeer.reset();
        return S_OK;
    }
    KAZE_CHECK(m_pMemInputPin == 0);
    KAZE_CHECK(m_pMemAllocator == 0);
    return S_FALSE;
}

HRESULT BaseSourcePin::ConnectedTo(IPin** out) {
    if (!out) return E_POINTER;
    kaze::OS::Lock lock(mutex(), kaze::OS::kInfinite);
    *out = m_pPeer.get();
    if (!*out) return VFW_E_NOT_CONNECTED;
    (*out)->AddRef();
    return S_OK;
}

HRESULT BaseSourcePin::ConnectionMediaType(AM_MEDIA_TYPE* out) {
    if (!out) return E_POINTER;
    kaze::OS::Lock lock(mutex(), kaze::OS::kInfinite);
    if (!m_pPeer) return VFW_E_NOT_CONNECTED;
    ds_copy_mediatype(m_mt, *out, false);
    return S_OK;
}

HRESULT BaseSourcePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_pFilter;
    // The caller owns this reference; filter_of in pin_walk.h takes it over with attach.
    if (m_pFilter) m_pFilter->AddRef();
    info->dir = m_dir;
    copy_name(info->achName, m_name);
    return S_OK;
}

HRESULT BaseSourcePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

HRESULT BaseSourcePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    // A pin without an id yields an empty string, not a null pointer. The caller frees the memory
    // with CoTaskMemFree.
    const size_t n = m_pId ? std::wcslen(m_pId) : 0;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(wchar_t)));
    if (!*id) return E_OUTOFMEMORY;
    if (n) std::wmemcpy(*id, m_pId, n);
    (*id)[n] = 0;
    return S_OK;
}

HRESULT BaseSourcePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    const int n = mediatypes();
    for (int i = 0; i < n; ++i) {
        MediaType offered(GUID_NULL, GUID_NULL, FORMAT_None, 0, false);
        // The lock is released between mediatypes() and this call, so the list may have become
        // shorter; an index that is gone is skipped.
        if (mediatype(i, offered) != S_OK) continue;
        // A null type is accepted as soon as the pin offers one type of its own.
        if (!mt || offered.matches(*mt)) return S_OK;
    }
    return E_FAIL;
}

HRESULT BaseSourcePin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) kaze::DS::EnumMediaTypes(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

void BaseSourcePin::commit() {
    // The reference is copied under the lock and used after it, so the allocator is not called
    // with the filter lock held. An unconnected pin has no allocator and is passed over.
    com_ptr<IMemAllocator> allocator;
    {
        kaze::OS::Lock lock(mutex(), kaze::OS::kInfinite);
        allocator = m_pMemAllocator;
    }
    if (!allocator) return;
    const HRESULT hr = allocator->Commit();
    KAZE_CHECK(SUCCEEDED(hr));
}

void BaseSourcePin::decommit() {
    com_ptr<IMemAllocator> allocator;
    {
        kaze::OS::Lock lock(mutex(), kaze::OS::kInfinite);
        allocator = m_pMemAllocator;
    }
    if (!allocator) return;
    const HRESULT hr = allocator->Decommit();
    KAZE_CHECK(SUCCEEDED(hr));
}

HRESULT BaseSourcePin::Active() {
    // Runs before the thread starts, and also for pins that are unconnected or already running.
    OnFilterRun();
    if (Running()) return S_FALSE;
    if (!connected()) return S_OK;
    m_stopping = false;
    if (!Start() && !Running()) return E_FAIL;
    // Request hands back what the thread replies, here the result of OnThreadCreate. If that
    // failed the thread has already left its body, so CMD_PAUSE must not follow.
    HRESULT hr = HRESULT(Request(CMD_INIT));
    if (FAILED(hr)) return hr;
    return HRESULT(Request(CMD_PAUSE));
}

HRESULT BaseSourcePin::Inactive() {
    OnFilterStop();
    if (Running()) {
        // Must precede decommit(): the GetBuffer that it ends fails on the delivery thread, and
        // report_delivery_failure uses this flag to tell a stop from a real error.
        m_stopping = true;
        // Decommitting first ends a GetBuffer that waits for a sample held downstream; samples out
        // stay valid for their holders.
        decommit();
        // Also answered when delivery has already ended with a failure, since the thread is then
        // back in ThreadProc waiting for requests.
        const HRESULT hr = HRESULT(Request(CMD_STOP));
        if (FAILED(hr)) return hr;
    }
    const HRESULT hr = HRESULT(Request(CMD_EXIT));
    if (FAILED(hr)) return hr;
    Close();
    m_stopping = false;
    return S_OK;
}

// Works in two stages. The first accepts only CMD_INIT or CMD_EXIT; the second, reached once
// OnThreadCreate has succeeded, serves delivery until CMD_EXIT. Every request taken here gets one
// Reply, as the requester is waiting for it.
unsigned int BaseSourcePin::ThreadProc() {
    for (;;) {
        const unsigned int cmd = WaitRequest();
        if (cmd == CMD_EXIT) {
            Reply(0);
            return 0;
        }
        if (cmd != CMD_INIT) {
            Reply(unsigned(E_UNEXPECTED));
            continue;
        }
        const HRESULT hr = OnThreadCreate();
        if (FAILED(hr)) {
            // OnThreadDestroy also follows a failed OnThreadCreate, so an override must cope with
            // a partial set-up. It runs before the reply, so the requester finds the clean-up
            // done.
            OnThreadDestroy();
            Reply(unsigned(hr));
            return 1;
        }
        Reply(unsigned(hr));
        break;
    }
    for (;;) {
        switch (WaitRequest()) {
            case CMD_PAUSE:
            case CMD_RUN:
                // The reply goes out before the loop, which returns only on a stop or a failure;
                // replying afterwards would hold Active up for as long as the stream plays.
                Reply(0);
                DoBufferProcessingLoop();
                break;
            case CMD_STOP:
                Reply(0);
                break;
            case CMD_EXIT:
                // Here the reply comes first, so the requester can go on while OnThreadDestroy is
                // still running.
                Reply(0);
                OnThreadDestroy();
                return 0;
            default:
                Reply(unsigned(E_NOTIMPL));
                break;
        }
    }
}

void BaseSourcePin::report_delivery_failure(const char* what, HRESULT hr) {
    m_log.LogString("Delivery stopped: %s failed with 0x%08X", what, unsigned(hr));
    // The failure is logged in each case, but the graph is told only of real ones: a stop in
    // progress, or an allocator or receiver that has already stopped, is no reason to abort.
    if (m_stopping || hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE) return;
    if (com_ptr<IMediaEventSink> sink = m_pFilter->event_sink()) sink->Notify(EC_ERRORABORT, LONG_PTR(hr), 0);
}

// Sleeps a little after a failed fill, longer each time (1 ms doubling to 64 ms), while watching
// for requests. False when a request arrived.
bool BaseSourcePin::pause_after_failed_fill(unsigned int& backoffMs) {
    // Successive failures wait 1, 2, 4, 8, 16, 32 and 64 ms, then stay at 64.
    backoffMs = backoffMs ? std::min(backoffMs * 2, 64u) : 1u;
    // The wait is cut into steps of 1 ms so that a stop need not sit out the full 64 ms. The
    // request is only looked at here and stays pending for the caller's loop.
    for (unsigned int waited = 0; waited < backoffMs; ++waited) {
        unsigned int code = 0;
        if (CheckRequest(code)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

HRESULT BaseSourcePin::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    unsigned int backoffMs = 0;
    for (;;) {
        unsigned int cmd = 0;
        if (CheckRequest(cmd)) {
            // Already delivering, so there is nothing to start; the requester still needs its
            // answer.
            if (cmd == CMD_PAUSE || cmd == CMD_RUN) {
                Reply(0);
                continue;
            }
            // Leaving the request pending means that the requester's CMD_STOP returns only after
            // this loop has ended, so no FillBuffer or Receive from it can follow.
            if (cmd == CMD_STOP) return S_OK;  // answered by the thread body
            Reply(unsigned(E_UNEXPECTED));
            continue;
        }
        IMediaSample* pmsOut = nullptr;
        // These members are read without the filter lock; Connect and Disconnect change them only
        // when the filter state reads State_Stopped. Without an allocator pmsOut stays null, and
        // FillBuffer must accept that.
        if (m_pMemAllocator) {
            const HRESULT hr = m_pMemAllocator->GetBuffer(&pmsOut, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                report_delivery_failure("GetBuffer", hr);
                return hr;
            }
            KAZE_CHECK(pmsOut);
        }
        HRESULT hr = FillBuffer(pmsOut);
        if (SUCCEEDED(hr)) {
            // A good fill ends the run of failures, so the next one starts again at 1 ms.
            backoffMs = 0;
            if (m_pMemInputPin) {
                hr = m_pMemInputPin->Receive(pmsOut);
                if (FAILED(hr)) {
                    // GetBuffer's reference is given back on each path after a successful call. A
                    // sample kept here would be missing from the pool, and GetBuffer could end up
                    // waiting for it.
                    if (pmsOut) pmsOut->Release();
                    report_delivery_failure("Receive", hr);
                    return hr;
                }
            }
            if (pmsOut) pmsOut->Release();
        } else {
            if (pmsOut) pmsOut->Release();
            // The result is not needed: a request that cut the wait short is still pending and is
            // found by CheckRequest at the top of the loop.
            pause_after_failed_fill(backoffMs);
        }
    }
}

}  // namespace kaze::DS
