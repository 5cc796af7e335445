// BrixFlvMux::ListEnumerator: the enumerator over a fixed list that the multiplexer hands out for
// its pins (IEnumPins), a pin's preferred media types (IEnumMediaTypes) and a pin's connection
// points (IEnumConnectionPoints).
//
// Contract
// - Created with one reference for the caller; holds one reference on its owner (the filter or the
//   pin) for its whole life, so the owner outlives it.
// - The lists never change during the owner's life, so there is no out-of-sync state. Next hands
//   out min(c, left) elements, or one when the caller passes no count pointer; the unused entries
//   up to c are set to null. Each element handed out carries its own reference (media types are
//   CoTaskMemAlloc copies the receiver frees).
// - Traits::lock(owner) names the lock each call takes (the filter lock for pins) or null for none.
//   One thread uses an enumerator at a time; nothing blocks but that lock.
//
// Traits: Interface, Owner, Element, iid, lock(Owner&), count(Owner&), and
// fetch(Owner&, ULONG index, Element&) that returns false when the element cannot be made.
#pragma once

#include <algorithm>
#include <new>
#include <optional>

#include "base/threads/sync_object.h"
#include "graph/com.h"

namespace BrixFlvMux {

template <class Traits>
class ListEnumerator final : public Traits::Interface {
public:
    using Owner = typename Traits::Owner;
    using Element = typename Traits::Element;

    ListEnumerator(Owner* owner, ULONG position) : m_owner(owner), m_position(position) { m_owner->AddRef(); }
    ListEnumerator(const ListEnumerator&) = delete;
    ListEnumerator& operator=(const ListEnumerator&) = delete;
    ~ListEnumerator() { m_owner->Release(); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == Traits::iid) {
            *out = static_cast<typename Traits::Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(InterlockedIncrement(&m_refcount)); }
    ULONG Release() override {
        return kaze::release_reference(m_refcount, "m_refcount > 0", [this] { delete this; });
    }

    HRESULT Next(ULONG c, Element* out, ULONG* fetched) override {
        const Hold hold(Traits::lock(*m_owner));
        const ULONG count = Traits::count(*m_owner);
        if (m_position >= count || c == 0 || !out) {
            if (fetched) *fetched = 0;
            return m_position >= count ? S_FALSE : c == 0 ? E_INVALIDARG : E_POINTER;
        }
        const ULONG n = fetched ? std::min(c, count - m_position) : 1;
        ULONG handed = 0;
        while (handed < n && Traits::fetch(*m_owner, m_position, out[handed])) {
            ++handed;
            ++m_position;
        }
        if (fetched) *fetched = handed;
        for (ULONG i = handed; i < c; ++i) out[i] = nullptr;
        if (handed == 0) return E_OUTOFMEMORY;
        return handed < c ? S_FALSE : S_OK;
    }
    HRESULT Skip(ULONG n) override {
        const Hold hold(Traits::lock(*m_owner));
        const ULONG count = Traits::count(*m_owner);
        m_position = n >= count - std::min(m_position, count) ? count : m_position + n;
        return m_position >= count ? S_FALSE : S_OK;
    }
    HRESULT Reset() override {
        const Hold hold(Traits::lock(*m_owner));
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(typename Traits::Interface** out) override {
        if (!out) return E_POINTER;
        const Hold hold(Traits::lock(*m_owner));
        *out = new (std::nothrow) ListEnumerator(m_owner, m_position);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    // Takes the traits' lock for one call, when there is one.
    class Hold {
    public:
        explicit Hold(kaze::OS::SyncObject* lock) {
            if (lock) m_lock.emplace(*lock, kaze::OS::kInfinite);
        }

    private:
        std::optional<kaze::OS::Lock> m_lock;
    };

    Owner* m_owner;  // counted
    LONG m_refcount = 1;
    ULONG m_position;  // guarded by the traits' lock, when there is one
};

}  // namespace BrixFlvMux
