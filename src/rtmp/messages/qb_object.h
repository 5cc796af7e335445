// QBObject: the intrusive reference-counted base of the RTMP library, and a smart pointer over it.
//
// Contract: an object starts with a count of 0; `_use` adds a holder, `_release` drops one and
// deletes the object when the count falls to 0 or below. Counts are atomic because strings and
// value arrays cross the connection's read and write threads. Objects handed to QBObjectPtr must
// come from `new`. Copying an object never copies its count. Any thread; nothing blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

class QBObject {
public:
    QBObject() = default;
    QBObject(const QBObject&) {}
    QBObject& operator=(const QBObject&) { return *this; }

    virtual int _use();
    virtual int _release();
    virtual intptr_t hashCode() const;
    virtual ~QBObject() = default;

    int refCount() const { return m_refCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int> m_refCount{0};
};

// Holds one count on a heap object derived from QBObject; null is allowed.
template <class T>
class QBObjectPtr {
public:
    QBObjectPtr() = default;
    QBObjectPtr(T* p) : m_p(p) { if (m_p) m_p->_use(); }  // NOLINT: implicit on purpose
    QBObjectPtr(const QBObjectPtr& o) : m_p(o.m_p) { if (m_p) m_p->_use(); }
    QBObjectPtr(QBObjectPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~QBObjectPtr() { reset(); }

    QBObjectPtr& operator=(const QBObjectPtr& o) {
        if (o.m_p) o.m_p->_use();
        T* old = std::exchange(m_p, o.m_p);
        if (old) old->_release();
        return *this;
    }
    QBObjectPtr& operator=(QBObjectPtr&& o) noexcept {
        if (this != &o) {
            T* old = std::exchange(m_p, std::exchange(o.m_p, nullptr));
            if (old) old->_release();
        }
        return *this;
    }
    void reset() {
        if (T* old = std::exchange(m_p, nullptr)) old->_release();
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
