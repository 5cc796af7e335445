// The multiplexer pins' connection points: advising with never-reused cookies, and the snapshot
// enumerator of the advised sinks.
#include "mux/flv_mux_connection_point.h"

#include <new>

#include "base/system/assertion.h"

namespace BrixFlvMux {

using kaze::OS::kInfinite;
using kaze::OS::Lock;

// ---- Pin::CConnectionPointBase -------------------------------------------------------------

Pin::CConnectionPointBase::CConnectionPointBase(Pin* container, const IID& iid) : m_container(container), m_iid(iid) {}

// Gives back the one reference that Advise kept for each sink that was never unadvised.
Pin::CConnectionPointBase::~CConnectionPointBase() {
    for (auto& [cookie, sink] : m_sinks) sink->Release();
}

HRESULT Pin::CConnectionPointBase::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT Pin::CConnectionPointBase::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = m_iid;
    return S_OK;
}

HRESULT Pin::CConnectionPointBase::GetConnectionPointContainer(IConnectionPointContainer** out) {
    if (!out) return E_POINTER;
    *out = static_cast<IConnectionPointContainer*>(m_container);
    (*out)->AddRef();
    return S_OK;
}

HRESULT Pin::CConnectionPointBase::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) {
        if (cookie) *cookie = 0;
        return E_POINTER;
    }
    // The reference that QueryInterface adds is the one the map keeps, so no AddRef follows. The
    // face asked for must be the one for m_iid, because apply casts the stored pointer straight
    // back to T. The sink is queried before the lock is taken here.
    IUnknown* face = nullptr;
    if (FAILED(sink->QueryInterface(m_iid, reinterpret_cast<void**>(&face))) || !face) {
        *cookie = 0;
        return CONNECT_E_CANNOTCONNECT;
    }
    Lock lock(mutex(), kInfinite);
    // m_key holds the last cookie given, so the first one is 1 and the last is 0xFFFFFFFF. Without
    // this stop the counter would wrap to 0 and hand out cookies again. The face is not stored on
    // this path, so its reference is given back.
    if (m_key == 0xFFFFFFFF) {
        face->Release();
        *cookie = 0;
        return CONNECT_E_ADVISELIMIT;
    }
    *cookie = ++m_key;
    m_sinks.emplace(m_key, face);
    return S_OK;
}

HRESULT Pin::CConnectionPointBase::Unadvise(DWORD cookie) {
    // The sink is taken out of the map inside the lock scope and released after it, since the last
    // Release may run the sink's own destructor.
    IUnknown* sink = nullptr;
    {
        Lock lock(mutex(), kInfinite);
        const auto it = m_sinks.find(cookie);
        if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
        sink = it->second;
        m_sinks.erase(it);
    }
    sink->Release();
    return S_OK;
}

HRESULT Pin::CConnectionPointBase::EnumConnections(IEnumConnections** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CEnumConnections(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The caller holds the container's lock. An entry counts as still advised only if its cookie is
// present with the same pointer.
bool Pin::CConnectionPointBase::advised(DWORD cookie, IUnknown* sink) const {
    const auto it = m_sinks.find(cookie);
    return it != m_sinks.end() && it->second == sink;
}

// The caller must hold the container's lock, because this walk takes none. The references added
// here belong to the copy; CEnumConnections::unload gives them back.
std::vector<CONNECTDATA> Pin::CConnectionPointBase::load() const {
    std::vector<CONNECTDATA> out;
    out.reserve(m_sinks.size());
    for (const auto& [cookie, sink] : m_sinks) {
        sink->AddRef();
        out.push_back({sink, cookie});
    }
    return out;
}

// apply walks this copy instead of m_sinks, because a sink that unadvises during its call would
// erase the map node being visited. The added reference keeps such a sink alive until apply has
// called and released it.
std::vector<IUnknown*> Pin::CConnectionPointBase::snapshot() const {
    std::vector<IUnknown*> out;
    Lock lock(mutex(), kInfinite);
    out.reserve(m_sinks.size());
    for (const auto& [cookie, sink] : m_sinks) {
        sink->AddRef();
        out.push_back(sink);
    }
    return out;
}

void Pin::CConnectionPointBase::sink_threw() {
    Lock lock(mutex(), kInfinite);
    if (m_reported_throw) return;
    m_reported_throw = true;
    WriteToLog(__FILE__, __LINE__, "a notification sink threw");
}

// ---- Pin::CEnumConnections -----------------------------------------------------------------

Pin::CEnumConnections::CEnumConnections(CConnectionPointBase* point) : m_point(point) {
    // Counting the point counts its pin, so the lock and the map used below outlive the
    // enumerator.
    m_point->AddRef();
    Lock lock(m_point->mutex(), kInfinite);
    m_sinks = m_point->load();
}

// Used by Clone, which holds the lock. The copy takes its own references, since each enumerator's
// destructor releases everything in its list.
Pin::CEnumConnections::CEnumConnections(CConnectionPointBase* point, const std::vector<CONNECTDATA>& sinks,
                                        ULONG position)
    : m_point(point), m_position(position), m_sinks(sinks) {
    m_point->AddRef();
    for (const CONNECTDATA& d : m_sinks) d.pUnk->AddRef();
}

Pin::CEnumConnections::~CEnumConnections() {
    // The sinks go first: releasing the point may end the filter, and the point along with it.
    unload();
    m_point->Release();
}

void Pin::CEnumConnections::unload() {
    for (const CONNECTDATA& d : m_sinks) d.pUnk->Release();
    m_sinks.clear();
}

HRESULT Pin::CEnumConnections::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEnumConnections) {
        *out = static_cast<IEnumConnections*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG Pin::CEnumConnections::AddRef() { return ULONG(InterlockedIncrement(&m_refcount)); }

ULONG Pin::CEnumConnections::Release() {
    return kaze::release_reference(m_refcount, "m_refcount > 0", [this] { delete this; });
}

HRESULT Pin::CEnumConnections::Next(ULONG c, CONNECTDATA* out, ULONG* fetched) {
    Lock lock(m_point->mutex(), kInfinite);
    const ULONG size = ULONG(m_sinks.size());
    HRESULT early = S_OK;
    // Comparing sizes finds a set that grew or shrank. A swap that keeps the size, such as cookie
    // 1 unadvised and cookie 3 advised, is found by the per-entry test in the loop.
    if (size != m_point->advised())
        early = VFW_E_ENUM_OUT_OF_SYNC;
    else if (m_position >= size)
        early = S_FALSE;
    else if (c == 0)
        early = E_INVALIDARG;
    else if (!out)
        early = E_POINTER;
    if (early != S_OK) {
        if (fetched) *fetched = 0;
        return early;
    }
    // With 3 sinks, position 1 and c = 5, n is 2: two entries are filled, three are cleared and
    // the answer is S_FALSE. A null fetched limits n to 1, as the caller could not learn a larger
    // count.
    const ULONG n = fetched ? std::min(c, size - m_position) : 1;
    for (ULONG i = 0; i < n; ++i) {
        const CONNECTDATA& d = m_sinks[m_position + i];
        if (!m_point->advised(d.dwCookie, d.pUnk)) {
            // Undoes the partial result: references already added are dropped, all c slots are
            // cleared and m_position stays where it was.
            for (ULONG j = 0; j < i; ++j) out[j].pUnk->Release();
            for (ULONG j = 0; j < c; ++j) out[j] = CONNECTDATA{};
            if (fetched) *fetched = 0;
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        d.pUnk->AddRef();
        out[i] = d;
    }
    m_position += n;
    for (ULONG i = n; i < c; ++i) out[i] = CONNECTDATA{};
    if (fetched) *fetched = n;
    return n < c ? S_FALSE : S_OK;
}

HRESULT Pin::CEnumConnections::Skip(ULONG n) {
    Lock lock(m_point->mutex(), kInfinite);
    const ULONG size = ULONG(m_sinks.size());
    // Comparing n with what remains avoids overflow in m_position + n. With size 3 and position 1,
    // n = 1 moves to 2 and gives S_OK, while n = 2 reaches the end and gives S_FALSE.
    m_position = n >= size - std::min(m_position, size) ? size : m_position + n;
    return m_position >= size ? S_FALSE : S_OK;
}

HRESULT Pin::CEnumConnections::Reset() {
    Lock lock(m_point->mutex(), kInfinite);
    unload();
    m_sinks = m_point->load();
    m_position = 0;
    return S_OK;
}

HRESULT Pin::CEnumConnections::Clone(IEnumConnections** out) {
    if (!out) return E_POINTER;
    Lock lock(m_point->mutex(), kInfinite);
    *out = new (std::nothrow) CEnumConnections(m_point, m_sinks, m_position);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace BrixFlvMux
