// The three enumerators: snapshots, out-of-sync detection, Next/Skip/Reset/Clone.
#include "graph/enumerators.h"

#include <algorithm>
#include <new>

#include "graph/check.h"
#include "graph/graph_manager.h"

namespace kaze::DS {

namespace {

// Tells Next why a fetch gave no element: out_of_sync fails the whole call, while end only cuts it
// short, so that Next answers S_FALSE with the count so far.
enum class Fetch { ok, out_of_sync, end };

const GUID& iid(PinsTraits) { return IID_IEnumPins; }
const GUID& iid(MediaTypesTraits) { return IID_IEnumMediaTypes; }
const GUID& iid(FiltersTraits) { return IID_IEnumFilters; }

LONG count(BaseFilter* f) { return f->pins(); }
LONG count(BasePin* p) { return p->mediatypes(); }
LONG count(CFilterGraphManager* g) { return g->filters(); }

LONG version(BaseFilter* f) { return f->pins_version(); }
LONG version(BasePin* p) { return p->mediatypes_version(); }
LONG version(CFilterGraphManager* g) { return g->filters_version(); }

void check_owner(BaseFilter* f) { KAZE_CHECK_TEXT(f, "m_pFilter"); }
void check_owner(BasePin* p) { KAZE_CHECK_TEXT(p, "m_pPin"); }
void check_owner(CFilterGraphManager* g) { KAZE_CHECK_TEXT(g, "m_pFilterGraphManager"); }

void check_position(PinsTraits, LONG pos, LONG n) { KAZE_CHECK_TEXT(pos <= n, "m_nPin <= m_nPins"); }
void check_position(MediaTypesTraits, LONG pos, LONG n) { KAZE_CHECK_TEXT(pos <= n, "m_nMediaType <= m_nMediaTypes"); }
void check_position(FiltersTraits, LONG pos, LONG n) { KAZE_CHECK_TEXT(pos <= n, "m_nFilter <= m_nFilters"); }

// A missing pin or filter means the collection shrank without a version change.
Fetch fetch(BaseFilter* f, LONG pos, IPin*& out) {
    IPin* p = f->pin(pos);
    if (!p) return Fetch::out_of_sync;
    // This reference belongs to whoever called Next, who has to release it.
    p->AddRef();
    out = p;
    return Fetch::ok;
}

Fetch fetch(CFilterGraphManager* g, LONG pos, IBaseFilter*& out) {
    IBaseFilter* f = g->filter(pos);
    if (!f) return Fetch::out_of_sync;
    f->AddRef();
    out = f;
    return Fetch::ok;
}

Fetch fetch(BasePin* p, LONG pos, AM_MEDIA_TYPE*& out) {
    MediaType mt(GUID_NULL, GUID_NULL, FORMAT_None, 0, false);
    // Anything but S_OK ends the list, success codes such as S_FALSE included. A copy that could
    // not be made does the same below, so both reach the caller of Next as a short count.
    if (p->mediatype(pos, mt) != S_OK) return Fetch::end;
    AM_MEDIA_TYPE* copy = nullptr;
    mt.copy(copy, false);
    if (!copy) return Fetch::end;
    out = copy;
    return Fetch::ok;
}

}  // namespace

template <class Traits>
Enumerator<Traits>::Enumerator(Owner* owner) : m_owner(owner) {
    check_owner(owner);
    // A null owner leaves version and count at 0. out_of_sync then answers true, so Next, Skip and
    // Clone return before they would use the pointer.
    if (m_owner) {
        m_owner->AddRef();
        m_version = version(m_owner);
        m_count = count(m_owner);
    }
}

// The snapshot is copied, not read again, so a clone falls out of sync on the same version change
// as its source. m_refs is not in the list and starts at 1, the reference that Clone hands out.
template <class Traits>
Enumerator<Traits>::Enumerator(const Enumerator& other)
    : Traits::Interface(), m_owner(other.m_owner), m_version(other.m_version), m_count(other.m_count),
      m_position(other.m_position) {
    if (m_owner) m_owner->AddRef();
    check_position(Traits{}, m_position, m_count);
}

template <class Traits>
Enumerator<Traits>::~Enumerator() {
    if (m_owner) m_owner->Release();
}

template <class Traits>
HRESULT Enumerator<Traits>::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == iid(Traits{})) {
        *ppv = static_cast<typename Traits::Interface*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

template <class Traits>
ULONG Enumerator<Traits>::AddRef() {
    return ULONG(InterlockedIncrement(&m_refs));
}

template <class Traits>
ULONG Enumerator<Traits>::Release() {
    // The new count is kept in a local because m_refs is gone once the object has deleted itself.
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return ULONG(n);
}

template <class Traits>
bool Enumerator<Traits>::out_of_sync() const {
    return !m_owner || m_version != version(m_owner);
}

template <class Traits>
HRESULT Enumerator<Traits>::Next(ULONG n, Element* array, ULONG* fetched) {
    if (!array) return E_POINTER;
    if (out_of_sync()) return VFW_E_ENUM_OUT_OF_SYNC;
    if (n == 0) return S_OK;
    // With several elements asked for, S_FALSE alone cannot say how many came, so the count
    // pointer is required; for n = 1 the result code is enough.
    if (n > 1 && !fetched) return E_INVALIDARG;
    ULONG delivered = 0;
    // With 3 elements, position 2 and n = 2, one element is delivered, the position becomes 3 and
    // the answer is S_FALSE with *fetched = 1.
    while (m_position < m_count && delivered < n) {
        const Fetch r = fetch(m_owner, m_position, array[delivered]);
        if (r == Fetch::out_of_sync) return VFW_E_ENUM_OUT_OF_SYNC;
        if (r == Fetch::end) break;
        ++delivered;
        ++m_position;
    }
    if (fetched) *fetched = delivered;
    return delivered == n ? S_OK : S_FALSE;
}

template <class Traits>
HRESULT Enumerator<Traits>::Skip(ULONG n) {
    if (out_of_sync()) return VFW_E_ENUM_OUT_OF_SYNC;
    if (n == 0) return S_OK;
    // The position may run past the count; it is only kept from wrapping around.
    m_position = LONG(std::min<long long>((long long)m_position + n, 0x7FFFFFFF));
    // Landing exactly on the end already gives S_FALSE: from position 0 of 3 elements, Skip(2)
    // answers S_OK and Skip(3) S_FALSE.
    return m_position >= m_count ? S_FALSE : S_OK;
}

template <class Traits>
HRESULT Enumerator<Traits>::Reset() {
    // Taking a new snapshot is what makes an enumerator usable again after its owner changed.
    if (m_owner) {
        m_version = version(m_owner);
        m_count = count(m_owner);
    }
    m_position = 0;
    return S_OK;
}

template <class Traits>
HRESULT Enumerator<Traits>::Clone(typename Traits::Interface** out) {
    if (!out) return E_POINTER;
    if (out_of_sync()) {
        *out = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    auto* copy = new (std::nothrow) Enumerator(*this);
    *out = copy;
    return copy ? S_OK : E_OUTOFMEMORY;
}

// The member bodies live in this file and the header declares these instantiations extern, so a
// new traits type needs a line here and in the header, plus its own overloads of the helpers
// above.
template class Enumerator<PinsTraits>;
template class Enumerator<MediaTypesTraits>;
template class Enumerator<FiltersTraits>;

}  // namespace kaze::DS
