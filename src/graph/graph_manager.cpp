// The filter graph manager: filter registry, direct connection, downstream-first state changes,
// the polled event queue, and the two framework factories.
#include "graph/graph_manager.h"

#include <new>
#include <string>

#include "graph/check.h"
#include "graph/enumerators.h"
#include "graph/pin_walk.h"

using kaze::com_ptr;
using kaze::graph_detail::filter_of;
using kaze::graph_detail::for_each_pin;
using kaze::graph_detail::has_direction;
using kaze::graph_detail::peer_of;

namespace {

// A source has no connected input pin; a renderer no connected output pin. A filter whose pins
// cannot be enumerated is neither.
bool no_connected_pin(IBaseFilter* f, PIN_DIRECTION dir) {
    bool connected = false;
    const bool listed = for_each_pin(f, [&](IPin* pin) {
        if (has_direction(pin, dir) && peer_of(pin)) connected = true;
        return !connected;
    });
    return listed && !connected;
}

// A filter with no connected pin at all is both a source and a renderer; a walk that starts at it
// applies the change to it at once.
bool is_source(IBaseFilter* f) { return no_connected_pin(f, PINDIR_INPUT); }
bool is_renderer(IBaseFilter* f) { return no_connected_pin(f, PINDIR_OUTPUT); }

HRESULT disconnect_all(IBaseFilter* f) {
    const bool listed = for_each_pin(f, [](IPin* pin) {
        // The peer is fetched and held before the first Disconnect, because afterwards the pin can
        // no longer name it. Each pin keeps its own record of the connection, so both sides have
        // to be told.
        if (com_ptr<IPin> peer = peer_of(pin)) {
            pin->Disconnect();
            peer->Disconnect();
        }
        return true;
    });
    // Both callers ignore this result: a filter whose pins cannot be listed is still taken out of
    // the graph.
    return listed ? S_OK : E_FAIL;
}

}  // namespace

CFilterGraphManager::CFilterGraphManager() { m_log.init("graphmanager.txt", L"Graph", false); }

CFilterGraphManager::~CFilterGraphManager() {
    for (auto& [name, info] : m_filters) {
        // The order matters: connections are undone while the graph still holds its reference, the
        // filter is then told that it has no graph, and Release comes last because it may destroy
        // the filter.
        disconnect_all(info.filter);
        info.filter->JoinFilterGraph(nullptr, name.c_str());
        info.filter->Release();
    }
    m_filters.clear();
    RemoveEvents();
}

HRESULT CFilterGraphManager::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Several bases bring in their own IUnknown, so the identity is fixed to the IGraphBuilder
    // one: COM requires each query for IUnknown on an object to give the same pointer.
    if (iid == IID_IUnknown || iid == IID_IGraphBuilder)
        *ppv = static_cast<IGraphBuilder*>(this);
    else if (iid == IID_IMediaControl)
        *ppv = static_cast<IMediaControl*>(this);
    else if (iid == IID_IAMGraphStreams)
        *ppv = static_cast<IAMGraphStreams*>(this);
    else if (iid == IID_IMediaEventSink)
        *ppv = static_cast<IMediaEventSink*>(this);
    else if (iid == IID_IMediaEvent)
        *ppv = static_cast<IMediaEvent*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CFilterGraphManager::AddRef() { return ULONG(InterlockedIncrement(&m_nReferences)); }

ULONG CFilterGraphManager::Release() {
    return kaze::release_reference(m_nReferences, "m_nReferences > 0", [this] { delete m_pObject; });
}

// ---- IFilterGraph / IGraphBuilder ---------------------------------------------------------

HRESULT CFilterGraphManager::AddFilter(IBaseFilter* f, LPCWSTR name) {
    if (!f) return E_POINTER;
    std::wstring key = name ? name : L"";
    if (m_filters.count(key)) {
        // "1" first, as callers expect; a third filter under the same name gets the next free digit
        // instead of displacing or failing.
        const std::wstring base = key;
        // The key is reassigned inside the condition, so the loop ends with the first free name in
        // it. With "Video" and "Video1" taken, n = 1 fails, n = 2 fits and the filter joins as
        // "Video2".
        for (unsigned n = 1; m_filters.count(key = base + std::to_wstring(n)); ++n) {}
    }
    const HRESULT hr = f->JoinFilterGraph(graph(), key.c_str());
    if (SUCCEEDED(hr)) {
        // The graph takes its reference only once the filter has agreed to join, so a refusal
        // leaves nothing to undo. The key was made unique above, so emplace does not meet an
        // existing entry.
        f->AddRef();
        m_filters.emplace(key, tFilterInfo{f, 0});
    }
    // The version is raised after a refused join too, so open filter enumerators go out of sync
    // either way.
    IncrementFiltersVersion();
    return hr;
}

HRESULT CFilterGraphManager::RemoveFilter(IBaseFilter* f) {
    if (!f) return E_POINTER;
    for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
        if (it->second.filter != f) continue;
        disconnect_all(f);
        // The name is read from the map entry, so this call has to precede the erase. Release
        // follows the erase, so the map never holds a pointer to a filter that this Release
        // destroyed.
        f->JoinFilterGraph(nullptr, it->first.c_str());
        m_filters.erase(it);
        f->Release();
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CFilterGraphManager::EnumFilters(IEnumFilters** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) kaze::DS::EnumFilters(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFilterGraphManager::FindFilterByName(LPCWSTR name, IBaseFilter** out) {
    if (!name || !out) return E_POINTER;
    // The match is exact and runs on the name the graph settled on, not the one passed to
    // AddFilter: a second filter added as "Video" is found as "Video1".
    auto it = m_filters.find(name);
    if (it == m_filters.end()) {
        *out = nullptr;
        return E_FAIL;
    }
    *out = it->second.filter;
    (*out)->AddRef();
    return S_OK;
}

HRESULT CFilterGraphManager::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
    if (!out || !in) return E_POINTER;
    // The output pin drives the connection; the media type, null included, is handed on unchanged.
    return out->Connect(in, mt);
}

HRESULT CFilterGraphManager::Reconnect(IPin*) { return S_OK; }

HRESULT CFilterGraphManager::Disconnect(IPin* p) {
    if (!p) return E_POINTER;
    // Only this pin is disconnected. The caller has to disconnect the peer as well, which
    // disconnect_all does by itself when a filter is removed.
    return p->Disconnect();
}

HRESULT CFilterGraphManager::SetDefaultSyncSource() { return E_NOTIMPL; }
HRESULT CFilterGraphManager::Connect(IPin*, IPin*) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::Render(IPin*) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::RenderFile(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::SetLogFile(DWORD_PTR) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::Abort() { return E_NOTIMPL; }
HRESULT CFilterGraphManager::ShouldOperationContinue() { return E_NOTIMPL; }

HRESULT CFilterGraphManager::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// ---- state changes ------------------------------------------------------------------------

// Every filter changes state after all filters downstream of it. A filter reached along several
// paths is asked once per path. The walk's own result reports only a renderer's refusal or a pin
// list that could not be read, which is what the callers' per-chain bookkeeping counts on;
// firstFailure keeps the first filter that refused anywhere.
HRESULT CFilterGraphManager::WalkFilters(IBaseFilter* f, Change change, HRESULT& firstFailure) {
    // A peer that leads to no filter counts as done, so it does not hold back the filters upstream
    // of it.
    if (!f) return S_OK;
    const char* word = change == Change::run ? "Run" : change == Change::pause ? "Pause" : "Stop";
    auto apply = [&] {
        m_log.LogString("Before %s[%p]", word, static_cast<void*>(f));
        const HRESULT hr = change == Change::run ? f->Run(0) : change == Change::pause ? f->Pause() : f->Stop();
        m_log.LogString("After %s[%p]", word, static_cast<void*>(f));
        // Only the first refusal is kept; later ones do not overwrite it. This is also the one
        // place where a refusal by a filter that is not a renderer gets recorded.
        if (FAILED(hr) && SUCCEEDED(firstFailure)) firstFailure = hr;
        return hr;
    };
    // The recursion ends here, and the renderer's own result goes back to the filter directly
    // upstream.
    if (is_renderer(f)) return apply();

    bool failed = false;
    const bool listed = for_each_pin(f, [&](IPin* pin) {
        if (!has_direction(pin, PINDIR_OUTPUT)) return true;
        com_ptr<IPin> peer = peer_of(pin);
        if (!peer) return true;
        com_ptr<IBaseFilter> next = filter_of(peer);
        // The first failed branch ends the pin loop, so output pins after it are not walked in
        // this pass.
        if (FAILED(WalkFilters(next, change, firstFailure))) failed = true;
        return !failed;
    });
    if (!listed) return E_FAIL;
    // A filter is held back when a branch below it failed, yet this level still answers S_OK. In a
    // chain A, B, R where R refuses Run, B is not run, A is, and firstFailure carries R's code.
    if (!failed) apply();
    return S_OK;
}

// Taking the names up front gives both passes of Run and Stop the same list of sources, in map
// order. The names must stay in the map meanwhile, since at() throws for a missing one.
std::vector<std::wstring> CFilterGraphManager::SourceNames() {
    std::vector<std::wstring> names;
    for (auto& [name, info] : m_filters)
        if (is_source(info.filter)) names.push_back(name);
    return names;
}

HRESULT CFilterGraphManager::Pause() {
    HRESULT hr = S_OK;
    HRESULT ignored = S_OK;
    for (auto& [name, info] : m_filters) {
        if (!is_source(info.filter)) continue;
        // The recorded state is not looked at, so a running source goes back to paused and a
        // paused one is asked again. On a failure the sources handled before it stay paused, with
        // state 1.
        hr = PauseFilters(info.filter, ignored);
        if (FAILED(hr)) return hr;
        info.state = 1;
    }
    return hr;
}

HRESULT CFilterGraphManager::Run() {
    const std::vector<std::wstring> names = SourceNames();
    HRESULT hr = S_OK;
    HRESULT ignored = S_OK;
    for (const auto& name : names) {
        tFilterInfo& info = m_filters.at(name);
        // The first pass brings each stopped source chain to paused before the second pass runs
        // any of them. With two stopped sources the states go 0,0 to 1,1 and then to 2,2.
        if (info.state != 0) continue;
        // Refusals gathered in ignored are dropped, so a pause fails only through the result of
        // the walk itself.
        hr = PauseFilters(info.filter, ignored);
        if (FAILED(hr)) return hr;
        info.state = 1;
    }
    HRESULT runFailure = S_OK;
    for (const auto& name : names) {
        tFilterInfo& info = m_filters.at(name);
        if (info.state == 0) {
            hr = PauseFilters(info.filter, ignored);
            if (FAILED(hr)) continue;
            info.state = 1;
        }
        if (info.state == 1 || info.state == 2) {
            hr = RunFilters(info.filter, runFailure);
            // The state follows the result of the walk, not runFailure. A source whose renderer
            // refused further down can therefore be marked running, and a later Stop pauses its
            // chain before stopping it.
            if (SUCCEEDED(hr)) info.state = 2;
        }
    }
    // A filter that refused to run (a renderer, typically) makes the whole Run fail, so the caller
    // does not take a graph with a dead branch for a running one.
    if (SUCCEEDED(hr) && FAILED(runFailure)) return runFailure;
    // Here hr is the result of the last source handled in the second pass.
    return hr;
}

HRESULT CFilterGraphManager::Stop() {
    const std::vector<std::wstring> names = SourceNames();
    HRESULT hr = S_OK;
    HRESULT ignored = S_OK;
    for (const auto& name : names) {
        tFilterInfo& info = m_filters.at(name);
        // Running chains are all brought down to paused before any chain is stopped. A failed
        // pause returns early, with nothing stopped yet.
        if (info.state != 2) continue;
        hr = PauseFilters(info.filter, ignored);
        if (FAILED(hr)) return hr;
        info.state = 1;
    }
    for (const auto& name : names) {
        tFilterInfo& info = m_filters.at(name);
        if (info.state < 0 || info.state > 2) continue;
        if (info.state == 2) {
            hr = PauseFilters(info.filter, ignored);
            if (FAILED(hr)) continue;
        }
        // Sources already at state 0 get here too and are sent Stop again. When the walk fails the
        // state is left as it was, so the next Stop tries again.
        hr = StopFilters(info.filter, ignored);
        if (SUCCEEDED(hr)) info.state = 0;
    }
    return hr;
}

HRESULT CFilterGraphManager::GetState(LONG, OAFilterState*) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::RenderFile(BSTR) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::AddSourceFilter(BSTR, IDispatch**) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::get_FilterCollection(IDispatch**) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::get_RegFilterCollection(IDispatch**) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::StopWhenReady() { return E_NOTIMPL; }

// ---- IAMGraphStreams ----------------------------------------------------------------------

HRESULT CFilterGraphManager::FindUpstreamInterface(IPin*, REFIID, void**, DWORD) { return E_NOTIMPL; }

HRESULT CFilterGraphManager::SyncUsingStreamOffset(BOOL b) {
    m_syncUsingStreamOffset = b != 0;
    return S_OK;
}

HRESULT CFilterGraphManager::SetMaxGraphLatency(REFERENCE_TIME t) {
    m_maxGraphLatency = t;
    return S_OK;
}

// ---- events -------------------------------------------------------------------------------

HRESULT CFilterGraphManager::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
    kaze::OS::Lock lock(m_eventLock, kaze::OS::kInfinite);
    m_events.push_back(tEventInfo{code, p1, p2});
    // Rewinding makes the next GetEvent begin at the oldest event. If A was taken but not freed
    // and B is then posted, the next call hands out A again, not B.
    m_eventCursor = -1;
    return S_OK;
}

HRESULT CFilterGraphManager::GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG timeout) {
    // This test comes before the pointer checks and the lock, so a caller that asks to wait gets
    // its answer at once.
    if (timeout != 0) return E_NOTIMPL;
    if (!code || !p1 || !p2) return E_POINTER;
    kaze::OS::Lock lock(m_eventLock, kaze::OS::kInfinite);
    if (m_events.empty()) {
        m_eventCursor = -1;
        return E_FAIL;
    }
    // The cursor is the index of the event handed out last, -1 for none. The size is cast to a
    // signed type because comparing -1 with an unsigned size would turn it into a huge number and
    // hide the first event.
    if (m_eventCursor < LONG(m_events.size()) - 1) {
        const tEventInfo& e = m_events[size_t(++m_eventCursor)];
        *code = e.code;
        *p1 = e.param1;
        *p2 = e.param2;
        return S_OK;
    }
    // Reaching the end answers E_FAIL once and rewinds. With A and B queued and neither freed, the
    // calls give A, B, E_FAIL and then A again.
    m_eventCursor = -1;
    return E_FAIL;
}

HRESULT CFilterGraphManager::FreeEventParams(LONG code, LONG_PTR, LONG_PTR) {
    kaze::OS::Lock lock(m_eventLock, kaze::OS::kInfinite);
    for (size_t i = 0; i < m_events.size(); ++i) {
        // Only the code is compared, so the oldest event with that code goes, whatever its
        // parameters. Taking A from A, B sets the cursor to 0; freeing A moves it back to -1, and
        // the next GetEvent gives B.
        if (m_events[i].code == code) {
            m_events.erase(m_events.begin() + std::ptrdiff_t(i));
            // The cursor stays on the event before the next one, so a caller that frees each
            // event it took never skips the one behind it.
            if (LONG(i) <= m_eventCursor) --m_eventCursor;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT CFilterGraphManager::RemoveEvents() {
    kaze::OS::Lock lock(m_eventLock, kaze::OS::kInfinite);
    m_events.clear();
    // The cursor is an index into the queue, so the two are reset under the same lock.
    m_eventCursor = -1;
    return S_OK;
}

HRESULT CFilterGraphManager::GetEventHandle(OAEVENT*) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::WaitForCompletion(LONG, LONG*) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::CancelDefaultHandling(LONG) { return E_NOTIMPL; }
HRESULT CFilterGraphManager::RestoreDefaultHandling(LONG) { return E_NOTIMPL; }

// ---- own operations and factories ---------------------------------------------------------

int CFilterGraphManager::filters() const { return int(m_filters.size()); }

IBaseFilter* CFilterGraphManager::filter(int i) const {
    if (i < 0 || i >= filters()) return nullptr;
    // A map has no random access, so this steps through i entries. An index holds only until the
    // map changes: a new name that sorts earlier shifts the ones behind it, which is why
    // enumerators watch the version.
    return std::next(m_filters.begin(), i)->second.filter;
}

HRESULT CreateInstanceFilterGraphManager(REFIID iid, void** out) {
    // No other interface is accepted for creation, not even IUnknown; the others are reached by
    // querying the object afterwards.
    if (iid != IID_IGraphBuilder) {
        if (out) *out = nullptr;
        return E_INVALIDARG;
    }
    auto* manager = new (std::nothrow) CFilterGraphManager;
    if (!manager) return E_OUTOFMEMORY;
    const HRESULT hr = manager->QueryInterface(iid, out);
    // The object starts with one reference and a successful query adds a second, so this leaves
    // exactly the caller's. If the query failed, for instance with E_POINTER for a null out, this
    // Release destroys the manager.
    manager->Release();
    return hr;
}

namespace BrixFlvSDK {

// The class id, outer object and context are ignored, so the outcome depends on iid and out alone.
HRESULT CreateInstance_FilterGraphManager(REFCLSID, IUnknown*, DWORD, REFIID iid, void** out) {
    return CreateInstanceFilterGraphManager(iid, out);
}

HRESULT CreateInstance_CaptureGraphBuilder(REFCLSID, IUnknown*, DWORD, REFIID iid, void** out) {
    return CreateInstanceCaptureGraphBuilder(iid, out);
}

}  // namespace BrixFlvSDK
