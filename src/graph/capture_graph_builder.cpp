// The capture graph builder: direct rendering between two filters, pin search, interface search.
#include "graph/capture_graph_builder.h"

#include <new>

#include "graph/check.h"
#include "graph/com_ptr.h"
#include "graph/graph_manager.h"
#include "graph/media_type.h"
#include "graph/pin_walk.h"

using kaze::com_ptr;
using kaze::graph_detail::filter_of;
using kaze::graph_detail::for_each_pin;
using kaze::graph_detail::has_direction;
using kaze::graph_detail::peer_of;

// Creates and implements a capture graph builder that works on one filter graph, handed over once
// through SetFiltergraph and referenced until the builder is destroyed. RenderStream needs that
// graph to connect two filters directly, while the searches work from the filter they are given.
// FindPin picks a pin by direction, category, connection state and major type; FindInterface
// either queries the pins FindPin yields or walks from filter to filter through connected pins. In
// the pin callbacks, returning true moves on to the next pin and returning false ends the walk.
HRESULT CreateInstanceCaptureGraphBuilder(REFIID iid, void** out) {
    if (iid != IID_ICaptureGraphBuilder2) {
        if (out) *out = nullptr;
        return E_INVALIDARG;
    }
    auto* builder = new (std::nothrow) CCaptureGraphBuilder;
    if (!builder) return E_OUTOFMEMORY;
    const HRESULT hr = builder->QueryInterface(iid, out);
    // Gives up the creating reference: after a successful query the caller's reference alone keeps
    // the builder alive, and after a failed one, such as a null `out`, the builder goes away here.
    builder->Release();
    return hr;
}

CCaptureGraphBuilder::~CCaptureGraphBuilder() {
    if (m_pGraphBuilder) m_pGraphBuilder->Release();
}

// Both accepted interface ids yield the same pointer, so callers can compare IUnknown pointers to
// tell whether they hold the same object.
HRESULT CCaptureGraphBuilder::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ICaptureGraphBuilder2) {
        *ppv = static_cast<ICaptureGraphBuilder2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CCaptureGraphBuilder::AddRef() { return ULONG(InterlockedIncrement(&m_nReferences)); }

ULONG CCaptureGraphBuilder::Release() {
    return kaze::release_reference(m_nReferences, "m_nReferences > 0", [this] { delete m_pObject; });
}

// The graph can be set only once; a second call fails with E_UNEXPECTED, even for the same graph.
// The reference taken here is released by the destructor.
HRESULT CCaptureGraphBuilder::SetFiltergraph(IGraphBuilder* pfg) {
    if (!pfg) return E_POINTER;
    if (m_pGraphBuilder) return E_UNEXPECTED;
    pfg->AddRef();
    m_pGraphBuilder = pfg;
    return S_OK;
}

// On success the caller owns a reference and must release it. With no graph set, the caller's
// pointer is nulled before the error is returned.
HRESULT CCaptureGraphBuilder::GetFiltergraph(IGraphBuilder** ppfg) {
    if (!ppfg) return E_POINTER;
    *ppfg = m_pGraphBuilder;
    if (!m_pGraphBuilder) return E_UNEXPECTED;  // no graph given yet
    m_pGraphBuilder->AddRef();
    return S_OK;
}

// This and the next three methods are refused with E_NOTIMPL, and their output arguments are left
// unwritten.
HRESULT CCaptureGraphBuilder::SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter**, IFileSinkFilter**) {
    return E_NOTIMPL;
}
HRESULT CCaptureGraphBuilder::ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*,
                                            REFERENCE_TIME*, WORD, WORD) {
    return E_NOTIMPL;
}
HRESULT CCaptureGraphBuilder::AllocCapFile(LPCOLESTR, DWORDLONG) { return E_NOTIMPL; }
HRESULT CCaptureGraphBuilder::CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) {
    return E_NOTIMPL;
}

// Makes at most one connection: each free output of the source is tried against each free input of
// the destination until ConnectDirect accepts a pair. With outputs A and B and one input X, a
// refused A-X is followed by B-X. The category, type and middle filter arguments are ignored.
HRESULT CCaptureGraphBuilder::RenderStream(const GUID*, const GUID*, IUnknown* pSource, IBaseFilter*,
                                           IBaseFilter* pFilterDest) {
    if (!m_pGraphBuilder) return E_UNEXPECTED;
    com_ptr<IBaseFilter> pFilterSource(dynamic_cast<IBaseFilter*>(pSource));
    KAZE_CHECK(pFilterSource);
    KAZE_CHECK(pFilterDest);
    if (!pFilterSource || !pFilterDest) return E_INVALIDARG;
    bool connected = false;
    const bool listed = for_each_pin(pFilterSource, [&](IPin* out) {
        if (peer_of(out) || !has_direction(out, PINDIR_OUTPUT)) return true;
        for_each_pin(pFilterDest, [&](IPin* in) {
            if (peer_of(in) || !has_direction(in, PINDIR_INPUT)) return true;
            // The null media type leaves the choice of format to the two pins.
            connected = SUCCEEDED(m_pGraphBuilder->ConnectDirect(out, in, nullptr));
            return !connected;
        });
        return !connected;
    });
    return listed && connected ? S_OK : E_FAIL;
}

// A pin without IKsPropertySet, or one that fails the property request, counts as no match.
// `category` is dereferenced unchecked, so callers test it for null first.
bool CCaptureGraphBuilder::PinMatchesCategory(IPin* pin, const GUID* category) {
    com_ptr<IKsPropertySet> props;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(props.out()))) || !props)
        return false;
    GUID got{};
    DWORD returned = 0;
    const HRESULT hr = props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &got, sizeof got, &returned);
    return SUCCEEDED(hr) && got == *category;
}

// Null category or type means no restriction, and a false fUnconnected accepts connected pins as
// well as free ones. The pin returned carries a reference for the caller.
HRESULT CCaptureGraphBuilder::FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                                      const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) {
    if (!pSource || !ppPin) return E_FAIL;
    *ppPin = nullptr;
    if (pindir != PINDIR_INPUT && pindir != PINDIR_OUTPUT) return E_FAIL;
    auto* filter = dynamic_cast<IBaseFilter*>(pSource);
    if (!filter || num < 0) return E_FAIL;
    int seen = 0;
    for_each_pin(filter, [&](IPin* pin) {
        if (!has_direction(pin, pindir)) return true;
        if (pCategory && !PinMatchesCategory(pin, pCategory)) return true;
        if (fUnconnected && peer_of(pin)) return true;
        if (pType) {
            bool offered = false;
            com_ptr<IEnumMediaTypes> types;
            if (SUCCEEDED(pin->EnumMediaTypes(types.out())) && types) {
                AM_MEDIA_TYPE* mt = nullptr;
                ULONG fetched = 0;
                while (!offered && types->Next(1, &mt, &fetched) == S_OK && mt) {
                    // Only the major type is compared. Every fetched type is freed, including the
                    // one that matches and ends the loop.
                    offered = mt->majortype == *pType;
                    kaze::ds_delete(mt);
                }
            }
            if (!offered) return true;
        }
        // `seen` counts only pins that passed every test above, so `num` is an index among
        // matches. With num 1, the first match compares 0 and raises `seen` to 1; the second
        // compares 1 and is returned.
        if (seen++ == num) {
            pin->AddRef();
            *ppPin = pin;
            return false;
        }
        return true;
    });
    return *ppPin ? S_OK : E_FAIL;
}

// The category selects the search: null looks everywhere, the two LOOK values go one way, and the
// capture category queries matching pins. Any other category fails, and pType matters only for
// capture.
HRESULT CCaptureGraphBuilder::FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                                            void** ppint) {
    if (!pCategory) return FindInterfaceAnywhere(pf, riid, ppint);
    if (*pCategory == LOOK_UPSTREAM_ONLY) return FindUpstreamInterface(pf, riid, ppint);
    if (*pCategory == LOOK_DOWNSTREAM_ONLY) return FindDownStreamInterface(pf, riid, ppint);
    if (*pCategory == PIN_CATEGORY_CAPTURE) {
        if (!ppint) return E_POINTER;
        for (int i = 0;; ++i) {
            com_ptr<IPin> pin;
            // TRUE limits the search to unconnected outputs. FindPin running out of matches is
            // what ends this loop: with two matching pins, i = 2 fails and gives E_FAIL.
            if (FAILED(FindPin(pf, PINDIR_OUTPUT, pCategory, pType, TRUE, i, pin.out()))) return E_FAIL;
            if (SUCCEEDED(pin->QueryInterface(riid, ppint))) return S_OK;
        }
    }
    return E_FAIL;
}

// The order decides which object answers when several could: the filter itself, then downstream,
// then upstream.
HRESULT CCaptureGraphBuilder::FindInterfaceAnywhere(IBaseFilter* f, REFIID riid, void** out) {
    if (!f || !out) return E_POINTER;
    if (SUCCEEDED(f->QueryInterface(riid, out))) return S_OK;
    if (SUCCEEDED(FindDownStreamInterface(f, riid, out))) return S_OK;
    if (SUCCEEDED(FindUpstreamInterface(f, riid, out))) return S_OK;
    return E_FAIL;
}

// Returns the result of the last pin asked, or E_FAIL when no pin has the wanted direction.
// Stopping at the first success keeps a later pin from overwriting `out` and losing the reference
// it holds.
HRESULT CCaptureGraphBuilder::FindPinInterface(IBaseFilter* f, REFIID riid, void** out, ePinDir dir) {
    if (!f || !out) return E_POINTER;
    HRESULT hr = E_FAIL;
    bool found = false;
    const bool listed = for_each_pin(f, [&](IPin* pin) {
        // The cast relies on ePinDir sharing PIN_DIRECTION's values for input and output; kEither
        // is tested first so it is never cast.
        if (dir != kEither && !has_direction(pin, PIN_DIRECTION(dir))) return true;
        hr = pin->QueryInterface(riid, out);
        found = SUCCEEDED(hr);
        return !found;
    });
    if (!listed) return E_FAIL;
    return hr;
}

// Asks the filter's own pins on the `dir` side first, then goes through their peers to the
// neighbouring filters. If nothing answers, the failure from the filter's own pins is returned.
HRESULT CCaptureGraphBuilder::FindStreamInterface(IBaseFilter* f, REFIID riid, void** out, PIN_DIRECTION dir) {
    if (!f || !out) return E_FAIL;
    const HRESULT first = FindPinInterface(f, riid, out, ePinDir(dir));
    if (SUCCEEDED(first)) return first;
    HRESULT hr = first;
    for_each_pin(f, [&](IPin* pin) {
        if (!has_direction(pin, dir)) return true;
        com_ptr<IPin> peer = peer_of(pin);
        if (!peer) return true;
        com_ptr<IBaseFilter> next = filter_of(peer);
        if (next && SUCCEEDED(FindAnyFilterInterfaceIncludingSelf(next, riid, out, dir))) hr = S_OK;
        return FAILED(hr);
    });
    return hr;
}

// Depth-first step of the walk: pins of both directions are asked here, but only those facing
// `dir` are followed. One branch is searched to its end before the next pin is tried, and a branch
// ends where no such pin has a peer.
HRESULT CCaptureGraphBuilder::FindAnyFilterInterfaceIncludingSelf(IBaseFilter* f, REFIID riid, void** out,
                                                                  PIN_DIRECTION dir) {
    if (!f || !out) return E_FAIL;
    if (SUCCEEDED(FindPinInterface(f, riid, out, kEither))) return S_OK;
    bool found = false;
    for_each_pin(f, [&](IPin* pin) {
        if (!has_direction(pin, dir)) return true;
        com_ptr<IPin> peer = peer_of(pin);
        if (!peer) return true;
        com_ptr<IBaseFilter> next = filter_of(peer);
        found = next && SUCCEEDED(FindAnyFilterInterfaceIncludingSelf(next, riid, out, dir));
        return !found;
    });
    return found ? S_OK : E_FAIL;
}

// Output pins lead to the filters that receive this one's data, so following them goes downstream;
// input pins lead upstream.
HRESULT CCaptureGraphBuilder::FindDownStreamInterface(IBaseFilter* f, REFIID riid, void** out) {
    return FindStreamInterface(f, riid, out, PINDIR_OUTPUT);
}

HRESULT CCaptureGraphBuilder::FindUpstreamInterface(IBaseFilter* f, REFIID riid, void** out) {
    return FindStreamInterface(f, riid, out, PINDIR_INPUT);
}

HRESULT CCaptureGraphBuilder::FindAnyDownStreamFilterInterfaceIncludingSelf(IBaseFilter* f, REFIID riid, void** out) {
    return FindAnyFilterInterfaceIncludingSelf(f, riid, out, PINDIR_OUTPUT);
}

HRESULT CCaptureGraphBuilder::FindAnyUpStreamFilterInterfaceIncludingSelf(IBaseFilter* f, REFIID riid, void** out) {
    return FindAnyFilterInterfaceIncludingSelf(f, riid, out, PINDIR_INPUT);
}
