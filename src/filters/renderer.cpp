// The preview renderer: its pin, its states and the hand-over of each sample to the display callback.
#include "filters/renderer.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "base/string.h"
#include "graph/check.h"
#include "graph/enumerators.h"

namespace brixds {

namespace {

using kaze::com_ptr;
using kaze::OS::kInfinite;
using Hold = kaze::OS::Lock;

template <class T>
HRESULT hand_out(T* face, void** ppv) {
    face->AddRef();
    *ppv = face;
    return S_OK;
}

double seconds(REFERENCE_TIME t) { return double(t) / 10000000.0; }

}  // namespace

// ---- PinRenderer --------------------------------------------------------------------------

PinRenderer::PinRenderer(FilterRenderer* filter, const wchar_t* id, PIN_DIRECTION dir)
    : m_pFilter(filter), m_id(id), m_dir(dir), m_name(id), m_allocator(this) {
    m_mt.init(GUID_NULL, GUID_NULL, FORMAT_None, 0, false);
}

PinRenderer::~PinRenderer() = default;

ULONG PinRenderer::AddRef() { return m_pFilter->AddRef(); }
ULONG PinRenderer::Release() { return m_pFilter->Release(); }

HRESULT PinRenderer::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    *pin = m_connected.get();
    if (!*pin) return VFW_E_NOT_CONNECTED;
    (*pin)->AddRef();
    return S_OK;
}

HRESULT PinRenderer::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    if (!connected()) return VFW_E_NOT_CONNECTED;
    kaze::ds_copy_mediatype(m_mt, *mt, false);
    return S_OK;
}

HRESULT PinRenderer::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    info->pFilter = m_pFilter;
    m_pFilter->AddRef();
    info->dir = m_dir;
    const std::size_t n = std::min<std::size_t>(m_name.size(), 127);
    std::wmemcpy(info->achName, m_name.data(), n);
    info->achName[n] = 0;
    return S_OK;
}

HRESULT PinRenderer::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

HRESULT PinRenderer::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    const std::size_t n = std::wcslen(m_id) + 1;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(ULONG(n * sizeof(wchar_t))));
    if (!*id) return E_OUTOFMEMORY;
    std::wmemcpy(*id, m_id, n);
    return S_OK;
}

HRESULT PinRenderer::EnumMediaTypes(IEnumMediaTypes** e) {
    if (!e) return E_POINTER;
    *e = new (std::nothrow) kaze::DS::EnumMediaTypes(this);
    return *e ? S_OK : E_OUTOFMEMORY;
}

int PinRenderer::mediatypes() const {
    Hold hold(mutex(), kInfinite);
    return int(m_mediatypes.size());
}

HRESULT PinRenderer::mediatype(int index, kaze::DS::MediaType& mt) {
    Hold hold(mutex(), kInfinite);
    if (index < 0 || index >= int(m_mediatypes.size())) return S_FALSE;
    mt = m_mediatypes[std::size_t(index)];
    return S_OK;
}

kaze::OS::Mutex& PinRenderer::mutex() const { return m_pFilter->lock(); }

// ---- PinInputRenderer ---------------------------------------------------------------------

PinInputRenderer::PinInputRenderer(FilterRenderer* filter) : PinRenderer(filter, L"Input", PINDIR_INPUT) {
    update_mediatypes();
}

PinInputRenderer::~PinInputRenderer() = default;

HRESULT PinInputRenderer::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin) return hand_out(static_cast<IPin*>(this), ppv);
    if (iid == IID_IMemInputPin) return hand_out(static_cast<IMemInputPin*>(this), ppv);
    if (iid == IID_IPinConnection) return hand_out(static_cast<IPinConnection*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

void PinInputRenderer::update_mediatypes() {
    m_mediatypes.clear();
    m_mediatypes.push_back(m_mt);
}

HRESULT PinInputRenderer::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    if (m_connected && m_connected.get() == connector) return E_NOTIMPL;
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    KAZE_CHECK_TEXT(!m_pMemAllocator, "m_pMemAllocator == 0");
    KAZE_CHECK_TEXT(!m_pMediaSeeking, "m_pMediaSeeking == 0");
    m_mt = *mt;
    m_connected = connector;
    if (FAILED(connector->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(m_pMediaSeeking.out()))))
        m_pMediaSeeking.reset();
    update_mediatypes();
    return S_OK;
}

HRESULT PinInputRenderer::drop_connection() {
    if (!connected()) {
        KAZE_CHECK_TEXT(!m_pMediaSeeking, "m_pMediaSeeking == 0");
        KAZE_CHECK_TEXT(!m_pMemAllocator, "m_pMemAllocator == 0");
        return S_FALSE;
    }
    m_connected.reset();
    m_pMediaSeeking.reset();
    m_pMemAllocator.reset();
    m_mt.init(GUID_NULL, GUID_NULL, FORMAT_None, 0, false);
    update_mediatypes();
    return S_OK;
}

HRESULT PinInputRenderer::Disconnect() {
    Hold hold(mutex(), kInfinite);
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    return drop_connection();
}

HRESULT PinInputRenderer::DynamicDisconnect() {
    Hold hold(mutex(), kInfinite);
    return drop_connection();
}

// Any type is taken: the renderer only hands samples on.
HRESULT PinInputRenderer::QueryAccept(const AM_MEDIA_TYPE* mt) { return mt ? S_OK : E_POINTER; }

HRESULT PinInputRenderer::QueryInternalConnections(IPin**, ULONG* n) { return n ? E_NOTIMPL : E_POINTER; }

HRESULT PinInputRenderer::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    return hand_out(static_cast<IMemAllocator*>(&m_allocator), reinterpret_cast<void**>(allocator));
}

HRESULT PinInputRenderer::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    if (!allocator) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    m_pMemAllocator = allocator;
    return S_OK;
}

HRESULT PinInputRenderer::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    return props ? E_NOTIMPL : E_POINTER;
}

HRESULT PinInputRenderer::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    KAZE_CHECK_TEXT(sample->IsPreroll() == S_FALSE, "pSample->IsPreroll() == S_FALSE");
    if (m_pFilter->stopped()) return VFW_E_WRONG_STATE;
    m_pFilter->render(sample);
    return S_OK;
}

HRESULT PinInputRenderer::ReceiveMultiple(IMediaSample** samples, LONG n, LONG* done) {
    if (!done) return E_POINTER;
    *done = 0;
    KAZE_CHECK_TEXT(samples || n <= 0, "pSamples");
    if (!samples) return n <= 0 ? S_OK : E_POINTER;
    for (LONG i = 0; i < n; ++i) {
        const HRESULT hr = Receive(samples[i]);
        if (hr != S_OK) return hr;
        ++*done;
    }
    return S_OK;
}

// ---- FilterRenderer::nondelegating_t ------------------------------------------------------

HRESULT FilterRenderer::nondelegating_t::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    FilterRenderer* f = m_pFilter;
    if (iid == IID_IUnknown) return hand_out(static_cast<IUnknown*>(this), ppv);
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        return hand_out(static_cast<IBaseFilter*>(f), ppv);
    if (iid == IID_IVideoWindow) return hand_out(static_cast<IVideoWindow*>(f), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG FilterRenderer::nondelegating_t::AddRef() { return ULONG(InterlockedIncrement(&m_nReferences)); }

ULONG FilterRenderer::nondelegating_t::Release() {
    return kaze::release_reference(m_nReferences, "m_nReferences > 0", [this] { delete m_pFilter; });
}

// ---- FilterRenderer -----------------------------------------------------------------------

FilterRenderer::FilterRenderer(long* lockCounter, IUnknown* outer)
    : m_input(this), m_pLock(lockCounter), m_nondelegating(this), m_pUnknown(outer ? outer : &m_nondelegating) {
    if (m_pLock) __atomic_add_fetch(m_pLock, 1, __ATOMIC_SEQ_CST);
}

FilterRenderer::~FilterRenderer() {
    if (m_pLock) {
        KAZE_CHECK_TEXT(*m_pLock > 0, "*m_pLock > 0");
        __atomic_sub_fetch(m_pLock, 1, __ATOMIC_SEQ_CST);
    }
    m_pClock.reset();
}

HRESULT FilterRenderer::QueryInterface(REFIID iid, void** ppv) { return m_pUnknown->QueryInterface(iid, ppv); }
ULONG FilterRenderer::AddRef() { return m_pUnknown->AddRef(); }
ULONG FilterRenderer::Release() { return m_pUnknown->Release(); }

HRESULT FilterRenderer::GetClassID(CLSID*) { return E_NOTIMPL; }

void FilterRenderer::start_step() {
    velkor::common::TWString<wchar_t> section;
    section.Format(L"Video/%ls", m_name.c_str());
    m_input.m_log.init("renderer.txt", section.c_str(), false);
    Hold display(m_displayLock, kInfinite);
    m_input.m_firstFrameSeen = false;
    m_input.m_firstFrameStartTime = 0;
}

HRESULT FilterRenderer::Stop() {
    {
        Hold hold(m_lock, kInfinite);
        if (m_state.load() == State_Stopped) return S_OK;
        m_state = State_Stopped;
    }
    // Outside the filter lock: the owner's callback may call back into the graph.
    Hold display(m_displayLock, kInfinite);
    if (m_stopCallback) m_stopCallback();
    return S_OK;
}

HRESULT FilterRenderer::Pause() {
    Hold hold(m_lock, kInfinite);
    if (m_state.load() == State_Stopped) start_step();
    m_state = State_Paused;
    return S_OK;
}

HRESULT FilterRenderer::Run(REFERENCE_TIME start) {
    Hold hold(m_lock, kInfinite);
    const FILTER_STATE was = m_state.load();
    if (was == State_Running) return S_OK;
    if (was == State_Stopped) start_step();
    m_state = State_Running;
    m_tStart = start;
    return S_OK;
}

HRESULT FilterRenderer::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_state.load();
    return S_OK;
}

HRESULT FilterRenderer::SetSyncSource(IReferenceClock* clock) {
    Hold hold(m_lock, kInfinite);
    m_pClock = clock;
    return S_OK;
}

HRESULT FilterRenderer::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    Hold hold(m_lock, kInfinite);
    *clock = m_pClock.get();
    if (*clock) (*clock)->AddRef();
    return S_OK;
}

HRESULT FilterRenderer::EnumPins(IEnumPins** e) {
    if (!e) return E_POINTER;
    *e = new (std::nothrow) kaze::DS::EnumPins(this);
    return *e ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterRenderer::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    if (std::wcscmp(id, m_input.m_id) == 0) {
        *pin = &m_input;
        AddRef();
        return S_OK;
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT FilterRenderer::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    Hold hold(m_lock, kInfinite);
    const std::size_t n = std::min<std::size_t>(m_name.size(), 127);
    std::wmemcpy(info->achName, m_name.data(), n);
    info->achName[n] = 0;
    info->pGraph = m_pFilterGraph;
    if (info->pGraph) info->pGraph->AddRef();
    return S_OK;
}

HRESULT FilterRenderer::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    Hold hold(m_lock, kInfinite);
    m_pFilterGraph = graph;
    m_name = name ? name : L"";
    return S_OK;
}

IPin* FilterRenderer::pin(int index) { return index == 0 ? &m_input : nullptr; }

HRESULT FilterRenderer::SetDisplayCallback(bool enable, std::function<void()> stop,
                                           std::function<void(IMediaSample*)> frame) {
    Hold display(m_displayLock, kInfinite);
    m_displayEnabled = enable;
    m_stopCallback = std::move(stop);
    m_frameCallback = std::move(frame);
    return S_OK;
}

void FilterRenderer::render(IMediaSample* sample) {
    PinInputRenderer& pin = m_input;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    pin.m_log.LogString("In: st=%.6f et=%.6f", seconds(start), seconds(stop));

    Hold display(m_displayLock, kInfinite);
    const auto now = std::chrono::steady_clock::now();
    if (!pin.m_firstFrameSeen) {
        pin.m_firstFrameSeen = true;
        pin.m_firstFrameWallTime = now;
        pin.m_firstFrameStartTime = start;
    }
    // How far the stream runs ahead of the clock since the first frame, in milliseconds; logged only.
    const long wall = long(std::chrono::duration_cast<std::chrono::milliseconds>(now - pin.m_firstFrameWallTime).count());
    const long media = long((start - pin.m_firstFrameStartTime) / 10000);
    pin.m_log.LogString("Sleeping. %ld", media - wall);
    if (m_displayEnabled && m_frameCallback) m_frameCallback(sample);
    pin.m_log.LogString("Out");
}

HRESULT CreateInstanceRenderer(long* lockCounter, IUnknown* outer, const GUID& iid, void** out) {
    if (outer && iid != IID_IUnknown) {
        if (out) *out = nullptr;
        return E_INVALIDARG;
    }
    FilterRenderer* filter = new (std::nothrow) FilterRenderer(lockCounter, outer);
    if (!filter) return E_OUTOFMEMORY;
    IUnknown* inner = filter->nondelegating();
    const HRESULT hr = inner->QueryInterface(iid, out);
    inner->Release();
    return hr;
}

}  // namespace brixds
