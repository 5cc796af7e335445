// The plumbing every media filter shares: identity and aggregation, state, clock, graph membership,
// pin search and graph events.
#include "graph/common_filter.h"

#include <algorithm>
#include <cwchar>

#include "graph/check.h"
#include "graph/com.h"
#include "graph/enumerators.h"

namespace kaze::DS {

using kaze::OS::kInfinite;
using Hold = kaze::OS::Lock;

// ---- nondelegating_t ----------------------------------------------------------------------

HRESULT CommonFilter::nondelegating_t::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    IUnknown* face = nullptr;
    // IID_IUnknown answers with this inner object, not the filter, because the filter's own
    // IUnknown methods forward to m_pUnknown and would send an aggregating object's calls back to
    // itself.
    if (iid == IID_IUnknown)
        face = this;
    else if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        face = static_cast<IBaseFilter*>(m_pFilter);
    else
        face = static_cast<IUnknown*>(m_pFilter->face(iid));
    *ppv = face;
    if (!face) return E_NOINTERFACE;
    // Counted through the face handed out: the inner object raises m_nReferences, while the
    // filter's faces go through m_pUnknown, so under aggregation the outer object's count rises
    // instead.
    face->AddRef();
    return S_OK;
}

// The count starts at 1 for the factory; its QueryInterface makes that 2 and its closing Release
// leaves the caller's 1. A refused identifier goes from 1 straight to 0.
ULONG CommonFilter::nondelegating_t::AddRef() { return ULONG(InterlockedIncrement(&m_nReferences)); }

ULONG CommonFilter::nondelegating_t::Release() {
    const LONG n = InterlockedDecrement(&m_nReferences);
    KAZE_CHECK_TEXT(n >= 0, "m_nReferences > 0");
    if (n < 0) {
        InterlockedIncrement(&m_nReferences);
        return 0;
    }
    // What the filter's own pins hold does not keep it alive.
    if (n > m_pFilter->references_held_by_pins()) return ULONG(n);
    // With references_held_by_pins() at 2, the Release that takes the count from 3 to 2 lands
    // here. No member may be touched after this line, since this object is part of the filter.
    delete m_pFilter;
    return 0;
}

// ---- CommonFilter -------------------------------------------------------------------------

CommonFilter::CommonFilter(long* lockCounter, IUnknown* outer)
    : m_pLock(lockCounter), m_nondelegating(this), m_pUnknown(outer ? outer : &m_nondelegating) {
    if (m_pLock) __atomic_add_fetch(m_pLock, 1, __ATOMIC_SEQ_CST);
}

CommonFilter::~CommonFilter() {
    if (m_pLock) {
        KAZE_CHECK_TEXT(*m_pLock > 0, "*m_pLock > 0");
        __atomic_sub_fetch(m_pLock, 1, __ATOMIC_SEQ_CST);
    }
    m_pClock.reset();
}

HRESULT CommonFilter::QueryInterface(REFIID iid, void** ppv) { return m_pUnknown->QueryInterface(iid, ppv); }
ULONG CommonFilter::AddRef() { return m_pUnknown->AddRef(); }
ULONG CommonFilter::Release() { return m_pUnknown->Release(); }

HRESULT CommonFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = class_id();
    return S_OK;
}

HRESULT CommonFilter::Stop() {
    {
        Hold hold(m_lock, kInfinite);
        if (m_state == State_Stopped) return S_OK;
    }
    stop_threads();
    Hold hold(m_lock, kInfinite);
    // Checked again because the lock was free during stop_threads(): another Stop may have
    // finished meanwhile, and stop_streaming() must not run twice for one stop.
    if (m_state != State_Stopped) {
        stop_streaming();
        m_state = State_Stopped;
    }
    return S_OK;
}

HRESULT CommonFilter::Pause() {
    Hold hold(m_lock, kInfinite);
    // Only a stopped filter starts streaming here. Coming from Running, just the state changes and
    // m_tStart keeps its value.
    if (m_state == State_Stopped) {
        const HRESULT hr = start_streaming();
        if (FAILED(hr)) return hr;
    }
    m_state = State_Paused;
    return S_OK;
}

HRESULT CommonFilter::Run(REFERENCE_TIME start) {
    Hold hold(m_lock, kInfinite);
    if (m_state == State_Running) return S_OK;
    if (m_state == State_Stopped) {
        const HRESULT hr = start_streaming();
        if (FAILED(hr)) return hr;
    }
    // Set only after start_streaming() succeeds, so that hook still sees State_Stopped and the
    // earlier start time. Run(100), Pause, Run(200) ends with 200, while Run(100), Run(200) keeps
    // 100.
    m_state = State_Running;
    m_tStart = start;
    return S_OK;
}

// The timeout is ignored: there is no intermediate state to wait for, and during stop_threads()
// the old state is still reported.
HRESULT CommonFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    Hold hold(m_lock, kInfinite);
    *state = m_state;
    return S_OK;
}

FILTER_STATE CommonFilter::state() const {
    Hold hold(m_lock, kInfinite);
    return m_state;
}

REFERENCE_TIME CommonFilter::start_time() const {
    Hold hold(m_lock, kInfinite);
    return m_tStart;
}

HRESULT CommonFilter::SetSyncSource(IReferenceClock* clock) {
    Hold hold(m_lock, kInfinite);
    m_pClock = clock;
    return S_OK;
}

HRESULT CommonFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    Hold hold(m_lock, kInfinite);
    *clock = m_pClock.get();
    // The reference is taken under the lock, so a concurrent SetSyncSource cannot drop the clock
    // first. Having no clock is a success with a null result.
    if (*clock) (*clock)->AddRef();
    return S_OK;
}

HRESULT CommonFilter::EnumPins(IEnumPins** e) {
    if (!e) return E_POINTER;
    *e = new (std::nothrow) kaze::DS::EnumPins(this);
    return *e ? S_OK : E_OUTOFMEMORY;
}

HRESULT CommonFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    Hold hold(m_lock, kInfinite);
    for (int i = 0, n = pins(); i < n; ++i) {
        IPin* p = this->pin(i);
        KAZE_CHECK_TEXT(p, "pPin");
        LPWSTR pinId = nullptr;
        // A pin that cannot give its identifier is passed over and the search goes on.
        if (!p || FAILED(p->QueryId(&pinId)) || !pinId) continue;
        const bool match = std::wcscmp(pinId, id) == 0;
        // QueryId's string belongs to this method, so it is freed before the result is looked at,
        // on both paths.
        CoTaskMemFree(pinId);
        if (!match) continue;
        *pin = p;
        p->AddRef();
        return S_OK;
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CommonFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    Hold hold(m_lock, kInfinite);
    // One place is kept for the terminator: a name of exactly MAX_FILTER_NAME characters loses its
    // last one.
    const std::size_t n = std::min<std::size_t>(m_name.size(), MAX_FILTER_NAME - 1);
    std::wmemcpy(info->achName, m_name.data(), n);
    info->achName[n] = 0;
    info->pGraph = m_pFilterGraph;
    if (info->pGraph) info->pGraph->AddRef();
    return S_OK;
}

HRESULT CommonFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    Hold hold(m_lock, kInfinite);
    // No reference is taken, so the graph must call this with null before it goes away, or
    // m_pFilterGraph dangles.
    m_pFilterGraph = graph;
    m_name = name ? name : L"";
    return S_OK;
}

bool CommonFilter::notify_graph(LONG code, LONG_PTR param1, LONG_PTR param2) {
    com_ptr<IMediaEventSink> sink;
    {
        Hold hold(m_lock, kInfinite);
        if (!m_pFilterGraph ||
            FAILED(m_pFilterGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(sink.out()))) || !sink)
            return false;
    }
    // Called after the lock is released; the counted sink stays valid even if the filter leaves
    // the graph meanwhile. Notify's own result is not passed on.
    sink->Notify(code, param1, param2);
    return true;
}

}  // namespace kaze::DS
