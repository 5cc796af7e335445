// The FLV multiplexer filter: creation and aggregation, identity and counting, the pin table, the
// state machine that starts and finishes streams, and the filter's metadata face.
#include "mux/flv_mux_filter.h"

#include <cwchar>
#include <new>

#include "base/assertion.h"

namespace BrixFlvMux {

using kaze::OS::kInfinite;
using kaze::OS::Lock;

std::atomic<int> Filter::m_FilterID{0};

namespace {

struct PinsList {
    using Interface = IEnumPins;
    using Owner = Filter;
    using Element = IPin*;
    static constexpr const GUID& iid = IID_IEnumPins;
    static kaze::OS::SyncObject* lock(Filter& f) { return &f.lock(); }
    static ULONG count(Filter& f) { return ULONG(f.pins()); }
    static bool fetch(Filter& f, ULONG index, IPin*& out) {
        out = f.pin(int(index));
        if (!out) return false;
        out->AddRef();
        return true;
    }
};
using enumpins_t = ListEnumerator<PinsList>;

}  // namespace

Filter::Filter(unsigned long* lock, bool flag, IUnknown* outer)
    : m_pLock(lock),
      m_inner(this),
      m_outer(outer ? outer : &m_inner),
      m_number(m_FilterID.fetch_add(1)),
      m_video(this),
      m_audio(this),
      m_output(this),
      m_pins{&m_video, &m_audio, &m_output},
      m_flag(flag) {}

Filter::~Filter() {
    if (m_pLock) {
        if (long(*m_pLock) <= 0) WriteToLog(__FILE__, __LINE__, "*m_pLock > 0");
        __atomic_sub_fetch(m_pLock, 1, __ATOMIC_SEQ_CST);
    }
    if (m_clock) m_clock->Release();
}

HRESULT Filter::nondelegating_t::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown)
        *out = static_cast<IUnknown*>(this);
    else if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        *out = static_cast<IBaseFilter*>(m_filter);
    else if (iid == IID_ISpecifyPropertyPages)
        *out = static_cast<ISpecifyPropertyPages*>(m_filter);
    else if (iid == BrixFlvSDK::IID_IFlvMetaData)
        *out = static_cast<BrixFlvSDK::IFlvMetaData*>(m_filter);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
}

ULONG Filter::nondelegating_t::AddRef() { return ULONG(InterlockedIncrement(&m_refcount)); }

ULONG Filter::nondelegating_t::Release() {
    return kaze::release_reference(m_refcount, "m_refcount > 0", [this] { delete m_filter; });
}

HRESULT Filter::QueryInterface(REFIID iid, void** out) { return m_outer->QueryInterface(iid, out); }
ULONG Filter::AddRef() { return m_outer->AddRef(); }
ULONG Filter::Release() { return m_outer->Release(); }

IPin* Filter::pin(int index) {
    if (index < 0 || index >= 3) return nullptr;
    if (!m_pins[index]) WriteToLog(__FILE__, __LINE__, "pin");
    return m_pins[index];
}

HRESULT Filter::GetClassID(CLSID* clsid) { return clsid ? E_FAIL : E_POINTER; }

HRESULT Filter::Stop() {
    Lock lock(m_lock, kInfinite);
    if (m_state != State_Stopped && m_output.stream_delivered()) m_output.finalize_stream();
    m_state = State_Stopped;
    return S_OK;
}

HRESULT Filter::Pause() {
    Lock lock(m_lock, kInfinite);
    if (m_state == State_Stopped) m_output.initialize_stream();
    m_state = State_Paused;
    return S_OK;
}

HRESULT Filter::Run(REFERENCE_TIME start) {
    Lock lock(m_lock, kInfinite);
    if (m_state == State_Stopped) m_output.initialize_stream();
    if (m_state != State_Running) m_start = start;
    m_state = State_Running;
    return S_OK;
}

HRESULT Filter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    Lock lock(m_lock, kInfinite);
    *state = m_state;
    return S_OK;
}

HRESULT Filter::SetSyncSource(IReferenceClock* clock) {
    Lock lock(m_lock, kInfinite);
    if (clock) clock->AddRef();
    if (m_clock) m_clock->Release();
    m_clock = clock;
    return S_OK;
}

HRESULT Filter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    Lock lock(m_lock, kInfinite);
    *clock = m_clock;
    if (m_clock) m_clock->AddRef();
    return S_OK;
}

HRESULT Filter::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) enumpins_t(this, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Filter::FindPin(LPCWSTR id, IPin** out) {
    if (!id || !out) return E_POINTER;
    Lock lock(m_lock, kInfinite);
    for (int i = 0; i < 3; ++i) {
        auto* p = static_cast<Pin*>(static_cast<kaze::DS::ConnectedPin*>(static_cast<kaze::DS::BasePin*>(m_pins[i])));
        if (p->id() == id) {
            *out = m_pins[i];
            (*out)->AddRef();
            return S_OK;
        }
    }
    *out = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT Filter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    Lock lock(m_lock, kInfinite);
    // At most MAX_FILTER_NAME - 1 characters, always terminated.
    const size_t n = std::min<size_t>(m_name.size(), MAX_FILTER_NAME - 1);
    std::wmemcpy(info->achName, m_name.data(), n);
    info->achName[n] = 0;
    info->pGraph = m_graph;
    if (m_graph) m_graph->AddRef();
    return S_OK;
}

HRESULT Filter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    Lock lock(m_lock, kInfinite);
    m_graph = graph;
    m_name = name ? name : L"";
    return S_OK;
}

HRESULT Filter::QueryVendorInfo(LPWSTR* text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    return E_NOTIMPL;
}

HRESULT Filter::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = BrixFlvSDK::CLSID_FlvPropPage;
    return S_OK;
}

HRESULT Filter::GetDuration(double* seconds) { return m_output.GetDuration(seconds); }
HRESULT Filter::GetWidth(double* width) { return m_video.GetWidth(width); }
HRESULT Filter::GetHeight(double* height) { return m_video.GetHeight(height); }
HRESULT Filter::GetFramerate(double* rate) { return m_video.GetFramerate(rate); }
HRESULT Filter::GetVideoDatarate(double*) { return S_FALSE; }
HRESULT Filter::GetAudioDatarate(double*) { return S_FALSE; }

HRESULT Filter::GetCreationDate(int* date) {
    if (!date) return E_POINTER;
    Lock lock(m_lock, kInfinite);
    if (m_output.has_creation_date()) return E_FAIL;  // no call yields a date: the text is in onMetaData
    *date = 0;
    return hresult(0x80000001);
}

HRESULT CreateInstance(unsigned long* lock, bool flag, IUnknown* outer, const GUID& riid, void** ppv) {
    if (outer && riid != IID_IUnknown) {
        if (ppv) *ppv = nullptr;
        return E_INVALIDARG;
    }
    Filter* f = new (std::nothrow) Filter(lock, flag, outer);
    if (!f) {
        if (ppv) *ppv = nullptr;
        return E_OUTOFMEMORY;
    }
    if (lock) __atomic_add_fetch(lock, 1, __ATOMIC_SEQ_CST);
    const HRESULT hr = f->inner()->QueryInterface(riid, ppv);
    f->inner()->Release();
    return hr;
}

}  // namespace BrixFlvMux

namespace BrixFlvSDK {

HRESULT FlvMuxCreateInstance(IUnknown* outer, const GUID& riid, void** ppv) {
    if (ppv) *ppv = nullptr;
    return BrixFlvMux::CreateInstance(nullptr, false, outer, riid, ppv);
}

}  // namespace BrixFlvSDK
