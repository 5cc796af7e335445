// kaze::com_ptr: the counted smart pointer over one interface of a COM-style object.
//
// Contract: holds one counted reference (or none) and releases it when destroyed or reassigned.
// Assignment adds the new reference before dropping the old one, so assigning another face of the
// same object never destroys it in between. operator== compares object identity through IUnknown.
// A com_ptr is not itself thread-safe: one thread owns each instance.
#pragma once

#include <cstddef>
#include <utility>

#include "graph/check.h"
#include "graph/com.h"

namespace kaze {

template <class T>
class com_ptr {
public:
    com_ptr() = default;
    // Takes a reference of its own on p.
    com_ptr(T* p) : m_p(p) {
        if (m_p) m_p->AddRef();
    }
    com_ptr(const com_ptr& o) : com_ptr(o.m_p) {}
    com_ptr(com_ptr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~com_ptr() {
        if (m_p) m_p->Release();
    }

    com_ptr& operator=(T* p) {
        if (p == m_p) return *this;
        if (p) p->AddRef();
        T* old = m_p;
        m_p = p;
        if (old) old->Release();
        return *this;
    }
    com_ptr& operator=(const com_ptr& o) { return *this = o.m_p; }
    com_ptr& operator=(com_ptr&& o) noexcept {
        if (this != &o) {
            T* old = m_p;
            m_p = std::exchange(o.m_p, nullptr);
            if (old) old->Release();
        }
        return *this;
    }

    // Identity: the same pointer, or two faces whose IUnknown is the same pointer.
    template <class U>
    bool operator==(U* p) const {
        if (static_cast<const void*>(p) == static_cast<const void*>(m_p)) return true;
        if (!p || !m_p) return false;
        IUnknown* a = nullptr;
        IUnknown* b = nullptr;
        m_p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
        const bool same = a && a == b;
        if (a) a->Release();
        if (b) b->Release();
        return same;
    }
    template <class U>
    bool operator==(const com_ptr<U>& o) const {
        return *this == o.get();
    }
    bool operator==(std::nullptr_t) const { return m_p == nullptr; }

    // Empties target, then asks the held object for Q into it.
    template <class Q>
    HRESULT QueryInterface(com_ptr<Q>& target) const {
        target.reset();
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(iid_of<Q>(), reinterpret_cast<void**>(target.out()));
    }

    T* operator->() const {
        KAZE_CHECK_TEXT(m_p != nullptr, "m_p != 0");
        return m_p;
    }
    T& operator*() const {
        KAZE_CHECK_TEXT(m_p != nullptr, "m_p != 0");
        return *m_p;
    }
    operator T*() const { return m_p; }
    T* get() const { return m_p; }

    // Releases what is held and hands out the slot for an out-parameter that stores a counted
    // reference (QueryInterface, ConnectedTo, EnumPins, ...).
    T** out() {
        reset();
        return &m_p;
    }
    void reset() {
        if (T* old = std::exchange(m_p, nullptr)) old->Release();
    }
    // Gives up the held reference without releasing it.
    T* detach() { return std::exchange(m_p, nullptr); }
    // Takes over a reference the caller already owns.
    void attach(T* p) {
        reset();
        m_p = p;
    }

private:
    T* m_p = nullptr;
};

}  // namespace kaze
